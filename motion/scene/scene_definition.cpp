/*
 * Flattens the entries of a parsed scene document into typed records, so that evaluation need not
 * look up their members by name for each frame. index_entries walks the states and has read_entry
 * make one record per node, which in turn collects the drawing members through entry_properties.
 * The records keep raw pointers into the document, so the document has to be complete and in its
 * final place before indexing.
 */
#include "motion/scene/scene_definition.h"

#include <limits>

#include "motion/scene/media_bank.h"
#include "motion/scene/scene_values.h"

namespace Tesselink::Scene {

nlohmann::json json_element(const std::shared_ptr<const Definition>& scene, int index) {
    if (!scene || !scene->media || index < 0) return nlohmann::json::object();
    const auto& images = scene->media->images;
    // The cast to unsigned is sound because a negative index has already returned.
    if (!images.is_array() || static_cast<std::size_t>(index) >= images.size()) {
        return nlohmann::json::object();
    }
    return images[static_cast<std::size_t>(index)];
}

std::shared_ptr<const nlohmann::json> entry_properties(const nlohmann::json& entry) {
    auto properties = std::make_shared<nlohmann::json>(nlohmann::json::object());
    if (entry.is_object()) {
        for (const char* name : {"kind", "text", "fill", "radius", "borderColor", "borderWidth",
                                 "font", "background", "z"}) {
            const auto found = entry.find(name);
            // A member the entry lacks is left out rather than stored as null, and an entry that
            // is no object gives an empty object.
            if (found != entry.end()) (*properties)[name] = *found;
        }
    }
    return properties;
}

SceneEntry read_entry(const nlohmann::json& entry, bool with_properties) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    SceneEntry read;
    // The record borrows from the caller's JSON, so it must not outlive that entry.
    read.entry = &entry;
    read.track = &json_array(json_member(entry, "track"));
    if (with_properties) read.properties = entry_properties(entry);
    const auto& id = json_member(entry, "sourceNodeId");
    read.has_id = id.is_string();
    if (read.has_id) read.id = id.get<std::string>();
    read.kind = json_string(json_member(entry, "kind"), "");
    read.easing = json_whole_int(json_member(entry, "easing"));
    const auto& repeat = json_member(entry, "repeatMs");
    // Zero stands for no cycle of its own: 2500 is kept, while 0, -5 or a string leaves 0 and the
    // scene's timeline applies.
    if (json_int_in_range(repeat, 1, hi)) read.repeat_ms = json_whole_int(repeat);
    const auto& media_repeat = json_member(entry, "mediaRepeatMs");
    read.has_media_repeat = json_int_in_range(media_repeat, lo, hi);
    read.media_repeat_ms = json_whole_int(media_repeat);
    const auto& media_offset = json_member(entry, "mediaRepeatOffsetMs");
    read.has_media_offset = json_int_in_range(media_offset, lo, hi);
    read.media_offset_ms = json_whole_int(media_offset);
    read.theme_clock = json_string(json_member(entry, "mediaClock"), "") == "theme";
    read.media_phase_ms = json_whole_int(json_member(entry, "mediaPhaseMs"));
    const auto& continuous = json_member(entry, "mediaContinuous");
    read.media_continuous = continuous.is_boolean() && continuous.get<bool>();
    const auto& sequence = json_member(entry, "imageSequence");
    if (sequence.is_boolean()) read.image_sequence = sequence.get<bool>();
    return read;
}

void index_entries(Definition& scene) {
    scene.entries.clear();
    const auto& states = json_object(json_member(scene.document, "states"));
    for (const auto& [name, nodes] : states.items()) {
        // A state whose value is no array still gets an empty list, so state_entries finds the
        // state.
        auto& list = scene.entries[name];
        const auto& array = json_array(nodes);
        list.reserve(array.size());
        for (const auto& node : array) list.push_back(read_entry(node));
    }
}

std::int64_t peak_pixel_bytes(const std::shared_ptr<const Definition>& scene) {
    return scene ? scene->peak_pixel_bytes : 0;
}

}  // namespace Tesselink::Scene
