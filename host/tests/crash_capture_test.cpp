/*
 * Crashes forked children on purpose and checks from the parent what the capture leaves behind: a
 * minidump and a fixed-layout binary record that share one identifier. In the crash tests the
 * child installs the capture, reports its identifier through a pipe and then dies by a signal. The
 * parent uses that identifier to find both files and compares their contents with the child's
 * process, thread and signal. The remaining tests cover how the directory is derived and when
 * installation is refused.
 */
#include "host/crash_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_signal_stack.h"
#include "tests/support/minidump_reader.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};

// Uses the wall clock because the record's timestamp must fall between a reading taken before the
// fork and one taken after the crash.
std::int64_t now_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The store is written in assembly because a null write in C++ is undefined behaviour that the
// compiler may drop or change. Address 0 is unmapped, which gives the SEGV_MAPERR code the test
// expects.
[[gnu::noinline]] void store_to_null() {
    asm volatile("movl $1, (%0)" : : "r"(nullptr) : "memory");
}

// The recursion never ends on purpose: the child must overflow its stack so that the
// alternate-stack handler is what writes the dump.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[gnu::noinline]] int recurse(int depth) {
    // The volatile array makes each level use at least 512 bytes of stack. Reading it after the
    // recursive call keeps that call from becoming a tail call, which could loop without using up
    // the stack.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return recurse(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

struct Child {
    pid_t pid = -1;
    // Raw waitpid status, to be read with WIFSIGNALED and WTERMSIG.
    int status = 0;
    std::string said;  // what the child wrote to its pipe
};

// Runs body in a forked child whose fatal signals start at their defaults, so
// that a sanitizer's handler does not turn the crash into an exit of its own.
// The child reports through `say`; the test may act on it before it ends.
Child run_child(const std::function<void(int say)>& body,
                const std::function<void(pid_t, const std::string&)>& meanwhile = {}) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Child child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(fds[0]);
        for (int s : kFatalSignals) ::signal(s, SIG_DFL);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        // A body that returns is followed by _exit, not exit, so the child does not run the exit
        // handlers or flush the buffers it copied from the test process.
        body(fds[1]);
        ::_exit(0);
    }
    ::close(fds[1]);
    // Keeps only the child's first line. The parent has closed its own copy of the write end, so a
    // child that dies without speaking gives end-of-file here instead of blocking the read for
    // good.
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') child.said += c;
    // Runs once the child's line has arrived and before waitpid, so the child's pid cannot yet
    // have been reused when the callback sends it a signal.
    if (meanwhile) meanwhile(child.pid, child.said);
    ::close(fds[0]);
    ::waitpid(child.pid, &child.status, 0);
    return child;
}

void say(int fd, const std::string& text) {
    const std::string line = text + "\n";
    // The exit status 97 marks a failed or short write, apart from the 98 that the bodies use for
    // an unexpected install result.
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(97);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copies the bytes because an offset into a string promises no alignment for T. The caller must
// have checked the record's size first, as the tests do against kCrashRecordSize.
template <typename T>
T field(const std::string& record, std::size_t at) {
    T value{};
    std::memcpy(&value, record.data() + at, sizeof value);
    return value;
}

// Cuts a fixed-width field at its first NUL; a field without one comes back whole, because find
// then returns npos.
std::string text_field(const std::string& record, std::size_t at, std::size_t size) {
    const std::string bytes = record.substr(at, size);
    return bytes.substr(0, bytes.find('\0'));
}

// Sorted because directory iteration has no fixed order, so the tests can compare against an exact
// list.
std::vector<std::string> entries_of(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class CrashCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/tesselink-crash-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        directory_ = native_crash_directory(root_ / "config" / "TesselinkHost.ini");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path directory_;
};

TEST_F(CrashCaptureTest, DerivesTheDirectoryFromTheConfigurationFile) {
    // The log tree sits beside the config directory, two levels up from the file. A relative file
    // name yields an empty path, which installation then refuses.
    EXPECT_EQ(directory_, root_ / "log" / "crash" / "linux_native");
    EXPECT_EQ(native_crash_directory("config/TesselinkHost.ini"), fs::path());
    const Child child = run_child([](int out) {
        say(out, install_crash_capture(native_crash_directory("relative/x.ini"), 1) ? "y" : "n");
    });
    EXPECT_EQ(child.said, "n");
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST_F(CrashCaptureTest, ACrashLeavesADumpAndItsRecordUnderOneIdentifier) {
    struct Case {
        const char* name;
        bool killed;  // sent by another process rather than a fault of its own
        // The signal's si_code: SEGV_MAPERR for an access to an unmapped address, SI_USER for a
        // signal sent with kill.
        int code;
        const char* module;  // where the crashing instruction lies
    };
    const Case cases[] = {
        {"fault in the program", false, SEGV_MAPERR, "TesselinkHost"},
        {"kill -SEGV while waiting", true, SI_USER, "libc.so.6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the directory before each case means that finding it later with mode 0700 shows
        // that installation created it.
        fs::remove_all(directory_);
        const std::int64_t before = now_ms();
        const Child child = run_child(
            [&](int out) {
                if (!install_crash_capture(directory_, kHostProcessKind)) ::_exit(98);
                // A second install reports success but changes nothing, which is why the parent
                // later checks that this other directory does not exist.
                if (!install_crash_capture(root_ / "elsewhere", 2)) ::_exit(98);  // kept
                // Reporting only after the install means that the parent's kill cannot arrive
                // before the handler is in place.
                say(out, crash_report_id());
                if (c.killed) {
                    while (true) ::pause();
                }
                store_to_null();
            },
            [&](pid_t pid, const std::string&) {
                if (c.killed) ::kill(pid, SIGSEGV);
            });
        // Writing the dump must not swallow the signal: the process still has to end by SIGSEGV,
        // not by a normal exit.
        ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
        EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
        const std::string id = child.said;
        ASSERT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(entries_of(directory_), (std::vector<std::string>{id + ".dmp", id + ".pending"}));
        EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
        EXPECT_EQ(fs::status(directory_).permissions(), fs::perms(0700));

        const std::string record = read_file(directory_ / (id + ".pending"));
        // The record is read by byte offset, so moving a field means changing the offsets here
        // too. The text fields start at 40 (64 bytes), 104 (128 bytes) and 232 (129 bytes), which
        // ends at 361; seven zero bytes then bring the size to 368.
        ASSERT_EQ(record.size(), kCrashRecordSize);
        EXPECT_EQ(field<std::uint32_t>(record, 0), kCrashRecordMagic);
        EXPECT_EQ(field<std::uint32_t>(record, 4), kHostProcessKind);
        EXPECT_GE(field<std::int64_t>(record, 8), before);
        EXPECT_LE(field<std::int64_t>(record, 8), now_ms());
        EXPECT_EQ(field<std::uint32_t>(record, 16), static_cast<std::uint32_t>(child.pid));
        // Offset 16 holds the process id and offset 20 the thread id. On Linux they are equal for
        // the main thread, which is the one that crashes here.
        EXPECT_EQ(field<std::uint32_t>(record, 20), static_cast<std::uint32_t>(child.pid));
        EXPECT_EQ(field<std::int32_t>(record, 24), SIGSEGV);
        EXPECT_EQ(field<std::int32_t>(record, 28), c.code);
        EXPECT_NE(field<std::uint64_t>(record, 32), 0u);
        // The text has 10 characters, so 54 NULs fill its 64-byte field; comparing all 64 also
        // catches stray bytes after the text.
        EXPECT_EQ(record.substr(40, 64), std::string("5.0.0.8194") + std::string(54, '\0'));
        const std::string module = text_field(record, 104, 128);
        // ThreadSanitizer holds a signal back and delivers it from its own
        // interceptor, so a killed waiter may be caught there instead.
        const bool held_back = kThreadSanitizer && c.killed && module == "libtsan.so.2";
        if (!held_back) {
            EXPECT_EQ(module, c.module);
        }
        const std::string build_id = text_field(record, 232, 129);
        EXPECT_GE(build_id.size(), 2u);
        EXPECT_EQ(build_id.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(record.substr(361), std::string(7, '\0'));

        const std::string dump = read_file(directory_ / (id + ".dmp"));
        EXPECT_LE(dump.size(), 2097152u);
        const auto parsed = Breakpad::Testing::read_minidump(dump);
        ASSERT_TRUE(parsed.dump) << parsed.error;
        ASSERT_TRUE(parsed.dump->exception);
        EXPECT_EQ(parsed.dump->exception->thread_id, static_cast<std::uint32_t>(child.pid));
        EXPECT_EQ(parsed.dump->exception->code, static_cast<std::uint32_t>(SIGSEGV));
        EXPECT_EQ(parsed.dump->process_id, static_cast<std::uint32_t>(child.pid));
        EXPECT_FALSE(parsed.dump->modules.empty());
    }
}

// The crash writer runs on the crashing thread's alternate signal stack; a
// thread the host started without one would die of its overflow undumped.
TEST_F(CrashCaptureTest, AWorkerThreadThatOverflowsItsStackLeavesADump) {
    const Child child = run_child([&](int out) {
        if (!install_crash_capture(directory_, kHostProcessKind)) ::_exit(98);
        say(out, crash_report_id());
        std::thread worker =
            start_thread("tl-test-recurse", [] { (void)recurse(getpid() > 0 ? 1 : 0); });
        // The join does not return, because the worker's fatal signal ends the whole process.
        worker.join();
    });
    ASSERT_TRUE(WIFSIGNALED(child.status)) << child.status;
    EXPECT_EQ(WTERMSIG(child.status), SIGSEGV);
    const std::string id = child.said;
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(entries_of(directory_), (std::vector<std::string>{id + ".dmp", id + ".pending"}));

    const std::string record = read_file(directory_ / (id + ".pending"));
    ASSERT_EQ(record.size(), kCrashRecordSize);
    const auto worker_tid = field<std::uint32_t>(record, 20);
    // Shows that the record names the thread that crashed, not the main thread, whose id equals
    // the pid.
    EXPECT_NE(worker_tid, static_cast<std::uint32_t>(child.pid));
    EXPECT_EQ(field<std::int32_t>(record, 24), SIGSEGV);

    const auto parsed = Breakpad::Testing::read_minidump(read_file(directory_ / (id + ".dmp")));
    ASSERT_TRUE(parsed.dump) << parsed.error;
    ASSERT_TRUE(parsed.dump->exception);
    EXPECT_EQ(parsed.dump->exception->thread_id, worker_tid);
    EXPECT_EQ(parsed.dump->exception->code, static_cast<std::uint32_t>(SIGSEGV));
    const auto crashed = std::find_if(parsed.dump->threads.begin(), parsed.dump->threads.end(),
                                      [&](const auto& thread) { return thread.id == worker_tid; });
    // The exception entry only names a thread id; the dump must also list that thread.
    EXPECT_NE(crashed, parsed.dump->threads.end());
}

TEST_F(CrashCaptureTest, RefusesADirectoryOthersCanReach) {
    fs::create_directories(directory_);
    ::chmod(directory_.c_str(), 0750);
    const Child refused = run_child([&](int out) {
        say(out, install_crash_capture(directory_, kHostProcessKind) ? "y" : "n");
        say(out, crash_report_id());
    });
    EXPECT_EQ(refused.said, "n");
    EXPECT_EQ(entries_of(directory_), std::vector<std::string>{});

    // A later call may try again once the directory is fixed.
    const Child retried = run_child([&](int out) {
        // Both attempts run in one process, so this shows that a refusal is not remembered. If the
        // first call wrongly succeeded, the child would exit silently and the parent would read an
        // empty line instead of "y".
        if (install_crash_capture(directory_, kHostProcessKind)) ::_exit(98);
        ::chmod(directory_.c_str(), 0700);
        say(out, install_crash_capture(directory_, kHostProcessKind) ? "y" : "n");
    });
    EXPECT_EQ(retried.said, "y");
}

TEST_F(CrashCaptureTest, RefusesADirectoryOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the directory to another user";
    fs::create_directories(directory_);
    ASSERT_EQ(::chown(directory_.c_str(), 65534, 65534), 0);
    const Child child = run_child([&](int out) {
        say(out, install_crash_capture(directory_, kHostProcessKind) ? "y" : "n");
    });
    EXPECT_EQ(child.said, "n");
}

}  // namespace
}  // namespace Tesselink::Linux
