#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "common/native_mode_status.h"
#include "engine/engine_abilities.h"
#include "engine/input_mode_cycle_state.h"
#include "host/mode_save_tickets.h"

namespace Tesselink::Linux {

// The live modes the user toggles (English, full-width symbols, English punctuation
// under Chinese, traditional output) with the save ticket of each: a toggle is made
// through the engine's modes ability first, and its save is queued only once the engine
// took it. The sequences are shared with the mode-resource requests. Loop thread only.
class LiveModes {
public:
    struct Flags {
        bool english = false;
        bool full_width = false;
        bool english_punctuation = false;
        bool traditional = false;

        friend bool operator==(const Flags&, const Flags&) = default;
    };

    // Each queues a save and returns whether it was queued; empty: the mode is not saved.
    // Called on the loop thread.
    struct Savers {
        std::function<bool(std::uint64_t sequence, bool value)> traditional_output;
        std::function<bool(std::uint64_t sequence, InputModeCycleState state)> input_mode;
        std::function<bool(std::uint64_t sequence, bool value)> full_width_symbols;
        std::function<bool(std::uint64_t sequence, bool value)> english_punctuation;
    };

    LiveModes() = default;
    // `last_sequence` is the save sequence handed out last (0: none yet).
    LiveModes(Flags initial, Savers savers, std::uint64_t last_sequence);

    [[nodiscard]] const Flags& flags() const { return flags_; }
    // The indicators for the engine's `scheme`.
    [[nodiscard]] NativeModeStatus status(std::string_view scheme) const;

    // The English mode, once the runtime has entered or left it with the engine.
    void set_english(bool english) { flags_.english = english; }
    // Caps Lock as a key event of the front end shows it: the Lock modifier of its
    // state, which X reports as it was before the event, so a press of Caps Lock
    // itself turns it round (and its release, whose state depends on the keyboard's
    // lock behaviour, says nothing). True when the toolbar's picture changes.
    bool note_key_state(std::int32_t keysym, std::int32_t state, bool pressed);
    [[nodiscard]] bool caps_lock() const { return caps_lock_; }
    // Every mode as the settings give it after a full refresh.
    void replace(const Flags& flags) { flags_ = flags; }

    // Full-width symbols (`which` 0) or English punctuation (1) toggled and their save
    // queued. False, changing nothing, when no sequence is left, without the modes
    // ability, for another `which`, or when the engine refuses.
    [[nodiscard]] bool toggle_symbols(int which, Engine::IEngineModes* modes);
    // Traditional output toggled and its save queued; false, changing nothing, when no
    // sequence is left or the engine refuses.
    [[nodiscard]] bool toggle_traditional(Engine::IEngineModes* modes);

    // No sequence is left: every change that must be saved is refused.
    [[nodiscard]] bool exhausted() const { return tickets_.exhausted(); }
    // The next sequence; empty when exhausted.
    [[nodiscard]] std::optional<std::uint64_t> advance() { return tickets_.advance(); }
    // The input mode of scheme kind 1 (pinyin), 2 (double pinyin) or 3 (wubi) is live:
    // its save is queued under `sequence`.
    void save_input_mode(std::uint64_t sequence, int kind);
    // The saver's answer; true when it settled the mode's ticket.
    [[nodiscard]] bool settle(ModeSaveTickets::Mode mode, std::uint64_t sequence, bool saved) {
        return tickets_.settle(mode, sequence, saved);
    }
    [[nodiscard]] ModeSaveTickets::State ticket(ModeSaveTickets::Mode mode) const {
        return tickets_.state(mode);
    }

private:
    void start_save(ModeSaveTickets::Mode mode, std::uint64_t sequence,
                    const std::function<bool(std::uint64_t, bool)>& save, bool value);

    Flags flags_;
    bool caps_lock_ = false;  // not saved: the keyboard keeps it
    Savers savers_;
    ModeSaveTickets tickets_;
};

}  // namespace Tesselink::Linux
