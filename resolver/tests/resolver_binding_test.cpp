// The program's tie to its parent and its resource limits, seen from outside:
// wrong parents, a dying parent, the limits in /proc while it waits to write,
// and a closed standard output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resolver/tests/resolver_support.h"

namespace Tesselink::Linux::Resolver {
namespace {

using namespace Testing;
using namespace std::chrono_literals;

// Upper bound for waits on another process, not an expected duration: the loops and polls that use
// it return as soon as the awaited state is seen.
constexpr auto kDeadline = 30s;
// 256 * 1024 * 1024 bytes, compared as decimal text with the row in /proc/<pid>/limits.
constexpr unsigned long long kAddressSpaceLimit = 268435456;

// The pointers lead into the strings' own buffers, so the vector must outlive the result and must
// not be changed meanwhile. The null at the end is what execve needs to find the end of the list.
// Callers build these arrays before fork, so the child has nothing to allocate.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// A pipe whose buffer the test filled, so that the program's first write waits.
struct FullPipe {
    // -1 stands for an end that is not open, which keeps the closing code from closing a
    // descriptor twice or closing one that never existed.
    int read_end = -1;
    int write_end = -1;
    // O_NONBLOCK belongs to the open pipe end and not to the descriptor number, so the program
    // sees the same setting through its duplicated standard output. Left on, its write fails at
    // once on the full pipe; switched off, the write waits.
    explicit FullPipe(bool leave_non_blocking = false) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        read_end = fds[0];
        write_end = fds[1];
        (void)::fcntl(write_end, F_SETPIPE_SZ, 4096);
        ::fcntl(write_end, F_SETFL, O_NONBLOCK);
        // Filling happens in two passes. Whole 4096-byte blocks go in until one is refused, then
        // single bytes close any gap too small for a block. Both loops end only because the write
        // end is non-blocking at this point.
        const std::string filler(4096, 'f');
        while (::write(write_end, filler.data(), filler.size()) > 0) {
        }
        while (::write(write_end, "f", 1) > 0) {
        }
        if (!leave_non_blocking) ::fcntl(write_end, F_SETFL, 0);
    }
    ~FullPipe() {
        if (read_end >= 0) ::close(read_end);
        close_write_end();
    }
    // Has to run in the test once the child has its copy: as long as one write end is open,
    // drain() never reaches end of file.
    void close_write_end() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    // Everything after the filler, until end of file.
    std::string drain() {
        std::string all;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(read_end, buffer, sizeof buffer)) > 0) all.append(buffer, n);
        // Cuts at the first byte that is not 'f', which works because replies start with 'P'. An
        // 'f' further on, as in 7f000001, is kept. A pipe holding nothing but filler gives an
        // empty string.
        const auto end = all.find_first_not_of('f');
        return end == std::string::npos ? std::string() : all.substr(end);
    }
};

// Starts argv with standard output on `out`, /dev/null on 0, 2 and 3.
pid_t start_on(std::vector<std::string> argv, std::vector<std::string> environment, int out) {
    auto args = pointers(argv);
    auto env = pointers(environment);
    // Close-on-exec applies to the original descriptor only. The copies made by dup2 do not
    // inherit the flag, so the started program keeps 0 to 3 and not this extra one.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(null, 0);
        ::dup2(null, 2);
        ::dup2(null, 3);
        // A signal mask survives execve, so it is emptied here; otherwise signals blocked in the
        // test process would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(null);
    // The caller has to reap this process, which the tests do through exit_code_of.
    return pid;
}

// Whether the process is inside write(1, ...), waiting on the full pipe.
bool writing_to_stdout(pid_t pid) {
    // The kernel shows the number of the system call the process is blocked in, followed by its
    // arguments in hex, so descriptor 1 reads as 0x1. A running process shows the word "running"
    // instead, and an unreadable file leaves both strings empty; either way the answer is false.
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string number;
    std::string fd;
    in >> number >> fd;
    return number == std::to_string(SYS_write) && fd == "0x1";
}

// Once this returns true the program has finished its setup and is held in its write, so its
// limits and descriptors can be examined without a race.
bool wait_until_writing(pid_t pid) {
    const auto give_up = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < give_up) {
        if (writing_to_stdout(pid)) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Soft and hard value of one row of /proc/<pid>/limits.
std::pair<std::string, std::string> limit_of(pid_t pid, const std::string& row) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(row)) continue;
        // Skipping the row name leaves the value columns. "Max cpu time" followed by 15, 15 and
        // seconds gives {"15", "15"}.
        std::istringstream values(line.substr(row.size()));
        std::string soft;
        std::string hard;
        values >> soft >> hard;
        return {soft, hard};
    }
    // A missing row, or a process that has already gone, gives two empty strings, which match none
    // of the expected values.
    return {};
}

// Waits without a time limit and reaps the child, so it can be used once per process. A child
// killed by a signal gives -1, which cannot be mistaken for an exit code.
int exit_code_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(ResolverBinding, RefusesARunNotStartedByItsParent) {
    const ResolverHome home;
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        int descriptor3;
    };
    // The first two rows name process 1 as the parent instead of this one. Code 65 sets these
    // refusals apart from 64, the code for entries that are malformed or not allowed.
    const Case cases[] = {
        {"another process named",
         {"--resolve-v1", "127.0.0.1", "443", "1"},
         Peers::CapturedRunOptions::kNullDescriptor},
        {"proxy mode, another process",
         {"--proxy-v1", "https://localhost/", "0", "1"},
         Peers::CapturedRunOptions::kNullDescriptor},
        {"no descriptor 3", {"--resolve-v1", "127.0.0.1", "443"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peers::CapturedRunOptions options;
        options.descriptor3 = c.descriptor3;
        const auto run = ask(Variant::shipped, c.entries, home.environment(), options);
        EXPECT_EQ(run.exit_code, 65);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

TEST(ResolverBinding, ClosesDescriptor3BeforeAnswering) {
    const ResolverHome home;
    // The full pipe holds the program alive in its write. Without it the program could exit first,
    // and its exit would close descriptor 3 as well and prove nothing.
    FullPipe out;
    int three[2];
    ASSERT_EQ(::pipe2(three, O_CLOEXEC), 0);
    auto argv = resolver_argv(Variant::shipped, {"--resolve-v1", "127.0.0.1", "443"});
    auto args = pointers(argv);
    auto environment = home.environment();
    auto env = pointers(environment);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out.write_end, 1);
        ::dup2(three[1], 3);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(three[1]);
    // The test gives up its own write end, so that drain() can see end of file once the program
    // exits.
    out.close_write_end();
    ASSERT_TRUE(wait_until_writing(pid));
    // Its only copy of the write end was descriptor 3: closed, the pipe reads as ended.
    char byte = 0;
    // Zero means end of file, which a pipe reports only when no write end is left.
    EXPECT_EQ(::read(three[0], &byte, 1), 0);
    ::close(three[0]);
    // Draining makes room for the blocked write, so it must come before the wait for the exit
    // code.
    EXPECT_EQ(out.drain(), "PIR1\n4|443|0|7f000001\n.\n");
    EXPECT_EQ(exit_code_of(pid), 0);
}

TEST(ResolverBinding, DiesWithItsParent) {
    const ResolverHome home;
    FullPipe out;
    // Carries the resolver's process id back to the test, which did not fork that process itself.
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    // The parent entry is written by the go-between, once it knows its own id.
    auto argv = resolver_argv(Variant::shipped,
                              {"--proxy-v1", "https://localhost/", "0", std::string(10, ' ')});
    auto args = pointers(argv);
    auto environment = home.environment();
    auto env = pointers(environment);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // Two forks are needed: the test must stay alive to observe, so a process in between plays the
    // parent that gets killed.
    const pid_t go_between = ::fork();
    if (go_between == 0) {
        // Points into the ten-space string reserved above. Ten digits hold the largest int,
        // 2147483647, and a terminator at index 10 would land on the string's own.
        char* digits = args[4];
        pid_t self = ::getpid();
        int length = 0;
        // Counts the digits first, then the loop below fills them from the right: 4242 has length
        // 4 and is written as 2, 4, 2, 4 from index 3 down to 0.
        for (pid_t rest = self; rest > 0; rest /= 10) ++length;
        digits[length] = '\0';
        for (int i = length - 1; i >= 0; --i, self /= 10)
            digits[i] = static_cast<char>('0' + self % 10);
        // The fork comes after the digits are written, so the resolver's copy of the arguments
        // already names this process as its parent.
        const pid_t resolver = ::fork();
        if (resolver == 0) {
            ::dup2(out.write_end, 1);
            ::dup2(null, 2);
            ::dup2(null, 3);
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        (void)!::write(report[1], &resolver, sizeof resolver);
        while (true) ::pause();
    }
    ::close(report[1]);
    ::close(null);
    out.close_write_end();
    pid_t resolver = -1;
    ASSERT_EQ(::read(report[0], &resolver, sizeof resolver), static_cast<ssize_t>(sizeof resolver));
    ::close(report[0]);
    ASSERT_TRUE(wait_until_writing(resolver));
    // The resolver is a grandchild, so waitpid cannot be used on it here. A pidfd becomes readable
    // when the process ends, and it cannot come to mean another process if the number is reused.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, resolver, 0));
    ASSERT_GE(pidfd, 0);
    ::kill(go_between, SIGKILL);
    EXPECT_EQ(::waitpid(go_between, nullptr, 0), go_between);
    pollfd ended{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())), 1)
        << "the resolver outlived its parent";
    ::close(pidfd);
    // Reaches end of file only because both other holders of the write end, the go-between and the
    // resolver, are gone. Nothing but filler remains, since the write never got room.
    EXPECT_EQ(out.drain(), "");
}

TEST(ResolverBinding, RunsLimitedOutsideTheServiceResolveMode) {
    const ResolverHome home;
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        bool limited;
        std::string reply;
    };
    const Case cases[] = {
        {"resolve", {"--resolve-v1", "127.0.0.1", "443"}, false, "PIR1\n4|443|0|7f000001\n.\n"},
        {"display",
         {"--resolve-display-v1", "127.0.0.1", "6000"},
         true,
         "PIR1\n4|6000|0|7f000001\n.\n"},
        {"proxy host",
         {"--resolve-proxy-v1", "127.0.0.1", "3128"},
         true,
         "PIR1\n4|3128|0|7f000001\n.\n"},
        {"proxy", {"--proxy-v1", "https://localhost/", "0"}, true, kDirectBlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps each program waiting in its write, so that its /proc entry can still be read.
        FullPipe out;
        const pid_t pid =
            start_on(resolver_argv(Variant::shipped, c.entries), home.environment(), out.write_end);
        out.close_write_end();
        ASSERT_TRUE(wait_until_writing(pid));
        const auto [cpu_soft, cpu_hard] = limit_of(pid, "Max cpu time");
        const auto [as_soft, as_hard] = limit_of(pid, "Max address space");
        if (c.limited) {
            // With the hard limit equal to the soft one, an unprivileged process cannot raise it
            // again.
            EXPECT_EQ(cpu_soft, "15");
            EXPECT_EQ(cpu_hard, "15");
            EXPECT_EQ(as_soft, as_hard);
#if defined(TESSELINK_SANITIZED_BUILD)
            // The sanitizer's own reservation comes on top of the 256 MiB.
            EXPECT_GT(std::stoull(as_soft), kAddressSpaceLimit);
#else
            EXPECT_EQ(as_soft, std::to_string(kAddressSpaceLimit));
#endif
        } else {
            // Limits are inherited from the process that starts the program, so this branch
            // expects a test run that has no CPU or address space limit of its own.
            EXPECT_EQ(cpu_soft, "unlimited");
            EXPECT_EQ(as_soft, "unlimited");
        }
        // Emptying the pipe releases the blocked write. Waiting for the exit code first would
        // hang.
        EXPECT_EQ(out.drain(), c.reply);
        EXPECT_EQ(exit_code_of(pid), 0);
    }
}

TEST(ResolverBinding, GivesUpOnAPipeThatStaysFullForASecond) {
    const ResolverHome home;
    // With the pipe left non-blocking, the write returns an error instead of sleeping in the
    // kernel, so the program has to do the waiting itself.
    FullPipe out(true);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid =
        start_on(resolver_argv(Variant::shipped, {"--resolve-v1", "127.0.0.1", "443"}),
                 home.environment(), out.write_end);
    out.close_write_end();
    EXPECT_EQ(exit_code_of(pid), 2);
    // The clock starts before the fork, so startup time counts too. Only the lower bound is
    // checked, which keeps a slow machine from failing the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(out.drain(), "") << "no part of the block was written";
}

TEST(ResolverBinding, AClosedStandardOutputFailsTheAnswer) {
    const ResolverHome home;
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::string> environment;
        int want_exit;
    };
    // A lost answer turns the usual success into 2, while the rows that would end with 3 anyway
    // keep that code.
    const Case cases[] = {
        {"address block", {"--resolve-v1", "127.0.0.1", "443"}, {}, 2},
        {"proxy block", {"--proxy-v1", "https://localhost/", "0"}, {}, 2},
        {"configuration block",
         {"--proxy-v1", "https://localhost/", "0"},
         {"XDG_CURRENT_DESKTOP=XFCE"},
         3},
        {"broken entry", {"--proxy-v1", "https://localhost/", "0"}, {"https_proxy=a b"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peers::CapturedRunOptions options;
        options.close_stdout = true;
        const auto run = ask(Variant::shipped, c.entries, home.environment(c.environment), options);
        EXPECT_EQ(run.exit_code, c.want_exit);
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Resolver
