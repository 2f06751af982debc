#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "speech/capsule/capsule_image_reader.h"

// The "tesselink.speech-capsule" document a skin may carry to give the speech
// capsule its own look, and its all-or-nothing validation.
namespace Tesselink::Linux::Asr {

inline constexpr char kCapsuleSchema[] = "tesselink.speech-capsule";

// One entry of an admitted skin's resource table; the bytes stay owned by the
// skin and valid for the whole validation.
struct CapsuleResourceRef {
    std::int32_t id = 0;
    std::int32_t kind = 0;  // 0 data, 1 PNG, 2 GIF, 3 other
    std::string_view bytes;
};

struct CapsuleImage {
    std::int32_t resource_id = 0;
    std::int32_t density = 1;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> pixels;  // straight RGBA, rows of width × 4 bytes, top first
};

struct CapsuleResource {
    // {"valid": true, "palette", "insets", "shadow"} on success, else the empty object.
    nlohmann::json description = nlohmann::json::object();
    std::map<std::string, CapsuleImage> images;  // by image name
    std::string error;                           // empty on success, else one code
};

// The resource numbered `resource_id` (0: the skin names none, and the result
// carries `fallback_error`) checked with its images. Never a partial result.
[[nodiscard]] CapsuleResource validate_capsule_resource(
    const std::vector<CapsuleResourceRef>& table, std::int32_t resource_id,
    std::string fallback_error, const CapsuleImageReader& reader);

// "#RRGGBB" (opaque) or "#AARRGGBB" as a 32-bit ARGB value.
[[nodiscard]] std::optional<std::uint32_t> parse_capsule_colour(std::string_view text);
[[nodiscard]] bool is_capsule_colour(const nlohmann::json& value);
// An object whose every member name is in `names`.
[[nodiscard]] bool has_only_keys(const nlohmann::json& value,
                                 std::initializer_list<std::string_view> names);
// A finite number without a fractional part within [low, high].
[[nodiscard]] bool is_integer_in(const nlohmann::json& value, std::int32_t low, std::int32_t high);

}  // namespace Tesselink::Linux::Asr
