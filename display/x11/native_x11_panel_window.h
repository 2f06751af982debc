#pragma once

// The one panel the X11 backend shows at a time (the soft keyboard, the clipboard,
// symbols, the status-bar editor ...): its window, placed inside the work area and
// clear of a rectangle the caller names, the frame it shows rendered into a
// viewport with scrollbars when it is larger than the work area, the pointer grab
// some kinds hold, and the pointer handling that scrolls, drags the window, tracks
// the hovered and pressed items and turns clicks into panel events. Panel windows
// never take the keyboard focus. X thread only; failures are the two exceptions of
// the XCB layer.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "common/native_pixel_image.h"
#include "display/x11/native_x11_window.h"
#include "ui/port/menu_scroll.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::X11 {

class NativeXcbConnection;

// The scrollbars of the last render, window pixels; all zero when a bar is absent.
struct NativeX11PanelBars {
    Linux::PanelRect horizontal_track;
    Linux::PanelRect horizontal_thumb;
    Linux::PanelRect vertical_track;
    Linux::PanelRect vertical_thumb;
};

// The top-left corner of a w × h panel requested at `requested`: clamped into the
// work area (its origin wins when the panel is larger), then, when it overlaps
// `avoid` and fits the area, moved below, above, right or left of it with `gap`,
// whichever lies wholly inside first and clear of `toolbar`; it stays overlapping
// when none does.
[[nodiscard]] Linux::NativePanelScreenPoint place_panel(
    Linux::NativePanelScreenPoint requested, std::int32_t w, std::int32_t h, UI::MenuRect work_area,
    std::optional<UI::MenuRect> avoid, std::int32_t gap,
    std::optional<UI::MenuRect> toolbar = std::nullopt);

class NativeX11PanelWindow {
public:
    // Scrollbar colours, ARGB.
    static constexpr std::uint32_t kTrack = 0xffdedede;
    static constexpr std::uint32_t kThumb = 0xff777777;
    static constexpr std::uint32_t kDarkTrack = 0xff333333;
    static constexpr std::uint32_t kDarkThumb = 0xff888888;

    NativeX11PanelWindow();
    ~NativeX11PanelWindow();
    NativeX11PanelWindow(const NativeX11PanelWindow&) = delete;
    NativeX11PanelWindow& operator=(const NativeX11PanelWindow&) = delete;

    // Shows the frame, or updates the shown panel in place when ticket, kind and
    // alive flag (by identity) are the same. A frame with ticket 0 or a dropped
    // alive flag shows nothing (a different shown panel is closed, without an
    // event). `avoid`, when given, is kept clear with `gap` pixels where the panel
    // fits, never by moving the panel over `toolbar`, the toolbar a panel opened
    // from it stands by. Throws NativeXcbResourceFailed when the frame cannot be
    // drawn or a grabbing panel cannot grab the pointer (the panel is then closed and
    // its event dropped), NativeXcbConnectionLost for a broken connection.
    void show(NativeXcbConnection& on, std::uint32_t visual, std::uint8_t depth,
              std::uint32_t colormap, Linux::NativePanelFrame&& frame,
              const NativeX11Placement& anchor, UI::MenuRect work_area,
              std::optional<UI::MenuRect> avoid, std::int32_t gap,
              std::optional<UI::MenuRect> toolbar = std::nullopt);
    // Hides and destroys the window, restores the focus window's selection and
    // releases the grab; only resets when the connection is gone. The close event
    // (code 8) when a panel was shown.
    std::optional<Linux::NativePanelEvent> close();
    // Forgets everything without a request.
    void reset();
    // The visible image (at most the work area's size) with its scrollbars.
    [[nodiscard]] std::optional<NativePixelImage> render();
    // Renders again and presents at the window's current position.
    void repaint();
    [[nodiscard]] bool grab_pointer();
    void release_pointer();
    // The soft keyboard's window rectangle while it is shown.
    [[nodiscard]] std::optional<UI::MenuRect> keyboard_rect() const;
    // An event of the shown panel at the steady clock's now; the events of a pointer
    // event carry the time the server gave it instead.
    [[nodiscard]] Linux::NativePanelEvent make_event(std::uint32_t code) const;
    std::optional<Linux::NativePanelEvent> handle_event(const xcb_generic_event_t& event);

    [[nodiscard]] bool shown() const;
    [[nodiscard]] const Linux::NativePanelFrame& frame() const;
    [[nodiscard]] const NativeX11Window& window() const;
    [[nodiscard]] const NativeX11PanelBars& bars() const;
    [[nodiscard]] bool pointer_grabbed() const;
    [[nodiscard]] bool moved() const;
    [[nodiscard]] bool dragging() const;
    [[nodiscard]] std::int64_t hover_item() const;
    [[nodiscard]] std::int64_t pressed_item() const;
    [[nodiscard]] std::uint32_t focus_window() const;  // 0 when none is watched
    // Scroll offsets of the viewport inside the content, pixels.
    [[nodiscard]] std::int32_t scroll_x() const;
    [[nodiscard]] std::int32_t scroll_y() const;

private:
    friend class NativeX11PanelPointer;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::X11
