// The backend event sink (limits, merging, room) and the handling of events by kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Testing::SkinWorld;

// Pushes events into the controller's sink and checks the returned bool, then ticks to see what
// the queued events did. Accepting and handling are separate steps: accept_backend_event queues,
// merges or refuses, and a later tick drains the queue and acts on it. Results are read from the
// recording backend's calls, the scripted runtime's submitted intents or the publication store.
// Tests about intents, applied events and stop first run show_first_skin, because anchors and
// tickets come from a published skin. The rest work on a bare SkinWorld.
NativeSkinBackendEvent of_kind(std::uint32_t kind) {
    NativeSkinBackendEvent event;
    event.kind = kind;
    return event;
}

// The filler is one byte per character, so the requested count is exactly the text's size in
// bytes.
NativeSkinBackendEvent panel_text(std::uint32_t panel_kind, std::size_t bytes) {
    NativeSkinBackendEvent event = of_kind(NativeSkinBackendEvent::kPanel);
    event.panel.kind = panel_kind;
    event.panel.text.assign(bytes, 'x');
    return event;
}

// The largest text tried, 262145 bytes, is far below the 524288 bytes the whole queue may hold, so
// a refusal here comes from the limit on that one field and not from lack of room.
TEST(SkinControllerSink, RefusesTextsAndDisplaysOutsideTheirLimits) {
    struct Case {
        const char* name;
        NativeSkinBackendEvent event;
        bool accepted;
    };
    // Starts from a display event that is valid as it stands, so a refusal can only come from what
    // the case changed. NaN has its own case because it compares false with both ends of a range
    // and would slip past a plain "below 0.5 or above 4" test.
    const auto display = [](auto change) {
        NativeSkinBackendEvent event = Testing::display_event(1, 1);
        change(event);
        return event;
    };
    // The limit counts UTF-16 units, not bytes. The two sides of it are tried on different kinds,
    // one unit too many on an intent and the exact limit on a menu result, as both carry their
    // text in the same intent field.
    NativeSkinBackendEvent long_intent = of_kind(NativeSkinBackendEvent::kIntent);
    long_intent.intent.intent.text.assign(32769, u'a');
    NativeSkinBackendEvent intent_at_limit = of_kind(NativeSkinBackendEvent::kMenuResult);
    intent_at_limit.intent.intent.text.assign(32768, u'a');
    const Case cases[] = {
        {"a field text of 262144 bytes", panel_text(NativePanelEvent::kTextChanged, 262144), true},
        {"a paste of 262144 bytes", panel_text(NativePanelEvent::kPasteFinished, 262144), true},
        {"a field text of 262145 bytes", panel_text(NativePanelEvent::kTextChanged, 262145), false},
        {"a key with 262144 bytes", panel_text(NativePanelEvent::kKey, 262144), false},
        {"a key with 65536 bytes", panel_text(NativePanelEvent::kKey, 65536), true},
        {"a key with 65537 bytes", panel_text(NativePanelEvent::kKey, 65537), false},
        {"an intent text of 32769 units", long_intent, false},
        {"an intent text of 32768 units", intent_at_limit, true},
        {"a display at scale 0.49", display([](auto& e) { e.candidate_target.scale = 0.49; }),
         false},
        {"a display at scale 4.01", display([](auto& e) { e.toolbar_target.scale = 4.01; }), false},
        {"a display at scale NaN", display([](auto& e) { e.toolbar_target.scale = std::nan(""); }),
         false},
        {"a display at infinite scale", display([](auto& e) {
             e.candidate_target.scale = std::numeric_limits<double>::infinity();
         }),
         false},
        {"a display of generation 0", display([](auto& e) { e.candidate_target.revision = 0; }),
         false},
        {"a display of epoch 0", display([](auto& e) { e.toolbar_target.epoch = 0; }), false},
        {"an output name of 4097 bytes",
         display([](auto& e) { e.candidate_target.key.assign(4097, 'o'); }), false},
        {"an output name of 4096 bytes at scales 0.5 and 4", display([](auto& e) {
             // Three inclusive bounds in one event: the longest name, the lowest scale and the
             // highest scale.
             e.candidate_target.key.assign(4096, 'o');
             e.candidate_target.scale = 0.5;
             e.toolbar_target.scale = 4.0;
         }),
         true},
        {"kind 13", of_kind(13), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world per case, so that large texts accepted earlier take no room from later ones.
        SkinWorld world;
        EXPECT_EQ(world.controller->accept_backend_event(c.event), c.accepted);
        world.tick();  // kind 13 and above are ignored when handled
    }
}

// With 32 events queued, a failure gets in by displacing a queued intent. Retired events are not
// displaced, so without an intent the failure is refused. An arriving intent or motion displaces
// nothing, even when an intent is there to give up.
TEST(SkinControllerSink, HoldsThirtyTwoEventsAndGivesUpIntentsAndMotionsFirst) {
    struct Case {
        const char* name;
        bool queue_intent;  // one of the 32 is an intent
        std::uint32_t last_kind;
        bool accepted;
    };
    const Case cases[] = {
        {"a failure with an intent queued", true, NativeSkinBackendEvent::kFailed, true},
        {"a failure without one", false, NativeSkinBackendEvent::kFailed, false},
        {"an intent with an intent queued", true, NativeSkinBackendEvent::kIntent, false},
        {"a motion with an intent queued", true, NativeSkinBackendEvent::kMotion, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        for (int i = 0; i < 32; ++i) {
            // The intent sits in the middle of the queue, at index 5, so dropping merely the
            // oldest or the newest event would not find it.
            const bool intent = c.queue_intent && i == 5;
            ASSERT_TRUE(world.controller->accept_backend_event(of_kind(
                intent ? NativeSkinBackendEvent::kIntent : NativeSkinBackendEvent::kRetired)));
        }
        EXPECT_EQ(world.controller->accept_backend_event(of_kind(c.last_kind)), c.accepted);
        world.tick();
        EXPECT_TRUE(world.controller->accept_backend_event(of_kind(c.last_kind)))
            << "a tick empties the queue";
    }
}

// The backend holds an event the queue refused and offers it again only when
// woken: the tick that makes room wakes it, once. Other ticks leave it alone, or
// its own reports would bring the loop round again for nothing.
TEST(SkinControllerSink, ATickWakesTheBackendOnlyAfterARefusal) {
    // Counts the wakes sent to the backend, which are recorded among its operations. The
    // controller's own wake, world.wake, is a different object and is not counted.
    const auto wakes = [](const SkinWorld& world) {
        const auto operations = world.backend.operations();
        return std::count(operations.begin(), operations.end(), "wake");
    };
    struct Case {
        const char* name;
        int queued;  // events before the tick; from the 33rd on they are refused
        long wakes;  // of the backend by the tick
    };
    const Case cases[] = {
        {"nothing queued", 0, 0},
        {"a queue with room", 31, 0},
        {"a full queue, nothing refused", 32, 0},
        {"an event refused", 33, 1},
        {"two refused", 34, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        // Whatever the first tick asks of the backend is cleared before counting starts.
        world.tick();
        world.backend.clear_calls();
        for (int i = 0; i < c.queued; ++i) {
            // Indices 0 to 31 fill the queue. With 34 events, indices 32 and 33 are both refused,
            // yet the tick owes a single wake.
            EXPECT_EQ(
                world.controller->accept_backend_event(of_kind(NativeSkinBackendEvent::kRetired)),
                i < 32);
        }
        world.tick();
        EXPECT_EQ(wakes(world), c.wakes);
        world.backend.clear_calls();
        world.tick();
        EXPECT_EQ(wakes(world), 0) << "the wake owed was paid";
    }
}

// At most eight events are queued here, well below the limit of 32, so the byte total is what
// refuses.
TEST(SkinControllerSink, KeepsTheQueueWithinHalfAMebibyte) {
    SkinWorld world;
    // 752 + 65536 bytes each: seven fit in 524288, an eighth does not.
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(
            world.controller->accept_backend_event(panel_text(NativePanelEvent::kKey, 65536)));
    }
    EXPECT_FALSE(world.controller->accept_backend_event(panel_text(NativePanelEvent::kKey, 65536)));
    // Seven events take 7 * 66288 = 464016 bytes, which leaves 60272. Less the 752 charged for the
    // event itself, 59520 bytes of text fit exactly and 59521 do not. The two refusals before the
    // exact fit must not count towards the total, or that last event would be refused too.
    const std::uint64_t room = 524288 - 7 * (752 + 65536) - 752;
    EXPECT_FALSE(
        world.controller->accept_backend_event(panel_text(NativePanelEvent::kKey, room + 1)));
    EXPECT_TRUE(world.controller->accept_backend_event(panel_text(NativePanelEvent::kKey, room)));
    world.tick();
    // Draining the queue gives its bytes back as well as its slots.
    EXPECT_TRUE(world.controller->accept_backend_event(panel_text(NativePanelEvent::kKey, 65536)));
}

TEST(SkinControllerSink, TwoDisplayEventsLeaveOnlyTheSecond) {
    SkinWorld world;
    world.tick();
    ASSERT_TRUE(world.controller->accept_backend_event(Testing::display_event(1, 1)));
    ASSERT_TRUE(world.controller->accept_backend_event(Testing::display_event(2, 9)));
    // Preparation runs on the controller's worker, so the stage call may come several ticks after
    // the display event.
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 1; }));
    // One more tick, so that a second staging, if one were pending, would show in the count.
    world.tick();
    EXPECT_EQ(world.count("stage"), 1u) << "the first display was never prepared for";
    const auto staged = world.calls_of("stage")[0].publication;
    // One field from each argument of display_event(2, 9): the generation on the candidate and the
    // epoch on the toolbar.
    EXPECT_EQ(staged->surfaces.candidate.revision, 2u);
    EXPECT_EQ(staged->surfaces.toolbar.epoch, 9u);
}

// Two applied events for one surface: the one that names the older frame is dropped,
// otherwise the newer replaces the queued one. The presented anchor shows which one
// was handled: only an intent made at that anchor matches.
TEST(SkinControllerSink, MergesAppliedEventsOfOneSurface) {
    struct Case {
        const char* name;
        // The word goes into the anchor's session counter and is compared before the revision. So
        // 4/20 loses to 5/10 despite its higher revision, and 6/3 wins despite its lower one.
        std::uint64_t first_word, first_revision;
        std::uint64_t second_word, second_revision;
        bool second_handled;
    };
    const Case cases[] = {
        {"a lower first word arriving second", 5, 10, 4, 20, false},
        {"an equal word and a lower revision", 5, 10, 5, 9, false},
        {"an equal word and a higher revision", 5, 10, 5, 11, true},
        {"a higher first word", 5, 10, 6, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        ASSERT_TRUE(world.show_first_skin());
        auto events = world.applied_events();
        NativeSkinBackendEvent first = events[0];
        first.anchor.session_counter = c.first_word;
        first.anchor.revision = NativeRevision::from_value(c.first_revision);
        // Copied from the first, so both name the same surface and differ in the anchor alone.
        NativeSkinBackendEvent second = first;
        second.anchor.session_counter = c.second_word;
        second.anchor.revision = NativeRevision::from_value(c.second_revision);
        // Fill the queue so that only a merge lets the second event in.
        for (int i = 0; i < 31; ++i) {
            ASSERT_TRUE(
                world.controller->accept_backend_event(of_kind(NativeSkinBackendEvent::kRetired)));
        }
        ASSERT_TRUE(world.controller->accept_backend_event(first));
        // True in all four cases: an event dropped as older still counts as accepted, so the
        // backend has no reason to offer it again.
        ASSERT_TRUE(world.controller->accept_backend_event(second));
        world.tick();
        const NativeSkinBackendEvent& handled = c.second_handled ? second : first;
        // intent_on builds its anchor from the runtime's frame. Setting the frame to the expected
        // event's word and revision makes the intent match if that event was the one handled, and
        // fail if the other was.
        world.runtime.frame->session_counter = handled.anchor.session_counter;
        world.runtime.frame->revision = handled.anchor.revision;
        auto intent = world.intent_on(0, Input::HostIntentKind::kSelect, 0);
        EXPECT_TRUE(world.controller->intent_matches(intent));
    }
}

// Slots show the merge: 30 retired events and the first applied one make 31, its duplicate adds
// none, and the other surface takes the 32nd. Had the duplicate used a slot, the other surface
// would be refused; had the two surfaces merged, the last event would be accepted.
TEST(SkinControllerSink, AnAppliedEventEqualToTheQueuedOneIsDroppedAndAnotherSurfaceIsNot) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    auto events = world.applied_events();
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(
            world.controller->accept_backend_event(of_kind(NativeSkinBackendEvent::kRetired)));
    }
    ASSERT_TRUE(world.controller->accept_backend_event(events[0]));
    EXPECT_TRUE(world.controller->accept_backend_event(events[0])) << "merged away";
    ASSERT_TRUE(world.controller->accept_backend_event(events[1])) << "another surface";
    EXPECT_FALSE(world.controller->accept_backend_event(of_kind(NativeSkinBackendEvent::kRetired)));
}

// Four backend threads feed the sink while the main thread ticks: every event the
// sink took is handled exactly once, by a later tick.
TEST(SkinControllerSink, EveryAcceptedEventOfFourThreadsIsHandledOnce) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    // Made once on the main thread, because intent_on advances a plain counter and reads the
    // runtime's frame. The threads just copy it.
    const StampedHostIntent base = world.intent_on(0, Input::HostIntentKind::kSelect, 0);
    // Leaves only the threads' intents to compare.
    world.runtime.submitted.clear();
    constexpr int kThreads = 4;
    constexpr int kEach = 400;
    std::array<std::vector<std::int32_t>, kThreads> accepted;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                NativeSkinBackendEvent event = of_kind(NativeSkinBackendEvent::kIntent);
                event.intent = base;
                // Unique across threads: thread 3 at i = 5 gives 1205, with 1206 in its id. A lost
                // or doubled event can therefore be told by its value.
                const std::int32_t value = t * kEach + i;
                event.intent.intent.value = value;
                event.intent.intent.id = {0xfeed, static_cast<std::uint64_t>(value) + 1};
                if (world.controller->accept_backend_event(std::move(event))) {
                    // Each thread writes its own vector, and the main thread reads them after the
                    // joins, so no lock is needed. Refused events are not retried and are left out
                    // of the expected set.
                    accepted[t].push_back(value);
                }
                if (i % 16 == 0) std::this_thread::yield();
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) world.tick();
    for (auto& thread : threads) thread.join();
    // Handles events accepted after the loop's last tick had drained the queue.
    world.tick();

    // A multiset keeps duplicates, so an intent submitted twice fails the comparison. Order is
    // ignored, as the threads interleave freely.
    std::multiset<std::int32_t> handled;
    for (const auto& intent : world.runtime.submitted) handled.insert(intent.value);
    std::multiset<std::int32_t> wanted;
    for (const auto& values : accepted) wanted.insert(values.begin(), values.end());
    // Keeps the comparison from passing with two empty sets.
    EXPECT_FALSE(wanted.empty());
    EXPECT_EQ(handled, wanted);
}

TEST(SkinControllerSink, AfterStopQueuedEventsAreDroppedAndNewOnesRefused) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    // Made before stop, because intent_on returns a blank intent once the store is empty.
    const auto intent = world.intent_on(0, Input::HostIntentKind::kSelect, 3);
    NativeSkinBackendEvent event = of_kind(NativeSkinBackendEvent::kIntent);
    event.intent = intent;
    world.runtime.submitted.clear();
    ASSERT_TRUE(world.controller->accept_backend_event(event));
    // Falls between accepting and handling, so the queued intent is still waiting when the
    // controller stops. SkinWorld's destructor calls stop a second time.
    world.controller->stop();
    EXPECT_FALSE(world.controller->accept_backend_event(event));
    world.tick();
    EXPECT_TRUE(world.runtime.submitted.empty());
    EXPECT_FALSE(world.store.load()) << "a backend loads an empty publication after stop";
}

}  // namespace
}  // namespace Tesselink::Linux
