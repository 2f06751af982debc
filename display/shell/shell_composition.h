#pragma once

// How the link thread draws the candidate window and the toolbar of a frame with the
// presentation of the surface's publication, and when an animated candidate window is
// drawn again.

#include <cstdint>
#include <optional>
#include <vector>

#include "common/native_mode_status.h"
#include "display/shell/shell_surface_book.h"
#include "skin/toolbar_drawing.h"
#include "skin/toolbar_layout.h"

namespace Tesselink::Linux {

// An animated candidate window is drawn again this long after each composition.
inline constexpr std::uint64_t kShellGlideRefreshNs = 16000000;

// The toolbar composition's clickable buttons as the surface keeps them: device
// pixels, the status-bar widget code as the id (what the drawing highlights) and the
// tooltip.
[[nodiscard]] std::vector<ShellToolbarItem> shell_toolbar_items(const NativeToolbarImage& image);

// The refresh time of the candidate surface the link thread waits for: the current
// candidate's, while it neither awaits an answer nor is retiring.
[[nodiscard]] std::optional<std::uint64_t> shell_refresh_deadline(const ShellSurface* candidate);

}  // namespace Tesselink::Linux
