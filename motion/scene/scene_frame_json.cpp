/*
 * Turns a frame into JSON and back, and finds the node under a scene point. Reading goes through
 * the forgiving readers, so malformed members become defaults or NaN instead of stopping the read,
 * and actor_at later passes over nodes whose geometry is unusable. The properties object ties the
 * two directions together: the reader keeps a node's whole JSON object there, and the writer
 * starts from a copy of it.
 */
#include "motion/scene/scene_frame_json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "motion/scene/scene_values.h"

namespace Tesselink::Scene {

nlohmann::json frame_to_json(const Frame& frame) {
    if (!frame.active) return nullptr;
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& node : frame.nodes) {
        nlohmann::json object = node.properties && node.properties->is_object()
                                    ? *node.properties
                                    : nlohmann::json::object();
        // Written after the copy, so the node's own fields replace members of the same name in its
        // properties. The kind is not written here and reaches the output only through the
        // properties.
        object["actor"] = node.actor;
        object["values"] = node.values;
        if (node.kind == "image") {
            object["source"] = node.source;
            object["animated"] = node.animated;
        }
        nodes.push_back(std::move(object));
    }
    return {{"active", true},       {"source", "native-scene"}, {"nativeScene", true},
            {"width", frame.width}, {"height", frame.height},   {"nodes", std::move(nodes)}};
}

Frame frame_from_json(const nlohmann::json& value) {
    Frame frame;
    frame.active = true;
    frame.width = json_number(json_member(value, "width"), 0);
    frame.height = json_number(json_member(value, "height"), 0);
    const auto& nodes = json_array(json_member(value, "nodes"));
    frame.nodes.reserve(nodes.size());
    for (const auto& element : nodes) {
        FrameNode node;
        node.actor = json_text(json_member(element, "actor"), "");
        node.kind = json_text(json_member(element, "kind"), "");
        node.source = json_text(json_member(element, "source"), "");
        node.properties = element.is_object() ? std::make_shared<const nlohmann::json>(element)
                                              : empty_properties();
        const auto& values = json_array(json_member(element, "values"));
        // The length of the array as given, which may differ from kNodeValues. With 5 values,
        // value_count is 5, values[5] onwards are NaN, and actor_at skips the node.
        node.value_count = values.size();
        for (std::size_t i = 0; i < kNodeValues; ++i) {
            node.values[i] = i < values.size() ? json_number(values[i], 0)
                                               : std::numeric_limits<double>::quiet_NaN();
        }
        const auto& animated = json_member(element, "animated");
        node.animated = animated.is_boolean() && animated.get<bool>();
        frame.nodes.push_back(std::move(node));
    }
    return frame;
}

std::string actor_at(const Frame& frame, const std::function<bool(std::string_view)>& accepts,
                     double x, double y) {
    if (!frame.active || !accepts || frame.nodes.size() > kMaxHitTestNodes) return {};
    if (!std::isfinite(x) || !std::isfinite(y)) return {};
    std::vector<std::pair<double, const FrameNode*>> order;
    order.reserve(frame.nodes.size());
    for (const auto& node : frame.nodes) {
        const double z = node.properties ? json_number(json_member(*node.properties, "z"), 0) : 0.0;
        // A NaN would break the strict weak ordering that std::stable_sort requires, so a z that
        // is not finite ends the whole search.
        if (!std::isfinite(z)) return {};
        order.emplace_back(z, &node);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [z, node] : order) {
        const auto& v = node->values;
        // The negated comparison skips a NaN opacity too.
        if (node->value_count < kNodeValues || !(v[kOpacity] > 0)) continue;
        if (!accepts(node->actor)) continue;
        if (!std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); })) continue;
        if (!(v[kWidth] > 0 && v[kHeight] > 0 && v[kClipWidth] > 0 && v[kClipHeight] > 0)) continue;
        if (!(v[kClipX] <= x && x < v[kClipX] + v[kClipWidth] && v[kClipY] <= y &&
              y < v[kClipY] + v[kClipHeight])) {
            continue;
        }
        // Inverts x = xx * lx + xy * ly + x0 and y = yx * lx + yy * ly + y0. With scale 2 and
        // origin (10, 20), point (14, 26) gives dx 4, dy 6 and det 4, so lx is 2 and ly is 3.
        const double det = v[kXx] * v[kYy] - v[kYx] * v[kXy];
        if (!(std::fabs(det) >= 0.000001)) continue;
        const double dx = x - v[kX0];
        const double dy = y - v[kY0];
        const double lx = (v[kYy] * dx - v[kXy] * dy) / det;
        const double ly = (v[kXx] * dy - v[kYx] * dx) / det;
        if (0 <= lx && lx < v[kWidth] && 0 <= ly && ly < v[kHeight]) return node->actor;
    }
    return {};
}

}  // namespace Tesselink::Scene
