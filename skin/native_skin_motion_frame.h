#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "motion/runtime/motion_driver.h"
#include "skin/native_scene_hit.h"
#include "skin/native_skin_motion_seam.h"

namespace Tesselink::Linux {

// (surface name, control number): "candidate" or "toolbar", and the control
// the layout hands to the image hook.
using NativeSkinMotionLayerKey = std::pair<std::string, std::int32_t>;

// One frame of a skin's animation: immutable once made, shared by the
// presentations and the scene hits painted from it.
struct NativeSkinMotionFrame {
    std::uint64_t generation = 0;                                // the skin generation's stamp
    std::shared_ptr<const NativeSkinMotionResources> resources;  // may be empty
    std::map<NativeSkinMotionLayerKey, Motion::LayerFrame> layers;

    // The layer of (surface, control), or null.
    [[nodiscard]] const Motion::LayerFrame* layer(std::string_view surface,
                                                  std::int32_t control) const {
        const auto found = layers.find(NativeSkinMotionLayerKey(std::string(surface), control));
        return found == layers.end() ? nullptr : &found->second;
    }
};

// Whether clicks on the layer's scene reach the actors in it.
[[nodiscard]] inline bool clickable_scene(const Motion::LayerFrame& layer) {
    return layer.scene.has_value() && layer.actor_scene && layer.actor_clicks;
}

// The action of the scene actor under (x, y), device pixels of `surface`
// ("candidate" or "toolbar"), over the scene areas painted into that surface's
// image: the area painted last is asked first, and each area's own motion
// answers for it. Empty when no painted actor carries a key there. Any thread.
[[nodiscard]] std::optional<NativeSceneHitAction> scene_hit_action(
    const std::vector<NativeSceneHit>& hits, std::string_view surface, double x, double y);

}  // namespace Tesselink::Linux
