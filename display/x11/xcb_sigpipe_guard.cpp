#include "display/x11/xcb_sigpipe_guard.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <system_error>

namespace Tesselink::X11 {
namespace {

// What the thread looked like before its first live guard. A per-guard saved
// mask would let an older guard unblock SIGPIPE while a newer connection still
// lives, so the thread keeps one record for all of its guards.
struct ThreadPipeState {
    int live = 0;
    bool was_blocked = false;
    bool was_pending = false;
};

thread_local ThreadPipeState pipe_state;

sigset_t pipe_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

XcbSigpipeGuard::XcbSigpipeGuard() {
    if (pipe_state.live > 0) {
        ++pipe_state.live;
        return;
    }
    const sigset_t pipe = pipe_set();
    sigset_t saved;
    sigemptyset(&saved);
    if (const int rc = ::pthread_sigmask(SIG_BLOCK, &pipe, &saved); rc != 0) {
        throw std::system_error(rc, std::generic_category(), "XCB signal mask");
    }
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0) {
        const int error = errno;
        (void)::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        throw std::system_error(error, std::generic_category(), "XCB pending signal");
    }
    pipe_state.was_blocked = sigismember(&saved, SIGPIPE) == 1;
    pipe_state.was_pending = sigismember(&pending, SIGPIPE) == 1;
    pipe_state.live = 1;
}

XcbSigpipeGuard::~XcbSigpipeGuard() {
    if (--pipe_state.live > 0) return;
    if (pipe_state.was_blocked) return;  // the thread's own block stays, and so does its signal
    const sigset_t pipe = pipe_set();
    if (!pipe_state.was_pending) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    // Only SIGPIPE is given back: the thread may have changed other bits since.
    (void)::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

int XcbSigpipeGuard::live_on_this_thread() {
    return pipe_state.live;
}

}  // namespace Tesselink::X11
