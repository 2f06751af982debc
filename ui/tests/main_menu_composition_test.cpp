// The main menu: the host's own entries, the panel and skin animation entries, the
// controller's entries after them, the toolbar's order, the hints beside them, and
// what each entry does when it is chosen.

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ui/tests/menu_harness.h"

namespace Tesselink::Linux::Testing {
namespace {

using Labels = std::vector<std::wstring>;
using Operations = std::vector<std::string>;

// Must list the same labels in the same order as the harness's default controller_labels, because
// the expected menus below are put together from it.
const Labels kControllerLabels{L"语音输入", L"简繁切换", L"全/双拼切换", L"隐藏状态栏",
                               L"更换皮肤"};

// Takes the labels from the menu's own current frame, not from the frames the backend recorded.
Labels shown_labels(const MenuHarness& harness) {
    return top_labels(harness.menu->frame().request.items);
}

// Role 0 keeps the plain order: two host entries, six panels, two animation entries, then the
// controller's five. Both animation entries appear because the harness's motion state starts as on
// with three variants.
TEST(MainMenu, CandidateWindowOrder) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 10, 20, 1.0, false);
    ASSERT_TRUE(harness.menu->shown());
    EXPECT_EQ(shown_labels(harness),
              (Labels{L"设置属性", L"皮肤设置", L"符号面板", L"软键盘", L"剪贴板历史", L"手写输入",
                      L"工具箱", L"自定义状态栏", L"关闭皮肤动画", L"切换皮肤角色", L"语音输入",
                      L"简繁切换", L"全/双拼切换", L"隐藏状态栏", L"更换皮肤"}));
    const auto& items = harness.menu->frame().request.items;
    // The soft keyboard item only opens a submenu, so it carries command 0; what can be activated
    // are its two children.
    EXPECT_EQ(items[3].command, 0u);
    EXPECT_EQ(top_labels(items[3].children), (Labels{L"26键拼音", L"9键拼音"}));
    EXPECT_EQ(top_labels(items.back().children), (Labels{L"✓ 默认", L"玻璃"}));
    // One opening asks the controller for its entries once, and with the same intent the menu was
    // opened with.
    EXPECT_EQ(harness.entry_requests, (std::vector<StampedHostIntent>{stamped_intent(0, 1)}));
}

// Role 1 moves two entries and keeps the others in order: the skins go from the end to index 1,
// and the soft keyboard goes from among the panels to the end. Both keep their children when they
// move.
TEST(MainMenu, ToolbarPutsTheSkinsSecondAndTheSoftKeyboardLast) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(1, 1), 10, 20, 1.0, false);
    EXPECT_EQ(shown_labels(harness),
              (Labels{L"设置属性", L"更换皮肤", L"皮肤设置", L"符号面板", L"剪贴板历史",
                      L"手写输入", L"工具箱", L"自定义状态栏", L"关闭皮肤动画", L"切换皮肤角色",
                      L"语音输入", L"简繁切换", L"全/双拼切换", L"隐藏状态栏", L"软键盘"}));
    const auto& items = harness.menu->frame().request.items;
    EXPECT_EQ(top_labels(items.back().children), (Labels{L"26键拼音", L"9键拼音"}));
    EXPECT_EQ(top_labels(items[1].children), (Labels{L"✓ 默认", L"玻璃"}));
}

// When one of the two moved entries is missing, nothing takes its place and the other still moves.
// Without skins, 皮肤设置 stands at index 1 and the soft keyboard is still last; without panels, the
// last item is simply the last one left.
TEST(MainMenu, ToolbarOrderWithoutTheEntriesItMoves) {
    struct Case {
        const char* name;
        Labels controller;
        bool panels;
        Labels want;
    };
    const Case cases[] = {
        {"no skins",
         {L"简繁切换"},
         true,
         {L"设置属性", L"皮肤设置", L"符号面板", L"剪贴板历史", L"手写输入", L"工具箱",
          L"自定义状态栏", L"关闭皮肤动画", L"切换皮肤角色", L"简繁切换", L"软键盘"}},
        {"no panels",
         {L"简繁切换", L"更换皮肤"},
         false,
         {L"设置属性", L"更换皮肤", L"皮肤设置", L"关闭皮肤动画", L"切换皮肤角色", L"简繁切换"}},
        {"skins alone after the host's entries",
         {L"更换皮肤"},
         false,
         {L"设置属性", L"更换皮肤", L"皮肤设置", L"关闭皮肤动画", L"切换皮肤角色"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness({.open_panel = c.panels, .panel_available = c.panels});
        // Must be set before open, because the harness builds the controller's entries at the
        // moment the menu asks for them.
        harness.controller_labels = c.controller;
        harness.menu->open(stamped_intent(1, 1), 0, 0, 1.0, false);
        EXPECT_EQ(shown_labels(harness), c.want);
    }
}

// The loop index serves both as panel kind and as position in `all`, so that list has to stay in
// the order of the kinds. With kind 1 unavailable, for example, 软键盘 goes and the other five keep
// their order.
TEST(MainMenu, UnavailablePanelDropsOnlyItsEntry) {
    const Labels all{L"符号面板", L"软键盘", L"剪贴板历史",
                     L"手写输入", L"工具箱", L"自定义状态栏"};
    for (NativePanelKind kind = 0; kind < all.size(); ++kind) {
        SCOPED_TRACE(kind);
        MenuHarness harness;
        harness.unavailable = {kind};
        harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        Labels want{L"设置属性", L"皮肤设置"};
        for (NativePanelKind other = 0; other < all.size(); ++other) {
            if (other != kind) want.push_back(all[other]);
        }
        want.insert(want.end(), {L"关闭皮肤动画", L"切换皮肤角色"});
        want.insert(want.end(), kControllerLabels.begin(), kControllerLabels.end());
        EXPECT_EQ(shown_labels(harness), want);
    }
}

// The first entry names what choosing it will do, so motion that is off offers 开启 and motion that
// is on offers 关闭. The second entry needs motion to be on and more than one variant to switch
// between. An unknown state or a missing control port removes both.
TEST(MainMenu, AnimationEntriesFollowTheMotionState) {
    struct Case {
        const char* name;
        // In order: whether the animation is on, how many variants there are, and whether the
        // state is known.
        NativeHostMenu::MotionSnapshot motion;
        bool control_motion;
        Labels want;
    };
    const Case cases[] = {
        {"off", {false, 3, true}, true, {L"开启皮肤动画"}},
        {"on with one variant", {true, 1, true}, true, {L"关闭皮肤动画"}},
        {"on with three variants", {true, 3, true}, true, {L"关闭皮肤动画", L"切换皮肤角色"}},
        {"unknown", {true, 3, false}, true, {}},
        {"no control port", {true, 3, true}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the panels and the controller's entries unplugged, whatever follows the two host
        // entries can only come from the motion state.
        MenuHarness harness({.control_motion = c.control_motion,
                             .main_menu_entries = false,
                             .open_panel = false,
                             .panel_available = false});
        harness.motion = c.motion;
        harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        Labels want{L"设置属性", L"皮肤设置"};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(shown_labels(harness), want);
    }
}

// Takes away one port per row. The animation entries need both motion_state and control_motion, so
// losing either drops the pair. The panels need open_panel, but without panel_available they all
// stay, since nothing says that one is unavailable.
TEST(MainMenu, MissingOptionalPortsRemoveOnlyTheirEntries) {
    const Labels panels{L"符号面板", L"软键盘", L"剪贴板历史",
                        L"手写输入", L"工具箱", L"自定义状态栏"};
    const Labels motion{L"关闭皮肤动画", L"切换皮肤角色"};
    // Starts from the two host entries, which no wiring removes, and appends the given blocks in
    // order.
    const auto join = [](std::initializer_list<Labels> parts) {
        Labels joined{L"设置属性", L"皮肤设置"};
        for (const Labels& part : parts) joined.insert(joined.end(), part.begin(), part.end());
        return joined;
    };
    struct Case {
        const char* name;
        MenuWiring wiring;
        Labels want;
        bool hints;
    };
    // Flags that a row does not name keep their default of true, so {} is the fully wired menu.
    const Case cases[] = {
        {"all present", {}, join({panels, motion, kControllerLabels}), true},
        {"no open_panel", {.open_panel = false}, join({motion, kControllerLabels}), true},
        {"no panel_available",
         {.panel_available = false},
         join({panels, motion, kControllerLabels}),
         true},
        {"no motion_state", {.motion_state = false}, join({panels, kControllerLabels}), true},
        {"no control_motion", {.control_motion = false}, join({panels, kControllerLabels}), true},
        {"no main_menu_entries", {.main_menu_entries = false}, join({panels, motion}), true},
        {"no shortcut_hint",
         {.shortcut_hint = false},
         join({panels, motion, kControllerLabels}),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness(c.wiring);
        harness.unavailable = {};
        harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
        EXPECT_EQ(shown_labels(harness), c.want);
        // With the hint port there is one slot per top-level item, even where the hint is empty;
        // without the port the list itself is empty.
        EXPECT_EQ(harness.last_frame().shortcut_hints.size(), c.hints ? c.want.size() : 0u);
    }
}

// Each row opens a new menu, activates one command and then looks at every recorder, so an entry
// that set off a second action besides its own would fail too.
TEST(MainMenu, EachEntryDoesItsOwnThingWithTheValuesOfTheOpening) {
    const StampedHostIntent opened = stamped_intent(1, 4);
    struct Case {
        std::wstring label;
        std::wstring child;
        // Each row fills just one of these three; the two left empty must then have left no
        // record.
        std::optional<OpenedPanel> panel;
        std::optional<int> page;
        std::optional<NativeMotionAction> motion;
    };
    // The panel has to get the intent, position and scale given to open, and the negative x must
    // keep its sign.
    const auto panel = [&](NativePanelKind kind, NativeKeyboardLayout layout) {
        return OpenedPanel{kind, layout, opened, -7, 300, 1.5};
    };
    // The soft keyboard's children share kind 1 and differ in layout, 0 for 26 keys and 1 for 9
    // keys; the other panels open with layout 0. The animation entries send action 2 to turn off
    // and 3 to switch the variant.
    const Case cases[] = {
        {L"设置属性", {}, {}, 0, {}},
        {L"皮肤设置", {}, {}, 1, {}},
        {L"符号面板", {}, panel(0, 0), {}, {}},
        {L"软键盘", L"26键拼音", panel(1, 0), {}, {}},
        {L"软键盘", L"9键拼音", panel(1, 1), {}, {}},
        {L"剪贴板历史", {}, panel(2, 0), {}, {}},
        {L"手写输入", {}, panel(3, 0), {}, {}},
        {L"工具箱", {}, panel(4, 0), {}, {}},
        {L"自定义状态栏", {}, panel(5, 0), {}, {}},
        {L"关闭皮肤动画", {}, {}, {}, 2},
        {L"切换皮肤角色", {}, {}, {}, 3},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        MenuHarness harness;
        harness.menu->open(opened, -7, 300, 1.5, true);
        const std::uint64_t command = harness.command_of(c.label, c.child);
        // 0 means that the label was not found or the item has no command of its own; activating
        // it would say nothing about the entry.
        ASSERT_NE(command, 0u);
        // Answers that change after the opening do not reach the actions.
        harness.hints.clear();
        harness.unavailable = {0, 1, 2, 3, 4, 5};
        harness.controller_labels.clear();
        // Drops the show_menu call of the opening, so that what is recorded from here on comes
        // from the activation alone.
        harness.backend.clear_calls();
        harness.menu->activate(harness.ticket(), command);

        std::vector<OpenedPanel> want_panels;
        if (c.panel) want_panels.push_back(*c.panel);
        EXPECT_EQ(harness.panels, want_panels);
        const auto calls = harness.backend.calls();
        if (c.page) {
            // Stops the test on a mismatch, since calls[0] below needs one recorded call.
            ASSERT_EQ(harness.backend.operations(), (Operations{"open_settings_page"}));
            EXPECT_EQ(calls[0].page, *c.page);
        } else {
            // Not even close_menu is sent: after a panel or animation entry the backend has seen
            // no call.
            EXPECT_TRUE(calls.empty());
        }
        std::vector<MotionControl> want_motion;
        if (c.motion) want_motion.push_back({opened, *c.motion});
        EXPECT_EQ(harness.motion_controls, want_motion);
        EXPECT_TRUE(harness.ran.empty());
    }
}

// The table holds one hint, for the first item. The other items still get a slot, left empty, so
// that an index into the hints is also an index into the items.
TEST(MainMenu, OneHintPerTopLevelItemFromTheOpening) {
    MenuHarness harness;
    harness.hints = {{L"设置属性", u"Ctrl+Shift+S"}};
    harness.menu->open(stamped_intent(1, 1), 0, 0, 1.0, false);
    const NativeMenuFrame frame = harness.last_frame();
    ASSERT_EQ(frame.shortcut_hints.size(), frame.request.items.size());
    EXPECT_EQ(frame.shortcut_hints[0], u"Ctrl+Shift+S");
    for (std::size_t i = 1; i < frame.shortcut_hints.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(frame.shortcut_hints[i].empty());
    }
}

// The hints must be lined up after the toolbar has moved its entries: the skins' hint belongs at
// index 1, not at the end where role 0 has that entry.
TEST(MainMenu, HintsFollowTheToolbarOrder) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(1, 1), 0, 0, 1.0, false);
    const NativeMenuFrame frame = harness.last_frame();
    ASSERT_EQ(frame.shortcut_hints.size(), frame.request.items.size());
    EXPECT_EQ(frame.request.items[1].label, L"更换皮肤");
    EXPECT_EQ(frame.shortcut_hints[1], u"Ctrl+Shift+K");
    EXPECT_TRUE(frame.shortcut_hints[2].empty());
}

TEST(MainMenu, FrameCarriesTheOpeningsValues) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(1, 3), -5, 800, 2.5, true);
    const NativeMenuFrame frame = harness.last_frame();
    EXPECT_EQ(frame.request.ticket, harness.ticket());
    EXPECT_EQ(frame.request.x, -5);
    EXPECT_EQ(frame.request.y, 800);
    EXPECT_TRUE(frame.request.dark);
    EXPECT_EQ(frame.scale, 2.5);
    EXPECT_EQ(frame.intent, stamped_intent(1, 3));
    // The main menu is opened without an anchor, unlike a candidate menu, and both fields must say
    // so with 0.
    EXPECT_EQ(frame.anchor, 0u);
    EXPECT_EQ(frame.candidate_menu, 0u);
    EXPECT_TRUE(flag_set(frame.alive));
}

// Every row starts with a context menu on screen. A bad scale costs the user that menu and brings
// no new one, while a stale intent leaves it as it was.
TEST(MainMenu, BadRequestsLeaveNoMenuOrTheMenuShown) {
    struct Case {
        const char* name;
        double scale;
        bool stale;
        Operations want;
        bool context_stays;
    };
    const Case cases[] = {
        // present_main_menu closes first, whatever follows.
        {"scale 4.5", 4.5, false, {"show_menu", "close_menu"}, false},
        {"scale 0.4", 0.4, false, {"show_menu", "close_menu"}, false},
        {"scale NaN", std::nan(""), false, {"show_menu", "close_menu"}, false},
        // A stale intent is refused before anything changes.
        {"stale intent", 1.0, true, {"show_menu"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuHarness harness;
        harness.open_context_menu(stamped_intent(0, 1));
        const StampedHostIntent request = stamped_intent(0, 2);
        // Only the new request is stale. It was made from value 2 and the context menu's intent
        // from value 1, so the shown menu's own intent stays current.
        if (c.stale) harness.stale.push_back(request);
        harness.menu->open(request, 0, 0, c.scale, false);
        EXPECT_EQ(harness.backend.operations(), c.want);
        EXPECT_EQ(harness.menu->shown(), c.context_stays);
        // The recorded frame is a copy, yet its alive flag follows the menu, so whoever holds an
        // old frame can tell that its menu is gone.
        EXPECT_EQ(flag_set(harness.last_frame().alive), c.context_stays);
        // With a stale intent the controller is not asked for entries; with a bad scale it is
        // still asked, although nothing gets shown.
        EXPECT_TRUE(harness.entry_requests.empty() == c.stale);
    }
}

// The first menu is closed by its own ticket before the second is shown, and the second gets a
// higher ticket, so the two cannot be mixed up.
TEST(MainMenu, ReplacesAShownMainMenu) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    const std::uint64_t first = harness.ticket();
    harness.menu->open(stamped_intent(1, 1), 0, 0, 1.0, false);
    const auto calls = harness.backend.calls();
    ASSERT_EQ(harness.backend.operations(), (Operations{"show_menu", "close_menu", "show_menu"}));
    EXPECT_EQ(calls[1].ticket, first);
    EXPECT_GT(harness.ticket(), first);
    EXPECT_EQ(harness.menu->frame().intent.role, 1u);
}

// Follows one choice all the way: keys become navigation calls, the backend answers with a ticket
// and a command, and the action runs once.
TEST(MainMenu, ToolbarFlowFromKeysToOneActionRun) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(1, 1), 0, 0, 1.0, false);
    const std::uint64_t ticket = harness.ticket();
    harness.backend.clear_calls();
    for (const std::int32_t keysym : {kDownKey, kDownKey, kReturnKey}) {
        EXPECT_TRUE(harness.menu->handle_key(key_event(keysym, true)));
        EXPECT_TRUE(harness.menu->handle_key(key_event(keysym, false)));
    }
    const auto calls = harness.backend.calls();
    // Six key events give three calls: press and release are both reported as handled, but only
    // one of them navigates.
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::uint32_t> navigations;
    for (const auto& call : calls) {
        EXPECT_EQ(call.operation, "navigate_menu");
        EXPECT_EQ(call.ticket, ticket);
        navigations.push_back(call.navigation);
    }
    // Down sends 1 and Return sends 2. Return runs nothing by itself; the choice only takes effect
    // when activate is called.
    EXPECT_EQ(navigations, (std::vector<std::uint32_t>{1, 1, 2}));

    // The backend's answer for the third item of the toolbar's order.
    const UI::MenuItem chosen = harness.menu->frame().request.items[2];
    // Index 2 is 皮肤设置 because the toolbar's order puts 更换皮肤 at index 1.
    ASSERT_EQ(chosen.label, L"皮肤设置");
    harness.backend.clear_calls();
    harness.menu->activate(ticket, chosen.command);
    const auto ran = harness.backend.calls();
    ASSERT_EQ(harness.backend.operations(), (Operations{"open_settings_page"}));
    EXPECT_EQ(ran[0].page, 1);
    EXPECT_FALSE(harness.menu->shown());

    // The same ticket and command a second time must do nothing, because the first activation
    // already hid the menu.
    harness.menu->activate(ticket, chosen.command);
    EXPECT_EQ(harness.backend.operations(), (Operations{"open_settings_page"}));
    EXPECT_TRUE(harness.panels.empty());
    EXPECT_TRUE(harness.motion_controls.empty());
    EXPECT_TRUE(harness.ran.empty());
}

// The skins entry has no action of its own in the harness, so what lands in `ran` is the label of
// the chosen child.
TEST(MainMenu, ControllerEntryRunsItsOwnActionWithItsChild) {
    MenuHarness harness;
    harness.menu->open(stamped_intent(0, 1), 0, 0, 1.0, false);
    harness.menu->activate(harness.ticket(), harness.command_of(L"更换皮肤", L"玻璃"));
    EXPECT_EQ(harness.ran, (Labels{L"玻璃"}));
}

// same_text builds a predicate for one text, which is then applied to an entry. Length counts as
// well as content, so a prefix fails whichever side is the shorter.
TEST(MenuEntry, SameTextMatchesEqualCodePointsOnly) {
    struct Case {
        const char* name;
        std::wstring label;
        std::wstring text;
        bool want;
    };
    // The last row passes the length 3 explicitly; without it both strings would end at the nul,
    // become "a" and compare equal.
    const Case cases[] = {
        {"equal", L"软键盘", L"软键盘", true},
        {"both empty", L"", L"", true},
        {"prefix", L"软键盘", L"软键", false},
        {"longer", L"软键", L"软键盘", false},
        {"empty text", L"软键盘", L"", false},
        {"empty label", L"", L"软键盘", false},
        {"one code point differs", L"开启皮肤动画", L"关闭皮肤动画", false},
        {"embedded nul", std::wstring(L"a\0b", 3), std::wstring(L"a\0c", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UI::MenuEntry entry;
        entry.label = c.label;
        EXPECT_EQ(UI::MenuEntry::same_text(c.text)(entry), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
