/*
 * Checks the queue between event producers and a controller that may refuse. An emitted event goes
 * straight to the sink while nothing waits; after a refusal it and its successors queue until a
 * drain delivers them in order. An offered event bypasses the queue and is not stored. Waiting
 * display events, and applied events for the same role and surface, are replaced in place, while
 * an event that finds no room throws a lost connection.
 */
#include "display/x11/native_event_outbox.h"

#include <gtest/gtest.h>

#include <vector>

#include "display/x11/native_xcb_errors.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativeSkinBackendEvent;

// A controller that takes events only while `accepting`; it records what it took.
struct Controller {
    bool accepting = true;
    int offers = 0;
    std::vector<NativeSkinBackendEvent> taken;
    // The sink captures this controller, so it must outlive the outbox. `offers` counts refusals
    // too, which lets a test tell an event that was tried and refused from one that was queued
    // untried.
    NativeEventOutbox::Sink sink() {
        return [this](NativeSkinBackendEvent event) {
            ++offers;
            if (!accepting) return false;
            taken.push_back(std::move(event));
            return true;
        };
    }
};

// `role` and `resource`, stored as the ticket's id, decide whether two applied events merge. The
// generation mostly serves as a label by which the tests recognise an event in the queue.
NativeSkinBackendEvent event(std::uint32_t kind, std::uint64_t generation = 0,
                             std::uint32_t role = 0, std::uint64_t resource = 0,
                             std::uint64_t token = 0) {
    NativeSkinBackendEvent e;
    e.kind = kind;
    e.generation = generation;
    e.role = role;
    e.ticket.id = resource;
    e.token = token;
    return e;
}

// The key tells two display events apart. The generation stays 0, so a display event appears as 0
// in the expected queues below.
NativeSkinBackendEvent display(const std::string& key) {
    NativeSkinBackendEvent e = event(NativeSkinBackendEvent::kDisplay);
    e.candidate_target.key = key;
    return e;
}

TEST(EventOutbox, DeliversAtOnceWhileTheControllerTakes) {
    Controller controller;
    NativeEventOutbox outbox(controller.sink());
    outbox.emit(event(NativeSkinBackendEvent::kIntent));
    EXPECT_EQ(controller.taken.size(), 1u);
    EXPECT_EQ(outbox.size(), 0u);
}

TEST(EventOutbox, RefusedEventsWaitInOrderAndDrainLater) {
    Controller controller;
    controller.accepting = false;
    NativeEventOutbox outbox(controller.sink());
    outbox.emit(event(NativeSkinBackendEvent::kStaged, 1));
    EXPECT_EQ(outbox.size(), 1u);
    // Once something waits, later events queue behind it without being offered.
    outbox.emit(event(NativeSkinBackendEvent::kSurfaceReleased, 2));
    EXPECT_EQ(controller.offers, 1);
    // The refused head stays in place and the drain reports false, so a later drain can start with
    // the same event.
    EXPECT_FALSE(outbox.drain());
    controller.accepting = true;
    EXPECT_TRUE(outbox.drain());
    ASSERT_EQ(controller.taken.size(), 2u);
    EXPECT_EQ(controller.taken[0].generation, 1u);
    EXPECT_EQ(controller.taken[1].generation, 2u);
}

TEST(EventOutbox, AnOfferedEventGoesPastTheQueueAndIsNeverKept) {
    Controller controller;
    controller.accepting = false;
    NativeEventOutbox outbox(controller.sink());
    outbox.emit(event(NativeSkinBackendEvent::kStaged, 1));
    // A refused offer leaves the queue at one event, so the return value is the caller's sole sign
    // that event 2 was not taken.
    EXPECT_FALSE(outbox.offer(event(NativeSkinBackendEvent::kIntent, 2)));
    EXPECT_EQ(outbox.size(), 1u);
    controller.accepting = true;
    // Event 3 is taken while event 1 still waits, so the controller sees them as 3, 1 and not in
    // the order they were made.
    EXPECT_TRUE(outbox.offer(event(NativeSkinBackendEvent::kMotion, 3)));
    EXPECT_TRUE(outbox.drain());
    ASSERT_EQ(controller.taken.size(), 2u);
    EXPECT_EQ(controller.taken[0].generation, 3u);
    EXPECT_EQ(controller.taken[1].generation, 1u);
}

TEST(EventOutbox, KeepsOnlyTheNewestDisplayAndPresentedStates) {
    // The place in the queue matters as well as the count. Display a, intent 7, display b must
    // give 0, 7; appending b at the tail would give 7, 0. In the same way the second applied event
    // takes the slot ahead of intent 9.
    const struct Case {
        const char* name;
        std::vector<NativeSkinBackendEvent> emitted;
        std::vector<std::uint64_t> queued_generations;  // in queue order
    } cases[] = {
        {"two display states: the newer at the older's place",
         {display("a"), event(NativeSkinBackendEvent::kIntent, 7), display("b")},
         {0, 7}},
        {"presented for both roles of a pair stay apart",
         {event(NativeSkinBackendEvent::kApplied, 3, 0, 10),
          event(NativeSkinBackendEvent::kApplied, 3, 1, 11)},
         {3, 3}},
        {"presented for the same role and surface replaces",
         {event(NativeSkinBackendEvent::kApplied, 3, 1, 11),
          event(NativeSkinBackendEvent::kIntent, 9),
          event(NativeSkinBackendEvent::kApplied, 3, 1, 11, 55)},
         {3, 9}},
        {"presented for another surface of the role does not",
         {event(NativeSkinBackendEvent::kApplied, 3, 1, 11),
          event(NativeSkinBackendEvent::kApplied, 3, 1, 12)},
         {3, 3}},
        {"other kinds never merge",
         {event(NativeSkinBackendEvent::kSurfaceReleased, 3, 1, 11),
          event(NativeSkinBackendEvent::kSurfaceReleased, 3, 1, 11)},
         {3, 3}},
    };
    for (const Case& c : cases) {
        Controller controller;
        controller.accepting = false;
        NativeEventOutbox outbox(controller.sink());
        for (const NativeSkinBackendEvent& e : c.emitted) outbox.emit(e);
        std::vector<std::uint64_t> generations;
        for (const NativeSkinBackendEvent& e : outbox.queued()) generations.push_back(e.generation);
        EXPECT_EQ(generations, c.queued_generations) << c.name;
    }
    // Generations can't show which of two merged events survived, since both carry the same one.
    // The key and the token can: b and 2 belong to the later events.
    Controller controller;
    controller.accepting = false;
    NativeEventOutbox outbox(controller.sink());
    outbox.emit(display("a"));
    outbox.emit(display("b"));
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox.queued().front().candidate_target.key, "b");
    NativeEventOutbox presented(controller.sink());
    presented.emit(event(NativeSkinBackendEvent::kApplied, 3, 1, 11, 1));
    presented.emit(event(NativeSkinBackendEvent::kApplied, 3, 1, 11, 2));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented.queued().front().token, 2u);
}

TEST(EventOutbox, TheSeventeenthWaitingEventCostsTheConnection) {
    Controller controller;
    controller.accepting = false;
    NativeEventOutbox outbox(controller.sink());
    // Intent events don't merge, so each takes a slot of its own and the loop fills the queue
    // exactly.
    for (std::uint64_t i = 0; i < NativeEventOutbox::kCapacity; ++i)
        outbox.emit(event(NativeSkinBackendEvent::kIntent, i));
    // A display event merges only with one that already waits. None does here, so it needs a new
    // slot and fails like the intent after it.
    EXPECT_THROW(outbox.emit(display("b")), NativeXcbConnectionLost);
    EXPECT_THROW(outbox.emit(event(NativeSkinBackendEvent::kIntent, 99)), NativeXcbConnectionLost);
    // The queued events stay for the next connection.
    EXPECT_EQ(outbox.size(), NativeEventOutbox::kCapacity);
    controller.accepting = true;
    EXPECT_TRUE(outbox.drain());
    EXPECT_EQ(controller.taken.size(), NativeEventOutbox::kCapacity);
    // Generation 0 at the front shows that the overflow did not push out the oldest event to make
    // room.
    EXPECT_EQ(controller.taken.front().generation, 0u);
}

TEST(EventOutbox, FullQueueStillMergesDisplayStates) {
    Controller controller;
    controller.accepting = false;
    NativeEventOutbox outbox(controller.sink());
    outbox.emit(display("a"));
    // Starts at 1 because display a already holds one slot; together they fill the queue.
    for (std::uint64_t i = 1; i < NativeEventOutbox::kCapacity; ++i)
        outbox.emit(event(NativeSkinBackendEvent::kIntent, i));
    // Replacing a waiting event needs no slot, so a full queue must not make this throw.
    EXPECT_NO_THROW(outbox.emit(display("b")));
    EXPECT_EQ(outbox.queued().front().candidate_target.key, "b");
}

TEST(EventOutbox, AnEmptySinkThrows) {
    NativeEventOutbox outbox{NativeEventOutbox::Sink{}};
    // With nothing waiting, the emit calls the sink at once. Calling an empty std::function throws
    // std::bad_function_call, and the outbox lets it through.
    EXPECT_THROW(outbox.emit(display("a")), std::bad_function_call);
}

}  // namespace
}  // namespace Tesselink::X11
