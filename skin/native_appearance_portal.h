#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The desktop's colour-scheme preference, followed through the desktop
// portal's settings on a private session-bus connection.
namespace Tesselink::Linux {

// Single-threaded: every call, and the callback, happen on the thread that
// drives the portal from its poll loop. Never blocks, never throws, prints
// nothing; every failure is retried later. Times are milliseconds of the
// monotonic clock.
class NativeAppearancePortal {
public:
    // true: the desktop prefers dark; false: light; empty: no preference, or
    // the portal cannot be asked. Called from connect(), after every reading
    // of the preference and after every failure (then with the last reading).
    using Callback = std::function<void(std::optional<bool>)>;

    // What the caller's next poll waits for.
    struct PollRequest {
        // The bus; while the bus socket does not exist yet, a watch that turns
        // readable when it appears; -1 while disconnected otherwise.
        int fd = -1;
        std::int16_t events = 0;
        std::uint64_t deadline_ms = 0;
        bool has_deadline = false;
    };

    // Nothing is connected until the first connect().
    [[nodiscard]] static std::unique_ptr<NativeAppearancePortal> create(Callback on_change);
    // Disconnects without a report.
    ~NativeAppearancePortal();
    NativeAppearancePortal(const NativeAppearancePortal&) = delete;
    NativeAppearancePortal& operator=(const NativeAppearancePortal&) = delete;

    // One step at `now_ms`: connects when due, processes the bus, issues the
    // next call. Call once per loop turn, whether or not anything is ready.
    void connect(std::uint64_t now_ms);
    [[nodiscard]] PollRequest poll_request() const;

private:
    explicit NativeAppearancePortal(Callback on_change);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
