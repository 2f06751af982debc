#pragma once

// The role's keyed one-shot timers, lent to the offline session and its rounds'
// interactions: one timer per (round id, interaction timer), replaced by a new
// start under the same key. Every arming carries a token, so a wait that completed just before
// its key was restarted or stopped neither erases the new entry nor runs the
// old callback.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "speech/interaction/interaction_ports.h"

namespace boost::asio {
class io_context;
}

namespace Tesselink::Linux::Asr {

// Owner thread only: the thread running the io_context.
class KeyedTimers {
public:
    explicit KeyedTimers(boost::asio::io_context& io);
    // Drops every timer; completions still queued in the loop do nothing.
    ~KeyedTimers();
    KeyedTimers(const KeyedTimers&) = delete;
    KeyedTimers& operator=(const KeyedTimers&) = delete;

    // Expires `delay_ms` from now (at once for 0 or less) and then erases the entry
    // and runs the callback, on a later turn of the loop, never inside this call.
    // A timer stored under the key is dropped and its callback never runs.
    void start(std::uint64_t round, Tesselink::Asr::InteractionTimer timer, int delay_ms,
               std::function<void()> callback);
    // Drops the timer under the key; an absent key changes nothing.
    void cancel(std::uint64_t round, Tesselink::Asr::InteractionTimer timer);
    // Drops every timer.
    void clear();

    [[nodiscard]] bool armed(std::uint64_t round, Tesselink::Asr::InteractionTimer timer) const;
    [[nodiscard]] std::size_t size() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux::Asr
