#pragma once

#include <pthread.h>

#include <thread>
#include <utility>

namespace Tesselink::Linux {

// Gives the calling thread an alternate signal stack of its own while the
// object lives. A fatal signal is handled on that stack, so a thread that
// overflows its own stack still reaches the crash handler and leaves a dump.
// An alternate stack already in place that is large enough (a sanitizer's) is
// kept. Create it first thing in a thread's top function; failure to map the
// stack only leaves the thread as it was.
class ThreadSignalStack {
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

    // Whether the thread now runs signal handlers on an alternate stack.
    [[nodiscard]] bool ready() const { return ready_; }

private:
    void* mapping_ = nullptr;  // ours, guard page first; null when none was needed or mapped
    bool ready_ = false;
};

// Every thread of the host is started through this, so that none of them is
// without an alternate signal stack. `name` (a literal of at most 15 bytes) is
// the thread's name in /proc, gdb and crash reports.
template <typename Body>
[[nodiscard]] std::thread start_thread(const char* name, Body&& body) {
    return std::thread([name, body = std::forward<Body>(body)]() mutable {
        (void)::pthread_setname_np(::pthread_self(), name);
        const ThreadSignalStack stack;
        body();
    });
}

}  // namespace Tesselink::Linux
