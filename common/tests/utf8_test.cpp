/*
 * Checks the UTF-8 and UTF-16 conversions, the well-formedness tests and the cutting of UTF-8 text
 * to a byte limit. Tables fix the results for chosen inputs, a round trip covers all scalar
 * values, and a generated set of texts compares the functions with the simple ones in
 * Utf8Reference. Both sides use the same function names, so the reference calls are always
 * qualified. Most loops set a trace, so a failure names its row or shows its input.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include "common/ini_codec.h"
#include "common/tests/utf8_reference.h"

namespace Tesselink::Storage {
namespace {

TEST(Utf8, EncodesUtf16WithSurrogateRules) {
    struct Case {
        const char* name;
        std::u16string input;
        std::string want;
    };
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"ni hao", "ni hao"},
        {"two byte", u"\u00e9", "\xc3\xa9"},
        {"three byte han", u"\u4e2d\u6587", "\xe4\xb8\xad\xe6\x96\x87"},
        {"private use after surrogates", u"\ue000", "\xee\x80\x80"},
        {"pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"high then other unit", {0xD83D, u'a'}, "a"},
        {"high then high then low", {0xD83D, 0xD83D, 0xDE00}, "\xf0\x9f\x98\x80"},
        {"lone low", {u'x', 0xDE00, u'y'}, "xy"},
        {"high at end stops", {u'a', 0xD83D}, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_utf8(c.input), c.want);
    }
}

TEST(Utf8, DecodesLossily) {
    struct Case {
        const char* name;
        std::string input;
        bool drop_bom;
        std::u16string want;
    };
    // Each byte that starts no valid sequence costs one U+FFFD, so the expected count follows the
    // bytes and not the sequences: the overlong E0 80 AF gives three, and a truncated E4 B8 gives
    // two. A valid sequence after a broken one must still be found.
    const Case cases[] = {
        {"empty", "", true, u""},
        {"ascii", "abc", false, u"abc"},
        {"han", "\xe4\xb8\xad", false, u"\u4e2d"},
        {"four byte", "\xf0\x9f\x98\x80", false, u"\U0001F600"},
        {"bom dropped", "\xef\xbb\xbfx", true, u"x"},
        {"bom kept without flag", "\xef\xbb\xbfx", false, u"\ufeffx"},
        {"only the first bom", "\xef\xbb\xbf\xef\xbb\xbf", true, u"\ufeff"},
        {"overlong two byte", "\xc0\x80", false, u"\ufffd\ufffd"},
        {"overlong three byte", "\xe0\x80\xaf", false, u"\ufffd\ufffd\ufffd"},
        {"encoded surrogate", "\xed\xa0\x80", false, u"\ufffd\ufffd\ufffd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, u"\ufffd\ufffd\ufffd\ufffd"},
        {"lead F5", "\xf5\x80", false, u"\ufffd\ufffd"},
        {"stray continuation", std::string("a\x80") + "b", false, u"a\ufffdb"},
        {"truncated at end", "a\xe4\xb8", false, u"a\ufffd\ufffd"},
        {"broken sequence resyncs on the next lead", "\xe4\xb8\xe4\xb8\xad", false,
         u"\ufffd\ufffd\u4e2d"},
        {"bom not at the start is kept", "x\xef\xbb\xbf", true, u"x\ufeff"},
        {"truncated before ascii", "\xe4q", false, u"\ufffdq"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_utf8_lossy(c.input, c.drop_bom), c.want);
    }
}

TEST(Utf8, RoundTripsEveryScalarValue) {
    std::u16string all;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are no scalar values. Left in, they would be dropped by the encoder or joined
        // into pairs, and the round trip could not match.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        if (cp < 0x10000) {
            all.push_back(static_cast<char16_t>(cp));
        } else {
            // The first value here, 0x10000, becomes D800 DC00 and the last, 0x10FFFF, becomes
            // DBFF DFFF, so the whole range of pairs is used.
            all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    // The text holds U+FEFF among its characters, and with the flag off no mark may be lost on the
    // way back.
    EXPECT_EQ(decode_utf8_lossy(encode_utf8(all), false), all);
    EXPECT_TRUE(is_well_formed_utf8(encode_utf8(all)));
}

TEST(Utf8, TellsWellFormedTextFromEverythingElse) {
    // The overlong rows sit just below the limit for their length: E0 9F BF would be U+07FF and F0
    // 8F BF BF would be U+FFFF. The row with a NUL needs its explicit length, or the view would
    // end at the NUL. Keep U+FFFD itself out of the well-formed rows, because the search for a
    // replacement below could not tell it from an error.
    const struct {
        const char* name;
        std::string_view bytes;
        bool well_formed;
    } cases[] = {
        {"empty", "", true},
        {"ASCII with NUL", std::string_view("a\0b", 3), true},
        {"two, three and four bytes", "\xC2\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},
        {"highest scalar", "\xF4\x8F\xBF\xBF", true},
        {"overlong two bytes", "\xC0\x80", false},
        {"overlong three bytes", "\xE0\x9F\xBF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"cut at the end", "\xE4\xB8", false},
        {"third byte not a continuation", "\xE4\xB8\x41", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_well_formed_utf8(c.bytes), c.well_formed);
        // The lossy decoder agrees: well-formed text decodes without a replacement.
        EXPECT_EQ(decode_utf8_lossy(c.bytes, false).find(u'\uFFFD') == std::u16string::npos,
                  c.well_formed);
    }
}

// The conversions take ASCII and common three-byte runs several units at a time:
// every piece, well formed or not, is tried at each offset from the start of such
// a run and against the end of the text, beside the unit-at-a-time reference.
TEST(Utf8, RunsAtATimeGiveWhatUnitsAtATimeGive) {
    // Valid pieces sit at the edges of the encoded lengths and of the surrogate gap: C2 80 is
    // U+0080, DF BF is U+07FF, ED 9F BF is U+D7FF and F0 90 80 80 is U+10000. The others are
    // overlong, out of range, truncated or stray.
    const std::string_view byte_pieces[] = {
        "a",
        "\x7f",
        "\xc2\x80",
        "\xdf\xbf",
        "\xe4\xb8\xad",
        "\xe0\xa0\x80",
        "\xed\x9f\xbf",
        "\xef\xbb\xbf",
        "\xef\xbf\xbf",
        "\xf0\x90\x80\x80",
        "\xf4\x8f\xbf\xbf",
        "\xc0\x80",
        "\xe0\x80\xaf",
        "\xed\xa0\x80",
        "\xf4\x90\x80\x80",
        "\xf5\x80",
        "\x80",
        "\xe4\xb8",
        "\xe4\xb8\x41",
        "\xe4q",
        "\xf0\x9f\x98",
        std::string_view("\0", 1),
    };
    // 0x7F, 0x80, 0x7FF and 0x800 lie on both sides of a change in encoded length. The surrogate
    // pieces include a low before a high, which must not count as a pair.
    const std::u16string unit_pieces[] = {
        u"a",
        u"\x7f",
        u"\x80",
        u"\x7ff",
        u"\x800",
        u"\u4e2d",
        u"\ufeff",
        u"\uffff",
        u"\U0001F600",
        {0xD83D},
        {0xDE00},
        {0xD83D, u'a'},
        {0xDE00, 0xD83D},
        std::u16string(1, u'\0'),
    };
    namespace Reference = Testing::Utf8Reference;
    // Ten run lengths put the piece at byte offsets 0 to 9 after ASCII and 0 to 27 after the
    // three-byte character, so each remainder modulo 8 occurs with both.
    for (std::size_t lead = 0; lead <= 9; ++lead) {
        for (const std::string_view piece : byte_pieces) {
            for (const std::string_view run : {"a", "\xe4\xb8\xad"}) {
                std::string before;
                for (std::size_t k = 0; k < lead; ++k) before += run;
                // The first form ends with the piece, which tests the end of the input; the second
                // adds the run again, which tests how the functions resume. At lead 0 the two are
                // equal.
                for (const std::string& bytes :
                     {before + std::string(piece), before + std::string(piece) + before}) {
                    SCOPED_TRACE(testing::PrintToString(bytes));
                    for (const bool drop_bom : {false, true}) {
                        EXPECT_EQ(decode_utf8_lossy(bytes, drop_bom),
                                  Reference::decode_utf8_lossy(bytes, drop_bom));
                    }
                    // The reference decides what is expected, so no piece needs a hand-written
                    // verdict.
                    const bool well_formed = Reference::is_well_formed_utf8(bytes);
                    EXPECT_EQ(is_well_formed_utf8(bytes), well_formed);
                    EXPECT_EQ(decode_utf8(bytes).has_value(), well_formed);
                    // An empty optional must not be dereferenced. The comparison passes false for
                    // the flag, so decode_utf8 has to keep a leading U+FEFF.
                    if (well_formed) {
                        EXPECT_EQ(*decode_utf8(bytes), decode_utf8_lossy(bytes, false));
                    }
                }
            }
        }
        for (const std::u16string& piece : unit_pieces) {
            for (const char16_t run : {u'a', u'\u4e2d'}) {
                const std::u16string before(lead, run);
                for (const std::u16string& text : {before + piece, before + piece + before}) {
                    SCOPED_TRACE(testing::PrintToString(Reference::quote(text)));
                    EXPECT_EQ(encode_utf8(text), Reference::encode_utf8(text));
                    EXPECT_EQ(is_well_formed_utf16(text), Reference::is_well_formed_utf16(text));
                }
            }
        }
    }
}

TEST(Utf8, Utf16IsWellFormedOnlyWithEverySurrogatePaired) {
    struct Case {
        const char* name;
        std::u16string text;
        bool well_formed;
    };
    // The last row passes the length 5, two pairs and a NUL, because the constructor without a
    // length would stop at the NUL.
    const Case cases[] = {
        {"empty", u"", true},
        {"a pair", u"a\xD83D\xDE00z", true},
        {"a lone high surrogate last", u"a\xD83D", false},
        {"a high surrogate before a letter", u"\xD83Dz", false},
        {"a lone low surrogate", u"\xDE00", false},
        {"two highs", u"\xD83D\xD83D\xDE00", false},
        {"a NUL between pairs", std::u16string(u"\xD83D\xDE00\0\xD83D\xDE00", 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_well_formed_utf16(c.text), c.well_formed);
    }
}

}  // namespace

// The limit counts bytes, not characters. "ab字" has five bytes, so a limit of 4 falls inside the
// last character and the cut moves back to 2. In "a中b" the character ends at byte 4, so a limit of
// 4 keeps it and 3 does not. Eight bare continuation bytes offer no character start to move back
// to, and there the result is simply the first four bytes.
TEST(CutUtf8, CutsAtTheLastWholeCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string want;
    };
    const Case cases[] = {
        {"fits", "abc", 3, "abc"},
        {"ascii", "abcd", 3, "abc"},
        {"before a three-byte character", "ab字", 4, "ab"},
        {"after a three-byte character", "字a", 3, "字"},
        {"inside a three-byte character", "a中b", 3, "a"},
        {"just after it", "a中b", 4, "a中"},
        {"four-byte character", "a😀", 4, "a"},
        {"stray continuation bytes", std::string(8, '\x80'), 4, std::string(4, '\x80')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cut_utf8(c.text, c.limit), c.want);
    }
}

}  // namespace Tesselink::Storage
