/*
 * Runs tables of byte strings through the commit text checks and the strict UTF-8 decoder.
 * Validity depends on the text and on which form, plain or large, it is checked for, while
 * acceptability starts from a flag saying whether large texts may be used. Decoding gives UTF-16
 * or nothing, so one bad byte discards the whole input.
 */
#include "host/commit_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tesselink::Linux {
namespace {

using namespace std::literals;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

const std::string kHan = "\xe4\xb8\xad";        // U+4E2D, three bytes, one unit
const std::string kEmoji = "\xf0\x9f\x98\x80";  // U+1F600, four bytes, two units

TEST(CommitText, ValidatesLengthEncodingAndForm) {
    struct Case {
        const char* name;
        std::string text;
        // Chooses the size range to check against; it is not derived from the text's length.
        bool large;
        bool want;
    };
    // Plain text holds 1 to 32768 bytes; the large form begins at 32769 bytes and ends at 20000
    // UTF-16 units. 10923 han make exactly 32769 bytes. A unit takes at most three UTF-8 bytes, so
    // 20000 han reach 60000 bytes, the most that can fit. 10001 emoji are only 40004 bytes but
    // 20002 units, so the unit limit refuses them.
    const Case cases[] = {
        {"one byte", "a", false, true},
        {"han and emoji", kHan + kEmoji, false, true},
        {"empty", "", false, false},
        {"largest plain", std::string(32768, 'a'), false, true},
        {"one above plain", std::string(32769, 'a'), false, false},
        {"plain size in large form", std::string(32768, 'a'), true, false},
        {"short text in large form", std::string(100, 'a'), true, false},
        {"smallest large, han", repeat(kHan, 10923), true, true},
        {"largest large, han", repeat(kHan, 20000), true, true},
        {"above 60000 bytes", repeat(kHan, 20000) + "a", true, false},
        {"large ASCII counts too many units", std::string(39000, 'a'), true, false},
        {"large, 20000 units of emoji", repeat(kEmoji, 10000), true, true},
        {"large, 20002 units of emoji", repeat(kEmoji, 10001), true, false},
        {"byte-order mark first",
         "\xef\xbb\xbf"
         "a",
         false, false},
        {"byte-order mark alone", "\xef\xbb\xbf", false, false},
        {"byte-order mark later", "a\xef\xbb\xbf", false, true},
        {"NUL byte", "a\0b"s, false, false},
        {"overlong two bytes", "\xc0\x80", false, false},
        {"overlong three bytes", "\xe0\x80\x80", false, false},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", false, false},
        {"encoded surrogate", "\xed\xa0\x80", false, false},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, false},
        {"lead F5", "\xf5\x80\x80\x80", false, false},
        {"stray continuation", "a\x80", false, false},
        {"truncated at the end", "a\xe4\xb8", false, false},
        {"continuation missing", "\xe4q\xad", false, false},
        {"U+10FFFF", "\xf4\x8f\xbf\xbf", false, true},
        {"U+0800", "\xe0\xa0\x80", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commit_text_valid(c.text, c.large), c.want);
    }
}

TEST(CommitText, AcceptsLargeTextsOnlyWhenTheFrontEndTakesThem) {
    struct Case {
        const char* name;
        std::string text;
        bool large_allowed;
        bool want;
    };
    // Allowing large texts does not lift the unit limit. 13000 han and 39000 ASCII letters are
    // both 39000 bytes, but the han count 13000 units and pass, while the letters count 39000 and
    // fail.
    const Case cases[] = {
        {"plain text, large not allowed", "ni", false, true},
        {"plain text, large allowed", "ni", true, true},
        {"13000 han, large not allowed", repeat(kHan, 13000), false, false},
        {"13000 han, large allowed", repeat(kHan, 13000), true, true},
        {"39000 ASCII, large not allowed", std::string(39000, 'a'), false, false},
        {"39000 ASCII, large allowed", std::string(39000, 'a'), true, false},
        {"invalid plain text", "\xff", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commit_text_acceptable(c.text, c.large_allowed), c.want);
    }
}

TEST(CommitText, DecodesStrictUtf8OrNothing) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::u16string> want;
    };
    // An empty input decodes to an empty string, not to nullopt, and an embedded NUL is kept,
    // although commit_text_valid refuses both. The s suffix keeps the literal's full length of
    // three; without it the string would end at the NUL.
    const Case cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"NUL kept", "a\0b"s, u"a\0b"s},
        {"han", kHan, u"\u4e2d"},
        {"surrogate pair", kEmoji, u"\U0001F600"},
        {"byte-order mark", "\xef\xbb\xbfx", std::nullopt},
        {"two bytes of a mark", "\xef\xbb", std::nullopt},
        {"encoded surrogate", "\xed\xa0\x80", std::nullopt},
        {"one bad byte fails all", "abc\xff", std::nullopt},
        {"overlong", "\xc1\xbf", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_strict(c.bytes), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
