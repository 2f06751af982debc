#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/ucontext.h>

#include <cstddef>

namespace Tesselink::Breakpad {

// What the signal handler saw, as handed to the crash hook. float_state is a copy of the
// FXSAVE area of the interrupted thread, and context.uc_mcontext.fpregs points at that copy
// (or is null when the kernel gave none).
struct CrashContext {
    siginfo_t siginfo;
    pid_t tid;  // the crashing thread
    ucontext_t context;
    struct _libc_fpstate float_state;
};

// The crash hook receives exactly this many bytes.
inline constexpr std::size_t kCrashContextSize = 1616;
static_assert(sizeof(CrashContext) == kCrashContextSize);

}  // namespace Tesselink::Breakpad
