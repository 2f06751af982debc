/*
 * Replays tables of server times and steady times against the event clock of an unconnected
 * connection and compares each mapped time. A case starts with a fresh clock, and its steps build
 * on one another, so their order matters. Both times are passed in, so nothing sleeps or needs an
 * X server.
 */
#include "display/x11/xcb_event_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "display/x11/native_xcb_connection.h"

namespace Tesselink::X11 {
namespace {

// A connection to no display: its clock is the one each connection owns.
std::unique_ptr<NativeXcbConnection> unconnected() {
    return std::make_unique<NativeXcbConnection>(NativeXcbConnection::Target{}, 1, -1,
                                                 NativeXcbConnection::InterruptCallback{},
                                                 NativeXcbIoSettings{});
}

TEST(XcbEventClock, MapsServerTimesOntoTheSteadyClockOncePerConnection) {
    // The same 2^31 ms at which the clock gives up the signed distance and calibrates anew.
    constexpr std::uint64_t kHalfWrap = std::uint64_t{1} << 31;
    struct Step {
        std::uint32_t server;  // the event's time
        // Must not decrease within a case, as steady_ms requires.
        std::uint64_t now;     // the steady time it is handled at
        std::uint64_t want;
        bool reconnect = false;  // handled on a new connection
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the wrap case 0x00000000 - 0xfffffff8 is 8 in 32 bits, so 50008 becomes 50016. In the
    // lowered offset case 1100 would map to 50600 but is held at its now, 50510; 1608 then counts
    // from the lowered point, 50601 + 8 = 50609.
    const Case cases[] = {
        {"the first event is taken as now, the next as far after it as the server says",
         {{1000, 50000, 50000}, {1008, 50009, 50008}}},
        {"a batch handled at one instant keeps the server's spacing",
         {{1000, 50000, 50000},
          {1008, 50900, 50008},
          {1016, 50900, 50016},
          {1016, 50900, 50016},
          {1024, 50900, 50024},
          {1744, 50900, 50744}}},
        {"the server's clock wraps inside a stroke",
         {{0xfffffff0, 50000, 50000},
          {0xfffffff8, 50100, 50008},
          {0x00000000, 50100, 50016},
          {0x00000008, 50100, 50024}}},
        {"an event older than the newest is given the newest time",
         {{5000, 50000, 50000},
          {5100, 50200, 50100},
          {5050, 50200, 50100},
          {4000, 50300, 50100},
          {5108, 50300, 50108}}},
        {"a new connection after the server restarted starts again",
         {{4000000, 50000, 50000},
          {4000100, 50100, 50100},
          {300, 60000, 60000, true},
          {308, 60010, 60008}}},
        {"less delay than the first event was taken to have lowers the offset, never a time",
         {{1000, 50500, 50500}, {1100, 50510, 50510}, {1600, 50601, 50601}, {1608, 50640, 50609}}},
        {"a silence longer than half the wrap starts again",
         {{1000, 50000, 50000},
          {1005, 50000 + kHalfWrap + 7, 50000 + kHalfWrap + 7},
          {1013, 50000 + kHalfWrap + 20, 50000 + kHalfWrap + 15}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NativeXcbConnection> connection = unconnected();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.server);
            // The new connection brings an uncalibrated clock. On the old one server time 300
            // would look older than 4000100 and stay at 50100 instead of giving 60000.
            if (step.reconnect) connection = unconnected();
            EXPECT_EQ(connection->event_clock().steady_ms(step.server, step.now), step.want);
        }
    }
}

}  // namespace
}  // namespace Tesselink::X11
