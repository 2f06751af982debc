/*
 * Prepares the cloud mark for tinting and reads palette colours. The mark's SVG text is enlarged
 * and whitened before it is decoded, then bound to a second id so that normal and selected
 * candidates share one image. Palette reading is independent of this and keeps no state.
 */
#include "skin/candidate_cloud_icon.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "skin/builtin_icon_sources.h"
#include "skin/native_bitmaps.h"

namespace Tesselink::Linux {
namespace {

// 4 MiB; a 64 × 64 picture at four bytes a pixel needs 16,384 bytes.
constexpr std::uint64_t kCloudIconBudget = 0x400000;

// Replaces every occurrence, resuming after each replacement so a replacement
// that contains the pattern is not rescanned.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// True for an empty string, so callers must check the length themselves.
bool is_hex(std::string_view digits) {
    for (char c : digits) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<const NativeBitmaps> make_candidate_cloud_icon(
    bool dark, const std::shared_ptr<Skin::ResourceAdmission>& admission, std::int32_t& icon_id) {
    const auto sources = builtin_icon_sources();
    const auto found = sources.find(dark ? "candidate_cloud_dark" : "candidate_cloud_light");
    if (found == sources.end()) return nullptr;

    std::string svg(found->second);
    replace_all(svg, "width=\"16\"", "width=\"64\"");
    replace_all(svg, "height=\"16\"", "height=\"64\"");
    // Matching is case-sensitive, hence both spellings of each colour.
    for (const char* colour : {"#3B78DD", "#3b78dd", "#6AA3F3", "#6aa3f3"}) {
        replace_all(svg, colour, "#ffffff");
    }

    // Set before decoding, so the caller sees the id even when decoding fails; a missing source
    // leaves it unchanged.
    icon_id = kCandidateCloudIconId;
    const auto decoded = decode_builtin_icon_resources({{kCandidateCloudIconId, svg}},
                                                       kCloudIconBudget, admission, {});
    if (!decoded) return nullptr;
    // Id -401 is bound to the image decoded as -400.
    return alias_skin_bitmaps(*decoded, {{kCandidateCloudIconId - 1, kCandidateCloudIconId}});
}

std::uint32_t palette_colour(const nlohmann::json& palette, const char* key, const char* fallback) {
    if (palette.is_object() && !palette.empty()) {
        const auto member = palette.find(key);
        // A key missing from a non-empty palette gives 0, not the fallback.
        if (member == palette.end() || !member->is_string()) return 0;
        const std::string& text = member->get_ref<const std::string&>();
        if (text == "transparent") return 0;
        // The offset is 0 for empty text because substr(1) would throw on it.
        const std::string_view digits = std::string_view(text).substr(text.empty() ? 0 : 1);
        if (text.empty() || text[0] != '#' || !is_hex(digits)) return 0;
        if (text.size() == 7) {
            // Six digits carry no alpha, so it is set to opaque: "#3684F8" gives 0xFF3684F8. The
            // digits run to the string's terminator, where strtoul stops.
            return 0xFF000000u |
                   static_cast<std::uint32_t>(std::strtoul(digits.data(), nullptr, 16));
        }
        if (text.size() == 9) {
            return static_cast<std::uint32_t>(std::strtoul(digits.data(), nullptr, 16));
        }
        return 0;
    }
    // The fallback is not validated: an empty one gives 0, seven characters gain opaque alpha, and
    // other lengths keep the parsed value.
    const std::size_t length = std::strlen(fallback);
    const auto value =
        static_cast<std::uint32_t>(length > 0 ? std::strtoul(fallback + 1, nullptr, 16) : 0);
    return length == 7 ? (value | 0xFF000000u) : value;
}

}  // namespace Tesselink::Linux
