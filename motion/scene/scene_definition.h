#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {

struct Bank;

// One compiled native scene: immutable once built, shared by its holders and read
// from any thread without locks.
struct Definition {
    nlohmann::json document;            // the scene document exactly as parsed
    std::shared_ptr<const Bank> media;  // its media bank; never null in a compiled scene
    std::int64_t peak_pixel_bytes = 0;  // decoded-pixel estimate of the most expensive state
};

// A copy of image `index` of the scene's media manifest; an empty object when
// there is no scene or no such image.
[[nodiscard]] nlohmann::json json_element(const std::shared_ptr<const Definition>& scene,
                                          int index);
// The scene's peak_pixel_bytes; 0 without a scene.
[[nodiscard]] std::int64_t peak_pixel_bytes(const std::shared_ptr<const Definition>& scene);

}  // namespace Tesselink::Scene
