#pragma once

// The X11 display backend as the skin controller sees it. Every port operation runs
// on the caller's thread: it checks its arguments, records the request under the
// backend's mutex and wakes the backend's own thread through an eventfd; the thread
// does the X work and reports back through the event sink. Never talks to X itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "display/x11/native_x11_pending.h"
#include "display/x11/native_xcb_connection.h"
#include "ui/port/native_skin_backend_event.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::Linux {
class NativeSkinWake;
}

namespace Tesselink::X11 {

class NativeXcbInterrupt;
class NativeXcbIoWatchdog;

class NativeX11Surfaces final : public Linux::NativeSkinBackendPort {
public:
    using Sink = std::function<bool(Linux::NativeSkinBackendEvent)>;

    struct Options {
        // When set, asked for an already connected display socket at each connect.
        std::function<NativeXcbConnection::Target()> connector;
        // Woken whenever the armed I/O deadline may have changed.
        std::shared_ptr<Linux::NativeSkinWake> wake;
        std::uint32_t io_deadline_ms = 1000;  // never 0
        std::function<void()> on_lost;        // the X thread gave up on the display
        // Empty: no helper launcher, settings pages and screenshots are refused.
        std::filesystem::path settings_program;
        bool toolbar_switch = false;
    };

    // Throws std::invalid_argument for a zero deadline before anything is opened,
    // std::runtime_error when no eventfd can be made, and passes the launcher's
    // exceptions on with nothing left open.
    NativeX11Surfaces(Linux::HostSkinPublicationStore& store, Sink sink, Options options);
    NativeX11Surfaces(Linux::HostSkinPublicationStore& store, Sink sink);
    ~NativeX11Surfaces() override;
    NativeX11Surfaces(const NativeX11Surfaces&) = delete;
    NativeX11Surfaces& operator=(const NativeX11Surfaces&) = delete;

    // What the X thread has done so far; any thread.
    struct Counters {
        std::uint64_t connect_attempts = 0;   // connections tried
        std::uint64_t setups = 0;             // connections set up
        std::uint64_t settings_reads = 0;     // desktop settings read
        std::uint64_t monitor_reads = 0;      // monitor lists read
        std::uint64_t connection_number = 0;  // of the current or the last connection
        bool connected = false;               // a connection is set up and in use
        std::uint64_t server_grabs = 0;       // pairs swapped in under a server grab
        std::uint64_t swap_round_trips = 0;   // of the last swap, from its grab on
        std::uint64_t swap_requests = 0;
        std::uint64_t round_trips = 0;  // of the current connection, after a turn
        std::uint64_t requests = 0;
        bool animating = false;             // the shown candidate window asked for its next step
        std::uint64_t animation_steps = 0;  // candidate images uploaded by the animation
    };
    [[nodiscard]] Counters counters() const;
    // Before start only: `present(name)` has the last word on whether a server
    // extension the setup asks for ("SHAPE", "RANDR") counts as there, so a test can
    // set up a display without one.
    void set_extension_filter(std::function<bool(std::string_view)> present);

    // False once stopping; true when the thread runs (already or now). The thread is
    // named "tl-x11".
    [[nodiscard]] bool start();
    // Any number of times, also before start. Waits a bounded time for the thread:
    // one blocked in the system for longer is left running (see left_behind).
    void stop();
    // After stop: the thread did not end in time and runs on, blocked. It keeps the
    // backend's own state alive and frees it if it ever ends, but may still read the
    // publication store and call the sink and the wake, which must then stay valid
    // until the process exits.
    [[nodiscard]] bool left_behind() const;

    [[nodiscard]] bool stage(std::shared_ptr<const Linux::HostSkinPublication> publication,
                             Linux::NativeInputFrame frame, bool activated,
                             Linux::NativeModeStatus mode_status) override;
    void retire(std::uint64_t token, std::uint64_t candidate_epoch, std::uint64_t toolbar_epoch,
                bool interrupt) override;
    void present(Linux::NativeInputFrame frame, bool activated, Linux::NativeModeStatus mode_status,
                 std::uint64_t revision) override;
    // Releases the named surface.
    void update_placement(Linux::PlacementUpdate update) override;
    void wake() override;
    [[nodiscard]] bool start_selection_motion(Linux::NativeSelectionMotion motion) override;
    [[nodiscard]] bool show_menu(Linux::NativeMenuFrame frame) override;
    void close_menu(std::uint64_t ticket) override;
    [[nodiscard]] bool navigate_menu(std::uint64_t ticket, std::uint32_t navigation) override;
    [[nodiscard]] bool open_settings_page(int page) override;
    [[nodiscard]] bool start_screenshot() override;
    [[nodiscard]] bool show_panel(const Linux::NativePanelFrame& frame,
                                  const Linux::FrameAnchor& anchor) override;
    void close_panel(std::uint64_t panel_generation) override;
    [[nodiscard]] bool copy_text(std::string text, std::uint64_t panel_generation,
                                 std::uint64_t panel_revision, bool copy_flag) override;
    [[nodiscard]] bool request_paste(std::uint64_t panel_generation,
                                     std::uint64_t panel_revision) override;
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() override;
    void expire_deadlines(std::uint64_t now) override;

    // Takes every pending record over, leaving none, as the X thread does at a turn;
    // for a backend that was not started.
    [[nodiscard]] NativeX11Pending take_pending();
    // The watchdog whose current interrupt the port's interrupt steps fire.
    [[nodiscard]] const std::shared_ptr<NativeXcbIoWatchdog>& watchdog() const;
    // The eventfd the slots wake the thread through.
    [[nodiscard]] int wake_fd() const;

private:
    struct Impl;
    struct ThreadEnd;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::X11
