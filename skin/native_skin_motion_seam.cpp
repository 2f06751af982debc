/*
 * Finds the action a click on a painted skin triggers, and supplies the preparation port used when
 * none is given. The free function walks the painted areas from last to first and asks the motion
 * resources behind each one; the member of the same name maps the point into the scene and looks
 * up the actor's key. No lock is taken, because frames and definitions are immutable once made.
 */
#include "skin/native_skin_motion_seam.h"

#include "motion/core/motion_definition.h"
#include "skin/native_skin_motion_frame.h"

namespace Tesselink::Linux {

NativeSkinMotionPreparation no_skin_motion_preparation() {
    return
        [](const Skin::Archive&, std::string_view, const std::shared_ptr<Skin::ResourceAdmission>&,
           std::string* error) -> std::shared_ptr<const NativeSkinMotionResources> {
            // A leftover text would turn the empty handle from "no motion" into a failed
            // preparation.
            if (error != nullptr) error->clear();
            return nullptr;
        };
}

std::optional<NativeSceneHitAction> NativeSkinMotionResources::scene_hit_action(
    const NativeSceneHit& hit, std::string_view surface, double x, double y) const {
    if (!hit.frame) return std::nullopt;
    const Motion::LayerFrame* shown = hit.frame->layer(surface, hit.controlId);
    if (shown == nullptr || !clickable_scene(*shown)) return std::nullopt;
    const std::shared_ptr<const Motion::Definition> compiled = definition();
    if (!compiled) return std::nullopt;
    const Motion::Layer* layer = nullptr;
    for (const Motion::Layer& candidate : compiled->layers) {
        if (candidate.surface == surface && candidate.control_id == hit.controlId) {
            layer = &candidate;
            break;
        }
    }
    if (layer == nullptr) return std::nullopt;
    // The spans in float as the rectangle was stored; an empty span maps nowhere.
    const float width = hit.right - hit.left;
    const float height = hit.bottom - hit.top;
    // Negated comparisons refuse a NaN span as well, before the divisions below.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    const Scene::Frame& scene = *shown->scene;
    // For an area from 100 to 300 and a scene 400 wide, x = 150 gives 400 * 50 / 200 = 100.
    const double scene_x = scene.width * (x - hit.left) / width;
    const double scene_y = scene.height * (y - hit.top) / height;
    std::string key = Motion::scene_action_key(*layer, scene, scene_x, scene_y);
    if (key.empty()) return std::nullopt;
    return NativeSceneHitAction{hit.frame, hit.controlId, scene_x, scene_y, std::move(key)};
}

std::optional<NativeSceneHitAction> scene_hit_action(const std::vector<NativeSceneHit>& hits,
                                                     std::string_view surface, double x, double y) {
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        const NativeSceneHit& hit = *it;
        // The edges are half-open: of two areas meeting at x = 200, only the right one takes that
        // point.
        const bool inside = double{hit.left} <= x && x < double{hit.right} &&
                            double{hit.top} <= y && y < double{hit.bottom};
        if (!inside || !hit.frame || !hit.frame->resources) continue;
        // An area with no key at the point lets the click through to the one painted beneath it.
        if (auto action = hit.frame->resources->scene_hit_action(hit, surface, x, y)) {
            action->frame = hit.frame;
            return action;
        }
    }
    return std::nullopt;
}

}  // namespace Tesselink::Linux
