/*
 * Checks, with tables of cases, how segments of an online transcript are merged and how a UTF-16
 * byte order mark is dropped or undone. Small builders make the segments. Each merge case starts
 * from an empty transcript and applies its steps in order, checking the reported change and the
 * invariants after each one, then compares the final text and index sets.
 */
#include "speech/online/online_transcript.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Tesselink::Linux::Asr {
namespace {

OnlineSegment plain(std::int32_t index, std::optional<std::u16string> text, bool end = false) {
    OnlineSegment segment;
    segment.index = index;
    segment.text = std::move(text);
    segment.end = end;
    return segment;
}

OnlineSegment rewrite(std::int32_t index, std::u16string text, bool end = false) {
    OnlineSegment segment = plain(index, std::move(text), end);
    segment.rewrite = true;
    return segment;
}

// Ordinary text and the end flag are filled in too, so a merge that stored them would put index 1
// in the ended set, where the polished cases expect nothing.
OnlineSegment polished(std::u16string text, std::int32_t index = 0) {
    OnlineSegment segment = plain(index, u"ignored", true);
    segment.polished = std::move(text);
    return segment;
}

void expect_invariants(const OnlineTranscript& transcript) {
    for (const auto& [index, text] : transcript.segments) EXPECT_GE(index, 1);
    for (const std::int32_t index : transcript.rewritten) {
        // ASSERT leaves this helper at once, so at() below is not reached with a missing index,
        // which would throw.
        ASSERT_TRUE(transcript.segments.contains(index));
        EXPECT_FALSE(transcript.segments.at(index).empty());
    }
    for (const std::int32_t index : transcript.ended)
        EXPECT_TRUE(transcript.segments.contains(index));
}

TEST(ApplyOnlineSegment, MergesSegmentsByTheirRules) {
    struct Step {
        OnlineSegment segment;
        // The expected return value. It can be true while the visible text stays the same: after
        // the polished "P.", storing segment 2 counts as a change but the text remains "P.".
        bool changed;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::u16string text;
        std::set<std::int32_t> rewritten;
        std::set<std::int32_t> ended;
    };
    // Where a rewrite replaces an ended text, "a" marks 1 as ended, "A." replaces it and marks 1
    // as rewritten, and "B." replaces that without an end flag, yet 1 stays ended. Plain text
    // arriving after a rewrite is refused whole, so its end flag leaves no trace either.
    const std::vector<Case> cases = {
        {"segments join in index order",
         {{plain(2, u"b"), true}, {plain(1, u"a"), true}},
         u"ab",
         {},
         {}},
        {"a revision replaces the text",
         {{plain(1, u"a"), true}, {plain(1, u"ab"), true}},
         u"ab",
         {},
         {}},
        {"an ended segment keeps its final text",
         {{plain(1, u"a"), true}, {plain(1, u"ab", true), true}, {plain(1, u"abc"), false}},
         u"ab",
         {},
         {1}},
        {"a final text replaces a final text",
         {{plain(1, u"a", true), true}, {plain(1, u"b", true), true}},
         u"b",
         {},
         {1}},
        {"plain text never overwrites a rewrite",
         {{rewrite(1, u"A."), true}, {plain(1, u"a", true), false}, {plain(1, u"b"), false}},
         u"A.",
         {1},
         {}},
        {"a rewrite replaces an ended text",
         {{plain(1, u"a", true), true}, {rewrite(1, u"A.", true), true}, {rewrite(1, u"B."), true}},
         u"B.",
         {1},
         {1}},
        {"an empty rewrite is ignored",
         {{plain(1, u"a"), true}, {rewrite(1, u""), false}},
         u"a",
         {},
         {}},
        {"an empty plain text is stored",
         {{plain(1, u"a"), true}, {plain(1, u""), true}},
         u"",
         {},
         {}},
        {"index 0, negative or no text is ignored",
         {{plain(0, u"x"), false},
          {plain(-1, u"x", true), false},
          {rewrite(-2, u"x"), false},
          {plain(3, std::nullopt, true), false},
          {plain(2, u"b"), true}},
         u"b",
         {},
         {}},
        {"the polished text wins over segments",
         {{plain(1, u"a"), true}, {polished(u"P."), true}, {plain(2, u"b"), true}},
         u"P.",
         {},
         {}},
        {"a later polished text replaces it, an empty one changes nothing",
         {{polished(u"P.", 1), true}, {polished(u"Q.", -5), true}, {polished(u""), false}},
         u"Q.",
         {},
         {}},
        {"nothing yet", {}, u"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineTranscript transcript;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_EQ(apply_online_segment(transcript, c.steps[i].segment), c.steps[i].changed);
            expect_invariants(transcript);
        }
        EXPECT_EQ(transcript_text(transcript), c.text);
        EXPECT_EQ(transcript.rewritten, c.rewritten);
        EXPECT_EQ(transcript.ended, c.ended);
    }
}

TEST(Utf16WithoutBom, DropsOrUndoesTheByteOrderMark) {
    struct Case {
        const char* name;
        std::u16string units;
        std::u16string want;
    };
    // A leading FFFE is the mark with its bytes swapped, so the units after it are swapped back:
    // 2D4E 4100 becomes 4E2D 0041. A mark further inside is ordinary text.
    const Case cases[] = {
        {"nothing", u"", u""},
        {"only the mark", u"\xFEFF", u""},
        {"swapped mark", u"\xFFFE\x4100", u"A"},
        {"swapped text", u"\xFFFE\x2D4E\x4100", u"中A"},
        {"no mark", u"\x0041", u"A"},
        {"mark inside stays", u"A\xFEFF", u"A\xFEFF"},
        {"mark then text", u"\xFEFF\x4E2D", u"中"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16_without_bom(c.units.data(), c.units.size()), c.want);
    }
    // An empty std::u16string still has a non-null data(), so the null pointer needs its own
    // check.
    EXPECT_EQ(utf16_without_bom(nullptr, 0), u"");
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
