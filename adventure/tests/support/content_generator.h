#pragma once

// Builds a complete adventure content document and the scene whose media hold
// its pictures, for the adventure tests, fuzz seeds and benchmarks.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "motion/scene/scene_definition.h"

namespace Tesselink::Adventure::Fixtures {

struct GeneratedContent {
    nlohmann::json document;
    std::shared_ptr<const Scene::Definition> scene;
    // The scene's container and media container, as a skin package holds them.
    std::string scene_container;
    std::string scene_media;
};

// 100 cards C001 … C100 with effects, 6 materials, 100 recipes over distinct
// material multisets, 3 characters, 4 slots, the 100 card backs, the built-in
// assets, a map with one back and one front track and 4 boost cards; every
// asset's size equals its image in the scene's media bank.
[[nodiscard]] GeneratedContent generate_content();

// The same with each picture's file made by `image` (width, height, its index
// among the images), for tests and benchmarks that paint; every picture then has
// one frame.
using ImageBytes = std::function<std::string(int width, int height, int index)>;
[[nodiscard]] GeneratedContent generate_content(const ImageBytes& image);

// The 126 multisets of four material positions 0 … 5, as sorted quadruples in
// ascending order.
[[nodiscard]] std::vector<std::array<int, 4>> material_multisets();

// Renames the six materials to `ids` everywhere the document names them, and
// rebuilds the recipes from `multisets` (the first 100 are used).
void use_materials(nlohmann::json& document, const std::array<std::string, 6>& ids,
                   const std::vector<std::array<int, 4>>& multisets);

}  // namespace Tesselink::Adventure::Fixtures
