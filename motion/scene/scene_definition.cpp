#include "motion/scene/scene_definition.h"

#include "motion/scene/media_bank.h"

namespace Tesselink::Scene {

nlohmann::json json_element(const std::shared_ptr<const Definition>& scene, int index) {
    if (!scene || !scene->media || index < 0) return nlohmann::json::object();
    const auto& images = scene->media->images;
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
            if (found != entry.end()) (*properties)[name] = *found;
        }
    }
    return properties;
}

std::int64_t peak_pixel_bytes(const std::shared_ptr<const Definition>& scene) {
    return scene ? scene->peak_pixel_bytes : 0;
}

}  // namespace Tesselink::Scene
