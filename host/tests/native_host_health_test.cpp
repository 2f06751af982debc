#include "host/native_host_health.h"

#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "host/host_lifecycle.h"
#include "host/tests/health_test_loop.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using ConfirmStatus = NativeHostHealth::ConfirmStatus;
using Testing::ask_endpoint;
using Testing::HealthTestLoop;
using Testing::ScopedRuntimeDirectory;

// Both halves start or end with zero bytes, so the engine reply's expected text, 0011223344556677
// followed by 99aabbccddeeff00, also checks that each half is written as 16 digits with its
// leading zeros.
constexpr Id128 kGeneration{0x0011223344556677ULL, 0x99aabbccddeeff00ULL};

// The two roles get different challenges, so an endpoint that accepted the other role's challenge
// would fail the tests.
const std::string kCandidateChallenge = "candidate-challenge";
const std::string kEngineChallenge = "engine-challenge";

// Sets all six variables, overwriting earlier values, so a test can call this and then spoil a
// single one. The fixed endpoint names and challenges are what candidate_request and
// engine_request rely on.
void set_health_variables() {
    const std::string runtime_id = installation_runtime_id();
    setenv("TESSELINK_CANDIDATE_HEALTH_ENDPOINT", "tesselink_ch_test", 1);
    setenv("TESSELINK_CANDIDATE_HEALTH_CHALLENGE", kCandidateChallenge.c_str(), 1);
    setenv("TESSELINK_CANDIDATE_RUNTIME_ID", runtime_id.c_str(), 1);
    setenv("TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT", "tesselink_eh_test", 1);
    setenv("TESSELINK_ENGINE_HOST_HEALTH_CHALLENGE", kEngineChallenge.c_str(), 1);
    setenv("TESSELINK_ENGINE_HOST_RUNTIME_ID", runtime_id.c_str(), 1);
}

// The default challenge fits only after set_health_variables; a rig with generated identities
// needs a request built from identity(). Passing another challenge gives a line that is well
// formed but must be refused.
std::string candidate_request(const std::string& challenge = kCandidateChallenge) {
    return std::string(kCandidateRequestPrefix) + challenge + "\n";
}
std::string engine_request() {
    return std::string(kEngineHostRequestPrefix) + kEngineChallenge + "\n";
}
std::string candidate_reply() {
    return std::string(kCandidateReplyPrefix) + base64url_encode(installation_runtime_id()) + "\n";
}
// The engine host's reply carries the generation after the encoded runtime id, separated by one
// space; the candidate's reply has no generation.
std::string engine_reply() {
    return std::string(kEngineHostReplyPrefix) + base64url_encode(installation_runtime_id()) +
           " 0011223344556677" + "99aabbccddeeff00\n";
}

// A health endpoint whose confirmation lines a test loop of its own handles.
class HealthRig {
public:
    // A null owner leaves the rig's health object to obtain the ownership itself; a test passes
    // one when it needs the lease path before the start. Without a port, post_line stays unset,
    // which start must refuse.
    explicit HealthRig(std::shared_ptr<HostLifecycle::Owner> owner = nullptr,
                       Id128 generation = kGeneration, bool with_port = true) {
        NativeHostHealth::Ports ports;
        if (with_port)
            ports.post_line = [this](std::u16string line) { return loop.post(std::move(line)); };
        health_ =
            std::make_unique<NativeHostHealth>(generation, std::move(ports), std::move(owner));
        // Installed only after health_ exists, because the handler dereferences it. It runs on the
        // loop's thread while tests read the results from theirs, hence the mutex around the list.
        // The lock is taken after the confirmation is handled, so statuses() never waits for that
        // work.
        loop.set_handler([this](const std::u16string& line) {
            const ConfirmStatus status = health_->handle_confirm_line(line);
            std::lock_guard lock(mutex_);
            statuses_.push_back(status);
        });
    }
    ~HealthRig() { stop(); }

    NativeHostHealth& health() { return *health_; }
    // The handler is removed and posting refused before the health object goes, so that no later
    // line is directed at a destroyed object. A test may call this itself and the destructor then
    // repeats it harmlessly, but health() and path() must not be used afterwards.
    void stop() {
        loop.set_handler({});
        loop.refuse_posts();
        health_.reset();
    }
    std::vector<ConfirmStatus> statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    // Gives an empty string when no path can be formed for the endpoint, so a test fails at its
    // connection or file check instead of dereferencing an empty optional.
    std::string path(HealthRole role) {
        return runtime_endpoint_path(health_->identity(role).endpoint).value_or("");
    }
    // Starts and waits until the loop handled the first confirmation.
    bool start_ready() {
        return health_->start() && loop.wait_handled(1) &&
               statuses() == std::vector<ConfirmStatus>{ConfirmStatus::confirmed};
    }

    // Declared before health_ and therefore destroyed after it: the health object's port refers to
    // this loop and may need it until its destruction ends.
    HealthTestLoop loop;

private:
    // Guards statuses_, which the loop's handler fills and the test thread copies.
    std::mutex mutex_;
    std::vector<ConfirmStatus> statuses_;
    std::unique_ptr<NativeHostHealth> health_;
};

// No variable is set here, so both identities must be made up by the health object: a role prefix
// with 20 hex digits as endpoint, 32 hex digits as challenge, and the installation's runtime id.
TEST(NativeHostHealth, GeneratesBothIdentitiesWhenNoVariableIsSet) {
    const ScopedRuntimeDirectory runtime;
    HealthRig rig;
    ASSERT_TRUE(rig.start_ready());
    const HealthIdentity candidate = rig.health().identity(HealthRole::candidate);
    const HealthIdentity engine = rig.health().identity(HealthRole::engine_host);
    EXPECT_TRUE(std::regex_match(candidate.endpoint, std::regex("tesselink_ch_[0-9a-f]{20}")))
        << candidate.endpoint;
    EXPECT_TRUE(std::regex_match(engine.endpoint, std::regex("tesselink_eh_[0-9a-f]{20}")))
        << engine.endpoint;
    EXPECT_TRUE(std::regex_match(candidate.challenge, std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(engine.challenge, std::regex("[0-9a-f]{32}")));
    EXPECT_NE(candidate.challenge, engine.challenge);
    EXPECT_EQ(candidate.runtime_id, installation_runtime_id());
    EXPECT_EQ(engine.runtime_id, installation_runtime_id());

    for (const HealthRole role : {HealthRole::candidate, HealthRole::engine_host}) {
        struct stat info {};
        // lstat does not follow links, so a symbolic link to a socket would not pass. The mask
        // keeps just the permission bits, which must allow the owner alone to read and write.
        ASSERT_EQ(lstat(rig.path(role).c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(fs::exists(rig.path(role) + ".lease"));
    }
    // The request is assembled by hand because engine_request() carries the fixed challenge, not
    // the generated one.
    EXPECT_EQ(ask_endpoint(rig.path(HealthRole::engine_host),
                           std::string(kEngineHostRequestPrefix) + engine.challenge + "\n"),
              std::string(kEngineHostReplyPrefix) + base64url_encode(installation_runtime_id()) +
                  " 0011223344556677" + "99aabbccddeeff00\n");
}

TEST(NativeHostHealth, AnswersOnlyAfterTheLeaseIsPublishedAndEachRequestConfirmed) {
    const ScopedRuntimeDirectory runtime;
    set_health_variables();
    HealthRig rig;
    rig.loop.hold();
    ASSERT_TRUE(rig.health().start());
    ASSERT_TRUE(rig.loop.wait_posted(u"NATIVE_HEALTH_CONFIRM:0"));
    EXPECT_EQ(ask_endpoint(rig.path(HealthRole::candidate), candidate_request()), "REJECT\n")
        << "nothing is published yet";

    rig.loop.release();
    ASSERT_TRUE(rig.loop.wait_handled(1));
    // Looks the lease up by executable path, as a separate reader would, instead of asking the
    // rig. The record must name the engine host's endpoint and challenge, not the candidate's.
    const auto owner = HostLifecycle::lease_of(
        Storage::decode_utf8_lossy(HostLifecycle::own_executable_path(), false));
    ASSERT_NE(owner, nullptr);
    const HostLifecycle::LeaseRead lease = owner->read();
    ASSERT_EQ(lease.status, HostLifecycle::LeaseRead::Status::valid);
    EXPECT_EQ(lease.record->pid, getpid());
    EXPECT_EQ(lease.record->uid, geteuid());
    EXPECT_EQ(lease.record->endpoint, u"tesselink_eh_test");
    EXPECT_EQ(lease.record->challenge, kEngineChallenge);
    EXPECT_EQ(lease.record->generation, kGeneration);

    struct Case {
        const char* name;
        HealthRole role;
        std::string request;
        std::string want;
    };
    // The two good requests come first and take ids 1 and 2. The rest each break one rule: the
    // challenge must match to the last letter's case, belong to that role, and end in a bare LF
    // with nothing after it. Since the posted list must end at id 2, bad requests are refused
    // without asking the loop, and so was the early request sent before publication.
    const Case cases[] = {
        {"candidate", HealthRole::candidate, candidate_request(), candidate_reply()},
        {"engine host", HealthRole::engine_host, engine_request(), engine_reply()},
        {"bad challenge", HealthRole::candidate, candidate_request("candidate-challengE"),
         "REJECT\n"},
        {"the other role's challenge", HealthRole::candidate, candidate_request(kEngineChallenge),
         "REJECT\n"},
        {"the other role's prefix", HealthRole::engine_host, candidate_request(kEngineChallenge),
         "REJECT\n"},
        {"CR LF", HealthRole::candidate,
         std::string(kCandidateRequestPrefix) + kCandidateChallenge + "\r\n", "REJECT\n"},
        {"further bytes after the line", HealthRole::candidate, candidate_request() + "more",
         "REJECT\n"},
        {"513 bytes without LF", HealthRole::candidate, std::string(513, 'a'), "REJECT\n"},
        {"no LF before the peer stops", HealthRole::candidate,
         std::string(kCandidateRequestPrefix) + kCandidateChallenge, "REJECT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The endpoint closes after its one line, so the exchange also shows nothing more came.
        EXPECT_EQ(ask_endpoint(rig.path(c.role), c.request), c.want);
    }
    // Only the two good requests asked the loop.
    EXPECT_EQ(rig.loop.posted(),
              (std::vector<std::u16string>{u"NATIVE_HEALTH_CONFIRM:0", u"NATIVE_HEALTH_CONFIRM:1",
                                           u"NATIVE_HEALTH_CONFIRM:2"}));
}

TEST(NativeHostHealth, HoldsTheReplyUntilTheLoopConfirms) {
    const ScopedRuntimeDirectory runtime;
    set_health_variables();
    HealthRig rig;
    ASSERT_TRUE(rig.start_ready());
    rig.loop.hold();

    const int fd = Testing::connect_to(rig.path(HealthRole::candidate));
    ASSERT_GE(fd, 0);
    // In two pieces: the endpoint waits for the whole line.
    const std::string request = candidate_request();
    // MSG_NOSIGNAL turns a connection closed by the endpoint into a failed send; otherwise SIGPIPE
    // could end the whole test program.
    ASSERT_EQ(send(fd, request.data(), 10, MSG_NOSIGNAL), 10);
    ASSERT_EQ(send(fd, request.data() + 10, request.size() - 10, MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size() - 10));
    // The posted line proves that both pieces were read and accepted. Without this wait, the check
    // for an early reply could pass merely because the request had not been processed yet.
    ASSERT_TRUE(rig.loop.wait_posted(u"NATIVE_HEALTH_CONFIRM:1"));
    EXPECT_FALSE(Testing::readable_now(fd)) << "no reply before the loop has confirmed";

    rig.loop.release();
    EXPECT_EQ(Testing::read_to_end(fd), candidate_reply());
    close(fd);
}

TEST(NativeHostHealth, RefusesWhenTheLoopDoesNotConfirmWithinASecond) {
    const ScopedRuntimeDirectory runtime;
    set_health_variables();
    HealthRig rig;
    ASSERT_TRUE(rig.start_ready());
    rig.loop.hold();
    EXPECT_EQ(ask_endpoint(rig.path(HealthRole::engine_host), engine_request()), "REJECT\n");
    rig.loop.release();
    ASSERT_TRUE(rig.loop.wait_handled(2));
    EXPECT_EQ(rig.statuses(),
              (std::vector<ConfirmStatus>{ConfirmStatus::confirmed, ConfirmStatus::confirmed}))
        << "a late confirmation changes nothing";
    EXPECT_EQ(ask_endpoint(rig.path(HealthRole::engine_host), engine_request()), engine_reply());
}

TEST(NativeHostHealth, ShutdownRefusesAWaitingRequestAndRemovesItsFiles) {
    const ScopedRuntimeDirectory runtime;
    set_health_variables();
    HealthRig rig;
    ASSERT_TRUE(rig.start_ready());
    rig.loop.hold();
    const int fd = Testing::connect_to(rig.path(HealthRole::candidate));
    ASSERT_GE(fd, 0);
    const std::string request = candidate_request();
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(rig.loop.wait_posted(u"NATIVE_HEALTH_CONFIRM:1"));

    // The loop is still held, so no confirmation can arrive: shutdown itself has to end the wait
    // and send the refusal. The client reads that answer only after the health object is gone.
    rig.stop();
    EXPECT_EQ(Testing::read_to_end(fd), "REJECT\n");
    close(fd);
    EXPECT_TRUE(fs::is_empty(runtime.subdirectory()))
        << "sockets, their locks, the lease and the owner lock are gone";
}

TEST(NativeHostHealth, LeavesALeaseThatAnotherInstancePutInItsPlace) {
    const ScopedRuntimeDirectory runtime;
    HealthRig rig;
    ASSERT_TRUE(rig.start_ready());
    const auto owner = HostLifecycle::lease_of(
        Storage::decode_utf8_lossy(HostLifecycle::own_executable_path(), false));
    ASSERT_NE(owner, nullptr);
    const std::string lease = owner->lease_path();
    // Made while the published file still exists, so it cannot reuse its inode.
    std::ofstream(lease + ".other") << "someone else's\n";
    // The rename puts a different file under the lease's name in one step. Shutdown must therefore
    // tell its own file from the one now at that path, and not delete by name alone.
    ASSERT_EQ(rename((lease + ".other").c_str(), lease.c_str()), 0);
    rig.stop();
    // The foreign lease must be the only entry left, which also shows that sockets and locks were
    // removed. Comparing name lists makes a failure print what stayed behind.
    EXPECT_EQ(std::vector<std::string>{fs::path(lease).filename().string()}, [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(runtime.subdirectory())) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }());
}

TEST(NativeHostHealth, AFailedPublicationIsAFailureAndEveryRequestIsRefused) {
    const ScopedRuntimeDirectory runtime;
    set_health_variables();
    // Acquired here to learn the lease path before the start, then shared with the rig; a second
    // acquisition by the rig would be refused while this one is held.
    auto owner = HostLifecycle::acquire();
    ASSERT_NE(owner, nullptr);
    // A directory in the lease file's place: the publication cannot rename over it.
    ASSERT_EQ(mkdir(owner->lease_path().c_str(), 0700), 0);
    // An entry inside keeps the directory from being removed with a plain rmdir as well.
    ASSERT_EQ(mkdir((owner->lease_path() + "/keep").c_str(), 0700), 0);
    HealthRig rig(owner);
    ASSERT_TRUE(rig.health().start());
    ASSERT_TRUE(rig.loop.wait_handled(1));
    EXPECT_EQ(rig.statuses(), std::vector<ConfirmStatus>{ConfirmStatus::failed});
    EXPECT_EQ(ask_endpoint(rig.path(HealthRole::candidate), candidate_request()), "REJECT\n");
}

TEST(NativeHostHealth, TellsConfirmationLinesFromOtherLines) {
    const ScopedRuntimeDirectory runtime;
    HealthRig rig;
    ASSERT_TRUE(rig.start_ready());
    struct Case {
        const char* name;
        std::u16string line;
        ConfirmStatus want;
    };
    // Confirmed means that the number could be read, not that a request was waiting: id 77 belongs
    // to none. The range ends at 2 to the 64th minus 1, and one more fails. A bad number after the
    // full prefix is failed, while a line without the prefix and its colon is not_confirmation.
    // The NUL case passes its length, 22 units of prefix plus 5, NUL and x making 25, since the
    // string would otherwise end at the NUL.
    const Case cases[] = {
        {"space, plus, 12, space", u"NATIVE_HEALTH_CONFIRM: +12 ", ConfirmStatus::confirmed},
        {"largest id", u"NATIVE_HEALTH_CONFIRM:18446744073709551615", ConfirmStatus::confirmed},
        {"an id that is not pending", u"NATIVE_HEALTH_CONFIRM:77", ConfirmStatus::confirmed},
        {"cut at NUL", std::u16string(u"NATIVE_HEALTH_CONFIRM:5\0x", 25), ConfirmStatus::confirmed},
        {"id 0 publishes again", u"NATIVE_HEALTH_CONFIRM:0", ConfirmStatus::confirmed},
        {"nothing after the prefix", u"NATIVE_HEALTH_CONFIRM:", ConfirmStatus::failed},
        {"plus alone", u"NATIVE_HEALTH_CONFIRM:+", ConfirmStatus::failed},
        {"digits and a letter", u"NATIVE_HEALTH_CONFIRM:12a", ConfirmStatus::failed},
        {"2 to the 64th", u"NATIVE_HEALTH_CONFIRM:18446744073709551616", ConfirmStatus::failed},
        {"negative", u"NATIVE_HEALTH_CONFIRM:-1", ConfirmStatus::failed},
        {"prefix without colon", u"NATIVE_HEALTH_CONFIRM", ConfirmStatus::not_confirmation},
        {"prefix letters then more", u"NATIVE_HEALTH_CONFIRMX:1", ConfirmStatus::not_confirmation},
        {"another wake", u"NATIVE_SKIN_WAKE", ConfirmStatus::not_confirmation},
        {"empty", u"", ConfirmStatus::not_confirmation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig.loop.hold();  // the loop thread must not run at the same time
        EXPECT_EQ(rig.health().handle_confirm_line(c.line), c.want);
        rig.loop.release();
    }
    EXPECT_EQ(ask_endpoint(rig.path(HealthRole::candidate),
                           std::string(kCandidateRequestPrefix) +
                               rig.health().identity(HealthRole::candidate).challenge + "\n"),
              candidate_reply())
        << "stray confirmations changed nothing";
}

// A listening socket of somebody else at `path`, and a connection test on it.
class OtherListener {
public:
    // Binds and listens at once; on failure fd_ returns to -1, which listening() reports. The path
    // has to be shorter than sun_path, and the zeroed address supplies the NUL after it.
    explicit OtherListener(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~OtherListener() {
        if (fd_ >= 0) close(fd_);
    }
    [[nodiscard]] bool listening() const { return fd_ >= 0; }
    // Closing does not unlink the path, so a socket file remains that nobody answers. Setting fd_
    // to -1 keeps the destructor from closing the same number again.
    void close_now() {
        close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Each case spoils one thing and expects start to return false, with the ownership free again once
// the rig is gone. Setting just some of the variables is an error, unlike setting none, which
// generates the identities.
TEST(NativeHostHealth, StartRefusesBadIdentitiesAndForeignFiles) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // A function rather than a stored string, because the path depends on the runtime directory,
    // which is created anew for each case.
    const auto candidate_path = [] { return *runtime_endpoint_path("tesselink_ch_test"); };
    // Lives outside the cases so that the foreign socket is still open after the rig's
    // destruction, when the loop checks that it was neither removed nor disturbed. Resetting it
    // there makes later cases skip that check.
    std::unique_ptr<OtherListener> listener;
    const Case cases[] = {
        {"only the engine-host endpoint set",
         [] { setenv("TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT", "tesselink_eh_test", 1); }},
        {"candidate endpoint empty, others set",
         [] {
             set_health_variables();
             setenv("TESSELINK_CANDIDATE_HEALTH_ENDPOINT", "", 1);
         }},
        {"runtime id with a trailing space",
         [] {
             set_health_variables();
             setenv("TESSELINK_ENGINE_HOST_RUNTIME_ID", (installation_runtime_id() + " ").c_str(),
                    1);
         }},
        {"challenge with a space",
         [] {
             set_health_variables();
             setenv("TESSELINK_CANDIDATE_HEALTH_CHALLENGE", "two words", 1);
         }},
        {"challenge of 193 bytes",
         [] {
             set_health_variables();
             setenv("TESSELINK_CANDIDATE_HEALTH_CHALLENGE", std::string(193, 'c').c_str(), 1);
         }},
        {"both endpoints equal",
         [] {
             set_health_variables();
             setenv("TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT", "tesselink_ch_test", 1);
         }},
        {"a regular file at the socket path",
         [&] {
             set_health_variables();
             std::ofstream(candidate_path()) << "file";
         }},
        {"a live socket of another program at the socket path",
         [&] {
             set_health_variables();
             listener = std::make_unique<OtherListener>(candidate_path());
             ASSERT_TRUE(listener->listening());
         }},
        {"the endpoint's lock held elsewhere",
         [&] {
             set_health_variables();
             // Written with this process's id and program name, so the lock names a holder that is
             // alive.
             std::ofstream(candidate_path() + ".lease")
                 << getpid() << "\n"
                 << fs::path(HostLifecycle::own_executable_path()).filename().string() << "\n\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedRuntimeDirectory runtime;
        c.arrange();
        {
            // The inner block destroys the rig before the ownership is acquired below, while the
            // runtime directory still exists.
            HealthRig rig;
            EXPECT_FALSE(rig.health().start());
        }
        EXPECT_NE(HostLifecycle::acquire(), nullptr) << "the failed start let the ownership go";
        if (listener) {
            EXPECT_TRUE(fs::exists(candidate_path())) << "another program's socket stays";
            const int fd = Testing::connect_to(candidate_path());
            EXPECT_GE(fd, 0) << "and still answers its callers";
            if (fd >= 0) close(fd);
            listener.reset();
        }
    }
}

TEST(NativeHostHealth, ReplacesADeadSocketOfOurs) {
    const ScopedRuntimeDirectory runtime;
    set_health_variables();
    const std::string path = *runtime_endpoint_path("tesselink_ch_test");
    OtherListener dead(path);
    ASSERT_TRUE(dead.listening());
    dead.close_now();
    // Confirms the setup: the file is still there with no listener behind it. The rig must then
    // replace it, in contrast to the live socket in the test above, which has to stay.
    ASSERT_TRUE(fs::exists(path));
    HealthRig rig;
    ASSERT_TRUE(rig.start_ready());
    EXPECT_EQ(ask_endpoint(path, candidate_request()), candidate_reply());
}

// Each block has its own rig, destroyed at the block's end, so ownership held in one does not make
// the next start fail for the wrong reason. No variables are set, so the identities are generated
// and cannot be the cause of a refusal.
TEST(NativeHostHealth, StartRefusesWhatCannotWork) {
    const ScopedRuntimeDirectory runtime;
    {
        HealthRig rig(nullptr, Id128{});
        EXPECT_FALSE(rig.health().start()) << "zero generation";
    }
    {
        HealthRig rig(nullptr, kGeneration, false);
        EXPECT_FALSE(rig.health().start()) << "no way to post";
    }
    {
        const auto other = HostLifecycle::acquire();
        ASSERT_NE(other, nullptr);
        // This rig receives no owner, so it must acquire one itself and fails because the test
        // already holds it.
        HealthRig rig;
        EXPECT_FALSE(rig.health().start()) << "the ownership is held";
    }
    {
        HealthRig rig;
        ASSERT_TRUE(rig.start_ready());
        EXPECT_FALSE(rig.health().start()) << "started twice";
    }
    {
        HealthRig rig;
        rig.loop.refuse_posts();
        EXPECT_FALSE(rig.health().start()) << "the first confirmation cannot be posted";
    }
}

}  // namespace
}  // namespace Tesselink::Linux
