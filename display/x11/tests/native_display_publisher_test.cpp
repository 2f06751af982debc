/*
 * Drives the display publisher with fixed inputs and checks which monitor and scale it gives the
 * candidate and the toolbar, and when it emits. The tests without a server use a recorder that
 * answers the pointer query and stores emitted states; the fixture tests query a running X server
 * and count its requests. The candidate goes by the presented caret and falls back to the pointer,
 * whose answer is cached per frame sequence. The publisher remembers its last state, so equal
 * inputs emit nothing until a reset.
 */
#include "display/x11/native_display_publisher.h"

#include <gtest/gtest.h>

#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/tests/xcb_test_support.h"
#include "display/x11/xcb_reply_routines.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::X11 {
namespace {

// Side by side and equally wide, so x alone picks the monitor: 0 to 1919 is the first, 1920 to
// 3839 the second, and 3840 starts the third. The last number of each entry leads the geometry in
// the identity strings below.
const std::vector<NativeMonitor> kMonitors{
    {0, 0, 1920, 1080, 11}, {1920, 0, 1920, 1080, 12}, {3840, 0, 1920, 1080, 13}};
const std::string kFirst = "x11:11:0,0,1920,1080";
const std::string kSecond = "x11:12:1920,0,1920,1080";
const std::string kThird = "x11:13:3840,0,1920,1080";

// Makes a caret 2 wide and 20 high. `valid` is set to 1 for all of them, so a caret that is to be
// rejected must be so through its kind, variant and mode.
Linux::AnchorBody caret(std::int32_t kind, std::int32_t variant, std::int32_t mode, double scale,
                        std::int32_t x, std::int32_t y) {
    Linux::AnchorBody body;
    body.left = x, body.top = y, body.right = x + 2, body.bottom = y + 20;
    body.scale = scale;
    body.valid = 1;
    body.kind = kind, body.variant = variant, body.mode = mode;
    return body;
}

// Keeps the caret as a pointer, so it must outlive the publish call. Both frame sequences stay at
// their defaults; tests that need the pointer query set them.
NativeDisplayInputs inputs(const Linux::AnchorBody* presented = nullptr) {
    NativeDisplayInputs in;
    in.monitors = kMonitors;
    in.desktop_scale = 1.25;
    in.mapping = {2, 1920, 0, true};
    in.presented_caret = presented;
    in.candidate_serial = 4;
    in.toolbar_serial = 5;
    in.connection_number = 3;
    in.screen_depth = 32;
    return in;
}

// Records what the publisher emits; the pointer port answers a fixed point.
struct Recorder {
    std::vector<NativeDisplayState> emitted;
    int pointer_queries = 0;
    PointerPosition pointer{2000, 10};
    // Both ports capture this recorder, so it must stay in place and outlive the publisher.
    NativeDisplayPublisher::Ports ports() {
        return {[this] {
                    ++pointer_queries;
                    return pointer;
                },
                [this](const NativeDisplayState& state) { emitted.push_back(state); }};
    }
};

TEST(DisplayPublisher, EmitsOnlyChanges) {
    Recorder recorder;
    NativeDisplayPublisher publisher(recorder.ports());
    EXPECT_FALSE(publisher.publish(NativeDisplayInputs{}));  // no monitors yet
    EXPECT_TRUE(publisher.publish(inputs()));
    EXPECT_FALSE(publisher.publish(inputs()));
    ASSERT_EQ(recorder.emitted.size(), 1u);
    // The recorder's pointer at x 2000 lies on the second monitor, so a candidate on the first
    // shows that the pointer had no say here. The toolbar has no position and takes the last
    // monitor.
    EXPECT_EQ(recorder.emitted[0],
              (NativeDisplayState{{kFirst, 1.25, 4, 3, 32}, {kThird, 1.25, 5, 3, 32}}));
    NativeDisplayInputs raised = inputs();
    // One changed serial is enough for a new event, even with the same monitors and scales.
    raised.toolbar_serial = 6;
    EXPECT_TRUE(publisher.publish(raised));
    publisher.reset();
    EXPECT_EQ(publisher.published(), NativeDisplayState{});
    // The same inputs count as a change again after the reset, which makes this the third emitted
    // state.
    EXPECT_TRUE(publisher.publish(raised));
    EXPECT_EQ(recorder.emitted.size(), 3u);
}

TEST(DisplayPublisher, PlacesTheCandidateByItsCaret) {
    // Caret x 1000 at scale 2 becomes 2000, on the second monitor. In space 1, x 2000 is taken as
    // it is and the caret's own scale 2 is ignored for 1.25. In space 3 the mapping turns 960 into
    // 960 * 2 + 1920 = 3840, the first column of the third monitor, and scale 1 into 2.
    const struct Case {
        const char* name;
        Linux::AnchorBody caret;
        std::string monitor;
        double scale;
        int pointer_queries;
    } cases[] = {
        {"space 0 at scale 2", caret(0, 0, 0, 2, 1000, 10), kSecond, 2, 0},
        {"space 1 keeps the desktop scale", caret(1, 1, 1, 2, 2000, 10), kSecond, 1.25, 0},
        {"space 3 through the mapping", caret(3, 2, 2, 1, 960, 10), kThird, 2, 0},
        {"an invalid caret falls back to the pointer", caret(2, 0, 0, 1, 0, 0), kSecond, 1.25, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        NativeDisplayPublisher publisher(recorder.ports());
        NativeDisplayInputs in = inputs(&c.caret);
        // A sequence is needed for the last case: without one the publisher makes no pointer
        // query, and the fallback could not reach the second monitor.
        in.presented_sequence = in.current_sequence = 7;
        ASSERT_TRUE(publisher.publish(in));
        EXPECT_EQ(recorder.emitted.back().candidate.monitor_identity, c.monitor);
        EXPECT_EQ(recorder.emitted.back().candidate.scale, c.scale);
        EXPECT_EQ(recorder.pointer_queries, c.pointer_queries);
    }
}

TEST(DisplayPublisher, ToolbarFollowsItsWindowOrTheLastMonitor) {
    Recorder recorder;
    NativeDisplayPublisher publisher(recorder.ports());
    NativeDisplayInputs in = inputs();
    ASSERT_TRUE(publisher.publish(in));
    EXPECT_EQ(publisher.published().toolbar.monitor_identity, kThird);
    // The left edge belongs to the monitor that starts there: the first one ends at 1919.
    in.toolbar_position = PointerPosition{1920, 500};
    ASSERT_TRUE(publisher.publish(in));
    EXPECT_EQ(publisher.published().toolbar.monitor_identity, kSecond);
    // No monitor contains x -50. The toolbar then goes to the first monitor, not to the last as it
    // does without a position.
    in.toolbar_position = PointerPosition{-50, 500};
    ASSERT_TRUE(publisher.publish(in));
    EXPECT_EQ(publisher.published().toolbar.monitor_identity, kFirst);
}

// The pointer cache against the X server: one QueryPointer per frame sequence.
class DisplayPublisherOnX : public ::testing::Test {
protected:
    // The order matters: the server has to run and its environment be exported before the
    // connection is made.
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        server_.export_environment();
        connection_ = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
    }
    std::uint64_t requests() const { return connection_->counters().requests; }

    // Members are destroyed in reverse order, so the connection goes first, while the watchdog and
    // the server it depends on still exist.
    Peers::XvfbServer server_;
    NativeXcbIoWatchdog watchdog_{Testing::io_deadline_ms(), nullptr};
    Testing::WatchdogServer watchdog_server_{watchdog_};
    std::unique_ptr<NativeXcbConnection> connection_;
};

TEST_F(DisplayPublisherOnX, AsksThePointerOncePerFrameSequence) {
    std::vector<NativeDisplayState> emitted;
    NativeDisplayPublisher publisher(
        {[this] { return query_pointer(*connection_); },
         [&](const NativeDisplayState& state) { emitted.push_back(state); }});
    // Present but holding no valid caret, which sends the placement to the pointer.
    const Linux::AnchorBody no_caret{};
    // The rows share one publisher, so each starts from the cache the row before left. An answer
    // is reused when the presented sequence equals the current one; 6 against 7 asks both times,
    // although 6 was asked for one row earlier. Sequence 0 asks nothing.
    const struct Step {
        const char* name;
        std::uint64_t presented, current;
        bool invalidate_before;
        std::uint64_t queries;
    } steps[] = {
        {"first sight of sequence 5", 5, 5, false, 1},
        {"sequence 5 again", 5, 5, false, 0},
        {"and again", 5, 5, false, 0},
        {"sequence 6", 6, 6, false, 1},
        {"a newer frame not yet presented", 6, 7, false, 1},
        {"still not presented, not cached", 6, 7, false, 1},
        {"a frame without a sequence", 0, 7, false, 0},
        {"after a monitor refresh", 7, 7, true, 1},
        {"cached again", 7, 7, false, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.invalidate_before) publisher.invalidate_pointer_cache();
        NativeDisplayInputs in = inputs(&no_caret);
        in.presented_sequence = s.presented;
        in.current_sequence = s.current;
        // Read right before publish, so the difference counts the requests of that one call. The
        // pointer query is the single request a publish may cost here.
        const auto before = requests();
        (void)publisher.publish(in);
        EXPECT_EQ(requests() - before, s.queries);
    }
    // The pointer sits at the centre of the 1280 x 800 screen, on the first monitor.
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(emitted[0].candidate.monitor_identity, kFirst);
}

TEST_F(DisplayPublisherOnX, ALostConnectionLeavesThePublishedState) {
    // The emit port is left empty. Publishing still succeeds, and the state is read through
    // published().
    NativeDisplayPublisher publisher({[this] { return query_pointer(*connection_); }, {}});
    ASSERT_TRUE(publisher.publish(inputs()));
    const NativeDisplayState before = publisher.published();
    server_.kill();
    const Linux::AnchorBody no_caret{};
    NativeDisplayInputs in = inputs(&no_caret);
    // Sequence 9 is new, so no cached answer can hide the dead connection. The changed serial
    // would show in the published state if publish stored anything before the pointer query threw.
    in.presented_sequence = in.current_sequence = 9;
    in.candidate_serial = 99;
    EXPECT_THROW((void)publisher.publish(in), NativeXcbConnectionLost);
    EXPECT_EQ(publisher.published(), before);
}

}  // namespace
}  // namespace Tesselink::X11
