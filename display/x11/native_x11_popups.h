#pragma once

// The menu popup and the panel window as the X thread's turn drives them: the
// port's show, navigate and close requests applied, each kept only while it still
// belongs to what is on screen, and every ending reported once. X thread only;
// failures are the two exceptions of the XCB layer.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/frame_anchor.h"
#include "common/stamped_host_intent.h"
#include "display/x11/native_focus_queries.h"
#include "display/x11/native_monitors.h"
#include "display/x11/native_x11_menu_popup.h"
#include "display/x11/native_x11_panel_window.h"
#include "display/x11/native_x11_pending.h"

namespace Tesselink::X11 {

class NativeEventOutbox;
struct NativeX11ClipboardPanel;
class NativeXcbConnection;
class NativeX11ShownPopups;
struct NativeX11Screen;
struct NativeSurfacePair;

class NativeX11Popups {
public:
    // What the popups read and report through: owned by the backend, outliving this.
    struct Scene {
        // What the port may still ask of the shown menu and panel, under `mutex`.
        std::mutex& mutex;
        NativeX11ShownPopups& shown;
        NativeEventOutbox& outbox;
        const NativeSurfacePair& presented;
        const std::optional<NativeX11Pending::Present>& presented_frame;
        const std::unique_ptr<NativeXcbConnection>& connection;
        const NativeX11Screen& screen;  // what setup chose for the connection's windows
        const NativeMonitorLayout& layout;
    };
    // What the popups ask of the rest of the backend. All called on the X thread.
    struct Ports {
        // Ends the toolbar's press or drag before a popup takes the pointer.
        std::function<void()> end_pointer_interaction;
        // The candidate the pointer hovers, if any.
        std::function<const std::optional<Linux::StampedHostIntent>&()> hover;
        // The work area at a root point.
        std::function<NativeMonitor(std::int32_t x, std::int32_t y)> work_area;
    };

    NativeX11Popups(Scene scene, Ports ports);
    ~NativeX11Popups();
    NativeX11Popups(const NativeX11Popups&) = delete;
    NativeX11Popups& operator=(const NativeX11Popups&) = delete;

    void apply_menu_request(NativeX11Pending::MenuCommand& command);
    void apply_panel_request(NativeX11Pending::PanelCommand& command);
    // A shown menu or panel stays only while it belongs to what is on screen.
    void keep_menu_current();
    void keep_panel_current();
    // The leave deadline that has passed at `now_ns`, and a finished menu preview.
    void serve_timers(std::uint64_t now_ns);
    void report_menu(const NativeX11MenuResult& outcome);
    void report_panel(std::optional<Linux::NativePanelEvent> event);
    // Closes the panel window and reports its closing, also when the close fails.
    void close_panel();
    // Forgets both without a request (the connection is gone with their windows).
    void reset();

    // The panel's anchor still matches the presented pair and frame.
    [[nodiscard]] bool panel_anchor_current() const;
    // The shown panel as copy and paste check their requests against it.
    [[nodiscard]] NativeX11ClipboardPanel clipboard_panel() const;
    // The panel was opened for the frame with this seven-word anchor.
    [[nodiscard]] const Linux::FrameAnchor& panel_anchor() const { return panel_anchor_; }
    [[nodiscard]] NativeX11MenuPopup& menu() { return menu_; }
    [[nodiscard]] const NativeX11MenuPopup& menu() const { return menu_; }
    [[nodiscard]] NativeX11PanelWindow& panel() { return panel_; }
    [[nodiscard]] const NativeX11PanelWindow& panel() const { return panel_; }

private:
    [[nodiscard]] bool menu_owner_shown(const Linux::NativeMenuFrame& menu) const;
    [[nodiscard]] bool hover_matches(const Linux::NativeMenuFrame& menu) const;
    [[nodiscard]] std::optional<PresentedFrameKey> presented_key() const;

    Scene scene_;
    Ports ports_;
    NativeX11MenuPopup menu_;
    NativeX11PanelWindow panel_;
    Linux::FrameAnchor panel_anchor_;  // the frame the panel was opened for
};

}  // namespace Tesselink::X11
