/*
 * Drives ReportQueue against a SenderDouble that can be held inside a send, and checks order, size
 * bounds, capacity, lock contention, discarding, destruction and a send that throws. In most cases
 * the sender is held before the queue is built, so the queue's thread parks in the send of the
 * initial text while the test fills the queue from its own thread. wait_entered marks that point,
 * release lets the backlog drain, and wait_sent must return before the list of sent texts is
 * compared.
 */
#include "speech/report_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "speech/tests/sender_double.h"

namespace Tesselink::Vemo {
namespace {

using Testing::enqueue_eventually;
using Testing::SenderDouble;
using Strings = std::vector<std::string>;

// The returned function keeps a reference, so the double has to outlive the queue; the cases
// declare it first for that reason.
ReportQueue::SendFunction sending_to(SenderDouble& sender) {
    return [&sender](const std::string& text) { sender.send(text); };
}

TEST(ReportQueue, SendsAcceptedTextsOneAfterAnotherInOrder) {
    SenderDouble sender;
    // Held before the queue exists, because the queue's thread may send "first" as soon as it is
    // constructed.
    sender.hold();
    ReportQueue queue(sending_to(sender), "first");
    ASSERT_TRUE(sender.wait_entered(1));
    EXPECT_TRUE(queue.enqueue("second"));
    EXPECT_TRUE(queue.enqueue("third"));
    sender.release();
    ASSERT_TRUE(sender.wait_sent(3));
    EXPECT_EQ(sender.sent(), (Strings{"first", "second", "third"}));
}

TEST(ReportQueue, TakesTextsOfOneTo2048Bytes) {
    struct Case {
        const char* name;
        std::size_t bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", 0, false},
        {"one byte", 1, true},
        {"largest", 2048, true},
        {"too long", 2049, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // While the sender is inside a send the queue's thread holds no lock, so
            // only the text itself can be refused.
            SenderDouble sender;
            sender.hold();
            ReportQueue queue(sending_to(sender), "stuck");
            ASSERT_TRUE(sender.wait_entered(1));
            EXPECT_EQ(queue.enqueue(std::string(c.bytes, 'e')), c.accepted);
            // The probe shows that a refusal leaves the queue usable. It also ends the drain: a
            // text taken by mistake would be sent before it and show up in the comparison.
            EXPECT_TRUE(queue.enqueue("probe"));
            sender.release();
            // The initial text and the probe make 2; an accepted text of 1 or 2048 bytes makes 3,
            // while 0 or 2049 bytes add nothing.
            ASSERT_TRUE(sender.wait_sent(c.accepted ? 3 : 2));
            const Strings want = c.accepted ? Strings{"stuck", std::string(c.bytes, 'e'), "probe"}
                                            : Strings{"stuck", "probe"};
            EXPECT_EQ(sender.sent(), want);
        }
        {
            // The same bounds hold for the initial text.
            SenderDouble sender;
            ReportQueue queue(sending_to(sender), std::string(c.bytes, 'i'));
            // Nothing holds the sender here, so the queue's thread may have the lock at this
            // moment and a single enqueue could be refused for that alone.
            EXPECT_TRUE(enqueue_eventually(queue, "probe"));
            ASSERT_TRUE(sender.wait_sent(c.accepted ? 2 : 1));
            const Strings want =
                c.accepted ? Strings{std::string(c.bytes, 'i'), "probe"} : Strings{"probe"};
            EXPECT_EQ(sender.sent(), want);
        }
    }
}

TEST(ReportQueue, HoldsAtMostSixtyFourLinesWhileTheSenderIsStuck) {
    SenderDouble sender;
    sender.hold();
    ReportQueue queue(sending_to(sender), "stuck");
    ASSERT_TRUE(sender.wait_entered(1));
    // The sender holds "stuck" outside the queue; 64 more fit, none waits.
    Strings accepted;
    for (int i = 0; i < 65; ++i) {
        std::string text = "line " + std::to_string(i);
        if (queue.enqueue(text)) accepted.push_back(std::move(text));
    }
    ASSERT_EQ(accepted.size(), ReportQueue::kMaxLines);
    EXPECT_FALSE(queue.enqueue("one more"));
    sender.release();
    // The held "stuck" and the 64 queued lines; the 66th send further down shows that draining
    // made room again.
    ASSERT_TRUE(sender.wait_sent(65));
    Strings want{"stuck"};
    want.insert(want.end(), accepted.begin(), accepted.end());
    EXPECT_EQ(sender.sent(), want);
    EXPECT_TRUE(enqueue_eventually(queue, "room again"));
    ASSERT_TRUE(sender.wait_sent(66));
}

TEST(ReportQueue, RefusesAtOnceWhileAnotherThreadHoldsTheLock) {
    SenderDouble sender;
    sender.hold();
    ReportQueue queue(sending_to(sender), "stuck");
    ASSERT_TRUE(sender.wait_entered(1));
    // The predicate below runs only for a queued line, so without this one the lock would not stay
    // held.
    ASSERT_TRUE(queue.enqueue("queued"));

    // discard_if calls its predicate under the queue's lock: a predicate that waits
    // keeps the lock held for as long as the test likes.
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by the test's own mutex, not by the queue's lock: holding says the
    // predicate has been entered, let_go lets it return.
    bool holding = false;
    bool let_go = false;
    std::thread holder([&] {
        queue.discard_if([&](std::string_view) {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return let_go; });
            return false;
        });
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding; }));
    }
    // Returns false without waiting; a wait here would never end, as the holder only
    // lets go after this call.
    EXPECT_FALSE(queue.enqueue("contended"));
    {
        const std::lock_guard lock(mutex);
        let_go = true;
    }
    changed.notify_all();
    // Joined before the next enqueue, so that discard_if has returned and given up the queue's
    // lock. Its predicate answered false, which is why "queued" is still sent.
    holder.join();
    EXPECT_TRUE(queue.enqueue("after"));
    sender.release();
    ASSERT_TRUE(sender.wait_sent(3));
    EXPECT_EQ(sender.sent(), (Strings{"stuck", "queued", "after"}));
}

TEST(ReportQueue, DiscardIfRemovesMatchingLinesAndKeepsTheOrderOfTheRest) {
    SenderDouble sender;
    sender.hold();
    ReportQueue queue(sending_to(sender), "stuck");
    ASSERT_TRUE(sender.wait_entered(1));
    for (const char* text : {"keep 1", "drop 1", "keep 2", "drop 2", "keep 3"})
        ASSERT_TRUE(queue.enqueue(text));
    queue.discard_if([](std::string_view text) { return text.starts_with("drop"); });
    sender.release();
    // "stuck" had already left the queue for the sender; three of the five queued lines remain.
    ASSERT_TRUE(sender.wait_sent(4));
    EXPECT_EQ(sender.sent(), (Strings{"stuck", "keep 1", "keep 2", "keep 3"}));
}

TEST(ReportQueue, DestructionFinishesTheSendInProgressAndDropsTheQueuedLines) {
    SenderDouble sender;
    sender.hold();
    // The third argument runs during destruction. Without its release the reset below would wait
    // for a send that stays held.
    auto queue = std::make_unique<ReportQueue>(sending_to(sender), "in progress",
                                               [&sender] { sender.release(); });
    ASSERT_TRUE(sender.wait_entered(1));
    ASSERT_TRUE(queue->enqueue("queued 1"));
    ASSERT_TRUE(queue->enqueue("queued 2"));
    // The destructor lets the sender go only once the queue has stopped, and waits
    // for the send in progress to finish.
    queue.reset();
    EXPECT_EQ(sender.sent(), Strings{"in progress"});
}

TEST(ReportQueue, KeepsSendingAfterASendThrows) {
    // Atomic, as the callback runs on the queue's thread.
    std::atomic<int> calls{0};
    SenderDouble sender;
    ReportQueue queue(
        [&](const std::string& text) {
            // fetch_add returns the count before the call, so the send of "thrown" sees 0 and
            // throws, and the send of "next" sees 1 and goes through.
            if (calls.fetch_add(1) == 0) throw std::runtime_error("lost");
            sender.send(text);
        },
        "thrown");
    EXPECT_TRUE(enqueue_eventually(queue, "next"));
    ASSERT_TRUE(sender.wait_sent(1));
    EXPECT_EQ(sender.sent(), Strings{"next"});
}

}  // namespace
}  // namespace Tesselink::Vemo
