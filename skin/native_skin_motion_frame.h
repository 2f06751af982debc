#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "motion/core/motion_definition.h"
#include "skin/native_skin_motion_seam.h"

namespace Tesselink::Linux {

// What one animated layer shows in one frame, as far as hit tests need it.
struct NativeSkinMotionLayerFrame {
    bool shows_scene = false;     // the layer shows a scene
    bool scene_visible = false;   // and the scene is visible
    bool scene_hittable = false;  // and the scene takes the pointer

    // A scene the backend may find under the pointer.
    [[nodiscard]] bool interactive_scene() const {
        return shows_scene && scene_visible && scene_hittable;
    }
};

// (surface name, control number): "candidate" or "toolbar", and the control
// the layout hands to the image hook.
using NativeSkinMotionLayerKey = std::pair<std::string, std::int32_t>;

// One frame of a skin's animation: immutable once made, shared by the
// presentations and the scene hits painted from it.
struct NativeSkinMotionFrame {
    std::shared_ptr<const NativeSkinMotionResources> resources;  // may be empty
    std::map<NativeSkinMotionLayerKey, NativeSkinMotionLayerFrame> layers;

    // The layer of (surface, control), or null.
    [[nodiscard]] const NativeSkinMotionLayerFrame* layer(std::string_view surface,
                                                          std::int32_t control) const {
        const auto found = layers.find(NativeSkinMotionLayerKey(std::string(surface), control));
        return found == layers.end() ? nullptr : &found->second;
    }
};

}  // namespace Tesselink::Linux
