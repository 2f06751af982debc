#pragma once

// The display backend of GNOME Shell on Wayland: the host's surfaces are drawn by the
// shell extension on the user bus. Port operations run on the caller's thread and only
// record a request under one mutex, then wake the link thread ("tl-shell"), which
// alone talks to the bus and calls the event sink.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "display/shell/shell_requests.h"
#include "display/shell/shell_test_seam.h"
#include "ui/port/native_skin_backend_event.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::Linux {

class NativeSkinWake;

class NativeShellSurfaces final : public NativeSkinBackendPort {
public:
    using Sink = std::function<bool(NativeSkinBackendEvent)>;
    struct Options {
        std::shared_ptr<NativeSkinWake> skin_wake;  // woken by the link thread
        // Empty: settings pages and screenshots are refused.
        std::filesystem::path settings_program;
        bool toolbar_switch = false;  // handed to the toolbar composition
    };

    // Never fails for want of an eventfd or of randomness: start refuses then.
    NativeShellSurfaces(HostSkinPublicationStore& store, Sink sink, Options options);
    // Tests: the same with some of the backend's parts replaced.
    NativeShellSurfaces(HostSkinPublicationStore& store, Sink sink, Options options,
                        ShellTestSeam seam);
    ~NativeShellSurfaces() override;
    NativeShellSurfaces(const NativeShellSurfaces&) = delete;
    NativeShellSurfaces& operator=(const NativeShellSurfaces&) = delete;

    // False without an eventfd or a session id, when the thread already runs, or when
    // it cannot be made.
    [[nodiscard]] bool start();
    // Any number of times; joins the thread.
    void stop();

    [[nodiscard]] bool stage(std::shared_ptr<const HostSkinPublication> publication,
                             NativeInputFrame frame, bool activated,
                             NativeModeStatus mode_status) override;
    void retire(std::uint64_t token, std::uint64_t candidate_epoch, std::uint64_t toolbar_epoch,
                bool interrupt) override;
    void present(NativeInputFrame frame, bool activated, NativeModeStatus mode_status,
                 std::uint64_t revision) override;
    // Releases the named surface (at most four wait; a fifth is dropped).
    void update_placement(PlacementUpdate update) override;
    void wake() override;
    [[nodiscard]] bool start_selection_motion(NativeSelectionMotion motion) override;
    [[nodiscard]] bool show_menu(NativeMenuFrame frame) override;
    void close_menu(std::uint64_t ticket) override;
    [[nodiscard]] bool navigate_menu(std::uint64_t ticket, std::uint32_t navigation) override;
    [[nodiscard]] bool open_settings_page(int page) override;
    [[nodiscard]] bool start_screenshot() override;
    [[nodiscard]] bool show_panel(const NativePanelFrame& frame,
                                  const FrameAnchor& anchor) override;
    void close_panel(std::uint64_t panel_generation) override;
    [[nodiscard]] bool copy_text(std::string text, std::uint64_t panel_generation,
                                 std::uint64_t panel_revision, bool copy_flag) override;
    [[nodiscard]] bool request_paste(std::uint64_t panel_generation,
                                     std::uint64_t panel_revision) override;

    // This host's session id: 32 lower-case hexadecimal digits, empty without
    // randomness. Fixed for the backend's life.
    [[nodiscard]] const std::string& session_id() const;
    // How many presented frames hid the candidate window; any thread.
    [[nodiscard]] std::uint64_t dismissal_count() const;
    // Takes every pending request, as the link thread does; for a backend not started.
    [[nodiscard]] ShellPending take_pending();
    // The eventfd the slots wake the thread through (-1 when none could be made).
    [[nodiscard]] int wake_fd() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// 32 characters of "0123456789abcdefABCDEF".
[[nodiscard]] bool is_session_id(const std::string& text);

}  // namespace Tesselink::Linux
