/*
 * Checks the text lines that a published input frame becomes. One frame goes through
 * format_candidate_lines with a set of options, and the snapshot, state, layout and preedit lines
 * that come back are compared with literal text. The tests start from the valid frame built by
 * composed() and change one thing at a time. A frame that breaks a rule gives no lines at all
 * rather than a partial set, so has_value() is asserted before a line is read.
 */
#include "host/candidate_lines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace Tesselink::Linux {
namespace {

constexpr Id128 kComposition{0x0c, 0x0d};
// Context id, then host generation, as the lines spell them: each half of an id takes 16 hex
// digits, so {0x1234, 0x5678} becomes 0000000000001234 and 0000000000005678. It must match the ids
// set in composed().
const std::string kStamp = "00000000000000aa00000000000000bb:00000000000012340000000000005678";

// Cutting each 16-bit unit to a char loses nothing here because the snapshot carries the candidate
// texts as Base64.
std::string narrow(std::u16string_view line) {
    return {line.begin(), line.end()};  // the tests' lines are ASCII
}

// A published frame: "ni" composed, the page of 你 and 尼 (Base64 5L2g and 5bC8).
NativeInputFrame composed() {
    NativeInputFrame frame;
    frame.session_counter = 1;
    frame.context_id = {0xaa, 0xbb};
    frame.host_generation = {0x1234, 0x5678};
    frame.revision = NativeRevision::from_value(7);
    frame.preedit = u"ni";
    frame.caret = 2;
    frame.shown = true;
    frame.candidate_texts = {u"你", u"尼"};
    frame.origin_codes = {0, 2};
    frame.pinned_flags = {false, true};
    frame.correction_flags = {false, true};
    frame.letter_selection = true;
    return frame;
}

TEST(CandidateLineFormat, DescribeAFrameInFourLines) {
    const auto lines = format_candidate_lines(composed(), {kComposition});
    ASSERT_TRUE(lines.has_value());
    const std::string id = "000000000000000c000000000000000d";
    EXPECT_EQ(narrow(lines->snapshot), "CANDIDATE_SNAPSHOT:1:1:" + kStamp + ":7:" + id +
                                           ":0:5:0:2:1:0:bmk=:0:0:0:0:1:2:0:5L2g:0:0:5bC8:2:1");
    EXPECT_EQ(lines->state, "CANDIDATE_STATE:" + kStamp + ":" + id + ":7:1");
    EXPECT_EQ(lines->layout, "CANDIDATE_LAYOUT:0");
    EXPECT_EQ(lines->preedit, "CANDIDATE_PREEDIT:" + kStamp + ":" + id + ":7:bmk=:2");

    // With an empty preedit a zero composition id is accepted, and the state line has the word
    // idle in its place. The same zero id with a preedit is refused in the last test.
    NativeInputFrame idle = composed();
    idle.preedit.clear();
    idle.caret = 0;
    idle.candidate_texts.clear();
    idle.origin_codes.clear();
    idle.pinned_flags.clear();
    idle.correction_flags.clear();
    const auto quiet = format_candidate_lines(idle, {});
    ASSERT_TRUE(quiet.has_value());
    EXPECT_EQ(quiet->state, "CANDIDATE_STATE:" + kStamp + ":idle:7:1");
}

TEST(CandidateLineFormat, TheSnapshotVersionFollowsTheCapabilities) {
    struct Case {
        const char* name;
        CandidateLineOptions options;
        std::string head;  // the line up to its session counter
        std::string tail;  // what follows the last candidate
    };
    // Options stand in the order composition id, alternative mode, its capability, letters,
    // correction. The mode alone leaves version 1; with the capability it is version 2, and one
    // field follows the last candidate. Letters give version 3 with the tail unchanged, and
    // correction on top gives 4 with two more fields.
    const Case cases[] = {
        {"plain", {kComposition}, "CANDIDATE_SNAPSHOT:1:", ":5bC8:2:1"},
        {"alternative mode without the capability",
         {kComposition, true},
         "CANDIDATE_SNAPSHOT:1:",
         ":5bC8:2:1"},
        {"alternative mode", {kComposition, true, true}, "CANDIDATE_SNAPSHOT:2:", ":5bC8:2:1:0"},
        {"letters", {kComposition, false, false, true}, "CANDIDATE_SNAPSHOT:3:", ":5bC8:2:1"},
        {"correction",
         {kComposition, false, false, true, true},
         "CANDIDATE_SNAPSHOT:4:",
         ":5bC8:2:1:3:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = format_candidate_lines(composed(), c.options);
        ASSERT_TRUE(lines.has_value());
        const std::string snapshot = narrow(lines->snapshot);
        EXPECT_TRUE(snapshot.starts_with(c.head)) << snapshot;
        EXPECT_TRUE(snapshot.ends_with(c.tail)) << snapshot;
    }
}

TEST(CandidateLineFormat, TheAlternativeModeFoldsTheWideLayoutsWhileComposing) {
    struct Case {
        std::int32_t layout;
        bool alternative;
        std::int32_t composition_state;
        std::string want;
    };
    // Layout 5 becomes 1 only with the mode on and composition_state 1; if either is missing it
    // stays 5. Layout 3 keeps its number even with both.
    const Case cases[] = {
        {5, true, 1, "CANDIDATE_LAYOUT:1"},
        {5, true, 0, "CANDIDATE_LAYOUT:5"},
        {5, false, 1, "CANDIDATE_LAYOUT:5"},
        {3, true, 1, "CANDIDATE_LAYOUT:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        NativeInputFrame frame = composed();
        frame.composition_state = c.composition_state;
        // The capability stays unset, so folding the layout needs only the mode, unlike the
        // version 2 snapshot.
        CandidateLineOptions options{kComposition, c.alternative};
        options.layout = c.layout;
        const auto lines = format_candidate_lines(frame, options);
        ASSERT_TRUE(lines.has_value());
        EXPECT_EQ(lines->layout, c.want);
    }
}

TEST(CandidateLineFormat, AFrameBreakingARuleGivesNoLines) {
    struct Case {
        const char* name;
        std::function<void(NativeInputFrame&)> spoil;
        Id128 composition = kComposition;
    };
    // The preedit ni has two units, so caret 2 in composed() is valid and 3 is not. The origin
    // code row keeps two codes, so the value is at fault and not the length of the list.
    const Case cases[] = {
        {"no session", [](NativeInputFrame& f) { f.session_counter = 0; }},
        {"invalid revision", [](NativeInputFrame& f) { f.revision = {}; }},
        {"page past the last", [](NativeInputFrame& f) { f.page = kMaxPage + 1; }},
        {"highlight off the page", [](NativeInputFrame& f) { f.highlight = 5; }},
        {"caret past the preedit", [](NativeInputFrame& f) { f.caret = 3; }},
        {"preedit of 8193 units",
         [](NativeInputFrame& f) { f.preedit = std::u16string(8193, u'a'); }},
        {"origin code 5",
         [](NativeInputFrame& f) {
             f.origin_codes = {0, 5};
         }},
        {"composing without an id", [](NativeInputFrame&) {}, Id128{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeInputFrame frame = composed();
        c.spoil(frame);
        EXPECT_EQ(format_candidate_lines(frame, {c.composition}), std::nullopt);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
