/*
 * Turns pointer, wheel and key input into the hover, selection and scroll state of a menu, and
 * keeps the preview in step with it. Pointer handlers go through row_at, which normalizes the
 * indices and then tests the rectangles left by configure and the last render. A press is
 * remembered and release acts only on the same row. The renderer calls refresh_preview to request
 * a picture, and take_preview_result later collects it and says whether to render again.
 */
#include "ui/port/menu_scroll.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ui/port/native_menu_frame.h"

namespace Tesselink::UI {
namespace {

using Items = std::vector<MenuItem>;

const Items& entries(const Linux::NativeMenuFrame& frame) {
    return frame.request.items;
}

std::int64_t count(const Items& items) {
    return static_cast<std::int64_t>(items.size());
}

bool within(std::int64_t value, std::int64_t size) {
    return value >= 0 && value < size;
}

// Left and top edges inclusive, right and bottom exclusive; sums in 64 bits.
bool contains(const MenuRect& rect, double x, double y) {
    // A width or height of 0 makes right or bottom equal the near edge, so a cleared rectangle
    // contains no point.
    const double right = double(std::int64_t(rect.x) + rect.width);
    const double bottom = double(std::int64_t(rect.y) + rect.height);
    return x >= rect.x && x < right && y >= rect.y && y < bottom;
}

// The row under a point of a panel whose origin is `rect`'s, or nothing; rows
// beyond `rows` miss. Compared in double before any conversion, so a scale near 0
// or a point far out cannot overflow an integer.
std::optional<std::int32_t> panel_row(const MenuRect& rect, double scale, double x, double y,
                                      std::int64_t rows) {
    // At scale 2 with the origin at (100, 50), the point (130, 200) gives lx 15 and ly 75 - 7 =
    // 68, hence row 2. The conditions are written as negated comparisons so that a NaN, such as 0
    // / 0 from a zero scale, counts as a miss.
    const double lx = (x - rect.x) / scale;
    const double ly = (y - rect.y) / scale - MenuScroll::kFirstRowTop;
    if (!(lx >= MenuScroll::kRowLeft && lx < MenuScroll::kRowRight && ly >= 0)) return {};
    const double k = std::floor(ly / MenuScroll::kRowHeight);
    if (!(k < double(rows))) return {};
    return static_cast<std::int32_t>(k);
}

// x mod n in 0..n-1 for any sign of x.
std::int64_t wrap(std::int64_t x, std::int64_t n) {
    return ((x % n) + n) % n;
}

// The selection rule of both columns: from `current` (-1 none) by `step`, then by
// the extra steps.
std::int32_t stepped(std::int32_t current, std::int32_t step, std::int32_t extra, std::int64_t n) {
    // With no selection the first step only enters the column, at row 0 going down or at the last
    // row going up. From row 3 of 5, a step of 1 and an extra of 2 give 4, then 6, which wraps to
    // 1. The extra is added with its own sign, and n must be above 0.
    const std::int64_t start =
        current >= 0 ? wrap(std::int64_t(current) + step, n) : (step > 0 ? 0 : n - 1);
    return static_cast<std::int32_t>(wrap(start + std::int64_t(extra) % n, n));
}

}  // namespace

void MenuScroll::configure(MenuRect work_area_, MenuRect menu_rect_, double scale_) {
    // Hover and submenu state are left alone; normalize fits them to the new geometry on the next
    // call that takes a frame.
    work_area = work_area_;
    menu_rect = menu_rect_;
    scale = scale_;
}

// submenu_rect is not cleared here; row_at checks open_submenu before it looks at that rectangle,
// so the old value catches nothing.
void MenuScroll::reset_submenu() {
    open_submenu = -1;
    submenu_hovered = -1;
    submenu_first = 0;
    keyboard_in_submenu = false;
}

std::int32_t MenuScroll::visible_rows() const {
    if (!std::isfinite(scale) || scale <= 0) return 1;
    // Stays in double until the range is known, so a tiny scale cannot overflow the cast. A height
    // of 200 gives (200 - 14) / 32 = 5 rows; one row needs 46, so anything lower is raised to 1,
    // and from 366 the formula would pass the maximum of 10.
    const double h = std::trunc(double(work_area.height) / scale);
    if (h <= 45) return 1;
    if (h > 365) return kMaxVisibleRows;
    return (static_cast<std::int32_t>(h) - 14) / kRowHeight;
}

void MenuScroll::normalize(const Linux::NativeMenuFrame& frame) {
    const Items& items = entries(frame);
    const std::int64_t n = count(items);
    if (n == 0) {
        hovered = -1;
        pressed_row = -1;
        pressed_child = -1;
        reset_submenu();
        return;
    }
    if (!within(hovered, n)) hovered = -1;
    // The pressed pair is cleared together: a row left without its child would look like a press
    // on the main row and could match a release there.
    if (pressed_row != -1 && !within(pressed_row, n)) {
        pressed_row = -1;
        pressed_child = -1;
    }
    const bool usable_scale = std::isfinite(scale) && scale > 0;
    // A submenu survives only while its row exists and has children, so code that finds
    // open_submenu in range after this may rely on at least one child.
    if (within(open_submenu, n) && usable_scale && !items[open_submenu].children.empty()) {
        const std::int64_t c = count(items[open_submenu].children);
        // The largest offset that still fills the panel: 14 children with 10 visible rows give 4,
        // and a list that fits gives 0.
        const std::int64_t last_first = std::max<std::int64_t>(c - visible_rows(), 0);
        submenu_first = static_cast<std::int32_t>(std::max<std::int64_t>(
            0, std::min<std::int64_t>(std::max(submenu_first, 0), last_first)));
        if (submenu_hovered != -1 && !within(submenu_hovered, c)) submenu_hovered = -1;
        if (pressed_child != -1 && !within(pressed_child, c)) {
            pressed_row = -1;
            pressed_child = -1;
        }
    } else {
        reset_submenu();
    }
}

MenuRowHit MenuScroll::row_at(const Linux::NativeMenuFrame& frame, double x, double y) {
    normalize(frame);
    const Items& items = entries(frame);
    const std::int64_t n = count(items);
    // The submenu is tested first because it may overlap the main panel when space is short. A
    // point in its margin hits no row there and falls through to the main panel.
    if (within(open_submenu, n) && contains(submenu_rect, x, y)) {
        const std::int64_t shown = std::min<std::int64_t>(
            count(items[open_submenu].children) - submenu_first, visible_rows());
        if (auto k = panel_row(submenu_rect, scale, x, y, shown)) {
            // panel_row counts visible rows; adding the scroll offset gives the child's index.
            return {open_submenu, *k + submenu_first};
        }
    }
    if (contains(menu_rect, x, y)) {
        if (auto k = panel_row(menu_rect, scale, x, y, n)) return {*k, -1};
    }
    return {};
}

void MenuScroll::set_open_submenu(std::int32_t row) {
    // Returning early for the same row keeps its hover and scroll offset. For another row they
    // must be reset, as they would index a different list of children.
    if (row == open_submenu) return;
    open_submenu = row;
    submenu_hovered = -1;
    submenu_first = 0;
    keyboard_in_submenu = false;
}

bool MenuScroll::hover(const Linux::NativeMenuFrame& frame, double x, double y) {
    const MenuRowHit hit = row_at(frame, x, y);
    if (hit.child >= 0) {
        const bool changed = submenu_hovered != hit.child;
        submenu_hovered = hit.child;
        return changed;
    }
    if (hit.row >= 0) {
        // A row without children has the target -1, so moving onto it closes whatever submenu was
        // open.
        const std::int32_t target = entries(frame)[hit.row].children.empty() ? -1 : hit.row;
        const bool changed = hit.row != hovered || target != open_submenu || submenu_hovered >= 0;
        hovered = hit.row;
        set_open_submenu(target);
        submenu_hovered = -1;
        keyboard_in_submenu = false;
        return changed;
    }
    // Off every row, an open submenu stays open and only its hover goes, so the pointer can cross
    // a margin on its way to a child.
    if (open_submenu >= 0) {
        const bool changed = submenu_hovered >= 0;
        submenu_hovered = -1;
        return changed;
    }
    const bool changed = hovered != -1 || submenu_hovered >= 0;
    hovered = -1;
    set_open_submenu(-1);
    submenu_hovered = -1;
    keyboard_in_submenu = false;
    return changed;
}

bool MenuScroll::press(const Linux::NativeMenuFrame& frame, double x, double y) {
    const MenuRowHit hit = row_at(frame, x, y);
    pressed_row = hit.row;
    pressed_child = hit.child;
    return hit.row >= 0;
}

std::uint64_t MenuScroll::release(const Linux::NativeMenuFrame& frame, double x, double y) {
    // Taken and cleared before the hit test, so the press is used up even when nothing is
    // activated.
    const MenuRowHit pressed{pressed_row, pressed_child};
    pressed_row = -1;
    pressed_child = -1;
    const MenuRowHit hit = row_at(frame, x, y);
    // Both row and child must match the press, so dragging to another entry activates nothing.
    if (hit != pressed || hit.row < 0) return 0;
    const MenuItem& entry = entries(frame)[hit.row];
    if (hit.child >= 0) return entry.children[hit.child].command;
    if (entry.children.empty()) return entry.command;
    // A click on a row with children opens its submenu instead of returning a command.
    hovered = hit.row;
    set_open_submenu(hit.row);
    return 0;
}

bool MenuScroll::scroll(const Linux::NativeMenuFrame& frame, std::int32_t notches, double x,
                        double y) {
    normalize(frame);
    const Items& items = entries(frame);
    if (!within(open_submenu, count(items)) || !contains(submenu_rect, x, y) || notches == 0) {
        return false;
    }
    const std::int64_t c = count(items[open_submenu].children);
    const std::int64_t last_first = std::max<std::int64_t>(c - visible_rows(), 0);
    // Three rows a notch, at most nine a call. From offset 0 with 14 children and 10 visible rows,
    // two notches ask for 6 and stop at 4.
    const std::int64_t moved = std::int64_t(submenu_first) + 3 * std::clamp(notches, -3, 3);
    const auto first =
        static_cast<std::int32_t>(std::max<std::int64_t>(std::min(moved, last_first), 0));
    if (first == submenu_first) return false;
    submenu_first = first;
    // The rows moved under a still pointer, so the hover is looked up again with the new offset,
    // and the pending press is dropped because its row is no longer where it was pressed.
    submenu_hovered = row_at(frame, x, y).child;
    keyboard_in_submenu = false;
    pressed_row = -1;
    pressed_child = -1;
    return true;
}

void MenuScroll::keep_submenu_hover_visible(const Linux::NativeMenuFrame& frame) {
    normalize(frame);
    const Items& items = entries(frame);
    if (!within(open_submenu, count(items)) || submenu_hovered < 0) return;
    const std::int64_t c = count(items[open_submenu].children);
    const std::int32_t v = visible_rows();
    // Scrolls just far enough: a child above the view becomes its first row, one below becomes its
    // last. With 5 visible rows, child 7 moves the offset from 0 to 3.
    if (submenu_hovered < submenu_first) {
        submenu_first = submenu_hovered;
    } else if (std::int64_t(submenu_hovered) >= std::int64_t(submenu_first) + v) {
        submenu_first = static_cast<std::int32_t>(
            std::min<std::int64_t>(std::int64_t(submenu_hovered) - v + 1, c - v));
    }
}

void MenuScroll::move_selection(const Linux::NativeMenuFrame& frame, std::int32_t step,
                                std::int32_t extra_steps) {
    normalize(frame);
    const Items& items = entries(frame);
    const std::int64_t n = count(items);
    if (n == 0) return;
    // normalize clears the keyboard flag when it closes the submenu, so a stale flag cannot direct
    // the step to missing children.
    if (keyboard_in_submenu && within(open_submenu, n)) {
        const std::int64_t c = count(items[open_submenu].children);
        submenu_hovered = stepped(submenu_hovered, step, extra_steps, c);
        keep_submenu_hover_visible(frame);
        return;
    }
    hovered = stepped(hovered, step, extra_steps, n);
    // Stepping through the main panel closes a submenu, which would otherwise stay beside a row
    // that is no longer selected.
    set_open_submenu(-1);
}

std::uint64_t MenuScroll::selected_entry(const Linux::NativeMenuFrame& frame) {
    normalize(frame);
    const Items& items = entries(frame);
    if (items.empty()) return 0;
    // With nothing hovered, the first entry is taken.
    hovered = std::max(hovered, 0);
    const MenuItem& entry = items[hovered];
    if (entry.children.empty()) return entry.command;
    // Has to precede the child test: if another row's submenu was open, this drops its hover, so
    // the index used next belongs to this entry. Without a hovered child, the call only enters the
    // submenu at child 0, and a second one activates it.
    set_open_submenu(hovered);
    if (submenu_hovered >= 0) return entry.children[submenu_hovered].command;
    keyboard_in_submenu = true;
    submenu_hovered = 0;
    keep_submenu_hover_visible(frame);
    return 0;
}

bool MenuScroll::take_preview_result() {
    MenuPreviewState& state = preview_state;
    if (!state.job) {
        // A request that found every slot taken starts as soon as one is free.
        state.start();
        return false;
    }
    // Acquire order lets the job's result be read below, provided done is stored with release
    // order after it.
    if (!state.job->done.load(std::memory_order_acquire)) return false;
    const std::shared_ptr<MenuPreviewState::Job> finished = std::move(state.job);
    state.job = nullptr;
    // A job started for an earlier request has another generation, and its result is discarded.
    const bool current = finished->generation == state.generation;
    if (current) state.result = finished->result;
    state.start();
    if (current && state.result) return true;
    // Without a new picture, a render is still needed to remove the one on screen, but not while
    // another job may replace it.
    return has_shown_preview && !state.job;
}

void MenuScroll::refresh_preview(const Linux::NativeMenuFrame& frame) {
    normalize(frame);
    const Items& items = entries(frame);
    const MenuItem* child = nullptr;
    if (within(open_submenu, count(items)) && submenu_hovered >= 0) {
        const Items& children = items[open_submenu].children;
        // A hovered child that was scrolled out of view gets no preview, since there is no drawn
        // row to place it beside.
        const bool visible = submenu_hovered >= submenu_first &&
                             std::int64_t(submenu_hovered) - submenu_first < visible_rows();
        if (visible && within(submenu_hovered, count(children)) &&
            children[submenu_hovered].preview) {
            child = &children[submenu_hovered];
        }
    }
    if (child == nullptr) {
        preview_state.withdraw();
    } else {
        preview_state.request(child->command, child->preview);
        if (preview_state.result) {
            shown_preview = preview_state.result;
            shown_preview_row = submenu_hovered - submenu_first;
            has_shown_preview = true;
            return;
        }
        // The picture on screen stays at its row until the new one arrives.
        if (preview_state.busy()) return;
    }
    // Reached when no child wants a preview, or when its request ended without a picture and
    // nothing is pending.
    shown_preview.reset();
    shown_preview_row = -1;
    has_shown_preview = false;
}

}  // namespace Tesselink::UI
