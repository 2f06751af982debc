/*
 * Table-style tests of pure hit lookups over hand-made data, with no X server involved. Toolbar
 * points go through hit_toolbar and toolbar_index_at, which must agree on the region index;
 * candidate indexes go through candidate_rect; scene points go through scene_action_at, which asks
 * the motion frame held by each scene area. Coordinates are local to the surface, and rectangles
 * include their left and top edges but exclude right and bottom.
 */
#include "display/x11/native_x11_pointer_hits.h"

#include <gtest/gtest.h>

#include "skin/tests/support/motion_double.h"

namespace Tesselink::X11 {
namespace {

// The regions share the vertical band 4 to 35, so a case can miss vertically only at y below 4 or
// from 36 on.
Linux::ToolbarHit region(std::int32_t left, std::int32_t right, std::int32_t code, bool available,
                         std::u16string tooltip = u"tip", std::int32_t skin_item = -1) {
    Linux::ToolbarHit hit;
    hit.left = left;
    hit.top = 4;
    hit.right = right;
    hit.bottom = 36;
    hit.code = code;
    hit.tooltip = std::move(tooltip);
    hit.skin_item = skin_item;
    hit.available = available;
    return hit;
}

TEST(ToolbarHits, TheFirstRegionHoldingThePointGivesIndexTooltipAndWhenClickableTheHit) {
    // The last region overlaps the first two on purpose: x = 30 lies in regions 0 and 5, and index
    // 0 must win. Region 3 has both a code and a skin item, and its hit must carry 5, not -2.
    const std::vector<Linux::ToolbarHit> regions = {
        region(0, 40, 0, true, u"中/英"), region(40, 80, 7, true),
        region(80, 120, 3, true),         region(120, 160, -2, true, u"skin", 5),
        region(160, 200, 1, false),       region(20, 60, 8, true),
    };
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::int32_t index;
        std::optional<NativeX11Hit> hit;
    };
    const Case cases[] = {
        {"left edge inside", 0, 4, 0, NativeX11Hit{HitKind::kToolbarItem, 0}},
        {"right edge outside: the next one", 40, 10, 1, NativeX11Hit{HitKind::kToolbarItem, 7}},
        {"an overlap: the first wins", 30, 10, 0, NativeX11Hit{HitKind::kToolbarItem, 0}},
        {"another item kind: hit kind 9", 100, 10, 2, NativeX11Hit{HitKind::kToolbarAction, 3}},
        {"the skin's own: its item", 130, 10, 3, NativeX11Hit{HitKind::kToolbarAction, 5}},
        {"not clickable: index only", 170, 10, 4, std::nullopt},
        {"bottom edge outside", 10, 36, -1, std::nullopt},
        {"nothing there", 300, 10, -1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NativeX11ToolbarHit found = hit_toolbar(regions, c.x, c.y);
        EXPECT_EQ(found.index, c.index);
        EXPECT_EQ(found.hit, c.hit);
        EXPECT_EQ(toolbar_index_at(regions, c.x, c.y), c.index);
        // A tooltip is expected wherever a region is found, even one that is not available and so
        // gives no hit.
        ASSERT_EQ(found.tooltip.has_value(), c.index >= 0);
        if (found.tooltip) {
            EXPECT_EQ(found.tooltip->item, c.index);
            EXPECT_EQ(found.tooltip->offset, regions[static_cast<std::size_t>(c.index)].left);
        }
    }
    EXPECT_EQ(hit_toolbar(regions, 5, 10).tooltip->text, u"中/英");
}

TEST(CandidateHits, AnIndexOutsideThePageHasNoRectangle) {
    UI::CandidateLayout layout;
    layout.first_index = 5;
    layout.candidate_rects = {{0, 0, 10, 10}, {10, 0, 20, 10}};
    EXPECT_EQ(candidate_rect(layout, 6), (UI::PixelRect{10, 0, 20, 10}));
    // The page holds indexes 5 and 6, so 4 and 7 are its nearest misses. The two extremes catch
    // index arithmetic that overflows: the smallest 32-bit value minus 5 does not fit.
    for (const std::int32_t index : {4, 7, -1, 2147483647, -2147483647 - 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(candidate_rect(layout, index), std::nullopt);
    }
}

TEST(SceneHits, TheMotionFrameOfTheScenesAnswersForItsSurfaceOnly) {
    auto motion = std::make_shared<Skin::Fixtures::MotionDouble>();
    // The toolbar actor ends at x = 30, so (35, 20) misses it although the scene area reaches 50
    // and the candidate actor covers that point.
    motion->scene = {{"toolbar", 10, 10, 30, 30, {nullptr, 64, 1.5, 2.5, "wave"}},
                     {"candidate", 0, 0, 100, 100, {nullptr, 65, 0, 0, "jump"}}};
    const auto frame = Skin::Fixtures::motion_frame(motion, {});
    const std::vector<Linux::NativeSceneHit> scenes = {{64, 0, 0, 50, 50, frame},
                                                       {65, 0, 0, 50, 50, frame}};
    const auto found = scene_action_at(scenes, "toolbar", 20, 20);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, (Linux::NativeSceneAction{frame, 64, 1.5, 2.5, "wave"}));
    EXPECT_EQ(scene_action_at(scenes, "toolbar", 35, 20), std::nullopt);
    EXPECT_EQ(scene_action_at(scenes, "candidate", 35, 20)->key, "jump");
    // No scene, no action.
    EXPECT_EQ(scene_action_at({}, "toolbar", 20, 20), std::nullopt);
    // An area without a frame must be passed over, not dereferenced.
    EXPECT_EQ(scene_action_at({{64, 0, 0, 50, 50, nullptr}}, "toolbar", 20, 20), std::nullopt);
}

TEST(SceneHits, TheAreaPaintedLastIsAskedFirst) {
    auto motion = std::make_shared<Skin::Fixtures::MotionDouble>();
    // At x = 10 both actors match; at x = 30 the second, which ends at 20, no longer does.
    motion->scene = {{"candidate", 0, 0, 100, 100, {nullptr, 5, 1, 1, "under"}},
                     {"candidate", 0, 0, 20, 100, {nullptr, 6, 2, 2, "over"}}};
    const auto frame = Skin::Fixtures::motion_frame(motion, {});
    const std::vector<Linux::NativeSceneHit> scenes = {{5, 0, 0, 50, 50, frame},
                                                       {6, 0, 0, 50, 50, frame}};
    // Both areas cover the point; the later one answers where its actor is.
    EXPECT_EQ(scene_action_at(scenes, "candidate", 10, 10)->key, "over");
    // Where the later area has no actor, the earlier one is asked.
    EXPECT_EQ(scene_action_at(scenes, "candidate", 30, 10)->key, "under");
}

}  // namespace
}  // namespace Tesselink::X11
