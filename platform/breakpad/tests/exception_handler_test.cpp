/*
 * Crashes real child processes and checks what the exception handler leaves behind. run_child()
 * forks, the child installs a handler and crashes, and the parent collects how the child died, the
 * bytes it reported through a pipe, and the dump in a temporary directory, parsed with
 * read_minidump(). Single report bytes are codes in order of occurrence: c for a written dump, f
 * for a failed one, p for the previous handler, ! for a callback that outlived its own crash. Two
 * tests install handlers in the test process itself to check installation and removal, and the
 * last feeds damaged dumps to the reader.
 */
#include "platform/breakpad/exception_handler.h"

#include "platform/breakpad/crash_context.h"
#include "tests/support/minidump_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tesselink::Breakpad {
namespace {

namespace fs = std::filesystem;
using Testing::Minidump;
using Testing::read_minidump;

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr char kMarker[] = "tesselink-stack!";  // 16 bytes with the terminator dropped
// Exit codes that tell a child that did not crash from one killed by a signal; 97 in report()
// means the pipe write failed. kDidNotCrash also covers a setup step that failed before the crash.
constexpr int kInstallFailed = 98;
constexpr int kDidNotCrash = 99;
// The C library adds its own return trampoline flag to every disposition it sets, SIG_DFL
// included, so a put-back default differs from the initial one in this bit alone.
constexpr int kRestorerFlag = 0x04000000;

// Write end of the pipe the crashing child reports through; only async-signal-safe writes.
int g_report = -1;

// A short write ends the child at once, so a missing byte shows up as an exit code and not as a
// puzzling report.
void report(const void* data, std::size_t size) {
    if (::write(g_report, data, size) != static_cast<ssize_t>(size)) _exit(97);
}
void report_char(char c) {
    report(&c, 1);
}

bool note_dump(const MinidumpDescriptor&, void*, bool succeeded) {
    report_char(succeeded ? 'c' : 'f');
    return succeeded;
}

// Stores without the compiler or the sanitizers seeing a null pointer: the fault itself is
// the point.
[[gnu::noinline]] void store_to(volatile void* address) {
    asm volatile("movl $1, (%0)" : : "r"(address) : "memory");
}

[[gnu::noinline]] void write_null() {
    store_to(nullptr);
}
[[gnu::noinline]] void call_abort() {
    abort();
}
[[gnu::noinline]] void kill_self() {
    kill(getpid(), SIGSEGV);
}
[[gnu::noinline]] void divide_by_zero() {
    asm volatile("xorl %%ecx, %%ecx\n\tdivl %%ecx" : : : "eax", "ecx", "edx");
}
[[gnu::noinline]] void illegal_instruction() {
    asm volatile("ud2");
}
[[gnu::noinline]] void breakpoint() {
    asm volatile("int3");
}
[[gnu::noinline]] void touch_truncated_mapping() {
    // The memory file has length zero, so the mapping succeeds but its page lies past the end of
    // the file, and touching it raises SIGBUS rather than SIGSEGV.
    const int fd = memfd_create("bus", MFD_CLOEXEC);
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (page == MAP_FAILED) _exit(kDidNotCrash);
    store_to(page);
}
// A level uses at least 1 KiB, so an 8 MiB stack is gone after at most about 8000 levels. Reading
// the volatile frame after the call keeps the compiler from turning the recursion into a loop.
[[gnu::noinline]] int recurse(int depth) {
    if (depth == INT_MAX) return 0;
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}
[[gnu::noinline]] void overflow_stack() {
    recurse(getpid() > 0 ? 1 : 0);
}

// Puts the marker into a frame above the crash, where the dump's stack window must find it.
[[gnu::noinline]] void crash_below_marker(void (*crash)()) {
    // volatile keeps the stores, and the read after crash() keeps the frame alive during the call.
    // Should crash() return, the extra 't' makes the report differ from "c".
    volatile char marker[16];
    for (std::size_t i = 0; i < sizeof marker; ++i) marker[i] = kMarker[i];
    crash();
    report_char(marker[0]);
}

struct Outcome {
    pid_t pid = 0;
    bool signaled = false;
    int signal = 0;  // when signaled
    int exit_code = 0;
    std::string report;
};

// Runs body in a forked child that starts from default dispositions: the sanitizers' own
// handlers would otherwise be the previous disposition, and turn the handed-on signal into a
// report and an exit of their own.
Outcome run_child(const std::function<void()>& body) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2 failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        g_report = pipe_fds[1];
        for (int signal : kFatalSignals) ::signal(signal, SIG_DFL);
        body();
        // Reached only when body returns; _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(kDidNotCrash);
    }
    // The parent must drop its write end, or the read loop below would not see end of file.
    close(pipe_fds[1]);
    Outcome outcome;
    outcome.pid = pid;
    // A pidfd becomes readable when the child ends, which gives the wait a 60-second timeout. The
    // pipe is read only afterwards, which works because the reports are a few bytes long and fit
    // the pipe buffer.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd wait{pidfd, POLLIN, 0};
    if (poll(&wait, 1, 60'000) != 1) {
        ADD_FAILURE() << "child did not end";
        kill(pid, SIGKILL);
    }
    close(pidfd);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.signaled = WIFSIGNALED(status);
    outcome.signal = outcome.signaled ? WTERMSIG(status) : 0;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) outcome.report.append(buffer, got);
    close(pipe_fds[0]);
    return outcome;
}

// Releasing the handler keeps its destructor from uninstalling it when this function returns,
// before the crash. The reference lets a test configure it further, as with set_crash_handler().
ExceptionHandler& install_in_child(const fs::path& directory,
                                   ExceptionHandler::FilterCallback filter = nullptr,
                                   std::int64_t size_limit = MinidumpDescriptor::kNoSizeLimit) {
    MinidumpDescriptor descriptor(directory.string());
    descriptor.set_size_limit(size_limit);
    auto handler = ExceptionHandler::install(descriptor, filter, note_dump, nullptr);
    if (!handler) _exit(kInstallFailed);
    return *handler.release();  // lives until the child dies
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::u16string widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::string executable_path() {
    return fs::read_symlink("/proc/self/exe").string();
}

// Compares the distance from the base with the size, so an image at the very top of the address
// space cannot overflow the sum. Gives nullptr when no module covers the address.
const Testing::ReadModule* module_at(const Minidump& dump, std::uint64_t address) {
    for (const auto& m : dump.modules) {
        if (address >= m.base && address - m.base < m.size) return &m;
    }
    return nullptr;
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tesselink-breakpad-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        // A missing directory counts as no files instead of making the iterator throw.
        if (!fs::exists(dir_)) return names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The one complete dump the crash must have left, parsed; nothing else may be there.
    std::optional<Minidump> only_dump() const {
        const auto names = files();
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1) return std::nullopt;
        EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9a-f]{32}\\.dmp"))) << names[0];
        auto result = read_minidump(read_file(dir_ / names[0]));
        EXPECT_EQ(result.error, "");
        return result.dump;
    }

    fs::path dir_;
};

struct CrashCase {
    const char* name;
    void (*crash)();
    int signal;
    std::optional<int> code;  // si_code, where the kernel fixes it
    bool faults_in_test_code;
    bool stack_usable;  // false when rsp itself has left the stack
};

TEST_F(CrashTest, WritesParsableDumpForEachFatalSignal) {
    const CrashCase cases[] = {
        {"null write", write_null, SIGSEGV, SEGV_MAPERR, true, true},
        {"abort", call_abort, SIGABRT, SI_TKILL, false, true},
        {"kill SIGSEGV", kill_self, SIGSEGV, SI_USER, false, true},
        {"divide by zero", divide_by_zero, SIGFPE, FPE_INTDIV, true, true},
        {"ud2", illegal_instruction, SIGILL, ILL_ILLOPN, true, true},
        {"int3", breakpoint, SIGTRAP, SI_KERNEL, true, true},
        {"truncated mapping", touch_truncated_mapping, SIGBUS, BUS_ADRERR, true, true},
        {"stack overflow", overflow_stack, SIGSEGV, std::nullopt, true, false},
    };
    const std::string exe = executable_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // only_dump() demands exactly one file, so the previous case's dump must go first.
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        const Outcome outcome = run_child([&] {
            install_in_child(dir_);
            crash_below_marker(c.crash);
        });
        EXPECT_TRUE(outcome.signaled) << "exit code " << outcome.exit_code;
        EXPECT_EQ(outcome.signal, c.signal);
        EXPECT_EQ(outcome.report, "c");
        const auto dump = only_dump();
        if (!dump) continue;

        std::vector<std::uint32_t> types;
        for (const auto& s : dump->streams) types.push_back(s.type);
        // The order of the directory array in MinidumpWriter::write(): system info, misc info,
        // exception, thread list, memory list, module list.
        EXPECT_EQ(types, (std::vector<std::uint32_t>{7, 15, 6, 3, 5, 4}));
        ASSERT_TRUE(dump->system_info);
        EXPECT_EQ(dump->system_info->architecture, 9);
        EXPECT_EQ(dump->system_info->platform, 0x8201u);
        EXPECT_GE(dump->system_info->processors, 1);
        EXPECT_EQ(dump->system_info->csd.substr(0, 6), u"Linux ");
        EXPECT_EQ(dump->process_id, static_cast<std::uint32_t>(outcome.pid));

        ASSERT_TRUE(dump->exception);
        const auto& e = *dump->exception;
        EXPECT_EQ(e.code, static_cast<std::uint32_t>(c.signal));
        if (c.code) {
            EXPECT_EQ(e.flags, static_cast<std::uint32_t>(*c.code));
        }
        // The child crashes on its only thread, whose thread id equals the process id.
        EXPECT_EQ(e.thread_id, static_cast<std::uint32_t>(outcome.pid));
        if (c.crash == write_null) {
            EXPECT_EQ(e.address, 0u);
        }
        // For SIGILL the kernel gives the address of the refused instruction, so the siginfo and
        // the saved registers can be checked against each other.
        if (c.crash == illegal_instruction) {
            EXPECT_EQ(e.address, e.context.rip);
        }

        ASSERT_EQ(dump->threads.size(), 1u);
        const auto& thread = dump->threads[0];
        EXPECT_EQ(thread.id, e.thread_id);
        EXPECT_EQ(thread.context_rva, e.context_rva);
        EXPECT_EQ(thread.context.rip, e.context.rip);
        EXPECT_EQ(thread.context.rsp, e.context.rsp);
        EXPECT_NE(thread.context.rsp, 0u);

        // rip must lie in a listed module even when it is in library code, as it may be after
        // abort() or kill().
        const auto* code_module = module_at(*dump, e.context.rip);
        ASSERT_NE(code_module, nullptr) << std::hex << e.context.rip;
        if (c.faults_in_test_code) {
            EXPECT_EQ(code_module->name, widen(exe));
        }
        EXPECT_TRUE(std::any_of(dump->modules.begin(), dump->modules.end(),
                                [&](const auto& m) { return m.name == widen(exe); }));

        // The writer gives the memory list the same descriptor as the thread, so start, offset and
        // size must agree.
        ASSERT_EQ(dump->memory.size(), 1u);
        EXPECT_EQ(dump->memory[0].start, thread.stack.start);
        EXPECT_EQ(dump->memory[0].rva, thread.stack.rva);
        EXPECT_EQ(dump->memory[0].size, thread.stack.size);
        // Skipped for the stack overflow, where rsp has run off the stack. Otherwise the window
        // must reach from at or below rsp up into the caller's frame that holds the marker, since
        // the stack grows down.
        if (c.stack_usable) {
            const std::uint64_t rsp = thread.context.rsp;
            EXPECT_LE(thread.stack.start, rsp);
            EXPECT_GT(thread.stack.start + thread.stack.size, rsp);
            EXPECT_NE(thread.stack.bytes.find(std::string(kMarker, 16)), std::string::npos);
        }
    }
}

// Puts back the default action, so the next SIGSEGV ends the child and 'p' is reported only once.
void hand_on_marker(int signal, siginfo_t*, void*) {
    report_char('p');
    ::signal(signal, SIG_DFL);
}

TEST_F(CrashTest, HandsTheSignalToThePreviousHandlerAfterTheDump) {
    const Outcome outcome = run_child([&] {
        struct sigaction previous {};
        previous.sa_sigaction = hand_on_marker;
        previous.sa_flags = SA_SIGINFO;
        sigaction(SIGSEGV, &previous, nullptr);
        install_in_child(dir_);
        write_null();
    });
    EXPECT_TRUE(outcome.signaled);
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_EQ(outcome.report, "cp");
    EXPECT_TRUE(only_dump());
}

void (*g_callback_crash)() = nullptr;

// Reports first and then crashes again while the handler is still at work. A return from the
// second crash would add '!', and a second dump another 'c', so the expected report is a lone "c".
bool crash_in_callback(const MinidumpDescriptor&, void*, bool succeeded) {
    report_char(succeeded ? 'c' : 'f');
    g_callback_crash();
    report_char('!');
    return succeeded;
}

TEST_F(CrashTest, CrashInsideTheCallbackEndsTheProcess) {
    struct Case {
        const char* name;
        void (*crash)();
        void (*callback_crash)();
        int signal;  // the process dies of the callback's crash
    };
    const Case cases[] = {
        {"null write, then null write", write_null, write_null, SIGSEGV},
        {"abort, then null write", call_abort, write_null, SIGSEGV},
        {"kill SIGSEGV, then null write", kill_self, write_null, SIGSEGV},
        {"null write, then ud2", write_null, illegal_instruction, SIGILL},
        // abort() unblocks SIGABRT, so this one comes back into the handler on the same thread.
        {"null write, then abort", write_null, call_abort, SIGABRT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        const Outcome outcome = run_child([&] {
            g_callback_crash = c.callback_crash;
            auto handler = ExceptionHandler::install(MinidumpDescriptor(dir_.string()), nullptr,
                                                     crash_in_callback, nullptr);
            if (!handler) _exit(kInstallFailed);
            handler.release();
            c.crash();
        });
        EXPECT_TRUE(outcome.signaled);
        EXPECT_EQ(outcome.signal, c.signal);
        EXPECT_EQ(outcome.report, "c");
        EXPECT_TRUE(only_dump());
    }
}

// What the hook saw, sent to the parent as one record.
struct HookRecord {
    std::uint64_t size;
    std::int32_t signal;
    std::int32_t tid;
    std::uint64_t rip;
};
bool g_hook_handles = false;

// Runs in the crashing child. Returning true claims the crash as handled, and then neither a dump
// nor the callback's byte is expected.
bool hook(const void* context, std::size_t size, void*) {
    const auto* crash = static_cast<const CrashContext*>(context);
    const HookRecord record{size, crash->siginfo.si_signo, crash->tid,
                            static_cast<std::uint64_t>(crash->context.uc_mcontext.gregs[REG_RIP])};
    report(&record, sizeof record);
    return g_hook_handles;
}

TEST_F(CrashTest, CrashHookSeesTheContextAndMaySkipTheDump) {
    for (const bool handles : {false, true}) {
        SCOPED_TRACE(handles ? "hook handles" : "hook passes");
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        const Outcome outcome = run_child([&] {
            g_hook_handles = handles;
            install_in_child(dir_).set_crash_handler(hook);
            write_null();
        });
        EXPECT_TRUE(outcome.signaled);
        EXPECT_EQ(outcome.signal, SIGSEGV);
        // HookRecord takes 24 bytes, so 25 are expected when the hook passes, the last being the
        // callback's 'c', and 24 when it handles the crash. The size is asserted first because the
        // memcpy below reads that many bytes.
        ASSERT_EQ(outcome.report.size(), sizeof(HookRecord) + (handles ? 0 : 1));
        HookRecord record;
        std::memcpy(&record, outcome.report.data(), sizeof record);
        EXPECT_EQ(record.size, kCrashContextSize);
        EXPECT_EQ(record.signal, SIGSEGV);
        EXPECT_EQ(record.tid, outcome.pid);
        if (handles) {
            EXPECT_EQ(files(), std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(outcome.report.back(), 'c');
        const auto dump = only_dump();
        ASSERT_TRUE(dump && dump->exception);
        EXPECT_EQ(dump->exception->context.rip, record.rip);
    }
}

bool decline(void*) {
    return false;
}

// A filter that returns false suppresses the callback as well, hence the empty report, yet the
// signal still ends the child.
TEST_F(CrashTest, FilterThatDeclinesLeavesNoDump) {
    const Outcome outcome = run_child([&] {
        install_in_child(dir_, decline);
        write_null();
    });
    EXPECT_TRUE(outcome.signaled);
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(files(), std::vector<std::string>{});
}

TEST_F(CrashTest, ReportsFailureWhenTheDirectoryIsGone) {
    const Outcome outcome = run_child([&] {
        install_in_child(dir_);
        // rmdir removes only an empty directory, so this also checks that installing leaves no
        // file there ahead of the crash.
        if (rmdir(dir_.c_str()) != 0) _exit(kDidNotCrash);
        write_null();
    });
    EXPECT_TRUE(outcome.signaled);
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_EQ(outcome.report, "f");
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(CrashTest, WritesTheDumpWhenNoDescriptorIsFree) {
    const Outcome outcome = run_child([&] {
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(kDidNotCrash);
        install_in_child(dir_);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        write_null();
    });
    EXPECT_TRUE(outcome.signaled);
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_EQ(outcome.report, "c");
    const auto dump = only_dump();
    ASSERT_TRUE(dump);
    // Reading /proc/self/maps takes a descriptor of its own, so a filled module list shows that
    // one could be had even with the table full.
    EXPECT_FALSE(dump->modules.empty());
}

// With 8192 bytes write() keeps the modules that fit and gives the rest to the stack, which is
// therefore smaller than 8192. At 1024 the fixed streams alone exceed the limit, so count falls to
// 0, room is 0 and both modules and stack are empty; the file size is not compared with the limit
// in that case.
TEST_F(CrashTest, SizeLimitShrinksTheStackThenTheModules) {
    struct Case {
        const char* name;
        std::int64_t limit;
        bool keeps_stack;
    };
    const Case cases[] = {{"room for part of the stack", 8192, true},
                          {"below the fixed part", 1024, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        const Outcome outcome = run_child([&] {
            install_in_child(dir_, nullptr, c.limit);
            write_null();
        });
        EXPECT_EQ(outcome.signal, SIGSEGV);
        EXPECT_EQ(outcome.report, "c");
        const auto dump = only_dump();
        ASSERT_TRUE(dump);
        ASSERT_EQ(dump->threads.size(), 1u);
        const auto& stack = dump->threads[0].stack;
        if (c.keeps_stack) {
            EXPECT_LE(fs::file_size(dir_ / files()[0]), static_cast<std::uintmax_t>(c.limit));
            EXPECT_GT(stack.size, 0u);
            EXPECT_LT(stack.size, 8192u);
            // The window is cut at its high end, so the bytes closest to the crash stay in.
            EXPECT_LE(stack.start, dump->threads[0].context.rsp);
        } else {
            EXPECT_EQ(stack.size, 0u);
            EXPECT_EQ(dump->modules.size(), 0u);
        }
    }
}

// On the main thread the thread id and process id are equal, so only a second thread can show the
// two being mixed up. The worker reports its id before crashing, which makes the report four bytes
// of tid and then 'c'.
TEST_F(CrashTest, CrashOnAnotherThreadNamesThatThread) {
    const Outcome outcome = run_child([&] {
        install_in_child(dir_);
        std::thread worker([] {
            const auto tid = static_cast<std::int32_t>(gettid());
            report(&tid, sizeof tid);
            write_null();
        });
        worker.join();
    });
    EXPECT_EQ(outcome.signal, SIGSEGV);
    ASSERT_EQ(outcome.report.size(), sizeof(std::int32_t) + 1);
    std::int32_t tid;
    std::memcpy(&tid, outcome.report.data(), sizeof tid);
    EXPECT_NE(tid, outcome.pid);
    EXPECT_EQ(outcome.report.back(), 'c');
    const auto dump = only_dump();
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_EQ(dump->exception->thread_id, static_cast<std::uint32_t>(tid));
    ASSERT_EQ(dump->threads.size(), 1u);
    EXPECT_EQ(dump->threads[0].id, static_cast<std::uint32_t>(tid));
    EXPECT_LE(dump->threads[0].stack.start, dump->threads[0].context.rsp);
}

TEST_F(CrashTest, ThreadsCrashingTogetherLeaveOneDump) {
    const Outcome outcome = run_child([&] {
        install_in_child(dir_);
        // The latch holds the four workers until the last one arrives, so their faults come close
        // together. A single 'c' in the report shows that just one of them got as far as a written
        // dump.
        std::latch start(4);
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i) {
            workers.emplace_back([&start] {
                start.arrive_and_wait();
                write_null();
            });
        }
        for (auto& worker : workers) worker.join();
    });
    EXPECT_TRUE(outcome.signaled);
    EXPECT_EQ(outcome.signal, SIGSEGV);
    EXPECT_EQ(outcome.report, "c");
    const auto dump = only_dump();
    ASSERT_TRUE(dump && dump->exception);
    EXPECT_NE(dump->exception->thread_id, static_cast<std::uint32_t>(outcome.pid));
}

TEST_F(CrashTest, InstallationRefusesAMissingDirectoryAndASecondHandler) {
    EXPECT_EQ(ExceptionHandler::install(MinidumpDescriptor((dir_ / "missing").string()), nullptr,
                                        note_dump, nullptr),
              nullptr);
    auto first =
        ExceptionHandler::install(MinidumpDescriptor(dir_.string()), nullptr, note_dump, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(std::regex_match(first->minidump_descriptor().path(),
                                 std::regex(dir_.string() + "/[0-9a-f]{32}\\.dmp")));
    EXPECT_EQ(
        ExceptionHandler::install(MinidumpDescriptor(dir_.string()), nullptr, note_dump, nullptr),
        nullptr);
    first.reset();
    EXPECT_NE(
        ExceptionHandler::install(MinidumpDescriptor(dir_.string()), nullptr, note_dump, nullptr),
        nullptr);
    // Installing and removing handlers must leave the directory empty, although the descriptor
    // already names a file in it.
    EXPECT_EQ(files(), std::vector<std::string>{});
}

// Works in the test process, where a sanitizer may have its own handlers, so the earlier state is
// recorded and compared rather than assumed to be the default.
TEST_F(CrashTest, DestructionPutsThePreviousDispositionsBack) {
    struct sigaction before[std::size(kFatalSignals)];
    stack_t stack_before{};
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        sigaction(kFatalSignals[i], nullptr, &before[i]);
    }
    sigaltstack(nullptr, &stack_before);
    {
        auto handler = ExceptionHandler::install(MinidumpDescriptor(dir_.string()), nullptr,
                                                 note_dump, nullptr);
        ASSERT_NE(handler, nullptr);
        for (int signal : kFatalSignals) {
            SCOPED_TRACE(signal);
            struct sigaction now {};
            sigaction(signal, nullptr, &now);
            // SA_ONSTACK lets the handler run after a stack overflow, and the mask blocks the
            // other fatal signals while one is being handled.
            EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
            for (int blocked : kFatalSignals) EXPECT_TRUE(sigismember(&now.sa_mask, blocked));
        }
        stack_t stack_now{};
        sigaltstack(nullptr, &stack_now);
        EXPECT_FALSE(stack_now.ss_flags & SS_DISABLE);
        EXPECT_GE(stack_now.ss_size, 64u * 1024);
    }
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        SCOPED_TRACE(kFatalSignals[i]);
        struct sigaction after {};
        sigaction(kFatalSignals[i], nullptr, &after);
        // sa_handler and sa_sigaction share storage on Linux, so this comparison covers both kinds
        // of handler, SIG_DFL included.
        EXPECT_EQ(reinterpret_cast<void*>(after.sa_sigaction),
                  reinterpret_cast<void*>(before[i].sa_sigaction));
        EXPECT_EQ(after.sa_flags & ~kRestorerFlag, before[i].sa_flags & ~kRestorerFlag);
    }
    stack_t stack_after{};
    sigaltstack(nullptr, &stack_after);
    EXPECT_EQ(stack_after.ss_sp, stack_before.ss_sp);
    EXPECT_EQ(stack_after.ss_flags, stack_before.ss_flags);
    EXPECT_EQ(stack_after.ss_size, stack_before.ss_size);
}

// Each case damages a copy of one good dump in one place and expects the reader to name that
// damage and return no dump.
TEST_F(CrashTest, ReaderRefusesDamagedDumps) {
    run_child([&] {
        install_in_child(dir_);
        write_null();
    });
    const auto names = files();
    ASSERT_EQ(names.size(), 1u);
    const std::string intact = read_file(dir_ / names[0]);
    ASSERT_EQ(read_minidump(intact).error, "");

    // Takes the bytes by value, so intact stays unchanged; numbers are stored low byte first, as
    // in the file.
    const auto put_u32 = [](std::string bytes, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
        return bytes;
    };
    const auto get_u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= std::uint32_t{static_cast<unsigned char>(intact[at + i])} << (8 * i);
        }
        return value;
    };
    // Directory entry 5 is the module list (see the stream order checked above).
    const std::size_t module_entry = 32 + 5 * 12;
    // The header takes 32 bytes and a directory entry 12: type at +0, size at +4 and offset at +8.
    // Entry 5 thus starts at 92, with its offset field at 100.
    const std::uint32_t module_list = get_u32(module_entry + 8);
    // After the 4-byte count, a module record holds its name offset 20 bytes in, behind the 8-byte
    // base and three 4-byte fields.
    const std::uint32_t first_name = get_u32(module_list + 4 + 20);
    const std::uint32_t first_name_bytes = get_u32(first_name);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // The wrong signature differs from the right one by one in its lowest byte. A directory offset
    // equal to the file size leaves no room for entries, and a stream of that size overruns
    // because it does not start at 0. Shortening the first name by 2 bytes puts its last character
    // where the terminator is expected. Type 7 already belongs to entry 0. The stack is the last
    // part of the file, so removing one byte cuts into it.
    const Case cases[] = {
        {"shorter than the header", intact.substr(0, 16), "header outside the file"},
        {"wrong signature", put_u32(intact, 0, 0x504d444e), "no MDMP signature"},
        {"directory past the end", put_u32(intact, 12, static_cast<std::uint32_t>(intact.size())),
         "stream directory outside the file"},
        {"stream past the end",
         put_u32(intact, module_entry + 4, static_cast<std::uint32_t>(intact.size())),
         "stream outside the file"},
        {"module count too large", put_u32(intact, module_list, 0x10000000),
         "module list count does not fit its stream"},
        {"name not terminated", put_u32(intact, first_name, first_name_bytes - 2),
         "module name is not terminated"},
        {"name of odd length", put_u32(intact, first_name, 3), "module name has an odd length"},
        {"stream twice", put_u32(intact, module_entry, 7), "stream type appears twice"},
        {"cut inside the stack", intact.substr(0, intact.size() - 1),
         "thread stack outside the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = read_minidump(c.bytes);
        EXPECT_EQ(result.error, c.error);
        EXPECT_FALSE(result.dump);
    }
}

}  // namespace
}  // namespace Tesselink::Breakpad
