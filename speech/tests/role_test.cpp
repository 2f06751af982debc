// The speech role in this process, with scripted components: its owner queue,
// stopping from any thread, its socket file, the answers it lends a round, the
// display watchdog, and commands after a stop.

#include "speech/role/role.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/runtime_endpoint.h"
#include "speech/role/owner_queue.h"
#include "speech/runtime/activation_peer.h"
#include "speech/tests/scoped_environment.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace Tesselink::Linux::Asr;
using Tesselink::Testing::scaled_deadline;

// What the scripted capsule was asked, shared with the test.
struct CapsuleLog {
    std::atomic<int> presents{0};
    std::atomic<int> expired{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> deadline_pending{false};
    // Set this before RoleRun::start(). The owner thread reads it without a lock.
    std::function<void()> on_present;  // owner thread
    // A copy waits for the gate.
    std::promise<void> copy_entered;
    // Has to hold a real future before any copy() reaches the capsule, because waiting on an empty
    // shared_future is undefined. Tests that copy only after a stop can leave it unset.
    std::shared_future<void> copy_gate;
    std::promise<void> expire_seen;
    CapsulePorts ports;
};

// Keeps its state in the shared log, so a test can still read the counts and flags once the role
// has dropped the capsule.
class ScriptedCapsule final : public IRoleCapsule {
public:
    explicit ScriptedCapsule(std::shared_ptr<CapsuleLog> log) : log_(std::move(log)) {}
    ~ScriptedCapsule() override { log_->destroyed = true; }
    bool present(Tesselink::Asr::SpeechPresentation) override {
        ++log_->presents;
        // Runs before present() returns, so a callback that stops the role does so in the middle
        // of a presentation.
        if (log_->on_present) log_->on_present();
        return true;
    }
    bool dismiss() override { return true; }
    bool request_refresh() override { return true; }
    bool copy(const std::u16string&) override {
        // A promise can be fulfilled only once, so each log allows for a single copy() call.
        log_->copy_entered.set_value();
        log_->copy_gate.wait();
        return true;
    }
    bool holds_clipboard() override { return false; }
    std::optional<std::int64_t> io_deadline() override {
        if (!log_->deadline_pending) return std::nullopt;
        return 0;  // long past
    }
    void expire_io(std::int64_t) override {
        // Cleared before the promise is fulfilled, so by the time the test wakes, io_deadline()
        // already answers nullopt. Only the first expiry fulfils the promise; a second set_value()
        // would throw, and later expiries just raise the count.
        log_->deadline_pending = false;
        if (++log_->expired == 1) log_->expire_seen.set_value();
    }

private:
    std::shared_ptr<CapsuleLog> log_;
};

struct Counts {
    std::atomic<int> offline_sessions{0};
    std::atomic<int> captures{0};
};

SpeechComponents scripted_components(const std::shared_ptr<CapsuleLog>& log,
                                     const std::shared_ptr<Counts>& counts) {
    SpeechComponents components = stand_in_speech_components();
    // The original factory is copied out first, because the wrapper assigned to the same member
    // has to forward to it.
    auto offline = components.offline_session;
    components.offline_session = [offline, counts](OfflineSessionPorts ports) {
        ++counts->offline_sessions;
        return offline(std::move(ports));
    };
    auto preparation = components.preparation;
    components.preparation = [preparation, counts](const NativeSpeechPaths& paths, auto metadata,
                                                   PreparationCallbacks callbacks) {
        // Counts each capture() before passing it on, so a capture the inner preparation turns
        // down is counted too. prepare() is forwarded uncounted.
        class Counting final : public IRolePreparation {
        public:
            Counting(std::shared_ptr<IRolePreparation> inner, std::shared_ptr<Counts> counts)
                : inner_(std::move(inner)), counts_(std::move(counts)) {}
            bool capture(std::function<void(const NativeSpeechPreparationResult&)> done) override {
                ++counts_->captures;
                return inner_->capture(std::move(done));
            }
            void prepare(const OfflineSnapshot& snapshot, const OfflineSettings& settings,
                         Tesselink::Asr::InteractionExchange lane,
                         std::function<void(std::optional<OfflineSettings>)> done) override {
                inner_->prepare(snapshot, settings, std::move(lane), std::move(done));
            }

        private:
            std::shared_ptr<IRolePreparation> inner_;
            std::shared_ptr<Counts> counts_;
        };
        return std::make_shared<Counting>(
            preparation(paths, std::move(metadata), std::move(callbacks)), counts);
    };
    components.capsule = [log](const fs::path&, const fs::path&, CapsulePorts ports) {
        // The ports are saved so that a test can call back into the role as the display side
        // would.
        log->ports = std::move(ports);
        return std::make_shared<ScriptedCapsule>(log);
    };
    return components;
}

// A role run on an owner thread of its own, in a private runtime directory and home.
class RoleRun {
public:
    explicit RoleRun(RoleSeams seams = {})
        : log(std::make_shared<CapsuleLog>()), counts(std::make_shared<Counts>()) {
        environment_.set("HOME", home_.path().string());
        // With these unset, the XDG base directory rules fall back to paths under HOME, which is
        // the temporary directory here.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment_.set(name, std::nullopt);
        endpoint = Tesselink::Linux::runtime_endpoint_path(kActivationEndpointName).value_or("");
        role = std::make_shared<Role>(endpoint, scripted_components(log, counts), std::move(seams));
    }
    // A test that returns early from a failed ASSERT still has its loop running, and destroying a
    // joinable std::thread terminates the process. After join() the thread is no longer joinable
    // and role is not touched, so a test may reset role once it has joined.
    ~RoleRun() {
        if (owner_.joinable()) {
            role->stop();
            owner_.join();
        }
    }

    // Starts the loop and returns once it runs tasks.
    bool start() {
        std::promise<void> running;
        auto ran = running.get_future();
        // Posted before the thread exists, so the task can run only once run() is draining the
        // queue. A refused post returns false without starting a thread.
        if (!role->post([&running] { running.set_value(); })) return false;
        owner_ = std::thread([this] { code_ = role->run(); });
        return ran.wait_for(scaled_deadline(10s)) == std::future_status::ready;
    }
    // run()'s result once the loop has ended.
    int join() {
        // Blocks until something has stopped the role, and may be called once per run. Joining
        // also makes the owner thread's write to code_ visible here.
        owner_.join();
        return code_;
    }

    // Declared first, so it is destroyed last and the directory outlasts the role whose socket
    // lies in it.
    Tesselink::Testing::PrivateRuntimeDir runtime;
    std::shared_ptr<CapsuleLog> log;
    std::shared_ptr<Counts> counts;
    std::string endpoint;
    std::shared_ptr<Role> role;

private:
    Tesselink::Testing::TempDir home_{"tl-home"};
    Tesselink::Testing::ScopedEnvironment environment_;
    std::thread owner_;
    int code_ = -1;
};

// A gate the owner thread waits at, so tasks pile up behind it.
struct Gate {
    // Must precede opened, which is built from it. If a test returns early without opening the
    // gate, destroying this promise breaks it and thereby wakes the waiters. Tests declare the
    // Gate after the RoleRun, so that happens before ~RoleRun joins the owner thread.
    std::promise<void> open;
    std::shared_future<void> opened{open.get_future().share()};
};

TEST(Role, AStopFromAnotherThreadEndsTheLoopAndSkipsQueuedTasks) {
    RoleRun run;
    ASSERT_TRUE(run.start());
    Gate gate;
    ASSERT_TRUE(run.role->post([opened = gate.opened] { opened.wait(); }));
    std::atomic<bool> queued_ran{false};
    ASSERT_TRUE(run.role->post([&] { queued_ran = true; }));
    run.role->stop();  // not the owner thread
    EXPECT_TRUE(run.role->stopping());
    // The owner thread is still held at the gate, so the refusal takes effect as soon as stop()
    // returns, not when the loop ends.
    EXPECT_FALSE(run.role->post([&] { queued_ran = true; }));
    gate.open.set_value();
    EXPECT_EQ(run.join(), 0);
    EXPECT_FALSE(queued_ran);
    EXPECT_EQ(run.role->generation(), 1u);  // closed once, on the owner thread
    EXPECT_TRUE(run.log->destroyed);
}

TEST(Role, RefusesThe129thWaitingTaskAndTakesOneAgainOnceOneRan) {
    RoleRun run;
    ASSERT_TRUE(run.start());
    Gate gate;
    std::promise<void> blocked;
    ASSERT_TRUE(run.role->post([&blocked, opened = gate.opened] {
        blocked.set_value();
        opened.wait();
    }));
    // The blocking task must have left the queue before the loop below fills it. Otherwise it
    // would still take up a waiting place and the last of the kMaxWaitingPosts posts would be
    // refused.
    ASSERT_EQ(blocked.get_future().wait_for(scaled_deadline(10s)), std::future_status::ready);
    std::atomic<int> ran{0};
    std::promise<void> first_ran;
    for (int i = 0; i < kMaxWaitingPosts; ++i) {
        ASSERT_TRUE(run.role->post([&] {
            if (++ran == 1) first_ran.set_value();
        })) << i;
    }
    EXPECT_FALSE(run.role->post([] {}));
    gate.open.set_value();
    // One task has run by now, so at least one place is free, however many others have followed
    // it.
    ASSERT_EQ(first_ran.get_future().wait_for(scaled_deadline(10s)), std::future_status::ready);
    EXPECT_TRUE(run.role->post([] {}));
}

TEST(Role, StoppingTwiceOnTheOwnerThreadClosesOnce) {
    RoleRun run;
    ASSERT_TRUE(run.start());
    // Captures a raw pointer, so the queued task does not own the role whose queue holds it.
    ASSERT_TRUE(run.role->post([role = run.role.get()] {
        role->stop();
        role->stop();
    }));
    EXPECT_EQ(run.join(), 0);
    EXPECT_EQ(run.role->generation(), 1u);
}

TEST(Role, RemovesItsSocketFileOnlyWhileItIsTheOneItBound) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced by a regular file" : "left alone");
        auto run = std::make_unique<RoleRun>();
        ASSERT_TRUE(run->start());
        const std::string endpoint = run->endpoint;
        struct stat bound {};
        ASSERT_EQ(::lstat(endpoint.c_str(), &bound), 0);
        EXPECT_TRUE(S_ISSOCK(bound.st_mode));
        run->role->stop();
        EXPECT_EQ(run->join(), 0);
        if (replaced) {
            // Made before the socket goes, so it cannot reuse the socket's inode.
            std::ofstream(endpoint + ".new") << "someone else's";
            fs::rename(endpoint + ".new", endpoint);
        }
        // The path is checked only after the role is gone. A socket left alone must have
        // disappeared by then, while the regular file renamed over it must remain.
        run->role.reset();
        // symlink_status looks at the path itself and does not follow a link.
        EXPECT_EQ(fs::exists(fs::symlink_status(endpoint)), replaced);
        if (replaced) fs::remove(endpoint);
        run.reset();
    }
}

TEST(Role, ItsAnswersOutliveItEmpty) {
    std::function<std::u16string()> scope;
    std::function<bool(const std::u16string&)> copy;
    {
        RoleRun run;
        ASSERT_TRUE(run.start());
        scope = run.role->context_scope_provider();
        copy = run.role->copy_port();
        EXPECT_EQ(scope(), u"");
        run.role->stop();
        EXPECT_EQ(run.join(), 0);
        EXPECT_FALSE(copy(u"text"));  // stopped: no capsule any more
        // Destroys the role while both functions are still held, so the calls after this block
        // reach answers whose role no longer exists.
        run.role.reset();
    }
    EXPECT_EQ(scope(), u"");
    EXPECT_FALSE(copy(u"text"));
}

TEST(Role, ACopyRacingAStopKeepsTheCapsuleUntilItReturns) {
    RoleRun run;
    Gate gate;
    run.log->copy_gate = gate.opened;
    ASSERT_TRUE(run.start());
    auto entered = run.log->copy_entered.get_future();
    std::atomic<bool> copied{false};
    std::thread copier([copy = run.role->copy_port(), &copied] { copied = copy(u"text"); });
    // The copy must be inside the capsule before the stop. If the stop came first, copy() would
    // find no capsule and return false.
    ASSERT_EQ(entered.wait_for(scaled_deadline(10s)), std::future_status::ready);
    run.role->stop();
    // The loop ends while the copy is still blocked, so a stop does not wait for it.
    EXPECT_EQ(run.join(), 0);
    EXPECT_FALSE(run.log->destroyed);  // the copy still holds it
    gate.open.set_value();
    copier.join();
    EXPECT_TRUE(copied);
    // The copier has been joined, so the reference its call held is gone, and it was the last one.
    EXPECT_TRUE(run.log->destroyed);
}

TEST(Role, TheWatchdogInterruptsAPassedDisplayRequestAndLooksAgain) {
    RoleRun run;
    ASSERT_TRUE(run.start());
    // Set before watch(), so that the look it asks for finds a deadline of 0.
    run.log->deadline_pending = true;
    run.log->ports.watch();  // as the display thread would
    ASSERT_EQ(run.log->expire_seen.get_future().wait_for(scaled_deadline(10s)),
              std::future_status::ready);
    // The second look finds nothing pending and interrupts nothing more.
    std::promise<void> turned;
    ASSERT_TRUE(run.role->post([&] { turned.set_value(); }));
    ASSERT_EQ(turned.get_future().wait_for(scaled_deadline(10s)), std::future_status::ready);
    EXPECT_EQ(run.log->expired, 1);
}

TEST(Role, ALineAfterAStopInTheSameReadDoesNothing) {
    RoleRun run;
    // A raw pointer, since the callback sits in the log, which the role's own components hold.
    Role* role = run.role.get();
    run.log->on_present = [role] { role->stop(); };  // the starting presentation stops it
    ASSERT_TRUE(run.start());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated even if it is
    // cut short.
    std::strncpy(address.sun_path, run.endpoint.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The first BEGIN_REALTIME moves the generation to 1 and presents, and the stop inside that
    // presentation moves it to 2. Had either later line been acted on, the counts below could
    // differ.
    const std::string packet = "BEGIN_REALTIME\nCANCEL_REALTIME\nBEGIN_REALTIME\n";
    ASSERT_EQ(::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(packet.size()));
    // The test never calls stop() itself; the loop ends only through on_present.
    EXPECT_EQ(run.join(), 0);
    ::close(fd);
    // One begin and one stop advanced the generation; the later lines did nothing.
    EXPECT_EQ(run.role->generation(), 2u);
    EXPECT_EQ(run.log->presents, 1);
    EXPECT_EQ(run.counts->captures, 0);
    EXPECT_EQ(run.counts->offline_sessions, 1);
}

// One activation line on a connection of its own, and the whole answer; empty when
// none came by the deadline.
std::string ask(const std::string& endpoint, std::string_view line) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        ::shutdown(fd, SHUT_WR);
        // One deadline covers the whole answer, so a peer sending a few bytes at a time cannot
        // extend it.
        const auto deadline = std::chrono::steady_clock::now() + scaled_deadline(20s);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[64];
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            // Zero means the peer has closed, which is what marks the answer as complete. An error
            // also ends the loop, keeping whatever was read so far.
            if (got <= 0) break;
            answer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

// Accept errors other than a closed socket are waited out, 20 ms doubling up to 1 s;
// an accepted connection starts the waits over.
TEST(Role, AFailingAcceptWaitsLongerEachTimeAndAConnectionStartsTheWaitsOver) {
    // The accepts that fail: nine in a row, then one that takes a connection, then
    // one more; every later one accepts.
    constexpr std::size_t kFirstRun = 9;
    // Guards calls, which the seam appends to while the loop runs and the test reads.
    std::mutex mutex;
    std::condition_variable called;
    std::vector<std::chrono::steady_clock::time_point> calls;  // under mutex
    RoleSeams seams;
    seams.accept_error = [&] {
        std::lock_guard lock(mutex);
        calls.push_back(std::chrono::steady_clock::now());
        called.notify_all();
        const std::size_t n = calls.size();
        // Calls 1 to 9 fail with EMFILE, call 10 goes through, call 11 fails and calls from 12 on
        // go through.
        return n <= kFirstRun || n == kFirstRun + 2 ? EMFILE : 0;
    };
    // Declared after the mutex, condition variable and vector that the seam captures by reference,
    // so ~RoleRun ends the loop before they are destroyed.
    RoleRun run(std::move(seams));
    ASSERT_TRUE(run.start());
    // Waits in the backlog through the failures, then is answered.
    EXPECT_EQ(ask(run.endpoint, kActivationPing), kActivationReady);
    {
        std::unique_lock lock(mutex);
        // Twelve calls give the eleven gaps that waits lists. The lock is released again before
        // the next ask(), because the seam needs the mutex for the role to accept.
        ASSERT_TRUE(called.wait_for(lock, scaled_deadline(20s),
                                    [&] { return calls.size() >= kFirstRun + 3; }));
    }
    EXPECT_EQ(ask(run.endpoint, kActivationPing), kActivationReady);

    std::lock_guard lock(mutex);
    // Between one call and the next: the wait after a failure, none after a success.
    const int waits[] = {20, 40, 80, 160, 320, 640, 1000, 1000, 1000, -1, 20};
    // Waits may run over by this much but never fall short. With a factor of 1, a 20 ms wait
    // passes from 20 up to just under 320 ms.
    const auto late = scaled_deadline(300ms);
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        SCOPED_TRACE(i);
        const auto between = calls[i + 1] - calls[i];
        if (waits[i] < 0) continue;  // the connection's own accept, however long it waited
        EXPECT_GE(between, std::chrono::milliseconds(waits[i]));
        EXPECT_LT(between, std::chrono::milliseconds(waits[i]) + late);
    }
}

}  // namespace
