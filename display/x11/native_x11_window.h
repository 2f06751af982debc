#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/native_pixel_image.h"
#include "display/x11/native_xcb_connection.h"

namespace Tesselink::X11 {

// The caller's placement record of a presentation, kept verbatim.
using NativeX11Placement = std::array<std::uint64_t, 7>;

// How the pixels of one window are cut into PutImage requests.
struct PutImageSlicing {
    std::uint32_t rows_per_request = 0;
};
// Rows per request for a server whose maximum request is `max_request_bytes`
// (capped at 1 MiB); none when one row of `stride` bytes does not fit.
[[nodiscard]] std::optional<PutImageSlicing> put_image_slicing(std::uint64_t max_request_bytes,
                                                               std::uint32_t stride);

// One surface of the host on the X server: an X window and a graphics context
// on a connection it does not own, the image it last showed and where. Only
// uploads finished pixels; the owner maps the window after the first image
// and then sets `mapped`. Connection's thread only. Failures are the two
// exceptions of the XCB layer.
// The host's WM_CLASS: instance and class, each ending in a zero byte.
inline constexpr std::string_view kHostWmClass("TesselinkHost\0TesselinkNative\0", 30);

struct NativeX11Window {
    enum class Kind { Toolbar, Candidate, Menu, Panel, Tooltip };

    NativeXcbConnection* connection = nullptr;
    std::uint32_t window = 0;
    std::uint32_t gc = 0;
    std::uint8_t depth = 0;
    bool mapped = false;
    bool input_transparent = false;  // tooltips: pointer events pass through
    std::int32_t x = 0;
    std::int32_t y = 0;
    NativePixelImage image;
    NativeX11Placement placement{};

    // Creates window and GC with title, class, hints, pid and window type;
    // ends with flush_checked. The window is not mapped. `wm_class` is the
    // WM_CLASS value as sent (instance and class, each ending in a zero byte).
    void create(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                std::uint32_t colormap, std::string_view title, std::string_view window_type,
                bool managed, std::string_view wm_class = kHostWmClass);
    // The candidate window, or the toolbar when `toolbar` is set.
    void create_surface_window(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                               std::uint32_t colormap, bool toolbar);
    void create_menu_window(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                            std::uint32_t colormap);
    // Managed by the window manager, without decorations.
    void create_panel_window(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                             std::uint32_t colormap);
    // With an empty input shape.
    void create_tooltip_window(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                               std::uint32_t colormap);

    // Through the window manager when one runs and the window is mapped,
    // else through _NET_WM_STATE. Not flushed.
    void set_keep_above(bool above);
    // Uploads when the buffer changed, configures when the geometry changed,
    // clears when mapped, shapes after an upload. Not flushed.
    void present_image(const NativePixelImage& picture, std::int32_t at_x, std::int32_t at_y,
                       const NativeX11Placement& placement_record);
    // Bounding and (unless input_transparent) input shape from the alpha.
    void apply_alpha_shape(const NativePixelImage& picture);
    void move(std::int32_t to_x, std::int32_t to_y);
    // Unmaps and forgets the image; not flushed.
    void hide();
    // Frees GC and window; a window the server already destroyed is fine.
    void destroy();
};

}  // namespace Tesselink::X11
