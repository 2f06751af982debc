// The X thread against a real Xvfb: setup and its first display event, the events a
// lost display leaves, reconnection with its backoff, a frozen server broken through
// the deadlines the host loop serves, and the helpers started without a display.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "display/x11/native_x11_loop_timing.h"
#include "display/x11/native_x11_reconnect.h"
#include "display/x11/tests/x11_loop_fixture.h"
#include "ui/port/menu_preview_state.h"

namespace Tesselink::X11 {
namespace {

using namespace LoopTesting;

// Deadlines come in nanoseconds, while poll takes whole milliseconds as an int. With a deadline of
// 2'000'001 and a clock at 1'000'000 there are 1'000'001 ns left, which must give 2: rounded down
// to 1, poll would return before the deadline and the loop would have to go round again.
TEST(X11LoopTiming, PollTimeoutRoundsUpAndNeverGoesNegative) {
    // The want column uses poll's own meanings: -1 waits without limit, 0 returns at once. A
    // passed deadline therefore has to give 0, because a negative difference would turn into an
    // endless wait, and a distance too large for an int is cut to 2147483647.
    const struct Case {
        const char* name;
        std::optional<std::uint64_t> deadline;
        std::uint64_t now;
        int want;
    } cases[] = {
        {"no deadline", std::nullopt, 5, -1},
        {"one nanosecond ahead", 1'000'001, 1'000'000, 1},
        {"exactly one millisecond", 2'000'000, 1'000'000, 1},
        {"just over one millisecond", 2'000'001, 1'000'000, 2},
        {"now", 7, 7, 0},
        {"passed", 5, 9'000'000, 0},
        {"beyond int", ~std::uint64_t{0}, 0, 2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(poll_timeout_ms(c.deadline, c.now), c.want);
    }
}

// The result is the smallest of the times that are set: the connection attempt, the leave deadline
// and, while a preview is pending, now plus 30'000'000 ns. With none of them it stays empty, which
// poll_timeout_ms turns into a wait without limit.
TEST(X11LoopTiming, TheWaitEndsAtTheEarliestDeadlineOrAPreviewTickAway) {
    constexpr std::uint64_t kNow = 1'000'000'000;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::optional<std::uint64_t> connect, leave;
        bool preview;
        std::uint64_t now;
        std::optional<std::uint64_t> want;
    };
    // In the last row the clock is 5 ns short of the largest value, so adding a 30 ms tick would
    // wrap to a small number that looks long passed; the sum has to stop at kMax instead.
    const Case cases[] = {
        {"nothing: no limit", std::nullopt, std::nullopt, false, kNow, std::nullopt},
        {"the connection attempt", kNow + 50, std::nullopt, false, kNow, kNow + 50},
        {"the leave deadline", std::nullopt, kNow + 220'000'000, false, kNow, kNow + 220'000'000},
        {"the earlier of both", kNow + 300, kNow + 200, false, kNow, kNow + 200},
        {"a preview tick", std::nullopt, std::nullopt, true, kNow, kNow + 30'000'000},
        {"a leave deadline before the tick", std::nullopt, kNow + 10, true, kNow, kNow + 10},
        {"a tick at the end of time", std::nullopt, std::nullopt, true, kMax - 5, kMax},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wait_deadline(c.connect, c.leave, c.preview, c.now), c.want);
    }
}

// The pause is 50 ms doubled once for each failure after the first. The seventh failure gives 50 *
// 64 = 3200; the eighth would give 6400 and is cut to 5000, where it stays.
TEST(X11LoopTiming, BackoffDoublesFromFiftyMillisecondsUpToFiveSeconds) {
    const std::uint32_t want[] = {50, 100, 200, 400, 800, 1600, 3200, 5000, 5000, 5000};
    // The count starts at 1 because a pause is only asked for after a failure, hence the index
    // failures - 1.
    for (std::uint32_t failures = 1; failures <= std::size(want); ++failures) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(reconnect_backoff_ms(failures), want[failures - 1]);
    }
    // A count this large would overflow the doubling long before its end, so the cap must hold
    // without computing the full product.
    EXPECT_EQ(reconnect_backoff_ms(4'000'000'000u), 5000u);
}

// Walks one NativeX11Reconnect through failure, second failure, success and failure again. The
// clock is passed in as plain numbers, so no real time goes by and the limits can be checked to
// the nanosecond.
TEST(X11LoopTiming, ReconnectWaitsOutEachBackoffAndASuccessStartsItAfresh) {
    NativeX11Reconnect reconnect;
    EXPECT_TRUE(reconnect.due(0)) << "the first attempt is made at once";
    // No time is set until something has failed, so a fresh object adds no deadline to the wait.
    EXPECT_EQ(reconnect.next_attempt_ns(), std::nullopt);
    reconnect.failed(1'000);
    EXPECT_EQ(reconnect.next_attempt_ns(), 1'000 + 50'000'000u);
    // The pause is counted from the moment of the failure: 1 ns before 1'000 + 50'000'000 is too
    // early, and that exact time is already due.
    EXPECT_FALSE(reconnect.due(1'000 + 49'999'999));
    EXPECT_TRUE(reconnect.due(1'000 + 50'000'000));
    // The second failure in a row doubles the pause to 100 ms and counts it from its own time,
    // 2'000, not from the end of the first pause.
    reconnect.failed(2'000);
    EXPECT_EQ(reconnect.next_attempt_ns(), 2'000 + 100'000'000u);
    // A success clears both the waiting time and the failure count: due(0) shows the first, and
    // the 50 ms after the next failure shows the second.
    reconnect.succeeded();
    EXPECT_TRUE(reconnect.due(0));
    reconnect.failed(3'000);
    EXPECT_EQ(reconnect.next_attempt_ns(), 3'000 + 50'000'000u) << "the backoff starts afresh";
    // A clock at the end of its range gives the last time, not a wrapped one.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // This is the second failure since the success, so 100 ms would be added to a clock only 10 ns
    // below its limit. A wrapped sum would look due at once and defeat the backoff.
    reconnect.failed(kMax - 10);
    EXPECT_EQ(reconnect.next_attempt_ns(), kMax);
}

// The idle checks find the X thread by name; a library's thread started from it bears
// the same name, and may end at any time.
TEST(TaskThreads, AThreadByNameIsItsCreatorNotOneThatInheritedTheName) {
    // The three promises fix the order: the creator has its name and id, then the child runs, then
    // the name is looked up, and only after that may either thread end.
    std::promise<pid_t> creator_tid;
    std::promise<void> child_started;
    std::promise<void> release;
    // Both threads wait for the same release, which a plain future does not allow, so it is
    // shared.
    std::shared_future<void> released = release.get_future().share();
    std::thread creator([&] {
        (void)::pthread_setname_np(::pthread_self(), "tl-test-named");
        // The id is handed over only after the name is set, so whoever receives it can already
        // find the thread by that name.
        creator_tid.set_value(::gettid());
        // On Linux a new thread takes over the name of the thread that starts it, so from here two
        // threads are called tl-test-named.
        std::thread child([&] {
            child_started.set_value();
            released.wait();
        });
        released.wait();
        child.join();
    });
    const pid_t creator_id = creator_tid.get_future().get();
    // Without this wait the lookup could run while the creator is still the only thread of that
    // name, and the test would pass without testing anything.
    child_started.get_future().wait();
    // An EXPECT, so that a mismatch still reaches the release and the join below; leaving the test
    // with a joinable std::thread would terminate the process.
    EXPECT_EQ(thread_named("tl-test-named"), creator_id);
    release.set_value();
    creator.join();
}

// The screen is 24 bits deep, yet both targets must report depth 32: that is the ARGB visual,
// chosen over the root's. Compare WithoutCompositeTheRootVisualIsUsed, where 24 is expected.
TEST_F(X11Loop, SetupPublishesTheScreenWithAnArgbVisualAndTheConnectionNumber) {
    Peers::XvfbServer::Options options;
    options.screen = "1024x768x24";
    ASSERT_TRUE(start_server(options));
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    const auto display = first_display();
    ASSERT_TRUE(display);
    const std::uint64_t number = backend.counters().connection_number;
    EXPECT_EQ(number, 1u);
    // Both roles are checked alike, as the single screen serves the candidate window and the
    // toolbar. The key holds a name part between its prefix and the geometry, which is left open
    // here.
    for (const auto* target : {&display->candidate_target, &display->toolbar_target}) {
        EXPECT_EQ(target->key.rfind("x11:", 0), 0u) << target->key;
        EXPECT_NE(target->key.find(":0,0,1024,768"), std::string::npos) << target->key;
        EXPECT_EQ(target->scale, 1.0);
        EXPECT_EQ(target->depth, 32u);
        EXPECT_EQ(target->revision, number);  // the role's window serial
        EXPECT_EQ(target->epoch, number);
    }
    const auto counters = backend.counters();
    EXPECT_EQ(counters.connect_attempts, 1u);
    EXPECT_EQ(counters.setups, 1u);
    EXPECT_TRUE(counters.connected);
    // Nothing changed on the desktop: no second display event.
    backend.wake();
    // The events are counted after the stop, when the thread has ended and no late event can
    // change the number.
    backend.stop();
    EXPECT_EQ(recorder_.events().size(), 1u);
}

// A thread blocked in the system for good (here a connector reading a pipe nobody
// writes to) does not hold a stop up: stop returns within its bound with the thread
// left running, and the thread frees the backend once it does end.
TEST_F(X11Loop, AStopLeavesAThreadBlockedInTheSystemRunningAndItCleansUpLater) {
    // State shared between the test and the connector running on the X thread. The mutex guards
    // both flags, and the condition variable announces each of them in turn.
    struct Blocked {
        int fds[2] = {-1, -1};
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool returned = false;
    };
    // Held by a shared_ptr because the blocked thread may outlive any scope here. Its use count
    // also tells whether the backend still exists: the connector, kept by the backend, holds a
    // reference of its own.
    auto blocked = std::make_shared<Blocked>();
    ASSERT_EQ(::pipe2(blocked->fds, O_CLOEXEC), 0);
    NativeX11Surfaces::Options options;
    // The connector captures the pointer by value; a reference to the local would not keep the
    // state alive and would leave the use count at 1 throughout.
    options.connector = [blocked] {
        {
            std::lock_guard lock(blocked->mutex);
            blocked->entered = true;
        }
        blocked->changed.notify_all();
        char byte = 0;
        // A signal may interrupt the read, so it is repeated on EINTR. The write end stays open,
        // so no end of file ends the read either, only the byte written below.
        while (::read(blocked->fds[0], &byte, 1) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard lock(blocked->mutex);
            blocked->returned = true;
        }
        blocked->changed.notify_all();
        return NativeXcbConnection::Target{};
    };
    NativeX11Surfaces& backend = make(std::move(options));
    ASSERT_TRUE(backend.start());
    {
        std::unique_lock lock(blocked->mutex);
        // The stop must meet a thread that is already inside the connector; an earlier stop could
        // end it before it ever blocked.
        ASSERT_TRUE(blocked->changed.wait_for(lock, kPatience, [&] { return blocked->entered; }));
    }

    const auto began = Clock::now();
    backend.stop();
    EXPECT_LT(Clock::now() - began, Testing::scaled_deadline(2s));
    EXPECT_TRUE(backend.left_behind());
    EXPECT_NE(thread_named("tl-x11"), 0) << "the blocked thread runs on";
    // Gives up the fixture's hold on the backend, so the reference taken from make() is not used
    // from here on.
    backend_.reset();
    EXPECT_GT(blocked.use_count(), 1) << "the backend stays while its thread runs";

    // The thread ends once its call returns, and the backend goes with it.
    ASSERT_EQ(::write(blocked->fds[1], "x", 1), 1);
    {
        std::unique_lock lock(blocked->mutex);
        ASSERT_TRUE(blocked->changed.wait_for(lock, kPatience, [&] { return blocked->returned; }));
    }
    // A count of 1 leaves only the test's own pointer: the connector has been destroyed, and the
    // backend's options with it. This is polled because the flag is set before the connector has
    // even returned.
    EXPECT_TRUE(eventually([&] { return blocked.use_count() == 1; }));
    EXPECT_TRUE(eventually([] { return thread_named("tl-x11") == 0; }));
    ::close(blocked->fds[0]);
    ::close(blocked->fds[1]);
}

// The counterpart of the blocked case: a thread that can react is joined, so its name is gone as
// soon as stop returns and the lookup needs no polling.
TEST_F(X11Loop, AStopOfARunningThreadJoinsIt) {
    ASSERT_TRUE(start_server());
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    ASSERT_TRUE(first_display());
    backend.stop();
    EXPECT_FALSE(backend.left_behind());
    EXPECT_EQ(thread_named("tl-x11"), 0);
}

// The server runs without the Composite extension, and both roles fall back to the root visual, so
// the depth is the screen's 24 and not 32.
TEST_F(X11Loop, WithoutCompositeTheRootVisualIsUsed) {
    Peers::XvfbServer::Options options;
    options.extra = {"-extension", "Composite"};
    ASSERT_TRUE(start_server(options));
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    const auto display = first_display();
    ASSERT_TRUE(display);
    EXPECT_EQ(display->candidate_target.depth, 24u);
    EXPECT_EQ(display->toolbar_target.depth, 24u);
}

TEST_F(X11Loop, ADisplayWithoutShapeIsLostAndRetriedWithTheBackoff) {
    ASSERT_TRUE(start_server());
    std::mutex mutex;
    std::vector<Clock::time_point> attempts;
    NativeX11Surfaces::Options options;
    // The connector is called once for each attempt, which makes it the place to note the times.
    // It still returns the real display from locate(), so the connection itself succeeds and only
    // the setup fails.
    options.connector = [&] {
        std::lock_guard lock(mutex);
        attempts.push_back(Clock::now());
        return NativeXcbConnection::locate();
    };
    NativeX11Surfaces& backend = make(std::move(options));
    // The server does offer SHAPE; the filter hides it from the backend. It is set before start so
    // that the first attempt sees it too.
    backend.set_extension_filter([](std::string_view name) { return name != "SHAPE"; });
    ASSERT_TRUE(backend.start());
    // Seven attempts have six pauses between them, 50 + 100 + 200 + 400 + 800 + 1600 = 3150 ms at
    // least, so this wait takes over three seconds.
    ASSERT_TRUE(eventually([&] { return backend.counters().connect_attempts >= 7; }));
    // 3.2 s to the next attempt: a request ends the pause and is answered, but the
    // attempt still waits for its time.
    backend.retire(3, 0, 0, false);
    ASSERT_TRUE(recorder_.wait_for([](const Events& e) { return !e.empty(); }));
    EXPECT_EQ(recorder_.events()[0].kind, NativeSkinBackendEvent::kRetired);
    EXPECT_EQ(backend.counters().connect_attempts, 7u);
    // Stopping first ends the thread that appends to attempts; the connector takes the same mutex
    // that is held for the checks below.
    backend.stop();
    EXPECT_EQ(backend.counters().setups, 0u);
    EXPECT_EQ(recorder_.events().size(), 1u);
    // Each pause at least the backoff; the upper bound only catches a lost doubling.
    const std::uint32_t backoff[] = {50, 100, 200, 400, 800, 1600};
    std::lock_guard lock(mutex);
    ASSERT_EQ(attempts.size(), 7u);
    // Each gap belongs to the pause after attempt i: for i = 5 it must be at least 1600 ms and
    // less than 2 * 1600 + 2000 = 5200 ms.
    for (std::size_t i = 0; i < std::size(backoff); ++i) {
        SCOPED_TRACE(i);
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i + 1] - attempts[i]);
        EXPECT_GE(gap.count(), backoff[i]);
        EXPECT_LT(gap.count(), 2 * backoff[i] + 2000);
    }
}

// The failure count may be cleared only after the whole first turn has succeeded. Cleared as soon
// as the screen is set up, each failure here would count as the first and every pause would stay
// at 50 ms.
TEST_F(X11Loop, ASetupFailingAtItsFirstPublicationBacksOffAsAnyOther) {
    ASSERT_TRUE(start_server());
    // The controller's sink fails on the first display event of each setup, the
    // last step of the setup: the turn fails after the screen was set up.
    std::mutex mutex;
    std::vector<Clock::time_point> attempts;
    std::atomic<int> published{0};
    NativeX11Surfaces::Options options;
    options.connector = [&] {
        std::lock_guard lock(mutex);
        attempts.push_back(Clock::now());
        return NativeXcbConnection::locate();
    };
    // The backend is built directly and not through make(), because its sink has to throw instead
    // of recording. The sink runs on the X thread, hence the atomic counter.
    backend_ = std::make_unique<NativeX11Surfaces>(
        store_,
        [&](NativeSkinBackendEvent event) -> bool {
            if (is_display(event)) {
                ++published;
                throw std::runtime_error("sink failed");
            }
            return true;
        },
        std::move(options));
    ASSERT_TRUE(backend_->start());
    ASSERT_TRUE(eventually([&] { return backend_->counters().connect_attempts >= 5; }));
    backend_->stop();
    // One less than the attempts: the fifth may be counted before it has got as far as publishing
    // its display.
    EXPECT_GE(published.load(), 4);
    const std::uint32_t backoff[] = {50, 100, 200, 400};
    std::lock_guard lock(mutex);
    // At least five, as a further attempt can begin between the check of the counter and the stop.
    ASSERT_GE(attempts.size(), 5u);
    for (std::size_t i = 0; i < std::size(backoff); ++i) {
        SCOPED_TRACE(i);
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i + 1] - attempts[i]);
        EXPECT_GE(gap.count(), backoff[i]);
    }
}

// With on_lost set, a loss is final: the callback runs once, no reconnection is tried, and a later
// start or menu request returns false.
TEST_F(X11Loop, WithOnLostTheBackendStopsItselfOnceTheDisplayIsLost) {
    ASSERT_TRUE(start_server());
    std::atomic<int> lost{0};
    NativeX11Surfaces::Options options;
    options.on_lost = [&] { ++lost; };
    NativeX11Surfaces& backend = make(std::move(options));
    ASSERT_TRUE(backend.start());
    ASSERT_TRUE(first_display());
    server_.kill();
    ASSERT_TRUE(eventually([&] { return lost.load() == 1; }));
    EXPECT_FALSE(backend.start());
    EXPECT_FALSE(backend.show_menu(menu(8)));
    backend.stop();
    // Checked again after the stop, which must not report the loss a second time.
    EXPECT_EQ(lost.load(), 1);
    EXPECT_EQ(backend.counters().connect_attempts, 1u);
}

TEST_F(X11Loop, WithoutDisplayNothingIsTriedAndRequestsAreAnsweredAtOnce) {
    ::unsetenv("DISPLAY");
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    // The publication's generation 5 and token 50 come back in the kFailed event checked below,
    // which tells the caller which staged frame was given up.
    ASSERT_TRUE(backend.stage(publication(5, 50), shown_frame(1), true, {}));
    backend.retire(77, 0, 0, false);
    ASSERT_TRUE(backend.show_menu(menu(8)));
    ASSERT_TRUE(backend.show_panel(panel(9), {}));
    ASSERT_TRUE(recorder_.wait_for([](const Events& events) { return events.size() >= 4; }));
    const Events events = recorder_.events();
    // Waiting for four or more and then requiring exactly four catches a request that is answered
    // twice.
    ASSERT_EQ(events.size(), 4u);
    // Each request may reach the X thread in a turn of its own, so only the answers
    // are fixed, not their order.
    const auto answer = [&](std::uint32_t kind) {
        const auto found = std::find_if(events.begin(), events.end(),
                                        [&](const auto& event) { return event.kind == kind; });
        EXPECT_NE(found, events.end()) << "no event of kind " << kind;
        // When no event is found an empty one is returned, so the checks that follow fail with a
        // message instead of reading past the end.
        return found == events.end() ? NativeSkinBackendEvent{} : *found;
    };
    EXPECT_EQ(answer(NativeSkinBackendEvent::kRetired).token, 77u);
    const NativeSkinBackendEvent failed = answer(NativeSkinBackendEvent::kFailed);
    EXPECT_EQ(failed.token, 50u);
    EXPECT_EQ(failed.generation, 5u);
    EXPECT_EQ(failed.role, 0u);
    const NativeSkinBackendEvent menu_result = answer(NativeSkinBackendEvent::kMenuResult);
    // A menu that could not be shown is answered with its own ticket and command 0.
    EXPECT_EQ(menu_result.menu_ticket, 8u);
    EXPECT_EQ(menu_result.menu_command, 0u);
    const NativeSkinBackendEvent closed = answer(NativeSkinBackendEvent::kPanel);
    EXPECT_EQ(closed.panel.kind, Linux::NativePanelEvent::kCloseRequest);
    EXPECT_EQ(closed.panel.panel_generation, 9u);
    EXPECT_EQ(closed.panel.panel_revision, 3u);
    // The panel was answered as closed, so nothing can be copied or pasted from it.
    EXPECT_FALSE(backend.copy_text("你好", 9, 3, false));
    EXPECT_FALSE(backend.request_paste(9, 3));
    EXPECT_FALSE(backend.navigate_menu(8, Linux::MenuNavigation::kNext));

    const pid_t tid = thread_named("tl-x11");
    ASSERT_NE(tid, 0);
    // The thread may still be finishing the turn of the last request. The counts are taken only
    // once it sleeps, or that turn would be mistaken for a wake-up caused by typing.
    ASSERT_TRUE(eventually([&] { return thread_state(tid).state == 'S'; }));
    const ThreadState before = thread_state(tid);
    // Typing goes on without a display: its frames do not wake the thread either.
    for (std::uint64_t revision = 2; revision < 12; ++revision)
        backend.present(shown_frame(revision), true, {}, revision);
    std::this_thread::sleep_for(300ms);
    const ThreadState after = thread_state(tid);
    // A thread that was woken and went back to sleep would show one more voluntary switch, so
    // equal counts mean it slept through all ten frames.
    EXPECT_EQ(after.voluntary, before.voluntary);
    EXPECT_EQ(after.involuntary, before.involuntary);
    EXPECT_EQ(backend.counters().connect_attempts, 0u);
}

TEST_F(X11Loop, ALostDisplayIsLeftAndANewServerOnItsNumberIsFoundAgain) {
    ASSERT_TRUE(start_server());
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    const auto first = first_display();
    ASSERT_TRUE(first);
    server_.kill();
    ASSERT_TRUE(eventually([&] { return !backend.counters().connected; }));
    // The I/O watchdog's standing check goes with the connection, a moment
    // after the loss is counted.
    EXPECT_TRUE(eventually([&] { return !backend.next_deadline().has_value(); }));

    // Typing goes on: a request now is answered without a display.
    backend.retire(41, 0, 0, false);
    // The search starts at index 1 to skip the first display event, which is still in the record;
    // the same holds for the search after the restart.
    const auto retired = recorder_.next(1, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kRetired;
    });
    ASSERT_TRUE(retired);
    EXPECT_EQ(retired->token, 41u);

    ASSERT_TRUE(server_.restart());
    const auto again = recorder_.next(1, is_display);
    ASSERT_TRUE(again);
    const auto counters = backend.counters();
    EXPECT_TRUE(counters.connected);
    EXPECT_EQ(counters.setups, 2u);
    // The number must grow with a new connection: as the epoch of each target it tells targets of
    // the new display from those of the lost one.
    EXPECT_GT(counters.connection_number, first->candidate_target.epoch);
    EXPECT_EQ(again->candidate_target.epoch, counters.connection_number);
    EXPECT_EQ(again->candidate_target.revision, counters.connection_number);
}

TEST_F(X11Loop, RequestsWaitingWhenTheServerDiesAreAnsweredInOrder) {
    ASSERT_TRUE(start_server());
    // Frozen, the server takes the connection but never answers the handshake, and
    // nobody serves the deadline: the thread stays in it while the requests pile up.
    ASSERT_TRUE(server_.freeze());
    NativeX11Surfaces::Options options;
    // Ten minutes, so the deadline cannot expire within the test and only the death of the server
    // ends the handshake.
    options.io_deadline_ms = 600'000;
    NativeX11Surfaces& backend = make(std::move(options));
    ASSERT_TRUE(backend.start());
    // A standing deadline shows that the thread has begun to talk to the server. Requests made
    // from here on are queued behind the handshake.
    ASSERT_TRUE(eventually([&] { return backend.next_deadline().has_value(); }));
    ASSERT_TRUE(backend.show_menu(menu(8)));
    ASSERT_TRUE(backend.show_panel(panel(9), {}));
    ASSERT_TRUE(backend.copy_text("你好", 9, 3, false));
    ASSERT_TRUE(backend.request_paste(9, 3));
    server_.kill();

    ASSERT_TRUE(recorder_.wait_for([&](const Events& e) { return e.size() >= 4; }));
    const Events lost = recorder_.events();
    // The answers do not follow the order of the calls, which was menu, panel, copy, paste. The
    // copy and the paste are finished first with value 0, then the menu, and the panel's close
    // request comes last, so nothing for that panel follows its closing.
    ASSERT_EQ(lost.size(), 4u);
    EXPECT_EQ(lost[0].kind, NativeSkinBackendEvent::kPanel);
    EXPECT_EQ(lost[0].panel.kind, Linux::NativePanelEvent::kCopyFinished);
    EXPECT_EQ(lost[0].panel.panel_generation, 9u);
    EXPECT_EQ(lost[0].panel.panel_revision, 3u);
    EXPECT_EQ(lost[0].panel.value, 0u);
    EXPECT_EQ(lost[1].kind, NativeSkinBackendEvent::kPanel);
    EXPECT_EQ(lost[1].panel.kind, Linux::NativePanelEvent::kPasteFinished);
    EXPECT_EQ(lost[1].panel.panel_generation, 9u);
    EXPECT_EQ(lost[1].panel.value, 0u);
    EXPECT_EQ(lost[2].kind, NativeSkinBackendEvent::kMenuResult);
    EXPECT_EQ(lost[2].menu_ticket, 8u);
    EXPECT_EQ(lost[2].menu_command, 0u);
    EXPECT_EQ(lost[3].kind, NativeSkinBackendEvent::kPanel);
    EXPECT_EQ(lost[3].panel.kind, Linux::NativePanelEvent::kCloseRequest);
    EXPECT_EQ(lost[3].panel.panel_generation, 9u);
    EXPECT_FALSE(backend.counters().connected);
    // The panel is gone with the display: nothing more can be copied from it.
    EXPECT_FALSE(backend.copy_text("你好", 9, 3, false));
}

TEST_F(X11Loop, AFrozenServerIsBrokenByTheDeadlineTheHostLoopServes) {
    ASSERT_TRUE(start_server());
    ASSERT_TRUE(server_.freeze());
    NativeX11Surfaces::Options options;
    options.io_deadline_ms = 200;
    NativeX11Surfaces& backend = make(std::move(options));
    ASSERT_TRUE(backend.start());
    // The handshake has no time-out of its own: only the expired deadline ends it.
    ASSERT_TRUE(eventually([&] {
        // The polling itself plays the host loop: it asks for the next deadline and, once that has
        // passed on the same millisecond clock, expires it. This breaks the connection the X
        // thread is blocked on.
        if (const auto deadline = backend.next_deadline()) {
            const std::uint64_t now = NativeXcbInterrupt::now_ms();
            if (now >= *deadline) backend.expire_deadlines(now);
        }
        // A second attempt can only begin after the first has been given up, so reaching 2 proves
        // that the handshake was broken.
        return backend.counters().connect_attempts >= 2;
    }));
    EXPECT_EQ(backend.counters().setups, 0u);
    ASSERT_TRUE(server_.thaw());
    std::atomic<bool> serving{true};
    // first_display() blocks the test's thread, so another one serves the deadlines meanwhile. An
    // attempt begun while the server was frozen may still have to be broken before one succeeds.
    std::thread loop([&] {
        while (serving.load()) {
            if (const auto deadline = backend.next_deadline()) {
                const std::uint64_t now = NativeXcbInterrupt::now_ms();
                if (now >= *deadline) backend.expire_deadlines(now);
            }
            std::this_thread::sleep_for(5ms);
        }
    });
    const auto display = first_display();
    // The loop is ended and joined before the display is asserted: a failed ASSERT returns from
    // the test, and destroying a joinable thread would terminate the process.
    serving.store(false);
    loop.join();
    ASSERT_TRUE(display);
    EXPECT_TRUE(backend.counters().connected);
    EXPECT_EQ(display->candidate_target.epoch, backend.counters().connection_number);
}

TEST_F(X11Loop, ARefusedEventWaitsForTheNextWakeAndComesFirst) {
    ASSERT_TRUE(start_server());
    // Refused where it is made, and again at the start of the next turn.
    recorder_.refuse(2);
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    // Refused calls count as well: one when the display event is made and one when the next turn
    // offers it again.
    ASSERT_TRUE(eventually([&] { return recorder_.calls() == 2; }));
    const pid_t tid = thread_named("tl-x11");
    ASSERT_NE(tid, 0);
    ASSERT_TRUE(eventually([&] { return thread_state(tid).state == 'S'; }));
    // After the second refusal the thread has to sleep and not offer the event over and over; a
    // busy retry would raise the count during this pause.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(recorder_.calls(), 2);
    // The request wakes the thread. The waiting display event is delivered ahead of the new
    // answer, so the receiver sees events in the order they were made.
    backend.retire(12, 0, 0, false);
    ASSERT_TRUE(recorder_.wait_for([](const Events& e) { return e.size() >= 2; }));
    const Events events = recorder_.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(is_display(events[0]));
    EXPECT_EQ(events[0].candidate_target.key, recorder_.refused()[0].candidate_target.key);
    EXPECT_EQ(events[1].kind, NativeSkinBackendEvent::kRetired);
    EXPECT_EQ(events[1].token, 12u);
}

TEST_F(X11Loop, HelpersAreStartedWithoutAConnection) {
    // An X11 session whose server is not there (yet): nothing ever connects.
    ::setenv("DISPLAY", ":65001", 1);
    const char* old_path = std::getenv("PATH");
    // Copied into a string, since the pointer from getenv may no longer be valid after the setenv
    // calls below.
    const std::string path = old_path != nullptr ? old_path : "";
    const std::string session =
        std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : "";
    ::setenv(
        "PATH",
        (std::filesystem::path(TESSELINK_SCREENSHOT_DOUBLE).parent_path().string() + ":" + path)
            .c_str(),
        1);
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    Testing::TempDir dir;
    // Both helper programs are replaced by doubles that write one line each to this file; the
    // variable tells them where.
    const std::filesystem::path record = dir.path() / "record.jsonl";
    ::setenv("TESSELINK_PEER_RECORD", record.c_str(), 1);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigset_t old;
    // Blocked before the backend starts its thread, which inherits the mask, so the end of a
    // helper does not interrupt either of them with SIGCHLD. The old mask is put back at the end.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &chld, &old), 0);
    {
        NativeX11Surfaces::Options options;
        options.settings_program = TESSELINK_SETTINGS_DOUBLE;
        NativeX11Surfaces& backend = make(std::move(options));
        ASSERT_TRUE(backend.start());
        ASSERT_TRUE(backend.open_settings_page(1));
        ASSERT_TRUE(backend.start_screenshot());
        std::vector<std::string> lines;
        EXPECT_TRUE(eventually([&] {
            std::ifstream in(record);
            // The file is read from its beginning on each try, so lines from the try before have
            // to go or they would be counted twice.
            lines.clear();
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return lines.size() >= 2;
        }));
        ASSERT_EQ(lines.size(), 2u);
        // The two children write in whichever order they get to it.
        const auto has = [&](const std::string& text) {
            return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(text) != std::string::npos;
            });
        };
        // Page 1 reaches the settings program as the argument skin; a count of exactly 1 also
        // shows that the helper was started only once.
        EXPECT_EQ(has("\"--page\",\"skin\""), 1);
        EXPECT_EQ(has("\"--interactive\""), 1);
        EXPECT_FALSE(backend.counters().connected);
        EXPECT_EQ(backend.counters().setups, 0u);
        // The backend goes before the environment is restored: setenv must not run while another
        // thread may be reading the environment.
        backend_.reset();
    }
    ::unsetenv("TESSELINK_PEER_RECORD");
    ::setenv("PATH", path.c_str(), 1);
    if (session.empty()) {
        ::unsetenv("XDG_SESSION_TYPE");
    } else {
        ::setenv("XDG_SESSION_TYPE", session.c_str(), 1);
    }
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &old, nullptr), 0);
}

}  // namespace
}  // namespace Tesselink::X11

namespace Tesselink::X11 {
namespace {

using namespace LoopTesting;

// A display is connected here, but no frame was ever presented. The two requests end differently:
// the menu gets a result with command 0, while the panel is dropped without any event.
TEST_F(X11Loop, WithoutPresentedWindowsAMenuIsRefusedAndAPanelDropped) {
    ASSERT_TRUE(start_server());
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    const auto display = first_display();
    ASSERT_TRUE(display);
    // Remembers how many events there are already, so that the searches and the loop below look
    // only at what these requests cause.
    const std::size_t from = recorder_.events().size();

    // Nothing of the controller is on screen for them to belong to.
    ASSERT_TRUE(backend.show_panel(panel(9), {}));
    ASSERT_TRUE(backend.show_menu(menu(8)));
    const auto refused = recorder_.next(from, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kMenuResult;
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->menu_ticket, 8u);
    EXPECT_EQ(refused->menu_command, 0u);
    // A refusal may reach the sink while its turn goes on to the panel; a second
    // menu's refusal comes from a later turn, once the panel was dealt with.
    const std::size_t second = recorder_.events().size();
    ASSERT_TRUE(backend.show_menu(menu(10)));
    ASSERT_TRUE(recorder_.next(second, [](const NativeSkinBackendEvent& e) {
        return e.kind == NativeSkinBackendEvent::kMenuResult && e.menu_ticket == 10;
    }));
    // The panel went without a word, and neither can be used now.
    const Events after = recorder_.events();
    for (std::size_t i = from; i < after.size(); ++i)
        EXPECT_NE(after[i].kind, NativeSkinBackendEvent::kPanel);
    // Both requests were accepted by the calls above, yet neither may leave anything behind that
    // later calls could still act on.
    EXPECT_FALSE(backend.navigate_menu(8, Linux::MenuNavigation::kNext));
    EXPECT_FALSE(backend.copy_text("你好", 9, 3, false));
    EXPECT_FALSE(backend.request_paste(9, 3));
}

TEST_F(X11Loop, StoppingWaitsForAMenuPreviewOnlyForAMoment) {
    ::unsetenv("DISPLAY");
    std::mutex gate;
    // Holding the gate keeps the preview job blocked at its first line for as long as the test
    // wants.
    std::unique_lock held(gate);
    UI::MenuPreviewState state;
    state.request(1, [&gate] {
        std::lock_guard pass(gate);
        return std::shared_ptr<const UI::MenuPreview>{};
    });
    // The job has to be running before the backend is stopped, or the stop would have nothing to
    // wait for.
    ASSERT_TRUE(eventually([] { return UI::running_menu_preview_jobs() == 1; }));
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    backend.stop();
    // The hanging preview did not hold the backend's stop.
    EXPECT_EQ(UI::running_menu_preview_jobs(), 1u);
    held.unlock();
    // The job refers to the gate on this stack, so the test must not return before the count of
    // running jobs is back to 0.
    EXPECT_TRUE(eventually([] { return UI::running_menu_preview_jobs() == 0; }));
}

}  // namespace
}  // namespace Tesselink::X11
