// What the controller hands out: the panels' ports, the reopening of the toolbar
// editor after a skin change, the runtime's key filter and motion input, and
// preference updates.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/tests/panel_harness.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Input::HostIntentKind::kHostAction;
using Testing::SkinWorld;

constexpr std::int32_t kEscape = 0xff1b;

struct PanelWorld {
    explicit PanelWorld(const SkinWorld::Adjust& adjust = {}) : world(adjust) {
        world.controller->set_panel_ports(Testing::panel_ports(model, record, log));
    }
    [[nodiscard]] int opened(NativePanelKind kind) const {
        const std::string line = "model open " + std::to_string(kind) + " ";
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const std::string& l) { return l.starts_with(line); }));
    }
    // The model's records outlive the panels, which report to them as they close.
    Testing::ScriptedPanelModel model;
    Testing::ControllerRecord record;
    Testing::Log log;
    SkinWorld world;
};

// The toolbar editor open on the shown skin, then a display change that stages a new
// skin: the editor is closed and remembered for reopening.
void open_editor_then_change_skin(PanelWorld& panels) {
    SkinWorld& world = panels.world;
    ASSERT_TRUE(world.show_first_skin());
    ASSERT_TRUE(world.controller->submit(world.intent_on(1, kHostAction, -1), std::nullopt));
    world.tick();
    ASSERT_EQ(panels.opened(PanelKind::kToolbarEditor), 1);
    (void)world.post({Testing::display_event(2, 2)});
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; }));
    ASSERT_EQ(world.count("close_panel"), 1u) << "the editor closes for the change";
    world.tick();
    ASSERT_EQ(panels.opened(PanelKind::kToolbarEditor), 1) << "not on the skin being replaced";
    (void)world.post(world.staged_events());
    world.tick();
}

KeyTransaction key(std::int32_t keysym, bool pressed) {
    return Testing::panel_key(keysym, pressed);
}

TEST(SkinControllerPorts, TheToolbarEditorReopensWhereItWasOnceTheNewSkinIsShown) {
    struct Case {
        const char* name;
        std::function<void(PanelWorld&)> between;
        int reopened;
    };
    const Case cases[] = {
        {"the new skin shown", [](PanelWorld&) {}, 1},
        {"Escape pressed meanwhile",
         [](PanelWorld& p) {
             EXPECT_TRUE(p.world.runtime.key_filter(key(kEscape, true)));
             EXPECT_TRUE(p.world.runtime.key_filter(key(kEscape, false))) << "its release too";
             EXPECT_FALSE(p.world.runtime.key_filter(key(kEscape, true)))
                 << "the next Escape goes on to the panels and the menu";
             EXPECT_FALSE(p.world.runtime.key_filter(key(kEscape, false)));
         },
         0},
        {"5000 ms passed",
         [](PanelWorld& p) {
             p.world.now += 5000;
             p.world.tick();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelWorld panels;
        open_editor_then_change_skin(panels);
        c.between(panels);
        SkinWorld& world = panels.world;
        (void)world.post(world.applied_events());
        world.tick();
        EXPECT_EQ(panels.opened(PanelKind::kToolbarEditor), 1 + c.reopened);
    }
}

TEST(SkinControllerPorts, ThePanelsSettingsPortReachesTheBackendForPagesZeroToFour) {
    for (const std::uint32_t page : {4u, 5u}) {
        SCOPED_TRACE(page);
        PanelWorld panels;
        SkinWorld& world = panels.world;
        ASSERT_TRUE(world.show_first_skin());
        ASSERT_TRUE(world.controller->submit(world.intent_on(1, kHostAction, 9), std::nullopt));
        world.tick();
        ASSERT_EQ(panels.opened(PanelKind::kToolbox), 1);
        NativePanelAction settings;
        settings.type = NativePanelAction::kOpenSettingsPage;
        settings.page = page;
        panels.model.answers.push_back(settings);
        NativeSkinBackendEvent event;
        event.kind = NativeSkinBackendEvent::kPanel;
        event.panel.kind = NativePanelEvent::kItemActivated;
        event.panel.panel_generation = panels.model.frame.panel_generation;
        event.panel.panel_revision = panels.model.frame.panel_revision;
        (void)world.controller->event(event, world.now);
        const auto pages = world.calls_of("open_settings_page");
        ASSERT_EQ(pages.size(), page <= 4 ? 1u : 0u);
        if (!pages.empty()) {
            EXPECT_EQ(pages[0].page, 4);
        }
    }
}

TEST(SkinControllerPorts, ASecondSetOfPortsLeavesOneCommitListener) {
    PanelWorld panels;
    SkinWorld& world = panels.world;
    ASSERT_TRUE(world.runtime.commit_listener);
    const int changes = world.runtime.listener_changes;
    world.controller->set_panel_ports(
        Testing::panel_ports(panels.model, panels.record, panels.log));
    EXPECT_TRUE(world.runtime.commit_listener);
    EXPECT_EQ(world.runtime.listener_changes, changes + 2) << "the old one removed, then the new";
}

TEST(SkinControllerPorts, AfterStopClosingAPanelMakesNoBackendCall) {
    PanelWorld panels;
    SkinWorld& world = panels.world;
    ASSERT_TRUE(world.show_first_skin());
    ASSERT_TRUE(world.controller->submit(world.intent_on(1, kHostAction, 6), std::nullopt));
    world.tick();
    ASSERT_EQ(panels.opened(PanelKind::kSymbols), 1);
    world.controller->stop();
    EXPECT_EQ(world.count("close_panel"), 0u);
    EXPECT_FALSE(world.runtime.commit_listener) << "the panels are gone";
}

TEST(SkinControllerPorts, PreferenceUpdatesRunAtOnceOrOnThePoster) {
    {
        SCOPED_TRACE("without a poster");
        SkinWorld world;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(world.controller->update_preferences([] { return false; }));
        EXPECT_TRUE(world.controller->update_preferences([] { return true; }));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    {
        SCOPED_TRACE("with a poster");
        std::vector<std::function<void()>> posted;
        bool accept = true;
        SkinWorld world([&](NativeHostSkinController::Options& options) {
            options.background_poster = [&](std::function<void()> job) {
                if (!accept) return false;
                posted.push_back(std::move(job));
                return true;
            };
        });
        int runs = 0;
        EXPECT_TRUE(world.controller->update_preferences([&] {
            ++runs;
            return false;
        }));
        EXPECT_EQ(runs, 0) << "the task runs on the worker";
        accept = false;
        EXPECT_FALSE(world.controller->update_preferences([] { return true; }));
        ASSERT_EQ(posted.size(), 1u);
        testing::internal::CaptureStderr();
        posted[0]();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Native Host: desktop preference update failed\n");
        EXPECT_EQ(runs, 1);
    }
}

TEST(SkinControllerPorts, MotionInputTextIsUtf8) {
    struct Case {
        const char* name;
        std::u32string text;
        std::string want;
    };
    const Case cases[] = {
        {"an ASCII key name", U"space", "space"},
        {"a Latin letter beyond 8 bits", U"\u0151", "\xc5\x91"},
        {"a Chinese character", U"\u4f60", "\xe4\xbd\xa0"},
        {"a character beyond the BMP", U"\U0001F600", "\xf0\x9f\x98\x80"},
        {"a lone surrogate", std::u32string(1, char32_t{0xD800}), "\xef\xbf\xbd"},
        {"beyond Unicode", std::u32string(1, char32_t{0x110000}), "\xef\xbf\xbd"},
        {"nothing", U"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(motion_input_text(c.text), c.want);
    }
}

TEST(SkinControllerPorts, MotionInputWithoutAMotionHostOrOfAnUnknownKindIsIgnored) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    const auto shown = world.store.load();
    for (const std::int32_t kind : {1, 2, 3, 4, 5}) {
        world.runtime.motion_input(SkinMotionInputEvent{kind, U"a"});
    }
    world.tick();
    EXPECT_EQ(world.store.load(), shown);
}

TEST(SkinControllerPorts, ScaledCaretEdgesStayWithinInt32) {
    struct Case {
        const char* name;
        std::int32_t edge;
        double scale;
        std::optional<std::int32_t> want;
    };
    const Case cases[] = {
        {"a plain caret", 100, 1.5, 150},
        {"a half rounds away from zero", -3, 2.5, -8},
        {"a positive half", 3, 2.5, 8},
        {"2^31 - 1 at scale 16", INT32_MAX, 16.0, std::nullopt},
        {"-2^31 at scale 1", INT32_MIN, 1.0, INT32_MIN},
        {"-2^31 at scale 2", INT32_MIN, 2.0, std::nullopt},
        {"a NaN scale", 10, std::nan(""), std::nullopt},
        {"an infinite scale", 10, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scaled_caret_edge(c.edge, c.scale), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
