#pragma once

#include "platform/breakpad/minidump_descriptor.h"

#include <cstddef>
#include <memory>

namespace Tesselink::Breakpad {

// Writes a minidump when the process dies of SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS or
// SIGTRAP, then hands the signal on to whatever disposition was installed before.
//
// The dump is written as "<32 hex digits>.dmp.partial" in the descriptor's directory and
// renamed to "<32 hex digits>.dmp" (the descriptor's path()) once complete; a failed dump is
// removed. The hex name is drawn once per handler.
//
// Every callback runs inside the signal handler of the crashing thread: only
// async-signal-safe calls, no allocation, no locks. The alternate stack is set up for the
// installing thread only; on other threads the handler runs on the thread's own stack, so a
// stack overflow there dies without a dump. While the handler runs, all six signals are
// blocked on the crashing thread, so a crash inside a callback meets the kernel's default
// action and ends the process instead of coming back here; another thread that crashes
// meanwhile waits for the dump. Afterwards the previous dispositions stay in place: a process
// that survives its crash (a sent signal that was ignored before) gets no second dump.
// Only one handler exists per process at a time; it lives until destroyed.
class ExceptionHandler {
public:
    // Returns false to let this crash pass without a dump or minidump callback.
    using FilterCallback = bool (*)(void* context);
    // Sees the crash first, with a CrashContext of kCrashContextSize bytes (crash_context.h).
    // Returning true means it handled the crash itself: no dump and no minidump callback.
    using CrashHandler = bool (*)(const void* crash_context, std::size_t crash_context_size,
                                  void* context);
    // Runs after the dump was renamed into place (succeeded) or given up (no file left).
    // descriptor.path() names the dump either way. Its result is the caller's own verdict: the
    // signal goes on to the previous disposition regardless.
    using MinidumpCallback = bool (*)(const MinidumpDescriptor& descriptor, void* context,
                                      bool succeeded);

    // Opens the directory, allocates everything a dump needs, sets up the alternate stack
    // and installs the signal handlers. nullptr when the directory cannot be opened, random
    // bytes or memory are short, a signal call fails, or another handler is installed.
    // filter and callback may be null. Call on the main thread during start-up.
    [[nodiscard]] static std::unique_ptr<ExceptionHandler> install(
        const MinidumpDescriptor& descriptor, FilterCallback filter, MinidumpCallback callback,
        void* callback_context);

    // Puts the previous signal dispositions and alternate stack back.
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    // May be called at any time, also after install; null removes the hook.
    void set_crash_handler(CrashHandler handler);

    // The descriptor with path() naming this handler's dump file.
    const MinidumpDescriptor& minidump_descriptor() const;

private:
    struct Impl;
    explicit ExceptionHandler(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Breakpad
