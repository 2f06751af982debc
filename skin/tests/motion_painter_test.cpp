/*
 * Checks the hook that motion_painter builds for one surface of a motion frame. Called with a
 * cairo context and an image draw, the hook returns no value when the control has no layer, true
 * when the layer was painted and false when painting failed. Painted scenes that take clicks are
 * also appended to the caller's hit list, in device pixels and with a reference to their frame.
 * The list is filled during later calls, so it must outlive the hook.
 */
#include "skin/motion_painter.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>

#include "skin/native_skin_motion_frame.h"
#include "skin/tests/support/motion_double.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::MotionDouble;

const Motion::LayerFrame kPlainLayer = Skin::Fixtures::atlas_layer();
const Motion::LayerFrame kScene = Skin::Fixtures::scene_layer();

UI::CandidateImageDraw op(std::int32_t control, float x0, float y0, float x1, float y1) {
    UI::CandidateImageDraw draw;
    draw.x0 = x0;
    draw.y0 = y0;
    draw.x1 = x1;
    draw.y1 = y1;
    draw.control = control;
    return draw;
}

// A real image surface whose context is scaled as the painter scales it.
struct Canvas {
    // The context is created from the surface, so the surface has to be declared first: members
    // are initialised in order of declaration.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 100);
    cairo_t* cr = cairo_create(surface);
    explicit Canvas(double scale) { cairo_scale(cr, scale, scale); }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // A copy would destroy the same context and surface a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

TEST(MotionPainter, NoFrameGivesNoHook) {
    std::vector<NativeSceneHit> hits;
    EXPECT_FALSE(motion_painter(nullptr, nullptr, "candidate", hits));
}

TEST(MotionPainter, TheLayerDecidesAndOnlyInteractiveScenesAreHit) {
    auto motion = std::make_shared<MotionDouble>();
    motion->answers[{"candidate", 6}] = false;
    // Layers are looked up by surface and control together, so toolbar control 9 is unknown to the
    // candidate hook. Controls 7 and 8 each switch off one argument of scene_layer, and either is
    // enough to keep a painted scene out of the hits.
    const auto frame = Skin::Fixtures::motion_frame(
        motion, {
                    {{"candidate", 4}, kPlainLayer},
                    {{"candidate", 5}, kScene},
                    {{"candidate", 6}, kScene},
                    {{"candidate", 7}, Skin::Fixtures::scene_layer(false, true)},
                    {{"candidate", 8}, Skin::Fixtures::scene_layer(true, false)},
                    {{"toolbar", 9}, kScene},
                });
    struct Case {
        const char* name;
        std::int32_t control;
        std::optional<bool> result;
        bool hit;
    };
    const Case cases[] = {
        {"no layer", 3, std::nullopt, false},
        {"a plain layer", 4, true, false},
        {"a scene", 5, true, true},
        {"a scene that fails", 6, false, false},
        {"a scene whose actors take no clicks", 7, true, false},
        {"a scene without actors", 8, true, false},
        {"another surface's layer", 9, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<NativeSceneHit> hits;
        const auto painter = motion_painter(frame, nullptr, "candidate", hits);
        ASSERT_TRUE(painter);
        Canvas canvas(1.0);
        // The double is shared by all cases, so its record is emptied to count the calls of this
        // case alone.
        motion->calls.clear();
        EXPECT_EQ(painter(canvas.cr, op(c.control, 1, 2, 30, 40)), c.result);
        // One call is expected even for controls without a layer: the hook passes the draw on and
        // reports the missing layer through its empty result.
        ASSERT_EQ(motion->calls.size(), 1u);
        EXPECT_EQ(motion->calls[0].surface, "candidate");
        EXPECT_EQ(motion->calls[0].control, c.control);
        EXPECT_EQ(motion->calls[0].x1, 30.0f);
        EXPECT_EQ(hits.size(), c.hit ? 1u : 0u);
    }
}

TEST(MotionPainter, SceneHitsAreInDevicePixelsInPaintingOrder) {
    const auto motion = std::make_shared<MotionDouble>();
    const auto frame = Skin::Fixtures::motion_frame(motion, {{{"toolbar", 12}, kScene}});
    std::vector<NativeSceneHit> hits;
    const auto painter = motion_painter(frame, nullptr, "toolbar", hits);
    Canvas canvas(2.0);
    // At scale 2 the rectangle 5, 6, 25, 16 is recorded as 10, 12, 50, 32.
    EXPECT_EQ(painter(canvas.cr, op(12, 5, 6, 25, 16)), true);
    // Applied after the scale, so 10 units move the drawing by 20 device pixels. The hook must
    // read the context's matrix at the time of the call, not when it was built.
    cairo_translate(canvas.cr, 10, 0);
    EXPECT_EQ(painter(canvas.cr, op(12, 0, 0, 4, 4)), true);

    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].controlId, 12);
    EXPECT_EQ(hits[0].left, 10.0f);
    EXPECT_EQ(hits[0].top, 12.0f);
    EXPECT_EQ(hits[0].right, 50.0f);
    EXPECT_EQ(hits[0].bottom, 32.0f);
    EXPECT_EQ(hits[0].frame, frame);
    // The second under the translation as well: (10 + 0) × 2 … (10 + 4) × 2.
    EXPECT_EQ(hits[1].left, 20.0f);
    EXPECT_EQ(hits[1].right, 28.0f);
    EXPECT_EQ(hits[1].bottom, 8.0f);
    EXPECT_EQ(hits[1].frame, frame);
}

TEST(MotionPainter, ALayerWithoutResourcesFailsAndNoLayerStaysEmpty) {
    const auto frame = Skin::Fixtures::motion_frame(nullptr, {{{"candidate", 4}, kScene}});
    std::vector<NativeSceneHit> hits;
    const auto painter = motion_painter(frame, nullptr, "candidate", hits);
    Canvas canvas(1.0);
    // Control 4 has a layer but no motion resources to paint it with, which is a failure; control
    // 5 has no layer, which is not. Neither may leave a hit.
    EXPECT_EQ(painter(canvas.cr, op(4, 0, 0, 10, 10)), false);
    EXPECT_EQ(painter(canvas.cr, op(5, 0, 0, 10, 10)), std::nullopt);
    EXPECT_TRUE(hits.empty());
}

TEST(MotionPainter, HitsKeepTheirFrameAlive) {
    std::vector<NativeSceneHit> hits;
    std::weak_ptr<const NativeSkinMotionFrame> watched;
    {
        // The frame and the hook both live in this inner block. Once it ends, the reference inside
        // the hit is the one left to keep the frame alive, and the weak pointer watches it without
        // adding another.
        auto frame = Skin::Fixtures::motion_frame(std::make_shared<MotionDouble>(),
                                                  {{{"candidate", 4}, kScene}});
        watched = frame;
        const auto painter = motion_painter(frame, nullptr, "candidate", hits);
        Canvas canvas(1.0);
        EXPECT_EQ(painter(canvas.cr, op(4, 0, 0, 10, 10)), true);
    }
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_FALSE(watched.expired());
    // Dropping the hits releases that last reference, so nothing else may have kept the frame.
    hits.clear();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace Tesselink::Linux
