#pragma once

// Painting one evaluated native-scene frame with cairo and Pango into a
// rectangle of the surface being drawn. Reads only immutable media, frames and
// fonts: any thread, no lock.

#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "motion/native_scene_media.h"
#include "motion/scene/scene_frame.h"

namespace Tesselink::Scene {

// A scene colour 0xAARRGGBB: null or missing is transparent, a non-negative JSON
// integer gives its low 32 bits, and a text (trimmed of spaces, tabs, CR and LF)
// is "transparent", "black", "white", "#RRGGBB" (opaque) or "#AARRGGBB".
// Anything else is invalid (empty).
[[nodiscard]] std::optional<std::uint32_t> parse_color(const nlohmann::json& value);

}  // namespace Tesselink::Scene

namespace Tesselink::Linux {

class NativeSkinFonts;

// Paints `frame` scaled into (left, top)-(right, bottom) of cr's user space,
// images from `media`, texts in the skin's fonts (null: pangocairo's). Nodes
// in ascending "z", equal z in scene order. True when every node was handled and
// cr is fine; false when nothing could be painted or painting stopped at a node
// it cannot draw (what was painted before stays). cr's state is restored.
[[nodiscard]] bool paint_scene_frame(const NativeSceneMedia& media, cairo_t* cr,
                                     const Scene::Frame& frame, const NativeSkinFonts* fonts,
                                     std::pair<float, float> top_left,
                                     std::pair<float, float> bottom_right);

}  // namespace Tesselink::Linux
