/*
 * Feeds raw byte strings to the three decoders made by make_text_decoders and compares the UTF-16
 * they return. Each test is a table of bytes and expected text passed to `run`. The tables pin
 * down the order in which encodings are tried, and where the decoders differ: autodetect weighs
 * several encodings, narrow_field reads a fixed 64 bytes, and wide_field reads two-byte units
 * first.
 */
#include "skin/skin_text_decoders.h"

#include <gtest/gtest.h>

#include "skin/tests/support/container_writer.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::utf16le;

// Bytes with embedded zeros are given with an explicit length, since a plain literal would stop at
// the first zero.
struct Case {
    const char* name;
    std::string bytes;
    std::u16string want;
};

// Imitates a fixed-width field filled up with zeros. Input longer than `width` would be cut.
std::string padded(std::string bytes, std::size_t width) {
    bytes.resize(width, '\0');
    return bytes;
}

void run(const std::function<std::u16string(std::string_view)>& decoder,
         const std::vector<Case>& cases) {
    // Calling an empty std::function would throw, so the table is not started without a decoder.
    ASSERT_TRUE(decoder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoder(c.bytes), c.want);
    }
}

// Units 4241 D8FF 4443: a lone surrogate, in bytes that are neither UTF-8 nor
// GBK and that GB18030 reads with one substitution.
const std::string kLoneSurrogate = std::string("AB\xFF\xD8") + "CD";
// Units 4241 D820 4320: a lone surrogate in bytes that are all non-zero and
// that no narrow decoder accepts.
const std::string kUnpairedInText = std::string("AB \xD8") + " C";
// The UTF-8 form of U+FEFF.
const std::string kBom = "\xEF\xBB\xBF";

// A byte order mark decides first, but a mark with nothing after it is read byte by byte. Without
// a mark, the position of the zeros and the validity as UTF-8 or GBK matter. The result ends at
// the first zero and loses white space at both ends, including U+3000.
TEST(SkinTextDecoders, Autodetect) {
    // Some literals are split after a hex escape because a following A or C would be taken as
    // another hex digit. With no zeros, the length counts: 81 20 81 is odd and gives three
    // characters, while 41 42 81 20 is even and gives units 4241 and 2081.
    run(make_text_decoders().autodetect,
        {
            {"empty", "", u""},
            {"single zero", std::string(1, '\0'), u""},
            {"single letter", "A", u"A"},
            {"single high byte", "\xE9", u"\u00e9"},
            {"UTF-16LE with mark",
             std::string("\xFF\xFE"
                         "A\0B\0",
                         6),
             u"AB"},
            {"UTF-16BE with mark", std::string("\xFE\xFF\0A\0B", 6), u"AB"},
            {"mark only", "\xFF\xFE", u"\u00ff\u00fe"},
            {"ASCII font name", padded("Arial", 64), u"Arial"},
            {"UTF-16LE font name without mark", padded(utf16le(u"Arial"), 64), u"Arial"},
            {"UTF-16BE by statistics", padded(std::string("\0A\0r\0i", 6), 64), u"Ari"},
            {"CJK UTF-16LE without mark", padded(utf16le(u"微软雅黑"), 64), u"微软雅黑"},
            {"UTF-8 word with spaces", "  \xE7\x9A\xAE\xE8\x82\xA4  ", u"皮肤"},
            {"UTF-8 then zero at odd offset", padded("\xE7\x9A\xAE", 64), u"皮"},
            {"GBK", padded("\xD6\xD0\xCE\xC4", 64), u"中文"},
            {"zero first", padded("", 64), u""},
            {"odd length, no zero, not text", "\x81\x20\x81", u"\u0081 \u0081"},
            {"even length, no zero, printable test", "AB\x81\x20", u"\u4241\u2081"},
            {"lone surrogate kept by the printable test", padded(kUnpairedInText, 64),
             u"\u4241\ufffd\u4320"},
            {"lone surrogate in zero-padded UTF-16LE",
             padded(utf16le(u"AB\xd800"
                            "C"),
                    64),
             u"A"},
            {"white space trimmed", padded(utf16le(u" \u3000Arial "), 64), u"Arial"},
        });
}

// The field must hold at least 64 bytes, so 63 give nothing, and bytes past the 64th are ignored.
// Text is tried as UTF-8 and GBK, with Latin-1 as the last resort, where each byte becomes one
// character: E9 FF turns into U+00E9 U+00FF.
TEST(SkinTextDecoders, NarrowField) {
    run(make_text_decoders().narrow_field,
        {
            {"63 bytes", std::string(63, 'A'), u""},
            {"64 ASCII bytes", std::string(64, 'A'), std::u16string(64, u'A')},
            {"bytes beyond 64 are not read", std::string(64, 'A') + "BCD",
             std::u16string(64, u'A')},
            {"GBK", padded("\xD6\xD0\xCE\xC4", 64), u"中文"},
            {"UTF-8 with a mark", padded("\xEF\xBB\xBF \xE4\xB8\xAD ", 64), u"中"},
            {"zero first", padded("", 64), u""},
            {"Latin-1", padded("caf\xE9\xFF", 64), u"caf\u00e9\u00ff"},
            {"mark only falls back to Latin-1", padded("\xEF\xBB\xBF", 64), u"\u00ef\u00bb\u00bf"},
        });
}

// Reads little-endian units up to the first zero unit, so "OK" is 4F 4B and becomes U+4B4F. There
// is no minimum length and no trimming, and an odd last byte is dropped. If the units contain a
// lone surrogate, UTF-8 and GB18030 are compared, and the one with fewer substitutions wins.
TEST(SkinTextDecoders, WideField) {
    run(make_text_decoders().wide_field,
        {
            {"empty", "", u""},
            {"single byte", "A", u"A"},
            {"two bytes, no terminator", "OK", u"\u4b4f"},
            {"one unit then zero", std::string("OK\0\0", 4), u"\u4b4f"},
            {"UTF-16LE", std::string("O\0K\0\0\0", 6), u"OK"},
            {"zero unit first", std::string("\0\0AB", 4), u""},
            {"zero unit first, text after a zero byte", std::string("\0\0AB", 4), u""},
            {"not trimmed", utf16le(u" x "), u" x "},
            {"mark only", "\xFF\xFE", u""},
            {"big-endian by mark", std::string("\xFE\xFF\0O\0K", 6), u"OK"},
            {"UTF-8 word with spaces read as units", "  \xE7\x9A\xAE\xE8\x82\xA4  ",
             u"\u2020\u9ae7\ue8ae\ua482\u2020"},
            {"odd last byte ignored", std::string("O\0K", 3), u"O"},
            // Units D841 0000: a lone surrogate, so the bytes are read as UTF-8.
            {"UTF-8 after a failed unit reading", std::string("A\xD8\xAD\0", 4), u"A\u062d"},
            {"UTF-8 keeps its mark", kBom + std::string("AA\xD8\xAD\0", 5), u"\ufeffAA\u062d"},
            {"GB18030 has fewer substitutions", kLoneSurrogate, u"AB\ufffd\u8c3bD"},
            {"tie goes to UTF-8", std::string("\xFF\xD8", 2), u"\ufffd\ufffd"},
        });
}

// A copy must work on its own, and the original must still decode after the copy has been used.
TEST(SkinTextDecoders, AreCopyableAndIndependent) {
    const SkinTextDecoders decoders = make_text_decoders();
    SkinTextDecoders copy = decoders;
    EXPECT_EQ(copy.narrow_field(padded("x", 64)), u"x");
    EXPECT_EQ(decoders.wide_field(utf16le(u"y")), u"y");
}

}  // namespace
}  // namespace Tesselink::Linux
