/*
 * Checks PNG handling from raw bytes to pixels: a structure check over the chunks, a probe that
 * packs the dimensions into one integer, a decoder that yields RGBA bytes, and a SHA-256 digest.
 * Inputs are tiny images built in memory, then damaged one property at a time so that a failure
 * points at one rule. The tables run in loops under SCOPED_TRACE, which puts the case name in the
 * failure message. The structure check and the probe are called directly with a length and
 * pointer, while decoding and digests go through the reader object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "skin/tests/support/image_writer.h"
#include "speech/capsule/capsule_image_reader.h"
#include "speech/capsule/tests/capsule_png_fixtures.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace CapsuleTesting;

// The pointer borrows the string's storage, so the string must outlive its use and stay
// unmodified. The length has to be passed separately.
const std::uint8_t* bytes_of(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// 3 x 2 pixels at four bytes each need exactly 24 bytes. Editing the dimensions means resizing the
// vector, and the probe test expects 3 and 2.
std::string valid_png() {
    return Skin::Fixtures::rgba_png(3, 2, std::vector<std::uint8_t>(24, 0x40));
}

TEST(CapsuleImages, StructureCheckRefusesAnimationsDepthsAndStrayBytes) {
    const std::string png = valid_png();
    std::string bad_signature = png;
    bad_signature[1] = 'Q';
    std::string overrun = png;
    // Skips the 8-byte signature and the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4 CRC).
    // Offset 3 is then the lowest byte of the big-endian IDAT length, which becomes 0x7F, or 127.
    overrun[8 + 25 + 3] = char(0x7F);  // IDAT length far past the end
    struct Case {
        const char* name;
        std::string bytes;
        bool want;
    };
    // An IEND chunk has no data, so it takes 12 bytes: length, type and CRC. Cutting 12 from the
    // end therefore removes it whole and leaves the earlier chunks intact.
    const Case cases[] = {
        {"valid RGBA", png, true},
        {"valid RGB", rgb_png(0x123456), true},
        {"valid palette", palette_png(0xFF0000, 0x00FF00, -1), true},
        {"an ancillary chunk", Skin::Fixtures::insert_png_chunk(png, "tEXt", "a\0b"), true},
        {"only the first 32 bytes", png.substr(0, 32), false},
        {"signature", bad_signature, false},
        {"bit depth 16", with_header_byte(png, 8, 16), false},
        {"an acTL chunk", Skin::Fixtures::insert_png_chunk(png, "acTL", std::string(8, '\0')),
         false},
        {"a byte after IEND", png + "x", false},
        {"a whole chunk after IEND", png + png_chunk("tEXt", "k"), false},
        {"no IEND", png.substr(0, png.size() - 12), false},
        {"a chunk running past the end", overrun, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(png_chunks_well_formed(c.bytes.size(), bytes_of(c.bytes)), c.want);
    }
    // Empty input must be refused without reading through the pointer, which is null here.
    EXPECT_FALSE(png_chunks_well_formed(0, nullptr));
}

TEST(CapsuleImages, ProbeReadsTheCheckedHeaderOnly) {
    const std::string png = valid_png();
    std::string bad_crc = png;
    // The IHDR CRC starts at byte 29: 8 signature, 4 length, 4 type and 13 data. Flipping one bit
    // guarantees a mismatch whatever the CRC was.
    bad_crc[29] = char(bad_crc[29] ^ 1);
    const std::string wide = Skin::Fixtures::rgba_png(2049, 1, std::vector<std::uint8_t>(2049 * 4));
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t want;
    };
    // Width sits in the low 32 bits and height in the high 32, so 3 x 2 gives 3 + 2 * 2^32 =
    // 8589934595. Zero means refusal. Header bytes 0 to 3 hold the big-endian width: clearing byte
    // 3 turns 3 into 0, and then setting byte 0 to 0x80 gives 2^31. The size limit is inclusive,
    // so 2097152 bytes pass and one more fails.
    const Case cases[] = {
        {"3 x 2", png, 3u | (std::uint64_t(2) << 32)},
        {"2049 wide", wide, 2049u | (std::uint64_t(1) << 32)},
        {"IHDR CRC wrong", bad_crc, 0},
        {"width 0", with_header_byte(png, 3, 0), 0},
        {"width 2^31", with_header_byte(with_header_byte(png, 3, 0), 0, 0x80), 0},
        {"bit depth 16", with_header_byte(png, 8, 16), 0},
        {"exactly 2097152 bytes", padded_png(png, 2097152), 3u | (std::uint64_t(2) << 32)},
        {"2097153 bytes", padded_png(png, 2097153), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probe_png_size(c.bytes.size(), bytes_of(c.bytes)), c.want);
    }
    // The reader's probe is the same function.
    EXPECT_EQ(native_capsule_image_reader().probe(png), 3u | (std::uint64_t(2) << 32));
}

TEST(CapsuleImages, DecodesToStraightRgba) {
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t width;
        std::vector<std::uint8_t> want;
    };
    // Straight means colour is not multiplied by alpha: premultiplying 200 by 128/255 would give
    // about 100 instead. In the last case only the first palette entry gets alpha 0x40, and the
    // second stays opaque.
    const Case cases[] = {
        {"RGB gets alpha 255", rgb_png(0x123456), 1, {0x12, 0x34, 0x56, 0xFF}},
        {"half transparent stays straight",
         Skin::Fixtures::rgba_png(1, 1, {200, 100, 50, 128}),
         1,
         {200, 100, 50, 128}},
        {"palette without transparency",
         palette_png(0xFF0000, 0x00FF00, -1),
         2,
         {0xFF, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF}},
        {"palette with tRNS",
         palette_png(0xFF0000, 0x00FF00, 0x40),
         2,
         {0xFF, 0, 0, 0x40, 0, 0xFF, 0, 0xFF}},
    };
    const CapsuleImageReader reader = native_capsule_image_reader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DecodedCapsuleImage> image = reader.decode(c.bytes);
        // ASSERT leaves the test here, because the checks below dereference the optional.
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, 1);
        EXPECT_EQ(image->pixels, c.want);
    }
}

TEST(CapsuleImages, DecodeRefusesWhatTheChecksOrTheLoaderRefuse) {
    const std::string png = valid_png();
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The probe test accepts this same 2049-wide image and reports its size, so the width refusal
    // belongs to decoding, not to probing.
    const Case cases[] = {
        {"2049 wide", Skin::Fixtures::rgba_png(2049, 1, std::vector<std::uint8_t>(2049 * 4))},
        {"IDAT CRC wrong", with_broken_crc(png, "IDAT")},
        {"APNG", Skin::Fixtures::insert_png_chunk(png, "acTL", std::string(8, '\0'))},
        {"empty", ""},
    };
    const CapsuleImageReader reader = native_capsule_image_reader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(reader.decode(c.bytes).has_value());
    }
    // A refusal leaves the reader usable.
    EXPECT_TRUE(reader.decode(png).has_value());
}

// The comparison is on exact text, so upper-case hex would fail. The inputs are not PNGs: the
// digest covers whatever bytes it is given, including none.
TEST(CapsuleImages, DigestIsLowerCaseSha256) {
    const CapsuleImageReader reader = native_capsule_image_reader();
    EXPECT_EQ(reader.digest("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(reader.digest(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
