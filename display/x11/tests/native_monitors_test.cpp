/*
 * Checks how X monitors are listed, named, matched to a compositor's logical layout and used to
 * place a caret or cut a work area. The plain tests run tables of literals through functions that
 * need no server, and a refused input is expected to give a default-constructed result. The
 * MonitorsOnX tests start an Xvfb server, shape its monitors and root properties from outside with
 * xrandr and xprop, and read them back over the fixture's own connection. There refresh_monitors
 * has to fill layout_ before area_at or the identity checks can use it.
 */
#include "display/x11/native_monitors.h"

#include <stdlib.h>
#include <xcb/randr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/tests/xcb_test_support.h"
#include "tests/peers/child_process.h"
#include "tests/peers/mutter_display_config_double.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::X11 {
namespace {

using Rects = std::vector<LogicalRect>;

TEST(MatchLogicalLayout, FindsOneScaleAndOffsetOrNone) {
    const struct Case {
        const char* name;
        // Most refused rows break a single rule. Heights 1081 and 540 give a ratio just over 2
        // while the widths give exactly 2; 500 over 100 is a scale of 5; 1e308 + 1e308 overflows a
        // double to infinity. In the last row both bounding boxes agree on scale 2, but the second
        // rectangle maps to 1920,1080 and no X monitor starts there.
        Rects logical;
        Rects x;
        // Scale, x offset, y offset, valid. The offset is added after scaling: in the offset
        // origin row logical x 100 at scale 1 has to land on X 0, so the offset is -100, and y 50
        // gives -50.
        LogicalMapping want;
    } cases[] = {
        {"scale 2 side by side",
         {{0, 0, 960, 540}, {960, 0, 960, 540}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {2, 0, 0, true}},
        {"listed in another order",
         {{960, 0, 960, 540}, {0, 0, 960, 540}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {2, 0, 0, true}},
        {"offset origin", {{100, 50, 800, 600}}, {{0, 0, 800, 600}}, {1, -100, -50, true}},
        {"ratios differ", {{0, 0, 960, 540}}, {{0, 0, 1920, 1081}}, {}},
        {"logical overlap",
         {{0, 0, 960, 540}, {900, 0, 960, 540}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}},
         {}},
        {"X overlap",
         {{0, 0, 960, 540}, {960, 0, 960, 540}},
         {{0, 0, 1920, 1080}, {1900, 0, 1940, 1080}},
         {}},
        {"counts differ", {{0, 0, 960, 540}}, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}, {}},
        {"empty", {}, {}, {}},
        {"scale above 4", {{0, 0, 100, 100}}, {{0, 0, 500, 500}}, {}},
        {"zero width", {{0, 0, 0, 540}}, {{0, 0, 1920, 1080}}, {}},
        {"not finite",
         {{0, 0, 1e308, 1e308}, {1e308, 0, 1e308, 1e308}},
         {{0, 0, 10, 10}, {10, 0, 10, 10}},
         {}},
        {"no monitor at the mapped place",
         {{0, 0, 960, 540}, {960, 540, 960, 540}},
         {{0, 0, 1920, 1080}, {1920, 0, 1920, 2160}},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(match_logical_layout(c.logical, c.x), c.want);
    }
}

TEST(MonitorAt, EdgesBelongToTheNextMonitor) {
    // The last member is the monitor's name, 7 or 8 here, which the rows use to tell which monitor
    // was picked.
    const std::vector<NativeMonitor> monitors{{0, 0, 1920, 1080, 7}, {1920, 0, 1920, 1080, 8}};
    const struct Case {
        const char* name;
        // The first monitor covers columns 0 to 1919, so 1920 already belongs to the second. A
        // point outside both gets the first monitor in the list, not the nearest: x 9000 is closer
        // to 8 and still yields 7.
        std::int64_t x, y;
        std::uint32_t want;
    } cases[] = {
        {"inside the first", 10, 10, 7},   {"right edge of the first", 1920, 10, 8},
        {"last column", 1919, 1079, 7},    {"bottom edge", 10, 1080, 7},
        {"left of everything", -5, 10, 7}, {"far right", 9000, 10, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(monitor_at(monitors, c.x, c.y)->name, c.want);
    }
    // With no monitors there is no first one to fall back on, so the result is null and a caller
    // whose list may be empty has to check it.
    EXPECT_EQ(monitor_at({}, 0, 0), nullptr);
}

TEST(MonitorIdentity, WritesNameAndSignedRectangle) {
    // The name atom comes first in decimal, then x, y, width and height.
    EXPECT_EQ(monitor_identity({0, 0, 1920, 1080, 421}), "x11:421:0,0,1920,1080");
    EXPECT_EQ(monitor_identity({-1920, 0, 1920, 1080, 421}), "x11:421:-1920,0,1920,1080");
    EXPECT_EQ(monitor_identity({0, -1080, 1920, 1080, 0}), "x11:0:0,-1080,1920,1080");
    // The largest 32-bit name has to print unsigned; through a signed integer it would come out as
    // -1.
    EXPECT_EQ(monitor_identity({0, 0, 1, 1, 4294967295u}), "x11:4294967295:0,0,1,1");
}

// Builds a valid body holding a caret 2 wide and 20 high. In the row names below, kind is the
// space, variant the front end and mode the display.
Linux::AnchorBody caret(std::int32_t kind, std::int32_t variant, std::int32_t mode,
                        double scale = 1.5, std::int32_t left = 100, std::int32_t top = 200,
                        std::int32_t right = 102, std::int32_t bottom = 220) {
    Linux::AnchorBody body;
    body.left = left, body.top = top, body.right = right, body.bottom = bottom;
    body.scale = scale;
    body.valid = 1;
    body.kind = kind, body.variant = variant, body.mode = mode;
    return body;
}

TEST(CaretInScreenSpace, ConvertsEachCoordinateSpace) {
    // Used by the space 3 rows: left 100 becomes 100 * 2 + 10 = 210 and top 200 becomes 200 * 2 +
    // 20 = 420. The body's own scale of 1.5 plays no part there.
    const LogicalMapping mapping{2, 10, 20, true};
    // Marked valid, so only the scale of 5 can be the reason for its refusal.
    const LogicalMapping wide{5, 0, 0, true};
    // Identical to the body of the first row except for the valid flag, so that flag alone decides
    // the outcome.
    Linux::AnchorBody invalid = caret(0, 0, 0);
    invalid.valid = 0;
    const struct Case {
        const char* name;
        Linux::AnchorBody body;
        LogicalMapping mapping;
        // Valid, the four edges, the draw scale, then the factor applied to the edges. The draw
        // scale is held between 0.5 and 4 while the edge factor is not: with scale 8 in space 0,
        // left 100 becomes 800 and the last two members are 4 and 8. A refused body gives an
        // all-default caret, as with 2000000000 * 16, which does not fit 32 bits, or a bottom of
        // 2147483647, one more than the largest accepted.
        ScreenCaret want;
    } cases[] = {
        {"space 0 scales the edges", caret(0, 0, 0), mapping, {true, 150, 300, 153, 330, 1.5, 1.5}},
        {"space 0 clamps the draw scale",
         caret(0, 4, 2, 8),
         mapping,
         {true, 800, 1600, 816, 1760, 4, 8}},
        {"space 1, display 1, front end 1",
         caret(1, 1, 1),
         mapping,
         {true, 100, 200, 102, 220, 1.5, 1}},
        {"space 1, display 1, front end 3",
         caret(1, 3, 1, 0.25),
         mapping,
         {true, 100, 200, 102, 220, 0.5, 1}},
        {"space 1, front end 2", caret(1, 2, 1), mapping, {}},
        {"space 1, display 2", caret(1, 1, 2), mapping, {}},
        {"space 3 through the mapping", caret(3, 2, 2), mapping, {true, 210, 420, 214, 460, 2, 2}},
        {"space 3 with an invalid mapping", caret(3, 2, 2), LogicalMapping{}, {}},
        {"space 3 with a mapping scale of 5", caret(3, 2, 2), wide, {}},
        {"space 3, front end 1", caret(3, 1, 2), mapping, {}},
        {"space 2", caret(2, 2, 2), mapping, {}},
        {"not valid", invalid, mapping, {}},
        {"right before left", caret(0, 0, 0, 1, 10, 0, 9, 0), mapping, {}},
        {"scale 0", caret(0, 0, 0, 0), mapping, {}},
        {"scale 17", caret(0, 0, 0, 17), mapping, {}},
        {"scale NaN", caret(0, 0, 0, std::nan("")), mapping, {}},
        {"edges past 32 bits", caret(0, 0, 0, 16, 0, 0, 2000000000, 10), mapping, {}},
        {"bottom at the limit", caret(1, 1, 1, 1, 0, 0, 1, 2147483647), mapping, {}},
        {"bottom just inside",
         caret(1, 1, 1, 1, 0, 0, 1, 2147483646),
         mapping,
         {true, 0, 0, 1, 2147483646, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(caret_in_screen_space(c.body, c.mapping), c.want);
    }
}

// A 3840 x 1080 Xvfb; RandR monitors are made with xrandr --setmonitor.
class MonitorsOnX : public ::testing::Test {
protected:
    // The environment is exported before connect_watched, which is handed a watchdog but no
    // display name. The xrandr and xprop runs that come later name no display either.
    void SetUp() override {
        Peers::XvfbServer::Options options;
        options.screen = "3840x1080x24";
        ASSERT_TRUE(server_.start(options));
        server_.export_environment();
        connection_ = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
        // xcb caches this reply and keeps ownership, so it must not be freed. It can be null on a
        // broken connection, so the is_connected check has to come first.
        randr_ = xcb_get_extension_data(connection_->connection(), &xcb_randr_id)->present != 0;
        ASSERT_TRUE(randr_);
    }
    // The left monitor takes over the output called screen, which removes the automatic monitor
    // RandR made for it, so the list holds just these two. Sizes are given as pixels/millimetres.
    void two_monitors() {
        // xrandr chatters on stdout about the output it reuses.
        ASSERT_TRUE(Peers::program_output(
            {"xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "screen"}));
        ASSERT_TRUE(Peers::program_output(
            {"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}));
    }
    // The 32c format stores a comma-separated list as an array of 32-bit cardinals, the layout the
    // EWMH properties use.
    void set_root(const std::string& name, const std::string& values) {
        ASSERT_EQ(Peers::run_program({"xprop", "-root", "-f", name, "32c", "-set", name, values}),
                  0);
    }
    // Uses the monitor list of the last refresh but reads the root properties anew, so a set_root
    // call takes effect without another refresh.
    NativeMonitor area_at(std::int32_t x, std::int32_t y) {
        return work_area_at(*connection_, layout_.monitors, x, y);
    }

    // Members are destroyed in reverse order, so the connection closes before the watchdog and the
    // server it depends on are gone.
    Peers::XvfbServer server_;
    NativeXcbIoWatchdog watchdog_{Testing::io_deadline_ms(), nullptr};
    Testing::WatchdogServer watchdog_server_{watchdog_};
    std::unique_ptr<NativeXcbConnection> connection_;
    bool randr_ = false;
    NativeMonitorLayout layout_;
};

TEST_F(MonitorsOnX, ListsRandrMonitorsWithTheirNames) {
    two_monitors();
    // The empty callback supplies no compositor layout, so the mapping is expected to stay
    // invalid.
    ASSERT_TRUE(refresh_monitors(*connection_, randr_, layout_, {}));
    // The server hands out atom numbers at run time, so the expected names are looked up and not
    // written as literals.
    const std::uint32_t left = connection_->intern_atom("left");
    const std::uint32_t right = connection_->intern_atom("right");
    EXPECT_EQ(layout_.monitors,
              (std::vector<NativeMonitor>{{0, 0, 1920, 1080, left}, {1920, 0, 1920, 1080, right}}));
    EXPECT_EQ(monitor_identity(layout_.monitors[0]),
              "x11:" + std::to_string(left) + ":0,0,1920,1080");
    EXPECT_EQ(monitor_identity(layout_.monitors[1]),
              "x11:" + std::to_string(right) + ":1920,0,1920,1080");
    EXPECT_FALSE(layout_.mapping.valid);
}

TEST_F(MonitorsOnX, FallsBackToTheRootWithoutRandr) {
    // Passing false forces the fallback although this server has RandR. The single entry is the
    // whole 3840 x 1080 root with name 0.
    ASSERT_TRUE(refresh_monitors(*connection_, false, layout_, {}));
    ASSERT_EQ(layout_.monitors.size(), 1u);
    EXPECT_EQ(monitor_identity(layout_.monitors[0]), "x11:0:0,0,3840,1080");
}

TEST_F(MonitorsOnX, MatchesTheCompositorsLayout) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tesselink-mutter-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    Peers::ChildProcess bus;
    const auto address =
        Peers::start_and_read(bus, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                                    "--address=unix:path=" + (dir / "bus").string()});
    ASSERT_TRUE(address);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    {
        using Double = Peers::MutterDisplayConfigDouble;
        // Lives in an inner block so that it is destroyed before bus.stop() ends the bus it is
        // connected to.
        Double service(*address);
        ASSERT_TRUE(service.ok());
        Double::Monitor one;
        one.connector = "DP-1";
        Double::Monitor two;
        two.connector = "DP-2";
        Double::LogicalMonitor first;
        first.scale = 2;
        first.monitors = {Double::Specification{"DP-1"}};
        // The copy carries over the scale of 2. Only the position and the connector differ.
        Double::LogicalMonitor second = first;
        second.x = 960;
        second.monitors = {Double::Specification{"DP-2"}};
        service.set_state({{one, two}, {first, second}, {}});
        two_monitors();
        ASSERT_TRUE(refresh_monitors(*connection_, randr_, layout_, [] {
            return query_logical_monitors(nullptr, std::chrono::seconds(2));
        }));
        // Logical x 960 times 2 plus offset 0 is 1920, where the right X monitor begins.
        EXPECT_EQ(layout_.mapping, (LogicalMapping{2, 0, 0, true}));
    }
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    bus.stop();
    // The bus socket is in this directory, so it is removed only after the bus has stopped.
    std::filesystem::remove_all(dir);
}

TEST_F(MonitorsOnX, WorkAreaOfTheCurrentDesktop) {
    two_monitors();
    ASSERT_TRUE(refresh_monitors(*connection_, randr_, layout_, {}));
    const NativeMonitor left = layout_.monitors[0];
    const NativeMonitor right = layout_.monitors[1];
    EXPECT_EQ(area_at(10, 10), left);  // no EWMH properties at all
    set_root("_NET_CURRENT_DESKTOP", "0");
    // Four values per desktop: x, y, width and height across the whole screen. The result is their
    // intersection with the monitor, so 3840 x 1040 becomes 1920 x 1040 on either one.
    set_root("_NET_WORKAREA", "0, 0, 3840, 1040");
    EXPECT_EQ(area_at(10, 10), (NativeMonitor{0, 0, 1920, 1040, left.name}));
    EXPECT_EQ(area_at(2000, 10), (NativeMonitor{1920, 0, 1920, 1040, right.name}));
    // Property values that cannot be used leave the full monitor rectangle. Desktop 1 would need
    // values five to eight of a list of four, and an area starting at x 1920 only touches the left
    // monitor's edge without overlapping it.
    const struct Case {
        const char* name;
        std::string desktop;
        std::string area;
    } unchanged[] = {
        {"one desktop, current 1", "1", "0, 0, 3840, 1040"},
        {"desktop 64", "64", "0, 0, 3840, 1040"},
        {"zero width", "0", "0, 0, 0, 1040"},
        {"zero height", "0", "0, 0, 3840, 0"},
        {"area missing the monitor", "0", "1920, 0, 1920, 1080"},
        {"not a multiple of four", "0", "0, 0, 3840, 1040, 5"},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.name);
        // Both properties are written for each row, so nothing carries over from the row before.
        set_root("_NET_CURRENT_DESKTOP", c.desktop);
        set_root("_NET_WORKAREA", c.area);
        EXPECT_EQ(area_at(10, 10), left);
    }
    set_root("_NET_CURRENT_DESKTOP", "1");
    // Desktop 1 selects the second group, 0, 30, 3840, 1050, which is then cut to the left
    // monitor's width of 1920.
    set_root("_NET_WORKAREA", "0, 0, 3840, 1080, 0, 30, 3840, 1050");
    EXPECT_EQ(area_at(10, 10), (NativeMonitor{0, 30, 1920, 1050, left.name}));
}

TEST_F(MonitorsOnX, ALostConnectionKeepsTheList) {
    ASSERT_TRUE(refresh_monitors(*connection_, randr_, layout_, {}));
    // A copy, since a reference would follow whatever the failing refresh did to the list.
    const auto before = layout_.monitors;
    server_.kill();
    // A lost connection is reported by an exception, not by a false return, and the old list must
    // survive it unchanged.
    EXPECT_THROW((void)refresh_monitors(*connection_, randr_, layout_, {}),
                 NativeXcbConnectionLost);
    EXPECT_EQ(layout_.monitors, before);
}

}  // namespace
}  // namespace Tesselink::X11
