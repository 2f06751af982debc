/*
 * Turns the bytes of a scene container into a checked Definition in three steps that compile runs
 * in order. decode_scene_container checks size, header and hash before it unpacks and parses;
 * document_head_valid checks the top-level members; build_definition validates the nodes of each
 * state against the bank's images and adds up their pixel cost. The JSON is only checked, not
 * corrected, and is moved into the Definition once it has passed.
 */
#include "motion/scene/scene_compiler.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "motion/scene/lz4_unpack.h"
#include "motion/scene/scene_json.h"
#include "motion/scene/scene_values.h"

namespace Tesselink::Scene {
namespace {

constexpr std::string_view kSceneSchema = "tesselink.native-scene";

// A member set to null counts as present, so optional_boolean refuses it while it accepts a
// missing one.
bool present(const nlohmann::json& node, std::string_view name) {
    return node.is_object() && node.contains(name);
}

// A present member must be a whole number in [lo, hi].
bool optional_whole(const nlohmann::json& node, std::string_view name, std::int32_t lo,
                    std::int32_t hi) {
    return !present(node, name) || json_int_in_range(json_member(node, name), lo, hi);
}

bool optional_boolean(const nlohmann::json& node, std::string_view name) {
    return !present(node, name) || json_member(node, name).is_boolean();
}

// Both bounds are inclusive; NaN is refused.
bool number_within(const nlohmann::json& value, double lo, double hi) {
    const double v = json_double(value);
    return !std::isnan(v) && v >= lo && v <= hi;
}

bool optional_number(const nlohmann::json& node, std::string_view name, double lo, double hi) {
    return !present(node, name) || number_within(json_member(node, name), lo, hi);
}

// One keyframe against the keyframe table; `previous_time` is the time of the
// keyframe before it, -1 for the first.
bool keyframe_valid(const nlohmann::json& keyframe, bool image_node, std::int32_t images,
                    std::int64_t& previous_time) {
    if (!keyframe.is_array() || keyframe.size() != kKeyframeElements) return false;
    if (!json_int_in_range(keyframe[0], 0, 60000)) return false;
    const std::int64_t time = json_whole_int(keyframe[0]);
    // Times must strictly increase: 0, 500, 500 fails at the third keyframe. The start value -1
    // lets the first keyframe be at 0.
    if (time <= previous_time) return false;
    previous_time = time;
    // An image node needs an existing image, other kinds may also hold -1. Without images the
    // upper bound is -1, so an image node cannot pass.
    if (!json_int_in_range(keyframe[1], image_node ? 0 : -1, images - 1)) return false;
    if (!json_int_in_range(keyframe[2], 0, 1'000'000'000)) return false;
    for (std::size_t i = 3; i < kKeyframeElements; ++i) {
        if (!number_within(keyframe[i], -1'000'000, 1'000'000)) return false;
    }
    const auto at_least_zero = [&](std::size_t i) { return json_double(keyframe[i]) >= 0; };
    // These elements have tighter limits than the general range checked above: four may not be
    // negative, and element 11 must lie in 0 to 1.
    return at_least_zero(3) && at_least_zero(4) && at_least_zero(14) && at_least_zero(15) &&
           number_within(keyframe[11], 0, 1);
}

// The decoded-pixel cost of one valid "image" node's keyframes.
std::int64_t image_node_cost(const nlohmann::json& track, const nlohmann::json& images) {
    // Takes the dearest keyframe, not the sum: a node that switches between images costing 20,000
    // and 60,000 bytes costs 60,000.
    std::int64_t cost = 0;
    for (const auto& keyframe : track) {
        const auto index = json_whole_int(keyframe[1]);
        // The index is used unchecked, so keyframe_valid must have accepted the whole track first.
        const auto& record = images[static_cast<std::size_t>(index)];
        const std::int64_t width = json_whole_int(json_member(record, "width"));
        const std::int64_t height = json_whole_int(json_member(record, "height"));
        // Images with two or more durations count three times as much: 100 × 50 pixels cost 20,000
        // bytes with one duration and 60,000 with two.
        const std::int64_t bytes_per_pixel =
            json_array(json_member(record, "durationsMs")).size() < 2 ? 4 : 12;
        cost = std::max(cost, width * height * bytes_per_pixel);
    }
    return cost;
}

// One node; its cost in *cost when it is valid.
bool node_valid(const nlohmann::json& node, const nlohmann::json& images, std::int64_t* cost) {
    const std::string kind = json_string(json_member(node, "kind"), "");
    if (kind != "image" && kind != "rect" && kind != "text") return false;
    // Counted in UTF-16 units, so a character outside the basic plane counts twice.
    if (utf16_length(json_string(json_member(node, "text"), "")) > 4096) return false;
    if (!optional_whole(node, "repeatMs", 1, 60000) || !optional_whole(node, "easing", 0, 4)) {
        return false;
    }
    if (!optional_boolean(node, "imageSequence") || !optional_boolean(node, "mediaContinuous")) {
        return false;
    }
    if (!optional_number(node, "borderWidth", 0, 4096) ||
        !optional_number(node, "radius", 0, 4096)) {
        return false;
    }
    if (kind == "text") {
        const auto& font = json_object(json_member(node, "font"));
        if (!json_int_in_range(json_member(font, "size"), 1, 128)) return false;
        if (utf16_length(json_string(json_member(font, "family"), "")) > 256) return false;
    }
    if (!optional_whole(node, "mediaRepeatMs", 1, 60000) ||
        !optional_whole(node, "mediaRepeatOffsetMs", 0, 60000)) {
        return false;
    }
    // Each value may be in range and the pair still fail: 40,000 + 30,000 is over 60,000.
    const std::int64_t repeat_sum =
        static_cast<std::int64_t>(json_whole_int(json_member(node, "mediaRepeatMs"))) +
        json_whole_int(json_member(node, "mediaRepeatOffsetMs"));
    if (repeat_sum > 60000) return false;
    if (present(node, "mediaClock")) {
        const auto& clock = json_member(node, "mediaClock");
        if (!clock.is_string() || (clock != "state" && clock != "theme")) return false;
    }
    if (!optional_whole(node, "mediaPhaseMs", 0, 1'000'000'000)) return false;

    const auto& track = json_array(json_member(node, "track"));
    if (track.empty() || track.size() > kMaxKeyframes) return false;
    const bool image_node = kind == "image";
    const auto image_count = static_cast<std::int32_t>(images.size());
    std::int64_t previous_time = -1;
    // previous_time is passed by reference and carries the order check from one keyframe to the
    // next.
    for (const auto& keyframe : track) {
        if (!keyframe_valid(keyframe, image_node, image_count, previous_time)) return false;
    }
    *cost = image_node ? image_node_cost(track, images) : 0;
    return true;
}

}  // namespace

// The rest of the 128-byte header after the magic must be filled with 0xFF; the 16-byte media
// magic leaves 112 such bytes. The magic must not be longer than the header.
bool container_header_matches(std::string_view bytes, std::string_view magic) {
    if (bytes.size() < kContainerHeaderSize || bytes.substr(0, magic.size()) != magic) return false;
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(magic.size()),
                       bytes.begin() + kContainerHeaderSize,
                       [](char c) { return static_cast<unsigned char>(c) == 0xFF; });
}

nlohmann::json decode_scene_container(std::string_view bytes, const nlohmann::json& reference,
                                      const Sha256Port& sha256) {
    if (bytes.size() < kMinSceneContainerBytes || bytes.size() > kMaxSceneContainerBytes) {
        return nullptr;
    }
    if (!container_header_matches(bytes, kSceneMagic)) return nullptr;
    // Compared as text, so the reference must write the digest in the same letter case as the
    // port. The hash covers the header too.
    if (sha256(bytes) != json_string(json_member(reference, "sha256"), "")) return nullptr;
    // lz4_unpack refuses a size S above its limit before it takes memory for it.
    const std::string text = lz4_unpack(bytes.substr(kContainerHeaderSize));
    if (text.empty()) return nullptr;
    return parse(text);
}

bool document_head_valid(const nlohmann::json& document) {
    const auto member = [&](std::string_view name) -> const nlohmann::json& {
        return json_member(document, name);
    };
    if (json_string(member("schema"), "") != kSceneSchema) return false;
    if (json_whole_int(member("version")) != 1) return false;
    if (!json_int_in_range(member("durationMs"), 16, 60000)) return false;
    if (!json_int_in_range(member("loops"), 0, 1000)) return false;
    for (const auto* name : {"width", "height"}) {
        const double v = json_double(member(name));
        // Fractions are allowed here: 0.5 and 4096 pass, 0 does not.
        if (std::isnan(v) || v <= 0 || v > 4096) return false;
    }
    return !present(document, "holdTracks") || member("holdTracks").is_boolean();
}

// Takes document and bank by value and moves them into the Definition at the end. `states` and
// `images` refer into them, so the moves must stay behind the loop.
std::shared_ptr<const Definition> build_definition(nlohmann::json document,
                                                   const nlohmann::json& reference,
                                                   std::shared_ptr<const Bank> bank) {
    if (!bank) return nullptr;
    const auto& states = json_object(json_member(document, "states"));
    if (states.empty() || states.size() > kMaxStates) return nullptr;
    if (!states.contains(json_string(json_member(reference, "sceneState"), ""))) return nullptr;
    const auto& images = json_array(bank->images);
    std::int64_t peak = 0;
    for (const auto& nodes : states) {
        // An empty node list is accepted and costs nothing.
        if (!nodes.is_array() || nodes.size() > kMaxNodes) return nullptr;
        std::int64_t state_cost = 0;
        for (const auto& node : nodes) {
            std::int64_t cost = 0;
            if (!node_valid(node, images, &cost)) return nullptr;
            state_cost += cost;
        }
        // Costs add up within a state, but only the dearest state counts: states of 80,000 and
        // 50,000 bytes give a peak of 80,000.
        peak = std::max(peak, state_cost);
    }
    if (peak > kMaxPeakPixelBytes) return nullptr;
    auto scene = std::make_shared<Definition>();
    scene->document = std::move(document);
    scene->media = std::move(bank);
    scene->peak_pixel_bytes = peak;
    // Works on the Definition itself, so it must follow the move of the document.
    index_entries(*scene);
    return scene;
}

}  // namespace Tesselink::Scene
