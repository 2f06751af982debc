#pragma once

#include <functional>
#include <memory>

namespace Tesselink::Linux {

// Blocks SIGTERM, SIGINT and SIGCHLD in the calling thread, so every thread
// started later inherits the mask; call before any thread exists. Processes
// forked afterwards start with those signals unblocked and SIGPIPE at its
// default before they exec, so the programs the host launches see the usual
// signals. False when the mask could not be set.
[[nodiscard]] bool block_host_signals();

// A thread that waits for SIGTERM or SIGINT (blocked by block_host_signals)
// and then calls `on_stop` once, on its own thread. The destructor wakes it
// with SIGTERM if it still waits and joins it; `on_stop` may be called then too,
// so its target must outlive the waiter.
class SignalWaiter {
public:
    explicit SignalWaiter(std::function<void()> on_stop);
    ~SignalWaiter();
    SignalWaiter(const SignalWaiter&) = delete;
    SignalWaiter& operator=(const SignalWaiter&) = delete;

    [[nodiscard]] bool started() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
