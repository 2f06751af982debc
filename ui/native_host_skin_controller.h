#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/native_input_frame.h"
#include "common/stamped_host_intent.h"
#include "skin/native_skin_motion_seam.h"
#include "skin/prepared_native_skin_generation.h"
#include "ui/native_host_menu.h"
#include "ui/native_host_panels.h"
#include "ui/port/host_skin_publication.h"
#include "ui/port/native_host_controller_port.h"
#include "ui/port/native_host_panel_port.h"
#include "ui/port/native_panel_records.h"
#include "ui/port/native_skin_backend_event.h"
#include "ui/port/native_skin_backend_port.h"

namespace Tesselink::Linux {

class NativeHostSkinSource;
class NativeSkinWake;

inline constexpr char kSkinDeadlinesRequired[] = "skin deadlines must be nonzero";
inline constexpr char kSkinControllerInputsRequired[] =
    "skin controller source/wake/construction admission required";

// The failures the generation cycle reports to the skin source.
inline constexpr char kStageQueueUnavailable[] = "backend stage queue unavailable";
inline constexpr char kStagedResourceLost[] = "staged backend resource lost";
inline constexpr char kInputProjectionUnavailable[] = "input projection unavailable";
inline constexpr char kStageDeadline[] = "skin backend stage deadline";
inline constexpr char kMenuPresentationDeadline[] = "skin menu presentation deadline";
inline constexpr char kBackendLost[] = "native backend lost";
inline constexpr char kPairStageFailed[] = "backend pair stage failed";

// A caret edge in device pixels: `edge` × `scale` rounded to the nearest integer,
// halves away from zero. Empty when the product is not finite or has no int32.
[[nodiscard]] std::optional<std::int32_t> scaled_caret_edge(std::int32_t edge, double scale);

// The text of a motion input event as UTF-8; a code point with no UTF-8 form (a lone
// surrogate, one beyond U+10FFFF) becomes U+FFFD.
[[nodiscard]] std::string motion_input_text(std::u32string_view text);

// The one object that decides what the host shows: it moves every prepared skin
// through staged, live and retiring generations in the display backend, presents the
// runtime's input frames, and turns what the backend reports into intents for the
// runtime, the menu, the panels and the skin motion.
//
// Main thread only, except accept_backend_event (any backend thread). The runtime,
// the store and the backend must outlive the controller.
class NativeHostSkinController {
public:
    struct Options {
        NativeSkinResourcePolicy resource_policy = kHostSkinResourcePolicy;
        std::uint32_t stage_deadline_ms = 3000;
        std::uint32_t presentation_deadline_ms = 3000;
        std::uint32_t retire_deadline_ms = 3000;  // also the transition deadline
        bool dark = false;
        // The toolbar's speech button and the main menu's speech entry; empty: none.
        std::function<bool()> speech_action;
        // Runs work off the main thread; false when it was not accepted. Empty: the
        // work runs at once.
        std::function<bool(std::function<void()>)> background_poster;
        std::filesystem::path data_path;  // for the skin's adventure game
        // Prepares the motion of skins that carry one, on the preparation worker.
        NativeSkinMotionPreparation motion_preparation = no_skin_motion_preparation();
    };

    // Throws std::invalid_argument (kSkinDeadlinesRequired, then
    // kSkinControllerInputsRequired, then the worker's own). The runtime gets its
    // hooks only once nothing can throw any more; the panels the controller opens reach
    // it through `panel_target` alone.
    NativeHostSkinController(Options options, std::shared_ptr<NativeHostSkinSource> source,
                             std::shared_ptr<NativeSkinWake> wake,
                             INativeHostControllerPort& runtime, INativeHostPanelPort& panel_target,
                             HostSkinPublicationStore& publications,
                             NativeSkinBackendPort& backend);
    // stop(), then frees everything.
    ~NativeHostSkinController();
    NativeHostSkinController(const NativeHostSkinController&) = delete;
    NativeHostSkinController& operator=(const NativeHostSkinController&) = delete;

    // Ends all activity; the runtime's hooks are removed and the store emptied. Safe to
    // call more than once.
    void stop();

    // The periodic step: deadlines, the queued backend events, the generation cycle.
    void tick(std::uint64_t now);
    // The earliest pending deadline, steady ms; empty when nothing waits.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline() const;

    // Presents a new input frame under the next revision.
    void update_input_frame(const NativeInputFrame& frame);
    // Advances the live skin motion and republishes its frame when it changed.
    void refresh_motion();
    // Carries out an intent made on a shown surface; `point` is a toolbar click's
    // screen point when the backend knows it.
    [[nodiscard]] bool submit(const StampedHostIntent& intent,
                              std::optional<NativePanelScreenPoint> point);
    // Whether the intent refers to exactly what is on screen.
    [[nodiscard]] bool intent_matches(const StampedHostIntent& intent) const;
    void cancel_selection_motion();

    // The backend's event sink. Any thread; true when queued or merged away.
    [[nodiscard]] bool accept_backend_event(NativeSkinBackendEvent event);
    // Acts on one event; called by tick for each queued event.
    bool event(const NativeSkinBackendEvent& event, std::uint64_t now);
    // Whether the intent may drive the live skin motion.
    [[nodiscard]] bool admit_intent(const StampedHostIntent& intent, bool allow_candidate) const;

    // The front end's "NATIVE_PANEL_OPEN:" and "SKIN_MOTION_CONTROL:1:" lines; true
    // when the line was one of them and was carried out. Any other line: false, and
    // it belongs to the runtime.
    [[nodiscard]] bool handle_panel_command(std::u16string_view line);
    // Opens a panel at the caret of the runtime's frame through a host-action intent;
    // true when the runtime carried it out.
    [[nodiscard]] bool open_panel_at_caret(NativePanelKind kind);

    // The controller's part of the main menu for the intent: speech input (with a
    // speech action), the two input toggles, the status bar (with a publication) and
    // the skins (when the source lists any). Each action carries the intent out
    // through the runtime.
    [[nodiscard]] std::vector<UI::MenuEntry> main_menu_entries(const StampedHostIntent& intent);
    // The text of the key binding shown beside a menu entry; empty for a label that
    // has none.
    [[nodiscard]] std::u16string shortcut_hint(std::wstring_view label) const;
    // The live skin animation's state; `known` false unless it belongs to the
    // published generation.
    [[nodiscard]] NativeHostMenu::MotionSnapshot motion_state() const;

    // Completes members 8-14 of the panel models' ports and makes the panels,
    // replacing earlier ones.
    void set_panel_ports(NativeHostPanels::Ports ports);
    // Runs a change of the desktop preferences on the background poster, or at once
    // without one. The poster's answer, or the task's.
    [[nodiscard]] bool update_preferences(std::function<bool()> task);

    // For tests that drive the presentation revisions to their end: the next frame is
    // presented with `last` + 1.
    void resume_revision_counter(std::uint64_t last);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
