// Popup menus as shell surfaces: placing a menu in the shell's area, drawing it with
// the shared menu renderer, following navigation and withdrawal, and reporting each
// menu's end exactly once.

#include <algorithm>
#include <cmath>

#include "display/shell/native_shell_surfaces_impl.h"
#include "ui/port/menu_renderer.h"

namespace Tesselink::Linux {
namespace {

// Turns a menu request into a surface: show_menu_surface checks that the owning surface still
// stands where the request saw it, retires the previous menu, fits scale and position into the
// available area, then draws and stages the picture. Later input leads either to refresh_menu,
// which redraws, or to close_menu_surface, which reports the end; the ended flag keeps that report
// single. While a surface awaits an answer, a redraw is just noted in rerender, and sweep_menus
// catches up afterwards. current_menu names the menu that navigation and close requests apply to.
constexpr double kMinMenuScale = 0.5;
constexpr double kMenuPositionLimit = 32768;

// The fixed 14 remains even for zero rows, so show_menu_surface can divide by this height.
double menu_logical_height(std::size_t rows) {
    return static_cast<double>(UI::MenuScroll::kRowHeight) * static_cast<double>(rows) + 14.0;
}

std::int32_t to_device(double logical, double scale) {
    return static_cast<std::int32_t>(std::llround(logical * scale));
}

// One edge of the menu along one axis: the requested point, kept inside the area.
std::int32_t menu_edge(std::int32_t requested, double scale, std::int32_t area_start,
                       std::int32_t area_size, std::int32_t menu_size) {
    // The request is in logical units while the area and menu size are already in device pixels,
    // so the point alone is scaled. For example 900 at scale 1.5 gives 1350; with an area from 0
    // to 1500 and a menu 400 wide, the result is 1100.
    const std::int64_t point = std::llround(
        std::clamp<double>(requested, -kMenuPositionLimit, kMenuPositionLimit) * scale);
    if (point < area_start) return area_start;
    // For a menu larger than its area the last start would lie before the area; the max pins it to
    // the area's start instead. The sum is 64-bit so that it cannot overflow.
    const std::int64_t last =
        std::max<std::int64_t>(area_start, std::int64_t{area_start} + area_size - menu_size);
    return static_cast<std::int32_t>(std::min(point, last));
}

}  // namespace

// Ends a menu that got no surface, so there is no ended flag to set; menu_command keeps its
// default.
void NativeShellSurfaces::Impl::refuse_menu(std::uint64_t ticket) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kMenuResult;
    event.menu_ticket = ticket;
    emit(std::move(event));
}

void NativeShellSurfaces::Impl::show_menu_surface(NativeMenuFrame frame) {
    const std::uint64_t ticket = frame.request.ticket;
    // A menu the controller has withdrawn already needs no answer.
    if (!flag_set(frame.alive)) return;
    const StampedHostIntent& owner_intent = frame.intent;
    // Only roles up to kToolbar may own a menu. Ticket, epochs, identity flag and anchor must all
    // still match, or the menu would open for a surface that has changed or moved. A refusal here
    // leaves an already open menu alone.
    const ShellSurface* owner =
        owner_intent.role <= ShellRole::kToolbar ? book.find(owner_intent.ticket.id) : nullptr;
    const bool owner_in_place = owner != nullptr && owner->role == owner_intent.role &&
                                RoleTicket{owner->ticket, owner->display_epoch, owner->link_epoch,
                                           owner->identity_flag} == owner_intent.ticket &&
                                surface_in_place(*owner) &&
                                equal_placement(owner->frame_anchor, owner_intent.anchor);
    if (!owner_in_place) {
        // The controller waits for every menu it handed over; tell it this one ended.
        refuse_menu(ticket);
        return;
    }

    if (ShellSurface* previous = book.find(current_menu);
        previous != nullptr && !previous->retiring) {
        // Replaced by the controller's own newer menu: no answer is due for it.
        if (previous->menu) previous->menu->ended = true;
        begin_retire(*previous);
    }
    // Cleared before the budget check, so a refusal below leaves no menu current.
    current_menu = 0;

    if (book.full()) {
        // The budget refuses this menu alone; the link and the other surfaces stay.
        refuse_menu(ticket);
        return;
    }
    ShellSurface& surface = book.create_surface(context, ShellRole::kMenu, ticket, 0);
    surface.menu = std::make_unique<ShellMenuState>();
    ShellMenuState& menu = *surface.menu;
    menu.frame = std::move(frame);

    // The work area saved by a right click wins over the general area. It is consumed here, so a
    // later menu without one falls back to area.
    const Area shown_in = pointer_area ? *pointer_area : area;
    pointer_area.reset();
    const std::size_t rows = menu.frame.request.items.size();
    const double height = menu_logical_height(rows);
    // The smallest of height fit, width fit and requested scale wins: a height of 800 in an area
    // of 600 gives 0.75 even if 1.25 was requested. The floor of 0.5 is applied last, so a very
    // long menu may still exceed the area.
    const double scale = std::max(
        kMinMenuScale,
        std::min({shown_in.height / height, shown_in.width / double(UI::MenuScroll::kPanelWidth),
                  menu.frame.scale}));
    surface.scale = scale;
    const UI::MenuRect work{to_device(shown_in.x, scale), to_device(shown_in.y, scale),
                            to_device(shown_in.width, scale), to_device(shown_in.height, scale)};
    // Sizes round up so that a partial last pixel keeps its room: 301 at 0.75 is 225.75 and
    // becomes 226.
    const auto menu_width =
        static_cast<std::int32_t>(std::ceil(UI::MenuScroll::kPanelWidth * scale));
    const auto menu_height = static_cast<std::int32_t>(std::ceil(height * scale));
    const UI::MenuRect placed{
        menu_edge(menu.frame.request.x, scale, work.x, work.width, menu_width),
        menu_edge(menu.frame.request.y, scale, work.y, work.height, menu_height), menu_width,
        menu_height};
    // Must precede render_menu, which draws from this scroll state. Its bounds later serve
    // handle_menu_pointer as the base for mapping pointer positions.
    menu.scroll.configure(work, placed, scale);

    const std::optional<UI::SurfaceImage> image =
        UI::render_menu(menu.scroll, menu.frame, menu.frame.shortcut_hints);
    if (image) {
        surface.image = *image;
        surface.menu_origin = std::array{menu.scroll.bounds.x, menu.scroll.bounds.y};
        surface.visible = true;
        current_menu = surface.ticket;
        if (send_surface_call(surface, ShellProtocol::kStage)) return;
    }
    // Reached both when there is no picture and when the stage call was not sent.
    fail_surface(surface);
    discard_unsent(surface);
}

void NativeShellSurfaces::Impl::refresh_menu(ShellSurface& surface) {
    if (!surface.menu || surface.retiring) return;
    // No new picture is sent while an answer is pending; the wish is kept and sweep_menus redraws
    // later.
    if (surface.awaiting_answer) {
        surface.menu->rerender = true;
        return;
    }
    surface.menu->rerender = false;
    ShellMenuState& menu = *surface.menu;
    const std::optional<UI::SurfaceImage> image =
        UI::render_menu(menu.scroll, menu.frame, menu.frame.shortcut_hints);
    // Without a new picture the one already in the surface stays.
    if (!image) return;
    surface.image = *image;
    surface.menu_origin = std::array{menu.scroll.bounds.x, menu.scroll.bounds.y};
    if (!send_surface_call(surface, ShellProtocol::kPresent)) fail_surface(surface);
}

// An entry of 0 reports a menu closed without a choice. A second call emits nothing, because ended
// is already set; retiring is checked separately, so a repeated call does not retire twice either.
void NativeShellSurfaces::Impl::close_menu_surface(ShellSurface& surface, std::uint64_t entry) {
    if (!surface.menu) return;
    if (!surface.menu->ended) {
        surface.menu->ended = true;
        NativeSkinBackendEvent event;
        event.kind = NativeSkinBackendEvent::kMenuResult;
        event.menu_ticket = surface.menu->frame.request.ticket;
        event.menu_command = entry;
        emit(std::move(event));
    }
    if (!surface.retiring) begin_retire(surface);
}

// The new menu goes first, so a close or step taken in the same pass is matched against it. One
// that carries the replaced menu's ticket finds no match and is dropped.
void NativeShellSurfaces::Impl::apply_menu_requests(ShellPending& taken) {
    if (taken.menu) show_menu_surface(std::move(*taken.menu));

    const auto current_with = [&](std::uint64_t ticket) -> ShellSurface* {
        ShellSurface* surface = book.find(current_menu);
        if (surface == nullptr || !surface->menu || surface->retiring ||
            surface->menu->frame.request.ticket != ticket) {
            return nullptr;
        }
        return surface;
    };
    if (taken.menu_close) {
        if (ShellSurface* surface = current_with(*taken.menu_close)) {
            // The controller closed it: it expects no menu-closed event.
            surface->menu->ended = true;
            begin_retire(*surface);
        }
    }
    for (const ShellMenuStep& step : taken.menu_steps) {
        // Looked up again for each step, since an earlier activation may have closed the menu; the
        // remaining steps then do nothing.
        ShellSurface* surface = current_with(step.ticket);
        if (surface == nullptr) continue;
        ShellMenuState& menu = *surface->menu;
        switch (step.action) {
            case MenuNavigation::kActivate:
                if (const std::uint64_t entry = menu.scroll.selected_entry(menu.frame);
                    entry != 0) {
                    close_menu_surface(*surface, entry);
                } else {
                    refresh_menu(*surface);
                }
                break;
            case MenuNavigation::kNext:
            case MenuNavigation::kPrevious:
                menu.scroll.move_selection(menu.frame,
                                           step.action == MenuNavigation::kNext ? 1 : -1, 0);
                refresh_menu(*surface);
                break;
            default:
                break;
        }
    }
}

void NativeShellSurfaces::Impl::sweep_menus() {
    // Collected first so that retiring and redrawing happen outside the walk over the book.
    std::vector<ShellSurface*> menus;
    for (auto& [ticket, surface] : book.surfaces()) {
        if (surface->menu) menus.push_back(surface.get());
    }
    for (ShellSurface* surface : menus) {
        if (surface->retiring) continue;
        ShellMenuState& menu = *surface->menu;
        if (!flag_set(menu.frame.alive)) {
            // Withdrawn by the controller, which needs no answer for it.
            menu.ended = true;
            begin_retire(*surface);
            continue;
        }
        // A finished preview is taken even while an answer is pending; rerender carries it over to
        // a later sweep.
        if (menu.scroll.take_preview_result()) menu.rerender = true;
        if (menu.rerender && !surface->awaiting_answer) refresh_menu(*surface);
    }
}

bool NativeShellSurfaces::Impl::menu_preview_busy() const {
    for (const auto& [ticket, surface] : book.surfaces()) {
        if (surface->menu && !surface->retiring && surface->menu->scroll.preview_state.busy()) {
            return true;
        }
    }
    return false;
}

}  // namespace Tesselink::Linux
