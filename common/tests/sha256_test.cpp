/*
 * Checks sha256_hex and sha256_raw against fixed digests. The table test runs both functions on
 * each input and rebuilds the hex text from the raw bytes, so the two forms are held to one
 * expected value. Two further tests cover input with embedded NUL bytes and a null pointer with
 * size zero.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace Tesselink::Linux {
namespace {

// Padding adds one marker byte and an eight-byte length. 55 + 1 + 8 fills a 64-byte block exactly,
// while 56 spills over; 119 and 120 repeat that step one block later.
TEST(Sha256, MatchesPublishedVectorsAroundEveryPaddingBoundary) {
    struct Case {
        const char* name;
        std::string input;
        const char* want;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two-block message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896-bit message",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
         "lmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"55 bytes: length fits the first block", std::string(55, 'a'),
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 bytes: length needs a second block", std::string(56, 'a'),
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 bytes", std::string(63, 'a'),
         "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 bytes: one whole block", std::string(64, 'a'),
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"65 bytes", std::string(65, 'a'),
         "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {"119 bytes", std::string(119, 'a'),
         "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"120 bytes", std::string(120, 'a'),
         "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {"one million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"leading zero digits kept", "596138",
         "00000691457f4f0ce13e187b9ab4fda6d42c8647752909b8f71f9dbd8f6bd4ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256_hex(c.input.data(), c.input.size()), c.want);
        // The raw form is the same digest, byte for byte.
        const std::string raw = sha256_raw(c.input);
        // A wrong size ends the whole test here, so later rows do not run.
        ASSERT_EQ(raw.size(), 32u);
        std::string hex;
        for (const char byte : raw) {
            static constexpr char kDigits[] = "0123456789abcdef";
            // Without the cast a signed char would give a negative index: 0xe3 is -29, and -29 >>
            // 4 is -2. As unsigned it gives 14 and 3, hence "e3".
            hex.push_back(kDigits[static_cast<unsigned char>(byte) >> 4]);
            hex.push_back(kDigits[static_cast<unsigned char>(byte) & 0xf]);
        }
        EXPECT_EQ(hex, c.want);
    }
}

// The input is 4 * 256 = 1024 bytes, sixteen whole blocks before padding. Its first byte is NUL,
// so code that stopped at a terminator would hash nothing.
TEST(Sha256, HashesEveryByteValueIncludingNul) {
    std::string bytes;
    for (int round = 0; round < 4; ++round) {
        for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(sha256_hex(bytes),
              "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9");
}

TEST(Sha256, AcceptsNullPointerForEmptyInput) {
    EXPECT_EQ(sha256_hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace Tesselink::Linux
