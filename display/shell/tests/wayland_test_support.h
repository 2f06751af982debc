/*
 * Helpers for tests that drive a NativeWaylandClipboard from the test's own thread. pump_until
 * alternates a short wait on the client's descriptor with a call to pump(), and read_paste is
 * built on it, draining a pipe from inside the condition so that the client keeps running while
 * the data arrives. ScopedEnv replaces environment variables for a scope and puts them back when
 * destroyed. It has to outlive whatever reads those variables.
 */
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "display/shell/native_wayland_clipboard.h"

namespace Tesselink::Linux::Testing {

using namespace std::chrono_literals;

// Sets (or, with nullopt, unsets) environment variables for one scope.
class ScopedEnv {
public:
    // The names are kept as bare pointers, so they must outlive this object, as string literals
    // do. The old value is copied before setenv, which may invalidate what getenv returned.
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name,
                                old != nullptr ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // Undoing in reverse makes a repeated name come out right: with A=0, the list {A=1, A=2}
        // saves 0 then 1, and the destructor writes 1 and then 0.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Runs the client's loop the way the link thread does until `done` holds;
// false when the generous limit passed first.
inline bool pump_until(NativeWaylandClipboard& client, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds gives true without
    // pumping.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        const int fd = client.fd();
        if (fd >= 0) {
            // The 10 ms cap brings the loop back to the condition and the deadline when the
            // compositor sends nothing. pump() runs whether or not the descriptor became readable.
            pollfd ready{fd, POLLIN, 0};
            (void)::poll(&ready, 1, 10);
        } else {
            ::usleep(10000);
        }
        client.pump();
    }
    return true;
}

// Reads a paste target's pipe to its end while pumping the client; nullopt
// when the end did not come within the limit.
inline std::optional<std::string> read_paste(NativeWaylandClipboard& client, int fd,
                                             std::chrono::milliseconds limit = 10s) {
    std::string out;
    bool ended = false;
    const bool finished = pump_until(
        client,
        [&] {
            pollfd ready{fd, POLLIN, 0};
            // The zero timeout keeps read() from blocking on an empty pipe, which would stop the
            // pumping. A closed writer also makes poll return 1, and read() then gives 0 for the
            // end.
            while (::poll(&ready, 1, 0) == 1) {
                char buffer[65536];
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) {
                    ended = true;
                    return true;
                }
                out.append(buffer, static_cast<std::size_t>(got));
            }
            return false;
        },
        limit);
    if (!finished || !ended) return std::nullopt;
    return out;
}

inline std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) out.append(unit);
    return out;
}

}  // namespace Tesselink::Linux::Testing
