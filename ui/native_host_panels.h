#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/frame_anchor.h"
#include "common/host_intent.h"
#include "common/key_transaction.h"
#include "common/native_input_frame.h"
#include "common/shared_flag.h"
#include "ui/port/native_host_panel_port.h"
#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// The host's one floating panel at a time (symbols, soft keyboard, clipboard,
// handwriting, toolbox, toolbar editor), kept open only while the input target it was
// opened for is the runtime's current one. It reaches the panel models, the display
// backend and the controller only through its ports and the runtime only through its
// port. Main thread only; nothing here writes a message.
class NativeHostPanels {
public:
    // Members 0-7 reach the panel models, 8-14 the controller. open, view and
    // handle_event must be set for a panel to open; an empty other member makes the
    // step that needs it do nothing or answer false (an empty show_panel closes the
    // panel at its first frame). All are called on the main thread.
    struct Ports {
        // 0: true when the model opened a panel for this generation.
        std::function<bool(NativePanelKind, const NativeInputFrame& target,
                           std::uint64_t panel_generation, const SharedFlag& alive, bool dark,
                           double scale, NativeKeyboardLayout)>
            open;
        // 1: the model's current frame.
        std::function<NativePanelFrame()> view;
        // 2: the model's reaction to one event.
        std::function<NativePanelAction(const NativePanelEvent&)> handle_event;
        // 3: the panel composition's preedit and candidates (UTF-8).
        std::function<void(std::string text, std::vector<std::string> candidates)> set_composition;
        // 4: work the model finished since the last call.
        std::function<NativePanelAction(std::uint64_t now)> poll;
        // 5: when the model next needs poll.
        std::function<std::optional<std::uint64_t>(std::uint64_t now)> next_deadline;
        // 6: the model forgets the open panel.
        std::function<void()> close;
        // 7: 0 committed, 1 rejected, 2 unconfirmed.
        std::function<void(NativePanelKind, int outcome)> on_commit_result;
        // 8: false when the backend refused the frame.
        std::function<bool(const NativePanelFrame&, const FrameAnchor& placement)> show_panel;
        // 9: removes the backend's surface of that panel.
        std::function<void(std::uint64_t panel_generation)> close_panel;
        // 10: true while the presentation the panel was opened from is current.
        std::function<bool(std::uint64_t publication_generation)> target_valid;
        // 11: true when the runtime took the key.
        std::function<bool(const Input::HostIntent&, const NativePanelAction& key)> submit_key;
        // 12: true when a clipboard copy started; it finishes as a copy-finished event.
        std::function<bool(std::string text, std::uint64_t panel_generation,
                           std::uint64_t panel_revision, bool copy_flag)>
            copy_text;
        // 13: true when a paste started; the text arrives as a paste-finished event.
        std::function<bool(std::uint64_t panel_generation, std::uint64_t panel_revision)>
            request_paste;
        // 14: true when the settings application was asked to open the page.
        std::function<bool(int page)> open_settings_page;
    };

    // Where an opened panel goes: at its screen point, or by the shown toolbar (the
    // point then only serves a backend that cannot see the toolbar).
    enum class Placement : std::uint8_t { kAtPoint, kByToolbar };

    // What the controller keeps to open the toolbar editor again after its surfaces
    // changed.
    struct EditorSnapshot {
        NativeInputFrame target;
        std::uint64_t panel_generation = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        Placement placement = Placement::kAtPoint;
    };

    // The high half of every panel intent's identifier.
    static constexpr std::uint64_t kIntentIdHigh = 0x4E4154495645504E;
    // Item values from here to kCandidateItemBase + 4 pick the clipboard panel's
    // composition candidates.
    static constexpr std::uint64_t kCandidateItemBase = 90000;

    // Installs the panel-commit listener in the runtime, replacing an earlier one. The
    // runtime must outlive the panels.
    NativeHostPanels(INativeHostPanelPort& runtime, Ports ports);
    // Clears the runtime's listener first, then closes an open panel.
    ~NativeHostPanels();
    NativeHostPanels(const NativeHostPanels&) = delete;
    NativeHostPanels& operator=(const NativeHostPanels&) = delete;

    // Opens a panel of `kind` for the runtime's current input target at the screen
    // point, closing any open one first. `source` is the opener's publication
    // generation (0 is refused); scale must be finite and within 0.5..4. False while a
    // panel commit is pending (nothing is touched then), or when no panel opened.
    [[nodiscard]] bool open(NativePanelKind kind, std::uint64_t source, std::int32_t x,
                            std::int32_t y, bool dark, double scale, NativeKeyboardLayout layout,
                            Placement placement = Placement::kAtPoint);
    // Nothing when no panel is open.
    void close();
    // A backend's event for a shown panel; true when it was used.
    [[nodiscard]] bool handle_event(const NativePanelEvent& event);
    // A key of the front end's key transaction, offered before the menu and the engine;
    // true consumes it.
    [[nodiscard]] bool handle_key(const KeyTransaction& key);
    void tick(std::uint64_t now);
    // The model's next deadline while a current panel is open.
    [[nodiscard]] std::optional<std::uint64_t> next_deadline(std::uint64_t now) const;
    // Present only while a toolbar editor is open for the runtime's current input.
    [[nodiscard]] std::optional<EditorSnapshot> editor_snapshot() const;
    // True when nothing opened since the snapshot and its input is still current.
    [[nodiscard]] bool can_reopen_editor(const EditorSnapshot& snapshot) const;

    // Continues the panel intents' sequence after `last`; a sequence at 2^64 - 1 makes
    // only refused intents. For tests that drive the sequence to its end.
    void resume_intent_sequence(std::uint64_t last);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
