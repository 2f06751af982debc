// Pointer reports on menus and panels and key reports on panels, through the extension
// double: rows under the pointer, scrolling, choosing and dismissing a menu; presses,
// releases, wheels and leaves on a panel with the events they make.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "display/shell/tests/shell_input_fixture.h"

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;
using Fields = nlohmann::json;

constexpr std::uint64_t kNone = 0;
constexpr std::uint64_t kClose = static_cast<std::uint64_t>(-1);

Fields pointer(const char* event, double x, double y, Fields extra = Fields::object()) {
    Fields fields = {{"event", event}, {"x", x}, {"y", y}};
    for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
    return fields;
}

// The centre of menu row `row` in the menu surface, logical pixels at scale 1.
Fields on_row(const char* event, int row) {
    return pointer(event, 100, 7 + 32 * row + 16);
}

class ShellMenuInput : public ShellInput {
protected:
    // A menu of `rows` rows on the toolbar of a linked pair, on screen.
    void open_menu(ShellExtensionDouble& shell, NativeMenuFrame menu) {
        ASSERT_TRUE(toolbar_);
        ASSERT_TRUE(backend_->show_menu(std::move(menu)));
        ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", 1));
    }
    // Reports on the menu's newest Present (the double's own "applied" for it goes
    // first); waits for the redraw when one is due.
    void report(ShellExtensionDouble& shell, const Fields& fields, bool redraws) {
        const std::vector<Call> presents = calls_for(shell, "Present", "menu");
        shell.emit_report(presents.back(), "pointer", fields.dump());
        if (redraws) {
            ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", presents.size() + 1));
        }
    }

    std::optional<NativeSkinBackendEvent> toolbar_;
};

TEST_F(ShellMenuInput, AMotionOntoAnotherRowRedraws) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    toolbar_ = link_and_show(shell);
    ASSERT_NO_FATAL_FAILURE(open_menu(shell, menu_frame(41, 3, *toolbar_)));
    ASSERT_NO_FATAL_FAILURE(report(shell, on_row("motion", 0), true));
    ASSERT_NO_FATAL_FAILURE(report(shell, pointer("motion", 110, 30), false));
    ASSERT_NO_FATAL_FAILURE(report(shell, on_row("motion", 1), true));
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(calls_for(shell, "Present", "menu").size(), 3u);
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kMenuResult), 0u);
}

TEST_F(ShellMenuInput, TheWheelScrollsASubmenu) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    toolbar_ = link_and_show(shell);
    NativeMenuFrame menu = menu_frame(41, 2, *toolbar_);
    menu.request.items[0].command = 0;
    for (std::uint64_t command = 10; command < 25; ++command) {
        UI::MenuItem child;
        child.label = L"子" + std::to_wstring(command);
        child.command = command;
        menu.request.items[0].children.push_back(std::move(child));
    }
    ASSERT_NO_FATAL_FAILURE(open_menu(shell, std::move(menu)));
    // Hovering the first row opens its submenu beside the menu.
    ASSERT_NO_FATAL_FAILURE(report(shell, on_row("motion", 0), true));
    const auto opened = description_of(calls_for(shell, "Present", "menu").back());
    ASSERT_GT(opened.at("width").get<int>(), 202);
    const Fields down = pointer("scroll", 300, 30, {{"delta", 1}});
    const Fields up = pointer("scroll", 300, 30, {{"delta", -1}});
    ASSERT_NO_FATAL_FAILURE(report(shell, down, true));
    ASSERT_NO_FATAL_FAILURE(report(shell, up, true));
    // At the top already: nothing moves. Over the main menu: nothing scrolls.
    ASSERT_NO_FATAL_FAILURE(report(shell, up, false));
    ASSERT_NO_FATAL_FAILURE(report(shell, pointer("scroll", 100, 30, {{"delta", 1}}), false));
    ASSERT_NO_FATAL_FAILURE(report(shell, on_row("motion", 1), true));
    EXPECT_EQ(calls_for(shell, "Present", "menu").size(), 5u);
}

TEST_F(ShellMenuInput, APressOffTheRowsDismissesAndAReleaseOnARowChooses) {
    struct Case {
        const char* name;
        std::vector<Fields> reports;
        std::uint64_t command;
    };
    const Case cases[] = {
        {"press above the rows", {pointer("press", 100, 3)}, 0},
        {"press right of the rows", {pointer("press", 198, 40)}, 0},
        {"press and release on row 2", {on_row("press", 1), on_row("release", 1)}, 2},
        {"press and release on row 3", {on_row("press", 2), on_row("release", 2)}, 3},
    };
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    toolbar_ = link_and_show(shell);
    std::uint64_t ticket = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t menus = calls_for(shell, "Present", "menu").size();
        ASSERT_TRUE(backend_->show_menu(menu_frame(++ticket, 3, *toolbar_)));
        ASSERT_TRUE(wait_for_calls_for(shell, "Present", "menu", menus + 1));
        const std::size_t before = recorder_.size();
        const std::size_t retires = calls_for(shell, "Retire", "menu").size();
        for (const Fields& fields : c.reports) {
            shell.emit_report(calls_for(shell, "Present", "menu").back(), "pointer", fields.dump());
        }
        const auto at = recorder_.wait_for(NativeSkinBackendEvent::kMenuResult, before);
        ASSERT_TRUE(at);
        const NativeSkinBackendEvent event = recorder_.events()[*at];
        EXPECT_EQ(event.menu_ticket, ticket);
        EXPECT_EQ(event.menu_command, c.command);
        ASSERT_TRUE(wait_for_calls_for(shell, "Retire", "menu", retires + 1));
    }
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kMenuResult), std::size(cases));
}

class ShellPanelInput : public ShellInput {
protected:
    // Shows `frame` over the linked pair and waits until it is on screen.
    void show(ShellExtensionDouble& shell, const NativePanelFrame& frame) {
        const auto toolbar = presented(1);
        ASSERT_TRUE(toolbar);
        ASSERT_TRUE(backend_->show_panel(frame, toolbar->anchor));
        // The panel before may still be redrawn meanwhile: wait for this frame's Present.
        const auto mine = [&] {
            for (const Call& call : calls_for(shell, "Present", "panel")) {
                const nlohmann::json described = description_of(call);
                if (described.value("panel_generation", std::string{}) ==
                        std::to_string(frame.panel_generation) &&
                    described.value("panel_revision", std::string{}) ==
                        std::to_string(frame.panel_revision)) {
                    return true;
                }
            }
            return false;
        };
        for (std::size_t seen = shell.calls().size(); !mine();) {
            ASSERT_TRUE(shell.wait_for_calls(++seen, kWait));
        }
        confirm_on_screen(shell, calls_for(shell, "Present", "panel").back());
        revision_ = frame.panel_revision;
    }
    // Reports on the panel's newest Present and waits for the events it makes (and,
    // when its hover or press changed, for the redraw).
    std::vector<NativePanelEvent> report(ShellExtensionDouble& shell, Fields fields,
                                         std::size_t events, bool redraws = false) {
        if (!fields.contains("panel_revision"))
            fields["panel_revision"] = std::to_string(revision_);
        const std::vector<Call> presents = calls_for(shell, "Present", "panel");
        const std::size_t before = recorder_.size();
        shell.emit_report(presents.back(), "pointer", fields.dump());
        EXPECT_TRUE(recorder_.wait_count(before + events));
        if (redraws) {
            EXPECT_TRUE(wait_for_calls_for(shell, "Present", "panel", presents.size() + 1));
        }
        return panel_events_since(before);
    }
    // The panel events the backend made after the first `before` events.
    std::vector<NativePanelEvent> panel_events_since(std::size_t before) {
        std::vector<NativePanelEvent> found;
        const auto all = recorder_.events();
        for (std::size_t i = before; i < all.size(); ++i) {
            EXPECT_EQ(all[i].kind, NativeSkinBackendEvent::kPanel);
            found.push_back(all[i].panel);
        }
        return found;
    }

    std::uint64_t revision_ = 0;
};

struct ClickCase {
    const char* name;
    std::uint32_t kind;
    double press_x, press_y;
    double release_x, release_y;
    std::vector<std::uint32_t> codes;   // after the press's code 2
    std::vector<std::uint64_t> values;  // one per code
};

TEST_F(ShellPanelInput, APressAndReleaseMakeTheirEvents) {
    using E = NativePanelEvent;
    const ClickCase cases[] = {
        {"close button",
         PanelKind::kSymbols,
         180,
         20,
         180,
         20,
         {E::kPointerRelease, E::kCloseRequest},
         {kClose, kClose}},
        {"item",
         PanelKind::kSymbols,
         20,
         20,
         22,
         21,
         {E::kPointerRelease, E::kItemActivated},
         {1, 1}},
        {"empty spot of an item panel",
         PanelKind::kSymbols,
         100,
         100,
         100,
         100,
         {E::kPointerRelease, E::kItemActivated},
         {kNone, kNone}},
        {"empty spot of a soft keyboard",
         PanelKind::kSoftKeyboard,
         100,
         100,
         100,
         100,
         {E::kPointerRelease},
         {kNone}},
        {"released elsewhere",
         PanelKind::kSymbols,
         20,
         20,
         100,
         100,
         {E::kPointerRelease},
         {kNone}},
    };
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(link_and_show(shell));
    std::uint64_t ticket = 50;
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelFrame frame = panel_frame(++ticket, 1);
        frame.kind = c.kind;
        ASSERT_NO_FATAL_FAILURE(show(shell, frame));
        const bool on_item = c.press_x == 20 || c.press_x == 180;
        const auto pressed = report(shell, pointer("press", c.press_x, c.press_y), 1, on_item);
        ASSERT_EQ(pressed.size(), 1u);
        EXPECT_EQ(pressed[0].kind, E::kPointerPress);
        EXPECT_EQ(pressed[0].panel_generation, ticket);
        EXPECT_EQ(pressed[0].panel_revision, 1u);
        EXPECT_EQ(pressed[0].button, 1u);
        EXPECT_DOUBLE_EQ(pressed[0].x, c.press_x);
        EXPECT_DOUBLE_EQ(pressed[0].y, c.press_y);
        const auto released =
            report(shell, pointer("release", c.release_x, c.release_y), c.codes.size());
        ASSERT_EQ(released.size(), c.codes.size());
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            EXPECT_EQ(released[i].kind, c.codes[i]) << i;
            EXPECT_EQ(released[i].value, c.values[i]) << i;
            EXPECT_DOUBLE_EQ(released[i].x, c.release_x);
        }
    }
}

TEST_F(ShellPanelInput, TheWheelIsLimitedToANotchOf120) {
    const std::pair<int, int> cases[] = {{500, 120}, {-500, -120}, {7, 7}, {0, 0}};
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(link_and_show(shell));
    ASSERT_NO_FATAL_FAILURE(show(shell, panel_frame(51, 1)));
    for (const auto& [delta, want] : cases) {
        SCOPED_TRACE(delta);
        const auto events = report(shell, pointer("scroll", 50, 50, {{"delta", delta}}), 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, NativePanelEvent::kScroll);
        EXPECT_EQ(events[0].delta, want);
    }
}

TEST_F(ShellPanelInput, ReportsForAnotherPanelRevisionAreIgnored) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(link_and_show(shell));
    ASSERT_NO_FATAL_FAILURE(show(shell, panel_frame(51, 2)));
    const Call shown = calls_for(shell, "Present", "panel").back();
    for (const char* revision : {R"("1")", R"("3")", R"("")", "2"}) {
        shell.emit_report(
            shown, "pointer",
            R"({"event":"press","x":20,"y":20,"panel_revision":)" + std::string(revision) + "}");
    }
    shell.emit_report(shown, "pointer", R"({"event":"press","x":20,"y":20})");
    // Leaving is reported, and it comes after all of them.
    const auto events = report(shell, pointer("leave", 20, 20), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NativePanelEvent::kPointerLeave);
    ASSERT_TRUE(gate_.settle(*backend_));
    EXPECT_EQ(recorder_.count_of(NativeSkinBackendEvent::kPanel), 2u);  // the key, the leave
}

// A panel's revision moves without the user (the handwriting model becoming ready, a
// recognition), so the extension may still show the frame before when the close button
// is clicked: the click closes the panel, unless the newest frame answers its close
// itself. Nothing else of that frame counts.
TEST_F(ShellPanelInput, AClickOnTheCloseButtonOfTheFrameBeforeStillCloses) {
    struct Case {
        const char* name;
        bool handles_close;
        double x, y;  // where the press and release of the older frame land
        bool closes;
    };
    const Case cases[] = {
        {"the close button", false, 180, 20, true},
        {"an item", false, 20, 20, false},
        {"the close button of a panel that answers its close", true, 180, 20, false},
    };
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(link_and_show(shell));
    std::uint64_t ticket = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelFrame before = panel_frame(++ticket, 1);
        ASSERT_NO_FATAL_FAILURE(show(shell, before));
        NativePanelFrame newer = before;
        newer.panel_revision = 2;
        newer.handles_close = c.handles_close;
        ASSERT_NO_FATAL_FAILURE(show(shell, newer));
        const std::size_t before_reports = recorder_.size();
        const Fields older = {{"panel_revision", "1"}};
        // The close button's press and release each redraw it; the next report goes on
        // the picture that shows it.
        (void)report(shell, pointer("press", c.x, c.y, older), 0, c.closes);
        (void)report(shell, pointer("release", c.x, c.y, older), c.closes ? 1 : 0, c.closes);
        // A leave of the newest frame comes after both.
        (void)report(shell, pointer("leave", 100, 100), 1);
        ASSERT_TRUE(gate_.settle(*backend_));
        const std::size_t made = c.closes ? 2 : 1;
        const std::vector<NativePanelEvent> events = panel_events_since(before_reports);
        ASSERT_EQ(events.size(), made);
        if (c.closes) {
            EXPECT_EQ(events[0].kind, NativePanelEvent::kCloseRequest);
            EXPECT_EQ(events[0].panel_generation, ticket);
            EXPECT_EQ(events[0].panel_revision, 2u);
        }
        EXPECT_EQ(events.back().kind, NativePanelEvent::kPointerLeave);
    }
}

TEST_F(ShellPanelInput, MotionLeaveAndTheRightButtonMakeTheirCodes) {
    using E = NativePanelEvent;
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    ASSERT_TRUE(link_and_show(shell));
    ASSERT_NO_FATAL_FAILURE(show(shell, panel_frame(51, 1)));
    auto events = report(shell, pointer("motion", 20, 20), 1, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, E::kPointerMotion);
    EXPECT_EQ(events[0].value, 1u);
    events = report(shell, pointer("press", 20, 20, {{"button", 3}}), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, E::kSecondaryPress);
    EXPECT_EQ(events[0].button, 3u);
    events = report(shell, pointer("press", 20, 20, {{"button", 0}}), 1, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, E::kPointerPress);
    EXPECT_EQ(events[0].button, 1u);
    events = report(shell, pointer("leave", 20, 20), 1, true);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, E::kPointerLeave);
    // The leave cleared the press: a release on the item activates nothing.
    events = report(shell, pointer("release", 20, 20), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, E::kPointerRelease);
}

TEST_F(ShellPanelInput, AKeyReportIsAPanelKey) {
    struct Case {
        const char* name;
        std::string fields;
        bool reported;
        std::uint32_t keyval, state;
        bool down;
    };
    const Case cases[] = {
        {"escape down", R"({"keyval":65307,"state":0,"down":true})", true, 65307, 0, true},
        {"a up with shift", R"({"keyval":97,"state":1,"down":false})", true, 97, 1, false},
        {"defaults", R"({})", true, 0, 0, true},
        {"keyval over 32 bits", R"({"keyval":4294967296})", false, 0, 0, true},
        {"negative state", R"({"keyval":97,"state":-1})", false, 0, 0, true},
    };
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const Call shown = panel_on_screen(shell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = recorder_.size();
        shell.emit_report(shown, "key", c.fields);
        // A key that is reported for sure comes after it.
        shell.emit_report(shown, "key", R"({"keyval":5})");
        ASSERT_TRUE(recorder_.wait_count(before + (c.reported ? 2 : 1)));
        const auto events = recorder_.events();
        const NativePanelEvent& first = events[before].panel;
        EXPECT_EQ(first.kind, NativePanelEvent::kKey);
        EXPECT_EQ(first.panel_generation, 51u);
        EXPECT_EQ(first.panel_revision, 1u);
        if (!c.reported) {
            EXPECT_EQ(first.keysym, 5u);
            continue;
        }
        EXPECT_EQ(first.keysym, c.keyval);
        EXPECT_EQ(first.modifiers, c.state);
        EXPECT_EQ(first.down, c.down);
    }
}

// While the controller takes nothing, pointer events stop at eight waiting; a surface
// loss and the displays announced with it are kept beyond them.
TEST_F(ShellInput, BackPressureDropsPointerEventsButKeepsASurfaceLoss) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    const Call panel = panel_on_screen(shell);
    const Call candidate = calls_for(shell, "Present", "candidate").back();
    recorder_.refuse(true);
    // The reports all wait on the bus for one turn: twelve motions over no item of the
    // panel, then the candidate window's failure.
    ASSERT_TRUE(gate_.close(*backend_));
    const std::size_t before = recorder_.size();
    for (int i = 0; i < 12; ++i) {
        shell.emit_report(
            panel, "pointer",
            Fields{{"event", "motion"}, {"x", 150 + i}, {"y", 100}, {"panel_revision", "1"}}
                .dump());
    }
    shell.emit_report(candidate, "failed");
    ASSERT_TRUE(shell.sync(kWait));
    gate_.open();
    ASSERT_TRUE(gate_.settle(*backend_));
    recorder_.refuse(false);
    backend_->wake();
    ASSERT_TRUE(recorder_.wait_count(before + 10));
    ASSERT_TRUE(gate_.settle(*backend_));
    const auto events = recorder_.events();
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[before + i].kind, NativeSkinBackendEvent::kPanel);
        EXPECT_EQ(events[before + i].panel.kind, NativePanelEvent::kPointerMotion);
        EXPECT_EQ(events[before + i].panel.x, 150 + static_cast<double>(i));
    }
    EXPECT_EQ(events[before + 8].kind, NativeSkinBackendEvent::kFailed);
    EXPECT_EQ(events[before + 8].role, 0u);
    EXPECT_EQ(events[before + 9].kind, NativeSkinBackendEvent::kDisplay);
    EXPECT_EQ(events[before + 9].candidate_target.revision, 2u);
    // The four motions beyond eight are gone for good; what follows is the candidate
    // surface's retirement.
    for (std::size_t i = before + 10; i < events.size(); ++i) {
        EXPECT_NE(events[i].kind, NativeSkinBackendEvent::kPanel);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
