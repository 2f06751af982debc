#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/preference_snapshot.h"
#include "skin/hotkey_table.h"
#include "skin/legacy_candidate_keys.h"
#include "skin/skin_preferences.h"

namespace Tesselink::Linux {

struct PreparedNativeSkin;

// A prepared skin merged with the user's preferences: everything the candidate
// window, the toolbar and the skin controller draw with. A plain value, never
// changed once resolved.
struct NativeSkinConfiguration {
    std::int32_t window_kind = 0;
    std::int32_t font_size = 0;
    std::int32_t candidate_count = 5;
    std::vector<std::int32_t> candidate_marks;  // per candidate, 1 … 4 select a mark
    std::array<bool, 2> candidate_layout_flags{true, false};
    std::optional<NativeSkinPreferences> preferences;  // always set by the resolver
    std::int32_t presentation_mode = 0;
    bool presentation_flag = false;
    std::int64_t presentation_value = 0;
    std::int32_t status_items = 0x607;  // mask of toolbar items 0 … 10
    bool status_horizontal = true;
    bool status_option_a = true;
    bool status_option_b = false;
    std::optional<std::int32_t> status_colour;  // 24-bit RGB
    HotkeyTable shortcuts{};
    bool fix_top = true;
    bool status_type = true;
    std::string requested_guid;  // UTF-8, trimmed, case as given
    LayoutPair layout_override{0, 0};

    bool operator==(const NativeSkinConfiguration&) const = default;
};

// The status-bar items a skin shows when it names none and the user chose none.
inline constexpr std::int32_t kDefaultStatusItems = 0x607;
inline constexpr char16_t kDefaultSkinFont[] = u"微软雅黑";
inline constexpr char kSkinReplaceGroup[] = "SkinReplace/";
inline constexpr char kSkinSha256Unavailable[] = "skin SHA256 unavailable";

// `skin` under `preferences`, for the skin `guid` names (UTF-8; absent: the
// skin the user chose). Empty only when the preferences are not valid. Pure;
// any thread.
[[nodiscard]] std::optional<NativeSkinConfiguration> resolve_native_skin_configuration(
    const PreparedNativeSkin& skin, const Storage::PreferenceSnapshot& preferences,
    std::optional<std::string_view> guid);

// The text every field that changes a picture is written into, in the classic
// locale; `requested_guid` and the fields nothing draws with stay out.
[[nodiscard]] std::string configuration_digest_text(const NativeSkinConfiguration& configuration,
                                                    std::uint64_t stamp);

// SHA-256 of configuration_digest_text, 64 lower-case hex digits. Throws
// std::runtime_error (kSkinSha256Unavailable) when no digest can be made.
[[nodiscard]] std::string configuration_digest(const NativeSkinConfiguration& configuration,
                                               std::uint64_t stamp);

}  // namespace Tesselink::Linux
