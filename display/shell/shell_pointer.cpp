// Pointer and key reports of the extension in the controller's words: hit tests on
// the candidate window and the toolbar, press-and-release clicks, hover highlights,
// the context-menu request, menu rows under the pointer and panel pointer and key
// events. Runs on the link thread while an accepted report is handled.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "display/shell/native_shell_surfaces_impl.h"
#include "skin/candidate_window_hit.h"
#include "ui/port/panel_renderer.h"

namespace Tesselink::Linux {
namespace {

// Turns untrusted JSON reports into events and into the hover and press state that drawing relies
// on. pointer_report checks the local coordinates and routes by role: menus feed their scroll
// state, panels emit panel events and mark themselves dirty, and the remaining roles go through
// handle_pointer. There a click needs a press and a release on the same action, with held_press
// joining the two, and a drag of the toolbar gets its turn before the hit test. pointer_revision
// moves on when hover or press state may have changed. Values of the wrong type mostly surface as
// JSON exceptions, while values out of range are dropped or clamped.
constexpr char kPress[] = "press";
constexpr char kMotion[] = "motion";
constexpr char kRelease[] = "release";
constexpr char kScroll[] = "scroll";
constexpr char kLeave[] = "leave";

// Bound for positions within a surface; kRootLimit is the wider one for positions on the screen.
// Both keep later scaling and rounding well inside int32 for ordinary scales.
constexpr double kPointLimit = 32768;
constexpr double kRootLimit = 1048576;
constexpr std::int64_t kAreaOriginLimit = 32768;
constexpr std::int64_t kAreaSizeLimit = 32768;
constexpr std::int64_t kScrollLimit = 120;
constexpr std::int32_t kLeftButton = 1;
constexpr std::int32_t kRightButton = 3;
// A toolbar item with this code carries its real value in skin_item; see hit_surface.
constexpr std::int32_t kSkinOwnItem = -2;

// Throws the same exception type and id as the library's own failed conversions, so one catch of
// nlohmann::json::exception, as in read_work_area, covers both.
[[noreturn]] void type_error(const char* key, const nlohmann::json& value) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " has the wrong type", &value);
}

// An absent key gives the fallback, but a present key of another type throws, and that includes
// null.
double number_member(const nlohmann::json& object, const char* key, double fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_number()) type_error(key, *it);
    return it->get<double>();
}

std::int64_t integer_member(const nlohmann::json& object, const char* key, std::int64_t fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    // Tested first because is_number_integer is true for unsigned values as well, and reading one
    // above INT64_MAX as signed would turn it negative. Such a value saturates at INT64_MAX
    // instead.
    if (it->is_number_unsigned()) {
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(it->get<std::uint64_t>(), std::uint64_t{INT64_MAX}));
    }
    // Floating-point numbers are refused even when whole, so 3.0 throws.
    if (!it->is_number_integer()) type_error(key, *it);
    return it->get<std::int64_t>();
}

// Unlike integer_member this does not throw: an absent key gives 0, while a wrong type, -1 or
// 4294967296 gives an empty result that the caller can drop.
std::optional<std::uint32_t> u32_member(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    }
    if (!it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::int32_t to_int32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The screen point of a report, rounded; empty when it is not a usable point.
std::optional<NativePanelScreenPoint> screen_point(const nlohmann::json& report) {
    // An absent coordinate counts as 0, so a report without both yields the point 0, 0 rather than
    // an empty result. note_toolbar_origin is stricter and requires both.
    const double x = number_member(report, "root_x", 0);
    const double y = number_member(report, "root_y", 0);
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kRootLimit ||
        std::fabs(y) > kRootLimit) {
        return std::nullopt;
    }
    return NativePanelScreenPoint{static_cast<std::int32_t>(std::lround(x)),
                                  static_cast<std::int32_t>(std::lround(y))};
}

// Decides the kind of action in hit_surface: these codes go out as kToolbarItem, the others as
// kToolbarAction.
bool plain_toolbar_item(std::int32_t code) {
    return code == 0 || code == 1 || code == 2 || code == 7 || code == 8;
}

// One target: the same hit on the same surface in the same place; the interaction
// ids of the two differ.
bool same_action(const StampedHostIntent& a, const StampedHostIntent& b) {
    // The intent's text is not compared. For page buttons it holds the preedit, so a click still
    // counts if the preedit changed between press and release.
    return a.role == b.role && a.ticket == b.ticket && equal_placement(a.anchor, b.anchor) &&
           a.intent.kind == b.intent.kind && a.intent.value == b.intent.value;
}

// Comes from the steady clock, so changes of the wall clock do not disturb intervals; the value
// itself is no time of day.
std::uint64_t steady_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

std::optional<NativeShellSurfaces::Impl::Area> NativeShellSurfaces::Impl::read_work_area(
    const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    std::int64_t x = 0, y = 0, width = 0, height = 0;
    try {
        // Absent members read as 0. That is a valid origin but not a valid size, so an area
        // without width or height is rejected below.
        x = integer_member(object, "x", 0);
        y = integer_member(object, "y", 0);
        width = integer_member(object, "width", 0);
        height = integer_member(object, "height", 0);
    } catch (const nlohmann::json::exception&) {
        // A malformed area costs the area, not the menu request.
        return std::nullopt;
    }
    const auto origin_ok = [](std::int64_t v) {
        return v >= -kAreaOriginLimit && v <= kAreaOriginLimit;
    };
    const auto size_ok = [](std::int64_t v) { return v >= 1 && v <= kAreaSizeLimit; };
    // Negative origins are allowed, for instance x -1920 with width 1920 for a screen to the left.
    // After these checks the casts to int32 lose nothing.
    if (!origin_ok(x) || !origin_ok(y) || !size_ok(width) || !size_ok(height)) {
        return std::nullopt;
    }
    return Area{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

void NativeShellSurfaces::Impl::bump_pointer_revision() {
    // Stops at the maximum instead of wrapping, so the revision cannot fall back to an earlier
    // value.
    if (pointer_revision != UINT64_MAX) ++pointer_revision;
}

// Keeps two forms of the hover in step: the index, which hit tests compare, and the item's id in
// the context. The id is -1 when there is no toolbar, no item list or no item at that index, so a
// null toolbar with -1 clears both.
void NativeShellSurfaces::Impl::set_toolbar_hover(const ShellSurface* toolbar, std::int32_t index) {
    pointer.hovered_toolbar = index;
    context.hovered_toolbar_item = -1;
    if (toolbar != nullptr && toolbar->toolbar_items && index >= 0 &&
        static_cast<std::size_t>(index) < toolbar->toolbar_items->size()) {
        context.hovered_toolbar_item =
            (*toolbar->toolbar_items)[static_cast<std::size_t>(index)].id;
    }
}

// Same pairing as for hover, but the id goes to pressed_toolbar_item.
void NativeShellSurfaces::Impl::set_toolbar_press(const ShellSurface* toolbar, std::int32_t index) {
    pointer.pressed_toolbar = index;
    pressed_toolbar_item = -1;
    if (toolbar != nullptr && toolbar->toolbar_items && index >= 0 &&
        static_cast<std::size_t>(index) < toolbar->toolbar_items->size()) {
        pressed_toolbar_item = (*toolbar->toolbar_items)[static_cast<std::size_t>(index)].id;
    }
}

// The press is dropped in either case. With pair_presented the hover is cleared and a running drag
// goes on; without it the drag ends and the hover stays as it was.
void NativeShellSurfaces::Impl::forget_pointer(bool pair_presented) {
    pointer.held_press.reset();
    set_toolbar_press(nullptr, -1);
    if (pair_presented) {
        set_toolbar_hover(nullptr, -1);
        return;
    }
    if (pointer.drag) {
        if (pointer.drag->binding && pointer.drag->binding->cancel) {
            pointer.drag->binding->cancel->store(false);
        }
        pointer.drag.reset();
        // Runs after the reset so that it works from a state without a drag.
        sync_drag_context();
    }
}

void NativeShellSurfaces::Impl::key_report(ShellSurface& surface, const nlohmann::json& report) {
    if (!surface.panel) return;
    // An absent keyval or state passes as 0; a malformed one drops the whole key report.
    const std::optional<std::uint32_t> keyval = u32_member(report, "keyval");
    const std::optional<std::uint32_t> state = u32_member(report, "state");
    if (!keyval || !state) return;
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    event.panel.kind = NativePanelEvent::kKey;
    // Ticket and revision come from the description stored when the panel was last shown, not from
    // the report.
    event.panel.panel_generation = surface.panel->ticket;
    event.panel.panel_revision = surface.panel->revision;
    event.panel.keysym = *keyval;
    event.panel.modifiers = *state;
    // A report without this member counts as a key going down.
    event.panel.down = report.value("down", true);
    emit(std::move(event));
}

void NativeShellSurfaces::Impl::pointer_report(ShellSurface& surface,
                                               const nlohmann::json& report) {
    // An absent event gives an empty string, which equals none of the known actions.
    const std::string action = report.value("event", std::string{});
    const double x = number_member(report, "x", 0);
    const double y = number_member(report, "y", 0);
    // NaN and infinities have to go before the floor and cast in handle_pointer, where converting
    // them to int32 would be undefined.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kPointLimit ||
        std::fabs(y) > kPointLimit) {
        return;
    }
    switch (surface.role) {
        case ShellRole::kMenu:
            handle_menu_pointer(surface, action, report, x, y);
            return;
        case ShellRole::kPanel:
            handle_panel_pointer(surface, action, report, x, y);
            return;
        default:
            handle_pointer(surface, action, report, x, y);
            return;
    }
}

void NativeShellSurfaces::Impl::note_toolbar_origin(const nlohmann::json& report, double x,
                                                    double y) {
    const auto root_x = report.find("root_x");
    const auto root_y = report.find("root_y");
    // Both screen coordinates are needed; guessing 0 for one would put the toolbar in the wrong
    // place for place_by_toolbar.
    if (root_x == report.end() || root_y == report.end() || !root_x->is_number() ||
        !root_y->is_number()) {
        return;
    }
    const double rx = root_x->get<double>();
    const double ry = root_y->get<double>();
    if (!std::isfinite(rx) || !std::isfinite(ry) || std::fabs(rx) > kRootLimit ||
        std::fabs(ry) > kRootLimit) {
        return;
    }
    // Screen position minus position within the surface gives the toolbar's corner: 1500, 40 on
    // the screen at 20, 10 inside means 1480, 30.
    ToolbarSeen seen{rx - x, ry - y, std::nullopt};
    if (const auto area = report.find("work_area"); area != report.end())
        seen.work_area = read_work_area(*area);
    // The record is replaced as a whole, so a report without a usable work area also drops the one
    // noted before.
    toolbar_seen = seen;
}

void NativeShellSurfaces::Impl::handle_pointer(ShellSurface& surface, const std::string& action,
                                               const nlohmann::json& report, double x, double y) {
    if (!surface_in_place(surface)) return;
    const bool toolbar = surface.role == ShellRole::kToolbar;
    // Comes before the drag, so reports that the drag consumes still update the toolbar's
    // position.
    if (toolbar) note_toolbar_origin(report, x, y);
    if (toolbar && track_toolbar_drag(surface, action, report, x, y)) return;

    // floor rather than a plain cast: -0.3 becomes -1 and stays outside, where truncation would
    // make it column 0 and hit an item at the edge. Inside, 10.5 at scale 1.25 is 13.125 and gives
    // 13.
    const auto dx = static_cast<std::int32_t>(std::floor(x * surface.scale));
    const auto dy = static_cast<std::int32_t>(std::floor(y * surface.scale));
    SurfaceHit hit = hit_surface(surface, dx, dy);
    const std::int64_t button = integer_member(report, "button", kLeftButton);
    const bool press = action == kPress;
    const bool release = action == kRelease;
    // A press with any button takes the hover highlight off; the next motion over an item sets it
    // again.
    if (toolbar && press) {
        set_toolbar_hover(&surface, -1);
        bump_pointer_revision();
    }

    if (press && button == kRightButton) {
        const std::optional<NativePanelScreenPoint> point = screen_point(report);
        if (!point) return;
        // A left press still held is forgotten, so its later release does not also count as a
        // click while the menu is being opened.
        pointer.held_press.reset();
        cancel_toolbar_drag();
        // Kept for show_menu_surface, which fits the menu into it. An absent or malformed area
        // clears the old value, so one from an earlier click is not used for this menu.
        if (const auto area = report.find("work_area"); area != report.end()) {
            pointer_area = read_work_area(*area);
        } else {
            pointer_area.reset();
        }
        NativeSkinBackendEvent event;
        event.kind = NativeSkinBackendEvent::kMainMenu;
        // The intent stands for the surface as a whole: its value is 0 whatever item lies under
        // the pointer. The menu point is in screen coordinates.
        event.intent = make_action(surface, ShellHit::kToolbarAction, 0);
        event.menu_x = point->x;
        event.menu_y = point->y;
        event.menu_scale = surface.scale;
        emit(std::move(event));
        return;
    }

    if (press && button == kLeftButton) {
        // A press on empty space drops a press held before, so a release on the old target is no
        // click.
        if (pointer.held_press || hit.action) pointer.held_press = hit.action;
        if (!toolbar) {
            set_toolbar_press(nullptr, -1);
            // Also set on press, so a page button is highlighted even if no motion report came
            // first.
            hovered_page_button =
                hit.action &&
                        hit.action->intent.kind == static_cast<std::uint32_t>(ShellHit::kPageButton)
                    ? hit.action->intent.value
                    : 0;
        } else if (hit.action) {
            set_toolbar_press(&surface, hit.item);
            report_toolbar_highlight(surface, MotionAction::kToolPress, hit.item);
        } else {
            set_toolbar_press(nullptr, -1);
        }
        bump_pointer_revision();
        return;
    }

    if (release && button == kLeftButton) {
        // Taken out whether or not a click follows, so one press leads to at most one click.
        const std::optional<StampedHostIntent> held = std::exchange(pointer.held_press, {});
        set_toolbar_press(nullptr, -1);
        // Press and release must agree in surface, place and value; sliding to another item or a
        // surface that moved in between cancels the click. The event carries the action of the
        // release, with its own interaction id.
        if (held && hit.action && same_action(*held, *hit.action)) {
            NativeSkinBackendEvent event;
            event.kind = NativeSkinBackendEvent::kIntent;
            event.intent = std::move(*hit.action);
            if (toolbar) event.point = screen_point(report);
            emit(std::move(event));
        }
        bump_pointer_revision();
        return;
    }

    if (action == kMotion || action == kLeave) {
        const bool motion = action == kMotion;
        if (toolbar) {
            // The index is set for unavailable items too, so they can be hovered although they
            // give no action. Leaving counts as -1.
            const std::int32_t hovered = motion ? hit.item : -1;
            // Events and revision follow changes of item, not each motion, so moving within one
            // item causes no extra work.
            if (hovered != pointer.hovered_toolbar) {
                set_toolbar_hover(&surface, hovered);
                report_toolbar_highlight(surface, MotionAction::kToolHover, hovered);
                bump_pointer_revision();
            }
            return;
        }
        // 0 stands for no page button, which is also what leaving the window gives.
        const std::int32_t page_button =
            motion && hit.action &&
                    hit.action->intent.kind == static_cast<std::uint32_t>(ShellHit::kPageButton)
                ? hit.action->intent.value
                : 0;
        if (page_button != hovered_page_button) {
            hovered_page_button = page_button;
            bump_pointer_revision();
        }
    }
}

NativeShellSurfaces::Impl::SurfaceHit NativeShellSurfaces::Impl::hit_surface(
    const ShellSurface& surface, std::int32_t dx, std::int32_t dy) const {
    SurfaceHit found;
    if (surface.role == ShellRole::kCandidate && surface.candidate_content) {
        if (const auto hit = hit_candidate_window(*surface.candidate_content, dx, dy)) {
            found.action = make_action(surface, hit->kind, hit->value);
            // A page-button action carries the preedit of the held frame, so its receiver can tell
            // which input the click was made for.
            if (hit->kind == ShellHit::kPageButton && held_frame)
                found.action->intent.text = held_frame->frame.preedit;
        }
        return found;
    }
    if (!surface.toolbar_items) return found;
    const std::vector<ShellToolbarItem>& items = *surface.toolbar_items;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ShellToolbarItem& item = items[i];
        // Right and bottom edges are exclusive: an item from 10 to 40 takes 10 but not 40, so
        // neighbours sharing an edge do not both match. If items overlap, the first in the list
        // wins.
        if (dx < item.left || dx >= item.right || dy < item.top || dy >= item.bottom) continue;
        found.item = static_cast<std::int32_t>(i);
        // An unavailable item still ends the search; it reports its index but no action, so clicks
        // on it do nothing.
        if (item.available) {
            found.action = make_action(
                surface,
                plain_toolbar_item(item.code) ? ShellHit::kToolbarItem : ShellHit::kToolbarAction,
                item.code == kSkinOwnItem ? item.skin_item : item.code);
        }
        break;
    }
    return found;
}

void NativeShellSurfaces::Impl::report_toolbar_highlight(const ShellSurface& surface,
                                                         std::uint32_t value, std::int32_t item) {
    // Nothing is sent when the pointer moves off the items. The value sent otherwise is the item's
    // index, unlike the click actions of hit_surface, which carry its code or skin item.
    if (item < 0) return;
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kMotion;
    event.motion_action = value;
    event.intent = make_action(surface, ShellHit::kToolbarAction, item);
    emit(std::move(event));
}

void NativeShellSurfaces::Impl::handle_menu_pointer(ShellSurface& surface,
                                                    const std::string& action,
                                                    const nlohmann::json& report, double x,
                                                    double y) {
    if (!surface.shown || surface.retiring || !surface.menu ||
        !flag_set(surface.menu->frame.alive)) {
        return;
    }
    ShellMenuState& menu = *surface.menu;
    // Positions arrive relative to the surface in logical units, while the scroll state works in
    // device pixels from the area's origin: x 20 at scale 1.5 with bounds at 300 becomes 330.
    const double mx = menu.scroll.bounds.x + x * surface.scale;
    const double my = menu.scroll.bounds.y + y * surface.scale;
    const std::int64_t button = integer_member(report, "button", kLeftButton);
    if (action == kMotion) {
        // Redrawn only if the scroll state reports a change, as each refresh renders and sends a
        // full picture.
        if (menu.scroll.hover(menu.frame, mx, my)) refresh_menu(surface);
    } else if (action == kScroll) {
        const auto delta = to_int32(integer_member(report, "delta", 0));
        if (menu.scroll.scroll(menu.frame, delta, mx, my)) refresh_menu(surface);
    } else if (action == kPress && button == kLeftButton) {
        // A press that the scroll state does not accept closes the menu with entry 0, meaning no
        // choice.
        if (!menu.scroll.press(menu.frame, mx, my)) close_menu_surface(surface, 0);
    } else if (action == kRelease && button == kLeftButton) {
        if (const std::uint64_t entry = menu.scroll.release(menu.frame, mx, my); entry != 0) {
            close_menu_surface(surface, entry);
        } else {
            // A release that chose nothing may still have changed the pressed look, so the menu is
            // drawn again.
            refresh_menu(surface);
        }
    }
}

// The extension may still show a frame older than the one held: a panel's revision
// moves without the user (the handwriting model becoming ready, a recognition). Of such
// a frame only a click on the close button counts, and only while the held frame does
// not answer its close itself: the panel then closes whichever frame the user saw.
void NativeShellSurfaces::Impl::take_older_close_click(ShellPanelState& panel,
                                                       const std::string& action,
                                                       std::int64_t button, std::int64_t hit) {
    // A hit of -1 is the close button. The hit test used the held frame's layout, though the user
    // saw an older picture.
    if (button != kLeftButton || panel.frame.handles_close) return;
    if (action == kPress) {
        // Presses elsewhere leave the pressed state alone, since item numbers of the older frame
        // may not fit the held one.
        if (hit == -1 && panel.pressed != -1) {
            panel.pressed = -1;
            panel.dirty = true;
        }
        return;
    }
    if (action != kRelease || panel.pressed != -1) return;
    panel.pressed = 0;
    panel.dirty = true;
    // Reports the held revision: if the user clicked on revision 7 while 8 is held, 8 goes out. A
    // release beside the button just lifts the highlight.
    if (hit == -1) report_panel_closed(panel.frame.panel_generation, panel.frame.panel_revision);
}

void NativeShellSurfaces::Impl::handle_panel_pointer(ShellSurface& surface,
                                                     const std::string& action,
                                                     const nlohmann::json& report, double x,
                                                     double y) {
    if (!surface.shown || surface.retiring || !surface.panel_state ||
        !flag_set(surface.panel_state->frame.alive)) {
        return;
    }
    ShellPanelState& panel = *surface.panel_state;
    // The result is 0 for no item and -1 for the close button; other values name items. Hover and
    // press use the same numbers.
    const std::int64_t hit = UI::panel_item_at(panel.frame, x, y);
    // An absent button counts as left, and so do zero and negative numbers.
    const std::int64_t button = std::max<std::int64_t>(1, integer_member(report, "button", 1));
    // The revision travels as decimal text, so 7 must arrive as "7". An absent one equals no
    // revision and is treated like an older frame.
    if (report.value("panel_revision", std::string{}) !=
        std::to_string(panel.frame.panel_revision)) {
        take_older_close_click(panel, action, button, hit);
        return;
    }
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kPanel;
    NativePanelEvent& out = event.panel;
    out.panel_generation = panel.frame.panel_generation;
    out.panel_revision = panel.frame.panel_revision;
    out.x = x;
    out.y = y;
    out.time = steady_ms();
    out.button = static_cast<std::uint32_t>(std::min<std::int64_t>(button, UINT32_MAX));
    // The close button's -1 becomes the largest unsigned 64-bit value here.
    out.value = static_cast<std::uint64_t>(hit);
    // Works on a copy because one report may lead to two events, such as a release followed by an
    // activation, that differ only in kind.
    const auto emit_as = [&](std::uint32_t code) {
        NativeSkinBackendEvent copy = event;
        copy.panel.kind = code;
        emit(std::move(copy));
    };

    if (action == kPress) {
        if (button == kLeftButton) {
            // Other buttons leave pressed alone, so they can neither start a click nor break one
            // under way.
            panel.pressed = hit;
            if (hit != 0) panel.dirty = true;
        }
        emit_as(button == kRightButton ? NativePanelEvent::kSecondaryPress
                                       : NativePanelEvent::kPointerPress);
    } else if (action == kMotion) {
        // The picture is redrawn only when the hit changes, while the motion event goes out for
        // each report.
        if (hit != panel.hovered) {
            panel.hovered = hit;
            panel.dirty = true;
        }
        emit_as(NativePanelEvent::kPointerMotion);
    } else if (action == kRelease) {
        // Sent for each button and ahead of any close or activation, so the receiver sees the
        // pointer go up first.
        emit_as(NativePanelEvent::kPointerRelease);
        if (button != kLeftButton) return;
        // A click counts only where it began: pressing item 3 and releasing on item 4 activates
        // neither.
        if (hit == panel.pressed) {
            if (hit == -1) {
                emit_as(NativePanelEvent::kCloseRequest);
            } else if (hit == 0) {
                // Empty space activates only in a symbols panel that has items, and then with
                // value 0. pressed is 0 at this point, so returning early skips no reset.
                if (panel.frame.kind != PanelKind::kSymbols || panel.frame.items.empty()) return;
                emit_as(NativePanelEvent::kItemActivated);
            } else {
                emit_as(NativePanelEvent::kItemActivated);
            }
        }
        // Cleared after the comparison above, which needs the old value; sweep_panels then draws
        // the panel without the press.
        if (panel.pressed != 0) {
            panel.pressed = 0;
            panel.dirty = true;
        }
    } else if (action == kScroll) {
        // Set before emit_as copies the event. A delta of 360 goes out as 120.
        event.panel.delta = static_cast<std::int32_t>(
            std::clamp(integer_member(report, "delta", 0), -kScrollLimit, kScrollLimit));
        emit_as(NativePanelEvent::kScroll);
    } else if (action == kLeave) {
        // Forgetting the press means that a release after coming back over an item does not
        // activate it.
        if (panel.hovered != 0 || panel.pressed != 0) {
            panel.hovered = 0;
            panel.pressed = 0;
            panel.dirty = true;
        }
        emit_as(NativePanelEvent::kPointerLeave);
    }
}

}  // namespace Tesselink::Linux
