/*
 * Checks lz4_unpack with round trips through lz4_block, with small blocks written byte by byte,
 * and with inputs at the size limits. The hand-made inputs are built by bytes and sized, which put
 * a big-endian output size before a raw LZ4 block. A refusal is expected as an empty string.
 */
#include "motion/scene/lz4_unpack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "motion/scene/tests/support/scene_writer.h"

namespace Tesselink::Scene {
namespace {

using Fixtures::lz4_block;

// The 4-byte big-endian size `size` before the hand-made block bytes.
std::string sized(std::uint32_t size, std::string_view block) {
    std::string out;
    // The shift must be signed, as the loop ends when it drops to -8. Size 300 becomes 00 00 01
    // 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(size >> shift));
    return out + std::string(block);
}

// Taking int lets 0xF0 be listed without a narrowing error, and zero bytes stay in the string
// instead of ending it.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(Lz4Unpack, InflatesWhatLiblz4Packs) {
    // The standard fixes this generator's sequence for a given seed, so the noise is the same on
    // each run.
    std::mt19937 random(7);
    std::string noise(100000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    std::string repetitive;
    while (repetitive.size() < 300000) repetitive += "{\"kind\":\"rect\",\"track\":[[0,-1,0]]},";
    const struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"two bytes", "{}"},
        {"short text", "{\"schema\":\"tesselink.native-scene\"}"},
        {"one repeated byte", std::string(70000, 'a')},
        {"repetitive JSON", repetitive},
        {"incompressible", noise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lz4_unpack(lz4_block(c.data)), c.data);
    }
}

TEST(Lz4Unpack, HandMadeBlocks) {
    std::string literals300(300, 'q');
    // A token's high half is the literal count, its low half the match length less 4; a half of 15
    // is extended by bytes up to the first below 255. Thus 0x15, 'a', offset 1 makes 1 + 9
    // letters, and 0x20 adds "bc": 12 bytes. F0 FF 1E means 15 + 255 + 30 = 300 literals. A block
    // must end in literals, so the row ending with a match is refused although its 6 bytes fit.
    const struct {
        const char* name;
        std::string input;
        std::string want;  // empty: refused
    } cases[] = {
        {"literals only", sized(3, bytes({0x30}) + "abc"), "abc"},
        {"overlapping copy repeats the pattern",
         sized(12, bytes({0x15, 'a', 0x01, 0x00, 0x20}) + "bc"), "aaaaaaaaaabc"},
        {"overlapping copy of two bytes", sized(9, bytes({0x22, 'a', 'b', 0x02, 0x00, 0x10, '!'})),
         "abababab!"},
        {"15-extended literal length", sized(300, bytes({0xF0, 0xFF, 0x1E}) + literals300),
         literals300},
        {"15-extended literal length ending on a byte 255 then 0",
         sized(270, bytes({0xF0, 0xFF, 0x00}) + std::string(270, 'z')), std::string(270, 'z')},
        {"15-extended match length", sized(31, bytes({0x1F, 'x', 0x01, 0x00, 0x0A, 0x10, 'y'})),
         std::string(30, 'x') + "y"},
        {"last sequence ends with a match", sized(6, bytes({0x11, 'a', 0x01, 0x00})), ""},
        {"offset 0", sized(7, bytes({0x11, 'a', 0x00, 0x00, 0x10, 'b'})), ""},
        {"offset past the output", sized(7, bytes({0x11, 'a', 0x02, 0x00, 0x10, 'b'})), ""},
        {"inflates to fewer bytes than S", sized(10, bytes({0x30}) + "abc"), ""},
        {"literals beyond S", sized(2, bytes({0x30}) + "abc"), ""},
        {"literals beyond the input", sized(10, bytes({0x50}) + "ab"), ""},
        {"match beyond S", sized(4, bytes({0x11, 'a', 0x01, 0x00, 0x10, 'b'})), ""},
        {"one byte left for the offset", sized(4, bytes({0x10, 'a', 0x01})), ""},
        {"literal length byte missing", sized(300, bytes({0xF0, 0xFF})), ""},
        {"match length byte missing", sized(40, bytes({0x1F, 'x', 0x01, 0x00})), ""},
        {"literal length extension beyond S", sized(20, bytes({0xF0, 0x10}) + std::string(31, 'a')),
         ""},
        {"S = 1", sized(1, bytes({0x10, 'a'})), ""},
        {"S = 2", sized(2, bytes({0x20, 'a', 'b'})), "ab"},
        {"S = 33554433", sized(33'554'433, bytes({0x10, 'a'})), ""},
        {"S = 0", sized(0, bytes({0x00})), ""},
        {"four bytes only", sized(2, ""), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lz4_unpack(c.input), c.want);
    }
}

TEST(Lz4Unpack, InputSizeBounds) {
    // The largest output: 33554432 bytes of one letter, a block liblz4 packs small.
    const std::string largest(kLz4MaxOutput, 'a');
    EXPECT_EQ(lz4_unpack(lz4_block(largest)), largest);

    // 8388608 input bytes are the most: one literal run filling them, whose
    // length takes 32768 extension bytes.
    std::string run(kLz4MaxInput - 5 - 32'768, 'r');
    std::string block = bytes({0xF0});
    // The token itself accounts for 15. The run is 8355835 bytes, leaving 8355820 = 32767 * 255 +
    // 235, so 32767 full bytes and a last byte of 235 make the 32768 extension bytes.
    std::size_t left = run.size() - 15;
    while (left >= 255) {
        block.push_back('\xFF');
        left -= 255;
    }
    // A byte below 255 ends the length, so it would be needed even if left were 0.
    block.push_back(static_cast<char>(left));
    block += run;
    const std::string input = sized(static_cast<std::uint32_t>(run.size()), block);
    // Confirms the sum before the limit is tested: 4 size bytes, 1 token, 32768 extension bytes
    // and the run.
    ASSERT_EQ(input.size(), kLz4MaxInput);
    EXPECT_EQ(lz4_unpack(input), run);
    EXPECT_EQ(lz4_unpack(input + "x"), "");
}

}  // namespace
}  // namespace Tesselink::Scene
