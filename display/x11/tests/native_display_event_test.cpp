/*
 * Checks the way from display inputs to the events a controller takes. A publisher turns monitors,
 * serials and connection data into a state, the emitter wraps that state in one display event, and
 * the outbox hands the event to a sink or holds it. The first test converts a state directly; the
 * second joins all three parts behind a sink whose acceptance can be switched off.
 */
#include "display/x11/native_display_event.h"

#include <gtest/gtest.h>

#include <vector>

#include "display/x11/native_event_outbox.h"

namespace Tesselink::X11 {
namespace {

using Linux::NativeSkinBackendEvent;

TEST(DisplayEvent, MapsEachPartToItsTarget) {
    const NativeDisplayState state{{"x11:11:0,0,1920,1080", 1.5, 4, 3, 24},
                                   {"x11:12:1920,0,1920,1080", 2.0, 5, 3, -1}};
    const NativeSkinBackendEvent event = make_display_event(state);
    EXPECT_EQ(event.kind, NativeSkinBackendEvent::kDisplay);
    EXPECT_EQ(event.candidate_target,
              (Linux::NativeSurfaceTarget{"x11:11:0,0,1920,1080", 1.5, 4, 3, 24}));
    // The toolbar's depth of -1 comes out as 0, while the candidate's 24 passes through unchanged.
    EXPECT_EQ(event.toolbar_target,
              (Linux::NativeSurfaceTarget{"x11:12:1920,0,1920,1080", 2.0, 5, 3, 0}));
}

TEST(DisplayEvent, IdenticalConsecutiveStatesGiveOneEvent) {
    const std::vector<NativeMonitor> monitors{{0, 0, 1920, 1080, 11}, {1920, 0, 1920, 1080, 12}};
    NativeDisplayInputs inputs;
    inputs.monitors = monitors;
    inputs.candidate_serial = 4;
    inputs.toolbar_serial = 5;
    inputs.connection_number = 3;
    inputs.screen_depth = 32;

    std::vector<NativeSkinBackendEvent> taken;
    bool accepting = true;
    // The sink reads `accepting` by reference, so refusal can be switched after the outbox is
    // built. Returning false leaves the event with the outbox.
    NativeEventOutbox outbox([&](NativeSkinBackendEvent e) {
        if (!accepting) return false;
        taken.push_back(std::move(e));
        return true;
    });
    NativeDisplayPublisher publisher({[] {
                                          return PointerPosition{10, 10};
                                      },
                                      display_event_emitter(outbox)});
    EXPECT_TRUE(publisher.publish(inputs));
    EXPECT_FALSE(publisher.publish(inputs));
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].candidate_target.revision, 4u);
    EXPECT_EQ(taken[0].toolbar_target.revision, 5u);
    EXPECT_EQ(taken[0].toolbar_target.epoch, 3u);
    EXPECT_EQ(taken[0].toolbar_target.depth, 32u);

    // While the controller refuses, changed states wait as one event holding the newest.
    accepting = false;
    // Serials 6 to 39 make 34 changed states. Each publish still returns true, because a change is
    // judged against the last published state and not against what the controller has taken.
    for (std::uint64_t serial = 6; serial < 40; ++serial) {
        inputs.toolbar_serial = serial;
        EXPECT_TRUE(publisher.publish(inputs));
    }
    EXPECT_EQ(outbox.size(), 1u);
    accepting = true;
    EXPECT_TRUE(outbox.drain());
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].toolbar_target.revision, 39u);
}

}  // namespace
}  // namespace Tesselink::X11
