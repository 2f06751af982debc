#pragma once

// Reads the alternate signal stack of a thread of another process, which no file
// of /proc shows: ptrace stops the thread inside the system call it waits in, runs
// one sigaltstack(NULL, &out) there on scratch memory far below its stack pointer,
// and puts its registers back, so that its own call restarts as after any stop.

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace Tesselink::Linux::Testing {

struct AltStack {
    bool enabled = false;
    std::size_t size = 0;
};

enum class AltStackProbe {
    Read,
    NotWaiting,  // the thread was not inside a system call; ask again later
    Failed,
};

#if defined(__x86_64__)
inline constexpr bool kCanProbeAltStacks = true;

namespace AltStackDetail {

// Waits for the next stop of `tid`; a signal that arrives meanwhile is handed back
// at once, so the probe never swallows one.
inline bool wait_stop(pid_t tid, bool want_trap) {
    for (int tries = 0; tries < 16; ++tries) {
        int status = 0;
        if (::waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status)) return false;
        const int signal = WSTOPSIG(status);
        const bool event_stop = (status >> 16) == PTRACE_EVENT_STOP;
        if (want_trap ? signal == SIGTRAP : event_stop) return true;
        if (!event_stop && ::ptrace(PTRACE_CONT, tid, nullptr, signal) != 0) return false;
    }
    return false;
}

}  // namespace AltStackDetail

inline AltStackProbe probe_alt_stack(pid_t tid, AltStack* out) {
    using namespace AltStackDetail;
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) return AltStackProbe::Failed;
    AltStackProbe result = AltStackProbe::Failed;
    user_regs_struct saved{};
    bool restore = false;
    if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && wait_stop(tid, false) &&
        ::ptrace(PTRACE_GETREGS, tid, nullptr, &saved) == 0) {
        errno = 0;
        const long code = ::ptrace(PTRACE_PEEKTEXT, tid, saved.rip - 2, nullptr);
        // Interrupted in a system call, the thread stands just past its `syscall`.
        if (errno != 0 || (code & 0xffff) != 0x050f) {
            result = AltStackProbe::NotWaiting;
        } else {
            user_regs_struct call = saved;
            const std::uint64_t scratch = (saved.rsp - 64 * 1024) & ~std::uint64_t(15);
            call.rip = saved.rip - 2;
            call.rax = SYS_sigaltstack;
            call.rdi = 0;
            call.rsi = scratch;
            call.orig_rax = std::uint64_t(-1);  // no restart of the interrupted call here
            restore = true;
            user_regs_struct after{};
            if (::ptrace(PTRACE_SETREGS, tid, nullptr, &call) == 0 &&
                ::ptrace(PTRACE_SINGLESTEP, tid, nullptr, nullptr) == 0 && wait_stop(tid, true) &&
                ::ptrace(PTRACE_GETREGS, tid, nullptr, &after) == 0 && after.rax == 0) {
                // stack_t: the pointer, the flags (an int, padded) and the size.
                long words[3] = {};
                bool read = true;
                for (int i = 0; i < 3 && read; ++i) {
                    errno = 0;
                    words[i] = ::ptrace(PTRACE_PEEKDATA, tid, scratch + 8 * i, nullptr);
                    read = errno == 0;
                }
                if (read) {
                    out->enabled = (std::int32_t(words[1]) & SS_DISABLE) == 0;
                    out->size = std::size_t(words[2]);
                    result = AltStackProbe::Read;
                }
            }
        }
    }
    if (restore) (void)::ptrace(PTRACE_SETREGS, tid, nullptr, &saved);
    (void)::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    return result;
}
#else
inline constexpr bool kCanProbeAltStacks = false;
inline AltStackProbe probe_alt_stack(pid_t, AltStack*) {
    return AltStackProbe::Failed;
}
#endif

}  // namespace Tesselink::Linux::Testing
