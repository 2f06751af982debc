/*
 * Checks how a point in the candidate window is turned into an answer. CandidateHitMap gives a
 * candidate index, or the direction of a page button; CandidateSplitLayout gives the number of an
 * area. The first tests use hand-written rectangles to fix edges, overlaps and overflow. The last
 * one runs a frame through layout_candidates and asks both maps about the same points, so that
 * they are seen to agree.
 */
#include "skin/candidate_hit_map.h"

#include <gtest/gtest.h>

#include <limits>

#include "skin/candidate_layout_skin.h"
#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_fixtures.h"
#include "skin/tests/support/test_text_measurer.h"

namespace Tesselink::UI {
namespace {

struct Point {
    std::int32_t x, y;
};

TEST(CandidateHitMap, FindsTheFirstRectangleHoldingThePoint) {
    // The arguments are the candidate rectangles, the index of the first one, and the previous and
    // next buttons. A hit returns first index plus position, so the third rectangle gives 10 + 2 =
    // 12.
    const CandidateHitMap map{
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {20, 0, 30, 10}, {25, 0, 40, 10}}, 10, {}, {}};
    struct Case {
        const char* name;
        Point point;
        std::int32_t index;
    };
    // Left and top edges belong to a rectangle, right and bottom edges do not, so neighbours that
    // share x = 10 never both claim it. At x = 27 the third and fourth rectangles overlap and the
    // earlier one wins.
    const Case cases[] = {
        {"left and top edges hit", {0, 0}, 10},
        {"right edge misses the first, hits the second", {10, 5}, 11},
        {"third rectangle", {22, 3}, 12},
        {"overlap goes to the earlier rectangle", {27, 3}, 12},
        {"only the last", {35, 9}, 13},
        {"bottom edge misses", {5, 10}, -1},
        {"past the last", {40, 5}, -1},
        {"negative x", {-1, 5}, -1},
        {"negative y", {5, -1}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(map.hit(c.point.x, c.point.y), c.index);
    }
}

TEST(CandidateHitMap, PageButtonsAnswerWithAndWithoutCandidates) {
    struct Case {
        const char* name;
        CandidateHitMap map;
        Point point;
        std::int32_t candidate, page;
    };
    const PixelRect previous{40, 0, 50, 10};
    const PixelRect next{50, 0, 60, 10};
    // The page answer is -1 for previous, 1 for next and 0 for neither, whereas -1 as a candidate
    // means none. Where the buttons overlap, previous wins. An empty button rectangle is never
    // hit, not even at the origin where it lies.
    const Case cases[] = {
        {"empty page, previous", {{}, 0, previous, next}, {45, 5}, -1, -1},
        {"empty page, next", {{}, 0, previous, next}, {50, 5}, -1, 1},
        {"empty page, neither", {{}, 0, previous, next}, {60, 5}, -1, 0},
        {"no buttons at the origin", {{{0, 0, 10, 10}}, 0, {}, {}}, {0, 0}, 0, 0},
        {"no buttons anywhere", {{}, 0, {}, {}}, {5, 5}, -1, 0},
        {"overlapping buttons", {{}, 0, {0, 0, 20, 20}, {10, 10, 30, 30}}, {15, 15}, -1, -1},
        {"only the next one there", {{}, 0, previous, next}, {55, 9}, -1, 1},
        {"negative coordinates", {{}, 0, previous, next}, {-45, -5}, -1, 0},
        {"a button reaching past the origin", {{}, 0, {-10, -10, 5, 5}, {}}, {-3, -3}, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.map.hit(c.point.x, c.point.y), c.candidate);
        EXPECT_EQ(c.map.page_button_hit(c.point.x, c.point.y), c.page);
    }
}

// The second rectangle would need the index 2147483647 + 1, which does not fit. The answer must be
// -1 and not a wrapped negative number, while the first rectangle still gives the largest index.
TEST(CandidateHitMap, AnIndexPastInt32NamesNoCandidate) {
    const CandidateHitMap map{
        {{0, 0, 10, 10}, {10, 0, 20, 10}}, std::numeric_limits<std::int32_t>::max(), {}, {}};
    EXPECT_EQ(map.hit(5, 5), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(map.hit(15, 5), -1);
}

TEST(CandidateSplitLayout, NumbersThePageButtonsAndTheCandidateBand) {
    CandidateLayout layout;
    // The band is the smallest rectangle around the non-empty cells: left 8 from the first, right
    // 60 from the second. The empty third cell must be skipped, as its zeros would pull the band
    // to the origin.
    layout.candidate_rects = {{8, 35, 28, 59}, {40, 35, 60, 59}, {}};
    layout.previous_page_rect = {70, 40, 76, 50};
    layout.next_page_rect = {76, 40, 82, 50};
    const CandidateSplitLayout split = make_split_layout(layout);
    EXPECT_EQ(split.candidate_band, (PixelRect{8, 35, 60, 59})) << "empty cells add nothing";
    struct Case {
        const char* name;
        Point point;
        std::int32_t area;
    };
    // The gap between candidates, x from 28 up to 40, belongs to the band although no candidate is
    // hit there. Edges follow the same rule as in the hit map: 82 and 59 are already outside.
    const Case cases[] = {
        {"previous page", {70, 40}, kSplitAreaPreviousPage},
        {"next page", {76, 40}, kSplitAreaNextPage},
        {"next page's right edge", {82, 45}, kSplitAreaNone},
        {"between two candidates", {30, 40}, kSplitAreaCandidates},
        {"on a candidate", {10, 40}, kSplitAreaCandidates},
        {"band's bottom edge", {30, 59}, kSplitAreaNone},
        {"above the band", {30, 34}, kSplitAreaNone},
        {"origin", {0, 0}, kSplitAreaNone},
        {"negative", {-1, -1}, kSplitAreaNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split.hit(c.point.x, c.point.y), c.area);
    }
    // With no rectangles at all, the origin must not count as part of an empty band or button.
    EXPECT_EQ(make_split_layout(CandidateLayout{}).hit(0, 0), kSplitAreaNone);
}

// The maps of a real split-skin layout: the backends ask the candidate first.
TEST(CandidateSplitLayout, HitsOfARealSplitLayout) {
    CandidateItemImages block;
    block.split = Linux::make_split_layout_skin();
    CandidateLayoutStyle style = Testing::painter_style();
    // The style keeps only a pointer to the block, so the block has to live until the layout is
    // done.
    style.metrics = &block;
    style.show_composition = true;
    CandidateFrame frame = Testing::frame_of({u"字", u"词"});
    frame.preedit = u"ni";
    // Starts the page at 5 so that the second candidate must answer 6, which a bare position could
    // not do.
    frame.first_index = 5;
    frame.has_next_page = true;
    Testing::TestTextMeasurer measurer;
    const auto layout = layout_candidates(frame, style, 1.0, measurer, {{-1, 10}, {-2, 10}});
    ASSERT_TRUE(layout);
    const CandidateHitMap map = make_hit_map(*layout);
    const CandidateSplitLayout split = make_split_layout(*layout);
    // Guards the access to the second rectangle below.
    ASSERT_EQ(map.candidate_rects.size(), 2u);
    const PixelRect second = map.candidate_rects[1];
    // The left top corner is the one corner that lies inside a rectangle, so it is the point to
    // ask for.
    EXPECT_EQ(map.hit(second.left, second.top), 6);
    EXPECT_EQ(split.hit(second.left, second.top), kSplitAreaCandidates);
    const PixelRect next = layout->next_page_rect;
    // An empty rectangle cannot be hit, so a missing next button has to stop the test here.
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(map.page_button_hit(next.left, next.top), 1);
    EXPECT_EQ(split.hit(next.left, next.top), kSplitAreaNextPage);
}

}  // namespace
}  // namespace Tesselink::UI
