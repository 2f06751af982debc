// The events a connected X thread routes: RandR changes of the monitors, the XSETTINGS
// manager of the backend's screen and the root's resource database, each ending in a
// display event.

#include "display/x11/tests/x11_loop_fixture.h"

namespace Tesselink::X11 {
namespace {

using namespace LoopTesting;

// A 3840 x 1080 screen cut into two RandR monitors.
class X11LoopMonitors : public X11Loop {
protected:
    void SetUp() override {
        Peers::XvfbServer::Options options;
        options.screen = "3840x1080x24";
        ASSERT_TRUE(start_server(options));
    }
    static void two_monitors() {
        ASSERT_TRUE(Peers::program_output(
            {"xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "screen"}));
        ASSERT_TRUE(Peers::program_output(
            {"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}));
    }
    static std::string identity(const std::string& name, int x) {
        return "x11:" + std::to_string(atom(name)) + ":" + std::to_string(x) + ",0,1920,1080";
    }
};

TEST_F(X11LoopMonitors, AMonitorChangeIsPublishedAtTheNextRandrEvent) {
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    ASSERT_TRUE(first_display());
    const std::uint64_t reads = backend.counters().monitor_reads;
    // Xvfb announces no change for --setmonitor itself; turning its output off sends
    // the screen and output changes (xrandr then fails to shrink the screen, which
    // does not matter here) and leaves the two monitors.
    ASSERT_TRUE(
        Peers::program_output({"xrandr", "--setmonitor", "left", "1920/508x1080/286+0+0", "none"}));
    ASSERT_TRUE(Peers::program_output(
        {"xrandr", "--setmonitor", "right", "1920/508x1080/286+1920+0", "none"}));
    (void)Peers::run_program({"xrandr", "--output", "screen", "--off"});
    const std::string left = identity("left", 0);
    const std::string right = identity("right", 1920);
    const auto changed = recorder_.next(1, [&](const NativeSkinBackendEvent& e) {
        return is_display(e) && e.toolbar_target.key == right;
    });
    ASSERT_TRUE(changed);
    // No frame yet: the candidate window goes to the first monitor, the toolbar to the last.
    EXPECT_EQ(changed->candidate_target.key, left);
    EXPECT_GT(backend.counters().monitor_reads, reads);
}

TEST_F(X11LoopMonitors, TwoDisplayStatesWhileTheSinkRefusesReachItAsTheNewerOne) {
    two_monitors();
    recorder_.refuse(1);
    NativeX11Surfaces& backend = make();
    // Taken in the first turn after setup: its caret lies on the right monitor.
    Linux::AnchorBody caret;
    caret.left = 2000;
    caret.top = 100;
    caret.right = 2002;
    caret.bottom = 120;
    caret.valid = 1;
    backend.present(shown_frame(1, caret), true, {}, 1);
    ASSERT_TRUE(backend.start());
    const auto display = first_display();
    ASSERT_TRUE(display);
    ASSERT_EQ(recorder_.refused().size(), 1u);
    EXPECT_EQ(recorder_.refused()[0].candidate_target.key, identity("left", 0));
    EXPECT_EQ(display->candidate_target.key, identity("right", 1920));
    backend.wake();
    backend.stop();
    EXPECT_EQ(recorder_.events().size(), 1u);
}

TEST_F(X11Loop, DesktopSettingsFollowTheScreensManagerAndTheResourceDatabase) {
    ASSERT_TRUE(start_server());
    NativeX11Surfaces& backend = make();
    ASSERT_TRUE(backend.start());
    ASSERT_TRUE(first_display());
    const std::uint64_t reads = backend.counters().settings_reads;
    // Announced for screen 1, not the backend's: not read.
    send_manager(1);
    // Announced for screen 0, as every manager does it: a client message another client
    // sent, with the sent-event bit set.
    Peers::XSettingsManagerDouble own;
    ASSERT_TRUE(own.start(Peers::XSettingsWriter().integer("Xft/DPI", 192 * 1024).bytes(), 0));
    const auto scaled = recorder_.next(1, [](const NativeSkinBackendEvent& e) {
        return is_display(e) && e.candidate_target.scale == 2.0;
    });
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->toolbar_target.scale, 2.0);
    EXPECT_EQ(backend.counters().settings_reads, reads + 1);

    const struct Step {
        const char* name;
        std::function<void()> act;
        double scale;
    } steps[] = {
        {"the manager's settings change",
         [&] {
             ASSERT_TRUE(
                 own.set_settings(Peers::XSettingsWriter().integer("Xft/DPI", 144 * 1024).bytes()));
         },
         1.5},
        {"the manager's window goes: no settings but the defaults", [&] { own.exit(); }, 1.0},
        {"the root's resource database changes",
         [] {
             ASSERT_EQ(Peers::run_program({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                           "RESOURCE_MANAGER", "Xft.dpi:\t120\n"}),
                       0);
         },
         1.25},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::size_t from = recorder_.events().size();
        step.act();
        const auto changed = recorder_.next(from, [&](const NativeSkinBackendEvent& e) {
            return is_display(e) && e.candidate_target.scale == step.scale;
        });
        ASSERT_TRUE(changed);
        EXPECT_EQ(changed->toolbar_target.scale, step.scale);
    }
}

}  // namespace
}  // namespace Tesselink::X11
