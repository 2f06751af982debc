/*
 * Submits actions from a display thread while an owner loop runs the hand-off's ports on another,
 * and checks what reaches the recorder. An action whose post is accepted travels as a task of its
 * own; a refused one waits in a slot until a drain, queued through the unbounded port, delivers
 * it. The tests steer the loop with refuse(), which picks the path, and hold(), which keeps queued
 * tasks from running so that the slots can be examined. They call settle() before reading what was
 * delivered. The last test compares the hand-off with a model after every random step.
 */
#include "speech/native_role_action_handoff.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "speech/tests/handoff_model.h"
#include "speech/tests/owner_loop.h"

namespace Tesselink::Linux::Asr {
namespace {

using Testing::Action;
using Testing::OwnerLoop;
using Actions = std::vector<Action>;

// The role's side of the hand-off on a real owner thread: what was delivered there
// and how often the hand-off gave up.
struct Recorder {
    std::mutex mutex;
    Actions delivered;
    int unavailable = 0;
    bool off_loop = false;  // a port ran on another thread
};

// The lambdas keep references, so the loop and the recorder must outlive the hand-off. The tests
// declare them before it, and locals are destroyed in reverse order.
NativeRoleActionHandoff::Ports ports_for(OwnerLoop& loop, Recorder& recorder) {
    return {[&loop](std::function<void()> task) { return loop.post(std::move(task)); },
            [&loop, &recorder](const Action& action) {
                const std::lock_guard lock(recorder.mutex);
                // Accumulated with |= so that one call on the wrong thread stays on record however
                // many correct ones follow.
                recorder.off_loop |= !loop.on_loop();
                recorder.delivered.push_back(action);
            },
            [&loop](std::function<void()> task) { loop.post_unbounded(std::move(task)); },
            [&loop, &recorder] {
                const std::lock_guard lock(recorder.mutex);
                recorder.off_loop |= !loop.on_loop();
                ++recorder.unavailable;
            }};
}

// Submits from a thread of its own, as the capsule's display thread does.
void submit_from_display(NativeRoleActionHandoff& handoff, const Actions& actions) {
    std::thread display([&] {
        for (const auto& action : actions) handoff.submit(action);
    });
    // After the join every submit() has returned, so slots and post counts can be checked at once.
    display.join();
}

TEST(NativeRoleActionHandoff, NeedsAllFourPorts) {
    OwnerLoop loop;
    Recorder recorder;
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        // Built anew on each turn, because the constructor takes the ports by move and the turn
        // before cleared one of them.
        auto ports = ports_for(loop, recorder);
        if (missing == 0) ports.post = nullptr;
        if (missing == 1) ports.deliver = nullptr;
        if (missing == 2) ports.post_unbounded = nullptr;
        if (missing == 3) ports.unavailable = nullptr;
        try {
            NativeRoleActionHandoff handoff(std::move(ports));
            ADD_FAILURE() << "constructed without a port";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "native ASR action handoff ports");
        }
    }
}

TEST(NativeRoleActionHandoff, DeliversAcceptedActionsInOrderOneTaskEach) {
    OwnerLoop loop;
    Recorder recorder;
    NativeRoleActionHandoff handoff(ports_for(loop, recorder));
    const Actions actions = {
        {1, 1, false, false}, {1, 1, true, false}, {1, 2, false, true}, {2, 0, false, false}};
    submit_from_display(handoff, actions);
    loop.settle();
    EXPECT_EQ(recorder.delivered, actions);
    EXPECT_EQ(loop.posts(), 4);
    EXPECT_EQ(loop.unbounded_posts(), 1);  // settle's own
    EXPECT_FALSE(recorder.off_loop);
}

// A cancel outranks a copy and a copy outranks a plain action, whichever came first. The flags are
// not combined: copy then cancel for 3/7 leaves {3, 7, true, false}, and the copy is gone.
TEST(NativeRoleActionHandoff, MergesRefusedActionsOfOnePresentation) {
    struct Case {
        const char* name;
        Actions submitted;
        Action waiting;
    };
    const Case cases[] = {
        {"cancel then copy", {{3, 7, true, false}, {3, 7, false, true}}, {3, 7, true, false}},
        {"copy then cancel", {{3, 7, false, true}, {3, 7, true, false}}, {3, 7, true, false}},
        {"copy then plain", {{3, 7, false, true}, {3, 7, false, false}}, {3, 7, false, true}},
        {"plain then copy", {{3, 7, false, false}, {3, 7, false, true}}, {3, 7, false, true}},
        {"plain then plain", {{3, 7, false, false}, {3, 7, false, false}}, {3, 7, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnerLoop loop;
        Recorder recorder;
        NativeRoleActionHandoff handoff(ports_for(loop, recorder));
        loop.refuse(true);
        // Without the hold the drain could empty the slot before pending() is read.
        loop.hold(true);
        submit_from_display(handoff, c.submitted);
        const auto slots = handoff.pending();
        EXPECT_EQ(slots[0], c.waiting);
        for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_FALSE(slots[i]);
        EXPECT_EQ(loop.unbounded_posts(), 1);  // one drain for both
        loop.hold(false);
        loop.settle();
        EXPECT_EQ(recorder.delivered, Actions{c.waiting});
        EXPECT_EQ(recorder.unavailable, 0);
    }
}

TEST(NativeRoleActionHandoff, NinthPresentationLosesEverythingAndReportsOnce) {
    OwnerLoop loop;
    Recorder recorder;
    NativeRoleActionHandoff handoff(ports_for(loop, recorder));
    loop.refuse(true);
    loop.hold(true);
    Actions actions;
    // Each round is a presentation of its own, so nothing merges and round 9 finds no slot left.
    // Round 10 is a cancel, to show that even the highest-ranking action is dropped after the
    // overflow.
    for (std::uint64_t round = 1; round <= 9; ++round) actions.push_back({1, round, false, false});
    actions.push_back({1, 10, true, false});  // dropped: the hand-off has overflowed
    submit_from_display(handoff, actions);
    // The overflow itself empties the slots; the drain is still held at this point. The report
    // waits for that drain, so it arrives on the owner's thread.
    for (const auto& slot : handoff.pending()) EXPECT_FALSE(slot);
    loop.hold(false);
    loop.settle();
    EXPECT_TRUE(recorder.delivered.empty());
    EXPECT_EQ(recorder.unavailable, 1);
    EXPECT_FALSE(recorder.off_loop);

    // The drain clears the overflow: the next refused action waits and arrives.
    submit_from_display(handoff, {{1, 11, false, false}});
    loop.settle();
    EXPECT_EQ(recorder.delivered, (Actions{{1, 11, false, false}}));
    EXPECT_EQ(recorder.unavailable, 1);
}

TEST(NativeRoleActionHandoff, NothingAfterClose) {
    OwnerLoop loop;
    Recorder recorder;
    NativeRoleActionHandoff handoff(ports_for(loop, recorder));
    // The close is queued first; a direct task and a drain posted while it waits run
    // after it.
    loop.hold(true);
    // Goes through the unbounded port of the loop, so it does not add to posts(), which is checked
    // below.
    loop.post_unbounded([&] { handoff.close(); });
    submit_from_display(handoff, {{1, 1, false, false}});
    loop.refuse(true);
    submit_from_display(handoff, {{1, 2, false, false}});
    loop.refuse(false);
    // One accepted and one refused: posts() counts attempts, so the second action did try the
    // direct path before it went to a slot.
    EXPECT_EQ(loop.posts(), 2);
    loop.hold(false);
    loop.settle();
    EXPECT_TRUE(recorder.delivered.empty());
    // The loop accepts posts again by now, so an unchanged count means that the submit stopped
    // before the port, not that the port refused it.
    const int posts = loop.posts();
    submit_from_display(handoff, {{1, 4, false, false}});
    EXPECT_EQ(loop.posts(), posts);  // dropped before any post
    loop.settle();
    EXPECT_TRUE(recorder.delivered.empty());
    EXPECT_EQ(recorder.unavailable, 0);
}

TEST(NativeRoleActionHandoff, FollowsItsModelThroughRandomSequences) {
    std::mt19937 random(20261228);
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        Testing::HandoffModel model;
        Testing::HandoffDriver real;
        for (int step = 0; step < 60; ++step) {
            // Of ten choices six submit, three run a queued task and one closes, but only one time
            // in eight. That is about one close in 80 steps, so with 60 steps many runs never
            // close and others go on submitting after a close.
            const int choice = static_cast<int>(random() % 10);
            if (choice < 6) {
                // Braced initialisers are evaluated left to right, so the fixed seed gives the
                // same actions each time. Three generations by eleven rounds make 33
                // presentations: few enough to repeat and merge, enough to run out of slots.
                const Action action{random() % 3, random() % 11, random() % 3 == 0,
                                    random() % 3 == 0};
                const bool accepted = random() % 3 == 0;
                model.submit(action, accepted);
                real.submit(action, accepted);
            } else if (choice < 9) {
                model.run_next();
                real.run_next();
            } else if (random() % 8 == 0) {
                model.close();
                real.close();
            }
            // Compared after each step, so a failure stops at the first step where the two part,
            // with the run number in the trace.
            ASSERT_EQ(real.waiting(), model.waiting());
            ASSERT_EQ(real.delivered, model.delivered);
            ASSERT_EQ(real.unavailable, model.unavailable);
            ASSERT_EQ(real.queued(), model.queued());
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
