/*
 * Checks how a presentation is made from a prepared skin generation, how rebind derives another
 * one with a different motion frame, and how it places the toolbar and composes frame anchors. The
 * tests work on plain values without a display. A presentation's serial passes through rebind
 * unchanged and enters each frame anchor, which is how anchors of different presentations are told
 * apart.
 */
#include "skin/native_host_presentation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>

#include "skin/native_skin_motion_frame.h"
#include "skin/prepared_native_skin.h"
#include "skin/prepared_native_skin_generation.h"

namespace Tesselink::Linux {
namespace {

PreparedNativeSkinGeneration generation() {
    PreparedNativeSkinGeneration made;
    made.skin = std::make_shared<PreparedNativeSkin>();
    made.configuration.window_kind = 1;
    made.configuration.status_items = 0x13;
    made.configuration.requested_guid = "skin-guid";
    made.candidate = {":0/candidate", 2.0, 7, 8, 24};
    made.toolbar = {":0/toolbar", 1.5, 9, 10, 32};
    return made;
}

TEST(NativeHostPresentation, MadeFromAGenerationWithItsSerial) {
    const PreparedNativeSkinGeneration source = generation();
    const auto presentation = make_native_host_presentation(source, 42);
    ASSERT_TRUE(presentation);
    EXPECT_EQ(presentation->skin, source.skin);
    EXPECT_EQ(presentation->configuration, source.configuration);
    EXPECT_FALSE(presentation->motion_frame);
    EXPECT_EQ(presentation->serial, 42u);
    ASSERT_TRUE(presentation->surfaces);
    EXPECT_EQ(presentation->surfaces->first, source.candidate);
    EXPECT_EQ(presentation->surfaces->second, source.toolbar);

    // Serial 0 and a generation without a skin both give an empty result, so callers have to test
    // the pointer before using it.
    EXPECT_FALSE(make_native_host_presentation(source, 0));
    PreparedNativeSkinGeneration skinless = generation();
    skinless.skin.reset();
    EXPECT_FALSE(make_native_host_presentation(skinless, 42));
}

TEST(NativeHostPresentation, RebindChangesOnlyTheMotionFrame) {
    const auto first = make_native_host_presentation(generation(), 5);
    ASSERT_TRUE(first);
    auto frame = std::make_shared<const NativeSkinMotionFrame>();
    // The raw address is taken first because the move below leaves `frame` empty.
    const NativeSkinMotionFrame* frame_address = frame.get();
    const auto second = NativeHostPresentation::rebind(*first, std::move(frame));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->motion_frame.get(), frame_address);
    EXPECT_EQ(second->skin, first->skin);
    EXPECT_EQ(second->configuration, first->configuration);
    EXPECT_EQ(second->serial, 5u);
    EXPECT_EQ(second->surfaces, first->surfaces);
    EXPECT_FALSE(first->motion_frame);

    // A null frame is a valid argument and clears the motion frame. The presentation passed in
    // keeps its own, so whoever still holds it sees no change.
    const auto third = NativeHostPresentation::rebind(*second, nullptr);
    EXPECT_FALSE(third->motion_frame);
    EXPECT_EQ(second->motion_frame.get(), frame_address);
}

TEST(NativeHostPresentation, StatusTypeAppliesOnlyWhenEnabledAndWanted) {
    NativeHostPresentation presentation;
    const struct {
        bool enabled, wanted, applies;
    } cases[] = {
        {true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.wanted);
        presentation.configuration.status_type = c.enabled;
        EXPECT_EQ(presentation.status_type_applies(c.wanted), c.applies);
    }
}

// Offset (10, 20) for every row; the corner comes back unpacked and packed.
TEST(NativeHostPresentation, PlaceToolbarKeepsTheToolbarInsideTheWorkArea) {
    NativeHostPresentation presentation;
    // The override is in unscaled units: at scale 1.25 it becomes 12.5 and 25, rounded to 13 and
    // 25.
    presentation.configuration.layout_override = {10, 20};
    const WorkArea screen{0, 0, 1920, 1080};
    // The last two numbers are a width and a height, not a far corner, so this area runs from
    // -1920 to 0 and from -1080 to 0.
    const WorkArea left_monitor{-1920, -1080, 1920, 1080};
    struct Case {
        const char* name;
        ToolbarSurface surface;
        int caret_x, caret_bottom, caret_top;
        double scale;
        WorkArea area;
        std::int32_t x, y;
    };
    // The toolbar goes below the caret if it fits: y = 200 + 20 = 220. For a caret bottom of 1060,
    // 1060 + 20 + 32 exceeds 1080, so it goes above, at 1040 - 32 = 1008, without the offset. If
    // the caret top is 10 there is no room above either, and it is held at the bottom edge, 1080 -
    // 32 = 1048. A toolbar larger than the area keeps its left or top edge visible. At the int
    // limits, adding the offset would overflow an int, yet the result must still be clamped.
    const Case cases[] = {
        {"below the caret", {300, 32, 0, 0}, 100, 200, 180, 1.0, screen, 110, 220},
        {"the backend's offsets", {300, 32, 3, 4}, 100, 200, 180, 1.0, screen, 113, 224},
        {"scale 8 uses 4", {300, 32, 0, 0}, 100, 200, 180, 8.0, screen, 140, 280},
        {"scale 0.1 uses 0.5", {300, 32, 0, 0}, 100, 200, 180, 0.1, screen, 105, 210},
        {"a NaN scale uses 0.5", {300, 32, 0, 0}, 100, 200, 180, NAN, screen, 105, 210},
        {"rounded offsets", {300, 32, 0, 0}, 100, 200, 180, 1.25, screen, 113, 225},
        {"past the right edge", {300, 32, 0, 0}, 1900, 200, 180, 1.0, screen, 1620, 220},
        {"wider than the area", {2000, 32, 0, 0}, 100, 200, 180, 1.0, screen, 0, 220},
        {"above the caret", {300, 32, 0, 0}, 100, 1060, 1040, 1.0, screen, 110, 1008},
        {"at the bottom", {300, 32, 0, 0}, 100, 1070, 10, 1.0, screen, 110, 1048},
        {"height 0 as 1", {300, 0, 0, 0}, 100, 1060, 1040, 1.0, screen, 110, 1039},
        {"height -5 as 1", {300, -5, 0, 0}, 100, 1060, 1040, 1.0, screen, 110, 1039},
        {"above the area", {300, 32, 0, 0}, 100, -50, -70, 1.0, screen, 110, 0},
        {"taller than the area", {300, 2000, 0, 0}, 100, 200, 180, 1.0, screen, 110, 0},
        {"left of 0", {300, 32, 0, 0}, -500, -600, -620, 1.0, left_monitor, -490, -580},
        {"left of 0, wider", {2500, 32, 0, 0}, -500, -600, -620, 1.0, left_monitor, -1920, -580},
        {"left of 0, above", {300, 32, 0, 0}, -500, -10, -40, 1.0, left_monitor, -490, -72},
        {"caret at the int limits",
         {300, 32, 0, 0},
         INT_MAX,
         INT_MAX,
         INT_MIN,
         4.0,
         screen,
         1620,
         1048},
        {"caret at the int minimum", {300, 32, 0, 0}, INT_MIN, INT_MIN, INT_MIN, 4.0, screen, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t packed = presentation.place_toolbar(
            c.surface, c.caret_x, c.caret_bottom, c.caret_top, c.scale, c.area);
        EXPECT_EQ(unpack_toolbar_position(packed), std::make_pair(c.x, c.y));
        // x fills the low half and y the high half. Converting to 32 unsigned bits first keeps the
        // sign bits of a negative x from spilling into y.
        EXPECT_EQ(packed, std::uint64_t(std::uint32_t(c.y)) << 32 | std::uint32_t(c.x));
    }
    // Both halves negative: y's sign bits fill the high word, x's the low one.
    EXPECT_EQ(presentation.place_toolbar({300, 32, 0, 0}, -500, -600, -620, 1.0, left_monitor),
              0xFFFFFDBC'FFFFFE16u);
}

NativeInputFrame anchored_frame() {
    NativeInputFrame frame;
    frame.session_counter = 11;
    frame.context_id = {0x1234, 0x5678};
    frame.host_generation = {0x9ABC, 0xDEF0};
    frame.revision = NativeRevision::from_value(77);
    frame.preedit = u"nihao";
    return frame;
}

TEST(NativeHostPresentation, FrameAnchorCopiesTheTargetAndTheSerial) {
    NativeHostPresentation presentation;
    presentation.serial = 3;
    const NativeInputFrame frame = anchored_frame();
    const FrameAnchor anchor = compose_frame_anchor(presentation, frame);
    EXPECT_EQ(
        anchor,
        (FrameAnchor{11, 3, {0x1234, 0x5678}, {0x9ABC, 0xDEF0}, NativeRevision::from_value(77)}));
    // The order of the words matters to whoever compares them by index: the revision comes last,
    // at index 6, the same place as the revision word in the glide tests.
    EXPECT_EQ(frame_anchor_words(anchor),
              (std::array<std::uint64_t, 7>{11, 3, 0x1234, 0x5678, 0x9ABC, 0xDEF0, 77}));

    // The same target in the same presentation, whatever else the frame shows.
    NativeInputFrame other_text = frame;
    other_text.preedit = u"ni";
    other_text.highlight = 3;
    EXPECT_EQ(compose_frame_anchor(presentation, other_text), anchor);

    // From here on one part at a time differs, and a change of serial, revision or context alone
    // must make the anchor unequal.
    NativeHostPresentation next = presentation;
    next.serial = 4;
    EXPECT_NE(compose_frame_anchor(next, frame), anchor);
    NativeInputFrame other_revision = frame;
    other_revision.revision = NativeRevision::from_value(78);
    EXPECT_NE(compose_frame_anchor(presentation, other_revision), anchor);
    NativeInputFrame other_context = frame;
    other_context.context_id.low = 1;
    EXPECT_NE(compose_frame_anchor(presentation, other_context), anchor);
    // Serial 0, which no made presentation carries, together with an empty frame gives the default
    // anchor.
    EXPECT_EQ(compose_frame_anchor(NativeHostPresentation{}, NativeInputFrame{}), FrameAnchor{});
}

}  // namespace
}  // namespace Tesselink::Linux
