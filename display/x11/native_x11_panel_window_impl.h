/*
 * Keeps the panel's whole state in one default-constructible struct, so that assigning a fresh one
 * clears window, frame, press, drag and scroll state together.
 */
#pragma once

// The inside of NativeX11PanelWindow, shared by its window side
// (native_x11_panel_window.cpp) and its pointer side (native_x11_panel_pointer.cpp).

#include "display/x11/native_x11_focus_watch.h"
#include "display/x11/native_x11_panel_window.h"

namespace Tesselink::X11 {

struct NativeX11PanelWindow::Impl {
    enum Axis : std::int32_t { kNoBar = 0, kHorizontal = 1, kVertical = 2 };

    NativeX11Window window;
    Linux::NativePanelFrame frame;
    bool frame_texts_valid = false;  // checked once per frame, not on every redraw
    NativeX11Placement anchor{};
    NativeX11FocusWatch focus;
    // Zero stands for no item, here and in pressed_item.
    std::int64_t hover_item = 0;
    std::int64_t pressed_item = 0;
    std::uint64_t pressed_revision = 0;
    bool pointer_grabbed = false;
    bool area_pressed = false;
    bool dragging = false;
    bool moved = false;
    std::int32_t drag_offset_x = 0;
    std::int32_t drag_offset_y = 0;
    UI::MenuRect work_area;
    std::int32_t scroll_x = 0;
    std::int32_t scroll_y = 0;
    std::int32_t content_width = 0;
    std::int32_t content_height = 0;
    // While this is not kNoBar, show() leaves the pointer grab of a non-modal panel alone.
    std::int32_t bar_axis = kNoBar;
    std::int32_t bar_press_position = 0;
    std::int32_t bar_press_offset = 0;
    NativeX11PanelBars bars;

    // The stored frame is the only sign of a shown panel; a window may already exist before it.
    [[nodiscard]] bool shown() const { return frame.panel_generation != 0; }
    // Drops the hover as well as the press, so the next render highlights neither.
    void clear_press() {
        hover_item = 0;
        pressed_item = 0;
        pressed_revision = 0;
    }
};

}  // namespace Tesselink::X11
