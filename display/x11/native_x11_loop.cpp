// The X thread: one turn after another, connecting when there is no connection,
// serving what the port recorded, and resetting and reconnecting after any failure.
// Typing never waits for any of this: a display that is missing, dead or frozen only
// means that requests needing it are answered at once as failed.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "common/stderr_line.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_x11_loop_timing.h"
#include "display/x11/native_x11_surfaces_impl.h"
#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_reply_routines.h"

namespace Tesselink::X11 {

using Linux::NativeSkinBackendEvent;

void NativeX11Surfaces::Impl::run() {
    while (!stopping.load()) {
        bool lost = false;
        try {
            turn();
            continue;
        } catch (const NativeXcbConnectionLost&) {
            lost = true;
        } catch (...) {
        }
        try {
            teardown();
        } catch (...) {
            link.drop();
            counters.connected.store(false);
        }
        if (lost && options.on_lost && !stopping.exchange(true)) {
            try {
                options.on_lost();
            } catch (...) {
            }
            break;
        }
        if (stopping.load()) break;
        link.failed(steady_clock_ns());
    }
    leave();
}

void NativeX11Surfaces::Impl::turn() {
    if (!outbox.drain()) {
        // The controller cannot take events now; its next port call wakes us.
        wakeups.wait_for_wake();
        return;
    }
    NativeX11Pending early;
    {
        std::lock_guard lock(mutex);
        early.settings_page = std::exchange(pending.settings_page, std::nullopt);
        early.motion = std::exchange(pending.motion, std::nullopt);
        early.screenshot = std::exchange(pending.screenshot, false);
    }
    if (pointer.state().interaction && !pointer.interaction_valid()) pointer.end_interaction();
    if (early.motion) pointer.join_selection_motion(std::move(*early.motion));
    early.motion.reset();
    wakeups.serve_helpers(early);
    if (link.due(steady_clock_ns())) connect();
    if (stopping.load()) return;
    // Held by the backend, not by this turn: whatever a failing step leaves of them
    // is answered by the teardown.
    NativeX11Pending& taken = held;
    {
        std::lock_guard lock(mutex);
        taken.stage = std::exchange(pending.stage, std::nullopt);
        taken.present = std::exchange(pending.present, std::nullopt);
        taken.retired = std::exchange(pending.retired, std::nullopt);
        taken.releases = std::exchange(pending.releases, {});
        release_in_use.fill(false);
        taken.menu = std::exchange(pending.menu, std::nullopt);
        taken.panel = std::exchange(pending.panel, std::nullopt);
        taken.copy = std::exchange(pending.copy, std::nullopt);
        taken.paste = std::exchange(pending.paste, std::nullopt);
    }
    const bool frame_taken = taken.present.has_value();
    if (taken.present) windows.take_over_present(*std::exchange(taken.present, std::nullopt));
    windows.apply_retire(taken);
    for (auto& release : taken.releases)
        if (release) windows.drop_surface_role(*std::exchange(release, std::nullopt));
    std::optional<UI::MenuRect> keyboard;
    if (link.connection()) {
        publish_display();
        // Each request leaves the held records as it is handed to the step that
        // answers it, also when that step fails.
        if (taken.stage) {
            NativeX11Pending::Stage stage = *std::exchange(taken.stage, std::nullopt);
            windows.apply_stage(stage);
        }
        windows.present_publication();
        if (frame_taken) windows.redraw_presented();
        popups.keep_menu_current();
        keyboard = popups.panel().keyboard_rect();
        if (taken.menu) {
            // The moved-from command keeps its kind and ticket for the teardown,
            // which answers it unless the popup has it open by then.
            NativeX11Pending::MenuCommand command = std::move(*taken.menu);
            popups.apply_menu_request(command);
            taken.menu.reset();
        }
        popups.keep_panel_current();
        if (taken.panel) {
            // Likewise its ticket and revision, unless the panel window shows it.
            NativeX11Pending::PanelCommand command = std::move(*taken.panel);
            popups.apply_panel_request(command);
            taken.panel.reset();
        }
        if (taken.copy) {
            NativeX11Pending::Copy copy = *std::exchange(taken.copy, std::nullopt);
            clipboard.serve_copy(*link.connection(), std::move(copy));
        }
        if (taken.paste) {
            NativeX11Pending::Paste paste = *std::exchange(taken.paste, std::nullopt);
            clipboard.begin_paste(*link.connection(), std::move(paste));
        }
    }
    answer_unserved(taken);
    if (link.connection()) {
        dispatch_events();
        if (xcb_connection_has_error(link.connection()->connection()) != 0)
            throw NativeXcbConnectionLost{};
        windows.animation_tick();
        windows.settle_deferred_checks();
        if (popups.panel().keyboard_rect() != keyboard) windows.replace_candidate();
        clipboard.expire_paste(*link.connection());
        popups.serve_timers(steady_clock_ns());
        windows.mirror_counters();
    }
    if (outbox.size() == 0) wait();
}

void NativeX11Surfaces::Impl::connect() {
    const std::uint64_t number = counters.connection_number.load();
    if (number == std::numeric_limits<std::uint64_t>::max()) {
        stopping.store(true);
        return;
    }
    counters.connection_number.store(number + 1);
    counters.connect_attempts.fetch_add(1);
    link.open(number + 1);
    try {
        setup_display();
    } catch (const NativeXcbResourceFailed&) {
        // A refused colormap or event mask leaves a display the backend cannot use.
        throw NativeXcbConnectionLost{};
    }
    counters.setups.fetch_add(1);
    counters.connected.store(true);
    // After the counters, so that whoever takes this event finds them updated.
    publish_display();
    // Only a setup that got as far as its first publication ends the backoff: one
    // that fails there again and again must not retry every 50 ms.
    link.succeeded();
}

void NativeX11Surfaces::Impl::setup_display() {
    NativeXcbInterrupt::Guard guard(link.connection()->interrupt());

    publisher.reset();
    desktop.reset();
    windows.reset_serials(counters.connection_number.load());

    link.set_up_screen();

    refresh_desktop_settings();
    refresh_monitors();
}

void NativeX11Surfaces::Impl::refresh_desktop_settings() {
    const bool animations_changed = desktop.refresh_settings(*link.connection());
    counters.settings_reads.fetch_add(1);
    // The candidate window's layout is kept for animations only: a shown one is
    // drawn again under the new setting.
    if (animations_changed && !windows.presented().empty() &&
        windows.presented().window[Linux::SurfaceRole::kCandidate].mapped)
        windows.redraw_pair();
}

void NativeX11Surfaces::Impl::refresh_monitors() {
    desktop.refresh_monitors(*link.connection(), link.screen().randr_first_event != 0);
    publisher.invalidate_pointer_cache();
    counters.monitor_reads.fetch_add(1);
}

NativeMonitor NativeX11Surfaces::Impl::cached_work_area(std::int32_t x, std::int32_t y) {
    return desktop.work_area(*link.connection(), x, y);
}

void NativeX11Surfaces::Impl::publish_display() {
    NativeDisplayInputs inputs;
    inputs.monitors = desktop.layout().monitors;
    inputs.desktop_scale = desktop.settings().scale;
    inputs.mapping = desktop.layout().mapping;
    if (const std::optional<NativeX11Pending::Present>& frame = windows.presented_frame()) {
        inputs.presented_caret = &frame->frame.caret_anchor;
        inputs.presented_sequence = frame->sequence;
    }
    inputs.current_sequence = frames.current();
    if (const NativeSurfacePair& presented = windows.presented();
        !presented.empty() && presented.window[1].mapped)
        inputs.toolbar_position = PointerPosition{presented.window[1].x, presented.window[1].y};
    inputs.candidate_serial = windows.serial(Linux::SurfaceRole::kCandidate);
    inputs.toolbar_serial = windows.serial(Linux::SurfaceRole::kToolbar);
    inputs.connection_number = counters.connection_number.load();
    inputs.screen_depth = link.screen().depth;
    (void)publisher.publish(inputs);
}

void NativeX11Surfaces::Impl::forget_shown_menu(std::uint64_t ticket) {
    std::lock_guard lock(mutex);
    shown.forget_menu(ticket);
}

void NativeX11Surfaces::Impl::forget_shown_panel(const Linux::NativePanelFrame& frame) {
    // A command moved on to the panel window keeps its ticket, not its flag.
    std::lock_guard lock(mutex);
    shown.forget_panel(frame.panel_generation, frame.alive ? &frame.alive : nullptr);
}

void NativeX11Surfaces::Impl::answer_unserved(NativeX11Pending& taken) {
    // Until windows are drawn (and, for menus and panels, while there is no
    // display), every request that needs one is answered as teardown answers it,
    // so the controller never waits for a surface or an outcome that will not come.
    // What an answer names leaves the port's shown records: nothing is copied into,
    // pasted into or navigated in it any more.
    using Linux::NativePanelEvent;
    if (taken.stage) {
        NativeSkinBackendEvent failed;
        failed.kind = NativeSkinBackendEvent::kFailed;
        failed.token = taken.stage->publication->token;
        failed.generation = taken.stage->publication->generation;
        failed.role = Linux::SurfaceRole::kCandidate;
        taken.stage.reset();
        outbox.emit(std::move(failed));
    }
    if (taken.menu) {
        const NativeX11Pending::MenuCommand command = *std::exchange(taken.menu, std::nullopt);
        if (command.kind == NativeX11Pending::MenuCommand::kShow) {
            forget_shown_menu(command.ticket);
            outbox.emit(menu_closed_event(command.ticket));
        }
    }
    if (taken.panel) {
        const NativeX11Pending::PanelCommand command = *std::exchange(taken.panel, std::nullopt);
        if (command.close_ticket == 0) {
            forget_shown_panel(command.panel);
            outbox.emit(panel_answer_event(NativePanelEvent::kCloseRequest,
                                           command.panel.panel_generation,
                                           command.panel.panel_revision));
        }
    }
    if (taken.copy) {
        const NativeX11Pending::Copy copy = *std::exchange(taken.copy, std::nullopt);
        outbox.emit(
            panel_answer_event(NativePanelEvent::kCopyFinished, copy.ticket, copy.revision));
    }
    if (taken.paste) {
        const NativeX11Pending::Paste paste = *std::exchange(taken.paste, std::nullopt);
        outbox.emit(
            panel_answer_event(NativePanelEvent::kPasteFinished, paste.ticket, paste.revision));
    }
}

void NativeX11Surfaces::Impl::wait() {
    const int x_fd =
        link.connection() ? xcb_get_file_descriptor(link.connection()->connection()) : -1;
    // The next connection attempt, the leave timer of an attached menu, the paste
    // deadline and, while a menu preview is being made, a short tick; an idle thread
    // sleeps without limit.
    const std::uint64_t now = steady_clock_ns();
    std::optional<std::uint64_t> deadline_ns = wait_deadline(
        link.next_attempt_ns(), popups.menu().leave_deadline(), popups.menu().preview_busy(), now);
    // A paste whose owner never answers ends at its deadline, not at the next wake.
    if (const std::optional<std::uint64_t> paste = clipboard.paste_deadline())
        deadline_ns = deadline_ns ? std::min(*deadline_ns, *paste) : *paste;
    // The next animation step, and the round trip that settles pictures sent
    // without one once frames stop.
    if (const std::optional<std::uint64_t> windows_due = windows.deadline())
        deadline_ns = std::min(deadline_ns.value_or(*windows_due), *windows_due);
    const int timeout = poll_timeout_ms(deadline_ns, now);
    switch (wakeups.wait(x_fd, timeout)) {
        case NativeX11Wakeups::Woken::kWoken:
            return;
        case NativeX11Wakeups::Woken::kDisplayHungUp:
            throw NativeXcbConnectionLost{};
        case NativeX11Wakeups::Woken::kPollFailed:
            break;
    }
    if (link.connection()) throw NativeXcbConnectionLost{};
    // Nothing can wake this thread any more: give up as on a lost display.
    write_stderr_line("Native Host: display thread cannot wait: poll failed");
    stopping.store(true);
}

void NativeX11Surfaces::Impl::leave() {
    try {
        teardown();
    } catch (...) {
        link.drop();
        counters.connected.store(false);
    }
    std::optional<NativeX11Pending::Stage> stage;
    std::optional<NativeX11Pending::Present> present;
    {
        std::lock_guard lock(mutex);
        stage = std::exchange(pending.stage, std::nullopt);
        present = std::exchange(pending.present, std::nullopt);
    }
    // The publication lease and the frame are released here, outside the lock.
}

std::uint64_t NativeX11Surfaces::Impl::steady_clock_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace Tesselink::X11
