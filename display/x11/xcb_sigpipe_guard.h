#pragma once

namespace Tesselink::X11 {

// Keeps SIGPIPE blocked on the constructing thread while any guard of that
// thread lives, so that a write to a socket another thread shut down fails
// with EPIPE instead of killing the process. The last guard of the thread to
// go drains the SIGPIPE the connections may have raised and unblocks it again,
// unless the thread had it blocked or pending before the first guard: that
// signal belongs to its owner. Guards of one thread may end in any order.
// Make and destroy on the same thread. The constructor throws std::system_error
// ("XCB signal mask", "XCB pending signal") with the thread's mask unchanged.
class XcbSigpipeGuard {
public:
    XcbSigpipeGuard();
    ~XcbSigpipeGuard();
    XcbSigpipeGuard(const XcbSigpipeGuard&) = delete;
    XcbSigpipeGuard& operator=(const XcbSigpipeGuard&) = delete;

    // Guards alive on the calling thread.
    [[nodiscard]] static int live_on_this_thread();
};

}  // namespace Tesselink::X11
