#pragma once

// The prepared motion of one skin variant: its compiled descriptor and
// everything its clips paint with (decoded atlases, decoded scene media, the
// adventure content), all admitted under the skin preparation's byte budget.
// Made once on the preparation worker, then immutable and shared by handle;
// read from any thread without a lock. Releasing the last handle returns every
// byte it took to the admission.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "motion/core/motion_definition.h"
#include "motion/native_scene_media.h"
#include "skin/native_skin_motion_seam.h"

namespace Tesselink::Scene {
struct Definition;
}

namespace Tesselink::Skin {
struct ResourceReservation;
}

namespace Tesselink::Linux {

class NativeBitmaps;

using AdmissionLease = std::shared_ptr<Skin::ResourceReservation>;

inline constexpr std::string_view kMotionSha256Unavailable = "motion SHA256 unavailable";
inline constexpr std::string_view kAtlasUrlPrefix = "image://tesselinkskinmotion/";

// What a compiled atlas clip keeps alive: its decoded bitmaps.
class AtlasLease final : public Motion::ResourceLease {
public:
    explicit AtlasLease(std::shared_ptr<NativeBitmaps> decoded) : bitmaps(std::move(decoded)) {}
    const std::shared_ptr<NativeBitmaps> bitmaps;
};

// What a skin's adventure game starts from: its content and its scene, both
// present. Immutable; read from any thread.
class NativeSkinAdventureSource {
public:
    [[nodiscard]] virtual const nlohmann::json& adventure_document() const = 0;
    [[nodiscard]] virtual std::shared_ptr<const Scene::Definition> adventure_definition() const = 0;

protected:
    ~NativeSkinAdventureSource() = default;
};

class PreparedMotionResources final : public NativeSkinMotionResources,
                                      public NativeSkinAdventureSource {
public:
    // Released in reverse order: the leases first, the definition last.
    std::shared_ptr<const Motion::Definition> compiled;
    std::optional<nlohmann::json> adventure_content;
    std::shared_ptr<const Scene::Definition> adventure_scene;
    std::map<std::string, std::shared_ptr<NativeBitmaps>> atlas_bitmaps;  // by atlas URL
    std::shared_ptr<const NativeSceneMedia> scene_media;  // null without scene clips
    AdmissionLease metadata_lease;
    AdmissionLease adventure_lease;
    std::vector<AdmissionLease> scene_leases;
    std::uint64_t metadata_bytes = 0;  // descriptor, scene resources and adventure content

    [[nodiscard]] std::uint64_t retained_bytes() const override { return metadata_bytes; }
    // Every atlas pixel buffer and scene frame buffer, each once, with its charge.
    [[nodiscard]] std::map<const void*, std::uint64_t> referenced_resources() const override;
    [[nodiscard]] std::shared_ptr<const Motion::Definition> definition() const override {
        return compiled;
    }
    [[nodiscard]] bool carries_adventure_content() const override {
        return adventure_content.has_value();
    }
    // Itself once both the content and the scene are there.
    [[nodiscard]] const NativeSkinAdventureSource* adventure_source() const override {
        return adventure_content && adventure_scene ? this : nullptr;
    }
    [[nodiscard]] const nlohmann::json& adventure_document() const override {
        return *adventure_content;
    }
    [[nodiscard]] std::shared_ptr<const Scene::Definition> adventure_definition() const override {
        return adventure_scene;
    }
    // The layer's atlas cell or scene at the frame's moment: empty when the
    // frame has no such layer or it is hidden, false when it could not be
    // painted, true when it painted or has nothing to paint.
    [[nodiscard]] std::optional<bool> paint(const NativeSkinMotionFrame& frame, cairo_t* cr,
                                            std::string_view surface, std::int32_t control,
                                            const NativeSkinFonts* fonts, float x0, float y0,
                                            float x1, float y1) const override;
    // The bitmaps of the atlas URL (a clip's media key); null when none.
    [[nodiscard]] std::shared_ptr<NativeBitmaps> find_bitmaps(std::string_view url) const;
};

// Prepares the motion of `archive` (the resource its theme names as
// "motionResource"), charged to `admission` (may be null: nothing reserved).
// `skin_digest` names the skin's bytes in resource keys and scene identities.
// Null on failure with one short English text in *error (when given); no
// reservation outlives a failure. The preparation worker; never throws.
[[nodiscard]] std::shared_ptr<const PreparedMotionResources> prepare_motion_resources(
    const Skin::Archive& archive, std::string_view skin_digest,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error);

// prepare_motion_resources as the skin preparation's port.
[[nodiscard]] std::shared_ptr<const NativeSkinMotionResources> prepare(
    const Skin::Archive& archive, std::string_view skin_digest,
    const std::shared_ptr<Skin::ResourceAdmission>& admission, std::string* error);
[[nodiscard]] NativeSkinMotionPreparation skin_motion_preparation();

// SHA-256 of the bytes: 64 lower-case hexadecimal digits, and the 32 raw bytes.
// std::runtime_error (kMotionSha256Unavailable) when no digest can be made.
[[nodiscard]] std::string motion_sha256(std::string_view bytes);
[[nodiscard]] std::string motion_sha256_digest(std::string_view bytes);

}  // namespace Tesselink::Linux
