/*
 * Checks that frames read from arbitrary JSON survive a write and a second read with the same
 * nodes and actors, and that hit testing them stays within bounds.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "motion/scene/scene_frame_json.h"
#include "motion/scene/scene_json.h"

// A frame read from a fuzzed JSON form, hit-tested at a fuzzed point (the first
// 16 bytes, two doubles), written back and read again.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Scene;
    if (size < 16) return 0;
    double x = 0;
    double y = 0;
    // Copied bytewise because data need not be aligned for double; any bit pattern can arrive,
    // including NaN and infinity.
    std::memcpy(&x, data, 8);
    std::memcpy(&y, data + 8, 8);
    const nlohmann::json value =
        parse(std::string_view(reinterpret_cast<const char*>(data + 16), size - 16));
    const Frame frame = frame_from_json(value);
    int asked = 0;
    const std::string actor = actor_at(
        frame,
        [&](std::string_view) {
            // Accepting each actor offered lets the count show that no more questions are asked
            // than there are nodes.
            ++asked;
            return true;
        },
        x, y);
    if (asked > static_cast<int>(frame.nodes.size())) std::abort();
    // A point with a non-finite coordinate must hit nothing.
    if (!actor.empty() && (!std::isfinite(x) || !std::isfinite(y))) std::abort();
    const Frame again = frame_from_json(frame_to_json(frame));
    if (again.nodes.size() != frame.nodes.size()) std::abort();
    for (std::size_t i = 0; i < frame.nodes.size(); ++i) {
        if (again.nodes[i].actor != frame.nodes[i].actor) std::abort();
        // After the round trip a node must carry the full number of values.
        if (again.nodes[i].value_count != kNodeValues) std::abort();
    }
    return 0;
}
