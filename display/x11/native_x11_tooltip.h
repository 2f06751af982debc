#pragma once

// The toolbar's tooltip as an X window: one at a time, above the toolbar when there
// is room inside the work area and below it otherwise, titled with its own text,
// pointer events passing through it. X thread only; failures are the two exceptions
// of the XCB layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/native_pixel_image.h"
#include "display/x11/native_monitors.h"
#include "display/x11/native_x11_window.h"

namespace Tesselink::X11 {

class NativeXcbConnection;

// What the pointer code asks to be shown: the hovered toolbar item's text, drawn
// `offset` pixels right of the toolbar's left edge.
struct NativeX11TooltipRequest {
    std::int32_t offset = 0;
    std::int32_t item = -1;
    std::u16string text;
};

// The toolbar window the tooltip belongs to, root pixels.
struct NativeX11TooltipAnchor {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t height = 0;
    NativeX11Placement placement{};
};

struct NativeX11TooltipPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const NativeX11TooltipPoint&, const NativeX11TooltipPoint&) = default;
};

// Where a `width` × `height` tooltip goes: `offset` right of the toolbar's left edge
// and 4 pixels above it, or 4 below when above would not clear the work area's top;
// kept inside `area`, its origin winning when the tooltip is larger.
[[nodiscard]] NativeX11TooltipPoint place_tooltip(const NativeX11TooltipAnchor& toolbar,
                                                  std::int32_t offset, std::int32_t width,
                                                  std::int32_t height, const NativeMonitor& area);

class NativeX11Tooltip {
public:
    static constexpr std::int32_t kGap = 4;

    NativeX11Tooltip() = default;
    ~NativeX11Tooltip() = default;
    NativeX11Tooltip(const NativeX11Tooltip&) = delete;
    NativeX11Tooltip& operator=(const NativeX11Tooltip&) = delete;

    // Shown for `item` at the toolbar placed as `placement`: nothing to do.
    [[nodiscard]] bool shows(std::int32_t item, const NativeX11Placement& placement) const;
    // Makes the window for `image`, titles it `title` (UTF-8), places it by the toolbar
    // inside `area`, maps and raises it. The caller hid any earlier one.
    void show(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
              std::uint32_t colormap, std::int32_t item, std::string_view title,
              const NativePixelImage& image, std::int32_t offset,
              const NativeX11TooltipAnchor& toolbar, const NativeMonitor& area);
    // Destroys the window; nothing when none is shown.
    void hide();
    // Forgets the window without a request (lost connection, or the window was
    // destroyed by someone else).
    void forget();
    // Uploads the shown picture again after an Expose.
    void repaint();

    [[nodiscard]] bool mapped() const { return window_.mapped; }
    [[nodiscard]] std::int32_t item() const { return item_; }
    [[nodiscard]] const NativeX11Window& window() const { return window_; }

private:
    NativeX11Window window_;
    std::int32_t item_ = -1;
};

}  // namespace Tesselink::X11
