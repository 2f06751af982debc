#include "host/mode_save_tickets.h"

#include <limits>

namespace Tesselink::Linux {

bool ModeSaveTickets::exhausted() const {
    return sequence_ == std::numeric_limits<std::uint64_t>::max();
}

std::optional<std::uint64_t> ModeSaveTickets::advance() {
    if (exhausted()) return std::nullopt;
    return ++sequence_;
}

void ModeSaveTickets::start(Mode mode, std::uint64_t sequence, bool accepted, bool has_saver) {
    if (!has_saver) return;
    tickets_[static_cast<std::size_t>(mode)] = {sequence,
                                                accepted ? State::queued : State::unavailable};
}

bool ModeSaveTickets::settle(Mode mode, std::uint64_t sequence, bool saved) {
    Ticket& ticket = tickets_[static_cast<std::size_t>(mode)];
    if (sequence == 0 || sequence != ticket.sequence) return false;
    if (ticket.state == State::queued) {
        ticket.state = saved ? State::saved : State::unavailable;
        return true;
    }
    if (ticket.state == State::unavailable && saved) {
        ticket.state = State::saved;
        return true;
    }
    return false;
}

ModeSaveTickets::State ModeSaveTickets::state(Mode mode) const {
    return tickets_[static_cast<std::size_t>(mode)].state;
}

}  // namespace Tesselink::Linux
