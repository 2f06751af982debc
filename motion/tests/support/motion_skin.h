#pragma once

// A skin with motion for the preparation tests, fuzz seeds and benchmarks: real
// atlas PNGs, native scenes with real media, adventure content, and the
// descriptor, as a Skin::Archive built in memory or as a theme archive. Its ids
// stay clear of the minimal skin package's.

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "skin/archive.h"

namespace Tesselink::Skin::Fixtures {
class SkinPackage;
}

namespace Tesselink::Linux::Testing {

using nlohmann::json;

inline constexpr int kDescriptorResource = 900;
inline constexpr int kSceneResource = 101;  // actors "hero" and "pet", an 8 × 8 image
inline constexpr int kSceneMediaResource = 102;
inline constexpr int kOtherSceneResource = 103;  // actor "hero", a 4 × 4 image
inline constexpr int kOtherSceneMediaResource = 104;
inline constexpr int kAtlasResource = 110;        // 64 × 32 RGBA
inline constexpr int kMaskResource = 111;         // 64 × 32 greyscale
inline constexpr int kSecondAtlasResource = 114;  // the same size, other pixels
inline constexpr int kAdventureResource = 120;

struct SkinResource {
    std::uint16_t kind = 0;  // 0 data, 1 png
    std::string bytes;
};

class MotionSkin {
public:
    MotionSkin();

    std::map<int, SkinResource> resources;

    // 64 hexadecimal digits of all the resource's bytes, and of those after its header.
    [[nodiscard]] std::string digest(int id) const;
    [[nodiscard]] std::string image_digest(int id) const;

    [[nodiscard]] json atlas_clip(const std::string& id, int resource = kAtlasResource) const;
    // The atlas clip with kMaskResource as its alpha.
    [[nodiscard]] json masked_clip(const std::string& id) const;
    [[nodiscard]] json scene_clip(const std::string& id, const std::string& state,
                                  int resource = kSceneResource) const;
    // Version 1: one toolbar layer showing the atlas clip "blink".
    [[nodiscard]] json atlas_descriptor(int version = 1) const;
    // Version 4: the atlas layer and a candidate layer showing the scene clips
    // "stage" (idle) and "stage_wave" (wave) of kSceneResource.
    [[nodiscard]] json scene_descriptor() const;
    // The same with the adventure content referenced by its digest.
    [[nodiscard]] json adventure_descriptor() const;

    void set_descriptor(const json& descriptor);
    void set_descriptor_text(std::string text);

    // The archive as the theme reader makes it: one payload, views into it.
    [[nodiscard]] Skin::Archive archive(int motion_resource = kDescriptorResource) const;
    // A theme archive with the resources in both appearances, over the minimal
    // skin package or over `base`.
    [[nodiscard]] std::string theme_zip() const;
    [[nodiscard]] std::string theme_zip(const Skin::Fixtures::SkinPackage& base) const;
};

// A scene container of the actors, rect nodes and one image node showing image 0.
[[nodiscard]] std::string scene_of(const std::vector<std::string>& actors);
// The adventure content document with the game's header.
[[nodiscard]] std::string adventure_content();

}  // namespace Tesselink::Linux::Testing
