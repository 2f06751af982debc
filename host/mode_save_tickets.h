#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace Tesselink::Linux {

// The saves of the live modes the runtime has asked for, one ticket per mode, numbered
// from one sequence the runtime shares with its mode-resource requests. A ticket tells
// whether the mode's last save was queued, written or could not be made, so that a
// late or repeated answer settles nothing. Loop thread only.
class ModeSaveTickets {
public:
    enum class Mode : std::uint8_t { traditional, input_mode, full_width, english_symbols };
    enum class State : std::uint8_t { none, queued, saved, unavailable };

    // `last_sequence` is the sequence handed out last (0: none yet).
    explicit ModeSaveTickets(std::uint64_t last_sequence = 0) : sequence_(last_sequence) {}

    // The last sequence handed out; 0 before the first.
    [[nodiscard]] std::uint64_t sequence() const { return sequence_; }
    // No sequence is left: every change that must be saved is refused.
    [[nodiscard]] bool exhausted() const;
    // The next sequence; empty when exhausted.
    [[nodiscard]] std::optional<std::uint64_t> advance();

    // The save of `mode` under `sequence` was queued (`accepted`) or refused; nothing is
    // recorded when there is no saver at all.
    void start(Mode mode, std::uint64_t sequence, bool accepted, bool has_saver);
    // The saver's answer. True when it settled the mode's ticket: the first answer to a
    // queued save, or a success after a failure.
    [[nodiscard]] bool settle(Mode mode, std::uint64_t sequence, bool saved);

    [[nodiscard]] State state(Mode mode) const;

private:
    struct Ticket {
        std::uint64_t sequence = 0;
        State state = State::none;
    };

    std::uint64_t sequence_ = 0;
    std::array<Ticket, 4> tickets_{};
};

}  // namespace Tesselink::Linux
