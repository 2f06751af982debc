#pragma once

// Evaluating a compiled scene: the frame of a state at a moment, when that frame
// can next change, and the URLs of media frames. Pure functions of the immutable
// Definition and the clocks given; any thread. Times are milliseconds.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "motion/scene/scene_definition.h"
#include "motion/scene/scene_frame.h"

namespace Tesselink::Scene {

// Node ids to evaluate; empty means every entry.
using ActorSet = std::set<std::string, std::less<>>;

// The state's frame `elapsed` ms after it was entered. `theme` is the clock all
// layers of a skin share; negative means `elapsed` stands in for it. Inactive
// without a scene; without nodes for an unknown state.
[[nodiscard]] Frame evaluate(const std::shared_ptr<const Definition>& scene, std::string_view state,
                             std::int64_t elapsed, std::int64_t theme, const ActorSet& only = {});

// Milliseconds (1 to 60000) until the state's frame can next change; 0 when it
// never changes by itself.
[[nodiscard]] std::int32_t next_change_ms(const std::shared_ptr<const Definition>& scene,
                                          std::string_view state, std::int64_t elapsed,
                                          std::int64_t theme, const ActorSet& only = {});

// Whether the state changes over time at all.
[[nodiscard]] bool state_animates(const std::shared_ptr<const Definition>& scene,
                                  std::string_view state);

// The URL of image `image`'s frame at `elapsed` ms; empty when it has no frames.
[[nodiscard]] std::string media_frame_url(const std::shared_ptr<const Definition>& scene,
                                          std::int32_t image, std::int64_t elapsed);

// The moment of an entry's keyframe track, and of its image choice.
[[nodiscard]] TimePoint track_time(const nlohmann::json& root, const nlohmann::json& entry,
                                   std::int64_t elapsed);
[[nodiscard]] TimePoint media_time(const nlohmann::json& root, const nlohmann::json& entry,
                                   std::int64_t elapsed);

// The index of the keyframe in force at `local`: the last one at or before it,
// else 0.
[[nodiscard]] std::size_t keyframe_index(const nlohmann::json& track, std::int32_t local);

// The eased progress of curve `easing` at linear progress p in [0, 1].
[[nodiscard]] double ease(std::int32_t easing, double p);

// For a node resting at the seam of its loop: (time of its keyframe farthest
// from the node's values, time of its last keyframe).
[[nodiscard]] std::optional<std::pair<std::int32_t, std::int32_t>> farthest_keyframe(
    const std::shared_ptr<const Definition>& scene, std::string_view state, const FrameNode& node);

}  // namespace Tesselink::Scene
