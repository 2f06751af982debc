#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {

// Indexes of FrameNode::values.
enum NodeValue : std::size_t {
    kWidth = 0,
    kHeight = 1,
    kXx = 2,  // the affine matrix, in cairo's order, from node-local to scene coordinates
    kYx = 3,
    kXy = 4,
    kYy = 5,
    kX0 = 6,
    kY0 = 7,
    kOpacity = 8,
    kClipX = 9,
    kClipY = 10,
    kClipWidth = 11,
    kClipHeight = 12,
};
inline constexpr std::size_t kNodeValues = 13;

// One drawn node of a scene at one moment.
struct FrameNode {
    std::string actor;   // the entry's "sourceNodeId", else its position among the nodes
    std::string kind;    // "image", "rect" or "text"
    std::string source;  // an image node's media frame URL; empty for other kinds
    std::array<double, kNodeValues> values{};
    std::uint64_t value_count = 0;  // how many values were supplied
    // The drawing properties ("kind", "text", "fill", "font", "z"...): an object,
    // shared and never changed, so that copying a node costs the same whatever
    // they hold. Never null in a node that evaluate or frame_from_json made.
    std::shared_ptr<const nlohmann::json> properties;
    bool animated = false;  // an image node whose picture changes by itself
};

// A scene state at one moment, as the painters draw it.
struct Frame {
    bool active = false;  // false: no scene, with zero size and no nodes
    double width = 0;
    double height = 0;
    std::vector<FrameNode> nodes;
};

// A moment of a timeline: the time within the current cycle and the time until
// the cycle wraps (0 when the time is held).
struct TimePoint {
    std::int32_t local = 0;
    std::int32_t remaining = 0;
    friend bool operator==(const TimePoint&, const TimePoint&) = default;
};

// The shared empty properties object.
[[nodiscard]] const std::shared_ptr<const nlohmann::json>& empty_properties();

}  // namespace Tesselink::Scene
