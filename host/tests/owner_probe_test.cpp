/*
 * Checks how a process judges the host named in a lease: whether it runs, belongs to the same user
 * and program, answers on its endpoint, and may be replaced or ended. Most tests build a record
 * that fits this very process and then change one thing. Forked children, a one-shot fake endpoint
 * and a real health object stand in for the owner. Endpoints and lease files live in a scoped
 * runtime directory, which has to exist before anything that uses a path in it.
 */
#include "host/host_lifecycle.h"

#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "host/health_lines.h"
#include "host/native_host_health.h"
#include "host/tests/health_test_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Tesselink::Linux::HostLifecycle {
namespace {

namespace fs = std::filesystem;
using State = LeaseInspection::State;
using Testing::ScopedRuntimeDirectory;

// Written as 32 hex digits, high half first: 0000000000001111 followed by 0000000000002222. The
// replies below spell it this way.
constexpr Id128 kGeneration{0x1111, 0x2222};
// Used only when the tests run as root, since an ordinary user cannot become somebody else.
constexpr uid_t kOtherUser = 65534;

std::u16string own_executable() {
    return Storage::decode_utf8_lossy(own_executable_path(), false);
}

// User, identity, program and generation are all right for this process, so a test that expects a
// refusal knows which field causes it. The default endpoint is the name the fake endpoints bind.
LeaseRecord record_for(std::int64_t pid, const std::string& endpoint = "tesselink_eh_probe") {
    LeaseRecord record;
    record.uid = geteuid();
    record.pid = pid;
    record.identity = std::u16string(kHostIdentity);
    record.runtime = own_executable();
    record.endpoint = Storage::decode_utf8_lossy(endpoint, false);
    record.challenge = "probe-challenge";
    record.generation = kGeneration;
    return record;
}

// The part of a good reply before the generation, including the separating space; 32 hex digits
// and a line feed complete it.
std::string expected_reply_prefix() {
    return std::string(kEngineHostReplyPrefix) +
           base64url_encode(runtime_id_for(own_executable())) + " ";
}

// A process of ours that has exited and been reaped.
pid_t dead_pid() {
    const pid_t child = fork();
    // _exit leaves without running the exit handlers and buffers the child inherited from the test
    // program.
    if (child == 0) _exit(0);
    // Reaping matters: until then the child is a zombie and its pid still exists.
    waitpid(child, nullptr, 0);
    return child;
}

// A forked child that waits to be killed; optionally it runs `sleep` or
// becomes another user first.
class Child {
public:
    // A plain fork still runs this test binary, which is why same_program passes as an owner with
    // the right executable.
    enum class Kind { same_program, sleep_program, other_user };
    // Returns only once the child is in its final state, so a check on its pid cannot catch it
    // halfway, still with the old user or program.
    explicit Child(Kind kind) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The group changes first, because after setuid the process no longer has the right to
            // change it.
            if (kind == Kind::other_user && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)) {
                _exit(10);
            }
            if (kind == Kind::sleep_program) {
                // Both pipe ends are close-on-exec, so a successful exec closes them and the
                // parent's read returns 0.
                execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
                _exit(11);
            }
            close(fds[0]);
            const char ready = 'r';
            if (write(fds[1], &ready, 1) != 1) _exit(12);
            for (;;) pause();
        }
        // The parent has to give up its own write end, or its read would not see the pipe close
        // when the child runs another program or exits.
        close(fds[1]);
        char ready = 0;
        // For `sleep` the pipe closes once exec has replaced the program, which is
        // just as good a signal.
        const ssize_t got = read(fds[0], &ready, 1);
        close(fds[0]);
        if (got < 0) pid_ = -1;
    }
    ~Child() {
        // The guard matters for -1 in particular: kill with that pid signals every process the
        // caller may signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    [[nodiscard]] pid_t pid() const { return pid_; }
    // Waits until the child has ended, so something must have ended it. Clearing the pid keeps the
    // destructor from signalling a number the system may have given to another process.
    [[nodiscard]] int reap() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// Accepts one connection, reads the request, answers `reply` and closes.
class FakeEndpoint {
public:
    // Binds and listens before the thread starts, so a client can connect as soon as the
    // constructor returns. On failure no thread is started, which is why the joins ask first. The
    // endpoint path must be available, as it is dereferenced unchecked.
    FakeEndpoint(const std::string& name, std::string reply) : reply_(std::move(reply)) {
        const std::string path = *runtime_endpoint_path(name);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0) {
            return;
        }
        thread_ = std::thread([this] {
            const int connection = accept(fd_, nullptr, nullptr);
            if (connection < 0) return;
            char buffer[512];
            std::string got;
            // A request may arrive in pieces, so reading goes on to the line feed. A client that
            // closes without sending leaves the request empty.
            while (got.find('\n') == std::string::npos) {
                const ssize_t n = read(connection, buffer, sizeof buffer);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
            request_ = got;
            (void)!send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            close(connection);
        });
    }
    ~FakeEndpoint() {
        // Wakes a thread still blocked in accept, which returns an error on Linux; without this
        // the join would hang when nobody connected.
        shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    // The request it got; call after the probe returned.
    std::string request() {
        // Joining first makes the thread's write to request_ visible here. It blocks until a
        // client has connected, so it suits tests in which the probe reaches the endpoint.
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    int fd_ = -1;
    std::string reply_;
    std::string request_;
    std::thread thread_;
};

TEST(OwnerProbe, AcceptsOnlyTheExactReplyOfTheRecordedProcess) {
    const std::string good = expected_reply_prefix() + "00000000000011110000000000002222\n";
    struct Case {
        const char* name;
        std::string reply;
        std::int64_t pid;
        bool answered;
    };
    // The wrong replies differ from the good one in a single point, such as a generation ending in
    // 2223 or a missing line feed. The last case sends the good reply, but the record names the
    // parent's pid.
    const Case cases[] = {
        {"exact reply", good, getpid(), true},
        {"another generation", expected_reply_prefix() + "00000000000011110000000000002223\n",
         getpid(), false},
        {"another runtime id",
         std::string(kEngineHostReplyPrefix) + base64url_encode("0123456789abcdef01234567") +
             " 00000000000011110000000000002222\n",
         getpid(), false},
        {"no final LF", good.substr(0, good.size() - 1), getpid(), false},
        {"CR LF", good.substr(0, good.size() - 1) + "\r\n", getpid(), false},
        {"more than 512 bytes", std::string(513, 'x') + "\n", getpid(), false},
        {"refusal", "REJECT\n", getpid(), false},
        {"served by another pid than the record's", good, getppid(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh directory and endpoint, because the fake answers a single
        // connection and leaves its socket file behind.
        const ScopedRuntimeDirectory runtime;
        FakeEndpoint endpoint("tesselink_eh_probe", c.reply);
        const OwnerProbe probe =
            probe_owner(record_for(c.pid), runtime_id_for(own_executable()), 5000);
        EXPECT_EQ(probe.answered, c.answered);
        EXPECT_EQ(probe.generation, c.answered ? kGeneration : Id128{});
        // With another pid in the record the probe connects, sees who serves the socket and leaves
        // before sending anything.
        const bool reached = c.pid == getpid();
        EXPECT_EQ(endpoint.request(),
                  reached ? std::string(kEngineHostRequestPrefix) + "probe-challenge\n" : "")
            << "another process never hears the challenge";
    }
}

TEST(OwnerProbe, RefusesBadArgumentsWithoutConnecting) {
    const ScopedRuntimeDirectory runtime;
    // A space or line feed inside a field would break the one-line exchange, so the argument is
    // refused instead of being sent.
    LeaseRecord spaced = record_for(getpid());
    spaced.challenge = "two words";
    EXPECT_FALSE(probe_owner(record_for(getpid()), runtime_id_for(own_executable()), -1).answered);
    EXPECT_FALSE(probe_owner(spaced, runtime_id_for(own_executable()), 1000).answered);
    EXPECT_FALSE(probe_owner(record_for(getpid(), "with space"), "id", 1000).answered);
    EXPECT_FALSE(probe_owner(record_for(getpid()), "", 1000).answered);
    EXPECT_FALSE(probe_owner(record_for(getpid()), "id\n", 1000).answered);
    EXPECT_FALSE(probe_owner(record_for(getpid()), "id", 1000).answered) << "nobody listens";
}

TEST(LeaseInspection, JudgesTheLeaseOfALiveHealthyOwner) {
    const ScopedRuntimeDirectory runtime;
    Testing::HealthTestLoop loop;
    NativeHostHealth health(kGeneration,
                            {[&loop](std::u16string line) { return loop.post(std::move(line)); }},
                            nullptr);
    // The handler is in place before start, because starting posts a line that has to be
    // confirmed; the wait below is for that one line.
    loop.set_handler(
        [&health](const std::u16string& line) { (void)health.handle_confirm_line(line); });
    ASSERT_TRUE(health.start());
    ASSERT_TRUE(loop.wait_handled(1));

    const auto lease = lease_of(own_executable());
    ASSERT_NE(lease, nullptr);
    // The callback is the caller's own health check, and its answer decides whether a lease that
    // is otherwise in order is accepted.
    const LeaseInspection accepted =
        lease->inspect(geteuid(), own_executable(), [] { return true; });
    EXPECT_EQ(accepted.state, State::accepted);
    EXPECT_EQ(accepted.reason, LeaseReason::ok);
    ASSERT_TRUE(accepted.record);
    EXPECT_EQ(accepted.record->pid, getpid());
    EXPECT_EQ(accepted.record->generation, kGeneration);

    // An empty callback counts as a failed check, not as one to skip.
    const LeaseInspection without = lease->inspect(geteuid(), own_executable(), {});
    EXPECT_EQ(without.state, State::keep_away);
    EXPECT_EQ(without.reason, LeaseReason::unhealthy);
    const LeaseInspection declined =
        lease->inspect(geteuid(), own_executable(), [] { return false; });
    EXPECT_EQ(declined.state, State::keep_away);
    EXPECT_EQ(declined.reason, LeaseReason::unhealthy);
    // The callback is empty here too, yet the reason is the user: ownership is judged before
    // health.
    const LeaseInspection other_user = lease->inspect(geteuid() + 1, own_executable(), {});
    EXPECT_EQ(other_user.reason, LeaseReason::other_user);
    EXPECT_FALSE(lease->remove_stale(geteuid(), own_executable())) << "the owner is alive";

    // The handler refers to health, which is declared after the loop and destroyed first, so it
    // has to be taken out before the test ends.
    loop.set_handler({});
    loop.refuse_posts();
}

TEST(LeaseInspection, TellsWhyNobodyOrSomebodyElseHoldsTheLease) {
    const ScopedRuntimeDirectory runtime;
    const auto lease = lease_of(own_executable());
    ASSERT_NE(lease, nullptr);

    // The lease belongs to one executable. A question about another is turned down even though no
    // lease file exists yet.
    const LeaseInspection other = lease->inspect(geteuid(), u"/elsewhere/TesselinkHost", {});
    EXPECT_EQ(other.state, State::keep_away);
    EXPECT_EQ(other.reason, LeaseReason::other_executable);

    const LeaseInspection nobody = lease->inspect(geteuid(), own_executable(), {});
    EXPECT_EQ(nobody.state, State::free);
    EXPECT_EQ(nobody.reason, LeaseReason::no_lease);
    EXPECT_TRUE(fs::is_empty(runtime.subdirectory())) << "no owner lock is left behind";

    {
        // The owner lock is held but no record is published, as with a host still starting. The
        // reason matches that of a free lease, so callers must look at the state as well.
        const auto owner = acquire();
        ASSERT_NE(owner, nullptr);
        const LeaseInspection held = lease->inspect(geteuid(), own_executable(), {});
        EXPECT_EQ(held.state, State::keep_away);
        EXPECT_EQ(held.reason, LeaseReason::no_lease);
    }

    // Nobody holds the lock any more, yet an unreadable lease is not taken as free.
    std::ofstream(lease->lease_path()) << "garbage\n";
    const LeaseInspection unusable = lease->inspect(geteuid(), own_executable(), {});
    EXPECT_EQ(unusable.state, State::keep_away);
    EXPECT_EQ(unusable.reason, LeaseReason::unusable);
}

TEST(LeaseInspection, ClearsTheLeaseOfADeadOwnerOnlyWhenItsEndpointIsGone) {
    const ScopedRuntimeDirectory runtime;
    const auto lease = lease_of(own_executable());
    ASSERT_NE(lease, nullptr);
    const auto owner = acquire();
    ASSERT_NE(owner, nullptr);
    // The record names a dead process while this test holds the owner lock. Three things speak
    // about the owner, namely process, endpoint and lock, and the steps below take away the last
    // two in turn.
    ASSERT_TRUE(owner->publish(record_for(dead_pid())));

    {
        // Somebody still answers on the recorded endpoint: hands off.
        FakeEndpoint endpoint("tesselink_eh_probe", "");
        const LeaseInspection alive_endpoint = lease->inspect(geteuid(), own_executable(), {});
        EXPECT_EQ(alive_endpoint.state, State::keep_away);
        EXPECT_EQ(alive_endpoint.reason, LeaseReason::process_gone);
        EXPECT_TRUE(fs::exists(lease->lease_path()));
    }
    const LeaseInspection held = lease->inspect(geteuid(), own_executable(), {});
    EXPECT_EQ(held.reason, LeaseReason::process_gone);
    EXPECT_EQ(held.state, State::keep_away) << "the owner lock is held";

    // The lock belongs to the file, not to its name. With the name gone, an inspection can lock a
    // new file although the owner object still holds the old one.
    const std::string owner_lock = owner->lease_path() + ".owner";
    // Drop the lock without the owner object: as if the owner had died.
    ASSERT_EQ(unlink(owner_lock.c_str()), 0);
    const LeaseInspection cleared = lease->inspect(geteuid(), own_executable(), {});
    EXPECT_EQ(cleared.state, State::free);
    EXPECT_EQ(cleared.reason, LeaseReason::process_gone);
    // The record comes back even though its file was removed, so a caller can still tell whose
    // lease it was.
    ASSERT_TRUE(cleared.record);
    EXPECT_FALSE(fs::exists(lease->lease_path()));
}

TEST(LeaseRecordLiveness, TellsTheRecordedProcessApart) {
    const ScopedRuntimeDirectory runtime;
    EXPECT_EQ(record_for(getpid()).liveness(geteuid()), LeaseReason::ok);
    EXPECT_EQ(record_for(dead_pid()).liveness(geteuid()), LeaseReason::process_gone);
    EXPECT_EQ(record_for(getpid()).liveness(geteuid() + 1), LeaseReason::other_user);
    // 2147483648 is one more than a 32-bit pid_t can hold. It is reported as a failed check
    // instead of being narrowed into a negative pid.
    EXPECT_EQ(record_for(2147483648LL).liveness(geteuid()), LeaseReason::check_failed);
    LeaseRecord invalid = record_for(getpid());
    // An all-zero generation makes the record itself invalid, whatever the process is doing.
    invalid.generation = {};
    EXPECT_EQ(invalid.liveness(geteuid()), LeaseReason::unusable);
    {
        Child sleeper(Child::Kind::sleep_program);
        ASSERT_GT(sleeper.pid(), 0);
        EXPECT_EQ(record_for(sleeper.pid()).liveness(geteuid()), LeaseReason::other_executable);
    }
    // Only root can start a child that then becomes another user, so other runs skip this part.
    if (geteuid() == 0) {
        Child other(Child::Kind::other_user);
        ASSERT_GT(other.pid(), 0);
        EXPECT_EQ(record_for(other.pid()).liveness(geteuid()), LeaseReason::other_user);
    }
}

TEST(LeaseRecordCheck, ComparesUserIdentityAndInstallation) {
    // Each expectation changes one argument and leaves the record alone, so the reason returned
    // belongs to that argument.
    const LeaseRecord record = record_for(getpid());
    EXPECT_EQ(record.check(geteuid(), own_executable(), kHostIdentity), LeaseReason::ok);
    EXPECT_EQ(record.check(geteuid() + 1, own_executable(), kHostIdentity),
              LeaseReason::other_user);
    EXPECT_EQ(record.check(geteuid(), own_executable(), u"TesselinkASR"),
              LeaseReason::other_identity);
    EXPECT_EQ(record.check(geteuid(), u"/elsewhere/TesselinkHost", kHostIdentity),
              LeaseReason::other_executable);
    LeaseRecord invalid = record;
    // Pid 0 names no process; given to kill it would mean the caller's whole process group.
    invalid.pid = 0;
    EXPECT_EQ(invalid.check(geteuid(), own_executable(), kHostIdentity), LeaseReason::unusable);
}

TEST(LeaseRecordTerminate, EndsALiveOwnerButNeverTheCaller) {
    const ScopedRuntimeDirectory runtime;
    // Refusing the caller's own pid is what keeps this test alive, since every other field of the
    // record fits.
    EXPECT_FALSE(record_for(getpid()).terminate(SIGTERM));
    Child owner(Child::Kind::same_program);
    ASSERT_GT(owner.pid(), 0);
    EXPECT_TRUE(record_for(owner.pid()).terminate(SIGTERM));
    // The exit status shows that the signal arrived and ended the child, not merely that terminate
    // reported success.
    const int status = owner.reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_FALSE(record_for(dead_pid()).terminate(SIGTERM));
}

// The whole line has to fit: the given prefix, 32 hex digits and a closing line feed. An all-zero
// generation is refused even in perfect form, so no caller takes it for a real one.
TEST(OwnerProbe, ReadsTheGenerationOfAnEngineHostReply) {
    const std::string prefix = "P ";
    EXPECT_EQ(parse_engine_host_reply("P 00000000000011110000000000002222\n", prefix), kGeneration);
    EXPECT_EQ(parse_engine_host_reply("P 00000000000011110000000000002222", prefix), std::nullopt);
    EXPECT_EQ(parse_engine_host_reply("Q 00000000000011110000000000002222\n", prefix),
              std::nullopt);
    EXPECT_EQ(parse_engine_host_reply("P \n", prefix), std::nullopt);
    EXPECT_EQ(parse_engine_host_reply("P 00000000000000000000000000000000\n", prefix),
              std::nullopt);
}

}  // namespace
}  // namespace Tesselink::Linux::HostLifecycle
