/*
 * Checks the parts that bound a connection's I/O: NativeXcbInterrupt, which shuts a socket down at
 * a deadline, the NativeXcbIoWatchdog that forwards to the current interrupt, and the
 * XcbSigpipeGuard that keeps writes to a dead socket from ending the process. A Guard arms the
 * interrupt's deadline, and expire() is called with made-up times near it, so the deadline tests
 * need neither sleeping nor an X server. Counting callbacks show when a loop would be woken. The
 * SIGPIPE tests run on fresh threads, since both mask and pending signal are kept per thread.
 */
#include "display/x11/native_xcb_interrupt.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/xcb_sigpipe_guard.h"

namespace Tesselink::X11 {
namespace {

// A socket pair whose first end the interrupt owns (a duplicate, as the
// connection hands it over).
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    // The caller gets a descriptor of its own to give away. A shutdown acts on the socket and not
    // on one descriptor, so the peer sees it although fds[0] stays open.
    int duplicate() const { return ::dup(fds[0]); }
    // True when the interrupt's end was shut down: the peer reads end of file.
    bool shut_down() const {
        // Without waiting, recv gives 0 only at end of file; an open but silent socket gives -1.
        char byte = 0;
        return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
    }
    int fds[2] = {-1, -1};
};

TEST(NativeXcbInterrupt, ExpiresAtItsDeadlineOnce) {
    SocketPair pair;
    auto interrupt = std::make_shared<NativeXcbInterrupt>(pair.duplicate(), 7, 500, nullptr);
    NativeXcbInterrupt::Guard armed(interrupt);
    const auto deadline = interrupt->deadline();
    ASSERT_TRUE(deadline);
    // The deadline itself counts as expired: one millisecond before it nothing happens, exactly at
    // it the socket is shut down.
    EXPECT_FALSE(interrupt->expire(*deadline - 1));
    EXPECT_FALSE(pair.shut_down());
    EXPECT_TRUE(interrupt->expire(*deadline));
    EXPECT_TRUE(pair.shut_down());
    // Firing happens once. Later calls return false, and no deadline is reported any more.
    EXPECT_FALSE(interrupt->expire(*deadline + 1000));
    EXPECT_EQ(interrupt->deadline(), std::nullopt);
    EXPECT_EQ(interrupt->id(), 7u);
}

TEST(NativeXcbInterrupt, NestedGuardsKeepTheOutermostDeadline) {
    int notified = 0;
    // -1 stands for no socket, which is enough where only deadlines and notifications matter.
    auto interrupt = std::make_shared<NativeXcbInterrupt>(-1, 1, 60'000, [&] { ++notified; });
    EXPECT_EQ(interrupt->deadline(), std::nullopt);
    std::optional<std::uint64_t> first;
    {
        NativeXcbInterrupt::Guard outer(interrupt);
        first = interrupt->deadline();
        ASSERT_TRUE(first);
        EXPECT_EQ(notified, 1);
        {
            NativeXcbInterrupt::Guard inner(interrupt);
            // An inner guard does not extend the time: otherwise a chain of nested calls could
            // push the deadline on without end.
            EXPECT_EQ(interrupt->deadline(), first);
        }
        EXPECT_EQ(interrupt->deadline(), first);
        EXPECT_EQ(notified, 1);
    }
    EXPECT_EQ(interrupt->deadline(), std::nullopt);
    // One notification when the outermost guard armed and one when it ended; the inner guard
    // caused none.
    EXPECT_EQ(notified, 2);
}

TEST(NativeXcbInterrupt, ADeadlineThatWouldOverflowSaturates) {
    constexpr std::uint64_t far = NativeXcbInterrupt::kFarDeadline;
    struct Case {
        const char* name;
        std::uint64_t now;
        std::uint32_t io;
        std::uint64_t want;
    };
    // far - 1000 plus 1000 is exactly far; far - 999 plus 1000 would be far + 1 and is held at
    // far. In the last row a plain 64-bit sum would wrap to 0, a deadline already long past.
    const Case cases[] = {
        {"ordinary", 5000, 1000, 6000},
        {"lands on the far deadline", far - 1000, 1000, far},
        {"one past it", far - 999, 1000, far},
        {"at the end of time", ~std::uint64_t{0}, 1, far},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NativeXcbInterrupt::deadline_after(c.now, c.io), c.want);
    }
    // The far deadline is a real one: reported and expirable.
    auto interrupt = std::make_shared<NativeXcbInterrupt>(-1, 1, ~std::uint32_t{0}, nullptr);
    NativeXcbInterrupt::Guard armed(interrupt);
    ASSERT_TRUE(interrupt->deadline());
    EXPECT_FALSE(interrupt->expire(*interrupt->deadline() - 1));
    // Sums are capped at far, so far is at or after any deadline that was armed.
    EXPECT_TRUE(interrupt->expire(far));
}

TEST(NativeXcbInterrupt, StaysFiredUnderALiveGuard) {
    auto interrupt = std::make_shared<NativeXcbInterrupt>(-1, 1, 1000, nullptr);
    {
        NativeXcbInterrupt::Guard armed(interrupt);
        // Firing is final: it clears the deadline under the live guard, and neither a nested guard
        // nor one made after all others ended arms it again.
        interrupt->interrupt();
        EXPECT_EQ(interrupt->deadline(), std::nullopt);
        NativeXcbInterrupt::Guard again(interrupt);
        EXPECT_EQ(interrupt->deadline(), std::nullopt);
    }
    EXPECT_EQ(interrupt->deadline(), std::nullopt);
    EXPECT_FALSE(interrupt->expire(~std::uint64_t{0} - 1));
    NativeXcbInterrupt::Guard later(interrupt);
    EXPECT_EQ(interrupt->deadline(), std::nullopt);
    EXPECT_TRUE(interrupt->interrupted());
}

TEST(NativeXcbInterrupt, EmptyGuardAndThrowingNotifyAreHarmless) {
    { NativeXcbInterrupt::Guard nothing(nullptr); }
    // The callback throws when the guard arms, and the exception must not come out of the guard:
    // the deadline is still set below.
    auto interrupt = std::make_shared<NativeXcbInterrupt>(
        -1, 1, 1000, [] { throw std::runtime_error("loop gone"); });
    NativeXcbInterrupt::Guard armed(interrupt);
    EXPECT_TRUE(interrupt->deadline());
    // Ends the guard ahead of its scope; its destructor later finds nothing left to end.
    armed.disarm();
    EXPECT_EQ(interrupt->deadline(), std::nullopt);
}

TEST(NativeXcbInterrupt, KeepsAtMostFourLiveFlags) {
    auto interrupt = std::make_shared<NativeXcbInterrupt>(-1, 1, 1000, nullptr);
    std::vector<std::shared_ptr<std::atomic<bool>>> flags;
    for (int i = 0; i < 5; ++i) flags.push_back(std::make_shared<std::atomic<bool>>(true));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(interrupt->watch_flag(flags[i])) << i;
    // Four flags are held and all are still true, so there is no place to reuse. A null flag is
    // refused as well.
    EXPECT_FALSE(interrupt->watch_flag(flags[4]));
    EXPECT_FALSE(interrupt->watch_flag(nullptr));

    flags[1]->store(false);  // its owner is done with it
    EXPECT_TRUE(interrupt->watch_flag(flags[4]));
    // This drops the only owner. The interrupt does not keep a flag alive, so the place becomes
    // free for the sixth.
    flags[2].reset();  // its owner is gone
    auto sixth = std::make_shared<std::atomic<bool>>(true);
    EXPECT_TRUE(interrupt->watch_flag(sixth));

    flags[1]->store(true);  // dropped from the list: firing leaves it alone
    interrupt->interrupt();
    // Held at this point are 0, 3, 4 and the sixth, and each must fall. flags[2] is null and
    // cannot be read.
    EXPECT_FALSE(flags[0]->load());
    EXPECT_TRUE(flags[1]->load());
    EXPECT_FALSE(flags[3]->load());
    EXPECT_FALSE(flags[4]->load());
    EXPECT_FALSE(sixth->load());

    auto late = std::make_shared<std::atomic<bool>>(true);
    // After firing, a flag is refused but also cleared, so an owner who comes late still sees the
    // loss.
    EXPECT_FALSE(interrupt->watch_flag(late));
    EXPECT_FALSE(late->load());
}

TEST(NativeXcbIoWatchdog, ForwardsToTheCurrentInterrupt) {
    EXPECT_THROW(NativeXcbIoWatchdog(0, nullptr), std::invalid_argument);
    int notified = 0;
    NativeXcbIoWatchdog watchdog(250, [&] { ++notified; });
    EXPECT_EQ(watchdog.settings().io_deadline_ms, 250u);
    EXPECT_EQ(watchdog.next_deadline(), std::nullopt);
    EXPECT_FALSE(watchdog.expire(~std::uint64_t{0} - 1));

    SocketPair pair;
    // The interrupt gets no callback of its own, so notified counts only the watchdog's calls: one
    // for each watch().
    auto interrupt = std::make_shared<NativeXcbInterrupt>(pair.duplicate(), 3, 250, nullptr);
    watchdog.watch(interrupt);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(watchdog.current(), interrupt);
    EXPECT_EQ(watchdog.next_deadline(), std::nullopt);

    NativeXcbInterrupt::Guard armed(interrupt);
    const auto deadline = watchdog.next_deadline();
    ASSERT_TRUE(deadline);
    // The deadline lies 250 ms after arming; the 50 ms less allow for time passed since then.
    EXPECT_GE(*deadline, NativeXcbInterrupt::now_ms() + 200);
    EXPECT_FALSE(watchdog.expire(*deadline - 1));
    EXPECT_TRUE(watchdog.expire(*deadline));
    EXPECT_TRUE(pair.shut_down());

    watchdog.watch(nullptr);
    EXPECT_EQ(watchdog.current(), nullptr);
    EXPECT_EQ(notified, 2);
}

// A loop reading checks hears of a connection's guards only when it must look
// again: an armed deadline before the check it holds. A guard that ends, and
// guards armed while it holds an earlier check, notify nobody; the check it
// holds then stands.
TEST(NativeXcbIoWatchdog, NotifiesOnlyForADeadlineBeforeTheLoopsCheck) {
    int notified = 0;
    NativeXcbIoWatchdog watchdog(60'000, [&] { ++notified; });
    // Passing on the watchdog's own notify lets it see each arming and decide whether the loop
    // needs to hear of it.
    auto interrupt =
        std::make_shared<NativeXcbInterrupt>(-1, 1, 60'000, watchdog.settings().notify);
    watchdog.watch(interrupt);
    EXPECT_EQ(notified, 1);
    // Asking also tells the watchdog what the loop now holds. Here that is no check at all, so the
    // next armed deadline has to notify.
    EXPECT_EQ(watchdog.next_check(), std::nullopt);

    std::optional<std::uint64_t> first;
    {
        NativeXcbInterrupt::Guard guard(interrupt);
        EXPECT_EQ(notified, 2) << "the loop held no check";
        // From now on the loop holds this time, and it will look again then without being told.
        first = watchdog.next_check();
        ASSERT_TRUE(first);
        EXPECT_EQ(first, interrupt->deadline());
    }
    EXPECT_EQ(notified, 2) << "an ended guard leaves the loop's check harmless";
    EXPECT_EQ(watchdog.next_check(), first) << "the check stands";
    EXPECT_EQ(watchdog.next_deadline(), std::nullopt) << "nothing is armed";
    {
        NativeXcbInterrupt::Guard guard(interrupt);
        EXPECT_EQ(notified, 2) << "armed after the check the loop holds";
        // Asking again replaces the old check by the deadline armed now, which is not earlier than
        // the first.
        const auto second = watchdog.next_check();
        ASSERT_TRUE(second);
        EXPECT_GE(*second, *first);
        EXPECT_EQ(second, interrupt->deadline());
        EXPECT_TRUE(watchdog.expire(*second));
    }
    EXPECT_EQ(notified, 2);
    // A lost connection takes its standing check with it.
    watchdog.watch(nullptr);
    EXPECT_EQ(notified, 3);
    EXPECT_EQ(watchdog.next_check(), std::nullopt);

    // Without a callback the settings carry an empty function and not a wrapper around nothing.
    EXPECT_FALSE(NativeXcbIoWatchdog(60'000, nullptr).settings().notify);
}

// The thread's SIGPIPE state, as a test reads it.
struct PipeState {
    bool blocked = false;
    bool pending = false;
    bool operator==(const PipeState&) const = default;
};

// With a null set pthread_sigmask changes nothing and only reports the mask, so reading the state
// does not disturb it.
PipeState pipe_state() {
    sigset_t mask, pending;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    ::sigpending(&pending);
    return {sigismember(&mask, SIGPIPE) == 1, sigismember(&pending, SIGPIPE) == 1};
}

void block_pipe(bool block) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    ::pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// Takes every pending SIGPIPE without waiting. It has to run before block_pipe(false), which would
// otherwise deliver the signal and end the process.
void drain_pipe() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    const timespec zero{0, 0};
    while (::sigtimedwait(&set, nullptr, &zero) == SIGPIPE) {
    }
}

// Each case on a thread of its own, since the guard acts per thread.
template <typename Body>
void on_fresh_thread(Body body) {
    // Joins before it returns, so the body may refer to the caller's locals.
    std::thread(body).join();
}

TEST(XcbSigpipeGuard, LeavesTheThreadAsItFoundIt) {
    struct Case {
        const char* name;
        bool blocked_before;
        bool pending_before;
        bool raise_inside;
        PipeState after;
    };
    // The outcome depends on the state before the guard. A signal raised inside is drained if the
    // thread had SIGPIPE unblocked, but left pending if the thread had blocked it itself, since it
    // may want to take it.
    const Case cases[] = {
        {"clean thread, signal drained", false, false, true, {false, false}},
        {"clean thread, nothing raised", false, false, false, {false, false}},
        {"blocked before: its signal stays", true, false, true, {true, true}},
        {"pending before stays pending", true, true, false, {true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        on_fresh_thread([&] {
            // Blocking comes before raising; the other way round the signal would end the process.
            if (c.blocked_before) block_pipe(true);
            if (c.pending_before) ::pthread_kill(::pthread_self(), SIGPIPE);
            {
                XcbSigpipeGuard guard;
                EXPECT_TRUE(pipe_state().blocked);
                if (c.raise_inside) ::pthread_kill(::pthread_self(), SIGPIPE);
            }
            // Compared after the guard has ended and before the cleanup below changes the state.
            EXPECT_EQ(pipe_state(), c.after);
            drain_pipe();
            block_pipe(false);
        });
    }
}

TEST(XcbSigpipeGuard, KeepsSigpipeBlockedUntilTheLastGuardOfTheThreadEnds) {
    on_fresh_thread([] {
        // Held by pointer so that the older can end first, which scopes alone would not allow.
        auto older = std::make_unique<XcbSigpipeGuard>();
        auto newer = std::make_unique<XcbSigpipeGuard>();
        EXPECT_EQ(XcbSigpipeGuard::live_on_this_thread(), 2);
        older.reset();
        EXPECT_TRUE(pipe_state().blocked);
        // A write to a peer that hung up, as a shut-down X socket gives.
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ::close(fds[1]);
        // The peer is closed, so the write fails with EPIPE and raises SIGPIPE; being blocked, the
        // signal stays pending.
        EXPECT_EQ(::write(fds[0], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
        ::close(fds[0]);
        EXPECT_EQ(pipe_state(), (PipeState{true, true}));
        newer.reset();
        // The thread started with SIGPIPE unblocked, so the last guard takes the pending signal
        // and then restores the mask.
        EXPECT_EQ(pipe_state(), (PipeState{false, false}));
        EXPECT_EQ(XcbSigpipeGuard::live_on_this_thread(), 0);
    });
}

}  // namespace
}  // namespace Tesselink::X11
