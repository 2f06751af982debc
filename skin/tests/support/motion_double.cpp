/*
 * Answers motion paint and scene-hit requests from tables that a test fills in, and builds the
 * frames and layers to go with them. Painting depends on both sides: the frame must have the
 * layer, and then the answer table decides the result.
 */
#include "skin/tests/support/motion_double.h"

#include <cairo.h>

namespace Tesselink::Skin::Fixtures {

std::optional<bool> MotionDouble::paint(const Linux::NativeSkinMotionFrame& frame, cairo_t* cr,
                                        std::string_view surface, std::int32_t control,
                                        const Linux::NativeSkinFonts* fonts, float x0, float y0,
                                        float x1, float y1) const {
    // Recorded before the layer is looked up, so calls for a layer the frame lacks are listed too.
    calls.push_back({std::string(surface), control, x0, y0, x1, y1, fonts != nullptr});
    if (frame.layer(surface, control) == nullptr) return std::nullopt;
    const auto found = answers.find({std::string(surface), control});
    // A key without an entry answers true; an entry holding an empty optional answers empty, the
    // same result as a missing layer.
    const std::optional<bool> answer =
        found == answers.end() ? std::optional<bool>(true) : found->second;
    if (answer == true && fill_rgb != 0 && cr != nullptr) {
        cairo_save(cr);
        // Splits 0xRRGGBB into cairo's 0 to 1 range: 0xFF0000 gives 1, 0, 0. The save and restore
        // around it keep the caller's source colour.
        cairo_set_source_rgb(cr, ((fill_rgb >> 16) & 0xFF) / 255.0,
                             ((fill_rgb >> 8) & 0xFF) / 255.0, (fill_rgb & 0xFF) / 255.0);
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    return answer;
}

std::optional<Linux::NativeSceneHitAction> MotionDouble::scene_hit_action(
    const Linux::NativeSceneHit& hit, std::string_view surface, double x, double y) const {
    // The left and top edges belong to an element, the right and bottom ones do not, so a point on
    // the border of two adjoining elements matches just one.
    for (const SceneElement& element : scene) {
        if (element.surface == surface && element.action.control == hit.controlId &&
            x >= element.x0 && x < element.x1 && y >= element.y0 && y < element.y1)
            return element.action;
    }
    return std::nullopt;
}

std::shared_ptr<const Linux::NativeSkinMotionFrame> motion_frame(
    std::shared_ptr<const MotionDouble> motion,
    std::map<Linux::NativeSkinMotionLayerKey, Motion::LayerFrame> layers) {
    auto frame = std::make_shared<Linux::NativeSkinMotionFrame>();
    frame->resources = std::move(motion);
    frame->layers = std::move(layers);
    return frame;
}

Motion::LayerFrame atlas_layer() {
    Motion::LayerFrame layer;
    layer.shown = true;
    layer.media_key = "image://tesselinkskinmotion/fixture";
    layer.columns = 1;
    layer.rows = 1;
    return layer;
}

Motion::LayerFrame scene_layer(bool actor_clicks, bool actor_scene) {
    Motion::LayerFrame layer;
    layer.shown = true;
    layer.actor_clicks = actor_clicks;
    layer.actor_scene = actor_scene;
    layer.scene = Scene::Frame{true, 100, 100, {}};
    return layer;
}

}  // namespace Tesselink::Skin::Fixtures
