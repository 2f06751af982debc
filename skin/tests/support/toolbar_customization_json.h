#pragma once

#include <nlohmann/json.hpp>

// Members of toolbar customization documents, for the skin tests and fuzz seeds.
namespace Tesselink::Skin::Fixtures {

// A strip of 20 × 20 buttons inside a 6-pixel margin, its image the resource
// `resource` of width × height.
inline nlohmann::json toolbar_strip_json(int resource, int width, int height, int gap = 7) {
    return nlohmann::json{{"resourceId", resource},
                          {"width", width},
                          {"height", height},
                          {"buttonWidth", 20},
                          {"buttonHeight", 20},
                          {"left", 6},
                          {"right", 6},
                          {"top", 6},
                          {"bottom", 6},
                          {"gap", gap}};
}

}  // namespace Tesselink::Skin::Fixtures
