#include "common/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Tesselink::Linux {
namespace {

std::u16string wide(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(Base64, EncodesAndDecodesBackByteForByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"one byte", "A", "QQ=="},
        {"two bytes", "AB", "QUI="},
        {"three bytes", "ABC", "QUJD"},
        {"rfc foobar", "foobar", "Zm9vYmFy"},
        {"every high bit", std::string("\xff\xfe\xfd\x00\x80", 5), "//79AIA="},
        {"plus and slash", "\xfb\xef\xbe", "++++"},
        {"slashes", "\xff\xff\xff", "////"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(wide(c.text), kNoByteLimit), c.bytes);
        EXPECT_EQ(base64_decode(wide(c.text), c.bytes.size()), c.bytes);
    }
}

TEST(Base64, DecodesOnlyPaddingAtTheEnd) {
    struct Case {
        const char* name;
        std::u16string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"unpadded one byte", u"QQ", "A"},
        {"unpadded two bytes", u"QUI", "AB"},
        {"left-over bits ignored", u"QR", "A"},
        {"six bits give nothing", u"Q", ""},
        {"one pad where two are due", u"QQ=", std::nullopt},
        {"three pads", u"Q===", std::nullopt},
        {"pad then data", u"QQ==QQ==", std::nullopt},
        {"pad at a quantum start", u"QUJD=", std::nullopt},
        {"pad at a quantum start, padded length", u"QUJD====", std::nullopt},
        {"only pads", u"====", std::nullopt},
        {"pad inside the quantum", u"Q=Q=", std::nullopt},
        {"position 2 pad followed by data", u"QQ=Q", std::nullopt},
        {"url-safe dash", u"-_8=", std::nullopt},
        {"white space", u"QU JD", std::nullopt},
        {"line break", u"QUJD\n", std::nullopt},
        {"non-ASCII unit", u"QUJ\u0100", std::nullopt},
        {"unit 0", std::u16string(u"QQ\0=", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64_decode(c.text, kNoByteLimit), c.want);
    }
}

TEST(Base64, RefusesOutputAboveTheLimit) {
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t limit;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"empty under limit 0", u"", 0, ""},
        {"one byte under limit 0", u"QQ==", 0, std::nullopt},
        {"three bytes at limit 3", u"QUJD", 3, "ABC"},
        {"three bytes under limit 2", u"QUJD", 2, std::nullopt},
        {"four bytes under limit 3", u"QUJDRA==", 3, std::nullopt},
        {"left-over bits do not count", u"QUJDR", 3, "ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64_decode(c.text, c.limit), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
