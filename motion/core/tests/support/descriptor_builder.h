#pragma once

// Valid motion descriptors of each version, built in code, and an archive that
// answers the compiler's four ports: atlas resources (header and a cairo PNG),
// native scenes compiled by the scene library, hashing and a counting admission.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "motion/core/motion_definition.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace Tesselink::Motion::Testing {

using nlohmann::json;

// Resource numbers of the archive.
inline constexpr int kSceneResource = 1;  // "hero" and "pet"; "calm" only "hero"
inline constexpr int kSceneMediaResource = 2;
inline constexpr int kLoneSceneResource = 3;  // actor "hero" only, other media
inline constexpr int kLoneSceneMediaResource = 4;
inline constexpr int kAtlasResource = 10;        // 64 × 32 RGBA
inline constexpr int kMaskResource = 11;         // 64 × 32 greyscale
inline constexpr int kDeltaResource = 12;        // delta atlas 32 × 32, 2 columns, 2 frames
inline constexpr int kPaletteResource = 13;      // 64 × 32 palette
inline constexpr int kSecondAtlasResource = 14;  // 64 × 32 RGBA under another key

// PNG colour types.
inline constexpr unsigned char kGrey = 0;
inline constexpr unsigned char kPalette = 3;
inline constexpr unsigned char kRgba = 6;

// A cairo PNG whose IHDR claims width × height and the colour type; the
// compiler reads no further than the IHDR.
[[nodiscard]] std::string png_claiming(std::uint32_t width, std::uint32_t height,
                                       unsigned char colour);
// The 128-byte delta header of the geometry.
[[nodiscard]] std::string delta_header(std::uint32_t frame_width, std::uint32_t frame_height,
                                       std::uint32_t columns, std::uint32_t frames);
// 64 hexadecimal digits of the resource's bytes.
[[nodiscard]] std::string digest_of(const std::string& bytes);

class Archive {
public:
    Archive();

    void put(int id, std::string bytes);
    void remove(int id);
    [[nodiscard]] bool has(int id) const { return resources_->contains(id); }
    [[nodiscard]] const std::string& bytes(int id) const;
    [[nodiscard]] std::string digest(int id) const { return digest_of(bytes(id)); }

    // The four ports, reading the resources as they are at each call; admission
    // counts its calls and hands out fresh leases.
    [[nodiscard]] ResourcePorts ports() const;
    [[nodiscard]] int admissions() const { return *admissions_; }
    [[nodiscard]] const std::vector<AtlasRecord>& admitted() const { return *admitted_; }

    // A native-scene clip of the scene at `resource` (and its media after it).
    [[nodiscard]] json scene_clip(const std::string& id, const std::string& state,
                                  int resource = kSceneResource) const;
    // A plain atlas clip of 32 × 32 frames in 2 columns, two frames.
    [[nodiscard]] json atlas_clip(const std::string& id, int resource = kAtlasResource) const;
    [[nodiscard]] json masked_clip(const std::string& id) const;
    [[nodiscard]] json delta_clip(const std::string& id) const;

private:
    std::shared_ptr<std::map<int, std::string>> resources_ =
        std::make_shared<std::map<int, std::string>>();
    std::shared_ptr<int> admissions_ = std::make_shared<int>(0);
    std::shared_ptr<std::vector<AtlasRecord>> admitted_ =
        std::make_shared<std::vector<AtlasRecord>>();
};

// A valid descriptor of the version (1 to 4) over the archive's resources. v4
// holds scenes, return schedules, clocks and clickable actors; the input-session
// one holds a session layer.
[[nodiscard]] json valid_descriptor(int version, const Archive& archive);
[[nodiscard]] json session_descriptor(const Archive& archive);

}  // namespace Tesselink::Motion::Testing
