#pragma once

// The state of NativeHostSkinController and the operations its sources share: the
// lifecycle (native_host_skin_controller.cpp), the generation cycle (_cycle), the
// clock (_clock), input frames and intents (_frames), backend events (_events), the
// menus' entries and hints (_menus) and the ports and hooks it hands out (_ports).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/frame_anchor.h"
#include "common/hex128.h"
#include "common/shared_flag.h"
#include "motion/native_host_motion.h"
#include "skin/native_host_skin_source.h"
#include "skin/native_skin_preparation_worker.h"
#include "skin/native_skin_wake.h"
#include "ui/native_host_menu.h"
#include "ui/native_host_panels.h"
#include "ui/native_host_skin_controller.h"

namespace Tesselink::Ohos {
class NativeSerialWorker;
}

namespace Tesselink::Linux {

inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// now + ms, staying at 2^64 - 1 instead of wrapping.
[[nodiscard]] inline std::uint64_t saturating_add(std::uint64_t now, std::uint64_t ms) {
    return ms > kU64Max - now ? kU64Max : now + ms;
}

// One generation as the controller tracks it in the backend.
struct GenerationRecord {
    std::uint64_t generation = 0;
    std::uint64_t token = 0;
    NativeSkinSurfaceSet surfaces;
    std::array<RoleTicket, 2> tickets{};  // candidate, toolbar; id 0: none yet
    // Live: the role is on screen. Retiring: the backend acknowledged its removal
    // (a role without a ticket counts as acknowledged from the start).
    std::array<bool, 2> shown{};
    std::array<bool, 2> given_up{};  // live only
};

// What a backend last reported as applied for one role.
struct PresentedRecord {
    std::uint64_t generation = 0;
    std::uint32_t role = 0;
    RoleTicket ticket;
    FrameAnchor anchor;
    bool hidden = false;
    SharedFlag resource;
};

// The toolbar editor to open again once the new skin shows where it was.
struct PendingPanelReopening {
    NativeHostPanels::EditorSnapshot snapshot;
    std::uint64_t deadline = 0;
};

// A panel asked for at the caret while the live toolbar was on its way to the screen,
// for the input frame it was asked for.
struct PendingPanelAtCaret {
    NativePanelKind kind = 0;
    std::uint64_t generation = 0;  // the live generation whose toolbar it waits for
    Id128 context_id;
    Id128 host_generation;
};

struct NativeHostSkinController::Impl {
    Impl(Options options, std::shared_ptr<NativeHostSkinSource> source,
         std::shared_ptr<NativeSkinWake> wake, INativeHostControllerPort& runtime,
         INativeHostPanelPort& panel_target, HostSkinPublicationStore& publications,
         NativeSkinBackendPort& backend);

    // Lifecycle.
    void stop();
    void install_runtime_hooks();
    void remove_runtime_hooks();

    // The generation cycle.
    void restart_preparation(std::uint64_t now);
    void apply_preparation_result(std::uint64_t now);
    bool complete_cutover(std::uint64_t now);
    void abandon_staged(std::uint64_t token, std::uint64_t now);
    void move_staged_to_retiring(std::uint64_t now);
    void retire_live(std::uint64_t now);
    void retire_staged_publication(bool interrupt);
    void finish_transition();
    // The retiring generation is gone; the staged publication goes too unless a
    // staging still holds it.
    void drop_retiring();
    void report_failure(const std::string& message);
    void confirm_application();
    void invalidate_receipt();
    void arm_transition(std::uint64_t now);
    void refuse_cutover(std::uint64_t now, const char* message);
    [[nodiscard]] bool stageable(const NativeSkinSurfaceSet& surfaces) const;
    void stage(const std::shared_ptr<const PreparedNativeSkinGeneration>& prepared,
               std::uint64_t now);

    // The clock.
    void tick(std::uint64_t now);
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;
    void update_role_placement(const GenerationRecord& record, std::uint32_t role);
    void release_pending_panel(std::uint64_t now);
    void release_panel_at_caret();
    void set_candidate_window_shown(bool shown);

    // Input frames and intents.
    void update_input_frame(const NativeInputFrame& frame);
    void refresh_motion();
    [[nodiscard]] bool submit(const StampedHostIntent& intent,
                              std::optional<NativePanelScreenPoint> point);
    [[nodiscard]] bool intent_matches(const StampedHostIntent& intent,
                                      const HostSkinPublication& publication) const;
    void cancel_selection_motion();
    // Cancels the running motion without waking the backend: for a caller whose next
    // port call wakes it anyway.
    void drop_selection_motion();
    void remember_intent(const StampedHostIntent& intent);
    [[nodiscard]] bool open_panel_action(NativePanelKind kind, const StampedHostIntent& intent,
                                         std::optional<NativePanelScreenPoint> point,
                                         const HostSkinPublication& publication);

    // Backend events.
    [[nodiscard]] bool accept_backend_event(NativeSkinBackendEvent event);
    bool event(const NativeSkinBackendEvent& event, std::uint64_t now);
    [[nodiscard]] bool admit_intent(const StampedHostIntent& intent, bool allow_candidate) const;
    bool on_display(const NativeSkinBackendEvent& event, std::uint64_t now);
    bool on_staged(const NativeSkinBackendEvent& event, std::uint64_t now);
    bool on_applied(const NativeSkinBackendEvent& event);
    bool on_hidden(const NativeSkinBackendEvent& event);
    bool on_retired(const NativeSkinBackendEvent& event);
    bool on_failed(const NativeSkinBackendEvent& event, std::uint64_t now);
    bool on_motion(const NativeSkinBackendEvent& event);
    bool on_selection_motion(const NativeSkinBackendEvent& event);
    bool start_selection_motion(const NativeSkinBackendEvent& event);

    // The controller's menus.
    [[nodiscard]] bool intent_current(const StampedHostIntent& intent) const;
    bool open_candidate_menu(const NativeSkinBackendEvent& event);
    [[nodiscard]] std::vector<UI::MenuEntry> main_menu_entries(const StampedHostIntent& intent);
    [[nodiscard]] std::u16string shortcut_hint(std::wstring_view label) const;
    [[nodiscard]] NativeHostMenu::MotionSnapshot motion_state() const;
    void control_motion(const StampedHostIntent& intent, NativeMotionAction action);

    // Ports and hooks.
    [[nodiscard]] NativeHostMenu::Ports menu_ports();
    void set_panel_ports(NativeHostPanels::Ports ports);
    [[nodiscard]] bool update_preferences(std::function<bool()> task);
    [[nodiscard]] bool filter_key(const KeyTransaction& key);
    void motion_input(const SkinMotionInputEvent& input);
    [[nodiscard]] bool desktop_shortcut(HotkeyLogicalId id);

    // Panel commands.
    [[nodiscard]] bool handle_panel_command(std::u16string_view line);
    [[nodiscard]] bool open_panel_at_caret(NativePanelKind kind);

    // Shared reads.
    [[nodiscard]] bool live_shows(std::uint32_t role) const {
        return live && role <= 1 && live->shown[role];
    }
    [[nodiscard]] bool source_current() const { return source->revision() == live_skin_revision; }
    [[nodiscard]] bool stopped() const { return stopped_flag.load(); }

    // Main thread only, declared so that they are freed in the reverse of this order.
    std::shared_ptr<Ohos::NativeSerialWorker> adventure_worker;
    std::unique_ptr<NativeHostMotion> live_motion;
    std::unique_ptr<NativeHostMotion> staged_motion;
    Options options;
    std::shared_ptr<NativeHostSkinSource> source;
    std::shared_ptr<NativeSkinWake> wake;
    INativeHostControllerPort& runtime;
    INativeHostPanelPort& panel_target;
    HostSkinPublicationStore& publications;
    NativeSkinBackendPort& backend;
    std::uint64_t now = 0;

    // The generation set.
    bool enabled = true;
    std::optional<GenerationRecord> staged;
    std::optional<GenerationRecord> live;
    std::optional<GenerationRecord> retiring;
    std::uint64_t token_counter = 0;
    std::uint64_t stage_deadline = 0;
    std::uint64_t presentation_deadline = 0;
    std::uint64_t retire_deadline = 0;
    std::uint64_t generation_counter = 0;
    bool retire_expired = false;

    std::unique_ptr<NativeSkinPreparationWorker> worker;
    std::array<std::optional<PresentedRecord>, 2> presented;
    std::unique_ptr<NativeHostMenu> menu;
    std::unique_ptr<NativeHostPanels> panels;
    std::optional<PendingPanelReopening> pending_panel;
    std::optional<PendingPanelAtCaret> pending_at_caret;
    std::uint8_t escape_latch = 0;
    std::uint64_t live_skin_revision = 0;
    std::shared_ptr<const HostSkinPublication> staged_publication;
    std::shared_ptr<const HostSkinPublication> previous_publication;
    std::optional<NativeSkinCaptureState> capture;
    std::optional<NativeSkinSurfaceSet> resolved_surfaces;
    std::array<SharedFlag, 2> resource_flags;
    SharedFlag receipt_flag;
    SharedFlag selection_motion_flag;
    std::optional<std::array<NativeSurfaceTarget, 2>> display;

    std::uint64_t requested_token = 0;
    std::uint64_t received_token = 0;
    std::uint64_t taken_token = 0;  // of the last result taken from the worker
    std::uint64_t last_seen_revision = 0;
    std::uint64_t revision_counter = 0;
    std::uint64_t transition_deadline = 0;
    bool transition_armed = false;
    std::int32_t transition_retries = 0;
    bool cutover_done = false;
    bool confirmed = false;
    bool stage_held = false;
    bool stop_started = false;
    bool hooks_installed = false;

    // Backend threads and the main thread, under event_mutex.
    mutable std::mutex event_mutex;
    std::deque<NativeSkinBackendEvent> events;
    std::uint64_t event_bytes = 0;
    std::atomic<bool> stopped_flag{false};  // written under event_mutex
    // Set when an event was refused: the backend keeps it and offers it again only
    // when woken, which the next tick does once the queue has room.
    std::atomic<bool> backend_retry_owed{false};

    // Main thread only.
    std::deque<Id128> intent_history;  // the motion controls carried out, oldest first
};

}  // namespace Tesselink::Linux
