#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "speech/capsule/native_speech_desktop.h"
#include "speech/capsule/tests/capsule_fixture.h"
#include "tests/peers/portal_settings_double.h"
#include "tests/peers/x_client_double.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace CapsuleTesting;
using Tesselink::Asr::SpeechPresentationAction;

using SpeechDesktop = CapsuleFixture;

TEST_F(SpeechDesktop, TheProbeFollowsTheCompositor) {
    start_composited();
    make_desktop();
    RawX x;
    ASSERT_TRUE(x.ok());
    const std::uint32_t root_visual = x.screen()->root_visual;

    struct Step {
        const char* name;
        bool compositor;
        bool argb;
    };
    const Step steps[] = {
        {"no compositor: the root visual, no colormap", false, false},
        {"a compositor starts: the ARGB visual with its own colormap", true, true},
        {"it stops: back to the root visual", false, false},
    };
    std::uint32_t previous_window = 0;
    std::uint64_t round = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.compositor) compositor(true);
        if (!step.compositor && round > 0) compositor(false);
        show(presentation(1, ++round));
        const auto d = desktop().diagnostics();
        EXPECT_EQ(d.argb, step.argb);
        EXPECT_EQ(d.colormap != 0, step.argb);
        if (step.argb) {
            EXPECT_NE(d.visual, root_visual);
        } else {
            EXPECT_EQ(d.visual, root_visual);
        }
        // A change of visual makes the window anew.
        if (previous_window != 0) {
            EXPECT_NE(d.window, previous_window);
        }
        previous_window = d.window;
        EXPECT_EQ(windows_named_capsule(), std::vector<std::uint32_t>{d.window});
    }
    // The same visual keeps the window.
    show(presentation(1, ++round));
    EXPECT_EQ(desktop().diagnostics().window, previous_window);
}

TEST_F(SpeechDesktop, TheAnimatedGlassCapsuleMovesToTheArgbVisualWhenACompositorStarts) {
    start_composited();
    make_desktop(glass_config());
    show(presentation(1, 1, OfflinePhase::listening));
    const auto before = desktop().diagnostics();
    ASSERT_FALSE(before.argb);
    compositor(true);
    // No request: one of its own repaints, once the cached probe is old enough.
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.argb && d.shown; }));
    const auto after = desktop().diagnostics();
    EXPECT_NE(after.window, before.window);
    EXPECT_NE(after.colormap, 0u);
    EXPECT_EQ(windows_named_capsule(), std::vector<std::uint32_t>{after.window});
}

TEST_F(SpeechDesktop, TheGlassBodyIsBlurredBehindAsAPill) {
    start_composited();
    compositor(true);
    RawX x;
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(double_.command("property " + std::to_string(x.screen()->root) +
                              " _KDE_NET_WM_BLUR_BEHIND_REGION CARDINAL x"),
              std::optional<std::string>("ok"));
    make_desktop(glass_config());
    show(presentation(1, 1));
    const auto d = desktop().diagnostics();
    ASSERT_TRUE(d.argb);
    // The body opens from a dot; the region follows it until the pill is whole.
    std::vector<int> values;
    const auto deadline = std::chrono::steady_clock::now() + patience();
    // The 184 x 48 body centred in the 280-pixel window.
    struct Row {
        int index;
        int inset;
    };
    const Row rows[] = {{0, 20}, {47, 20}, {1, 16}, {46, 16}, {2, 14}, {45, 14}, {17, 1}, {30, 1}};
    const auto whole = [&] {
        if (values.size() != 48u * 4) return false;
        for (const Row& row : rows) {
            if (values[row.index * 4] != 48 + row.inset ||
                values[row.index * 4 + 2] != 184 - 2 * row.inset)
                return false;
        }
        return true;
    };
    while (!whole() && std::chrono::steady_clock::now() < deadline) {
        const auto out = Peers::program_output(
            {"xprop", "-id", std::to_string(d.window), "_KDE_NET_WM_BLUR_BEHIND_REGION"});
        values.clear();
        // Between two regions the property may be briefly absent.
        const std::size_t equals = out ? out->find(" = ") : std::string::npos;
        if (equals == std::string::npos) continue;
        std::istringstream in(out->substr(equals + 3));
        for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoi(item));
    }
    ASSERT_EQ(values.size(), 48u * 4);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        const std::vector<int> got(values.begin() + row.index * 4,
                                   values.begin() + row.index * 4 + 4);
        EXPECT_EQ(got, (std::vector<int>{48 + row.inset, row.index, 184 - 2 * row.inset, 1}));
    }
    for (int i = 17; i <= 30; ++i) EXPECT_EQ(values[i * 4 + 2], 182) << i;
}

TEST_F(SpeechDesktop, NoBlurWithoutTheWindowManagersSupport) {
    start_composited();
    compositor(true);
    make_desktop(glass_config());
    show(presentation(1, 1));
    const auto out =
        Peers::program_output({"xprop", "-id", std::to_string(desktop().diagnostics().window),
                               "_KDE_NET_WM_BLUR_BEHIND_REGION"});
    ASSERT_TRUE(out);
    EXPECT_NE(out->find("not found"), std::string::npos) << *out;
}

TEST_F(SpeechDesktop, TheShownGlassCapsuleFollowsTheDesktopFromLightToDark) {
    constexpr std::uint32_t kPortalDark = 1;
    constexpr std::uint32_t kPortalLight = 2;
    start_server();
    // A private session bus with the desktop portal's settings on it.
    Peers::ChildProcess bus;
    const auto address =
        Peers::start_and_read(bus, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}",
                                    "--address=unix:path=" + (dir_.path() / "bus").string()});
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    Peers::PortalSettingsDouble portal(*address);
    ASSERT_TRUE(portal.ok());
    portal.set_table({Peers::PortalSettingsDouble::appearance(kPortalLight)});

    make_desktop(glass_config());
    show(presentation(1, 1, OfflinePhase::completed));
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return d.watching_desktop; }));
    ASSERT_TRUE(portal.wait_for_calls(1, patience()));
    settle();
    EXPECT_TRUE(desktop().diagnostics().glass);
    EXPECT_FALSE(desktop().diagnostics().dark);

    const std::uint64_t frames = desktop().diagnostics().frames;
    portal.emit_setting_changed("org.freedesktop.appearance", "color-scheme",
                                {'u', kPortalDark, {}});
    ASSERT_TRUE(wait_for(
        [frames](const CapsuleDiagnostics& d) { return d.dark && d.frames > frames && d.shown; }));

    // Hidden, it stops watching.
    ASSERT_TRUE(desktop().dismiss());
    ASSERT_TRUE(
        wait_for([](const CapsuleDiagnostics& d) { return !d.shown && !d.watching_desktop; }));
    desktop_.reset();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(SpeechDesktop, AScreenWithoutThirtyTwoBitPixelsNeverShowsTheCapsule) {
    Peers::XvfbServer::Options options;
    options.screen = "1280x800x16";
    start_server(std::move(options));
    make_desktop();
    ASSERT_TRUE(desktop().present(presentation(1, 1)));
    settle();
    ASSERT_TRUE(desktop().present(presentation(1, 2)));
    settle();
    const auto d = desktop().diagnostics();
    EXPECT_EQ(d.frames, 0u);
    EXPECT_EQ(d.window, 0u);
    // Each render probes anew and gives up anew; the display itself goes on.
    EXPECT_EQ(d.connections, 2u);
    EXPECT_TRUE(windows_named_capsule().empty());
    EXPECT_TRUE(desktop().copy(u"文本"));
}

TEST_F(SpeechDesktop, TheListeningGlassCapsuleAnimatesAndTheFinishingOneDoesNot) {
    start_server();
    make_desktop(glass_config());
    // The first second of a round on screen, opening or listening: repainted on its
    // own about every 16 ms (60 frames), never faster, even though each frame of the
    // opening resizes the window and so brings an Expose. The opening animates for
    // 0.9 s only, and a busy machine may draw few of its frames: from below it need
    // only repaint on its own; listening repaints for as long as it is shown.
    const struct {
        const char* name;
        OfflinePhase phase;
        std::uint64_t repaints;
    } phases[] = {{"opening", OfflinePhase::starting, 1},
                  {"listening", OfflinePhase::listening, 10}};
    std::uint64_t round = 0;
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        show(presentation(1, ++round, phase.phase));
        const auto shown_at = std::chrono::steady_clock::now();
        const std::uint64_t frames = desktop().diagnostics().frames;
        ASSERT_TRUE(wait_for([frames, &phase](const CapsuleDiagnostics& d) {
            return d.frames >= frames + phase.repaints;
        }));
        // Counted, not waited for: at most this many, however busy the machine is.
        std::this_thread::sleep_until(shown_at + 1s);
        EXPECT_LE(desktop().diagnostics().frames - frames, 70u);
    }
    show(presentation(1, ++round, OfflinePhase::completed));
    settle();
    const std::uint64_t settled = desktop().diagnostics().frames;
    settle();
    EXPECT_EQ(desktop().diagnostics().frames, settled + 1);  // the refresh's own frame
}

TEST_F(SpeechDesktop, TheDefaultLookDoesNotWatchTheDesktop) {
    make_desktop();
    show(presentation(1, 1));
    settle();
    const auto d = desktop().diagnostics();
    EXPECT_FALSE(d.glass);
    EXPECT_FALSE(d.watching_desktop);
}

TEST_F(CapsuleGesture, ClicksOnTheListeningCapsule) {
    make_desktop();
    show(presentation(4, 9));
    struct Case {
        const char* name;
        std::string button;
        std::vector<SpeechPresentationAction> want;
    };
    const Case cases[] = {
        {"left: the plain action", "1", {{4, 9, false, false}}},
        {"right: cancel", "3", {{4, 9, true, false}}},
        {"middle: ignored", "2", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(log().mutex);
            log().actions.clear();
        }
        click(140, 20, c.button);
        EXPECT_EQ(actions(), c.want);
    }
}

TEST_F(CapsuleGesture, ARegionPressCountsOnlyWithItsReleaseOnTheSameFrame) {
    make_desktop();
    show(presentation(4, 9, OfflinePhase::failed));
    // The close mark of the error panel: window (248, 52), 24 x 24.
    const auto [left, top] = origin();
    const std::string close_x = std::to_string(left + 258);
    const std::string close_y = std::to_string(top + 62);

    // Pressed on the close mark, released outside it.
    std::uint64_t seen = desktop().diagnostics().button_events;
    ASSERT_TRUE(xdotool({"mousemove", close_x, close_y, "mousedown", "1", "mousemove",
                         std::to_string(left + 20), std::to_string(top + 100), "mouseup", "1"}));
    handled(seen + 2);
    EXPECT_TRUE(actions().empty());

    // Pressed, then a frame of another presentation, then released on the mark.
    seen = desktop().diagnostics().button_events;
    ASSERT_TRUE(xdotool({"mousemove", close_x, close_y, "mousedown", "1"}));
    handled(seen + 1);
    show(presentation(5, 9, OfflinePhase::failed));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    handled(seen + 2);
    EXPECT_TRUE(actions().empty());

    // A whole click on the mark cancels, with the stamp now shown.
    click(258, 62, "1");
    EXPECT_EQ(actions(), (std::vector<SpeechPresentationAction>{{5, 9, true, false}}));
}

TEST_F(CapsuleGesture, ClicksWhileHiddenAreIgnored) {
    make_desktop();
    show(presentation(4, 9));
    const std::uint32_t window = desktop().diagnostics().window;
    ASSERT_TRUE(desktop().dismiss());
    ASSERT_TRUE(wait_for([](const CapsuleDiagnostics& d) { return !d.shown; }));
    // The unmapped window gets no real clicks; a client sends them straight to it.
    Peers::XClientDouble sender;
    ASSERT_TRUE(sender.start(TESSELINK_X_CLIENT_DOUBLE));
    for (const char* type : {"4", "5"}) {
        ASSERT_EQ(sender.command("forge-pointer " + std::to_string(window) + " " + type +
                                 " 3 10 10 510 674 0"),
                  std::optional<std::string>("ok"));
    }
    settle();
    EXPECT_EQ(desktop().diagnostics().button_events, 0u);
    EXPECT_TRUE(actions().empty());
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
