// Speech rounds through the role on its real event loop, with scripted doubles of
// the offline session (publishing from threads of its own), the preparation and the
// capsule: begin, the start toggle, end, cancel, the presentations and their
// dismissal, held failures and the clipboard retry, gestures, online availability
// and the activity lines the service double receives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/executable_directory.h"
#include "common/native_config_path.h"
#include "common/runtime_endpoint.h"
#include "common/utf8.h"
#include "speech/online/online_session.h"
#include "speech/role/role.h"
#include "speech/runtime/activation_peer.h"
#include "speech/tests/scoped_environment.h"
#include "speech/tests/support/online_round_owner.h"
#include "tests/peers/asr_service_peer.h"
#include "tests/peers/service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace Tesselink::Linux::Asr;
using Tesselink::Asr::PresentationStamp;
using Tesselink::Asr::SpeechPresentation;
using Tesselink::Asr::SpeechPresentationAction;
using Tesselink::Testing::scaled_deadline;

// Everything the doubles were asked, guarded by one mutex; the role's calls come on
// its owner thread, the capsule's actions and the snapshots from the test's threads.
struct World {
    std::mutex mutex;
    std::condition_variable changed;

    // The capsule.
    std::vector<SpeechPresentation> shown;
    int dismissals = 0;
    bool dismissed_last = false;  // the last call was a dismissal, not a presentation
    std::vector<std::u16string> copies;
    bool copy_succeeds = true;
    bool refuse_presentation = false;
    CapsulePorts capsule_ports;

    // The preparation.
    std::vector<std::function<void(const NativeSpeechPreparationResult&)>> captures;
    bool refuse_capture = false;

    // The offline session.
    OfflineSessionPorts offline_ports;
    // Settings are recorded even when next_round is 0 and the begin counts as failed.
    std::vector<OfflineSettings> begun;
    std::uint64_t next_round = 7;  // 0: begin fails
    std::vector<std::uint64_t> finished;
    std::vector<std::uint64_t> cancelled;
    bool capturing = false;
    int offline_preparations = 0;

    // Called with the mutex held, for presentations, dismissals and captures. begin, finish,
    // cancel and copy do not notify, so tests read those after a round trip through the owner
    // thread instead of waiting for them.
    void note() { changed.notify_all(); }
    template <class Predicate>
    bool wait(Predicate predicate, std::chrono::milliseconds limit = 10s) {
        // The predicate runs with the mutex held. It has to read the fields directly, since a
        // helper that locks the same mutex, such as RoundRun::read, would deadlock.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, scaled_deadline(limit), predicate);
    }
};

// Records what the role asks of the capsule and answers at once. The user's side is played by
// RoundRun::act, which calls the action port the role handed over when the capsule was made.
class Capsule final : public IRoleCapsule {
public:
    explicit Capsule(std::shared_ptr<World> world) : world_(std::move(world)) {}
    bool present(SpeechPresentation presentation) override {
        std::lock_guard lock(world_->mutex);
        // Recorded before the answer, so a refused presentation still counts as shown.
        world_->shown.push_back(std::move(presentation));
        world_->dismissed_last = false;
        world_->note();
        return !world_->refuse_presentation;
    }
    bool dismiss() override {
        std::lock_guard lock(world_->mutex);
        ++world_->dismissals;
        world_->dismissed_last = true;
        world_->note();
        return true;
    }
    bool request_refresh() override { return true; }
    bool copy(const std::u16string& text) override {
        std::lock_guard lock(world_->mutex);
        world_->copies.push_back(text);
        return world_->copy_succeeds;
    }
    bool holds_clipboard() override { return false; }
    std::optional<std::int64_t> io_deadline() override { return std::nullopt; }
    void expire_io(std::int64_t) override {}

private:
    std::shared_ptr<World> world_;
};

// Keeps the callback of each accepted capture without running it. A test thus decides when the
// answer comes, and can give it late, after a cancel, through RoundRun::answer.
class Preparation final : public IRolePreparation {
public:
    explicit Preparation(std::shared_ptr<World> world) : world_(std::move(world)) {}
    bool capture(std::function<void(const NativeSpeechPreparationResult&)> done) override {
        std::lock_guard lock(world_->mutex);
        // A refused capture leaves no callback behind, so captures counts accepted requests only.
        if (world_->refuse_capture) return false;
        world_->captures.push_back(std::move(done));
        world_->note();
        return true;
    }
    void prepare(const OfflineSnapshot&, const OfflineSettings&,
                 Tesselink::Asr::InteractionExchange,
                 std::function<void(std::optional<OfflineSettings>)>) override {}

private:
    std::shared_ptr<World> world_;
};

// Notes which rounds the role begins, finishes and cancels, and does no recognition. Snapshots
// come from the test, which publishes them through the stored ports under the id that begin
// returned.
class OfflineSession final : public IRoleOfflineSession {
public:
    explicit OfflineSession(std::shared_ptr<World> world) : world_(std::move(world)) {}
    std::uint64_t begin(OfflineSettings settings) override {
        std::lock_guard lock(world_->mutex);
        // The settings are kept whole because a test looks at their online factory afterwards.
        world_->begun.push_back(std::move(settings));
        return world_->next_round;
    }
    void finish(std::uint64_t round) override {
        std::lock_guard lock(world_->mutex);
        world_->finished.push_back(round);
    }
    void cancel(std::uint64_t round) override {
        std::lock_guard lock(world_->mutex);
        world_->cancelled.push_back(round);
    }
    bool capturing(std::uint64_t) override {
        std::lock_guard lock(world_->mutex);
        return world_->capturing;
    }
    void invalidate_preparations() override {}
    void revalidate() override {}
    // Accepts the request and counts it, but its callback is not called; the count is all the
    // prewarm cases need.
    bool prepare_offline(OfflineSettings,
                         std::function<void(const OfflinePreparationResult&)>) override {
        std::lock_guard lock(world_->mutex);
        ++world_->offline_preparations;
        return true;
    }
    bool release_idle_resources(std::function<void(bool)>) override { return false; }

private:
    std::shared_ptr<World> world_;
};

// Hands the role factories instead of finished objects, since the role supplies the ports when it
// builds each part. Each factory stores the ports in World where there are any, then makes a
// double sharing that World, so that the test, the role and the doubles look at the same state.
SpeechComponents components_of(const std::shared_ptr<World>& world) {
    SpeechComponents components;
    components.offline_session = [world](OfflineSessionPorts ports) {
        {
            std::lock_guard lock(world->mutex);
            world->offline_ports = ports;
        }
        return std::make_unique<OfflineSession>(world);
    };
    components.preparation = [world](const NativeSpeechPaths&, auto, PreparationCallbacks) {
        return std::make_shared<Preparation>(world);
    };
    components.capsule = [world](const fs::path&, const fs::path&, CapsulePorts ports) {
        {
            std::lock_guard lock(world->mutex);
            world->capsule_ports = std::move(ports);
        }
        return std::make_shared<Capsule>(world);
    };
    return components;
}

// A prepared session in recognition mode `mode` (0 automatic, 1 offline only, 2
// online).
NativeSpeechPreparationResult prepared(std::int32_t mode = 0) {
    NativeSpeechPreparationResult result;
    // An empty session is enough for the role to begin a round; a result without one is treated as
    // a failed preparation.
    result.session.emplace();
    auto snapshot = std::make_shared<NativePreparationSnapshot>();
    snapshot->preferences.recognition_mode = mode;
    result.session->snapshot = std::move(snapshot);
    return result;
}

// A prepared session an online round can be made from, in recognition mode `mode`.
NativeSpeechPreparationResult prepared_online(std::int32_t mode) {
    NativeSpeechPreparationResult result;
    result.session = Tesselink::Linux::Asr::Testing::prepared_session();
    // Copied before the mode is changed, so that the snapshot prepared_session returned stays as
    // it was.
    auto snapshot = std::make_shared<NativePreparationSnapshot>(*result.session->snapshot);
    snapshot->preferences.recognition_mode = mode;
    result.session->snapshot = std::move(snapshot);
    return result;
}

// The remaining fields keep their defaults: no texts, no message and no capture started. Tests set
// what they need before publishing.
OfflineSnapshot snapshot_of(std::uint64_t round, OfflinePhase phase) {
    OfflineSnapshot snapshot;
    snapshot.id = round;
    snapshot.phase = phase;
    return snapshot;
}

// A role on an owner thread of its own, in a private runtime directory and home,
// with the recognition service host the test chooses (none by default).
class RoundRun {
public:
    explicit RoundRun(std::optional<std::string> service_host = std::nullopt)
        : world(std::make_shared<World>()) {
        // The environment is set before the role is built, so that the paths it derives lie in the
        // temporary home. The XDG variables are removed because they would take precedence over
        // HOME.
        environment_.set("HOME", home_.path().string());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            environment_.set(name, std::nullopt);
        // This override is process-wide. It is set before the role exists and taken back in the
        // destructor, after the owner thread has ended, so that one test's host does not reach the
        // next. An empty host means no online service.
        Tesselink::Linux::set_speech_service_hosts_for_testing(
            Tesselink::Linux::SpeechServiceHosts{service_host.value_or(""), ""});
        const std::string endpoint =
            Tesselink::Linux::runtime_endpoint_path(kActivationEndpointName).value_or("");
        role = std::make_shared<Role>(endpoint, components_of(world));
        std::promise<void> running;
        auto ran = running.get_future();
        // Posted before the loop starts. When this task has run, the owner thread is serving its
        // queue and the test can rely on posted work being done.
        EXPECT_TRUE(role->post([&running] { running.set_value(); }));
        owner_ = std::thread([this] { (void)role->run(); });
        EXPECT_EQ(ran.wait_for(scaled_deadline(10s)), std::future_status::ready);
    }
    ~RoundRun() {
        // The order matters: stop makes run return, join waits until the owner thread no longer
        // touches the doubles, and only then is the host override removed. stop is also called
        // when the role has already stopped itself.
        role->stop();
        if (owner_.joinable()) owner_.join();
        Tesselink::Linux::set_speech_service_hosts_for_testing(std::nullopt);
    }

    // Runs `task` on the owner thread and waits for it; false once the role stopped.
    bool on_owner(std::function<void()> task) {
        // Shared with the task, because the wait below can time out while the task is still
        // queued. A promise on this stack would then be gone when the task came to set it.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        if (!role->post([task = std::move(task), done] {
                task();
                done->set_value();
            }))
            return false;
        // A timeout answers false too, so callers assert on the result.
        return finished.wait_for(scaled_deadline(10s)) == std::future_status::ready;
    }
    void line(std::string_view text) {
        // command belongs on the owner thread. When this returns the command has run, so the test
        // can check the doubles without waiting.
        ASSERT_TRUE(on_owner([this, text] { role->command(text); }));
    }
    // Answers the `index`th capture request with `result` on the owner thread.
    void answer(std::size_t index, NativeSpeechPreparationResult result = prepared()) {
        std::function<void(const NativeSpeechPreparationResult&)> done;
        {
            std::lock_guard lock(world->mutex);
            ASSERT_LT(index, world->captures.size());
            // The callback is copied out and run after the lock is released. It calls back into
            // the doubles, which take the same mutex on the owner thread, so holding it here would
            // deadlock.
            done = world->captures[index];
        }
        ASSERT_TRUE(on_owner([done, result] { done(result); }));
    }
    // Publishes from a thread of the offline session's own, then lets the owner
    // thread run what that queued.
    void publish(OfflineSnapshot snapshot) {
        OfflineSessionPorts ports;
        {
            std::lock_guard lock(world->mutex);
            ports = world->offline_ports;
        }
        // Joined before the function goes on, since the thread uses ports and snapshot from this
        // stack.
        std::thread([&ports, &snapshot] { ports.publish(snapshot); }).join();
        // An empty task, queued behind whatever publish queued. Once it has run, the role has
        // dealt with the snapshot.
        ASSERT_TRUE(on_owner([] {}));
    }
    // A started round: BEGIN_REALTIME and a prepared answer.
    void start_round(std::int32_t mode = 0) {
        line("BEGIN_REALTIME");
        std::size_t asked = 0;
        {
            std::lock_guard lock(world->mutex);
            asked = world->captures.size();
        }
        // Answers the newest capture, as an earlier one may belong to a prewarm. With no capture
        // recorded the index wraps round and answer fails its range check.
        answer(asked - 1, prepared(mode));
    }
    // Runs the reader under the mutex and returns its result by value, so nothing refers into
    // World after the unlock. It also serves as a setter: a lambda such as "return w.capturing =
    // true" changes the field and the result is ignored.
    template <class Read>
    auto read(Read reader) {
        std::lock_guard lock(world->mutex);
        return reader(*world);
    }
    std::size_t shown() {
        return read([](World& w) { return w.shown.size(); });
    }
    SpeechPresentation last() {
        // Needs at least one presentation, because back() on an empty vector is undefined.
        return read([](World& w) { return w.shown.back(); });
    }
    int dismissals() {
        return read([](World& w) { return w.dismissals; });
    }
    void act(SpeechPresentationAction action) {
        CapsulePorts ports = read([](World& w) { return w.capsule_ports; });
        // The action port is called from a thread that is not the owner. Joining that thread does
        // not mean the role has acted, so tests follow with an empty on_owner task before they
        // look at the result.
        std::thread([&] { ports.action(action); }).join();
    }

    // Declared first, so the private directory exists before the constructor asks for the endpoint
    // path and is removed after the role is gone.
    Tesselink::Testing::PrivateRuntimeDir runtime;
    std::shared_ptr<World> world;
    std::shared_ptr<Role> role;

private:
    Tesselink::Testing::TempDir home_{"tl-home"};
    Tesselink::Testing::ScopedEnvironment environment_;
    std::thread owner_;
};

TEST(RoleRound, BeginShowsTheStartingPresentationAndASecondBeginIsIgnored) {
    RoundRun run;
    run.line("BEGIN_REALTIME");
    run.line("BEGIN_REALTIME");
    EXPECT_EQ(run.read([](World& w) { return w.captures.size(); }), 1u);
    ASSERT_EQ(run.shown(), 1u);
    // The session has not opened a round yet, so the id and the stamp's round are 0. The
    // generation in the stamp is what links this presentation to the begin that caused it.
    const SpeechPresentation starting = run.last();
    EXPECT_EQ(starting.snapshot.phase, OfflinePhase::starting);
    EXPECT_EQ(starting.snapshot.id, 0u);
    EXPECT_TRUE(starting.snapshot.delivery_flag);
    EXPECT_EQ(starting.stamp.round, 0u);
    EXPECT_EQ(starting.stamp.generation, run.role->generation());

    run.answer(0);
    // The round is running now, no longer starting, and a begin is still ignored: one capture and
    // one begun round remain.
    run.line("BEGIN_REALTIME");
    EXPECT_EQ(run.read([](World& w) { return w.begun.size(); }), 1u);
    EXPECT_EQ(run.read([](World& w) { return w.captures.size(); }), 1u);
}

TEST(RoleRound, TheStartToggleAndEndDependOnWhereTheRoundIs) {
    // The same line has different effects along the round: before capture it cancels, and once
    // capture has started it finishes. Capture can become known by asking the session
    // (running_capturing) or from a published snapshot (capture_presented), and either is enough
    // to finish.
    enum class Where { starting, running_before_capture, running_capturing, capture_presented };
    struct Case {
        const char* name;
        const char* line;
        Where where;
        bool finishes;
    };
    const Case cases[] = {
        {"start while starting cancels", "START_REALTIME", Where::starting, false},
        {"start before capture cancels", "START_REALTIME", Where::running_before_capture, false},
        {"start while capturing finishes", "START_REALTIME", Where::running_capturing, true},
        {"end before capture cancels", "END_REALTIME", Where::running_before_capture, false},
        {"end after a capture presentation finishes", "END_REALTIME", Where::capture_presented,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run;
        run.line("BEGIN_REALTIME");
        // A round that is still starting has its capture unanswered; answering it here makes the
        // session begin round 7.
        if (c.where != Where::starting) run.answer(0);
        if (c.where == Where::running_capturing)
            run.read([](World& w) { return w.capturing = true; });
        if (c.where == Where::capture_presented) {
            // World::capturing stays false in this case, so the finish can only come from the role
            // having seen capture_started in the snapshot.
            OfflineSnapshot listening = snapshot_of(7, OfflinePhase::listening);
            listening.capture_started = true;
            run.publish(listening);
        }
        // Taken just before the line under test, so that only its own dismissal is counted.
        const int dismissed = run.dismissals();
        run.line(c.line);
        if (c.where == Where::starting) run.answer(0);  // late: dropped
        const auto finished = run.read([](World& w) { return w.finished; });
        const auto cancelled = run.read([](World& w) { return w.cancelled; });
        if (c.finishes) {
            EXPECT_EQ(finished, std::vector<std::uint64_t>{7});
            EXPECT_TRUE(cancelled.empty());
            // A finish leaves the capsule up, since the result of the round is still to be shown.
            EXPECT_EQ(run.dismissals(), dismissed);
        } else {
            EXPECT_TRUE(finished.empty());
            EXPECT_EQ(run.dismissals(), dismissed + 1);
            // While the round is starting the session has no round to cancel, so the list stays
            // empty; later it holds exactly one entry. The capsule is dismissed in either case.
            EXPECT_EQ(cancelled.size(), c.where == Where::starting ? 0u : 1u);
        }
        if (c.where == Where::starting) {
            // The answer given after the cancel must not open a round behind the user's back.
            EXPECT_TRUE(run.read([](World& w) { return w.begun.empty(); }));
        }
    }
}

TEST(RoleRound, CancelWhileIdleDismissesAndAdvancesTheGeneration) {
    RoundRun run;
    // The generation has to move even with no round to cancel, because whatever carries the older
    // number then counts as stale.
    const std::uint64_t before = run.role->generation();
    run.line("CANCEL_REALTIME");
    EXPECT_EQ(run.dismissals(), 1);
    EXPECT_GT(run.role->generation(), before);
    EXPECT_TRUE(run.read([](World& w) { return w.cancelled.empty(); }));
}

TEST(RoleRound, SnapshotsOfACancelledRoundAreNotShown) {
    RoundRun run;
    run.start_round();
    run.line("CANCEL_REALTIME");
    // Counted after the cancel, so that the two snapshots published next are the only possible
    // cause of a change. They bear the id of the cancelled round, which the session's threads may
    // still be reporting on.
    const std::size_t before = run.shown();
    run.publish(snapshot_of(7, OfflinePhase::listening));
    run.publish(snapshot_of(7, OfflinePhase::finished));
    EXPECT_EQ(run.shown(), before);
}

TEST(RoleRound, AnEndedRoundStaysShownThenGoesAndAnEmptyFinishGoesAtOnce) {
    struct Case {
        const char* name;
        OfflinePhase phase;
        std::u16string kept;
        bool shown;
    };
    const Case cases[] = {
        {"finished with kept text", OfflinePhase::finished, u"你好", true},
        {"cancelled", OfflinePhase::cancelled, u"", true},
        {"finished without kept text", OfflinePhase::finished, u"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run;
        run.start_round();
        const std::size_t before = run.shown();
        OfflineSnapshot ended = snapshot_of(7, c.phase);
        ended.kept_text = c.kept;
        // Read before publishing, so the measured time cannot be shorter than the delay the role
        // really kept.
        const auto published = std::chrono::steady_clock::now();
        run.publish(ended);
        EXPECT_EQ(run.shown(), before + (c.shown ? 1 : 0));
        if (!c.shown) {
            // No wait is needed: publish returns after the owner thread has handled the snapshot,
            // and this dismissal happens in the same pass. Nothing was presented, as the unchanged
            // count above shows.
            EXPECT_EQ(run.dismissals(), 1);
            continue;
        }
        EXPECT_EQ(run.last().snapshot.phase, c.phase);
        ASSERT_TRUE(run.world->wait([&] { return run.world->dismissals == 1; }));
        // Only the lower bound is checked. A slow machine may dismiss late, but a dismissal before
        // 1800 ms would take the text away too soon.
        EXPECT_GE(std::chrono::steady_clock::now() - published, 1800ms);
        // The round is over: a new one may begin.
        run.line("BEGIN_REALTIME");
        // One capture for the ended round and one for the new begin; a role that still thought
        // itself busy would leave the count at 1.
        EXPECT_EQ(run.read([](World& w) { return w.captures.size(); }), 2u);
    }
}

TEST(RoleRound, EachFailureShowsItsMessageAndIsHeld) {
    struct Case {
        const char* name;
        // Brings a fresh role to the failure. The three causes follow the order of a begin: the
        // capture is refused, the answer has no session, or the session returns 0 instead of a
        // round id.
        std::function<void(RoundRun&)> cause;
        std::u16string message;
    };
    const Case cases[] = {
        {"capture refused",
         [](RoundRun& run) {
             run.read([](World& w) { return w.refuse_capture = true; });
             run.line("BEGIN_REALTIME");
         },
         u"语音准备队列已满，请重试"},
        {"no prepared session",
         [](RoundRun& run) {
             run.line("BEGIN_REALTIME");
             run.answer(0, NativeSpeechPreparationResult{std::nullopt, "no model"});
         },
         u"语音输入准备失败，请检查设置后重试"},
        {"no round opened",
         [](RoundRun& run) {
             run.read([](World& w) { return w.next_round = 0; });
             run.start_round();
         },
         u"语音识别会话不可用，请检查组件和模型"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run;
        c.cause(run);
        const SpeechPresentation failure = run.last();
        EXPECT_EQ(failure.snapshot.phase, OfflinePhase::failed);
        EXPECT_EQ(failure.snapshot.message, c.message);
        // In none of the three cases did the session open a round, so the failure is shown under
        // id 0.
        EXPECT_EQ(failure.snapshot.id, 0u);
        EXPECT_TRUE(failure.snapshot.delivery_flag);
        // Held: an end or a prewarm does nothing, DISMISS_ERROR clears it.
        run.line("END_REALTIME");
        run.line("PREPARE_REALTIME");
        EXPECT_EQ(run.dismissals(), 0);
        // A refused capture is not recorded, giving 0, and the other causes used one capture each.
        // PREPARE_REALTIME must not add to either number while the failure is held.
        EXPECT_EQ(run.read([](World& w) { return w.captures.size(); }),
                  c.message == u"语音准备队列已满，请重试" ? 0u : 1u);
        run.line("DISMISS_ERROR");
        EXPECT_EQ(run.dismissals(), 1);
    }
}

// What this process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        // Output buffered earlier belongs to the old target and is flushed before descriptor 2
        // changes.
        std::fflush(stderr);
        // Keeps a second descriptor for the real standard error, so that restore can put it back.
        // Redirecting the descriptor, not the stream, also catches writes that bypass stdio.
        saved_ = ::dup(2);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 2);
        ::close(file);
    }
    ~StderrCapture() { restore(); }
    // Puts standard error back and returns what was written meanwhile.
    std::string restore() {
        // The destructor calls restore again after a test has done so; -1 marks the descriptor as
        // already put back, and the second call only rereads the file.
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    // Must stay above path_, whose initialiser uses it, as members are initialised in the order
    // they are declared.
    Tesselink::Testing::TempDir dir_{"tl-stderr"};
    std::filesystem::path path_ = dir_.path() / "stderr";
    int saved_ = -1;
};

TEST(RoleRound, AFailureIsReportedOnceOnOneLineOfStandardError) {
    RoundRun run;
    run.start_round();
    OfflineSnapshot failed = snapshot_of(7, OfflinePhase::failed);
    // A service's message: long, with a line break of its own.
    failed.message = u"识别服务出错\n" + std::u16string(300, u'错');
    // Starts after the round has begun, so that the file holds only what the two publishes cause.
    StderrCapture capture;
    run.publish(failed);
    run.publish(failed);  // the same failure shown again is not reported again
    const std::string written = capture.restore();
    // The line break becomes a blank and the message is cut to 256 characters: 6 for the first
    // words, 1 for the blank and 249 of the 300 repeated ones, followed by an ellipsis.
    EXPECT_EQ(written, "TesselinkASR: round failed: 识别服务出错 " +
                           Tesselink::Storage::encode_utf8(std::u16string(249, u'错')) + "…\n");
}

TEST(RoleRound, AnEndedRoundsExpiredDismissalDoesNotDismissTheNextFailure) {
    RoundRun run;
    run.start_round();
    OfflineSnapshot ended = snapshot_of(7, OfflinePhase::finished);
    ended.kept_text = u"你好";
    run.publish(ended);
    // Measured after publish has returned, so it lies no earlier than the role's own expiry; the
    // extra 100 ms in the busy task add a margin.
    const auto expiry = std::chrono::steady_clock::now() + 1800ms;
    // The owner thread stays busy past the dismissal's expiry, so that the loop
    // finds the expiry due and queues its completion beside the next task, in which
    // the next round begins and fails.
    ASSERT_TRUE(run.role->post([&] {
        while (std::chrono::steady_clock::now() < expiry + 100ms) std::this_thread::yield();
    }));
    ASSERT_TRUE(run.on_owner([&] {
        // Set without the mutex, as this runs on the owner thread, where the role's calls to the
        // doubles are made. Holding the mutex across the next two lines would deadlock, since both
        // lead into doubles that lock it. With 0 the begin fails and the new failure is shown
        // within this same task.
        run.world->next_round = 0;
        run.role->command("BEGIN_REALTIME");
        run.world->captures.back()(prepared());
    }));
    // Two more turns of the owner queue, so that a completion left over from the old dismissal has
    // run before the checks.
    ASSERT_TRUE(run.on_owner([] {}));
    ASSERT_TRUE(run.on_owner([] {}));
    EXPECT_EQ(run.last().snapshot.phase, OfflinePhase::failed);
    // The number of dismissals may differ with timing. What matters is that the last call was the
    // presentation of the failure, which means it is still on screen.
    EXPECT_FALSE(run.read([](World& w) { return w.dismissed_last; }));
}

TEST(RoleRound, AFailureWithoutCopyTextGoesAfterFiveSeconds) {
    RoundRun run;
    run.start_round();
    const auto published = std::chrono::steady_clock::now();
    run.publish(snapshot_of(7, OfflinePhase::failed));
    // The limit is 20 s in place of the usual 10 s, because the role itself takes at least 5 s
    // before it dismisses.
    ASSERT_TRUE(run.world->wait([&] { return run.world->dismissals == 1; }, 20s));
    EXPECT_GE(std::chrono::steady_clock::now() - published, 5000ms);
}

TEST(RoleRound, TheCopyRetryOfAHeldFailure) {
    // The clipboard text is preferred for the copy, and the shown text is used when there is none.
    // Shown text the editor has already received does not count, so in that case the click copies
    // nothing.
    struct Case {
        const char* name;
        std::u16string clipboard;
        std::u16string shown;
        bool editor_delivered;
        bool copy_succeeds;
        std::u16string copied;  // empty: no copy asked
    };
    const Case cases[] = {
        {"clipboard text copied", u"剪贴", u"显示", false, true, u"剪贴"},
        {"shown text copied", u"", u"显示", false, true, u"显示"},
        {"delivered shown text is no copy text", u"", u"显示", true, true, u""},
        {"copy fails", u"", u"显示", false, false, u"显示"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run;
        run.read([&](World& w) { return w.copy_succeeds = c.copy_succeeds; });
        run.start_round();
        OfflineSnapshot failed = snapshot_of(7, OfflinePhase::failed);
        failed.clipboard_text = c.clipboard;
        failed.shown_text = c.shown;
        failed.editor_delivered = c.editor_delivered;
        run.publish(failed);
        const SpeechPresentation held = run.last();
        const std::size_t before = run.shown();
        // The stamp of the held failure comes first; the third member marks a cancel gesture and
        // the fourth asks for a copy.
        run.act({held.stamp.generation, held.stamp.round, false, true});
        ASSERT_TRUE(run.on_owner([] {}));
        const auto copies = run.read([](World& w) { return w.copies; });
        if (c.copied.empty()) {
            EXPECT_TRUE(copies.empty());
            continue;
        }
        ASSERT_EQ(copies, std::vector<std::u16string>{c.copied});
        if (c.copy_succeeds) {
            // A successful copy ends the held failure, so the capsule goes.
            EXPECT_EQ(run.dismissals(), 1);
            continue;
        }
        // A failed copy presents the failure once more in place of dismissing it. The text that
        // was tried moves into clipboard_text, so the shown-text case now has 显示 there although
        // its clipboard text was empty, and a further click can try it again.
        ASSERT_EQ(run.shown(), before + 1);
        const SpeechPresentation again = run.last();
        EXPECT_EQ(again.snapshot.message, u"无法复制到剪贴板，请点击复制重试");
        EXPECT_TRUE(again.snapshot.copy_failed);
        EXPECT_EQ(again.snapshot.clipboard_text, c.copied);
        // The stamp is unchanged, so this is still the same held failure and an action stamped for
        // it still matches.
        EXPECT_EQ(again.stamp, held.stamp);
        EXPECT_EQ(run.dismissals(), 0);
    }
}

TEST(RoleRound, AClickOnAHeldFailureRestartsOnlyWithTheShownTextAlone) {
    struct Case {
        const char* name;
        std::u16string clipboard;
        bool restarts;
    };
    const Case cases[] = {{"shown text alone", u"", true}, {"clipboard text too", u"剪贴", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run;
        run.start_round();
        OfflineSnapshot failed = snapshot_of(7, OfflinePhase::failed);
        failed.shown_text = u"显示";
        failed.clipboard_text = c.clipboard;
        run.publish(failed);
        const SpeechPresentation held = run.last();
        // Neither a cancel nor a copy, just a click on the capsule.
        run.act({held.stamp.generation, held.stamp.round, false, false});
        ASSERT_TRUE(run.on_owner([] {}));
        // A restart shows as a second capture request. With clipboard text present the click
        // leaves the failure held, so the text is not lost to a new round.
        EXPECT_EQ(run.read([](World& w) { return w.captures.size(); }), c.restarts ? 2u : 1u);
    }
}

TEST(RoleRound, AClickOnARunningRoundEndsOrCancelsIt) {
    struct Case {
        const char* name;
        bool cancel;
        bool capturing;
        bool finishes;
    };
    const Case cases[] = {
        {"click while capturing finishes", false, true, true},
        {"click before capture cancels", false, false, false},
        {"cancel gesture while capturing cancels", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run;
        run.start_round();
        run.read([&](World& w) { return w.capturing = c.capturing; });
        // 7 is the id the session double returns from begin by default; the action has to name
        // both the current generation and this round.
        run.act({run.role->generation(), 7, c.cancel, false});
        ASSERT_TRUE(run.on_owner([] {}));
        const auto finished = run.read([](World& w) { return w.finished; });
        const auto cancelled = run.read([](World& w) { return w.cancelled; });
        EXPECT_EQ(finished.size(), c.finishes ? 1u : 0u);
        EXPECT_EQ(cancelled.size(), c.finishes ? 0u : 1u);
        // A click stamped with an older round does nothing.
        run.act({run.role->generation() - 1, 7, true, false});
        ASSERT_TRUE(run.on_owner([] {}));
        // Compared with the earlier count and not with 0, because two of the three cases have
        // already cancelled the round once.
        EXPECT_EQ(run.read([](World& w) { return w.cancelled.size(); }), cancelled.size());
    }
}

TEST(RoleRound, RoundsMayGoOnlineOnlyWithAConfiguredService) {
    struct Case {
        const char* name;
        std::optional<std::string> host;
        std::int32_t mode;
        bool online;
    };
    const Case cases[] = {
        {"automatic without a host", std::nullopt, 0, false},
        {"automatic with a host", "asr.example.org", 0, true},
        {"online with a host", "asr.example.org", 2, true},
        {"offline only with a host", "asr.example.org", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run(c.host);
        run.start_round(c.mode);
        ASSERT_EQ(run.read([](World& w) { return w.begun.size(); }), 1u);
        // The role allows a round to go online by putting a factory into the settings it passes to
        // begin. The session double does not call it, so the case checks the permission and not a
        // connection.
        const bool online =
            run.read([](World& w) { return w.begun.back().online_factory != nullptr; });
        EXPECT_EQ(online, c.online);
    }
}

// The recognition service double on loopback, with every online round the role's
// factories make pointed at it (its key and a socket trusting its authority);
// notes what each round was made from.
class LoopbackService {
public:
    // Filled in by the hook before it changes the inputs, so it shows the values the role chose
    // and not those of the test.
    struct Made {
        fs::path key_path;
        std::uint64_t finish_timeout_ms = 0;
        bool socket_factory = false;
    };

    LoopbackService()
        : authority_(Tesselink::Peers::TestCertificate::authority("Tesselink test authority")),
          leaf_(Tesselink::Peers::TestCertificate::issued_by(authority_, "DNS:localhost")) {
        // The authority's certificate is what the client socket trusts, and the public key matches
        // the private key given to the service script below.
        Tesselink::Testing::write_file(directory_.path() / "ca.pem", authority_.pem());
        Tesselink::Testing::write_file(directory_.path() / kOnlinePublicKeyFile,
                                       Tesselink::Linux::Asr::Testing::service_public_key_pem());
        Tesselink::Peers::AsrServicePeer::Script script;
        script.behaviour = Tesselink::Peers::AsrServicePeer::Behaviour::recognise;
        script.private_key_pem = Tesselink::Linux::Asr::Testing::service_private_key_pem();
        service_ = std::make_unique<Tesselink::Peers::AsrServicePeer>(leaf_, script);
        // The hook is process-wide and refers to this object, so the object must outlive each role
        // that may make online rounds; the destructor removes the hook.
        set_online_round_inputs_hook_for_testing([this](OnlineSessionInputs& inputs) {
            {
                // The hook and made() can run on different threads, the role's and the test's.
                std::lock_guard lock(mutex_);
                made_.push_back({inputs.key_path, inputs.finish_timeout_ms,
                                 static_cast<bool>(inputs.socket_factory)});
            }
            inputs.key_path = directory_.path() / kOnlinePublicKeyFile;
            // The path is copied into the factory, which may be called after the hook has
            // returned.
            inputs.socket_factory = [ca = (directory_.path() / "ca.pem").string()] {
                return make_native_web_socket(NativeWebSocketOptions{5000, 30000, "localhost", ca});
            };
        });
    }
    ~LoopbackService() { set_online_round_inputs_hook_for_testing(nullptr); }

    [[nodiscard]] std::string host() const {
        // Uses the name localhost and not an address, because the certificate is issued for
        // DNS:localhost.
        return "localhost:" + std::to_string(service_->port());
    }
    [[nodiscard]] std::vector<Made> made() {
        std::lock_guard lock(mutex_);
        return made_;
    }
    // Waits for a record of `kind`.
    [[nodiscard]] bool saw(const std::string& kind) const {
        // The peer hands its records to the predicate, so a record that arrived before this call
        // counts as well.
        return service_->wait_for(
            [&kind](const auto& records) {
                return std::any_of(records.begin(), records.end(),
                                   [&kind](const auto& record) { return record.kind == kind; });
            },
            scaled_deadline(20s));
    }

private:
    Tesselink::Testing::TempDir directory_{"tl-loopback-service"};
    Tesselink::Peers::TestCertificate authority_;
    Tesselink::Peers::TestCertificate leaf_;
    std::unique_ptr<Tesselink::Peers::AsrServicePeer> service_;
    std::mutex mutex_;
    std::vector<Made> made_;  // guarded by mutex_
};

TEST(RoleRound, PrewarmingWithAServiceOpensOneOnlineSessionThatBeginReleases) {
    struct Case {
        const char* name;
        std::int32_t mode;
        bool online;
    };
    const Case cases[] = {{"automatic", 0, true}, {"online", 2, true}, {"offline only", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the role, so it is destroyed after it: the owner thread has ended by the
        // time the hook is removed and the service goes away.
        LoopbackService service;
        RoundRun run(service.host());
        run.line("PREPARE_REALTIME");
        ASSERT_EQ(run.read([](World& w) { return w.captures.size(); }), 1u);
        run.answer(0, prepared_online(c.mode));
        // Offline only prepares the offline recogniser instead.
        EXPECT_EQ(run.read([](World& w) { return w.offline_preparations; }), c.online ? 0 : 1);
        const std::vector<LoopbackService::Made> made = service.made();
        if (!c.online) {
            // Offline only must not make any online inputs at all, and the remaining checks are
            // about such a session.
            EXPECT_TRUE(made.empty());
            continue;
        }
        // Made as a round of the role is: the key beside the executable, the native
        // socket, a 25 s finish; and the service got its request.
        ASSERT_EQ(made.size(), 1u);
        const auto beside = Tesselink::Linux::executable_directory();
        ASSERT_TRUE(beside);
        EXPECT_EQ(made[0].key_path, *beside / "data" / "rsa_public_key.pem");
        EXPECT_EQ(made[0].finish_timeout_ms, 25000u);
        // The role leaves the factory empty, which stands for the native socket; the test's own
        // factory is put in only after this was recorded.
        EXPECT_FALSE(made[0].socket_factory);
        // Waits until the request has reached the service. Without it BEGIN_REALTIME might come
        // before the session was open, and the "closed" record below would prove nothing.
        ASSERT_TRUE(service.saw("document"));
        run.line("BEGIN_REALTIME");
        EXPECT_TRUE(service.saw("closed"));
        // The capture asked by BEGIN_REALTIME is left unanswered, so no second session is due and
        // the count stays at the prewarmed one.
        EXPECT_EQ(service.made().size(), 1u);
    }
}

TEST(RoleRound, APreparationAnswerAfterCancelChangesNothing) {
    RoundRun run;
    run.line("BEGIN_REALTIME");
    run.line("CANCEL_REALTIME");
    const std::size_t before = run.shown();
    // The double still holds the callback, so the answer really reaches the role; it must then
    // neither begin a round nor show anything.
    run.answer(0);
    EXPECT_TRUE(run.read([](World& w) { return w.begun.empty(); }));
    EXPECT_EQ(run.shown(), before);
}

TEST(RoleRound, PrewarmingWithoutAServiceStartsNoSession) {
    RoundRun run;
    run.line("PREPARE_REALTIME");
    ASSERT_EQ(run.read([](World& w) { return w.captures.size(); }), 1u);
    run.answer(0);
    // The mode is automatic, which does not fall back to preparing the offline recogniser when no
    // service is configured.
    EXPECT_EQ(run.read([](World& w) { return w.offline_preparations; }), 0);
    // A begin afterwards asks again, and the stale prewarm answer was dropped.
    run.line("BEGIN_REALTIME");
    // One capture for the prewarm and one for the begin, which does not reuse the earlier answer.
    EXPECT_EQ(run.read([](World& w) { return w.captures.size(); }), 2u);
}

TEST(RoleRound, ASnapshotTheOwnerQueueRefusesStopsTheRole) {
    RoundRun run;
    run.start_round();
    // Opening this promise is what frees the owner thread, which the first posted task blocks.
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::promise<void> holding;
    ASSERT_TRUE(run.role->post([&holding, opened] {
        holding.set_value();
        opened.wait();
    }));
    // The filling below may start only when the blocking task is running. Were it still queued,
    // its start would free a place and the snapshot might be accepted after all.
    holding.get_future().wait();
    // Posts empty tasks until the bounded queue refuses one. The owner is blocked, so the queue
    // stays full for the publish that follows.
    while (run.role->post([] {})) {
    }
    OfflineSessionPorts ports = run.read([](World& w) { return w.offline_ports; });
    testing::internal::CaptureStderr();
    std::thread([&ports] { ports.publish(snapshot_of(7, OfflinePhase::listening)); }).join();
    const std::string written = testing::internal::GetCapturedStderr();
    // Released before the checks, as the destructor of run joins the owner thread and would wait
    // for ever on a blocked one.
    open.set_value();
    EXPECT_EQ(written, "ASR owner queue unavailable\n");
    EXPECT_TRUE(run.role->stopping());
}

TEST(RoleRound, TheServiceSeesTheRoundsActivity) {
    struct Case {
        const char* name;
        // Ends the started round in one of three ways; each must lead to the same closing line, so
        // that the service is not left believing a session is active.
        std::function<void(RoundRun&)> end;
    };
    const Case cases[] = {
        {"ended", [](RoundRun& run) { run.publish(snapshot_of(7, OfflinePhase::cancelled)); }},
        {"cancelled", [](RoundRun& run) { run.line("CANCEL_REALTIME"); }},
        // The role stops itself in the middle of the round.
        {"the capsule refuses to show it",
         [](RoundRun& run) {
             // Set after the start, so the starting presentation was still accepted and the
             // refusal meets the next snapshot.
             run.read([](World& w) { return w.refuse_presentation = true; });
             // The role is gone once it has run the snapshot, so nothing waits for it.
             OfflineSessionPorts ports = run.read([](World& w) { return w.offline_ports; });
             std::thread([&ports] {
                 ports.publish(snapshot_of(7, OfflinePhase::listening));
             }).join();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundRun run;
        // Listens in the role's private runtime directory, so it comes after run, which creates
        // that directory, and before start_round, whose first line it must receive.
        const Tesselink::Peers::ServicePeer service({run.runtime.path()});
        ASSERT_TRUE(service.started());
        run.start_round();
        // The line for the active session must have arrived before the round ends, so that the
        // messages are seen in a fixed order.
        ASSERT_TRUE(service.wait_for_messages(1, scaled_deadline(10s)));
        c.end(run);
        const auto messages = service.wait_for_messages(2, scaled_deadline(10s));
        ASSERT_TRUE(messages);
        EXPECT_EQ((*messages)[0].bytes, "ASR_SESSION_ACTIVE:1\n");
        EXPECT_EQ(messages->back().bytes, "ASR_SESSION_ACTIVE:0\n");
    }
}

}  // namespace
