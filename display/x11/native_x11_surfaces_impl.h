#pragma once

// The inside of NativeX11Surfaces, shared by the port (native_x11_surfaces.cpp), the
// X thread's loop (native_x11_loop.cpp), its event dispatch (native_x11_dispatch.cpp)
// and its teardown (native_x11_teardown.cpp). Private to the backend.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "display/x11/native_desktop_settings.h"
#include "display/x11/native_display_publisher.h"
#include "display/x11/native_event_outbox.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_frame_sequence.h"
#include "display/x11/native_monitors.h"
#include "display/x11/native_surface_records.h"
#include "display/x11/native_x11_clipboard.h"
#include "display/x11/native_x11_counters.h"
#include "display/x11/native_x11_desktop.h"
#include "display/x11/native_x11_link.h"
#include "display/x11/native_x11_pointer.h"
#include "display/x11/native_x11_pointer_hits.h"
#include "display/x11/native_x11_popups.h"
#include "display/x11/native_x11_shown_popups.h"
#include "display/x11/native_x11_surfaces.h"
#include "display/x11/native_x11_tooltip.h"
#include "display/x11/native_x11_wakeups.h"
#include "display/x11/native_x11_windows.h"

namespace Tesselink::X11 {

struct NativeX11Surfaces::Impl {
    Impl(Linux::HostSkinPublicationStore& store_in, Sink sink_in, Options options_in);
    ~Impl();

    // Caller's thread.
    void stop();
    void interrupt_if(const std::function<bool(const NativeXcbInterrupt&)>& applies) const;

    // X thread (native_x11_loop.cpp).
    void run();
    void turn();
    void connect();
    void setup_display();
    void refresh_desktop_settings();
    void refresh_monitors();
    void publish_display();
    // Answers the stage, menu, panel, copy and paste requests left in `taken`.
    void answer_unserved(NativeX11Pending& taken);
    // The port refuses to navigate the menu, or to copy and paste for the panel,
    // once its ending was reported. X thread, without the mutex held.
    void forget_shown_menu(std::uint64_t ticket);
    void forget_shown_panel(const Linux::NativePanelFrame& frame);
    void wait();
    void leave();
    // X thread (native_x11_dispatch.cpp).
    void dispatch_events();
    // X thread (native_x11_teardown.cpp).
    void teardown();
    [[nodiscard]] static std::uint64_t steady_clock_ns();
    // The work area at a point from the desktop properties kept for this connection.
    [[nodiscard]] NativeMonitor cached_work_area(std::int32_t x, std::int32_t y);

    // Set at construction, read by every thread.
    Linux::HostSkinPublicationStore& store;
    Options options;
    std::shared_ptr<NativeXcbIoWatchdog> watchdog;
    NativeX11Wakeups wakeups;
    std::atomic<bool> stopping{false};

    // Guarded by mutex.
    std::mutex mutex;
    NativeX11Pending pending;
    std::array<bool, NativeX11Pending::kReleaseEntries> release_in_use{};
    NativeX11ShownPopups shown;
    NativeFrameSequence frames{stopping};

    // Written by the X thread, read by any thread.
    NativeX11Counters counters;

    // X thread only, by concern.
    // The connection, what setup chose for it, and the backoff after a failure.
    NativeX11Link link;
    // Every event for the controller.
    NativeEventOutbox outbox;
    // The desktop: settings, monitors, the display state published from them, and
    // the settings program's window.
    NativeX11Desktop desktop;
    NativeDisplayPublisher publisher;
    // The turn: what it took over from the port and has not handed on yet.
    NativeX11Pending held;
    // The toolbar's tooltip.
    NativeX11Tooltip tooltip;
    // The pairs: their windows, the frame shown, serials and what was released.
    NativeX11Windows windows{
        {store, options.toolbar_switch, mutex, pending, frames, counters, link.connection(),
         link.screen(), desktop, publisher, outbox, tooltip, pointer, popups},
        {[this] { publish_display(); }, [] { return steady_clock_ns(); }}};
    // The menu and the panel.
    NativeX11Popups popups{
        {mutex, shown, outbox, windows.presented(), windows.presented_frame(), link.connection(),
         link.screen(), desktop.layout()},
        {[this] { pointer.end_interaction(); },
         [this]() -> const std::optional<Linux::StampedHostIntent>& {
             return pointer.state().hover;
         },
         [this](std::int32_t x, std::int32_t y) { return cached_work_area(x, y); }}};
    // The pointer on the pair: hover, clicks, context menus and toolbar drags.
    NativeX11Pointer pointer{
        {store, link.connection(), windows.presented(), windows.presented_frame(),
         desktop.settings(), publisher, outbox, tooltip, popups.menu(), popups.panel(),
         link.screen()},
        {[this] { windows.redraw_pair(); },
         [this](const NativeX11MenuResult& outcome) { popups.report_menu(outcome); },
         [this](std::int32_t x, std::int32_t y) { return cached_work_area(x, y); }}};
    // The clipboard.
    NativeX11Clipboard clipboard;

    // Caller's thread (start, stop, destructor).
    std::thread thread;
    std::shared_ptr<ThreadEnd> thread_end;  // shared with the thread
    bool left_behind = false;               // a stop gave up waiting and detached the thread
};

}  // namespace Tesselink::X11
