#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {

struct Bank;

// One compiled native scene: immutable once built, shared by its holders and read
// from any thread without locks.
struct Definition {
    nlohmann::json document;            // the scene document exactly as parsed
    std::shared_ptr<const Bank> media;  // its media bank; never null in a compiled scene
    std::int64_t peak_pixel_bytes = 0;  // decoded-pixel estimate of the most expensive state
    // Per state, each entry's drawing properties, made once when the scene is
    // compiled so that evaluating a frame never copies them.
    std::map<std::string, std::vector<std::shared_ptr<const nlohmann::json>>, std::less<>>
        properties;
};

// The drawing properties an entry hands to its frame nodes: its members "kind",
// "text", "fill", "radius", "borderColor", "borderWidth", "font", "background"
// and "z" that are present.
[[nodiscard]] std::shared_ptr<const nlohmann::json> entry_properties(const nlohmann::json& entry);

// A copy of image `index` of the scene's media manifest; an empty object when
// there is no scene or no such image.
[[nodiscard]] nlohmann::json json_element(const std::shared_ptr<const Definition>& scene,
                                          int index);
// The scene's peak_pixel_bytes; 0 without a scene.
[[nodiscard]] std::int64_t peak_pixel_bytes(const std::shared_ptr<const Definition>& scene);

}  // namespace Tesselink::Scene
