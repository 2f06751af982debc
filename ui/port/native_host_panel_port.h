#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/host_intent.h"
#include "common/key_transaction.h"
#include "common/native_input_frame.h"
#include "common/native_panel_composition.h"

namespace Tesselink::Linux {

// What the panels may ask of the host runtime: the input target they type into, their
// own composition and their commits. Every operation runs on the host's main thread,
// never blocks, and reports refusal as false or an empty result.
class INativeHostPanelPort {
public:
    virtual ~INativeHostPanelPort() = default;

    // The published frame the panel's target is taken from; empty before the first
    // publication of a session.
    [[nodiscard]] virtual const std::optional<NativeInputFrame>& input_frame() const = 0;
    [[nodiscard]] virtual bool input_method_active() const = 0;
    [[nodiscard]] virtual bool panel_target_ready() const = 0;

    // Sends the UTF-8 text as the commit of the intent's frame; the outcome comes later
    // through the panel-commit listener.
    [[nodiscard]] virtual bool commit_panel_text(const Input::HostIntent& intent,
                                                 std::string text) = 0;
    // A key typed on a panel keyboard, for the intent's frame; false when refused.
    [[nodiscard]] virtual bool submit_panel_key(const Input::HostIntent& intent, std::uint32_t key,
                                                std::uint32_t modifiers, bool pressed) = 0;

    // The panel's own composition.
    [[nodiscard]] virtual bool panel_composition_active() const = 0;
    virtual void cancel_panel_composition() = 0;
    // Feeds a key to the composition; empty when the key was not used.
    [[nodiscard]] virtual std::optional<NativePanelComposition> panel_compose_key(
        const KeyTransaction& key) = 0;
    [[nodiscard]] virtual std::optional<NativePanelComposition> select_panel_candidate(
        unsigned index) = 0;

    // Called with 0 when the front end acknowledged the pending panel commit and with 2
    // when it was dropped unacknowledged; the pending state is cleared first. Filled by
    // the panels and emptied when they go; an empty slot reports nothing.
    virtual void set_panel_commit_listener(std::function<void(int outcome)> listener) = 0;
};

}  // namespace Tesselink::Linux
