#include "common/ini_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Tesselink::Storage {
namespace {

std::string thrown_message(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(IniCodec, DecodesUtf8StrictlyOrWithReplacement) {
    struct Case {
        const char* name;
        std::string input;
        std::optional<std::u16string> strict;  // nullopt: throws "INI UTF8"
        std::u16string replace;
    };
    const Case cases[] = {
        {"empty", "", u"", u""},
        {"ascii", "a=1", u"a=1", u"a=1"},
        {"han", "\xe4\xb8\xad", u"\u4e2d", u"\u4e2d"},
        {"astral as pair", "\xf0\x9f\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"bom kept", "\xef\xbb\xbfx", u"\ufeffx", u"\ufeffx"},
        {"nul kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
         std::u16string(u"a\0b", 3)},
        {"lone C3", "\xc3", std::nullopt, u"\ufffd"},
        {"overlong C0 80", "\xc0\x80", std::nullopt, u"\ufffd\ufffd"},
        {"encoded surrogate", "\xed\xa0\x80", std::nullopt, u"\ufffd\ufffd\ufffd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", std::nullopt, u"\ufffd\ufffd\ufffd\ufffd"},
        {"stray continuation", "a\x80z", std::nullopt, u"a\ufffdz"},
        {"lead F5", "\xf5", std::nullopt, u"\ufffd"},
        {"E0 A0 then a letter", "\xe0\xa0z", std::nullopt, u"\ufffd\ufffdz"},
        {"E0 then a low second byte", "\xe0\x80\xaf", std::nullopt, u"\ufffd\ufffd\ufffd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.strict) {
            EXPECT_EQ(ini_decode_utf8(c.input, IniUtf8Mode::strict), *c.strict);
            EXPECT_EQ(decode_utf8(c.input), c.strict);
        } else {
            EXPECT_EQ(thrown_message([&] { (void)ini_decode_utf8(c.input, IniUtf8Mode::strict); }),
                      "INI UTF8");
            EXPECT_EQ(decode_utf8(c.input), std::nullopt);
        }
        EXPECT_EQ(ini_decode_utf8(c.input, IniUtf8Mode::replace), c.replace);
    }
}

TEST(IniCodec, EncodesOnlyWellPairedUtf16) {
    EXPECT_EQ(ini_encode_utf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(ini_encode_utf8(u"\u4e2da"),
              "\xe4\xb8\xad"
              "a");
    const std::u16string lone_high{u'a', 0xD800};
    const std::u16string lone_low{0xDC00, u'a'};
    const std::u16string high_then_letter{0xD83D, u'x'};
    for (const auto& text : {lone_high, lone_low, high_then_letter}) {
        EXPECT_EQ(thrown_message([&] { (void)ini_encode_utf8(text); }), "INI UTF16");
    }
}

TEST(IniCodec, FoldsAsciiCaseOnly) {
    EXPECT_EQ(ini_fold_case("FaLsE \xc3\x89Z"), "false \xc3\x89z");
}

TEST(IniCodec, KnowsUnicodeWhiteSpaceOfTheBmp) {
    const char16_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,
                               0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (const char16_t unit : spaces) {
        SCOPED_TRACE(static_cast<int>(unit));
        EXPECT_TRUE(is_unicode_space(unit));
    }
    const char16_t others[] = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x200B, 0x180E, 0xFEFF, 0x3001};
    for (const char16_t unit : others) {
        SCOPED_TRACE(static_cast<int>(unit));
        EXPECT_FALSE(is_unicode_space(unit));
    }
}

}  // namespace
}  // namespace Tesselink::Storage
