// The link thread: the user bus, the Hello exchange, the turn and its poll, the
// event queue towards the controller and the link's drop.

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "common/stderr_line.h"
#include "display/shell/native_shell_surfaces_impl.h"
#include "display/shell/native_wayland_clipboard.h"
#include "display/shell/shell_composition.h"
#include "skin/native_skin_wake.h"
#include "ui/port/menu_preview_state.h"
#include "ui/port/native_helper_launcher.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint64_t kMs = 1000000;
constexpr std::uint64_t kHelloRetryNs = 2000 * kMs;
constexpr std::uint64_t kHelloWaitNs = 1000 * kMs;
constexpr std::uint64_t kRelinkNs = 250 * kMs;
// Event signals: 200 a second, with a burst of 400, is several times what a pointer
// held over the candidate window sends.
constexpr std::uint64_t kEventSpacingNs = 5 * kMs;
constexpr std::uint64_t kEventBurst = 400;
constexpr std::uint64_t kDropReportNs = 10000 * kMs;
// A flood past the rate stops the bus sending Event signals for a while.
constexpr std::uint64_t kEventPauseNs = 1000 * kMs;
constexpr std::size_t kStopServingAt = 8;
constexpr std::size_t kStopProcessingAt = 16;
constexpr int kBusMessagesPerTurn = 32;
constexpr int kBackPressurePollMs = 10;
constexpr std::uint64_t kPreviewPollNs = 30 * kMs;
constexpr std::chrono::milliseconds kPreviewStopWait{500};

// Kinds that answer a request or close a panel: bounded by the requests in flight,
// and the controller waits for each of them.
bool answers_request(const NativeSkinBackendEvent& event) {
    if (event.kind == NativeSkinBackendEvent::kMenuResult) return true;
    if (event.kind != NativeSkinBackendEvent::kPanel) return false;
    const std::uint32_t code = event.panel.kind;
    return code == NativePanelEvent::kCloseRequest || code == NativePanelEvent::kCopyFinished ||
           code == NativePanelEvent::kPasteFinished;
}

bool equal_surface_identity(const NativeSkinBackendEvent& a, const NativeSkinBackendEvent& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == NativeSkinBackendEvent::kDisplay) return true;
    return a.token == b.token && a.generation == b.generation && a.role == b.role &&
           a.ticket == b.ticket;
}

void drain(int fd) {
    std::uint64_t value = 0;
    while (::read(fd, &value, sizeof value) == sizeof value) {
    }
}

}  // namespace

std::uint64_t NativeShellSurfaces::Impl::now_ns() const {
    if (seam.clock) return seam.clock();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void NativeShellSurfaces::Impl::link_loop() {
    try {
        if (!options.settings_program.empty()) {
            launcher = std::make_unique<NativeHelperLauncher>(options.settings_program);
        }
    } catch (const std::exception& error) {
        write_stderr_line(std::string("Native Host: shell backend: no helper launcher (") +
                          error.what() + ")");
    }
    while (!stopping.load()) {
        bool keep_going = true;
        try {
            turn();
        } catch (const std::exception& error) {
            // One failed turn costs the link, never the thread: the host would type on
            // without a candidate window until restarted.
            write_stderr_line(std::string("Native Host: shell link turn failed (") + error.what() +
                              ")");
            try {
                drop_link();
            } catch (const std::exception&) {
                keep_going = false;
            }
        }
        if (poll_failed) keep_going = false;
        if (!keep_going) break;
    }
    try {
        shutdown();
    } catch (const std::exception&) {
        close_bus();
    }
}

void NativeShellSurfaces::Impl::turn() {
    if (seam.turn_hook) seam.turn_hook();
    deliver();
    if (queue.size() >= kStopServingAt) {
        pollfd fd{wake_fd, POLLIN, 0};
        if (::poll(&fd, 1, kBackPressurePollMs) > 0 && (fd.revents & POLLIN)) drain(wake_fd);
        return;
    }
    const std::uint64_t now = now_ns();
    if (bus == nullptr && now >= next_hello_ns) open_bus();
    if (bus != nullptr && !hello_pending && !link_up() && now_ns() >= next_hello_ns) send_hello();
    apply_requests();
    if (launcher) launcher->reap();
    if (bus != nullptr) {
        process_bus();
        if (bus != nullptr) resume_events();
        // A bus lost in this turn ends it; one that was not there lets the turn go on
        // to its poll, which waits for the next time to open it.
        if (bus == nullptr) return;
    }
    apply_due_display();
    check_deadlines();
    check_clipboard_deadlines();
    serve_clipboard();

    std::array<pollfd, 4> fds{};
    fds[0] = {wake_fd, POLLIN, 0};
    fds[1] = {-1, 0, 0};
    if (bus != nullptr) {
        const int events = sd_bus_get_events(bus);
        fds[1] = {sd_bus_get_fd(bus), static_cast<short>(events < 0 ? 0 : events), 0};
    }
    fds[2] = {launcher ? launcher->notification_fd() : -1, POLLIN, 0};
    fds[3] = {clipboard_fd(), POLLIN, 0};
    const int r = ::poll(fds.data(), fds.size(), poll_timeout_ms());
    if (r < 0) {
        if (errno != EINTR) poll_failed = true;
        return;
    }
    if (fds[0].revents & POLLIN) drain(wake_fd);
    if (bus != nullptr && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL))) {
        drop_link();
        close_bus();
    }
}

void NativeShellSurfaces::Impl::open_bus() {
    if (sd_bus_open_user(&bus) < 0) {
        bus = nullptr;
        next_hello_ns = now_ns() + kHelloRetryNs;
        return;
    }
    (void)sd_bus_set_method_call_timeout(bus, ShellProtocol::kCallTimeoutUs);
    events_resume_ns.reset();
    const bool matched =
        match_events() &&
        sd_bus_match_signal(bus, &owner_match, ShellProtocol::kDbusName, ShellProtocol::kDbusPath,
                            ShellProtocol::kDbusName, ShellProtocol::kNameOwnerChanged,
                            &Impl::on_name_owner_changed, this) >= 0;
    if (!matched) {
        drop_link();
        close_bus();
        next_hello_ns = now_ns() + kHelloRetryNs;
    }
}

void NativeShellSurfaces::Impl::close_bus() {
    event_match = sd_bus_slot_unref(event_match);
    owner_match = sd_bus_slot_unref(owner_match);
    hello_call = sd_bus_slot_unref(hello_call);
    hello_pending = false;
    for (auto& [ticket, surface] : book.surfaces()) {
        surface->call_slot = sd_bus_slot_unref(surface->call_slot);
    }
    for (auto& flight : clipboard) {
        if (flight) flight->call = sd_bus_slot_unref(flight->call);
    }
    if (bus != nullptr) bus = sd_bus_flush_close_unref(bus);
}

void NativeShellSurfaces::Impl::send_hello() {
    hello_call = sd_bus_slot_unref(hello_call);
    const int r = sd_bus_call_method_async(bus, &hello_call, ShellProtocol::kBusName,
                                           ShellProtocol::kObjectPath, ShellProtocol::kInterface,
                                           ShellProtocol::kHello, &Impl::on_hello_reply, this, "");
    hello_pending = r >= 0;
    last_hello_ns = now_ns();
    next_hello_ns = *last_hello_ns + (hello_pending ? kHelloWaitNs : kHelloRetryNs);
}

void NativeShellSurfaces::Impl::greet_new_owner() {
    next_hello_ns = last_hello_ns ? *last_hello_ns + kRelinkNs : 0;
}

bool NativeShellSurfaces::Impl::match_events() {
    // Only the name's owner may send Event: the bus drops everybody else's.
    return sd_bus_match_signal(bus, &event_match, ShellProtocol::kBusName,
                               ShellProtocol::kObjectPath, ShellProtocol::kInterface,
                               ShellProtocol::kEventSignal, &Impl::on_event_signal, this) >= 0;
}

void NativeShellSurfaces::Impl::resume_events() {
    if (!events_resume_ns || bus == nullptr || now_ns() < *events_resume_ns) return;
    events_resume_ns.reset();
    // No fresh burst: a flood still going pauses the match again at once.
    event_slot_ns = now_ns() + (kEventBurst - 1) * kEventSpacingNs;
    if (!match_events()) {
        drop_link();
        close_bus();
    }
}

bool NativeShellSurfaces::Impl::admit_event() {
    const std::uint64_t now = now_ns();
    // A pace of one signal per spacing, of which a burst may be taken ahead.
    const std::uint64_t slot = std::max(event_slot_ns, now);
    if (slot - now > (kEventBurst - 1) * kEventSpacingNs) {
        ++dropped_events;
        ++unreported_drops;
        if (event_match != nullptr) {
            // Reading and matching each signal is what a flood costs, before any
            // limit here: the bus is told to stop sending them for a while. (Those it
            // sends meanwhile are neither read nor counted.) Once back, the pace
            // gives no fresh burst, so a flood still going pauses it again at once.
            event_match = sd_bus_slot_unref(event_match);
            events_resume_ns = now + kEventPauseNs;
            ++event_pauses;
            if (seam.events_paused) seam.events_paused(now);
        }
        if (!drops_reported_ns || now - *drops_reported_ns >= kDropReportNs) {
            write_stderr_line("Native Host: shell backend: dropped " +
                              std::to_string(unreported_drops) + " Event signals past the rate (" +
                              std::to_string(dropped_events) + " in all), stopped listening " +
                              std::to_string(event_pauses) + " times for " +
                              std::to_string(kEventPauseNs / kMs) + " ms");
            unreported_drops = 0;
            drops_reported_ns = now;
        }
        return false;
    }
    event_slot_ns = slot + kEventSpacingNs;
    return true;
}

void NativeShellSurfaces::Impl::process_bus() {
    for (int i = 0; i < kBusMessagesPerTurn && queue.size() < kStopProcessingAt; ++i) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            drop_link();
            close_bus();
            return;
        }
        if (r == 0) return;
    }
}

void NativeShellSurfaces::Impl::check_deadlines() {
    const std::uint64_t now = now_ns();
    std::vector<std::uint64_t> due;
    for (const auto& [ticket, surface] : book.surfaces()) {
        if (surface->awaiting_answer && surface->answer_deadline_ns <= now) due.push_back(ticket);
    }
    for (const std::uint64_t ticket : due) {
        ShellSurface* surface = book.find(ticket);
        if (surface == nullptr) continue;
        if (!surface->retiring) {
            fail_surface(*surface);
            if (!surface->retiring) begin_retire(*surface);
            publish_display();
        } else {
            surface->awaiting_answer = false;
            surface->call_slot = sd_bus_slot_unref(surface->call_slot);
            if (surface->retire_count < surface->retire_revisions.size()) {
                if (!send_surface_call(*surface, ShellProtocol::kRetire)) {
                    surface->answer_deadline_ns = 0;
                }
            }
        }
    }
}

int NativeShellSurfaces::Impl::poll_timeout_ms() const {
    std::optional<std::uint64_t> earliest;
    const auto consider = [&](std::uint64_t at) {
        if (!earliest || at < *earliest) earliest = at;
    };
    // A pending Hello ends by its reply or the bus's own time-out, not by this time.
    if (!link_up() && !hello_pending) consider(next_hello_ns);
    for (const auto& [ticket, surface] : book.surfaces()) {
        if (surface->awaiting_answer) consider(surface->answer_deadline_ns);
    }
    // An animated candidate window is drawn again at its refresh time, which only a
    // link can carry.
    if (const auto candidate = book.surfaces().find(current[ShellRole::kCandidate]);
        link_up() && candidate != book.surfaces().end()) {
        if (const auto refresh = shell_refresh_deadline(candidate->second.get())) {
            consider(*refresh);
        }
    }
    if (const auto clipboard_at = clipboard_deadline()) consider(*clipboard_at);
    if (events_resume_ns && bus != nullptr) consider(*events_resume_ns);
    if (display_publish_pending) consider(next_display_ns);
    // A finished preview is only noticed by looking.
    if (menu_preview_busy()) consider(now_ns() + kPreviewPollNs);
    if (bus != nullptr) {
        std::uint64_t usec = 0;
        if (sd_bus_get_timeout(bus, &usec) >= 0 && usec != UINT64_MAX) {
            consider(usec > UINT64_MAX / 1000 ? UINT64_MAX : usec * 1000);
        }
    }
    if (!earliest) return -1;
    const std::uint64_t now = now_ns();
    if (*earliest <= now) return 0;
    const std::uint64_t ms = (*earliest - now) / kMs + 1;
    return ms > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void NativeShellSurfaces::Impl::emit(NativeSkinBackendEvent event) {
    if (event.kind <= NativeSkinBackendEvent::kFailed) {
        std::erase_if(queue, [&](const NativeSkinBackendEvent& queued) {
            return equal_surface_identity(queued, event);
        });
        queue.push_back(std::move(event));
    } else if (answers_request(event) || queue.size() < kStopServingAt) {
        queue.push_back(std::move(event));
    }
    deliver();
}

void NativeShellSurfaces::Impl::deliver() {
    bool handed = false;
    while (!queue.empty()) {
        if (!sink || !sink(queue.front())) break;
        queue.pop_front();
        handed = true;
    }
    // The controller's tick wakes this thread; waking it back on every turn would make
    // the two wake each other for ever.
    if ((handed || !queue.empty()) && options.skin_wake) (void)options.skin_wake->wake();
}

void NativeShellSurfaces::Impl::drop_link() {
    if (!link_up()) return;
    extension_name.clear();
    instance.clear();
    hello_pending = false;
    hello_call = sd_bus_slot_unref(hello_call);
    for (auto& [ticket, surface] : book.surfaces()) {
        surface->call_slot = sd_bus_slot_unref(surface->call_slot);
        if (surface->role <= ShellRole::kToolbar) {
            if (surface->alive) *surface->alive = false;
            emit(make_surface_event(NativeSkinBackendEvent::kFailed, *surface, true));
        } else {
            fail_surface(*surface);
        }
        surface->shown = false;
        surface->awaiting_answer = false;
    }
    forget_pointer(false);
    deferred_panel.reset();
    fail_clipboard_requests();
    next_hello_ns = now_ns() + kRelinkNs;
}

void NativeShellSurfaces::Impl::shutdown() {
    if (link_up()) {
        for (auto& [ticket, surface] : book.surfaces()) {
            if (!surface->retiring) begin_retire(*surface);
        }
    }
    drop_link();
    close_bus();
    book.surfaces().clear();
    launcher.reset();
    wayland_clipboard.reset();
    // Preview functions draw for menus of this backend; let them finish first.
    (void)UI::wait_for_menu_preview_jobs(kPreviewStopWait);
}

}  // namespace Tesselink::Linux
