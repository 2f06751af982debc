/*
 * Checks the lines that speech actions send to the service, and the dispatcher that queues them
 * and delivers them from a worker thread. A service double listens in a temporary runtime
 * directory and records what arrives, so tests compare received messages with the requests made. A
 * true result from dispatch means that the line was queued, not that it was delivered. Requests
 * are accepted only between start() and stop(), and only while the queue has room.
 */
#include "host/linux_speech_action_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/service_line.h"
#include "display/x11/tests/task_threads.h"
#include "host/tests/health_test_loop.h"
#include "tests/peers/service_peer.h"

namespace Tesselink::Linux {
namespace {

using Peers::ServicePeer;
using Testing::ScopedRuntimeDirectory;

// The bytes of every message the service double received, once `count` arrived.
std::vector<std::string> received(const ServicePeer& peer, std::size_t count) {
    // Stays empty when fewer than the wanted number arrive in time, so the caller's comparison
    // fails and shows an empty list.
    std::vector<std::string> bytes;
    if (const auto messages = peer.wait_for_messages(count))
        for (const auto& message : *messages) bytes.push_back(message.bytes);
    return bytes;
}

// Codes 11 and 18 lie just outside the range on either side. The touch keyboard line has no line
// feed, unlike the others, and the bytes are compared exactly.
TEST(SpeechActionLine, HasALineForCodesTwelveToSeventeenOnly) {
    struct Case {
        std::uint32_t code;
        std::optional<std::string_view> line;
    };
    const Case cases[] = {
        {11, std::nullopt},      {12, "OPEN_TOUCH_KEYBOARD_26"},
        {13, "SPEECH_TOGGLE\n"}, {14, "SPEECH_BEGIN\n"},
        {15, "SPEECH_END\n"},    {16, "SPEECH_PREPARE\n"},
        {17, "SPEECH_CANCEL\n"}, {18, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(speech_action_line(c.code), c.line);
    }
}

TEST(LinuxSpeechActionDispatcher, DeliversEachActionInOrderOverItsOwnConnection) {
    const ScopedRuntimeDirectory runtime;
    const ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());
    LinuxSpeechActionDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.start());
    EXPECT_TRUE(dispatcher.dispatch(kSpeechActionToggle));
    EXPECT_TRUE(dispatcher.dispatch(12));
    // Has no action code but goes through the same queue, so it keeps its place between the
    // actions around it.
    EXPECT_TRUE(dispatcher.dismiss_error());
    EXPECT_TRUE(dispatcher.dispatch(17));
    const std::vector<std::string> want = {"SPEECH_TOGGLE\n", "OPEN_TOUCH_KEYBOARD_26",
                                           "SPEECH_DISMISS_ERROR\n", "SPEECH_CANCEL\n"};
    EXPECT_EQ(received(peer, 4), want);
    // Waiting for a fifth message, and not getting one, shows that no line was sent twice.
    EXPECT_FALSE(peer.wait_for_messages(5, std::chrono::milliseconds(300)));
}

// With nothing queued the worker sleeps without a deadline: none of three half
// seconds sees it wake (a timed wait would wake it several times in each), and a
// later action still goes out at once.
TEST(LinuxSpeechActionDispatcher, SleepsWhileNothingIsQueued) {
    const ScopedRuntimeDirectory runtime;
    const ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());
    LinuxSpeechActionDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.start());
    pid_t worker = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The worker may not yet carry its name when start() returns, so it is looked up again until
    // it appears or ten seconds have passed.
    while ((worker = X11::LoopTesting::thread_named("tl-speech")) == 0 &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_NE(worker, 0);
    // The quietest of the windows counts, because a single stray wake on a busy machine says
    // nothing about a timer. While the value is empty it differs from 0, so the first window
    // always runs; a window without a wake ends the loop early.
    std::optional<std::uint64_t> fewest;
    for (int window = 0; window < 3 && fewest != 0u; ++window) {
        const auto before = X11::LoopTesting::context_switches(::getpid(), worker);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto after = X11::LoopTesting::context_switches(::getpid(), worker);
        ASSERT_TRUE(before && after);
        // A thread that wakes and goes back to sleep adds a voluntary switch. Involuntary ones
        // only mean that the scheduler took the processor away, so they are left out.
        const std::uint64_t woke = after->voluntary - before->voluntary;
        if (!fewest || woke < *fewest) fewest = woke;
    }
    EXPECT_EQ(fewest, 0u) << "the idle worker woke in every half second";
    EXPECT_TRUE(dispatcher.dispatch(kSpeechActionToggle));
    EXPECT_EQ(received(peer, 1), std::vector<std::string>{"SPEECH_TOGGLE\n"});
    dispatcher.stop();
    // Finding no thread of that name shows that stop() waits until the worker has ended.
    EXPECT_EQ(X11::LoopTesting::thread_named("tl-speech"), 0);
}

TEST(LinuxSpeechActionDispatcher, RefusesUnknownCodesAndRequestsOutsideStartAndStop) {
    const ScopedRuntimeDirectory runtime;
    const ServicePeer peer({runtime.path()});
    ASSERT_TRUE(peer.started());
    LinuxSpeechActionDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.dispatch(kSpeechActionToggle));
    EXPECT_FALSE(dispatcher.dismiss_error());
    ASSERT_TRUE(dispatcher.start());
    EXPECT_FALSE(dispatcher.dispatch(11));
    EXPECT_FALSE(dispatcher.dispatch(18));
    dispatcher.stop();
    // A second stop() has to be harmless.
    dispatcher.stop();
    EXPECT_FALSE(dispatcher.dispatch(kSpeechActionToggle));
    // None of the refused requests may have reached the service. The later start then shows that a
    // stopped dispatcher can be used again and has kept nothing from before, since SPEECH_BEGIN is
    // the first message to arrive.
    EXPECT_FALSE(peer.wait_for_messages(1, std::chrono::milliseconds(300)));
    ASSERT_TRUE(dispatcher.start());
    EXPECT_TRUE(dispatcher.dispatch(14));
    EXPECT_EQ(received(peer, 1), std::vector<std::string>{"SPEECH_BEGIN\n"});
}

TEST(LinuxSpeechActionDispatcher, HoldsAtMostThirtyTwoPendingLines) {
    const ScopedRuntimeDirectory runtime;
    // Every connection meets a full backlog, so no line is ever delivered; the queue
    // fills while the worker fails them one after another.
    const ServicePeer peer({runtime.path(), ServicePeer::Mode::never_accepting});
    ASSERT_TRUE(peer.started());
    LinuxSpeechActionDispatcher dispatcher;
    ASSERT_TRUE(dispatcher.start());
    // The bound of 64 ends the loop even if the queue never refused a line; the check for at most
    // 34 would then fail.
    int queued = 0;
    while (queued < 64 && dispatcher.dispatch(kSpeechActionToggle)) ++queued;
    // One or two lines may already be with the worker; never more than 32 wait.
    EXPECT_GE(queued, 32);
    EXPECT_LE(queued, 34);
    EXPECT_FALSE(dispatcher.dispatch(kSpeechActionToggle));
    // The worker drains the failed lines; the queue takes lines again once it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Room appears only when the worker gives up on a line, at a moment the test cannot know, so
    // it keeps asking until a line is taken or the deadline passes.
    bool accepted_again = false;
    while (!accepted_again && std::chrono::steady_clock::now() < deadline) {
        accepted_again = dispatcher.dispatch(kSpeechActionToggle);
        if (!accepted_again) std::this_thread::yield();
    }
    EXPECT_TRUE(accepted_again);
    EXPECT_TRUE(peer.messages().empty());
}

TEST(SendServiceLine, FailsWithoutAListenerAndWithoutARuntimeDirectory) {
    {
        // The directory exists but nobody listens in it. Sending directly reports the failure,
        // while dispatch still returns true because it only queues. The dispatcher then goes out
        // of scope without stop(), so its destructor has to end the worker, perhaps in the middle
        // of a failing line.
        const ScopedRuntimeDirectory runtime;
        EXPECT_FALSE(send_service_line("SPEECH_TOGGLE\n", 500, 200));
        LinuxSpeechActionDispatcher dispatcher;
        ASSERT_TRUE(dispatcher.start());
        EXPECT_TRUE(dispatcher.dispatch(kSpeechActionToggle));
    }
    const ScopedRuntimeDirectory runtime;
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_FALSE(send_service_line("SPEECH_TOGGLE\n", 500, 200));
}

}  // namespace
}  // namespace Tesselink::Linux
