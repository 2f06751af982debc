#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui/port/native_panel_frame.h"
#include "ui/port/surface_image.h"

namespace Tesselink::UI {

// Limits of one panel render.
inline constexpr double kMinPanelWidth = 80;
inline constexpr double kMinPanelHeight = 48;
inline constexpr double kMaxPanelDevicePixels = 8192;  // per side
inline constexpr std::size_t kMaxPanelItems = 512;
inline constexpr std::size_t kMaxPanelCommands = 2048;
inline constexpr std::size_t kMaxPanelStrokes = 4096;
inline constexpr std::size_t kMaxPanelInkPoints = 262144;

// The image of a panel frame at its scale, ceil(width × scale) by ceil(height ×
// scale) device pixels, with the pointer state the backend tracks (ids; 0 none).
// Empty, never a partial picture, when the frame breaks a limit, a custom-layout
// text is invalid, a handwriting area is bad, there is too much ink or cairo fails.
// Backend thread; never throws.
[[nodiscard]] std::optional<SurfaceImage> render_panel_surface(const Linux::NativePanelFrame& frame,
                                                               std::int64_t hovered,
                                                               std::int64_t pressed);

// Whether every custom-layout text of `frame` is valid UTF-8 within its limit: the
// whole-text part of render_panel_surface's checks. A backend that draws one frame
// again on every pointer move works this out once per frame.
[[nodiscard]] bool panel_texts_valid(const Linux::NativePanelFrame& frame);

// render_panel_surface for a frame that panel_texts_valid accepted: each redraw then
// reads of a text only the part its box shows.
[[nodiscard]] std::optional<SurfaceImage> render_checked_panel_surface(
    const Linux::NativePanelFrame& frame, std::int64_t hovered, std::int64_t pressed);

// The id of the item under a point in the panel's logical pixels: -1 for the close
// button, 0 for nothing.
[[nodiscard]] std::int64_t panel_item_at(const Linux::NativePanelFrame& frame, double x, double y);

}  // namespace Tesselink::UI
