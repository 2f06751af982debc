/*
 * Decides by theme guid whether a skin gets the fixed toolbar customization or the all-zero value.
 */
#include "skin/builtin_toolbar_metadata.h"

#include <algorithm>

namespace Tesselink::Linux {

namespace {

// 0x7FF with bit 3 (0x008) cleared: bits 0 to 10 without that one.
constexpr std::uint32_t kEveryItemButAccount = 0x7F7;

}  // namespace

StaticSkin::ToolbarMetadata builtin_toolbar_metadata(const Skin::SkinSnapshot& snapshot,
                                                     std::span<const std::string_view> themes) {
    const Skin::Archive& archive = snapshot.archive;
    // All three conditions must hold, so a listed guid with a motion resource still gets nothing.
    if (!archive.is_theme || archive.motion_resource != 0 ||
        std::find(themes.begin(), themes.end(), archive.guid) == themes.end()) {
        return {};
    }
    StaticSkin::ToolbarMetadata metadata;
    metadata.editable = true;
    metadata.allow_layout = true;
    metadata.allow_color = true;
    metadata.allowed_items = kEveryItemButAccount;
    metadata.layout = StaticSkin::kToolbarLayoutFlow;
    return metadata;
}

StaticSkin::ToolbarMetadata builtin_toolbar_metadata(const Skin::SkinSnapshot& snapshot) {
    // With an empty list the guid search finds nothing, so the result is the all-zero value.
    return builtin_toolbar_metadata(snapshot, {});
}

}  // namespace Tesselink::Linux
