#pragma once

#include <cstdint>
#include <memory>

#include "ui/port/menu_preview.h"
#include "ui/port/menu_preview_state.h"

namespace Tesselink::Linux {
struct NativeMenuFrame;
}

namespace Tesselink::UI {

// A screen rectangle in device pixels.
struct MenuRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const MenuRect&, const MenuRect&) = default;
};

// What lies under a point: a main row is (row, -1), a submenu row is (open entry,
// child index), nothing is (-1, -1).
struct MenuRowHit {
    std::int32_t row = -1;
    std::int32_t child = -1;

    friend bool operator==(const MenuRowHit&, const MenuRowHit&) = default;
};

// The interaction state of one shown menu: the main panel, at most one open
// submenu with its scroll offset, hover, press, keyboard selection and the preview
// work. Plain data owned by the backend's menu record and used only on the
// backend's thread; points are screen device pixels. Operations that take the frame
// read only its entries and first bring every index back into range.
struct MenuScroll {
    // A panel of r rows is r × 32 + 14 logical pixels high and kPanelWidth wide.
    static constexpr std::int32_t kPanelWidth = 202;
    static constexpr std::int32_t kRowHeight = 32;
    static constexpr std::int32_t kFirstRowTop = 7;
    static constexpr std::int32_t kRowLeft = 7;     // inclusive
    static constexpr std::int32_t kRowRight = 195;  // exclusive
    static constexpr std::int32_t kMaxVisibleRows = 10;

    MenuRect work_area;     // set by configure
    MenuRect menu_rect;     // set by configure
    MenuRect bounds;        // written by render_menu: the rectangle its image covers
    MenuRect submenu_rect;  // written by render_menu; width 0 without a submenu
    double scale = 1;
    std::int32_t hovered = -1;
    std::int32_t open_submenu = -1;
    std::int32_t submenu_hovered = -1;
    std::int32_t submenu_first = 0;
    bool keyboard_in_submenu = false;
    std::int32_t pressed_row = -1;
    std::int32_t pressed_child = -1;
    MenuPreviewState preview_state;
    std::shared_ptr<const MenuPreview> shown_preview;  // the picture drawn now
    std::int32_t shown_preview_row = -1;               // visible submenu row it belongs to
    bool has_shown_preview = false;

    void configure(MenuRect work_area, MenuRect menu_rect, double scale);
    void reset_submenu();
    // Rows a submenu may show (1..10) for the work area's height; 1 when the scale
    // is not finite and positive.
    [[nodiscard]] std::int32_t visible_rows() const;
    void normalize(const Linux::NativeMenuFrame& frame);
    [[nodiscard]] MenuRowHit row_at(const Linux::NativeMenuFrame& frame, double x, double y);
    void set_open_submenu(std::int32_t row);
    // Pointer motion; true when the image must be redrawn.
    [[nodiscard]] bool hover(const Linux::NativeMenuFrame& frame, double x, double y);
    // Button 1 down; true when it landed on a row (the backend closes the menu on
    // false).
    [[nodiscard]] bool press(const Linux::NativeMenuFrame& frame, double x, double y);
    // Button 1 up; the activated entry's command, 0 for none.
    [[nodiscard]] std::uint64_t release(const Linux::NativeMenuFrame& frame, double x, double y);
    // Wheel over the submenu, `notches` positive downwards; true when redrawn.
    [[nodiscard]] bool scroll(const Linux::NativeMenuFrame& frame, std::int32_t notches, double x,
                              double y);
    void keep_submenu_hover_visible(const Linux::NativeMenuFrame& frame);
    // Up (-1) and Down (+1), with the number of further coalesced steps.
    void move_selection(const Linux::NativeMenuFrame& frame, std::int32_t step,
                        std::int32_t extra_steps);
    // Return: the command to activate, 0 when nothing is activated.
    [[nodiscard]] std::uint64_t selected_entry(const Linux::NativeMenuFrame& frame);
    // Collects a finished preview job and starts a waiting request; true when the
    // menu must be rendered again. Called on every turn of the backend's loop while
    // the menu is shown.
    [[nodiscard]] bool take_preview_result();
    // The preview bookkeeping of a render: asks for the preview of the visible
    // hovered child, or withdraws the wish, and updates the shown preview.
    void refresh_preview(const Linux::NativeMenuFrame& frame);
};

}  // namespace Tesselink::UI
