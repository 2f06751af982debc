#pragma once

// One side of the daily-phrase socket as the client's reader thread uses it:
// waits that end early when the reader stops, sending one request line to a peer
// of this user only, and reading reply lines. Used only on that thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/unique_fd.h"

namespace Tesselink::Linux::DailyPhraseIpc {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxRequestBytes = 524288;  // line feed included
inline constexpr std::size_t kMaxUnreadBytes = 16777216;
inline constexpr std::size_t kReceiveBytes = 16384;
inline constexpr std::size_t kMaxSocketPath = 107;

// What ends every wait at once: the stop flag, and an eventfd that becomes
// readable when it is set (never read, so it stays readable).
struct Cancel {
    const std::atomic<bool>* stop = nullptr;
    int event_fd = -1;

    [[nodiscard]] bool stopped() const { return stop && stop->load(); }
};

// Received bytes not yet returned as lines. `scanned` marks how far they were
// searched for a line feed, so each byte is searched once however long the line.
struct LineBuffer {
    std::string bytes;
    std::size_t begin = 0;    // first unread byte
    std::size_t scanned = 0;  // bytes before this hold no line feed past `begin`

    [[nodiscard]] std::size_t unread() const { return bytes.size() - begin; }
};

// Waits until `socket` (or, when -1, nothing but the cancel descriptor) is ready for
// `events`. False when stopped, cancelled, the deadline is less than 1 ms away or has
// passed, or poll fails. Without a deadline it waits as long as it takes.
[[nodiscard]] bool wait_ready(const Cancel& cancel, int socket, short events,
                              std::optional<Clock::time_point> deadline);

// Connects a new non-blocking socket (stored in `socket`, also on failure) to
// `path`, checks that the peer runs as this effective user and sends `request`
// with "version" 1 as one compact line. False on any failure; nothing is sent to
// a peer of another user.
[[nodiscard]] bool send_request(const Cancel& cancel, std::string_view path, nlohmann::json request,
                                Clock::time_point deadline, UniqueFd& socket);

// The next line, without its line feed. None when the peer closes first, more than
// 16 MiB stay unread, a receive fails, the wait ends (see wait_ready) or the reader
// stops.
[[nodiscard]] std::optional<std::string> read_line(const Cancel& cancel, int socket,
                                                   LineBuffer& buffer,
                                                   std::optional<Clock::time_point> deadline);

}  // namespace Tesselink::Linux::DailyPhraseIpc
