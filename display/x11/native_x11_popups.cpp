// The X thread's menu and panel requests: showing, navigating and closing the menu
// popup and the panel window as the port recorded them, keeping them only while
// they still belong to what is on screen, and reporting every ending once.

#include <algorithm>
#include <cmath>
#include <utility>

#include "display/x11/native_x11_popups.h"

#include "display/x11/native_event_outbox.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_surface_records.h"
#include "display/x11/native_x11_clipboard.h"
#include "display/x11/native_x11_panel_placement.h"
#include "display/x11/native_x11_screen.h"
#include "display/x11/native_x11_shown_popups.h"
#include "display/x11/native_xcb_connection.h"
#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

namespace {

UI::MenuRect rect_of(const NativeMonitor& monitor) {
    return {monitor.x, monitor.y, monitor.width, monitor.height};
}

}  // namespace

NativeX11Popups::NativeX11Popups(Scene scene, Ports ports)
    : scene_(scene), ports_(std::move(ports)) {}

NativeX11Popups::~NativeX11Popups() = default;

void NativeX11Popups::reset() {
    menu_.reset();
    panel_.reset();
    panel_anchor_ = {};
}

bool NativeX11Popups::panel_anchor_current() const {
    return X11::panel_anchor_current(placement_of(panel_anchor_), presented_key());
}

void NativeX11Popups::report_menu(const NativeX11MenuResult& outcome) {
    if (!outcome) return;
    {
        // The port stops navigating a menu that has ended.
        std::lock_guard lock(scene_.mutex);
        scene_.shown.forget_menu(outcome->ticket);
    }
    emit_menu_outcome(scene_.outbox, outcome->ticket, outcome->chosen, true);
}

void NativeX11Popups::report_panel(std::optional<Linux::NativePanelEvent> event) {
    if (!event) return;
    if (!panel_.shown() || panel_.frame().panel_generation != event->panel_generation) {
        // Gone: the port refuses copy and paste for it from now on.
        std::lock_guard lock(scene_.mutex);
        scene_.shown.forget_panel(event->panel_generation);
    }
    NativeSkinBackendEvent wrapped;
    wrapped.kind = NativeSkinBackendEvent::kPanel;
    wrapped.panel = std::move(*event);
    scene_.outbox.emit(std::move(wrapped));
}

void NativeX11Popups::close_panel() {
    const std::optional<Linux::NativePanelEvent> closing =
        panel_.shown() ? std::optional(panel_.make_event(Linux::NativePanelEvent::kCloseRequest))
                       : std::nullopt;
    std::optional<Linux::NativePanelEvent> closed;
    try {
        closed = panel_.close();
    } catch (...) {
        // The window has forgotten the panel, so the teardown would not answer it.
        if (closing && closing->panel_generation != 0) report_panel(*closing);
        throw;
    }
    report_panel(std::move(closed));
}

bool NativeX11Popups::menu_owner_shown(const Linux::NativeMenuFrame& menu) const {
    // A menu belongs to the candidate window or the toolbar it was opened on, as
    // presented now: that window mapped, with the identity and the placement the
    // menu was asked for.
    const Linux::StampedHostIntent& owner = menu.intent;
    if (scene_.presented.empty() || owner.role > 1) return false;
    const NativeX11Window& window = scene_.presented.window[owner.role];
    return window.window != 0 && window.mapped &&
           role_ticket(scene_.presented.identity[owner.role]) == owner.ticket &&
           window.placement == placement_of(owner.anchor);
}

bool NativeX11Popups::hover_matches(const Linux::NativeMenuFrame& menu) const {
    // An attached menu lives only while the candidate it was asked for is hovered.
    return ports_.hover() && ports_.hover()->intent.id == menu.intent.intent.id;
}

std::optional<PresentedFrameKey> NativeX11Popups::presented_key() const {
    if (scene_.presented.empty() || !scene_.presented_frame) return std::nullopt;
    const Linux::NativeInputFrame& frame = scene_.presented_frame->frame;
    return PresentedFrameKey{scene_.presented.publication_id(),
                             {frame.session_counter, frame.context_id.high, frame.context_id.low,
                              frame.host_generation.high, frame.host_generation.low},
                             scene_.presented_frame->activated};
}

void NativeX11Popups::keep_menu_current() {
    if (!menu_.is_open()) return;
    if (Linux::flag_set(menu_.menu().alive) && menu_owner_shown(menu_.menu())) return;
    report_menu(menu_.close());
}

void NativeX11Popups::keep_panel_current() {
    if (!panel_.shown()) return;
    if (Linux::flag_set(panel_.frame().alive) && panel_anchor_current()) return;
    close_panel();
}

void NativeX11Popups::apply_menu_request(NativeX11Pending::MenuCommand& command) {
    using Command = NativeX11Pending::MenuCommand;
    if (command.kind == Command::kClose) {
        if (menu_.is_open() && menu_.ticket() == command.ticket) report_menu(menu_.close());
        return;
    }
    if (command.kind == Command::kShow) {
        Linux::NativeMenuFrame& menu = command.menu;
        const std::uint64_t ticket = menu.request.ticket;
        const bool attached = menu.candidate_menu != 0;
        if (!attached && panel_.shown()) close_panel();
        const bool refused =
            (attached && (panel_.shown() || !hover_matches(menu))) || !menu_owner_shown(menu);
        if (refused) {
            report_menu(NativeX11MenuOutcome{ticket, 0});
            return;
        }
        ports_.end_pointer_interaction();
        const UI::MenuRect area = rect_of(ports_.work_area(menu.request.x, menu.request.y));
        try {
            menu_.open(*scene_.connection, scene_.screen.visual, scene_.screen.depth,
                       scene_.screen.colormap, std::move(menu), area);
        } catch (const NativeXcbResourceFailed&) {
            const NativeX11MenuResult closed = menu_.close();
            report_menu(closed ? closed : NativeX11MenuOutcome{ticket, 0});
            return;
        }
    }
    if (menu_.is_open() && menu_.ticket() == command.ticket &&
        (command.first_step || command.activate)) {
        report_menu(menu_.navigate(command.first_step,
                                   static_cast<std::int32_t>(std::clamp<std::int64_t>(
                                       command.further_steps, -1'000'000, 1'000'000)),
                                   command.activate));
    }
}

void NativeX11Popups::apply_panel_request(NativeX11Pending::PanelCommand& command) {
    if (command.close_ticket != 0) {
        if (panel_.shown() && panel_.frame().panel_generation == command.close_ticket)
            close_panel();
        return;
    }
    Linux::NativePanelFrame& frame = command.panel;
    const std::optional<PresentedFrameKey> shown_key = presented_key();
    const NativeX11Placement anchor = placement_of(command.anchor);
    if (!shown_key || !shown_key->toolbar_wanted || !X11::panel_anchor_current(anchor, shown_key) ||
        !Linux::flag_set(frame.alive)) {
        // Dropped without an event: the panel belongs to a frame no longer shown.
        std::lock_guard lock(scene_.mutex);
        scene_.shown.forget_panel(frame.panel_generation, &frame.alive);
        return;
    }
    panel_anchor_ = command.anchor;
    ports_.end_pointer_interaction();
    report_menu(menu_.close());

    std::optional<ToolbarBox> toolbar;
    if (const NativeX11Window& shown = scene_.presented.window[1];
        shown.window != 0 && shown.mapped)
        toolbar = ToolbarBox{shown.x, shown.y, shown.image.width, shown.image.height};
    const std::optional<PanelPlacement> placed = place_panel_frame(
        frame, toolbar,
        [this](std::int32_t x, std::int32_t y) { return rect_of(ports_.work_area(x, y)); });
    if (!placed) {
        // Beside a toolbar that is not shown: nowhere to go.
        std::lock_guard lock(scene_.mutex);
        scene_.shown.forget_panel(frame.panel_generation, &frame.alive);
        return;
    }
    // A panel by the toolbar keeps clear of it whatever else it keeps clear of.
    const std::optional<UI::MenuRect> stands_by =
        frame.toolbar_slot && toolbar
            ? std::optional(UI::MenuRect{toolbar->x, toolbar->y, toolbar->width, toolbar->height})
            : std::nullopt;
    frame.origin = placed->origin;
    const UI::MenuRect area = placed->work_area;
    std::optional<UI::MenuRect> avoid;
    std::int32_t gap = 0;
    const bool same_opening = panel_.shown() && panel_.frame().alive == frame.alive;
    if (frame.kind == Linux::PanelKind::kClipboard && !same_opening) {
        // Keep clear of the caret, or of the focused application window, so the
        // text being worked on stays visible.
        const Linux::AnchorBody& caret = scene_.presented_frame->frame.caret_anchor;
        const PanelAvoid kept =
            panel_avoid(caret_in_screen_space(caret, scene_.layout.mapping), caret.scale, area,
                        focused_window_rect(*scene_.connection), frame.scale);
        avoid = kept.rect;
        gap = kept.margin;
    }
    try {
        panel_.show(*scene_.connection, scene_.screen.visual, scene_.screen.depth,
                    scene_.screen.colormap, std::move(frame), anchor, area, avoid, gap, stands_by);
    } catch (const NativeXcbResourceFailed&) {
        close_panel();
    }
}

void NativeX11Popups::serve_timers(std::uint64_t now_ns) {
    if (const NativeX11MenuResult left = menu_.expire_leave_timer(now_ns)) report_menu(left);
    if (menu_.is_open()) menu_.poll_preview();
}

NativeX11ClipboardPanel NativeX11Popups::clipboard_panel() const {
    NativeX11ClipboardPanel shown;
    if (!panel_.shown()) return shown;
    const Linux::NativePanelFrame& frame = panel_.frame();
    shown.ticket = frame.panel_generation;
    shown.open = frame.alive;
    shown.copy_limit = frame.kind == Linux::PanelKind::kClipboard
                           ? Linux::NativePanelFrame::kMaxLongInputText
                           : Linux::NativePanelFrame::kMaxInputText;
    shown.paste_limit = frame.input_text_limit();
    shown.anchor_current = panel_anchor_current();
    return shown;
}

}  // namespace Tesselink::X11
