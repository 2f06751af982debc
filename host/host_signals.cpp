#include "host/host_signals.h"
#include "common/thread_signal_stack.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

namespace Tesselink::Linux {
namespace {

sigset_t host_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGCHLD);
    return set;
}

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Runs in the child between fork and exec: only async-signal-safe calls. A
// blocked mask and an ignored SIGPIPE would otherwise survive exec.
void restore_child_signals() {
    const sigset_t set = host_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

bool block_host_signals() {
    static std::once_flag registered;
    bool child_handler_ok = true;
    std::call_once(registered, [&] {
        child_handler_ok = pthread_atfork(nullptr, nullptr, restore_child_signals) == 0;
    });
    if (!child_handler_ok) return false;
    const sigset_t set = host_signal_set();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

struct SignalWaiter::Impl {
    std::thread thread;
};

SignalWaiter::SignalWaiter(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
    try {
        impl_->thread = start_thread("tl-signals", [on_stop = std::move(on_stop)] {
            const sigset_t set = stop_signal_set();
            int signal_number = 0;
            if (sigwait(&set, &signal_number) == 0 && on_stop) {
                try {
                    on_stop();
                } catch (const std::exception&) {
                    // A stop that cannot be requested leaves the loop running; the
                    // next signal cannot reach this thread any more, so nothing else.
                }
            }
        });
    } catch (const std::system_error&) {
        // started() reports it.
    }
}

SignalWaiter::~SignalWaiter() {
    if (impl_->thread.joinable()) {
        pthread_kill(impl_->thread.native_handle(), SIGTERM);
        impl_->thread.join();
    }
}

bool SignalWaiter::started() const {
    return impl_->thread.joinable();
}

}  // namespace Tesselink::Linux
