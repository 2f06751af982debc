/*
 * Catches fatal signals and writes a minidump from inside the signal handler. install prepares
 * names, descriptors, the writer and an alternate stack, publishes them through g_active, and only
 * then installs on_signal. At a crash, on_signal claims g_writer, captures the context, asks the
 * filter and the hook, calls write_dump, restores the previous dispositions and passes the signal
 * on. ~Impl undoes the installation, dispositions first.
 */
#include "platform/breakpad/exception_handler.h"

#include "platform/breakpad/crash_context.h"
#include "platform/breakpad/minidump_writer.h"
#include "platform/breakpad/raw_syscall.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <utility>

namespace Tesselink::Breakpad {
namespace {

// The position in this table also indexes CrashState::previous and CrashState::installed.
constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr std::size_t kSignalCount = std::size(kSignals);
constexpr std::size_t kAltStackBytes = 64 * 1024;
// Made inaccessible below the alternate stack, so that an overflow faults instead of overwriting
// neighbouring memory.
constexpr std::size_t kGuardBytes = 4096;
constexpr std::size_t kIdBytes = 16;
// How long a second crashing thread waits for the first one's dump before it gives up and
// lets the default action end the process.
constexpr int kWaitSteps = 1000;
// 10 ms a step, so 1000 steps wait about 10 seconds.
constexpr long kWaitStepNanoseconds = 10'000'000;

// What on_signal works with, filled in by install because the handler must not allocate.
struct CrashState {
    MinidumpDescriptor descriptor{std::string()};
    ExceptionHandler::FilterCallback filter = nullptr;
    ExceptionHandler::MinidumpCallback callback = nullptr;
    void* callback_context = nullptr;
    std::atomic<ExceptionHandler::CrashHandler> crash_handler{nullptr};

    // Kept open so that the dump is created, renamed and removed relative to it, without resolving
    // the directory's path again at crash time.
    int directory_fd = -1;
    // Closed at crash time so that a process that ran out of descriptors can still write.
    int spare_fd = -1;
    std::string partial_name;
    std::string final_name;
    std::unique_ptr<MinidumpWriter> writer;
    // Lives here rather than in the handler's frame, which spares the 64 KiB alternate stack.
    CrashContext crash{};

    // An entry of previous is valid only where installed is true, which lets a half-done
    // installation be undone.
    struct sigaction previous[kSignalCount] {};
    bool installed[kSignalCount]{};

    void* alt_mapping = nullptr;
    stack_t previous_alt{};
};

std::atomic<CrashState*> g_active{nullptr};
// The thread inside the crash path, 0 when none.
std::atomic<pid_t> g_writer{0};
// An atomic built on a lock could deadlock when a signal interrupts the lock's holder.
static_assert(std::atomic<CrashState*>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

int signal_index(int signal) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == signal) return static_cast<int>(i);
    }
    return -1;
}

void set_default(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The signal is blocked while the handler runs, so it arrives again once the handler
// returns, now meeting the disposition just put back.
void send_again(int signal) {
    // Aimed at this thread, where the signal is blocked; sent to the whole process, it could be
    // taken by another thread at once.
    Raw::tgkill(Raw::getpid(), Raw::gettid(), signal);
}

void restore_previous(CrashState& state) {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (state.installed[i]) sigaction(kSignals[i], &state.previous[i], nullptr);
    }
}

// SIG_DFL and SIG_IGN are not functions to call, so the signal is sent again for the kernel to
// apply them. That needs the previous disposition to be back in place already. A real handler is
// called directly and gets the original info and context.
void hand_on(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        send_again(signal);
    } else if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal, info, context);
    } else {
        previous.sa_handler(signal);
    }
}

// Polls with sleeps, since mutexes and condition variables may not be used in a signal handler.
// False means the time ran out.
bool wait_for_writer() {
    const timespec step{0, kWaitStepNanoseconds};
    for (int i = 0; i < kWaitSteps; ++i) {
        if (g_writer.load() == 0) return true;
        Raw::nanosleep(&step);
    }
    return false;
}

// Copies field by field: the kernel's frame is smaller than glibc's ucontext_t.
void capture(CrashState& state, siginfo_t* info, void* raw_context, pid_t tid) {
    CrashContext& crash = state.crash;
    std::memset(&crash, 0, sizeof crash);
    if (info != nullptr) std::memcpy(&crash.siginfo, info, sizeof crash.siginfo);
    crash.tid = tid;
    const auto* context = static_cast<const ucontext_t*>(raw_context);
    // Without a context the registers stay zero, while the signal info and thread id are kept.
    if (context == nullptr) return;
    crash.context.uc_flags = context->uc_flags;
    crash.context.uc_stack = context->uc_stack;
    crash.context.uc_mcontext = context->uc_mcontext;
    // The kernel's mask is 64 bits, one per signal; copying glibc's full 128-byte sigset_t would
    // read past it.
    std::memcpy(&crash.context.uc_sigmask, &context->uc_sigmask, sizeof(std::uint64_t));
    if (context->uc_mcontext.fpregs != nullptr) {
        std::memcpy(&crash.float_state, context->uc_mcontext.fpregs, sizeof crash.float_state);
        // Redirected so that the captured context refers to the copy and not to the signal frame.
        crash.context.uc_mcontext.fpregs = &crash.float_state;
    }
}

// Writes under the partial name and renames only after write, fsync and close have all succeeded,
// so an interrupted dump never appears under the final name.
bool write_dump(CrashState& state) {
    if (state.spare_fd >= 0) {
        Raw::close(state.spare_fd);
        state.spare_fd = -1;
    }
    state.writer->collect(state.crash);
    const char* partial = state.partial_name.c_str();
    // O_EXCL and O_NOFOLLOW refuse a file or symbolic link already under that name; 0600 keeps the
    // process memory in the dump readable by its owner only.
    const long fd = Raw::openat(state.directory_fd, partial,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = state.writer->write(static_cast<int>(fd), state.crash, state.descriptor.size_limit());
    // ok stands on the right of && so that fsync and close run even after a failed write.
    ok = Raw::fsync(static_cast<int>(fd)) == 0 && ok;
    ok = Raw::close(static_cast<int>(fd)) == 0 && ok;
    if (ok) {
        ok = Raw::renameat(state.directory_fd, partial, state.directory_fd,
                           state.final_name.c_str()) == 0;
    }
    if (!ok) Raw::unlinkat(state.directory_fd, partial, 0);
    return ok;
}

void on_signal(int signal, siginfo_t* info, void* context) {
    // The interrupted code may go on if the signal turns out to be survivable, and must then find
    // its errno unchanged.
    const int saved_errno = errno;
    const auto tid = static_cast<pid_t>(Raw::gettid());
    CrashState* state = g_active.load();
    const int index = signal_index(signal);
    pid_t expected = 0;
    if (state == nullptr || index < 0) {
        set_default(signal);
        send_again(signal);
    } else if (!g_writer.compare_exchange_strong(expected, tid)) {
        // Either the crash path itself crashed on this thread, or another thread is writing
        // a dump and will end the process when done.
        if (expected != tid && wait_for_writer()) {
            // The failed exchange left the owner's thread id in expected. Once the wait succeeds
            // the previous dispositions are back, because the owner restores them before it clears
            // g_writer.
            hand_on(state->previous[index], signal, info, context);
        } else {
            set_default(signal);
            send_again(signal);
        }
    } else {
        // The dispositions stay ours while the dump is written, so that another thread that
        // crashes meanwhile waits above instead of ending the process under the writer. A
        // fault on this thread needs no such care: the six signals are blocked here, and the
        // kernel meets a blocked fault with the default action.
        capture(*state, info, context, tid);
        // The filter runs before the hook, so a filter that returns false skips the hook as well
        // as the dump.
        bool report = state->filter == nullptr || state->filter(state->callback_context);
        if (report) {
            // Loaded once, so that the null check and the call see the same pointer even if
            // set_crash_handler runs in between.
            const ExceptionHandler::CrashHandler hook = state->crash_handler.load();
            if (hook != nullptr &&
                hook(&state->crash, sizeof state->crash, state->callback_context)) {
                report = false;
            }
        }
        if (report) {
            const bool written = write_dump(*state);
            if (state->callback != nullptr) {
                state->callback(state->descriptor, state->callback_context, written);
            }
        }
        // Must come before g_writer is cleared: a waiting thread that sent its signal again would
        // otherwise meet on_signal and start a second dump.
        restore_previous(*state);
        g_writer.store(0);
        hand_on(state->previous[index], signal, info, context);
    }
    errno = saved_errno;
}

// High half of each byte first, so 0x3f becomes "3f" and 16 bytes give 32 digits.
std::string hex_id(const unsigned char (&bytes)[kIdBytes]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

}  // namespace

// Deriving from CrashState lets the free functions above work on the state without access to the
// private Impl.
struct ExceptionHandler::Impl : CrashState {
    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl();

    [[nodiscard]] bool set_up_alternate_stack();
    [[nodiscard]] bool install_signals();
};

// An alternate stack already set up that is large enough (a sanitizer's, say) is kept.
bool ExceptionHandler::Impl::set_up_alternate_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return false;
    // alt_mapping stays null here, which tells ~Impl to leave this stack alone.
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackBytes) return true;
    void* mapping = mmap(nullptr, kGuardBytes + kAltStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    if (mprotect(mapping, kGuardBytes, PROT_NONE) != 0) {
        munmap(mapping, kGuardBytes + kAltStackBytes);
        return false;
    }
    stack_t ours{};
    // The stack grows downwards, so the guard takes the lowest 4096 bytes of the mapping and the
    // usable part begins above it.
    ours.ss_sp = static_cast<char*>(mapping) + kGuardBytes;
    ours.ss_size = kAltStackBytes;
    if (sigaltstack(&ours, nullptr) != 0) {
        munmap(mapping, kGuardBytes + kAltStackBytes);
        return false;
    }
    alt_mapping = mapping;
    previous_alt = current;
    return true;
}

bool ExceptionHandler::Impl::install_signals() {
    struct sigaction action {};
    action.sa_sigaction = on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        // On failure installed[i] stays false. If the third call fails, ~Impl puts back only
        // SIGSEGV and SIGABRT.
        if (sigaction(kSignals[i], &action, &previous[i]) != 0) return false;
        installed[i] = true;
    }
    return true;
}

ExceptionHandler::Impl::~Impl() {
    // Done first, so that new signals stop reaching on_signal before the state goes away.
    restore_previous(*this);
    CrashState* self = this;
    // Clears the pointer only if it is this object's; an Impl that lost the race in install must
    // not unregister the winner.
    g_active.compare_exchange_strong(self, nullptr);
    if (alt_mapping != nullptr) {
        // Only the installing thread's alternate stack can be put back; elsewhere the mapping
        // stays, as that thread may still run on it.
        stack_t current{};
        const void* ours = static_cast<char*>(alt_mapping) + kGuardBytes;
        // A stack in use cannot be replaced, hence the SS_ONSTACK test. The mapping is freed only
        // after the switch has succeeded.
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == ours &&
            !(current.ss_flags & SS_ONSTACK)) {
            stack_t back = previous_alt;
            if (back.ss_flags & SS_DISABLE) back = stack_t{nullptr, SS_DISABLE, 0};
            if (sigaltstack(&back, nullptr) == 0) munmap(alt_mapping, kGuardBytes + kAltStackBytes);
        }
    }
    if (spare_fd >= 0) close(spare_fd);
    if (directory_fd >= 0) close(directory_fd);
}

std::unique_ptr<ExceptionHandler> ExceptionHandler::install(const MinidumpDescriptor& descriptor,
                                                            FilterCallback filter,
                                                            MinidumpCallback callback,
                                                            void* callback_context) {
    try {
        // Only an early exit; the exchange further down decides between two concurrent calls.
        if (g_active.load() != nullptr) return nullptr;
        auto impl = std::make_unique<Impl>();
        impl->descriptor = descriptor;
        impl->filter = filter;
        impl->callback = callback;
        impl->callback_context = callback_context;
        impl->directory_fd =
            open(descriptor.directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (impl->directory_fd < 0) return nullptr;
        unsigned char id[kIdBytes];
        if (getrandom(id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) return nullptr;
        impl->final_name = hex_id(id) + ".dmp";
        impl->partial_name = impl->final_name + ".partial";
        impl->descriptor.set_file_name(impl->final_name);
        // Failure is tolerated: the descriptor stays negative and write_dump skips closing it.
        impl->spare_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        impl->writer = std::make_unique<MinidumpWriter>();
        if (!impl->set_up_alternate_stack()) return nullptr;

        CrashState* none = nullptr;
        // Published before the signals are installed, because on_signal may run as soon as the
        // first one is and would find no state.
        if (!g_active.compare_exchange_strong(none, impl.get())) return nullptr;
        if (!impl->install_signals()) return nullptr;  // ~Impl undoes the part that was done
        // The constructor is private, so std::make_unique cannot call it.
        return std::unique_ptr<ExceptionHandler>(new ExceptionHandler(std::move(impl)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

ExceptionHandler::ExceptionHandler(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
ExceptionHandler::~ExceptionHandler() = default;

void ExceptionHandler::set_crash_handler(CrashHandler handler) {
    impl_->crash_handler.store(handler);
}

const MinidumpDescriptor& ExceptionHandler::minidump_descriptor() const {
    return impl_->descriptor;
}

}  // namespace Tesselink::Breakpad
