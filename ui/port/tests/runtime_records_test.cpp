// The records of the runtime port, built with common/ alone: what the controller and the
// panels compare intents and frames by.

#include <gtest/gtest.h>

#include "common/native_input_frame.h"
#include "common/stamped_host_intent.h"

namespace Tesselink::Linux {
namespace {

// A frame that nobody filled must give the same stamp as a default one, with a revision that does
// not count as valid, so "no frame yet" needs no special case when stamps are compared.
TEST(RuntimeRecords, AnEmptyFrameHasAnAllZeroStamp) {
    const Input::HostIntentStamp stamp = frame_stamp(NativeInputFrame{});
    EXPECT_EQ(stamp, Input::HostIntentStamp{});
    EXPECT_FALSE(stamp.revision.valid());
    EXPECT_TRUE(Input::HostIntent{}.id.is_zero());
}

// frame_stamp lays the frame out as five words in a fixed order: the session counter, both halves
// of the context id, then both halves of the host generation. Each slot has its own value here, so
// two swapped words would fail.
TEST(RuntimeRecords, AFramesStampIsItsSessionContextGenerationAndRevision) {
    NativeInputFrame frame;
    frame.session_counter = 3;
    frame.context_id = {0xA1, 0xA2};
    frame.host_generation = {0xB1, 0xB2};
    frame.revision = NativeRevision::from_value(9);
    const Input::HostIntentStamp stamp = frame_stamp(frame);
    EXPECT_EQ(stamp.words, (std::array<std::uint64_t, 5>{3, 0xA1, 0xA2, 0xB1, 0xB2}));
    EXPECT_EQ(stamp.revision, NativeRevision::from_value(9));

    // Any other frame content leaves the stamp as it is.
    NativeInputFrame composed = frame;
    composed.preedit = u"ni";
    EXPECT_EQ(frame_stamp(composed), stamp);
    // The five words stay equal here and only the revision goes from 9 to 10, so it must take part
    // in the comparison.
    composed.revision = NativeRevision::from_value(10);
    EXPECT_NE(frame_stamp(composed), stamp);
}

TEST(RuntimeRecords, AStampedIntentComparesEveryField) {
    StampedHostIntent base;
    base.role = StampedHostIntent::kToolbar;
    // Every value is nonzero, so the row that sets the tag to 0 is a real change.
    base.ticket = {1, 2, 3, 4};
    base.anchor = {1, 2, {3, 4}, {5, 6}, NativeRevision::from_value(7)};
    base.intent.kind = Input::HostIntentKind::kHostAction;
    base.intent.id = {5, 6};
    struct Case {
        const char* name;
        void (*change)(StampedHostIntent&);
    };
    const Case cases[] = {
        {"role", [](StampedHostIntent& i) { i.role = StampedHostIntent::kCandidateWindow; }},
        {"ticket tag", [](StampedHostIntent& i) { i.ticket.tag = 0; }},
        {"anchor revision",
         [](StampedHostIntent& i) { i.anchor.revision = NativeRevision::from_value(8); }},
        {"intent id", [](StampedHostIntent& i) { i.intent.id.low = 7; }},
        {"intent text", [](StampedHostIntent& i) { i.intent.text = u"x"; }},
    };
    // Each row changes a fresh copy of the base in one field, so an operator== that skipped this
    // field would fail under the row's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StampedHostIntent changed = base;
        c.change(changed);
        EXPECT_NE(changed, base);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
