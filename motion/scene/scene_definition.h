#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {

struct Bank;

// What evaluating reads of one state entry, taken from the document once. The
// pointers point into the Definition's document.
struct SceneEntry {
    const nlohmann::json* entry = nullptr;
    const nlohmann::json* track = nullptr;             // "track"; an empty array when it has none
    std::shared_ptr<const nlohmann::json> properties;  // see entry_properties
    bool has_id = false;                               // "sourceNodeId" is a string
    std::string id;
    std::string kind;
    std::int32_t easing = 0;
    std::int32_t repeat_ms = 0;     // "repeatMs" when a whole number above 0, else 0
    bool has_media_repeat = false;  // "mediaRepeatMs" is a whole 32-bit number...
    std::int32_t media_repeat_ms = 0;
    bool has_media_offset = false;  // ... and "mediaRepeatOffsetMs" as well
    std::int32_t media_offset_ms = 0;
    bool theme_clock = false;  // "mediaClock" is "theme"
    std::int32_t media_phase_ms = 0;
    bool media_continuous = false;
    std::optional<bool> image_sequence;
};

// One compiled native scene: immutable once built, shared by its holders and read
// from any thread without locks. Not copyable: its entries point into its document.
struct Definition {
    Definition() = default;
    Definition(const Definition&) = delete;
    Definition& operator=(const Definition&) = delete;

    nlohmann::json document;            // the scene document exactly as parsed
    std::shared_ptr<const Bank> media;  // its media bank; never null in a compiled scene
    std::int64_t peak_pixel_bytes = 0;  // decoded-pixel estimate of the most expensive state
    // Per state, its entries as evaluation reads them, made once when the scene
    // is compiled (see index_entries).
    std::map<std::string, std::vector<SceneEntry>, std::less<>> entries;
};

// The drawing properties an entry hands to its frame nodes: its members "kind",
// "text", "fill", "radius", "borderColor", "borderWidth", "font", "background"
// and "z" that are present, shared so that a frame never copies them.
[[nodiscard]] std::shared_ptr<const nlohmann::json> entry_properties(const nlohmann::json& entry);
// What evaluating reads of `entry`; the record points into it. Without
// properties when `with_properties` is false.
[[nodiscard]] SceneEntry read_entry(const nlohmann::json& entry, bool with_properties = true);
// Fills scene.entries from scene.document, which must not change afterwards.
void index_entries(Definition& scene);

// A copy of image `index` of the scene's media manifest; an empty object when
// there is no scene or no such image.
[[nodiscard]] nlohmann::json json_element(const std::shared_ptr<const Definition>& scene,
                                          int index);
// The scene's peak_pixel_bytes; 0 without a scene.
[[nodiscard]] std::int64_t peak_pixel_bytes(const std::shared_ptr<const Definition>& scene);

}  // namespace Tesselink::Scene
