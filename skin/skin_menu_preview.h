#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "skin/menu_preview.h"

namespace Tesselink::Linux {

struct PreparedNativeSkin;

inline constexpr std::uint64_t kPreviewImageByteLimit = 8388608;  // encoded and decoded
inline constexpr std::int32_t kPreviewMaxWidth = 520;
inline constexpr std::int32_t kPreviewMaxHeight = 360;
// Resource ids a package keeps its own preview pictures under, best first.
inline constexpr std::uint16_t kPreferredPreviewResources[] = {8, 9, 61, 40, 7, 10, 6};
// Other PNG resources must be larger than this to serve as a preview.
inline constexpr std::uint32_t kPreviewPngMinimumBytes = 1024;

// One encoded image (PNG, GIF, BMP or JPEG, at most 8 MiB) scaled to fit
// 520 × 360, never enlarged; empty when it does not decode. Any thread.
[[nodiscard]] std::shared_ptr<UI::MenuPreview> make_preview_image(std::string_view bytes);

// A sample candidate window drawn with `skin` (may be empty); empty when
// there is no skin or the drawing fails. Any thread.
[[nodiscard]] std::shared_ptr<const UI::MenuPreview> render_candidate_preview(
    const std::shared_ptr<const PreparedNativeSkin>& skin);

// The preview's sample frame size in device pixels for the two built-in images:
// both scale to this size.
inline constexpr std::int32_t kBuiltinPreviewWidth = 520;
inline constexpr std::int32_t kBuiltinPreviewHeight = 312;

}  // namespace Tesselink::Linux
