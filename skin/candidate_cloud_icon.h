#pragma once

#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

class NativeBitmaps;

// The id the cloud mark is decoded under; the selected candidate draws it
// through the next id down, bound to the same image.
inline constexpr std::int32_t kCandidateCloudIconId = -400;

// The built-in cloud mark as a white 64 × 64 mask, for the painter to tint with
// the candidate text colours. `icon_id` becomes kCandidateCloudIconId once the
// source icon is found; empty when it is missing or cannot be decoded.
[[nodiscard]] std::shared_ptr<const NativeBitmaps> make_candidate_cloud_icon(
    bool dark, const std::shared_ptr<Skin::ResourceAdmission>& admission, std::int32_t& icon_id);

// One colour (ARGB, 0 transparent) of a default-skin palette: "#RRGGBB",
// "#AARRGGBB" or "transparent"; anything else in a non-empty palette is 0. A
// palette that is not a non-empty object falls back to `fallback`.
[[nodiscard]] std::uint32_t palette_colour(const nlohmann::json& palette, const char* key,
                                           const char* fallback);

}  // namespace Tesselink::Linux
