/*
 * Checks that a result text and its confirmed length are shaped together under each punctuation
 * mode. Each table goes through run_cases, which calls format_result_text for every row and
 * compares both values, since a unit added or dropped can move the confirmed length too. The last
 * two tests call normalize_punctuation directly and try a mode that has no rule of its own.
 */
#include "speech/offline/result_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Tesselink::Linux::Asr {
namespace {

// `confirmed` counts UTF-16 units from the start of `text`. Some rows give more than the text
// holds, while the wanted count always lies within the wanted text.
struct Case {
    const char* name;
    std::u16string text;
    std::uint64_t confirmed;
    bool final_text;
    std::u16string want_text;
    std::uint64_t want_confirmed;
};

// Uses EXPECT, so one failing row does not hide the rows after it; the trace names the row.
void run_cases(std::int32_t mode, const std::vector<Case>& cases) {
    const SpeechUnicode unicode;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShapedText shaped =
            format_result_text(unicode, c.text, c.confirmed, mode, c.final_text);
        EXPECT_EQ(shaped.text, c.want_text);
        EXPECT_EQ(shaped.confirmed, c.want_confirmed);
    }
}

// The stop goes in front of trailing closing marks and spaces. A confirmed length that reaches the
// insertion point grows by one, a shorter one stays: "hello" with 5 gives 6, with 2 it stays 2.
TEST(ResultText, ModeZeroEndsAFinalSentenceWithAFullStop) {
    run_cases(
        0,
        {
            {"han text takes the ideographic stop", u"你好", 2, true, u"你好。", 3},
            {"latin text takes a period", u"hello", 5, true, u"hello.", 6},
            {"already punctuated", u"hello!", 6, true, u"hello!", 6},
            {"stop goes inside the closing bracket", u"hello」", 6, true, u"hello.」", 7},
            {"closing quote and spaces passed over", u"say \"ok\"  ", 3, true, u"say \"ok.\"  ", 3},
            {"a digit ends a sentence too", u"第3", 0, true, u"第3。", 0},
            {"han anywhere chooses the ideographic stop", u"用 Linux", 7, true, u"用 Linux。", 8},
            {"confirmed short of the stop stays", u"hello", 2, true, u"hello.", 2},
            {"not final: confirmed cut to the word", u"abc  ", 5, false, u"abc  ", 3},
            {"not final: text never changes", u"abc", 1, false, u"abc", 1},
            {"only closing units", u"」 ", 2, true, u"」 ", 2},
            {"empty", u"", 0, true, u"", 0},
            {"confirmed beyond the text is cut", u"好。", 9, true, u"好。", 2},
        });
}

// Trailing spaces are passed first, then the punctuation before them is dropped up to the first
// other unit. The five units of "好的，。 " shrink to 2, but "ok !" keeps the space that stood before
// its mark.
TEST(ResultText, ModeOneDropsTrailingPunctuation) {
    run_cases(1, {
                     {"punctuation and a space", u"好的，。 ", 5, true, u"好的", 2},
                     {"space before the punctuation stays", u"ok !", 4, false, u"ok ", 3},
                     {"unicode punctuation", u"a¿", 2, true, u"a", 1},
                     {"nothing to drop", u"好的", 1, true, u"好的", 1},
                     {"all punctuation", u"。！", 2, true, u"", 0},
                     {"empty", u"", 0, true, u"", 0},
                     {"confirmed beyond the text is cut", u"ab", 7, true, u"ab", 2},
                 });
}

// The same walk from the end, stopping at anything but a full stop: in "好的，。 " the space and the
// stop go, the comma ends the walk, and 5 becomes 3.
TEST(ResultText, ModeFourDropsOnlyTrailingFullStops) {
    run_cases(4, {
                     {"comma stays", u"好的，。 ", 5, true, u"好的，", 3},
                     {"periods of both kinds", u"ok.。.", 5, true, u"ok", 2},
                     {"question mark stays", u"好吗？", 3, true, u"好吗？", 3},
                     {"empty", u"", 0, false, u"", 0},
                     {"confirmed beyond the text is cut", u"a.", 7, true, u"a", 1},
                 });
}

// Replacement is one unit for one, so the confirmed length normally holds. The exception is a
// joining mark at the end of a text that is not final: "version 2." may go on as "2.5", so the
// mark is withheld and 10 becomes 9.
TEST(ResultText, ModeThreeTurnsPunctuationIntoSpaces) {
    run_cases(
        3, {
               {"decimal point stays", u"3.14", 4, true, u"3.14", 4},
               {"apostrophe stays", u"don't", 5, true, u"don't", 5},
               {"hyphen between ascii stays", u"x-ray", 5, true, u"x-ray", 5},
               {"han comma becomes a space", u"你好，世界", 5, true, u"你好 世界", 5},
               {"not final: a trailing period waits", u"version 2.", 10, false, u"version 2", 9},
               {"final: a trailing period is a space", u"version 2.", 10, true, u"version 2 ", 10},
               {"not final: a trailing apostrophe waits", u"don'", 2, false, u"don", 2},
               {"not final: a trailing hyphen waits", u"x-", 2, false, u"x", 1},
               {"not final: a period after a letter is a space", u"ok.", 3, false, u"ok ", 3},
               {"first unit never joins", u".5", 2, true, u" 5", 2},
               {"hyphen between han is a space", u"你-好", 1, true, u"你 好", 1},
               {"list punctuation", u"《书》", 3, true, u" 书 ", 3},
               {"empty", u"", 0, true, u"", 0},
               {"confirmed beyond the text is cut", u"a,b", 9, true, u"a b", 3},
           });
}

TEST(ResultText, NormalizingKeepsTheConfirmedPart) {
    const SpeechUnicode unicode;
    EXPECT_EQ(normalize_punctuation(unicode, u"a,b.c", 2), (ShapedText{u"a b c", 2}));
    EXPECT_EQ(normalize_punctuation(unicode, u"a,b", 0), (ShapedText{u"a b", 0}));
}

// Even with the text untouched the confirmed length is cut to it, here from 9 to 3.
TEST(ResultText, OtherModesLeaveTheText) {
    run_cases(2, {{"unknown mode", u"好的。", 9, true, u"好的。", 3}});
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
