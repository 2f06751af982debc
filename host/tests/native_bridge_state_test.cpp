/*
 * Tests the state one side of the bridge holds for a session. begin_session() binds it to a
 * context and a host generation, publishing or storing stamps a frame with the session counter and
 * a revision, and an intent is taken only if its stamp names the snapshot now held. A host bridge
 * publishes frames; a receiving bridge bound to the same session adopts them. Ending, replacing or
 * closing the session drops the snapshot, so intents made from it stop matching.
 */
#include "host/native_bridge_state.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "host/tests/protocol_samples.h"

namespace Tesselink::Linux {
namespace {

using namespace Samples;

// Nonzero, so a frame carrying it is refused for naming another context and not for having a zero
// id.
constexpr Id128 kOtherContext{0, 0x99};

// Builds a frame that normalising leaves alone: each list beside the two candidates has two
// entries. A test can therefore expect the same frame back with only the stamp added.
NativeInputFrame frame_with(std::u16string preedit) {
    NativeInputFrame frame;
    frame.preedit = std::move(preedit);
    frame.candidate_texts = {u"\u4f60", u"\u5c3c"};
    frame.origin_codes = {1, 2};
    frame.pinned_flags = {false, true};
    frame.correction_flags = {false, false};
    return frame;
}

// An intent made from what the bridge published last.
Input::HostIntent intent_from(const NativeInputFrame& frame, Id128 id) {
    Input::HostIntent intent;
    intent.kind = 1;
    // The stamp is taken from the frame, so the intent fits only while a bridge holds that session
    // and revision.
    intent.stamp = frame_stamp(frame);
    intent.id = id;
    return intent;
}

TEST(NativeBridgeState, PublishesSnapshotsStampedWithTheSession) {
    NativeBridgeState bridge;
    EXPECT_EQ(bridge.publish_snapshot(frame_with(u"n")), std::nullopt);  // not bound

    bridge.begin_session(kContext, kGeneration);
    const auto first = bridge.publish_snapshot(frame_with(u"n"));
    ASSERT_TRUE(first);
    NativeInputFrame want = frame_with(u"n");
    // These four fields are the whole stamp; the rest of the published frame must equal the input.
    want.session_counter = 1;
    want.context_id = kContext;
    want.host_generation = kGeneration;
    want.revision = NativeRevision::initial();
    EXPECT_EQ(*first, want);
    EXPECT_EQ(bridge.snapshot(), want);

    const auto second = bridge.publish_snapshot(frame_with(u"ni"));
    ASSERT_TRUE(second);
    // The revision counts frames within one session, moving from initial() to 2 here.
    EXPECT_EQ(second->revision, NativeRevision::from_value(2));
    EXPECT_EQ(second->preedit, u"ni");

    bridge.end_session();
    EXPECT_FALSE(bridge.bound());
    EXPECT_EQ(bridge.snapshot(), std::nullopt);
    EXPECT_EQ(bridge.publish_snapshot(frame_with(u"n")), std::nullopt);

    bridge.begin_session(kContext, kGeneration);
    const auto again = bridge.publish_snapshot(frame_with(u"n"));
    ASSERT_TRUE(again);
    // Revisions start over in a new session while the session counter goes on to 2. The counter is
    // what keeps this frame distinct from the very first one, which has the same ids and revision.
    EXPECT_EQ(again->revision, NativeRevision::initial());
    EXPECT_EQ(again->session_counter, 2u);
}

TEST(NativeBridgeState, BeginSessionWithAZeroIdChangesNothing) {
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    const auto published = bridge.publish_snapshot(frame_with(u"n"));
    // Each pair zeroes one of the two ids. A refused begin_session() must leave the running
    // session bound: the counter stays at 1 and the published snapshot is still held.
    for (const auto& [context, generation] :
         {std::pair{Id128{}, kGeneration}, std::pair{kContext, Id128{}}}) {
        bridge.begin_session(context, generation);
        EXPECT_EQ(bridge.session_counter(), 1u);
        EXPECT_EQ(bridge.context_id(), kContext);
        EXPECT_EQ(bridge.host_generation(), kGeneration);
        EXPECT_EQ(bridge.snapshot(), published);
    }
}

TEST(NativeBridgeState, NormalisesWhatItStores) {
    struct Case {
        const char* name;
        void (*change)(NativeInputFrame&);
        void (*want)(NativeInputFrame&);
    };
    // Each row spoils a good frame with change and describes the repaired frame with want;
    // publishing mends the frame and does not refuse it. A list beside the candidates is dropped
    // whole when its length differs, so 1 origin code or 3 correction flags for 2 candidates both
    // end as an empty list.
    const Case cases[] = {
        {"one origin code too few", [](NativeInputFrame& f) { f.origin_codes = {1}; },
         [](NativeInputFrame& f) { f.origin_codes.clear(); }},
        {"one correction flag too many",
         [](NativeInputFrame& f) {
             f.correction_flags = {true, true, true};
         },
         [](NativeInputFrame& f) { f.correction_flags.clear(); }},
        {"negative page and highlight",
         [](NativeInputFrame& f) {
             f.page = -3;
             f.highlight = -1;
         },
         [](NativeInputFrame& f) {
             f.page = 0;
             f.highlight = 0;
         }},
        {"composition state 3", [](NativeInputFrame& f) { f.composition_state = 3; },
         [](NativeInputFrame& f) { f.composition_state = 0; }},
        {"composition state 2 kept", [](NativeInputFrame& f) { f.composition_state = 2; },
         [](NativeInputFrame& f) { f.composition_state = 2; }},
        {"name-mode key 10",
         [](NativeInputFrame& f) {
             // One value out of range resets the whole name-mode group: key 10 also wipes mode 1,
             // marker 1 and shown 1, which is why want changes nothing from the default frame.
             f.name_mode_mode = 1, f.name_mode_key = 10, f.name_mode_marker = 1,
             f.name_mode_shown = 1;
         },
         [](NativeInputFrame&) {}},
        {"name-mode marker 3",
         [](NativeInputFrame& f) { f.name_mode_mode = 1, f.name_mode_marker = 3; },
         [](NativeInputFrame&) {}},
        {"name-mode in range kept",
         [](NativeInputFrame& f) {
             // The highest values kept here are key 9 and marker 2, next to the refused 10 and 3
             // above.
             f.name_mode_mode = 2, f.name_mode_key = 9, f.name_mode_marker = 2,
             f.name_mode_shown = 1;
         },
         [](NativeInputFrame& f) {
             f.name_mode_mode = 2, f.name_mode_key = 9, f.name_mode_marker = 2,
             f.name_mode_shown = 1;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeBridgeState bridge;
        bridge.begin_session(kContext, kGeneration);
        NativeInputFrame frame = frame_with(u"n");
        c.change(frame);
        NativeInputFrame want = frame_with(u"n");
        c.want(want);
        // The stamp is added after want has run, as the bridge stamps a repaired frame like any
        // other.
        want.session_counter = 1;
        want.context_id = kContext;
        want.host_generation = kGeneration;
        want.revision = NativeRevision::initial();
        EXPECT_EQ(bridge.publish_snapshot(frame), want);
    }
}

TEST(NativeBridgeState, AcceptsEachIntentOnceAgainstItsSnapshot) {
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    // The optional can be dereferenced at once because the bridge was just bound; unbound or
    // closed it would be empty.
    const NativeInputFrame first = *bridge.publish_snapshot(frame_with(u"n"));
    const Input::HostIntent select = intent_from(first, kComposition);

    EXPECT_TRUE(bridge.accept_intent(select));
    EXPECT_FALSE(bridge.accept_intent(select));
    Input::HostIntent same_stamp = select;
    // The id alone is spent: another kind under the same id and stamp is refused as well, and the
    // list of accepted ids does not grow.
    same_stamp.kind = 3;
    EXPECT_FALSE(bridge.accept_intent(same_stamp));
    EXPECT_EQ(bridge.accepted_stamps(), std::vector<Id128>{kComposition});

    const NativeInputFrame second = *bridge.publish_snapshot(frame_with(u"ni"));
    // A new snapshot empties the list of spent ids, so the same id is taken again below once it is
    // stamped from the second frame.
    EXPECT_TRUE(bridge.accepted_stamps().empty());
    EXPECT_FALSE(bridge.matches(select));  // made from the older snapshot
    EXPECT_FALSE(bridge.accept_intent(select));
    EXPECT_TRUE(bridge.accept_intent(intent_from(second, kComposition)));
}

TEST(NativeBridgeState, RefusesIntentsWithABrokenStamp) {
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    const NativeInputFrame frame = *bridge.publish_snapshot(frame_with(u"n"));
    const Input::HostIntent good = intent_from(frame, kComposition);
    struct Case {
        const char* name;
        void (*change)(Input::HostIntent&);
    };
    // Stamp words: session counter, context high and low, generation high and low.
    const Case cases[] = {
        {"zero intent id", [](Input::HostIntent& i) { i.id = {}; }},
        {"zero context id", [](Input::HostIntent& i) { i.stamp.words[1] = i.stamp.words[2] = 0; }},
        {"zero host generation",
         [](Input::HostIntent& i) { i.stamp.words[3] = i.stamp.words[4] = 0; }},
        {"invalid revision", [](Input::HostIntent& i) { i.stamp.revision = {}; }},
        {"other revision",
         [](Input::HostIntent& i) { i.stamp.revision = NativeRevision::from_value(2); }},
        {"other session", [](Input::HostIntent& i) { i.stamp.words[0] = 2; }},
        {"other context", [](Input::HostIntent& i) { i.stamp.words[2] ^= 1; }},
        {"other host generation", [](Input::HostIntent& i) { i.stamp.words[3] ^= 1; }},
    };
    // Every row spoils a fresh copy of the good intent, so one row cannot affect the next. The
    // zero and invalid rows fail on their own form, the \"other\" rows because they name something
    // the bridge does not hold; for instance, revision 2 while the snapshot still has the initial
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Input::HostIntent broken = good;
        c.change(broken);
        EXPECT_FALSE(bridge.matches(broken));
        EXPECT_FALSE(bridge.accept_intent(broken));
    }
    // A refusal must not spend the id. Apart from the zero id row, the broken intents carried this
    // very id, and it is still accepted.
    EXPECT_TRUE(bridge.accept_intent(good));
}

TEST(NativeBridgeState, ANewSessionWithTheSameIdsInvalidatesOldIntents) {
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    const Input::HostIntent old =
        intent_from(*bridge.publish_snapshot(frame_with(u"n")), kComposition);
    // Binding again without end_session() starts a new session even for equal ids: the counter
    // goes from 1 to 2 and the snapshot is dropped. The old intent's stamp still says session 1,
    // the one thing that sets it apart once the fresh frame reaches the same revision.
    bridge.begin_session(kContext, kGeneration);
    EXPECT_EQ(bridge.session_counter(), 2u);
    EXPECT_EQ(bridge.snapshot(), std::nullopt);
    EXPECT_FALSE(bridge.matches(old));
    const NativeInputFrame fresh = *bridge.publish_snapshot(frame_with(u"n"));
    EXPECT_EQ(fresh.revision, old.stamp.revision);  // same revision, other session
    EXPECT_FALSE(bridge.matches(old));
    EXPECT_TRUE(bridge.matches(intent_from(fresh, kComposition)));
}

TEST(NativeBridgeState, AcceptsSixtyFourIntentIdsPerSnapshot) {
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    const NativeInputFrame frame = *bridge.publish_snapshot(frame_with(u"n"));
    // Ids start at 1 because a zero id is refused for another reason.
    for (std::uint64_t i = 1; i <= 64; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(bridge.accept_intent(intent_from(frame, Id128{0, i})));
    }
    // This id is new and its stamp fits, so only the limit can refuse it. The refused id is not
    // added to the list.
    EXPECT_FALSE(bridge.accept_intent(intent_from(frame, Id128{0, 65})));
    EXPECT_EQ(bridge.accepted_stamps().size(), 64u);
}

TEST(NativeBridgeState, SetActiveReportsOnlyChanges) {
    NativeBridgeState bridge;
    // The bridge is unbound here, so the active flag needs no session. The return value says
    // whether the flag changed, not what it is now.
    EXPECT_TRUE(bridge.set_active(true));
    EXPECT_FALSE(bridge.set_active(true));
    EXPECT_TRUE(bridge.active());
    EXPECT_TRUE(bridge.set_active(false));
    EXPECT_FALSE(bridge.set_active(false));
}

TEST(NativeBridgeState, ClosedBridgeDoesNothingUntilTheNextSession) {
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    ASSERT_TRUE(bridge.set_active(true));
    const Input::HostIntent intent =
        intent_from(*bridge.publish_snapshot(frame_with(u"n")), kComposition);
    bridge.close();
    EXPECT_TRUE(bridge.closed());
    EXPECT_FALSE(bridge.active());
    EXPECT_EQ(bridge.snapshot(), std::nullopt);
    EXPECT_FALSE(bridge.matches(intent));
    // False here means refused, not \"already active\": close() cleared the flag, and it cannot be
    // set until another session begins.
    EXPECT_FALSE(bridge.set_active(true));
    EXPECT_EQ(bridge.publish_snapshot(frame_with(u"n")), std::nullopt);
    // Closing a second time is allowed and changes nothing.
    bridge.close();
    EXPECT_TRUE(bridge.closed());

    bridge.begin_session(kContext, kGeneration);
    EXPECT_FALSE(bridge.closed());
    // The flag was left clear by close(), so setting it in the reopened bridge counts as a change.
    EXPECT_TRUE(bridge.set_active(true));
    EXPECT_TRUE(bridge.publish_snapshot(frame_with(u"n")));
}

// The host's own path stores without the copy; it must stamp and refuse exactly as
// publishing does, step for step.
TEST(NativeBridgeState, StoringAdvancesAndRefusesAsPublishingDoes) {
    struct Step {
        const char* name;
        void (*act)(NativeBridgeState&);
    };
    const Step steps[] = {
        {"unbound", [](NativeBridgeState&) {}},
        {"bound", [](NativeBridgeState& b) { b.begin_session(kContext, kGeneration); }},
        {"again", [](NativeBridgeState&) {}},
        {"ended", [](NativeBridgeState& b) { b.end_session(); }},
        {"rebound", [](NativeBridgeState& b) { b.begin_session(kContext, kGeneration); }},
        {"closed", [](NativeBridgeState& b) { b.close(); }},
    };
    // The two bridges take the same steps side by side, and state carries over from row to row, so
    // the order of the rows matters. \"again\" has no action of its own: it stores a second frame
    // in the bound session to compare the advanced revision.
    NativeBridgeState publishing;
    NativeBridgeState storing;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(publishing);
        step.act(storing);
        const bool published = publishing.publish_snapshot(frame_with(u"ni")).has_value();
        EXPECT_EQ(storing.store_snapshot(frame_with(u"ni")), published);
        // Comparing whole snapshots covers the stamp as well, and both being empty after a
        // refusal.
        EXPECT_EQ(storing.snapshot(), publishing.snapshot());
    }
}

// The receiving side learns the session from the host and adopts what it publishes.
class AdoptingBridge : public ::testing::Test {
protected:
    void SetUp() override {
        // Both sides bind once with the same ids, so both counters stand at 1 and the host's
        // stamps fit the receiver. Binding only one side again would put the counters out of step
        // and make the receiver refuse the host's frames.
        host_.begin_session(kContext, kGeneration);
        receiver_.begin_session(kContext, kGeneration);
    }
    NativeBridgeState host_;
    NativeBridgeState receiver_;
};

TEST_F(AdoptingBridge, AdoptsSnapshotsInRevisionOrder) {
    const NativeInputFrame first = *host_.publish_snapshot(frame_with(u"n"));
    const NativeInputFrame second = *host_.publish_snapshot(frame_with(u"ni"));
    // Revisions may be skipped: the receiver takes 2 without having seen 1, and 1 is then too old.
    EXPECT_TRUE(receiver_.adopt_snapshot(second));
    EXPECT_FALSE(receiver_.adopt_snapshot(first));
    EXPECT_EQ(receiver_.snapshot(), second);

    // A repeated delivery is answered with true, so it does not look like a failure to the caller.
    EXPECT_TRUE(receiver_.adopt_snapshot(second));  // the same again
    NativeInputFrame altered = second;
    altered.preedit = u"nin";
    EXPECT_FALSE(receiver_.adopt_snapshot(altered));  // same revision, other content
    EXPECT_EQ(receiver_.snapshot(), second);

    ASSERT_TRUE(receiver_.accept_intent(intent_from(second, kComposition)));
    const NativeInputFrame third = *host_.publish_snapshot(frame_with(u"nih"));
    EXPECT_TRUE(receiver_.adopt_snapshot(third));
    // Adopting a newer revision clears the spent ids just as publishing one does.
    EXPECT_TRUE(receiver_.accepted_stamps().empty());
    EXPECT_TRUE(receiver_.accept_intent(intent_from(third, kComposition)));
}

TEST_F(AdoptingBridge, RefusesSnapshotsOfAnotherSessionOrWithBrokenFields) {
    const NativeInputFrame good = *host_.publish_snapshot(frame_with(u"n"));
    struct Case {
        const char* name;
        void (*change)(NativeInputFrame&);
    };
    // Adopting is stricter than publishing: composition state 3 becomes 0 when a frame is
    // published, but here it gets the frame refused.
    const Case cases[] = {
        {"composition state 3", [](NativeInputFrame& f) { f.composition_state = 3; }},
        {"zero context id", [](NativeInputFrame& f) { f.context_id = {}; }},
        {"zero host generation", [](NativeInputFrame& f) { f.host_generation = {}; }},
        {"invalid revision", [](NativeInputFrame& f) { f.revision = {}; }},
        {"other session", [](NativeInputFrame& f) { f.session_counter = 7; }},
        {"other context", [](NativeInputFrame& f) { f.context_id = kOtherContext; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeInputFrame broken = good;
        c.change(broken);
        EXPECT_FALSE(receiver_.adopt_snapshot(broken));
        // The receiver held nothing before the loop, so an empty snapshot shows that no part of
        // the broken frame was stored.
        EXPECT_EQ(receiver_.snapshot(), std::nullopt);
    }
    receiver_.close();
    EXPECT_FALSE(receiver_.adopt_snapshot(good));
    // This second session has counter 2 while the good frame was stamped with 1, so equal ids are
    // not enough.
    receiver_.begin_session(kContext, kGeneration);
    EXPECT_FALSE(receiver_.adopt_snapshot(good));  // stamped with the first session
}

TEST(NativeBridgeState, StopsPublishingWhenTheRevisionCannotAdvance) {
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    NativeInputFrame last = *bridge.publish_snapshot(frame_with(u"n"));
    // Publishing cannot get this far in a test, so the largest revision is written into a frame
    // and brought in through a second bridge that adopts it.
    last.revision = NativeRevision::from_value(std::numeric_limits<std::uint64_t>::max());
    NativeBridgeState receiver;
    receiver.begin_session(kContext, kGeneration);
    ASSERT_TRUE(receiver.adopt_snapshot(last));
    // With no next revision the new frame is refused; wrapping round would make it look older than
    // the one held. The held snapshot stays in place.
    EXPECT_EQ(receiver.publish_snapshot(frame_with(u"ni")), std::nullopt);
    EXPECT_EQ(receiver.snapshot(), last);
}

// A frame the held snapshot already shows is left unstored: the revision stays and so
// do the intents accepted against it; any difference is stored as store_snapshot()
// stores it. Normalising comes first, so a frame equal once normalised is unchanged.
TEST(NativeBridgeState, StoresOnlyAChangedSnapshotWhenAsked) {
    using Stored = NativeBridgeState::Stored;
    NativeBridgeState bridge;
    EXPECT_EQ(bridge.store_changed_snapshot(frame_with(u"n")), Stored::refused);  // unbound
    bridge.begin_session(kContext, kGeneration);
    ASSERT_EQ(bridge.store_changed_snapshot(frame_with(u"n")), Stored::stored);
    EXPECT_EQ(bridge.snapshot()->revision, NativeRevision::initial());
    // store_changed_snapshot() returns only a status, so the stamp has to be read from the held
    // snapshot.
    const Input::HostIntent accepted = intent_from(*bridge.snapshot(), {0, 1});
    ASSERT_TRUE(bridge.accept_intent(accepted));

    NativeInputFrame needs_normalising = frame_with(u"n");
    // Page -3 is normalised to 0, the page already stored, so the frame counts as unchanged
    // although the input differs.
    needs_normalising.page = -3;
    EXPECT_EQ(bridge.store_changed_snapshot(needs_normalising), Stored::unchanged);
    EXPECT_EQ(bridge.snapshot()->revision, NativeRevision::initial());
    EXPECT_EQ(bridge.accepted_stamps(), std::vector<Id128>{accepted.id});
    EXPECT_FALSE(bridge.accept_intent(accepted));  // still spent against the same snapshot

    ASSERT_EQ(bridge.store_changed_snapshot(frame_with(u"ni")), Stored::stored);
    EXPECT_EQ(bridge.snapshot()->revision.value(), 2u);
    EXPECT_EQ(bridge.snapshot()->preedit, u"ni");
    EXPECT_TRUE(bridge.accepted_stamps().empty());
    EXPECT_FALSE(bridge.matches(accepted));
}

TEST(NativeBridgeState, StoresNoChangedSnapshotOnceTheRevisionCannotAdvance) {
    NativeBridgeState host;
    host.begin_session(kContext, kGeneration);
    NativeInputFrame last = *host.publish_snapshot(frame_with(u"n"));
    last.revision = NativeRevision::from_value(std::numeric_limits<std::uint64_t>::max());
    NativeBridgeState bridge;
    bridge.begin_session(kContext, kGeneration);
    ASSERT_TRUE(bridge.adopt_snapshot(last));
    // The comparison comes before the need for a new revision: an equal frame uses none up and is
    // still reported as unchanged at the limit, while a different one is refused.
    EXPECT_EQ(bridge.store_changed_snapshot(frame_with(u"n")),
              NativeBridgeState::Stored::unchanged);
    EXPECT_EQ(bridge.store_changed_snapshot(frame_with(u"ni")), NativeBridgeState::Stored::refused);
    EXPECT_EQ(bridge.snapshot(), last);
}

}  // namespace
}  // namespace Tesselink::Linux
