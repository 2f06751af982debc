/*
 * Puts a tooltip picture next to the toolbar and remembers which item it belongs to. show works
 * out the position with place_tooltip, then takes one NativeX11Window through creation, picture
 * and mapping under an I/O guard. hide and forget both leave an empty record, the first by
 * destroying the window, the second without touching the connection.
 */
#include "display/x11/native_x11_tooltip.h"

#include <algorithm>
#include <utility>

#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {
namespace {

constexpr std::string_view kNetWmName = "_NET_WM_NAME";
constexpr std::string_view kUtf8String = "UTF8_STRING";

// `value` kept in [origin, max(origin, origin + length - size)].
std::int32_t clamp_into(std::int64_t value, std::int64_t origin, std::int64_t length,
                        std::int64_t size) {
    // A size beyond the length puts origin + length - size below the origin, which std::clamp must
    // not get as its upper bound. A 100 wide tooltip at 1900 in a 1920 wide area lands on 1820.
    const std::int64_t last = std::max(origin, origin + length - size);
    return static_cast<std::int32_t>(std::clamp(value, origin, last));
}

}  // namespace

NativeX11TooltipPoint place_tooltip(const NativeX11TooltipAnchor& toolbar, std::int32_t offset,
                                    std::int32_t width, std::int32_t height,
                                    const NativeMonitor& area) {
    const std::int64_t top = std::int64_t{toolbar.y} - height;
    // In whole pixels this holds when the full gap still fits: with the area at 0 and a 20 high
    // tooltip, a toolbar at 24 gives 0, while one at 23 sends the tooltip below.
    const std::int64_t y = top - (NativeX11Tooltip::kGap - 1) > area.y
                               ? top - NativeX11Tooltip::kGap
                               : std::int64_t{toolbar.y} + toolbar.height + NativeX11Tooltip::kGap;
    return {clamp_into(std::int64_t{toolbar.x} + offset, area.x, area.width, width),
            clamp_into(y, area.y, area.height, height)};
}

bool NativeX11Tooltip::shows(std::int32_t item, const NativeX11Placement& placement) const {
    return window_.window != 0 && window_.mapped && item_ == item && window_.placement == placement;
}

void NativeX11Tooltip::show(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
                            std::uint32_t colormap, std::int32_t item, std::string_view title,
                            const NativePixelImage& image, std::int32_t offset,
                            const NativeX11TooltipAnchor& toolbar, const NativeMonitor& area) {
    const auto guard = arm_io_guard(on);
    window_.create_tooltip_window(on, visual, depth, colormap);
    xcb_connection_t* c = on.connection();
    check_request(
        on, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window_.window,
                                        on.intern_atom(kNetWmName), on.intern_atom(kUtf8String), 8,
                                        static_cast<std::uint32_t>(title.size()), title.data())
                .sequence);
    const NativeX11TooltipPoint at =
        place_tooltip(toolbar, offset, image.width, image.height, area);
    // Picture, position and shape are set before mapping, so the window first appears complete.
    window_.present_image(image, at.x, at.y, toolbar.placement);
    check_request(on, xcb_map_window_checked(c, window_.window).sequence);
    window_.mapped = true;
    item_ = item;
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    check_request(
        on, xcb_configure_window_checked(c, window_.window, XCB_CONFIG_WINDOW_STACK_MODE, &above)
                .sequence);
    on.flush_checked();
}

void NativeX11Tooltip::hide() {
    // Emptied first, so a throw from destroy still leaves no tooltip recorded.
    NativeX11Window taken = std::exchange(window_, NativeX11Window{});
    item_ = -1;
    if (taken.window != 0) taken.destroy();
}

void NativeX11Tooltip::forget() {
    window_ = NativeX11Window{};
    item_ = -1;
}

void NativeX11Tooltip::repaint() {
    if (window_.window == 0 || !window_.mapped || window_.connection == nullptr) return;
    NativeXcbConnection& on = *window_.connection;
    const auto guard = arm_io_guard(on);
    // Given its own stored picture and position, present_image uploads nothing and only clears the
    // window, which redraws it from the background pixmap.
    window_.present_image(window_.image, window_.x, window_.y, window_.placement);
    on.flush_checked();
}

}  // namespace Tesselink::X11
