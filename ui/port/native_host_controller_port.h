#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "common/host_intent.h"
#include "common/host_key_settings.h"
#include "common/hotkey_logical_id.h"
#include "common/key_transaction.h"
#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "common/skin_motion_input_event.h"

namespace Tesselink::Linux {

// What the skin controller and its menus may ask of the host runtime, and the slots
// through which the runtime calls them back. Every operation runs on the host's main
// thread, never blocks, and reports refusal as false or an empty result.
class INativeHostControllerPort {
public:
    virtual ~INativeHostControllerPort() = default;

    // The mode indicators the toolbar shows.
    [[nodiscard]] virtual NativeModeStatus mode_status() const = 0;
    // Publishes the input frame again from the engine's state; false when the front end
    // did not get it.
    virtual bool refresh() = 0;
    // Re-pages the candidates; false for a page size outside 3..9, a layout above 5 or
    // when no frame with a valid revision is published.
    [[nodiscard]] virtual bool set_candidate_page(int page_size, unsigned layout) = 0;
    // Sends the candidate state, layout, preedit and English-mode lines of the frame.
    virtual bool publish_candidate_state() = 0;
    // Carries the intent out when the front end is connected and active, no commit is in
    // flight, its stamp is the published frame's and its id is new for that frame (64 at
    // most per frame). A kHostAction intent calls `host_action` with its value.
    [[nodiscard]] virtual bool submit_intent(const Input::HostIntent& intent,
                                             std::function<bool(int)> host_action) = 0;
    // A kHostAction intent carried out as the mode toggle `value` (7 or 8).
    [[nodiscard]] virtual bool submit_mode_toggle(const Input::HostIntent& intent, int value) = 0;
    // The intent kinds a candidate's context menu offers; empty when the index is not on
    // the shown page.
    [[nodiscard]] virtual std::vector<int> candidate_menu_actions(int index,
                                                                  bool allow_pinning) = 0;

    // State.
    // The published frame; empty before the first publication of a session.
    [[nodiscard]] virtual const std::optional<NativeInputFrame>& input_frame() const = 0;
    [[nodiscard]] virtual bool input_method_active() const = 0;
    // Written by the skin controller only; read when the runtime refreshes.
    [[nodiscard]] virtual bool candidate_window_shown() const = 0;
    virtual void set_candidate_window_shown(bool shown) = 0;
    // The key bindings the menus show as hints.
    [[nodiscard]] virtual const HostKeySettings& key_bindings() const = 0;

    // Hook slots, filled by the skin controller and emptied at its stop; an empty slot
    // turns its feature off.
    // Offered every key transaction first; true consumes it.
    virtual void set_key_filter(std::function<bool(const KeyTransaction&)> filter) = 0;
    virtual void set_motion_input_callback(
        std::function<void(const SkinMotionInputEvent&)> callback) = 0;
    // Carries out an activated desktop shortcut; true when it did.
    virtual void set_desktop_shortcut_callback(std::function<bool(HotkeyLogicalId)> callback) = 0;
};

}  // namespace Tesselink::Linux
