#pragma once

// The adventure game. Main thread only.

#include <memory>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {
struct Definition;
}

namespace Tesselink::Adventure {

class Game {
public:
    // Whether `content` is a complete, consistent adventure whose pictures all
    // exist in the media of `scene`. All or nothing: one broken card, recipe,
    // character or track refuses the whole document.
    [[nodiscard]] static bool load_content(const nlohmann::json& content,
                                           const std::shared_ptr<const Scene::Definition>& scene);
};

}  // namespace Tesselink::Adventure
