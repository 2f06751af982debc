#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/frame_anchor.h"
#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "common/shared_flag.h"
#include "common/stamped_host_intent.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::Linux {

// The surface whose placement is asked for again.
struct PlacementUpdate {
    std::uint64_t generation = 0;
    std::uint32_t role = SurfaceRole::kCandidate;
    RoleTicket ticket;

    friend bool operator==(const PlacementUpdate&, const PlacementUpdate&) = default;
};

// A chosen candidate's selection to animate.
struct NativeSelectionMotion {
    std::uint64_t id = 0;  // the selection id of its event; never 0
    StampedHostIntent intent;
    // The capture's selection-motion handle, true while the skin allows the motion;
    // never empty.
    SharedFlag handle;
    SharedFlag cancel;  // true while the motion may run; the controller stores false to stop it
};

// Whether two surfaces were placed for the same input target in the same presentation:
// every word of the two anchors equal.
[[nodiscard]] inline bool equal_placement(const FrameAnchor& a, const FrameAnchor& b) {
    return a == b;
}

// Navigations of a shown menu.
namespace MenuNavigation {
inline constexpr std::uint32_t kPrevious = 0;
inline constexpr std::uint32_t kNext = 1;
inline constexpr std::uint32_t kActivate = 2;
}  // namespace MenuNavigation

// The one interface through which the skin controller drives a display backend. Every
// operation is called on the host's main thread and returns at once: a backend copies
// or moves the request into a pending slot under its own mutex and wakes its own
// thread, which reports the outcome as events. After the backend was asked to stop,
// operations with a result return false and the others do nothing. The operations
// after `wake` have defaults for a backend that lacks the feature: they refuse.
class NativeSkinBackendPort {
public:
    virtual ~NativeSkinBackendPort() = default;

    // Takes the publication and its frame; false takes nothing and means the staging
    // failed.
    [[nodiscard]] virtual bool stage(std::shared_ptr<const HostSkinPublication> publication,
                                     NativeInputFrame frame, bool activated,
                                     NativeModeStatus mode_status) = 0;
    // Withdraws the surfaces of the publication with this preparation token; the
    // epochs name the targets a blocked draw may be interrupted on.
    virtual void retire(std::uint64_t token, std::uint64_t candidate_epoch,
                        std::uint64_t toolbar_epoch, bool interrupt) = 0;
    // The newest frame; the revision rises by 1 with every call.
    virtual void present(NativeInputFrame frame, bool activated, NativeModeStatus mode_status,
                         std::uint64_t revision) = 0;
    virtual void update_placement(PlacementUpdate update) = 0;
    virtual void wake() = 0;

    [[nodiscard]] virtual bool start_selection_motion(NativeSelectionMotion /*motion*/) {
        return false;
    }
    [[nodiscard]] virtual bool show_menu(NativeMenuFrame /*frame*/) { return false; }
    virtual void close_menu(std::uint64_t /*ticket*/) {}
    [[nodiscard]] virtual bool navigate_menu(std::uint64_t /*ticket*/,
                                             std::uint32_t /*navigation*/) {
        return false;
    }
    // A page index of the helper launcher, 0-4.
    [[nodiscard]] virtual bool open_settings_page(int /*page*/) { return false; }
    [[nodiscard]] virtual bool start_screenshot() { return false; }
    // The backend copies the frame; `anchor` names the panel's input target.
    [[nodiscard]] virtual bool show_panel(const NativePanelFrame& /*frame*/,
                                          const FrameAnchor& /*anchor*/) {
        return false;
    }
    virtual void close_panel(std::uint64_t /*panel_generation*/) {}
    // UTF-8 text for the desktop clipboard; the outcome arrives as a panel event.
    [[nodiscard]] virtual bool copy_text(std::string /*text*/, std::uint64_t /*panel_generation*/,
                                         std::uint64_t /*panel_revision*/, bool /*copy_flag*/) {
        return false;
    }
    [[nodiscard]] virtual bool request_paste(std::uint64_t /*panel_generation*/,
                                             std::uint64_t /*panel_revision*/) {
        return false;
    }
    // When the backend next wants expire_deadlines, steady ms.
    [[nodiscard]] virtual std::optional<std::uint64_t> next_deadline() { return std::nullopt; }
    virtual void expire_deadlines(std::uint64_t /*now*/) {}

protected:
    NativeSkinBackendPort() = default;
    NativeSkinBackendPort(const NativeSkinBackendPort&) = default;
    NativeSkinBackendPort& operator=(const NativeSkinBackendPort&) = default;
};

}  // namespace Tesselink::Linux
