#pragma once

// The pointer on the presented candidate window and toolbar: hover with its tooltip
// and candidate menu, clicks, the context menu and the toolbar's drag. It owns what the pointer
// leaves for the drawing to read (NativeX11PointerState) and reaches the rest of the backend
// through the pair it was given and its ports. X thread only; failures are the two
// exceptions of the XCB layer.

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/stamped_host_intent.h"
#include "display/x11/native_monitors.h"
#include "display/x11/native_x11_menu_popup.h"
#include "display/x11/native_x11_pending.h"
#include "display/x11/native_x11_pointer_state.h"
#include "display/x11/native_x11_tooltip.h"

namespace Tesselink::Linux {
class HostSkinPublicationStore;
struct NativeSelectionMotion;
}  // namespace Tesselink::Linux

namespace Tesselink::X11 {

class NativeDisplayPublisher;
class NativeEventOutbox;
class NativeX11PanelWindow;
class NativeXcbConnection;
struct NativeDesktopSettings;
struct NativeSurfacePair;
struct NativeX11PointerEvent;
struct NativeX11Screen;

class NativeX11Pointer {
public:
    // What the pointer reads and moves: owned by the backend, outliving this.
    struct Scene {
        const Linux::HostSkinPublicationStore& store;
        const std::unique_ptr<NativeXcbConnection>& connection;
        NativeSurfacePair& presented;  // the toolbar window follows a drag
        const std::optional<NativeX11Pending::Present>& presented_frame;
        const NativeDesktopSettings& desktop;
        const NativeDisplayPublisher& publisher;
        NativeEventOutbox& outbox;
        NativeX11Tooltip& tooltip;
        NativeX11MenuPopup& popup;
        const NativeX11PanelWindow& panel;  // no candidate menu opens over a shown panel
        const NativeX11Screen& screen;      // what setup chose for the tooltip's window
    };
    // What the pointer asks of the rest of the backend. All called on the X thread.
    struct Ports {
        // Draws the presented pair again with the presented frame, when both exist.
        std::function<void()> redraw;
        std::function<void(const NativeX11MenuResult&)> report_menu;
        // The work area at a root point.
        std::function<NativeMonitor(std::int32_t x, std::int32_t y)> work_area;
    };

    NativeX11Pointer(Scene scene, Ports ports);
    ~NativeX11Pointer();
    NativeX11Pointer(const NativeX11Pointer&) = delete;
    NativeX11Pointer& operator=(const NativeX11Pointer&) = delete;

    // A press, release, motion or leave on a window of the presented pair.
    void handle_event(const xcb_generic_event_t& event);
    // Ends the toolbar's press or drag: its grab and motion are given up, the pressed
    // item is cleared, the hovered one follows where the pointer last was.
    void end_interaction();
    // The skin's capture for the drag in progress, or a refused one.
    void join_selection_motion(Linux::NativeSelectionMotion&& motion);
    // The interaction in progress still belongs to the presented toolbar.
    [[nodiscard]] bool interaction_valid() const;

    [[nodiscard]] NativeX11PointerState& state() { return state_; }
    [[nodiscard]] const NativeX11PointerState& state() const { return state_; }

private:
    [[nodiscard]] bool handle_toolbar_press(const NativeX11PointerEvent& event, std::uint32_t role);
    void track_toolbar_drag();
    // The toolbar region under a root point (-1 for none or without toolbar content).
    [[nodiscard]] std::int32_t toolbar_item_at_root(std::int32_t x, std::int32_t y) const;
    // native_x11_pointer_hover.cpp: what resting the pointer shows.
    void show_tooltip(const std::optional<NativeX11TooltipRequest>& request);
    // Tells the controller of an item hovered or pressed, if it takes it now.
    void notify_toolbar_item(std::uint32_t action, std::int32_t item);
    // Asks the controller for the hovered candidate's menu, or keeps or closes the
    // one shown.
    void report_candidate_hover(const std::optional<Linux::StampedHostIntent>& hit);

    Scene scene_;
    Ports ports_;
    NativeX11PointerState state_;
};

}  // namespace Tesselink::X11
