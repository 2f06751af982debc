/*
 * Tests an OfflineSession as a whole: its two worker threads, its owner-only operations, how it
 * lists and checks rounds and preparations, and how it gives up the loaded model. SessionFixture
 * builds and destroys the session on an owner loop and puts rounds and preparations straight into
 * the shared State, so a test can create a condition without a real capture. Gates hold the
 * control or cleanup thread inside a job while more jobs queue up behind it, which makes the order
 * of later work predictable. A held thread has to be let go before the session can finish its
 * destruction, since that waits for both threads.
 */
#include "speech/offline/offline_session.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "display/x11/tests/task_threads.h"
#include "speech/offline/offline_session_state.h"
#include "speech/offline/tests/offline_provider_support.h"
#include "speech/offline/tests/offline_test_support.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace OfflineTesting;
using Tesselink::Asr::InteractionCore;
using Tesselink::Asr::InteractionEvent;
using Tesselink::Asr::InteractionPorts;
using Tesselink::Asr::InteractionRequest;
using Tesselink::Asr::InteractionResult;
using Round = OfflineSession::State::Round;
using Preparation = OfflineSession::State::Preparation;

// Stands in for `is_valid` or `is_current` with a fixed answer; the value is copied into the
// closure, so it does not depend on the caller's variables.
std::function<bool()> check_returning(bool value) {
    return [value] { return value; };
}

// The explicit return type is needed: a body that just throws would be deduced as returning void,
// which does not convert to a function returning bool.
std::function<bool()> throwing_check() {
    return []() -> bool { throw std::runtime_error("check failed"); };
}

// The real tone recogniser's provider, shared once more so that the test sees on which
// thread the session lets its last reference go.
std::shared_ptr<NativeOfflineProvider> recording_provider(Log& log) {
    std::string error;
    std::shared_ptr<NativeOfflineProvider> real = NativeOfflineProvider::create(&error);
    if (!real) {
        // Records the failure without leaving the function. The ASSERT macros cannot be used here,
        // because they return without a value and this function returns a pointer.
        ADD_FAILURE() << "no tone provider: " << error;
        return nullptr;
    }
    // Fetched before `real` is moved into the deleter. The returned pointer has a reference count
    // of its own; when that reaches zero the deleter runs on the thread that let go last, logs the
    // name of that thread and then releases the real provider.
    NativeOfflineProvider* raw = real.get();
    return {raw, [&log, real = std::move(real)](NativeOfflineProvider*) mutable {
                // Linux limits thread names to 16 bytes including the terminating zero, so the
                // name fits in full.
                char name[16] = {};
                (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
                log.add(std::string("provider dropped on ") + name);
                real.reset();
            }};
}

// A session on the owner loop, with the ways in that tests need.
class SessionFixture {
public:
    // The session is built inside loop.run, which makes the loop's thread its owner. `adjust` runs
    // before that, because the ports are moved into the session and cannot be changed from here
    // afterwards.
    explicit SessionFixture(OfflineSessionSeams seams = {},
                            const std::function<void(OfflineSessionPorts&)>& adjust = {}) {
        session_ = loop.run([&] {
            OfflineSessionPorts ports = loop.ports();
            if (adjust) adjust(ports);
            return std::make_unique<OfflineSession>(std::move(ports), seams);
        });
        // The test's own reference keeps the State readable after the session has been destroyed.
        state = session_->state();
    }
    // A test may already have called destroy(); resetting an empty pointer does nothing, so this
    // second call has no effect.
    ~SessionFixture() { destroy(); }

    OfflineSession& session() { return *session_; }
    void destroy() {
        loop.run([this] { destroy_on_owner(); });
    }
    // Owner thread.
    void destroy_on_owner() { session_.reset(); }

    // A round listed in the session, its core started with an exchange that answers
    // every request at once and records its kind. Owner thread.
    std::shared_ptr<Round> add_round(std::uint64_t id, OfflineSettings settings = {},
                                     bool prepared = false) {
        // Goes round begin(), so no control job, capture or recognition session belongs to this
        // round. That is why a cancelled one can be removed from the list at once.
        auto round = std::make_shared<Round>();
        round->snapshot.id = id;
        round->settings = std::move(settings);
        round->prepared = prepared;
        InteractionPorts ports;
        // The reply is made inside the call itself, so an operation such as finish has had its
        // answer by the time it returns. The closures use `this`, so the fixture has to outlive
        // their use.
        ports.exchange = [this](const InteractionRequest& request,
                                std::function<void(const InteractionResult&)> reply) {
            requests.push_back(request.kind);
            InteractionResult result;
            result.ok = true;
            reply(result);
        };
        ports.on_event = [this](InteractionEvent event, const std::u16string&) {
            events.push_back(event);
        };
        round->core = std::make_shared<InteractionCore>(std::move(ports));
        (void)round->core->start(0);
        state->rounds.push_back(round);
        return round;
    }

    // A listed preparation. Any thread.
    std::shared_ptr<Preparation> add_preparation(OfflineSettings settings = {},
                                                 bool finished = false, bool reported = false) {
        // With the default arguments the preparation is neither finished nor reported, which the
        // session treats as still loading.
        auto preparation = std::make_shared<Preparation>();
        preparation->settings = std::move(settings);
        preparation->finished = finished;
        preparation->reported = reported;
        // This list is guarded by its own mutex and not tied to the owner thread like the rounds,
        // so tests may add to it from wherever they run.
        std::lock_guard lock(state->preparations_mutex);
        state->preparations.push_back(preparation);
        return preparation;
    }
    [[nodiscard]] std::size_t preparations_listed() {
        std::lock_guard lock(state->preparations_mutex);
        return state->preparations.size();
    }

    // Declared before the session pointer and therefore destroyed after it, so the owner thread is
    // still there while the session goes.
    OwnerLoop loop;
    std::shared_ptr<OfflineSession::State> state;
    // Owner thread: what the rounds' cores sent and raised.
    std::vector<Tesselink::Asr::InteractionRequestKind> requests;
    std::vector<InteractionEvent> events;

private:
    std::unique_ptr<OfflineSession> session_;
};

// ---- The owner loop the tests run on ----

TEST(OfflineSession, TheTestOwnerLoopRunsTasksAndTimersOnItsThreadAndNeverACancelledTimer) {
    using Tesselink::Asr::InteractionTimer;
    OwnerLoop loop;
    OfflineSessionPorts ports = loop.ports();
    const std::thread::id owner = loop.run([] { return std::this_thread::get_id(); });
    std::vector<std::string> fired;  // owner thread
    std::promise<void> last;
    // Builds a task that checks which thread it runs on and then notes its name. The name is
    // copied into the closure, while the list and the owner id are references to locals of the
    // test.
    auto record = [&](const char* name) {
        return [&fired, &owner, name] {
            EXPECT_EQ(std::this_thread::get_id(), owner);
            fired.emplace_back(name);
        };
    };
    // Posted from another thread, run on the owner's, ahead of the task that follows.
    ASSERT_TRUE(ports.post(record("posted")));
    // Everything below happens in one owner task, so not even a timer with delay 0 can fire
    // between being started and being cancelled or replaced.
    loop.run([&] {
        ports.start_timer(1, InteractionTimer::final_result, 0, record("cancelled"));
        ports.cancel_timer(1, InteractionTimer::final_result);
        ports.start_timer(1, InteractionTimer::heartbeat, 0, record("replaced"));
        // The same round id and timer kind as the line before: starting a timer again under that
        // pair replaces the first, so just "replacement" may run.
        ports.start_timer(1, InteractionTimer::heartbeat, 0, record("replacement"));
        // Has the longest delay, so when it fires the timers with delay 0 have had their turn.
        // Waiting for it is what gives the absence of "cancelled" and "replaced" its meaning.
        ports.start_timer(3, InteractionTimer::final_result, 20, [&] {
            record("last")();
            last.set_value();
        });
    });
    ASSERT_EQ(last.get_future().wait_for(deadline()), std::future_status::ready);
    loop.run([&] {
        EXPECT_EQ(fired, (std::vector<std::string>{"posted", "replacement", "last"}));
    });
}

// ---- Construction ----

TEST(OfflineSession, DefaultSettingsTestPunctuationAsUnicodeDoes) {
    const OfflineSettings settings;
    ASSERT_TRUE(settings.is_punctuation);
    struct Case {
        const char* name;
        char16_t unit;
        bool want;
    };
    // The first two units lie outside ASCII, so a test limited to ASCII punctuation would miss
    // them. The Han character shows that being outside ASCII is not enough to count.
    const Case cases[] = {
        {"ideographic comma", u'\u3001', true},
        {"fullwidth comma", u'\uFF0C', true},
        {"full stop", u'.', true},
        {"letter", u'a', false},
        {"han", u'\u4E2D', false},
        {"space", u' ', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(settings.is_punctuation(c.unit), c.want);
    }
}

// Runs in a forked child: 0 when the constructor threw the text and left no thread.
int construct_without_descriptors() {
    // Once with descriptors to spare: the sanitizers' first look at a type needs one.
    { OfflineSession warm_up{OfflineSessionPorts{}}; }
    // The first exception of this type is thrown while descriptors are still available, for the
    // same reason as the session above.
    try {
        throw std::runtime_error("warm-up");
    } catch (const std::runtime_error& error) {
        if (error.what() == nullptr) return 9;
    }
    // Counted after the first session has come and gone, so the number contains none of its
    // threads and can be compared with the one at the end.
    const int before = X11::LoopTesting::thread_count_in("self");
    // The lowest free descriptor becomes the limit: no further one can be made.
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // open returns the lowest free number. If that is 5, then 0 to 4 are in use, and a limit of 5
    // allows no number above 4, so the next descriptor cannot be made.
    if (lowest < 0) return 10;
    ::close(lowest);
    rlimit old_limit{};
    if (::getrlimit(RLIMIT_NOFILE, &old_limit) != 0) return 11;
    rlimit lowered = old_limit;
    // Lowers the soft limit and keeps the hard one, which lets the process raise it again below
    // without special rights.
    lowered.rlim_cur = static_cast<rlim_t>(lowest);
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return 12;
    int result = 0;
    try {
        OfflineSession session{OfflineSessionPorts{}};
        result = 1;  // constructed after all
    } catch (const std::runtime_error& error) {
        // The text is compared as well, so that an exception from another step does not pass for
        // the missing eventfd.
        if (std::string(error.what()) != "capture control eventfd unavailable") result = 2;
    }
    // Put back before the threads are counted, so that the checks below can open files again.
    if (::setrlimit(RLIMIT_NOFILE, &old_limit) != 0) return 13;
    if (result != 0) return result;
    if (X11::LoopTesting::thread_count_in("self") != before) return 3;
    if (X11::LoopTesting::thread_named("asr-cleanup") != 0) return 4;
    return 0;
}

TEST(OfflineSession, WithoutAnEventfdTheConstructorThrowsAndLeavesNoThread) {
    // The lowered limit applies to a whole process, so it is set in a child and the test runner
    // keeps its own descriptors.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without exit handlers and without flushing output buffers inherited
    // from the parent. Codes 9 to 13 mean that a step of the setup failed and the constructor was
    // not judged.
    if (child == 0) ::_exit(construct_without_descriptors());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1 constructed, 2 another text, 3 a thread left, 4 the cleanup worker left.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(OfflineSession, BothThreadsRunFromConstructionUntilDestruction) {
    SessionFixture fixture;
    // Each thread names itself as it starts.
    EXPECT_TRUE(wait_until([] { return X11::LoopTesting::thread_named("asr-control") != 0; }));
    EXPECT_TRUE(wait_until([] { return X11::LoopTesting::thread_named("asr-cleanup") != 0; }));
    // Returns after both threads have ended, so the checks below look once and need not wait.
    fixture.destroy();
    EXPECT_EQ(X11::LoopTesting::thread_named("asr-control"), 0);
    EXPECT_EQ(X11::LoopTesting::thread_named("asr-cleanup"), 0);
}

// ---- Owner-only operations ----

TEST(OfflineSession, OperationsActOnlyOnTheOwnerThreadAndBeforeRetire) {
    struct Case {
        const char* name;
        bool with_round;
        // Calls the operation; true when it acted.
        std::function<bool(SessionFixture&, const std::shared_ptr<Round>&,
                           const std::shared_ptr<Preparation>&)>
            call;
    };
    OfflineSettings failing;
    // Makes revalidate fail the listed round when it acts. The other operations do not depend on
    // it.
    failing.is_current = check_returning(false);
    const Case cases[] = {
        {"capturing", true,
         [](SessionFixture& f, const std::shared_ptr<Round>& round, auto&) {
             return f.session().capturing(round->id());
         }},
        {"finish", true,
         [](SessionFixture& f, const std::shared_ptr<Round>& round, auto&) {
             // finish returns nothing, so its effect is seen in the request it sends through the
             // round's exchange, which the fixture records before finish returns.
             const std::size_t before = f.requests.size();
             f.session().finish(round->id());
             return f.requests.size() > before;
         }},
        {"cancel", true,
         [](SessionFixture& f, const std::shared_ptr<Round>& round, auto&) {
             f.session().cancel(round->id());
             return round->retired;
         }},
        {"invalidate_preparations", true,
         [](SessionFixture& f, auto&, const std::shared_ptr<Preparation>& preparation) {
             f.session().invalidate_preparations();
             return preparation->stale.load();
         }},
        {"revalidate", true,
         [](SessionFixture& f, const std::shared_ptr<Round>& round,
            const std::shared_ptr<Preparation>& preparation) {
             f.session().revalidate();
             // Round and preparation fail for different reasons, `is_current` for the one and
             // `is_valid` for the other; the call has to treat both or neither.
             EXPECT_EQ(round->retired, preparation->stale.load());
             return round->retired;
         }},
        {"release_idle_resources", false,
         [](SessionFixture& f, auto&, auto&) {
             // Runs without a listed round, because a listed round alone makes the release refuse
             // and the three callers could then not be told apart.
             return f.session().release_idle_resources([](bool) {});
         }},
    };
    enum class Caller { other_thread, after_retire, owner };
    for (const Case& c : cases) {
        for (const Caller caller : {Caller::other_thread, Caller::after_retire, Caller::owner}) {
            SCOPED_TRACE(std::string(c.name) +
                         (caller == Caller::other_thread   ? " from another thread"
                          : caller == Caller::after_retire ? " after retire"
                                                           : " on the owner"));
            SessionFixture fixture;
            // Retired before anything is listed, since retire would cancel the round and drop the
            // preparation and leave nothing for the operation to act on.
            if (caller == Caller::after_retire) fixture.loop.run([&] { fixture.state->retire(); });
            // Listed after retire too, so that only `closed` tells the calls apart.
            const auto round = fixture.loop.run([&]() -> std::shared_ptr<Round> {
                if (!c.with_round) return nullptr;
                auto listed = fixture.add_round(7, failing);
                std::lock_guard lock(listed->mutex);
                // Gives capturing() a reason to answer true, so that a false from another thread
                // or after retire comes from the refusal.
                listed->capturing = true;
                return listed;
            });
            OfflineSettings stale_settings;
            stale_settings.is_valid = check_returning(false);
            // Marked finished, because a preparation still loading would make
            // release_idle_resources refuse on the owner thread as well.
            const auto preparation = fixture.add_preparation(stale_settings, true);
            bool acted = false;
            if (caller == Caller::other_thread) {
                // Called on the test's own thread, where the session must neither change anything
                // nor publish; the checks below look at both.
                acted = c.call(fixture, round, preparation);
            } else {
                acted = fixture.loop.run([&] { return c.call(fixture, round, preparation); });
            }
            EXPECT_EQ(acted, caller == Caller::owner);
            if (caller == Caller::other_thread) {
                EXPECT_FALSE(preparation->stale.load());
                EXPECT_TRUE(fixture.loop.run([&] { return fixture.loop.published.empty(); }));
            }
        }
    }
}

TEST(OfflineSession, CapturingAnswersForAListedRoundWhoseCaptureIsOpen) {
    struct Case {
        const char* name;
        std::uint64_t asked;
        bool open;
        bool want;
    };
    const Case cases[] = {
        {"capture open", 3, true, true},
        {"capture not open yet", 3, false, false},
        {"an id that names no round", 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture fixture;
        EXPECT_EQ(fixture.loop.run([&] {
            const auto round = fixture.add_round(3);
            {
                // The lock ends with this inner block, before capturing() is called, so that
                // capturing() can take the same mutex; a std::mutex cannot be locked twice by one
                // thread.
                std::lock_guard lock(round->mutex);
                round->capturing = c.open;
            }
            return fixture.session().capturing(c.asked);
        }),
                  c.want);
    }
}

TEST(OfflineSession, CancelEndsTheRoundOnceAsCancelled) {
    SessionFixture fixture;
    fixture.loop.run([&] {
        // The local pointer keeps the round alive, so its flags can still be read after the
        // session has removed it.
        const auto round = fixture.add_round(5);
        fixture.session().cancel(5);
        EXPECT_TRUE(round->cancelled.load());
        EXPECT_TRUE(round->ending.load());
        EXPECT_FALSE(round->core);  // settled and holding nothing: removed
        EXPECT_TRUE(fixture.state->rounds.empty());
        ASSERT_EQ(fixture.loop.published.size(), 1U);
        EXPECT_EQ(fixture.loop.published[0].id, 5U);
        EXPECT_EQ(fixture.loop.published[0].phase, OfflinePhase::cancelled);
        // Round 5 is no longer listed, so the repeated cancel finds nothing and the count of
        // snapshots stays at 1.
        fixture.session().cancel(5);
        EXPECT_EQ(fixture.loop.published.size(), 1U);
    });
}

// ---- Retire and destruction ----

// The recogniser library's release calls, in order.
std::vector<std::string> release_calls(const Testing::CallLog& calls) {
    std::vector<std::string> found;
    for (const std::string& line : calls.lines()) {
        // Searching backwards from position 0 can match at the very start and nowhere else, which
        // makes this a test for the prefix.
        if (line.rfind("release_", 0) == 0) found.push_back(line);
    }
    return found;
}

TEST(OfflineSession, DestroyingTheSessionRunsEveryQueuedJobOnceBeforeBothThreadsEnd) {
    const Testing::CallLog calls;
    Log log;
    OfflineSessionSeams seams;
    std::shared_ptr<OfflineSession::State> state;
    // Runs on the control thread after each batch of jobs and notes whether the provider is still
    // there, which later shows in which batch it was given away.
    seams.after_batch = [&log, &state] {
        log.add(state && state->provider ? "control: pump, provider held" : "control: pump");
    };
    auto fixture = std::make_unique<SessionFixture>(seams);
    state = fixture->state;
    // The provider is the control thread's: the job that holds the thread puts it in.
    Gate control_gate;
    Gate cleanup_gate;
    // Installs the provider on the control thread and then blocks there. The jobs posted from now
    // on stay queued until the gate opens.
    ASSERT_TRUE(state->control.post([&, hold = control_gate.job()] {
        state->provider = recording_provider(log);
        hold();
    }));
    ASSERT_TRUE(state->cleanup.post(cleanup_gate.job()));
    // Both threads must be inside their gates before the jobs are queued; otherwise some could run
    // before the session starts to go, and the test would not show what destruction does with
    // queued work.
    ASSERT_TRUE(control_gate.wait_entered());
    ASSERT_TRUE(cleanup_gate.wait_entered());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(state->control.post([&log, &state, i] {
            // While the gate holds this job back, the test's three cleanup jobs enter their queue.
            // The ones posted from here therefore come after them, whichever gate is passed first.
            log.add("control: job " + std::to_string(i));
            // Queued behind the test's own cleanup jobs, ahead of the provider's release.
            EXPECT_TRUE(state->cleanup.post(
                [&log, i] { log.add("cleanup: from control job " + std::to_string(i)); }));
        }));
        ASSERT_TRUE(
            state->cleanup.post([&log, i] { log.add("cleanup: job " + std::to_string(i)); }));
    }
    // Started without waiting: the destruction blocks until the control thread ends, and that
    // thread is held by a gate which this test opens further down.
    std::future<void> destroyed = fixture->loop.start([&] { fixture->destroy_on_owner(); });
    // Disarmed once the retire job is queued and posting stopped.
    ASSERT_TRUE(wait_until([&] { return !state->control.signal()->armed.load(); }));
    // Posting has stopped by now, so the job is refused and "control: late" must not appear in the
    // log compared below.
    EXPECT_FALSE(state->control.post([&log] { log.add("control: late"); }));
    control_gate.open.set_value();
    cleanup_gate.open.set_value();
    ASSERT_EQ(destroyed.wait_for(deadline()), std::future_status::ready);
    EXPECT_EQ(X11::LoopTesting::thread_named("asr-control"), 0);
    EXPECT_EQ(X11::LoopTesting::thread_named("asr-cleanup"), 0);
    // The test's reference still holds the State here, so what retire left in it can be examined
    // after the session is gone.
    EXPECT_TRUE(state->closed.load());
    EXPECT_TRUE(state->rounds.empty());

    // The gate's batch ends with a pump; the queued jobs and the retire job form the
    // next batch, and its pump finds the provider gone. The stop's own wake may add one
    // last, empty batch.
    std::vector<std::string> control = log.starting_with("control:");
    const std::vector<std::string> want = {"control: pump, provider held", "control: job 0",
                                           "control: job 1", "control: job 2", "control: pump"};
    // Five entries are expected. A sixth is accepted if it is one more pump, and is dropped before
    // the comparison.
    if (control.size() == want.size() + 1) {
        EXPECT_EQ(control.back(), "control: pump");
        control.pop_back();
    }
    EXPECT_EQ(control, want);
    EXPECT_EQ(
        log.starting_with("cleanup:"),
        (std::vector<std::string>{"cleanup: job 0", "cleanup: job 1", "cleanup: job 2",
                                  "cleanup: from control job 0", "cleanup: from control job 1",
                                  "cleanup: from control job 2"}));
    // Released by the retire job's cleanup job, after every job queued before it: the
    // model and the library's memory first, then the last reference.
    EXPECT_EQ(log.starting_with("provider"),
              (std::vector<std::string>{"provider dropped on asr-cleanup"}));
    // The library releases the model before its own memory, and each once.
    EXPECT_EQ(release_calls(calls), (std::vector<std::string>{"release_model", "release_memory"}));
    fixture.reset();
}

TEST(OfflineSession, AStateReleasedWithoutRetireRunsItsQueuedJobsAndJoinsBothThreads) {
    Log log;
    Gate control_gate;
    // Declared outside the block, so that it is still there to be joined after the State has been
    // released.
    std::thread opener;
    {
        // No session stands behind this State, so no retire job is queued for it. Releasing the
        // last reference at the end of the block has to finish the queues and join the threads by
        // itself.
        auto state = std::make_shared<OfflineSession::State>(OfflineSessionPorts{}, &::poll);
        state->control.start([&log] { log.add("control: pump"); });
        ASSERT_TRUE(state->control.post(control_gate.job()));
        // The control thread is inside the gate before the jobs are queued, so they stay waiting
        // until the State is being released.
        ASSERT_TRUE(control_gate.wait_entered());
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(
                state->control.post([&log, i] { log.add("control: job " + std::to_string(i)); }));
            ASSERT_TRUE(
                state->cleanup.post([&log, i] { log.add("cleanup: job " + std::to_string(i)); }));
        }
        // The signal outlives the State: it tells when the control thread is being stopped.
        opener = start_thread("test-opener", [&control_gate, signal = state->control.signal()] {
            (void)wait_until([&] { return !signal->armed.load(); });
            // Opened when the release has begun to stop the thread; opened sooner, the jobs might
            // be done beforehand. It takes another thread, because the test's own is blocked in
            // the release. That thread holds the signal and not the State, which would otherwise
            // stay alive.
            control_gate.open.set_value();
        });
    }
    opener.join();
    EXPECT_EQ(X11::LoopTesting::thread_named("asr-control"), 0);
    EXPECT_EQ(X11::LoopTesting::thread_named("asr-cleanup"), 0);
    std::vector<std::string> control = log.starting_with("control:");
    // One pump after the batch with the gate, then the three queued jobs as a batch with a second
    // pump.
    const std::vector<std::string> want = {"control: pump", "control: job 0", "control: job 1",
                                           "control: job 2", "control: pump"};
    if (control.size() == want.size() + 1) control.pop_back();  // the stop's own wake
    EXPECT_EQ(control, want);
    EXPECT_EQ(log.starting_with("cleanup:"),
              (std::vector<std::string>{"cleanup: job 0", "cleanup: job 1", "cleanup: job 2"}));
}

TEST(OfflineSession, RetireCancelsEveryRoundAndReleasesWaitingPreparations) {
    SessionFixture fixture;
    const auto preparation = fixture.add_preparation();
    Log log;
    // A cleanup job waiting for a preload, as the preload's own job does.
    ASSERT_TRUE(fixture.state->cleanup.post([&] {
        // Blocks the cleanup thread until the preparation is done. Retire has to set that flag and
        // wake the waiter, or the destruction below would not get past joining this thread.
        std::unique_lock lock(preparation->mutex);
        preparation->condition.wait(lock, [&] { return preparation->done; });
        log.add("preload wait over");
    }));
    std::vector<std::shared_ptr<Round>> rounds;
    std::shared_ptr<InteractionCore> core;
    fixture.loop.run([&] {
        rounds.push_back(fixture.add_round(1));
        rounds.push_back(fixture.add_round(2));
        // A separate reference, because a round loses its core when it is removed from the list.
        core = rounds[1]->core;
        EXPECT_TRUE(core->active());
    });
    // Returning from here already shows that the waiting job was released; the log then confirms
    // that it ran to its end.
    fixture.destroy();
    EXPECT_EQ(log.entries(), std::vector<std::string>{"preload wait over"});
    EXPECT_TRUE(preparation->stale.load());
    EXPECT_EQ(fixture.preparations_listed(), 0U);
    for (const auto& round : rounds) {
        EXPECT_TRUE(round->cancelled.load());
        EXPECT_TRUE(round->ending.load());
    }
    // The owner loop belongs to the fixture and outlives the session, so the core and its recorded
    // events can still be read on their thread.
    fixture.loop.run([&] {
        EXPECT_FALSE(core->active());
        EXPECT_EQ(fixture.events.back(), InteractionEvent::discarded);
    });
}

// ---- Preparations and revalidation ----

TEST(OfflineSession, InvalidatingMarksEveryPreparationStaleWakesTheControlThreadAndPrunes) {
    // Raised on the control thread and read on the test's, hence atomic.
    std::atomic<int> passes{0};
    OfflineSessionSeams seams;
    seams.after_batch = [&passes] { ++passes; };
    SessionFixture fixture(seams);
    struct Listed {
        const char* name;
        bool finished;
        bool reported;
        bool kept;
    };
    // A preparation leaves the list when it is both finished and reported. Either flag alone keeps
    // it, since one of the two sides still has something to do with it.
    const Listed listed[] = {
        {"loading", false, false, true},
        {"finished, not reported", true, false, true},
        {"reported before it finished", false, true, true},
        {"finished and reported", true, true, false},
    };
    std::vector<std::shared_ptr<Preparation>> preparations;
    for (const Listed& l : listed) {
        preparations.push_back(fixture.add_preparation({}, l.finished, l.reported));
    }
    // Taken after the preparations are listed; just a rise beyond this number counts as the wake
    // caused by the call below.
    const int before = passes.load();
    fixture.loop.run([&] { fixture.session().invalidate_preparations(); });
    EXPECT_TRUE(wait_until([&] { return passes.load() > before; }));
    std::vector<std::shared_ptr<Preparation>> kept;
    {
        std::lock_guard lock(fixture.state->preparations_mutex);
        // Copied under the lock and compared afterwards, so the mutex is not held during the
        // checks.
        kept = fixture.state->preparations;
    }
    std::vector<std::shared_ptr<Preparation>> want;
    for (std::size_t i = 0; i < preparations.size(); ++i) {
        SCOPED_TRACE(listed[i].name);
        // Holds for the pruned preparation too: it is marked stale before it leaves the list,
        // which matters to whoever still holds a pointer to it.
        EXPECT_TRUE(preparations[i]->stale.load());
        if (listed[i].kept) want.push_back(preparations[i]);
    }
    // Compares pointers in order, so the three that remain must be the same objects in the order
    // in which they were listed.
    EXPECT_EQ(kept, want);
}

TEST(OfflineSession, RevalidateMarksPreparationsWhoseSettingsFailStale) {
    struct Case {
        const char* name;
        std::function<bool()> is_valid;
        std::function<bool()> is_current;
        bool stale;
    };
    // An absent check counts as passed, and one that throws counts as failed. A single failing
    // check is enough to make the preparation stale.
    const Case cases[] = {
        {"no checks", {}, {}, false},
        {"both pass", check_returning(true), check_returning(true), false},
        {"is_valid false", check_returning(false), check_returning(true), true},
        {"is_current false", {}, check_returning(false), true},
        {"is_valid throws", throwing_check(), {}, true},
        {"is_current throws", check_returning(true), throwing_check(), true},
    };
    // One session for the whole table: the preparations are listed side by side and judged by a
    // single revalidate, so a throwing check must not stop those behind it.
    SessionFixture fixture;
    std::vector<std::shared_ptr<Preparation>> preparations;
    for (const Case& c : cases) {
        OfflineSettings settings;
        settings.is_valid = c.is_valid;
        settings.is_current = c.is_current;
        preparations.push_back(fixture.add_preparation(settings));
    }
    const auto reported = fixture.add_preparation({}, true, true);
    fixture.loop.run([&] { fixture.session().revalidate(); });
    for (std::size_t i = 0; i < preparations.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(preparations[i]->stale.load(), cases[i].stale);
    }
    // Seven were listed and six remain. The stale ones are among them, because being stale does
    // not remove a preparation that is neither finished nor reported.
    EXPECT_EQ(fixture.preparations_listed(), preparations.size());  // the reported one pruned
}

TEST(OfflineSession, RevalidateFailsRoundsWhoseSettingsNoLongerHold) {
    struct Case {
        const char* name;
        bool prepared;
        bool retired;
        std::function<bool()> is_valid;
        std::function<bool()> is_current;
        bool fails;
    };
    // `is_valid` matters until the round is prepared, and a false answer after that is ignored.
    // `is_current` still counts once the round is prepared. A retired round is left alone even
    // with both checks false.
    const Case cases[] = {
        {"no checks", false, false, {}, {}, false},
        {"both pass", false, false, check_returning(true), check_returning(true), false},
        {"is_valid false before preparation", false, false, check_returning(false), {}, true},
        {"is_valid throws before preparation", false, false, throwing_check(), {}, true},
        {"is_valid false once prepared", true, false, check_returning(false), {}, false},
        {"is_current false once prepared", true, false, {}, check_returning(false), true},
        {"is_current throws", false, false, check_returning(true), throwing_check(), true},
        {"already retired", false, true, check_returning(false), check_returning(false), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture fixture;
        fixture.loop.run([&] {
            OfflineSettings settings;
            settings.is_valid = c.is_valid;
            settings.is_current = c.is_current;
            const auto round = fixture.add_round(9, settings, c.prepared);
            // Sets just the flag, without cancelling, so in that row the core stays active and the
            // round stays listed.
            round->retired = c.retired;
            // A second round whose settings hold is left alone either way.
            const auto other = fixture.add_round(10);
            // Kept apart because a failed round is removed and gives up its core, and the check
            // below still has to ask whether it is active.
            const std::shared_ptr<InteractionCore> core = round->core;
            fixture.session().revalidate();
            EXPECT_EQ(round->retired, c.fails || c.retired);
            // Follows `fails` and not `retired`: in the row that was retired beforehand,
            // revalidate must not set the flag.
            EXPECT_EQ(round->cancelled.load(), c.fails);
            EXPECT_EQ(round->ending.load(), c.fails);
            EXPECT_EQ(core->active(), !c.fails);
            EXPECT_FALSE(other->retired);
            EXPECT_EQ(fixture.session().capturing(10), false);
            // Nothing failed, so nothing is published and both rounds stay in the list, the
            // retired one included.
            if (!c.fails) {
                EXPECT_TRUE(fixture.loop.published.empty());
                EXPECT_EQ(fixture.state->rounds.size(), 2U);
                return;
            }
            ASSERT_EQ(fixture.loop.published.size(), 1U);
            const OfflineSnapshot& snapshot = fixture.loop.published[0];
            EXPECT_EQ(snapshot.id, 9U);
            EXPECT_EQ(snapshot.phase, OfflinePhase::failed);
            EXPECT_EQ(snapshot.message, kPreparationFailedText);
            // The round has left the list by now, but the local pointer still shows that the
            // message was stored in it and not just in the published copy.
            EXPECT_EQ(round->snapshot.message, kPreparationFailedText);
            // Settled and holding neither capture nor session: removed.
            EXPECT_EQ(fixture.state->rounds, std::vector<std::shared_ptr<Round>>{other});
        });
    }
}

// ---- Idle release ----

TEST(OfflineSession, IdleReleaseRefusesWhileSomethingStillNeedsTheModel) {
    struct Case {
        const char* name;
        bool without_post;
        // Makes the condition; the gate may hold the control thread meanwhile.
        std::function<void(SessionFixture&, Gate&)> setup;
    };
    const Case cases[] = {
        {"no post port", true, [](SessionFixture&, Gate&) {}},
        {"a round listed", false,
         [](SessionFixture& f, Gate&) { f.loop.run([&] { (void)f.add_round(1); }); }},
        {"a preparation still loading", false,
         [](SessionFixture& f, Gate&) { (void)f.add_preparation(); }},
        {"a release under way", false,
         [](SessionFixture& f, Gate& gate) {
             // The first release cannot end while the control thread is held.
             ASSERT_TRUE(f.state->control.post(gate.job()));
             ASSERT_TRUE(gate.wait_entered());
             // Accepted, with no completion to call. It stays under way because its part on the
             // control thread waits behind the gate, so the release asked for later in the test is
             // the second.
             ASSERT_TRUE(f.loop.run([&] { return f.session().release_idle_resources({}); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The port has to be cleared before the session is built, as the ports are moved into it.
        auto adjust = [&c](OfflineSessionPorts& ports) {
            if (c.without_post) ports.post = nullptr;
        };
        SessionFixture fixture({}, adjust);
        Gate gate;
        c.setup(fixture, gate);
        bool called = false;
        // Moved into the completion below. Once the weak pointer has expired, no copy of the
        // completion is left, which shows that a refused release keeps none.
        auto sentinel = std::make_shared<int>(0);
        std::weak_ptr<int> watch = sentinel;
        EXPECT_FALSE(fixture.loop.run([&] {
            return fixture.session().release_idle_resources(
                [&called, sentinel = std::move(sentinel)](bool) { called = true; });
        }));
        EXPECT_TRUE(watch.expired());  // destroyed uncalled
        // Matters for the row whose gate holds the control thread, since destroy would otherwise
        // wait for it without end. In the other rows no job is waiting and opening the gate has no
        // effect.
        gate.open.set_value();
        fixture.destroy();
        // Checked after the session has gone, so a late call during destruction would be noticed
        // too.
        EXPECT_FALSE(called);
    }
}

TEST(OfflineSession, IdleReleaseGivesUpTheModelOnlyWhileNothingBeganSince) {
    struct Case {
        const char* name;
        bool activity_since;
        bool want;
    };
    const Case cases[] = {
        {"nothing since", false, true},
        {"a round began or a preload was asked for", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Testing::CallLog calls;
        Log log;
        SessionFixture fixture;
        const auto state = fixture.state;
        // Set by a job, because the provider belongs to the control thread. It is queued ahead of
        // the gate, so it is in place once the gate has been entered.
        ASSERT_TRUE(state->control.post([&] { state->provider = recording_provider(log); }));
        Gate gate;
        ASSERT_TRUE(state->control.post(gate.job()));
        ASSERT_TRUE(gate.wait_entered());
        // Held through a shared pointer because std::function needs a closure that can be copied,
        // and a promise can only be moved.
        auto outcome = std::make_shared<std::promise<std::pair<bool, bool>>>();
        std::future<std::pair<bool, bool>> outcome_future = outcome->get_future();
        ASSERT_TRUE(fixture.loop.run([&] {
            return fixture.session().release_idle_resources([outcome, state](bool taken) {
                outcome->set_value({taken, state->on_owner_thread()});
            });
        }));
        EXPECT_TRUE(state->release_running.load());
        // Raised while the release waits behind the gate. The generation no longer matches when
        // the control thread comes to hand over the model, so the model is kept and the outcome is
        // false.
        if (c.activity_since) ++state->activity_generation;
        gate.open.set_value();
        ASSERT_EQ(outcome_future.wait_for(deadline()), std::future_status::ready);
        const auto [taken, on_owner] = outcome_future.get();
        EXPECT_EQ(taken, c.want);
        EXPECT_TRUE(on_owner);
        EXPECT_FALSE(state->release_running.load());
        // Unloaded on the cleanup worker before the outcome was posted; a model kept
        // goes only with the session.
        EXPECT_EQ(log.entries(), c.want
                                     ? std::vector<std::string>{"provider dropped on asr-cleanup"}
                                     : std::vector<std::string>{});
        // The library's calls have to agree with the provider log: a kept model has caused no
        // release call at this point.
        const std::vector<std::string> released =
            c.want ? std::vector<std::string>{"release_model", "release_memory"}
                   : std::vector<std::string>{};
        EXPECT_EQ(release_calls(calls), released);
        fixture.destroy();
        // One entry in both rows: a model already given up is not dropped a second time, and one
        // that was kept goes now, again on the cleanup thread.
        EXPECT_EQ(log.entries(), std::vector<std::string>{"provider dropped on asr-cleanup"});
    }
}

// Has the signature of poll and fails on the first call, so the control thread ends soon after it
// has started.
int failing_poll(pollfd*, nfds_t, int) {
    errno = EBADF;
    return -1;
}

// A global, because the seam takes a plain function pointer, which cannot carry data of its own.
// It is atomic because the control thread reads what the test sets.
std::atomic<bool> fail_next_poll{false};

// Reading the flag does not clear it, so each call fails for as long as it is set; otherwise the
// real poll is used.
int poll_failing_on_request(pollfd* fds, nfds_t count, int timeout) {
    if (fail_next_poll.load()) {
        errno = EIO;
        return -1;
    }
    return ::poll(fds, count, timeout);
}

TEST(OfflineSession, RetireEndsAnIdleReleaseWhoseHandOverNeverRan) {
    // The flag is shared by the whole process, so the test sets it to a known value before a
    // thread can read it and clears it again at the end.
    fail_next_poll = false;
    OfflineSessionSeams seams;
    seams.control_poll = &poll_failing_on_request;
    SessionFixture fixture(seams);
    const auto state = fixture.state;
    Gate gate;
    ASSERT_TRUE(state->control.post(gate.job()));
    // With the thread inside the gate, the hand-over queued next belongs to a later batch, which
    // the thread would have to poll for.
    ASSERT_TRUE(gate.wait_entered());
    bool called = false;
    ASSERT_TRUE(fixture.loop.run([&] {
        return fixture.session().release_idle_resources([&called](bool) { called = true; });
    }));
    // The hand-over waits for a batch that never comes: the thread leaves at its next poll.
    fail_next_poll = true;
    // The failure is switched on before the gate opens. In the other order the thread could poll
    // successfully and run the hand-over after all.
    gate.open.set_value();
    ASSERT_TRUE(wait_until([&] { return !state->control.signal()->armed.load(); }));
    // The control thread has left and the release still counts as running, which shows that
    // nothing but retire is going to end it.
    EXPECT_TRUE(state->release_running.load());
    // The unload job waits on the cleanup worker until retire ends the release.
    fixture.destroy();
    // The destruction came back, so the waiting unload job was let go and the cleanup thread could
    // be joined.
    EXPECT_FALSE(state->release_running.load());
    EXPECT_EQ(X11::LoopTesting::thread_named("asr-cleanup"), 0);
    fixture.loop.settle();
    // The release ended without an outcome, so the completion is dropped and not called with
    // false.
    EXPECT_FALSE(called);
    fail_next_poll = false;
}

TEST(OfflineSession, IdleReleaseIsFalseWhenItsJobsCannotBeQueued) {
    struct Case {
        const char* name;
        bool poll_fails;
        bool fill_cleanup;
        bool fill_control;
        bool later_release_works;
    };
    // A full queue is a passing state, so a later release can succeed. A control thread that has
    // left does not come back, so in the last row the second attempt is refused as well.
    const Case cases[] = {
        {"cleanup queue full", false, true, false, true},
        {"control queue full", false, false, true, true},
        {"control thread gone after a failed poll", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OfflineSessionSeams seams;
        if (c.poll_fails) seams.control_poll = &failing_poll;
        SessionFixture fixture(seams);
        const auto state = fixture.state;
        if (c.poll_fails) {
            // Waits until the thread has really gone; before that its queue might still accept a
            // job and the release could begin.
            ASSERT_TRUE(wait_until([&] { return !state->control.signal()->armed.load(); }));
        }
        Gate gate;
        const bool filled = c.fill_cleanup || c.fill_control;
        // Sends the gate and the filling jobs to whichever queue the row is meant to fill.
        auto post = [&](std::function<void()> job) {
            return c.fill_cleanup ? state->cleanup.post(std::move(job))
                                  : state->control.post(std::move(job));
        };
        if (filled) {
            ASSERT_TRUE(post(gate.job()));
            ASSERT_TRUE(gate.wait_entered());
            // The gate's job is already running and takes no place in the queue, so exactly
            // kMaxJobs more are accepted and the next one is refused.
            for (std::size_t i = 0; i < OfflineThreads::kMaxJobs; ++i) ASSERT_TRUE(post([] {}));
        }
        bool called = false;
        auto sentinel = std::make_shared<int>(0);
        std::weak_ptr<int> watch = sentinel;
        EXPECT_FALSE(fixture.loop.run([&] {
            return fixture.session().release_idle_resources(
                [&called, sentinel = std::move(sentinel)](bool) { called = true; });
        }));
        gate.open.set_value();
        if (filled) {
            // Accepted once there is room again, run once the queue ahead is done.
            std::atomic<bool> drained{false};
            // wait_until stops at the first accepted post, so the marker job is queued once. It
            // has to run before this block ends, because it writes to a local variable.
            ASSERT_TRUE(wait_until([&] { return post([&drained] { drained = true; }); }));
            ASSERT_TRUE(wait_until([&] { return drained.load(); }));
        }
        // A refused unload job takes the completion with it; an unload job whose partner
        // was refused ends without reporting.
        EXPECT_TRUE(wait_until([&] { return watch.expired(); }));
        // Waited for, because after a refused control job the unload job that was already accepted
        // still has to end on the cleanup thread and clear the flag.
        EXPECT_TRUE(wait_until([&] { return !state->release_running.load(); }));
        fixture.loop.settle();
        EXPECT_FALSE(called);
        if (c.fill_cleanup) {
            // Nothing of the refused release may stay behind in the state, as a leftover would
            // stand in the way of the next one.
            EXPECT_FALSE(fixture.loop.run([&] { return bool(state->idle_release); }));
        }
        std::promise<bool> second;
        const bool started = fixture.loop.run([&] {
            return fixture.session().release_idle_resources(
                [&second](bool taken) { second.set_value(taken); });
        });
        EXPECT_EQ(started, c.later_release_works);
        if (started) {
            // The outcome is awaited before the promise goes out of scope, since the completion
            // refers to it.
            EXPECT_EQ(second.get_future().wait_for(deadline()), std::future_status::ready);
        }
        // The promise and the gate are declared after the fixture and so destroyed before it.
        // Ending the session here makes sure that no job still refers to them at that point.
        fixture.destroy();
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
