/*
 * Checks the value behaviour of CandidateFrame, the description of one candidate page. One part
 * covers which icon candidate_icon picks for an index, from the skin's icon list or from the cloud
 * flags. The rest covers copying and equality: copies are independent, every field listed here
 * counts, and a NaN size makes a frame unequal to itself.
 */
#include "skin/candidate_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Tesselink::UI {
namespace {

// A skin icon with a non-zero image comes first, then the cloud glyph, then an empty icon. The
// cloud flags count only when there are exactly as many as candidates.
TEST(CandidateFrame, IconOfACandidate) {
    const CandidateIcon skin_icon{12, 13, 16, 16};
    const CandidateIcon cloud{kCloudGlyphImage, 0, 11, 11};
    struct Case {
        const char* name;
        std::vector<CandidateIcon> icons;
        std::vector<bool> cloud_flags;
        std::size_t index;
        CandidateIcon want;
    };
    // The frame always has two candidates. Flags {true, false} are therefore honoured, while
    // {true} and {true, true, true} are ignored as a whole, even for index 0, whose flag is set.
    // The icon list has no such rule and may be shorter than the candidates.
    const Case cases[] = {
        {"skin icon wins over the cloud bit", {skin_icon}, {true, true}, 0, skin_icon},
        {"icon 0 falls back to the cloud bit",
         {CandidateIcon{0, 5, 3, 3}},
         {true, false},
         0,
         cloud},
        {"cloud bit of a candidate without icon entry", {}, {false, true}, 1, cloud},
        {"clear cloud bit", {}, {true, false}, 1, {}},
        {"cloud bits one short of the candidates", {}, {true}, 0, {}},
        {"cloud bits one more than the candidates", {}, {true, true, true}, 0, {}},
        {"index past both lists", {skin_icon}, {true, true}, 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateFrame frame;
        frame.candidates = {u"一", u"二"};
        frame.icons = c.icons;
        frame.cloud_flags = c.cloud_flags;
        EXPECT_EQ(frame.candidate_icon(c.index), c.want);
    }
}

TEST(CandidateFrame, CopiesAreDeepAndEqual) {
    CandidateFrame frame;
    frame.preedit = u"ni";
    frame.candidates = {u"你", u"尼"};
    frame.tags = {{u"一", 3, 'h'}};
    frame.icons = {{7, 8, 10, 10}};
    frame.cloud_flags = {false, true};
    CandidateFrame copy = frame;
    EXPECT_EQ(copy, frame);
    // Changes one string in a list and one inside a tag, so storage shared at either level would
    // show in the original.
    copy.candidates[1] = u"泥";
    copy.tags[0].text = u"丨";
    EXPECT_EQ(frame.candidates[1], u"尼");
    EXPECT_EQ(frame.tags[0].text, u"一");
    EXPECT_FALSE(copy == frame);
}

TEST(CandidateFrame, EveryFieldTakesPartInEquality) {
    const CandidateFrame base;
    // Applies one change to a fresh copy of the default frame, so each line below tests a single
    // field. A field added to CandidateFrame needs its own line here, or a comparison that forgets
    // it goes unnoticed.
    auto differs = [&base](auto change) {
        CandidateFrame other = base;
        change(other);
        return !(other == base);
    };
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.preedit = u"a"; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.caret = 1; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.first_index = 5; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.highlighted = 1; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.has_previous_page = true; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.has_next_page = true; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.mode_hint = u"h"; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.hint_clickable = true; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.labels = {u"1"}; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.help_lines = {u"h"}; }));
    // One default entry against none: the length of a list counts even when the entry holds
    // nothing, as with the empty strings and the false flag below.
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.tags = {{}}; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.comments = {u""}; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.annotations = {u""}; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.icons = {{}}; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.stroke_mode = true; }));
    EXPECT_TRUE(differs([](CandidateFrame& f) { f.cloud_flags = {false}; }));
}

// The sizes are compared as floating-point numbers, where NaN equals nothing, itself included.
TEST(CandidateFrame, NaNIconSizeIsNeverEqual) {
    CandidateFrame frame;
    frame.icons = {{3, 0, std::numeric_limits<float>::quiet_NaN(), 4}};
    const CandidateFrame copy = frame;
    EXPECT_FALSE(copy == frame);
    // Comparing the object with itself rules out a shortcut by address in the equality operator.
    EXPECT_FALSE(frame == frame);
}

}  // namespace
}  // namespace Tesselink::UI
