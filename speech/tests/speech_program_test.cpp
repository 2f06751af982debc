// TesselinkASR itself: its exit codes, its single instance and its activation
// socket, run as a real program in a private runtime directory.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/lock_file.h"
#include "common/runtime_endpoint.h"
#include "speech/runtime/activation_peer.h"
#include "tests/peers/child_process.h"
#include "tests/peers/forked_holder.h"
#include "tests/peers/service_peer.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Tesselink::Peers::CapturedRunOptions;
using Tesselink::Peers::run_captured;
using Tesselink::Testing::PrivateRuntimeDir;
using Tesselink::Testing::scaled_deadline;
using Tesselink::Testing::TempDir;

const std::string kProgram = TESSELINK_ASR_EXECUTABLE;

// The programs here run with an environment put together by hand, so the sanitizer settings of the
// test run have to be carried over explicitly. A variable that is not set is left out, not passed
// on empty.
std::vector<std::string> sanitizer_variables() {
    std::vector<std::string> out;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    return out;
}

// The sanitizer variables for a run as another user, who may not reach a private
// checkout: ThreadSanitizer's suppressions are read from a copy in `readable`, made
// readable by everyone, and a run without one would end with its own exit code.
std::vector<std::string> sanitizer_variables_for_another_user(
    const std::filesystem::path& readable) {
    std::vector<std::string> out = sanitizer_variables();
    for (std::string& variable : out) {
        if (!variable.starts_with("TSAN_OPTIONS=")) continue;
        constexpr std::string_view kKey = "suppressions=";
        // For "TSAN_OPTIONS=suppressions=/a/s.txt:x=1" the key is found at 13, the path starts at
        // 26 and the colon at 34 ends it, so only "/a/s.txt" is exchanged and ":x=1" stays.
        const std::size_t at = variable.find(kKey);
        if (at == std::string::npos) continue;
        const std::size_t start = at + kKey.size();
        // When the path is the last option, find returns npos, and the minimum turns that into the
        // end of the string.
        const std::size_t end = std::min(variable.find(':', start), variable.size());
        const std::filesystem::path copy = readable / "tsan-suppressions";
        std::error_code error;
        std::filesystem::copy_file(variable.substr(start, end - start), copy,
                                   std::filesystem::copy_options::overwrite_existing, error);
        // The directory needs 0755 so that another user can enter it, the copy 0644 so that they
        // can read it. If copying or either change of mode fails, the variable keeps its old path,
        // since the replacement comes last.
        if (error || ::chmod(readable.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0644) != 0)
            continue;
        variable.replace(start, end - start, copy.string());
    }
    return out;
}

// A private runtime directory and home for one program run.
struct Sandbox {
    PrivateRuntimeDir runtime;
    TempDir home{"tl-home"};

    // Built from scratch on each call, so a test can add variables to its own copy without
    // touching the next run.
    [[nodiscard]] std::vector<std::string> environment() const {
        auto out = sanitizer_variables();
        out.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
        out.push_back("HOME=" + home.path().string());
        return out;
    }
    // The lookup is given only the endpoint's name, not `runtime`. A failed lookup gives an empty
    // string.
    [[nodiscard]] std::string endpoint() const {
        return Tesselink::Linux::runtime_endpoint_path(
                   Tesselink::Linux::Asr::kActivationEndpointName)
            .value_or("");
    }
};

// Returns a connected descriptor that the caller must close, or -1; a socket that could not
// connect is closed here.
int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and the copy stops one byte short of the array, so the path always
    // ends in a null byte.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would end the whole test program. send may also take only part of the bytes, hence the
        // loop.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the program may close early on purpose
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// Everything read until the program ends the connection; none when it stays open
// past `timeout`.
std::optional<std::string> read_to_end(int fd, std::chrono::milliseconds timeout) {
    std::string out;
    // One deadline covers the whole answer: each poll gets only the time that is left, so a peer
    // that sends a byte now and then cannot stretch the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return out;  // end of stream, or reset after an unread close
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// Sends `bytes`, optionally ends the sending direction, and reads the whole answer.
std::optional<std::string> talk(const std::string& path, std::string_view bytes, bool end = true) {
    const int fd = connect_to(path);
    if (fd < 0) return std::nullopt;
    send_all(fd, bytes);
    // Closing only the sending direction shows the program the end of the input while its answer
    // can still be read.
    if (end) ::shutdown(fd, SHUT_WR);
    auto answer = read_to_end(fd, scaled_deadline(5s));
    ::close(fd);
    return answer;
}

// Reads exactly `size` bytes, or none on timeout or end of stream.
std::optional<std::string> read_exactly(int fd, std::size_t size,
                                        std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1)
            return std::nullopt;
        char buffer[64];
        // Never asks for more than is still missing, so bytes after the first `size` stay in the
        // socket for a later read.
        const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (got <= 0) return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
}

// TesselinkASR started in the background with exactly the given environment.
class RunningProgram {
public:
    RunningProgram(const std::vector<std::string>& environment,
                   std::vector<std::string> argv = {}) {
        // The program's name has to be in place before the loop takes pointers, because an
        // insertion moves the strings that they would point into.
        argv.insert(argv.begin(), kProgram);
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        // posix_spawn takes pointers to writable characters, so the entries are copied and the
        // pointers go into the copy, which lives until the call is over. Both pointer lists must
        // end with a null pointer.
        std::vector<std::string> env = environment;
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Only standard output is dropped; standard error stays that of the test, so messages of a
        // failing program remain visible.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // A child inherits blocked and ignored signals. With an empty mask and the default actions
        // for SIGTERM and SIGINT, the program's reaction to them does not depend on how the tests
        // were started.
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGINT);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (::posix_spawn(&pid_, kProgram.c_str(), &actions, &attributes, args.data(),
                          envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~RunningProgram() {
        // A program whose end was already collected, or that never started, has no process to
        // kill. Otherwise it is killed and waited for, so a failed test leaves neither a running
        // program nor a zombie.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // The exit code once the program ends within `timeout`; -1 for a signal death.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return std::nullopt;
        // A pidfd becomes readable when the process ends, which gives a wait with a time limit;
        // waitpid itself has none. It does not collect the process, so waitpid still follows.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd < 0) return std::nullopt;
        pollfd ended{pidfd, POLLIN, 0};
        const bool done = ::poll(&ended, 1, static_cast<int>(timeout.count())) == 1;
        ::close(pidfd);
        if (!done) return std::nullopt;
        int status = 0;
        if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
        // The number may be given to another process once the program was collected. Forgetting it
        // keeps the destructor from killing a stranger, and later waits return no value.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::optional<int> signal_and_wait(int signal) {
        // A program that has already been collected gives no value here, so a comparison with exit
        // code 0 fails for one that ended before it was told to.
        if (pid_ <= 0 || ::kill(pid_, signal) != 0) return std::nullopt;
        return wait_exit(scaled_deadline(10s));
    }

private:
    pid_t pid_ = -1;
};

// Runs until the endpoint answers PING, or the program ends, or the deadline passes.
bool wait_until_ready(RunningProgram& program, const std::string& endpoint) {
    const auto deadline = Clock::now() + scaled_deadline(20s);
    while (Clock::now() < deadline) {
        if (talk(endpoint, "PING\n") == std::optional<std::string>("READY\n")) return true;
        // This wait serves two purposes: it is the 5 ms pause between two pings, and it notices a
        // program that has ended, so the test need not sit out the full deadline.
        if (auto code = program.wait_exit(5ms)) {
            ADD_FAILURE() << "TesselinkASR exited with " << *code << " before it was ready";
            return false;
        }
    }
    return false;
}

CapturedRunOptions options_with(std::vector<std::string> environment) {
    CapturedRunOptions options;
    options.environment = std::move(environment);
    return options;
}

TEST(SpeechProgram, AnswersTheOneShotQuestionsWithTheirExitCodes) {
    Sandbox sandbox;
    const auto base = sandbox.environment();
    auto without_runtime = sanitizer_variables();
    without_runtime.push_back("HOME=" + sandbox.home.path().string());
    auto relative_runtime = without_runtime;
    relative_runtime.push_back("XDG_RUNTIME_DIR=relative/run");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        int code;
    };
    // Code 1 stands for a health check that found no instance, 4 for a missing or relative runtime
    // directory and 64 for arguments that are not accepted. "--version" without a runtime
    // directory expects 4 and not 64, so the directory is examined before an unknown word is
    // refused. The shortened and the lengthened health check show that the word must match
    // exactly.
    const Case cases[] = {
        {"health check, no instance", {"--health-check-ready"}, base, 1},
        {"health check, no runtime directory", {"--health-check-ready"}, without_runtime, 4},
        {"health check, relative runtime directory", {"--health-check-ready"}, relative_runtime, 4},
        {"runtime check and a second argument", {"--check-runtime", "x"}, base, 64},
        {"unknown word", {"--health-check"}, base, 64},
        {"longer word", {"--health-check-ready-"}, base, 64},
        {"unknown word, no runtime directory", {"--version"}, without_runtime, 4},
        {"two arguments", {"a", "b"}, base, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto run = run_captured(argv, options_with(c.environment));
        EXPECT_EQ(run.exit_code, c.code);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

TEST(SpeechProgram, RuntimeCheckNeedsNoRuntimeDirectoryAndPrintsOneLine) {
    auto environment = sanitizer_variables();
    environment.push_back("HOME=/nonexistent");
    const auto run = run_captured({kProgram, "--check-runtime"}, options_with(environment));
    // No public key lies beside the test build, so the check fails.
    EXPECT_EQ(run.exit_code, 1);
    // Has to stop the test: for an empty text find returns npos, and size() - 1 wraps to that same
    // value, so the next check would pass, and front() would be undefined.
    ASSERT_FALSE(run.out.empty());
    // The first line break is also the last character, which means exactly one line.
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
    EXPECT_EQ(run.out.front(), '{');
    EXPECT_EQ(run.err, "");
}

TEST(SpeechProgram, RunsAsOneInstanceAndLeavesNothingBehindOnEitherSignal) {
    // Each signal gets a sandbox and a program of its own, so the second round cannot profit from
    // files that the first one left.
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        Sandbox sandbox;
        const std::string endpoint = sandbox.endpoint();
        RunningProgram program(sandbox.environment());
        ASSERT_TRUE(wait_until_ready(program, endpoint));
        struct stat socket_file {};
        // lstat looks at the entry itself, so a symbolic link to a socket would fail the type
        // check below.
        ASSERT_EQ(::lstat(endpoint.c_str(), &socket_file), 0);
        EXPECT_TRUE(S_ISSOCK(socket_file.st_mode));
        EXPECT_EQ(socket_file.st_mode & 0777, 0600u);

        const auto health =
            run_captured({kProgram, "--health-check-ready"}, options_with(sandbox.environment()));
        EXPECT_EQ(health.exit_code, 0);
        // A second start that finds a working instance ends with 0 and without a message; compare
        // the silent lock holder below, which makes it end with 4.
        const auto second = run_captured({kProgram}, options_with(sandbox.environment()));
        EXPECT_EQ(second.exit_code, 0);
        EXPECT_EQ(second.err, "");
        struct stat after {};
        ASSERT_EQ(::lstat(endpoint.c_str(), &after), 0);
        // The inode number tells whether the file was replaced: a socket that was removed and
        // bound again under the same name would normally have a new one.
        EXPECT_EQ(after.st_ino, socket_file.st_ino);  // the second start left the socket alone

        EXPECT_EQ(program.signal_and_wait(signal), std::optional<int>(0));
        // symlink_status does not follow links, so even a dangling link left under this name would
        // count as existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint + ".lock")));
    }
}

TEST(SpeechProgram, ASilentLockHolderEndsStartUpWith4) {
    Sandbox sandbox;
    const std::string endpoint = sandbox.endpoint();
    Tesselink::Peers::ForkedHolder holder([&] {
        // Static, because the lock must outlast this function: a local object would be destroyed
        // on return, while the holder still has to own the lock. The socket's descriptor is left
        // open for the same reason.
        static Tesselink::Linux::LockFile lock;
        if (!lock.try_acquire(endpoint + ".lock")) return false;
        // Listens and never answers.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               ::listen(fd, 8) == 0;
    });
    ASSERT_TRUE(holder.ready());
    const auto run = run_captured({kProgram}, options_with(sandbox.environment()));
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.err, "");
    // The start that gave up must not remove a socket that belongs to the holder of the lock.
    EXPECT_TRUE(fs::exists(fs::symlink_status(endpoint)));
}

// Two leftovers under the endpoint's name are treated differently: a dead socket is replaced, a
// file of another kind is kept and ends the start with 4.
TEST(SpeechProgram, RebindsACrashedInstancesSocketButKeepsARegularFile) {
    {
        Sandbox sandbox;
        const std::string endpoint = sandbox.endpoint();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);  // bound, then closed: nobody accepts
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
        // Closing a bound socket does not remove its file, so this leaves the same trace as an
        // instance that was killed.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        RunningProgram program(sandbox.environment());
        EXPECT_TRUE(wait_until_ready(program, endpoint));
        EXPECT_EQ(program.signal_and_wait(SIGTERM), std::optional<int>(0));
    }
    {
        Sandbox sandbox;
        const std::string endpoint = sandbox.endpoint();
        std::ofstream(endpoint) << "not a socket";
        const auto run = run_captured({kProgram}, options_with(sandbox.environment()));
        EXPECT_EQ(run.exit_code, 4);
        EXPECT_EQ(run.err, "");
        std::ifstream kept(endpoint);
        std::string text;
        std::getline(kept, text);
        EXPECT_EQ(text, "not a socket");
        // The lock file must be gone even though the start failed after finding the foreign file.
        EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint + ".lock")));
    }
}

TEST(SpeechProgram, IgnoresRelativeDirectoryVariables) {
    Sandbox sandbox;
    auto environment = sandbox.environment();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        environment.push_back(std::string(name) + "=relative/dir");
    // A relative configuration root would make the metadata source refuse its
    // paths, and start-up would end with 5.
    RunningProgram program(environment);
    // Reaching readiness is the proof, since a refused path would end the program before it
    // answers a ping.
    ASSERT_TRUE(wait_until_ready(program, sandbox.endpoint()));
    EXPECT_EQ(program.signal_and_wait(SIGTERM), std::optional<int>(0));
}

TEST(SpeechProgram, AStartUpThatThrowsEndsWith5AndItsMessage) {
    Sandbox sandbox;
    auto environment = sandbox.environment();
    environment.push_back(
        "TESSELINK_ORLANE_CONFIG_PATH=relative/orlane.json");  // refused by the paths
    const auto run = run_captured({kProgram}, options_with(environment));
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.err, "TesselinkASR: native role initialization failed\n");
    EXPECT_EQ(run.out, "");
    const std::string endpoint = sandbox.endpoint();
    // A start that fails this way must leave neither socket nor lock file, or the next start would
    // meet them.
    EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(endpoint + ".lock")));
}

TEST(SpeechProgram, WithoutHomeOrPasswordEntryEndsWith5Silently) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs to run the program as a user without a password entry";
    constexpr uid_t kNobodyKnown = 54321;
    TempDir runtime("tl-run");
    // The directory is made by root, so it is handed to the user the program will run as; with
    // mode 0700 nobody else but root could use it.
    ASSERT_EQ(::chown(runtime.path().c_str(), kNobodyKnown, kNobodyKnown), 0);
    ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
    const TempDir shared("tl-shared");
    // HOME is left out on purpose, and uid 54321 is expected to have no password entry, so neither
    // source can supply a home directory.
    auto environment = sanitizer_variables_for_another_user(shared.path());
    environment.push_back("XDG_RUNTIME_DIR=" + runtime.path().string());
    environment.push_back(
        "ASAN_OPTIONS=detect_leaks=0");  // LSan cannot trace a process without ptrace rights
    const auto run = run_captured(
        {"/usr/bin/setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", kProgram},
        options_with(environment));
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
}

// One running program with the service double beside it.
class RunningSpeechProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // The service double listens before the program starts, so no message sent during start-up
        // can be missed.
        service_ = std::make_unique<Tesselink::Peers::ServicePeer>(
            Tesselink::Peers::ServicePeer::Options{sandbox_.runtime.path()});
        ASSERT_TRUE(service_->started());
        endpoint_ = sandbox_.endpoint();
        program_ = std::make_unique<RunningProgram>(sandbox_.environment());
        ASSERT_TRUE(wait_until_ready(*program_, endpoint_));
    }
    void TearDown() override {
        if (program_) {
            // Every test of this fixture thereby also checks that the program was still running at
            // its end and left with code 0 on SIGTERM.
            EXPECT_EQ(program_->signal_and_wait(SIGTERM), std::optional<int>(0));
        }
    }

    // Sixteen connections, each answered once (so admitted) and silent from then on.
    void open_sixteen_answered(std::vector<int>& fds) {
        // Each answer is read before the next connection is opened, so the order in `fds` is also
        // the order of silence: the front one has been quiet longest. The assertions only leave
        // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        for (int i = 0; i < 16; ++i) {
            const int fd = connect_to(endpoint_);
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
            send_all(fd, "PING\n");
            // "READY\n" has 6 bytes; the connection stays open afterwards.
            ASSERT_EQ(read_exactly(fd, 6, scaled_deadline(5s)),
                      std::optional<std::string>("READY\n"))
                << i;
        }
    }

    // Members are destroyed in reverse order: the program goes first, then the service double, and
    // the directory that both use last.
    Sandbox sandbox_;
    std::unique_ptr<Tesselink::Peers::ServicePeer> service_;
    std::string endpoint_;
    std::unique_ptr<RunningProgram> program_;
};

TEST_F(RunningSpeechProgram, AnswersPingLinesAndNothingElse) {
    // Puts the two long cases on either side of a limit: 4090 + 1 + 5 bytes make 4096, which is
    // still answered, and one more "x" makes 4097, which gets no answer even to the PING at its
    // end.
    const std::string line_4090(4090, 'x');
    struct Case {
        const char* name;
        std::string sent;
        std::string answer;
    };
    const Case cases[] = {
        {"LF", "PING\n", "READY\n"},
        {"CR LF", "PING\r\n", "READY\n"},
        {"CR CR LF", "PING\r\r\n", ""},
        {"two in one packet", "PING\nPING\n", "READY\nREADY\n"},
        {"no LF before the end", "PING", "READY\n"},
        {"lower case", "ping\n", ""},
        {"leading blank", " PING\n", ""},
        {"trailing blank", "PING \n", ""},
        {"unknown command, then PING", "HELLO\nPING\n", "READY\n"},
        {"4096 bytes", line_4090 + "\nPING\n", "READY\n"},
        {"4097 bytes", line_4090 + "x\nPING\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty expected answer still requires the program to close the connection; one left
        // open gives no value and fails.
        EXPECT_EQ(talk(endpoint_, c.sent), std::optional<std::string>(c.answer));
    }
}

TEST_F(RunningSpeechProgram, ClosesASilentClientAfterTwoSeconds) {
    const int fd = connect_to(endpoint_);
    ASSERT_GE(fd, 0);
    const auto start = Clock::now();
    EXPECT_EQ(read_to_end(fd, scaled_deadline(10s)), std::optional<std::string>(""));
    // The clock starts only after connect has returned, when the program may already be counting,
    // so 100 ms of the two seconds are allowed for.
    EXPECT_GE(Clock::now() - start, 1900ms);
    ::close(fd);
}

TEST_F(RunningSpeechProgram, AdmitsSixteenConnectionsAtOnceAndMakesRoomByTheLongestSilent) {
    std::vector<int> admitted;
    ASSERT_NO_FATAL_FAILURE(open_sixteen_answered(admitted));
    // A seventeenth is answered; the one silent longest is closed to make room.
    EXPECT_EQ(talk(endpoint_, "PING\n"), std::optional<std::string>("READY\n"));
    // An empty result shows that the connection was closed: its one answer had already been read
    // when it was opened.
    EXPECT_EQ(read_to_end(admitted.front(), scaled_deadline(5s)), std::optional<std::string>(""));
    // Sixteen again with a connection that never spoke: the next ping makes room by
    // the one silent longest, not by the newest.
    const int fresh = connect_to(endpoint_);
    ASSERT_GE(fresh, 0);
    // With admitted[0] gone, fifteen old connections and `fresh` make sixteen, so this ping has to
    // push one out: admitted[1], now the longest silent.
    EXPECT_EQ(talk(endpoint_, "PING\n"), std::optional<std::string>("READY\n"));
    EXPECT_EQ(read_to_end(admitted[1], scaled_deadline(5s)), std::optional<std::string>(""));
    pollfd open{fresh, POLLIN, 0};
    // A poll that does not wait reports 0 when there is neither data nor a hang-up, so the newest
    // connection is still open.
    EXPECT_EQ(::poll(&open, 1, 0), 0);
    ::close(fresh);
    for (const int fd : admitted) ::close(fd);
}

// Holds the given connections to `endpoint`, opening a new one, silent, whenever the
// program closes one, until destroyed.
class ConnectionHolder {
public:
    // Takes over the descriptors: from here on the holder closes and replaces them, and the caller
    // must not use them.
    ConnectionHolder(std::string endpoint, std::vector<int> held)
        : endpoint_(std::move(endpoint)), held_(std::move(held)) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        // Started last, when all the members that hold() uses exist.
        thread_ = std::thread([this] { hold(); });
    }
    ~ConnectionHolder() {
        // Closing the writing end makes the reading end report a hang-up, which wakes the thread
        // from its unlimited poll. The other descriptors may be closed only after the join,
        // because the thread polls them until then.
        if (stop_[1] >= 0) ::close(stop_[1]);
        thread_.join();
        if (stop_[0] >= 0) ::close(stop_[0]);
        for (const int fd : held_)
            if (fd >= 0) ::close(fd);
    }
    ConnectionHolder(const ConnectionHolder&) = delete;
    ConnectionHolder& operator=(const ConnectionHolder&) = delete;

    // Waits until `count` connections were opened again; false after `timeout`.
    [[nodiscard]] bool wait_reopened(int count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return reopened_ >= count; });
    }

private:
    void hold() {
        for (;;) {
            // Built again in each round, since a reopened connection can have another descriptor.
            // The stop pipe takes place 0, so held_[i] is found at ready[i + 1].
            std::vector<pollfd> ready;
            ready.push_back({stop_[0], POLLIN, 0});
            for (const int fd : held_) ready.push_back({fd, POLLIN, 0});
            if (::poll(ready.data(), ready.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (ready[0].revents != 0) return;
            for (std::size_t i = 0; i < held_.size(); ++i) {
                if (ready[i + 1].revents == 0) continue;
                char buffer[64];
                // Bytes received mean that the connection still lives, so they are dropped and it
                // is kept. An end of stream or an error leads to the replacement below.
                if (::recv(held_[i], buffer, sizeof buffer, MSG_DONTWAIT) > 0) continue;
                ::close(held_[i]);
                held_[i] = connect_to(endpoint_);
                // When no new connection can be made the thread ends; reopened_ then stops
                // growing, and a waiting test sees it as a timeout.
                if (held_[i] < 0) return;
                {
                    const std::lock_guard lock(mutex_);
                    // Counted only after the new connection stands, so a caller of wait_reopened
                    // knows that the place is taken again.
                    ++reopened_;
                }
                changed_.notify_all();
            }
        }
    }

    std::string endpoint_;
    std::vector<int> held_;  // holder thread only, once started
    int stop_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    int reopened_ = 0;  // guarded by mutex_
    std::thread thread_;
};

TEST_F(RunningSpeechProgram, AnswersEveryPingWhileSixteenSilentConnectionsAreHeldAndReopened) {
    std::vector<int> held;
    ASSERT_NO_FATAL_FAILURE(open_sixteen_answered(held));
    ConnectionHolder holder(endpoint_, std::move(held));
    // Round 0 asks for 0 reopened connections and passes at once; round 9 asks for 9, one for each
    // ping before it.
    for (int i = 0; i < 10; ++i) {
        // Each answer closed a held connection; it is back before the next ping.
        ASSERT_TRUE(holder.wait_reopened(i, scaled_deadline(5s))) << i;
        EXPECT_EQ(talk(endpoint_, "PING\n"), std::optional<std::string>("READY\n")) << i;
    }
}

// Connects as uid 65534, keeping only the right to pass the private directory.
std::optional<std::string> ping_as_other_user(const std::string& endpoint) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        // The override of file permissions is capability number 1, so its bit lies in the first of
        // the two data words; all other rights stay cleared.
        data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
        std::string answer = "!";
        // The order matters: groups and gid must change while the process is still root, as setuid
        // gives up the right to do so. PR_SET_KEEPCAPS keeps the permitted rights across setuid,
        // but the effective ones are cleared, so capset has to raise the one that is needed again.
        if (::prctl(PR_SET_KEEPCAPS, 1) == 0 && ::setgroups(0, nullptr) == 0 &&
            ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
            ::syscall(SYS_capset, &header, data) == 0) {
            const int fd = connect_to(endpoint);
            if (fd >= 0) {
                send_all(fd, "PING\n");
                ::shutdown(fd, SHUT_WR);
                answer = read_to_end(fd, 5s).value_or("timeout");
            }
        }
        if (::write(fds[1], answer.data(), answer.size()) < 0) ::_exit(2);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out = read_to_end(fds[0], scaled_deadline(10s)).value_or("timeout");
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

TEST_F(RunningSpeechProgram, ClosesAConnectionOfAnotherUserAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to connect as another user";
    EXPECT_EQ(ping_as_other_user(endpoint_), std::optional<std::string>(""));
    EXPECT_EQ(talk(endpoint_, "PING\n"), std::optional<std::string>("READY\n"));
}

TEST_F(RunningSpeechProgram, ReportsTheSessionInactiveAfterACancelAndAFailedBegin) {
    // The commands for a round get no answer on their own connection; their effect shows only in
    // the messages to the service.
    EXPECT_EQ(talk(endpoint_, "CANCEL_REALTIME\n"), std::optional<std::string>(""));
    // Generous: a starved machine loads the model and answers slowly; only a failure waits
    // this long.
    const auto cancelled = service_->wait_for_messages(1, scaled_deadline(60s));
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_EQ(cancelled->at(0).bytes, "ASR_SESSION_ACTIVE:0\n");

    // The round opens over the model beside the program and fails at the microphone,
    // which no capture backend serves: active, then inactive again.
    EXPECT_EQ(talk(endpoint_, "BEGIN_REALTIME\n"), std::optional<std::string>(""));
    // The count runs from the start of the test: the cancel's message is number 0, so the two of
    // this round make three.
    const auto failed = service_->wait_for_messages(3, scaled_deadline(60s));
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->at(1).bytes, "ASR_SESSION_ACTIVE:1\n");
    EXPECT_EQ(failed->at(2).bytes, "ASR_SESSION_ACTIVE:0\n");
    EXPECT_EQ(talk(endpoint_, "PING\n"), std::optional<std::string>("READY\n"));
    // Counted after a further ping, which must not add a message of its own.
    EXPECT_EQ(service_->messages().size(), 3u);
}

}  // namespace
