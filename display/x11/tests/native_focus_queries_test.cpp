/*
 * Checks the pointer, focus rectangle and settings marker queries against a running X server, and
 * two decisions that need no server. A second X client creates, focuses, marks and destroys
 * windows on command, while the connection under test asks about them. Both focus queries start at
 * the focus window and climb through its ancestors, looking at eight windows at most. A search
 * that finds nothing gives an invalid rectangle or false, whereas a lost connection throws.
 */
#include "display/x11/native_focus_queries.h"

#include <gtest/gtest.h>

#include "display/x11/native_xcb_io_watchdog.h"
#include "display/x11/tests/xcb_test_support.h"
#include "display/x11/xcb_reply_routines.h"
#include "tests/peers/x_client_double.h"
#include "tests/peers/xvfb_server.h"

namespace Tesselink::X11 {
namespace {

constexpr const char* kMarker = "_TESSELINK_SETTINGS_WINDOW";

class FocusQueries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.start());
        server_.export_environment();
        connection_ = Testing::connect_watched(watchdog_);
        ASSERT_TRUE(connection_->is_connected());
        ASSERT_TRUE(client_.start(TESSELINK_X_CLIENT_DOUBLE));
    }

    // The id of a new window; 0 when the double refused.
    std::string window(const std::string& line) {
        // A good answer is the word "window", a space and the id, so the id starts at character 7.
        const auto answer = client_.command(line);
        if (!answer || answer->rfind("window ", 0) != 0) return "0";
        return answer->substr(7);
    }
    // A failed ASSERT leaves this helper but not the test that called it; the test is marked as
    // failed and runs on.
    void run(const std::string& line) { ASSERT_EQ(client_.command(line), "ok") << line; }

    // A top-level 800 x 600 window with `depth` nested 1 x 1 windows below it;
    // element 0 is the top-level one.
    std::vector<std::string> chain(int depth) {
        std::vector<std::string> windows{window("window 100 50 800 600")};
        for (int i = 0; i < depth; ++i) {
            // The parent is the window added last, so the list runs from the outermost to the
            // innermost. chain(8) gives nine windows, and focusing index 8 puts the other eight
            // above the focus.
            windows.push_back(window("child " + windows.back() + " 0 0 1 1"));
        }
        return windows;
    }
    // The defaults write the form the query accepts: one 32-bit CARDINAL of value 1.
    void mark(const std::string& id, const std::string& type = "CARDINAL", int format = 32,
              int value = 1) {
        run("number " + id + " " + kMarker + " " + type + " " + std::to_string(format) + " " +
            std::to_string(value));
    }

    // Destruction runs from the bottom up: the client and the connection end before the watchdog
    // and the server they use.
    Peers::XvfbServer server_;
    NativeXcbIoWatchdog watchdog_{Testing::io_deadline_ms(), nullptr};
    Testing::WatchdogServer watchdog_server_{watchdog_};
    std::unique_ptr<NativeXcbConnection> connection_;
    Peers::XClientDouble client_;
};

TEST_F(FocusQueries, PointerPositionOnTheRoot) {
    // Without a source window the warp is unconditional, and with the root as destination 321, 123
    // are root coordinates.
    xcb_warp_pointer(connection_->connection(), XCB_NONE, connection_->root(), 0, 0, 0, 0, 321,
                     123);
    connection_->flush_checked();
    EXPECT_EQ(query_pointer(*connection_), (PointerPosition{321, 123}));
}

TEST(FocusQueriesOnTwoScreens, ThePointerOnTheOtherScreenHasNoPosition) {
    Peers::XvfbServer server;
    Peers::XvfbServer::Options options;
    options.extra = {"-screen", "1", "800x600x24"};
    ASSERT_TRUE(server.start(options));
    server.export_environment();
    NativeXcbIoWatchdog watchdog{1000, nullptr};
    Testing::WatchdogServer serving{watchdog};
    const auto connection = Testing::connect_watched(watchdog);
    ASSERT_TRUE(connection->is_connected());
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection->connection()));
    // `rem` counts the current screen too, so it is 2 before the step to the second screen.
    ASSERT_EQ(screens.rem, 2);
    xcb_screen_next(&screens);
    const xcb_window_t other_root = screens.data->root;
    struct Case {
        const char* name;
        xcb_window_t root;
        std::optional<PointerPosition> want;
    };
    // QueryPointer reports coordinates for the asked root's own screen, so the pointer on the
    // other one yields no value instead of a misleading 40, 30. The second row moves it back to
    // show that the query recovers.
    const Case cases[] = {{"on the other screen", other_root, std::nullopt},
                          {"back on this one", connection->root(), PointerPosition{40, 30}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xcb_warp_pointer(connection->connection(), XCB_NONE, c.root, 0, 0, 0, 0, 40, 30);
        connection->flush_checked();
        EXPECT_EQ(query_pointer(*connection), c.want);
    }
    ::unsetenv("DISPLAY");
}

TEST_F(FocusQueries, FocusRectangleIsTheFirstWindowOfTwoByTwo) {
    // The 1 x 1 child is too small, so the walk goes on to its 800 x 600 parent. With the focus on
    // the parent, the first window looked at already fits, and both ways give the same rectangle.
    const auto windows = chain(1);
    run("focus " + windows[1]);
    EXPECT_EQ(focused_window_rect(*connection_), (FocusRect{100, 50, 800, 600, true}));
    run("focus " + windows[0]);
    EXPECT_EQ(focused_window_rect(*connection_), (FocusRect{100, 50, 800, 600, true}));
}

TEST_F(FocusQueries, FocusRectangleWalksSevenAncestorsAtMost) {
    // Indexes run from 0 to 8. From 7 the walk sees 7 down to 0, eight windows, and the last is
    // large enough. From 8 the eighth window is index 1, still 1 x 1, so the frame is not reached.
    const auto windows = chain(8);
    run("focus " + windows[7]);  // 7 small windows, then the frame as the eighth
    EXPECT_EQ(focused_window_rect(*connection_), (FocusRect{100, 50, 800, 600, true}));
    run("focus " + windows[8]);  // 8 small windows
    EXPECT_FALSE(focused_window_rect(*connection_).valid);
}

TEST_F(FocusQueries, FocusRectangleInvalidWhenTheFocusMoves) {
    const auto windows = chain(1);
    const std::string other = window("window 0 0 50 50");
    run("focus " + windows[1]);
    // The callback moves the focus while the query is under way. The rectangle found for the old
    // focus must then be reported as invalid.
    EXPECT_FALSE(focused_window_rect(*connection_, [&] { run("focus " + other); }).valid);
    // No focus at all, and the root.
    run("focus 0");
    EXPECT_FALSE(focused_window_rect(*connection_).valid);
    // The root is far larger than 2 x 2, so the size test alone would accept it.
    run("focus " + std::to_string(connection_->root()));
    EXPECT_FALSE(focused_window_rect(*connection_).valid);
}

TEST_F(FocusQueries, SettingsMarkerWithinEightWindows) {
    // From index 8 the eighth window looked at is index 1. A marker on index 0 sits one window
    // beyond the limit.
    const struct Case {
        const char* name;
        int marked;  // index into the chain of 9; the focus is on index 8
        bool want;
    } cases[] = {
        {"on the focus window", 8, true},
        {"on the grandparent", 6, true},
        {"on the seventh ancestor", 1, true},
        {"on the eighth ancestor", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new chain for each case, so that a marker set in an earlier one can't be found.
        const auto windows = chain(8);
        run("focus " + windows[8]);
        mark(windows[static_cast<std::size_t>(c.marked)]);
        std::uint32_t watched = 0;
        EXPECT_EQ(settings_window_focused(*connection_, watched), c.want);
        // On a hit `watched` receives the id of the marked window, not of the focus window; on a
        // miss it stays 0. Base 0 lets stoul read the id as decimal or with a 0x prefix.
        EXPECT_EQ(watched, c.want
                               ? std::stoul(windows[static_cast<std::size_t>(c.marked)], nullptr, 0)
                               : 0u);
    }
}

TEST_F(FocusQueries, SettingsMarkerMustBeOneCardinal) {
    // Each row departs from the accepted form in one point, so a failing row names the check that
    // is missing.
    const struct Case {
        const char* name;
        const char* type;
        int format;
        int value;
    } cases[] = {
        {"value 2", "CARDINAL", 32, 2},
        {"typed INTEGER", "INTEGER", 32, 1},
        {"format 8", "CARDINAL", 8, 1},
        {"format 16", "CARDINAL", 16, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto windows = chain(0);
        run("focus " + windows[0]);
        mark(windows[0], c.type, c.format, c.value);
        std::uint32_t watched = 0;
        EXPECT_FALSE(settings_window_focused(*connection_, watched));
        EXPECT_EQ(watched, 0u);
    }
}

TEST_F(FocusQueries, SettingsWindowIsSelectedOnce) {
    const auto windows = chain(1);
    run("focus " + windows[1]);
    mark(windows[0]);
    // Kept across the three calls: it tells the query that the window is already selected. The
    // atom is interned beforehand so that its request doesn't add to the first count.
    std::uint32_t watched = 0;
    (void)connection_->intern_atom(kMarker);
    // Returns what one query costs in requests, and checks that the marker was found, since a miss
    // would make the counts meaningless.
    const auto requests = [&] {
        const auto before = connection_->counters().requests;
        EXPECT_TRUE(settings_window_focused(*connection_, watched));
        return connection_->counters().requests - before;
    };
    const auto first = requests();
    const auto second = requests();
    // The attribute change and the round trip that checks it, the first time only.
    EXPECT_EQ(first, second + 2);
    EXPECT_EQ(requests(), second);
    EXPECT_EQ(watched, std::stoul(windows[0], nullptr, 0));
    // The answer to the attribute change has been collected too, so no check is left for a later
    // call to trip over.
    EXPECT_EQ(connection_->pending_checks(), 0u);
}

TEST_F(FocusQueries, VanishedWindowsAnswerFalse) {
    const auto windows = chain(1);
    run("focus " + windows[1]);
    // Starts with the id of the child, which goes away together with its parent. The query
    // therefore meets a stale watched id as well as a lost focus.
    std::uint32_t watched = std::stoul(windows[1], nullptr, 0);
    run("destroy " + windows[0]);  // the focus reverts to PointerRoot
    EXPECT_FALSE(settings_window_focused(*connection_, watched));
    EXPECT_FALSE(focused_window_rect(*connection_).valid);
}

TEST_F(FocusQueries, ALostConnectionPropagates) {
    server_.kill();
    std::uint32_t watched = 0;
    // A dead connection must not look like a missing pointer or focus, which these queries report
    // as ordinary results.
    EXPECT_THROW((void)query_pointer(*connection_), NativeXcbConnectionLost);
    EXPECT_THROW((void)focused_window_rect(*connection_), NativeXcbConnectionLost);
    EXPECT_THROW((void)settings_window_focused(*connection_, watched), NativeXcbConnectionLost);
}

TEST(ToolbarStaysVisible, AsksTheFocusOnlyForAShownToolbar) {
    // `asked` shows when the focus query is spent. A wanted toolbar stays without it, and one that
    // lacks either of the other two flags goes without it. With both set and the toolbar not
    // wanted, the callback's answer is the result.
    const struct Case {
        const char* name;
        ToolbarVisibility state;
        bool focused;
        bool want;
        int asked;
    } cases[] = {
        {"wanted", {true, false, false}, false, true, 0},
        {"shown, settings focused", {false, true, true}, true, true, 1},
        {"shown, other focus", {false, true, true}, false, false, 1},
        {"not shown", {false, false, true}, true, false, 0},
        {"status type off", {false, true, false}, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        EXPECT_EQ(toolbar_stays_visible(c.state,
                                        [&] {
                                            ++asked;
                                            return c.focused;
                                        }),
                  c.want);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(PanelAnchorCurrent, ComparesSerialAndIdentityWords) {
    const PresentedFrameKey key{9, {1, 2, 3, 4, 5}, true};
    // The serial sits between the identity words: word 0 is identity 1, word 1 is serial 9, words
    // 2 to 5 are identity 2 to 5. Word 6 is the revision, which is not compared, so 78 still
    // matches.
    const std::array<std::uint64_t, 7> anchor{1, 9, 2, 3, 4, 5, 77};
    PresentedFrameKey no_toolbar = key;
    // Serial and identity still match the anchor, so this flag alone has to turn the answer to
    // false.
    no_toolbar.toolbar_wanted = false;
    const struct Case {
        const char* name;
        std::array<std::uint64_t, 7> anchor;
        std::optional<PresentedFrameKey> presented;
        bool want;
    } cases[] = {
        {"matching", anchor, key, true},
        {"another revision", {1, 9, 2, 3, 4, 5, 78}, key, true},
        {"another serial", {1, 8, 2, 3, 4, 5, 77}, key, false},
        {"another first word", {0, 9, 2, 3, 4, 5, 77}, key, false},
        {"another sixth word", {1, 9, 2, 3, 4, 6, 77}, key, false},
        {"no toolbar wanted", anchor, no_toolbar, false},
        {"nothing presented", anchor, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel_anchor_current(c.anchor, c.presented), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::X11
