#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/shared_flag.h"
#include "common/stamped_host_intent.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

struct NativeSkinMotionFrame;

// A click on a motion scene or control, as the scene hit test found it.
struct NativeSceneAction {
    std::shared_ptr<const NativeSkinMotionFrame> frame;
    std::int32_t control = 0;
    double x = 0;  // the scene point
    double y = 0;
    std::string key;  // the action key

    friend bool operator==(const NativeSceneAction&, const NativeSceneAction&) = default;
};

// The candidate a context menu was asked for; the menu keeps it as one 64-bit value.
struct NativeCandidateAnchor {
    std::uint32_t word = 0;
    std::uint8_t flag = 0;

    [[nodiscard]] std::uint64_t menu_value() const {
        return std::uint64_t{word} | std::uint64_t{flag} << 32;
    }
    friend bool operator==(const NativeCandidateAnchor&, const NativeCandidateAnchor&) = default;
};

// What a display backend reports from its own thread: surfaces staged, shown, hidden
// or lost, the user's clicks, menus and panel input, display changes. A plain record;
// each kind reads only the fields named beside them.
struct NativeSkinBackendEvent {
    enum Kind : std::uint32_t {
        kDisplay = 0,           // the outputs or scales of the surfaces changed
        kStaged = 1,            // a surface of a staged publication was prepared
        kApplied = 2,           // a published surface was shown, moved or hidden
        kSurfaceReleased = 3,   // a surface of the retiring publication is no longer shown
        kRetired = 4,           // all surfaces of a preparation token were withdrawn
        kFailed = 5,            // staging failed, or a shown surface was lost
        kIntent = 6,            // a candidate or toolbar item was chosen
        kMotion = 7,            // a motion scene or control was clicked
        kMainMenu = 8,          // the main menu was asked for at a point
        kCandidateMenu = 9,     // a candidate's context menu was asked for
        kMenuResult = 10,       // a menu closed, with or without a command
        kSelectionMotion = 11,  // a chosen candidate's selection is to be animated
        kPanel = 12,            // something happened in a shown panel
    };

    std::uint32_t kind = kFailed;
    std::uint64_t token = 0;       // retired, failed
    std::uint64_t generation = 0;  // staged, applied, hidden, failed
    std::uint32_t role = SurfaceRole::kCandidate;
    RoleTicket ticket;
    FrameAnchor anchor;   // applied
    bool hidden = false;  // applied: the surface is not shown
    SharedFlag resource;  // staged, applied: true while the backend keeps the surface
    NativeSurfaceTarget candidate_target;  // display
    NativeSurfaceTarget toolbar_target;
    StampedHostIntent intent;                     // intent, motion, menus, selection motion
    std::optional<NativePanelScreenPoint> point;  // intent
    std::uint64_t selection_id = 0;               // selection motion
    std::int32_t menu_x = 0;                      // menus
    std::int32_t menu_y = 0;
    double menu_scale = 1.0;
    NativeCandidateAnchor candidate_anchor;  // candidate menu
    std::uint64_t menu_ticket = 0;           // menu result
    std::uint64_t menu_command = 0;          // 0: closed without a choice
    // failed: the loss also concerns the other role when both tickets share the epoch.
    bool shared_surface = false;
    NativeMotionAction motion_action = MotionAction::kToolHover;  // motion
    std::optional<NativeSceneAction> scene_action;                // motion
    NativePanelEvent panel;                                       // panel
};

}  // namespace Tesselink::Linux
