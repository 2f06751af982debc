/*
 * Builds small candidate-window layouts by hand and checks which part hit_candidate_window reports
 * for a point. One shared image has overlapping and touching rectangles, so the expected answers
 * fix the priority between page buttons, candidates, split areas and the hint. An answer pairs a
 * kind with a number whose meaning depends on that kind, and nullopt means nothing was hit.
 */
#include "skin/candidate_window_hit.h"

#include <gtest/gtest.h>

#include "skin/candidate_hit_map.h"

namespace Tesselink::Linux {
namespace {

NativeCandidateImage image_with_regions() {
    NativeCandidateImage image;
    UI::CandidateLayout& layout = image.layout;
    // Starting at 10 tells a global index from a cell number: (75, 45) falls in the second cell,
    // so the answer is 10 + 1 = 11, not 1.
    layout.first_index = 10;
    layout.candidate_rects = {{0, 30, 50, 60}, {50, 30, 100, 60}};
    layout.previous_page_rect = {100, 30, 120, 60};
    // The first two regions overlap left of x = 40. The point (10, 10) lies in both, yet nothing
    // is expected, so the id 0 region in front must end the region search before id 4 is reached.
    layout.regions = {{{0, 0, 40, 30}, kPageButtonRegionKind, 0},
                      {{0, 0, 80, 30}, kPageButtonRegionKind, 4},
                      {{50, 30, 60, 40}, kPageButtonRegionKind, 6},
                      {{80, 0, 90, 30}, 2, 9}};
    layout.hint_rect = {130, 0, 160, 20};
    image.name_mode_hint = true;
    return image;
}

TEST(CandidateWindowHit, PageButtonsCandidatesSplitAreasAndTheHintInThatOrder) {
    const NativeCandidateImage image = image_with_regions();
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::optional<CandidateWindowHit> want;
    };
    const Case cases[] = {
        {"the first page button has id 0: on to the candidates", 10, 10, std::nullopt},
        {"a page button with an id", 60, 10, CandidateWindowHit{CandidateHitKind::kPageButton, 4}},
        {"a page button over a candidate wins", 55, 35,
         CandidateWindowHit{CandidateHitKind::kPageButton, 6}},
        {"a candidate: its global index", 75, 45,
         CandidateWindowHit{CandidateHitKind::kCandidate, 11}},
        {"a candidate's left and top edges hold", 0, 30,
         CandidateWindowHit{CandidateHitKind::kCandidate, 10}},
        {"the split layout's page button", 110, 45,
         CandidateWindowHit{CandidateHitKind::kSplitArea, UI::kSplitAreaPreviousPage}},
        {"the name-mode hint", 140, 5, CandidateWindowHit{CandidateHitKind::kNameHint, 1}},
        {"the hint's right edge does not hold", 160, 5, std::nullopt},
        {"another region kind", 85, 10, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hit_candidate_window(image, c.x, c.y), c.want);
    }
}

TEST(CandidateWindowHit, TheHintAnswersOnlyWhenClickableWithTheModeShown) {
    // The hint has three states: true answers 1, false answers 0, and an empty optional gives no
    // hit although hint_rect is unchanged.
    NativeCandidateImage image = image_with_regions();
    image.name_mode_hint = false;
    EXPECT_EQ(hit_candidate_window(image, 140, 5),
              (CandidateWindowHit{CandidateHitKind::kNameHint, 0}));
    // Without a clickable hint its rectangle is nothing.
    image.name_mode_hint.reset();
    EXPECT_EQ(hit_candidate_window(image, 140, 5), std::nullopt);
}

TEST(CandidateWindowHit, AnIndexPastInt32NamesNoCandidate) {
    NativeCandidateImage image;
    image.layout.first_index = 2147483647;
    image.layout.candidate_rects = {{0, 0, 10, 10}, {10, 0, 20, 10}};
    EXPECT_EQ(hit_candidate_window(image, 5, 5),
              (CandidateWindowHit{CandidateHitKind::kCandidate, 2147483647}));
    // The second cell's index would wrap, but the band around the cells still answers.
    EXPECT_EQ(hit_candidate_window(image, 15, 5),
              (CandidateWindowHit{CandidateHitKind::kSplitArea, UI::kSplitAreaCandidates}));
}

}  // namespace
}  // namespace Tesselink::Linux
