#pragma once

// A scene frame's JSON form and the hit test over a frame. Pure, any thread.

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "motion/scene/scene_frame.h"

namespace Tesselink::Scene {

inline constexpr std::size_t kMaxHitTestNodes = 512;

// Null for an inactive frame; else the frame with "nodes" as objects made of
// each node's properties, its "actor" and "values" (and "source" and "animated"
// for image nodes).
[[nodiscard]] nlohmann::json frame_to_json(const Frame& frame);
// An active frame read from the JSON form; each node keeps its whole object as
// its properties.
[[nodiscard]] Frame frame_from_json(const nlohmann::json& value);

// The actor of the topmost node (by "z", earlier first among equals) that
// `accepts` and whose box covers scene point (x, y); empty when none does or
// the frame will not be examined. `accepts` runs at most once a node examined.
[[nodiscard]] std::string actor_at(const Frame& frame,
                                   const std::function<bool(std::string_view)>& accepts, double x,
                                   double y);

}  // namespace Tesselink::Scene
