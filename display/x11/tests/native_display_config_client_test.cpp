/*
 * Runs query_logical_monitors against a double of Mutter's display configuration service on a
 * private session bus. Each test shapes the environment, the state the double serves or the way it
 * answers, then compares the returned rectangles. Whatever goes wrong, from a missing address to
 * an inconsistent state or a late reply, the query is expected to return an empty list and never a
 * partial one. The optional counters show how far a query got: whether it connected, and how many
 * calls it made.
 */
#include "display/x11/native_display_config_client.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/peers/child_process.h"
#include "tests/peers/mutter_display_config_double.h"

namespace Tesselink::X11 {
namespace {

using Double = Peers::MutterDisplayConfigDouble;
using namespace std::chrono_literals;

// A private session bus for each test; the environment points at it.
class DisplayConfig : public ::testing::Test {
protected:
    // The socket is named bus inside the test's directory, so the bus can be reached both by its
    // address and by using that directory as XDG_RUNTIME_DIR.
    void SetUp() override {
        char pattern[] = "/tmp/tesselink-mutter-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // With --nofork the daemon stays the child process that TearDown stops. It prints its
        // address once it is listening, so reading the address also waits until clients can
        // connect.
        const auto address = Peers::start_and_read(
            bus_, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                   "--address=unix:path=" + (dir_ / "bus").string()});
        ASSERT_TRUE(address) << "dbus-daemon did not start";
        address_ = *address;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    // Clears both variables, since tests here change either one and the next test must not inherit
    // them. The daemon is stopped before the directory holding its socket is removed.
    void TearDown() override {
        bus_.stop();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(dir_);
    }

    // The mode keeps its default of being the current one. Adding a second mode made here to a
    // monitor therefore gives it two current modes.
    static Double::Mode mode(std::int32_t w, std::int32_t h) {
        Double::Mode m;
        m.width = w, m.height = h;
        return m;
    }
    static Double::Monitor monitor(const std::string& connector, std::int32_t w, std::int32_t h) {
        Double::Monitor m;
        m.connector = connector;
        m.modes = {mode(w, h)};
        return m;
    }
    // Refers to its monitor by connector name alone, so the name has to equal that of a monitor in
    // the same state for the two to be joined.
    static Double::LogicalMonitor logical(const std::string& connector, std::int32_t x,
                                          std::int32_t y, double scale = 1,
                                          std::uint32_t transform = 0) {
        Double::LogicalMonitor l;
        l.x = x, l.y = y, l.scale = scale, l.transform = transform;
        l.monitors = {Double::Specification{connector}};
        return l;
    }

    std::filesystem::path dir_;
    Peers::ChildProcess bus_;
    std::string address_;
};

// None of these settings may lead to a connection attempt. A list of two addresses is refused
// rather than tried in turn, and a runtime directory has to be an absolute path.
TEST_F(DisplayConfig, NoUsableAddressMakesNoConnection) {
    const struct Case {
        const char* name;
        const char* session;  // null: unset
        const char* runtime;
    } cases[] = {
        {"neither", nullptr, nullptr},
        {"empty session, relative runtime dir", "", "run/user/1000"},
        {"two addresses", "unix:path=/tmp/a;unix:path=/tmp/b", nullptr},
        {"not unix", "tcp:host=localhost,port=1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already pointed the variable at the private bus, so a case without a session
        // address has to unset it.
        if (c.session != nullptr) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", c.session, 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        if (c.runtime != nullptr) {
            ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        DisplayConfigCounters counters;
        EXPECT_TRUE(query_logical_monitors(&counters).empty());
        // An empty result alone could also come from a failed connection; the zero counters show
        // that none was tried.
        EXPECT_EQ(counters.connections, 0u);
        EXPECT_EQ(counters.calls, 0u);
    }
}

TEST_F(DisplayConfig, FindsTheBusThroughTheRuntimeDirectory) {
    // The double gets the address directly, so it stays on the bus when the variable is unset
    // below. Only the query has to find its way through the runtime directory.
    Double service(address_);
    ASSERT_TRUE(service.ok());
    service.set_state({{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {}});
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    EXPECT_EQ(query_logical_monitors(), (std::vector<LogicalRect>{{0, 0, 1920, 1080}}));
}

TEST_F(DisplayConfig, NoOwnerGivesNothingAfterOneCall) {
    DisplayConfigCounters counters;
    EXPECT_TRUE(query_logical_monitors(&counters).empty());
    EXPECT_EQ(counters.connections, 1u);
    // The one call asks who owns the service name. With no owner, no state is requested.
    EXPECT_EQ(counters.calls, 1u);
}

TEST_F(DisplayConfig, ReducesTheStateToLogicalRectangles) {
    using Rects = std::vector<LogicalRect>;
    Double::Monitor two_current = monitor("DP-1", 1920, 1080);
    // Both modes are current now, so the monitor's size is ambiguous.
    two_current.modes.push_back(mode(1280, 720));
    Double::Monitor none_current = monitor("DP-1", 1920, 1080);
    none_current.modes[0].current = false;
    Double::Monitor string_array = monitor("DP-1", 1920, 1080);
    string_array.modes[0].extra = {{"tags", 'A', 0, "x"}};
    Double::Monitor bad_scale = monitor("DP-1", 1920, 1080);
    // 64 is the largest scale accepted. One supported scale of 65 spoils the whole state, although
    // the logical monitor itself uses scale 1.
    bad_scale.modes[0].scales = {1, 65};
    Double::LogicalMonitor mirrored = logical("DP-1", 0, 0);
    // Two monitors showing one logical monitor must agree in size: equal sizes give one rectangle,
    // different ones give nothing.
    mirrored.monitors.push_back(Double::Specification{"DP-2"});
    Double::LogicalMonitor empty_logical = logical("DP-1", 0, 0);
    empty_logical.monitors.clear();
    const struct Case {
        const char* name;
        Double::State state;
        // Transform 1 swaps the sides, and layout mode 1 divides them by the scale: 2560x1440
        // becomes 1440x2560, then 960x1707 at scale 1.5, as 1706.67 rounds up. The position is
        // kept as given. Layout mode 2 leaves the size in pixels, and a state without the property
        // is treated like mode 1. An empty list marks a state that is refused entirely; unknown
        // keys with plain values do not cause that.
        Rects want;
    } cases[] = {
        {"one monitor",
         {{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {}},
         {{0, 0, 1920, 1080}}},
        {"scale 1.5, transform 1, layout mode 1",
         {{monitor("DP-1", 2560, 1440)},
          {logical("DP-1", 10, 20, 1.5, 1)},
          {{"layout-mode", 'u', 1, {}}}},
         {{10, 20, 960, 1707}}},
        {"layout mode 2 keeps pixels",
         {{monitor("DP-1", 2560, 1440)}, {logical("DP-1", 0, 0, 2)}, {{"layout-mode", 'u', 2, {}}}},
         {{0, 0, 2560, 1440}}},
        {"two logical monitors at scale 2",
         {{monitor("DP-1", 1920, 1080), monitor("DP-2", 1920, 1080)},
          {logical("DP-1", 0, 0, 2), logical("DP-2", 960, 0, 2)},
          {}},
         {{0, 0, 960, 540}, {960, 0, 960, 540}}},
        {"mirrored monitors of one size",
         {{monitor("DP-1", 1920, 1080), monitor("DP-2", 1920, 1080)}, {mirrored}, {}},
         {{0, 0, 1920, 1080}}},
        {"mirrored monitors of two sizes",
         {{monitor("DP-1", 1920, 1080), monitor("DP-2", 1280, 1024)}, {mirrored}, {}},
         {}},
        {"two current modes", {{two_current}, {logical("DP-1", 0, 0)}, {}}, {}},
        {"no current mode", {{none_current}, {logical("DP-1", 0, 0)}, {}}, {}},
        {"one specification in two logical monitors",
         {{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0), logical("DP-1", 1920, 0)}, {}},
         {}},
        {"a property holding an array of strings",
         {{string_array}, {logical("DP-1", 0, 0)}, {}},
         {}},
        {"a supported scale above 64", {{bad_scale}, {logical("DP-1", 0, 0)}, {}}, {}},
        {"the same monitor twice",
         {{monitor("DP-1", 1920, 1080), monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {}},
         {}},
        {"unknown monitor", {{monitor("DP-1", 1920, 1080)}, {logical("DP-9", 0, 0)}, {}}, {}},
        {"layout mode 3",
         {{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {{"layout-mode", 'u', 3, {}}}},
         {}},
        {"layout mode as a string",
         {{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {{"layout-mode", 's', 0, "1"}}},
         {}},
        {"other keys skipped",
         {{monitor("DP-1", 1920, 1080)},
          {logical("DP-1", 0, 0)},
          {{"supports-mirroring", 'b', 1, {}}, {"renderer", 's', 0, "native"}}},
         {{0, 0, 1920, 1080}}},
        {"transform 8", {{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0, 1, 8)}, {}}, {}},
        {"scale 0", {{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0, 0)}, {}}, {}},
        {"no monitors", {{}, {logical("DP-1", 0, 0)}, {}}, {}},
        {"no logical monitors", {{monitor("DP-1", 1920, 1080)}, {}, {}}, {}},
        {"a logical monitor without monitors",
         {{monitor("DP-1", 1920, 1080)}, {empty_logical}, {}},
         {}},
        {"empty connector", {{monitor("", 1920, 1080)}, {logical("", 0, 0)}, {}}, {}},
    };
    Double service(address_);
    ASSERT_TRUE(service.ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.set_state(c.state);
        // The 2 s budget is far above the default, so an expected empty list comes from the state
        // and not from a slow reply.
        EXPECT_EQ(query_logical_monitors(nullptr, 2s), c.want);
    }
}

TEST_F(DisplayConfig, AnErrorReplyGivesNothing) {
    Double service(address_);
    ASSERT_TRUE(service.ok());
    service.set_state({{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {}});
    service.set_behaviour(Double::Behaviour::Error);
    EXPECT_TRUE(query_logical_monitors(nullptr, 2s).empty());
    // The error is final: the service is not asked a second time.
    EXPECT_EQ(service.calls(), 1u);
}

TEST_F(DisplayConfig, AnAnswerAfterTheBudgetIsNotWaitedFor) {
    Double service(address_);
    ASSERT_TRUE(service.ok());
    service.set_state({{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {}});
    // Uses the default budget, which has to be shorter than this delay for the result to be empty.
    service.set_behaviour(Double::Behaviour::Late, 200ms);
    EXPECT_TRUE(query_logical_monitors().empty());
    // A service that never answers in time costs the budget, not its delay.
    service.set_behaviour(Double::Behaviour::Late, 1000ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(query_logical_monitors().empty());
    // The limit lies below the 1000 ms delay, so a query that waited for the answer would fail
    // here, while a slow machine still has room beyond the budget.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
}

TEST_F(DisplayConfig, AnOwnerReplacedDuringTheCallGivesNothing) {
    Double service(address_);
    ASSERT_TRUE(service.ok());
    service.set_state({{monitor("DP-1", 1920, 1080)}, {logical("DP-1", 0, 0)}, {}});
    service.set_behaviour(Double::Behaviour::HandOverName);
    DisplayConfigCounters counters;
    // The state sent is valid, but the name has a different owner after the reply than before the
    // request, so the answer is discarded.
    EXPECT_TRUE(query_logical_monitors(&counters, 2s).empty());
    // The double counts only the state request it served, while the client's counter below also
    // includes its two owner lookups on the bus.
    EXPECT_EQ(service.calls(), 1u);
    EXPECT_EQ(counters.calls, 3u);  // owner, state, owner again
}

}  // namespace
}  // namespace Tesselink::X11
