/*
 * Pins down how text is split at colons and how raw bytes become UTF-16. Splitting keeps empty
 * fields and yields nullopt once a given maximum is exceeded. Each test runs a table of inputs and
 * wanted results.
 */
#include "common/fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace Tesselink::Linux {
namespace {

using Fields = std::vector<std::u16string_view>;

TEST(Fields, KeepsEmptyFields) {
    struct Case {
        const char* name;
        std::u16string_view text;
        Fields want;
    };
    // The number of fields is one more than the number of colons: "a::b:" has three colons and
    // gives four fields, the last one empty.
    const Case cases[] = {
        {"empty text", u"", {u""}},
        {"no colon", u"abc", {u"abc"}},
        {"inner and final empty", u"a::b:", {u"a", u"", u"b", u""}},
        {"only a colon", u":", {u"", u""}},
        {"leading colon", u":x", {u"", u"x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_fields(c.text), c.want);
    }
}

TEST(Fields, RefusesMoreThanTheAllowedFields) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::size_t max_fields;
        std::optional<Fields> want;
    };
    // The limit counts fields, not colons. "a:b:c:" is refused at 3 because its last colon opens a
    // fourth, empty field, and even empty text is one field, too many for a limit of 0.
    const Case cases[] = {
        {"exactly the maximum", u"a:b:c", 3, Fields{u"a", u"b", u"c"}},
        {"fewer", u"a:b", 3, Fields{u"a", u"b"}},
        {"colon after the last allowed", u"a:b:c:", 3, std::nullopt},
        {"one field allowed", u"a", 1, Fields{u"a"}},
        {"one allowed, two given", u"a:", 1, std::nullopt},
        {"none allowed", u"", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_fields(c.text, c.max_fields), c.want);
    }
}

TEST(Fields, WidenKeepsAsciiAndMarksEveryOtherByte) {
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        std::string_view bytes;
        std::u16string want;
    };
    // A byte from 0x80 up lands at 0xFF00 plus its value, so 0x80 becomes 0xFF80 and cannot be
    // mistaken for ASCII. The sv suffix keeps the text after the embedded NUL.
    const Case cases[] = {
        {"empty", "", u""},
        {"a line", "KEY_RESULT:7:", u"KEY_RESULT:7:"},
        {"NUL and DEL", "a\0\x7f"sv, std::u16string{u'a', 0, 0x7f}},
        {"high bytes", "\x80\xc3\xff", std::u16string{0xFF80, 0xFFC3, 0xFFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(widen(c.bytes), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
