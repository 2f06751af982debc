#pragma once

#include <span>
#include <string_view>

#include "skin/skin_snapshot.h"
#include "skin/toolbar_metadata.h"

namespace Tesselink::Linux {

// The customization given to a skin without a document of its own when it is a
// theme archive without motion whose guid is exactly one of `themes`: editable,
// layout and colour allowed, every item but "account" allowed, the flow layout.
// The all-zero value for every other skin. Pure.
[[nodiscard]] StaticSkin::ToolbarMetadata builtin_toolbar_metadata(
    const Skin::SkinSnapshot& snapshot, std::span<const std::string_view> themes);

// The same over the themes this program ships, of which there are none.
[[nodiscard]] StaticSkin::ToolbarMetadata builtin_toolbar_metadata(
    const Skin::SkinSnapshot& snapshot);

}  // namespace Tesselink::Linux
