// The controller's menus through the real menu, skin source and preparation worker:
// a candidate's context menu and the intents its entries submit, the controller's
// part of the main menu and the frames the backend is handed, the hotkey hints, the
// skin choice saved to the preferences file, and the skin animation's state and
// commands.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "skin/menu_preview.h"
#include "skin/native_host_presentation.h"
#include "skin/native_skin_motion_frame.h"
#include "skin/toolbar_settings_store.h"
#include "ui/tests/panel_harness.h"
#include "ui/tests/skin_controller_harness.h"

namespace Tesselink::Linux {
namespace {

using Input::HostIntentKind::kHostAction;
using Input::HostIntentKind::kSelect;
using Testing::SkinWorld;
using Labels = std::vector<std::wstring>;

// Opens the controller's menus by sending it the backend's events and answers them as a user
// would. The menu handed over is read back from the recorded show_menu call, and choose turns an
// entry's label into its command and returns it with the menu's ticket. The effect is then looked
// for in the runtime's submitted intents and mode toggles, in the preferences file or in the
// published motion frame. A menu stays tied to the intent it was opened for, so the skin has to be
// shown first, and preferences meant to shape it are written before that.
constexpr char kGlassSkin[] = "builtin.glass.portable";

NativeSkinBackendEvent main_menu_event(const StampedHostIntent& intent) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kMainMenu;
    event.intent = intent;
    event.menu_x = 300;
    event.menu_y = 400;
    event.menu_scale = 1.0;
    return event;
}

// The values differ from each other and from those of the main menu event, so a coordinate, scale
// or anchor that was swapped or dropped on its way into the menu frame is noticed.
NativeSkinBackendEvent candidate_menu_event(const StampedHostIntent& intent) {
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kCandidateMenu;
    event.intent = intent;
    event.menu_x = 120;
    event.menu_y = 240;
    event.menu_scale = 1.5;
    event.candidate_anchor = {77, 1};
    return event;
}

// Keeps the order of the items, so comparing the result with a list checks the order of the
// entries as well as their presence.
Labels labels_of(const std::vector<UI::MenuItem>& items) {
    Labels labels;
    for (const UI::MenuItem& item : items) labels.push_back(item.label);
    return labels;
}

// The last menu handed to the backend.
std::optional<NativeMenuFrame> shown_menu(const SkinWorld& world) {
    // Reads the whole record of calls. A menu that has been closed or answered since is still
    // returned, so a caller that needs to know about a new one has to compare counts.
    const auto shown = world.calls_of("show_menu");
    if (shown.empty()) return std::nullopt;
    return shown.back().menu;
}

// Looks through the top level only and returns the first exact match, or null. The pointer leads
// into the frame and is valid only as long as that frame is.
const UI::MenuItem* item_of(const NativeMenuFrame& frame, std::wstring_view label) {
    for (const UI::MenuItem& item : frame.request.items) {
        if (item.label == label) return &item;
    }
    return nullptr;
}

// The backend reports that the user chose the entry `label` (or its child `child`).
void choose(SkinWorld& world, const NativeMenuFrame& frame, std::wstring_view label,
            std::wstring_view child = {}) {
    const UI::MenuItem* item = item_of(frame, label);
    // A failed ASSERT leaves only this function and not the test that called it; the test is
    // marked as failed but goes on.
    ASSERT_NE(item, nullptr) << "no entry of that label";
    std::uint64_t command = item->command;
    if (!child.empty()) {
        // Reset so that a child which isn't found ends in the check below, and the parent's
        // command is not sent in its place.
        command = 0;
        for (const UI::MenuItem& sub : item->children) {
            if (sub.label == child) command = sub.command;
        }
    }
    ASSERT_NE(command, 0u) << "the entry has no action";
    NativeSkinBackendEvent result;
    result.kind = NativeSkinBackendEvent::kMenuResult;
    // The ticket ties the answer to this menu, which lets a test answer a menu after the world has
    // moved on.
    result.menu_ticket = frame.request.ticket;
    result.menu_command = command;
    (void)world.controller->event(result, world.now);
}

// Opens the main menu for `intent` and returns the frame the backend was handed.
std::optional<NativeMenuFrame> open_main_menu(SkinWorld& world, const StampedHostIntent& intent) {
    // Counted before the event, since the record still holds earlier menus. Without the comparison
    // a refused menu would return the previous one as if it had opened.
    const std::size_t before = world.count("show_menu");
    (void)world.controller->event(main_menu_event(intent), world.now);
    if (world.count("show_menu") == before) return std::nullopt;
    return shown_menu(world);
}

// Writes a file beside the preferences and renames it over them, so a reader sees either the old
// text or the new one and never half of it. The stream is a temporary that closes at the end of
// its statement, before the rename.
void write_preferences(SkinWorld& world, const std::string& text) {
    const std::filesystem::path next = world.config_path().string() + ".next";
    std::ofstream(next) << text;
    std::filesystem::rename(next, world.config_path());
}

// Returns an empty string for a file that cannot be opened, which then fails the caller's search
// for its text.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The runtime names the actions as numbers, and the menu turns them into labels in the same order:
// 6, 5, 7 and 2 become the four entries below. Choosing an entry submits the number as the
// intent's kind.
TEST(SkinControllerMenus, ACandidateMenuOffersTheRuntimesActionsAndSubmitsTheirKinds) {
    SkinWorld world;
    const auto shown = world.show_first_skin();
    ASSERT_TRUE(shown);
    world.runtime.menu_actions = {6, 5, 7, 2};
    const StampedHostIntent intent = world.intent_on(0, kSelect, 1);
    EXPECT_TRUE(world.controller->event(candidate_menu_event(intent), world.now));
    EXPECT_EQ(world.runtime.menu_action_requests, (std::vector<std::pair<int, bool>>{{1, true}}))
        << "the candidate's index and the skin's pinning flag";
    const auto frame = shown_menu(world);
    ASSERT_TRUE(frame);
    EXPECT_EQ(labels_of(frame->request.items),
              (Labels{L"取消固定首位", L"固定首位", L"搜索该词", L"删除该词"}));
    EXPECT_EQ(frame->candidate_menu, 1u);
    EXPECT_EQ(frame->anchor, (NativeCandidateAnchor{77, 1}.menu_value()));
    EXPECT_EQ(frame->request.x, 120);
    EXPECT_EQ(frame->request.y, 240);
    EXPECT_EQ(frame->request.dark, shown->surfaces.dark);
    EXPECT_EQ(frame->scale, 1.5);
    EXPECT_EQ(frame->intent, intent);
    // Only the main menu carries shortcut hints.
    EXPECT_TRUE(frame->shortcut_hints.empty());

    // Each entry submits the candidate's intent with its own kind and nothing else changed.
    const std::vector<std::pair<std::wstring, std::uint32_t>> entries = {
        {L"取消固定首位", 6}, {L"固定首位", 5}, {L"搜索该词", 7}, {L"删除该词", 2}};
    for (const auto& [label, kind] : entries) {
        SCOPED_TRACE(testing::PrintToString(kind));
        world.runtime.submitted.clear();
        // The menu is opened again for each entry, so every choice answers a menu and ticket of
        // its own.
        ASSERT_TRUE(world.controller->event(candidate_menu_event(intent), world.now));
        choose(world, *shown_menu(world), label);
        // The expected intent is a copy with only the kind replaced, so a change to the id, the
        // stamp or the index would break the comparison.
        Input::HostIntent want = intent.intent;
        want.kind = kind;
        EXPECT_EQ(world.runtime.submitted, (std::vector<Input::HostIntent>{want}));
    }
}

TEST(SkinControllerMenus, ASkinWithoutPinningAsksForActionsWithoutIt) {
    SkinWorld world;
    // Written before the skin is shown, so the first publication already has pinning switched off.
    write_preferences(world, "[Skin]\nSkinGUID=\n[Base]\nEnableFixTop=0\n");
    ASSERT_TRUE(world.show_first_skin());
    world.runtime.menu_actions = {2};
    EXPECT_TRUE(
        world.controller->event(candidate_menu_event(world.intent_on(0, kSelect, 3)), world.now));
    // Index 3 comes from the intent. The flag is false, where the default preferences give true.
    EXPECT_EQ(world.runtime.menu_action_requests, (std::vector<std::pair<int, bool>>{{3, false}}));
}

// The last field tells the refusals apart. A toolbar intent or an empty store is turned down
// without troubling the runtime, while the other two rows ask it for actions once and still show
// nothing.
TEST(SkinControllerMenus, ACandidateMenuShowsNothingWithoutSomethingToOffer) {
    struct Case {
        const char* name;
        bool show_skin;
        std::uint32_t role;
        std::vector<int> actions;
        bool newer_frame;
        std::size_t asked;  // candidate_menu_actions calls
    };
    const Case cases[] = {
        {"no action for the candidate", true, 0, {}, false, 1},
        {"a toolbar intent", true, 1, {5, 2}, false, 0},
        {"nothing published", false, 0, {5, 2}, false, 0},
        {"a newer frame was published", true, 0, {5, 2}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        if (c.show_skin) {
            ASSERT_TRUE(world.show_first_skin());
        }
        world.runtime.menu_actions = c.actions;
        StampedHostIntent intent = world.intent_on(c.role, kSelect, 0);
        // Set outright, so that the row's role also holds where nothing has been published for the
        // intent to be taken from.
        intent.role = c.role;
        // Moves the world on after the intent was stamped, so its frame is no longer the current
        // one.
        if (c.newer_frame) world.runtime.next_frame();
        EXPECT_FALSE(world.controller->event(candidate_menu_event(intent), world.now));
        EXPECT_EQ(world.count("show_menu"), 0u);
        EXPECT_EQ(world.runtime.menu_action_requests.size(), c.asked);
    }
}

// The controller adds its entries after the first two. The hints form a list of their own with one
// place per entry, so leaving out the speech entry must remove its hint too, or every later hint
// would move to the wrong entry.
TEST(SkinControllerMenus, TheMainMenuEndsWithTheControllersEntriesAndTheirHints) {
    struct Case {
        const char* name;
        bool speech;
        Labels labels;
        std::vector<std::u16string> hints;
    };
    const Case cases[] = {
        {"with a speech action",
         true,
         {L"设置属性", L"皮肤设置", L"语音输入", L"简繁切换", L"全/双拼切换", L"隐藏状态栏",
          L"更换皮肤"},
         {u"", u"Ctrl+Shift+E", u"左 Ctrl+Win", u"Ctrl+Shift+F", u"", u"", u"Ctrl+Shift+E"}},
        {"without one",
         false,
         {L"设置属性", L"皮肤设置", L"简繁切换", L"全/双拼切换", L"隐藏状态栏", L"更换皮肤"},
         {u"", u"Ctrl+Shift+E", u"Ctrl+Shift+F", u"", u"", u"Ctrl+Shift+E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world([&](NativeHostSkinController::Options& options) {
            if (c.speech) options.speech_action = [] { return true; };
        });
        ASSERT_TRUE(world.show_first_skin());
        // Opened from the candidate window, where the skin entry comes last.
        const auto frame = open_main_menu(world, world.intent_on(0, kHostAction, 0));
        ASSERT_TRUE(frame);
        EXPECT_EQ(labels_of(frame->request.items), c.labels);
        EXPECT_EQ(frame->shortcut_hints, c.hints) << "one per entry, with the default bindings";
        EXPECT_EQ(frame->candidate_menu, 0u);
        const UI::MenuItem* skins = item_of(*frame, L"更换皮肤");
        ASSERT_NE(skins, nullptr);
        EXPECT_EQ(skins->command, 0u) << "it only opens the skins";
        // The mark is part of the label and stands before the skin in use, here the default one.
        EXPECT_EQ(labels_of(skins->children), (Labels{L"✓ 默认皮肤", L"通透玻璃"}));
        for (const UI::MenuItem& skin : skins->children) {
            EXPECT_TRUE(skin.preview) << "every skin has its picture";
        }
    }
}

TEST(SkinControllerMenus, TheToolbarsMainMenuWithPanelsCarriesAHintPerEntry) {
    // Model, record and log are declared before the world because the ports keep references to
    // them, and the panels may still report while the controller is being destroyed.
    Testing::ScriptedPanelModel model;
    Testing::ControllerRecord record;
    Testing::Log log;
    SkinWorld world;
    world.controller->set_panel_ports(Testing::panel_ports(model, record, log));
    ASSERT_TRUE(world.show_first_skin());
    const auto frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    // On the toolbar the skin entry moves up to second place and the panels' entries are mixed
    // with the controller's. The twelve hints have to follow that order: the clipboard's is the
    // fifth and the keyboard's the last.
    EXPECT_EQ(labels_of(frame->request.items),
              (Labels{L"设置属性", L"更换皮肤", L"皮肤设置", L"符号面板", L"剪贴板历史",
                      L"手写输入", L"工具箱", L"自定义状态栏", L"简繁切换", L"全/双拼切换",
                      L"隐藏状态栏", L"软键盘"}));
    EXPECT_EQ(
        frame->shortcut_hints,
        (std::vector<std::u16string>{u"", u"Ctrl+Shift+E", u"Ctrl+Shift+E", u"", u"Ctrl+Shift+V",
                                     u"", u"", u"", u"Ctrl+Shift+F", u"", u"", u"Ctrl+Shift+K"}));
}

TEST(SkinControllerMenus, WithoutAPublicationThereIsNoStatusBarEntry) {
    SkinWorld world;
    const StampedHostIntent intent = world.intent_on(0, kHostAction, 0);
    Labels labels;
    // The entries are asked for directly and not through an event, because this test is about what
    // the controller contributes while the store is empty.
    for (const UI::MenuEntry& entry : world.controller->main_menu_entries(intent)) {
        labels.push_back(entry.label);
    }
    EXPECT_EQ(labels, (Labels{L"简繁切换", L"全/双拼切换", L"更换皮肤"}));
}

TEST(SkinControllerMenus, AFixedSkinFileLeavesNoSkinEntry) {
    SkinWorld world({}, [](NativeHostSkinSource::Options& options, SkinWorld& w) {
        // Fixes the source to one skin file. With nothing to choose from, the menu leaves out the
        // skin entry altogether and does not offer an empty list.
        options.locations.skin_file =
            w.skins_path() / (std::string(Testing::kThemeId) + ".velskin");
    });
    ASSERT_TRUE(world.show_first_skin());
    const auto frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    EXPECT_EQ(labels_of(frame->request.items),
              (Labels{L"设置属性", L"皮肤设置", L"简繁切换", L"全/双拼切换", L"隐藏状态栏"}));
}

// A menu's pictures may be drawn after the controller is gone. The preview must therefore own what
// it needs and hold no reference to the controller.
TEST(SkinControllerMenus, ASkinPreviewOutlivesTheControllerThatMadeIt) {
    SkinWorld world;
    ASSERT_TRUE(world.show_first_skin());
    const auto frame = open_main_menu(world, world.intent_on(0, kHostAction, 0));
    ASSERT_TRUE(frame);
    const UI::MenuItem* skins = item_of(*frame, L"更换皮肤");
    ASSERT_NE(skins, nullptr);
    ASSERT_FALSE(skins->children.empty());
    // A copy of the callable, taken before the teardown. The world's own reference to the source
    // is dropped below, so only what this copy holds can keep the source alive.
    const UI::MenuPreviewSource preview = skins->children[0].preview;
    world.controller->stop();
    world.sink_target = nullptr;
    world.controller.reset();
    world.source.reset();
    const auto picture = preview();
    ASSERT_TRUE(picture) << "the default skin's picture, from the source the job holds";
    EXPECT_GE(picture->width, 1);
    // Four bytes for each pixel and no padding between rows, so a picture of 10 by 5 would have
    // 200 bytes.
    EXPECT_EQ(picture->pixels.size(),
              static_cast<std::size_t>(picture->width) * picture->height * 4);
}

TEST(SkinControllerMenus, SkinPreviewsAreDrawnInThePublishedAppearance) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The appearance is written before the skin is shown, so the first publication is made
        // with it: mode 2 gives the dark surfaces and mode 1 the light ones.
        SkinWorld world;
        std::ofstream(world.config_path().parent_path() / kAppearanceFileName)
            << "[Appearance]\nThemeMode=" << (dark ? 2 : 1) << "\n";
        const auto shown = world.show_first_skin();
        ASSERT_TRUE(shown);
        ASSERT_EQ(shown->surfaces.dark, dark);
        const auto frame = open_main_menu(world, world.intent_on(0, kHostAction, 0));
        ASSERT_TRUE(frame);
        const UI::MenuItem* skins = item_of(*frame, L"更换皮肤");
        ASSERT_NE(skins, nullptr);
        ASSERT_FALSE(skins->children.empty());
        const auto picture = skins->children[0].preview();
        const auto same = world.source->build_menu_preview("", dark);
        const auto other = world.source->build_menu_preview("", !dark);
        ASSERT_TRUE(picture && same && other);
        EXPECT_EQ(picture->pixels, same->pixels);
        // Without this check a preview that ignored the appearance would pass, as the light and
        // dark pictures would then be the same.
        EXPECT_NE(picture->pixels, other->pixels);
    }
}

// The label offers the opposite of the present state, and choosing it stores that opposite: type 1
// is shown, offers to hide and becomes 2, while type 0 is hidden, offers to show and becomes 1.
TEST(SkinControllerMenus, TheStatusBarEntryFollowsTheSkinAndSwitchesThePreference) {
    struct Case {
        const char* name;
        const char* status_type;
        std::wstring label;
        const char* stored;
    };
    const Case cases[] = {
        {"shown", "1", L"隐藏状态栏", "StatusType=2"},
        {"hidden", "0", L"显示状态栏", "StatusType=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        write_preferences(
            world, std::string("[Skin]\nSkinGUID=\n[Base]\nStatusType=") + c.status_type + "\n");
        ASSERT_TRUE(world.show_first_skin());
        const auto frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
        ASSERT_TRUE(frame);
        ASSERT_NE(item_of(*frame, c.label), nullptr);
        choose(world, *frame, c.label);
        EXPECT_EQ(world.runtime.submitted.size(), 1u) << "through the runtime";
        // No background poster is set in this world, so the change is already in the file when
        // choose returns.
        EXPECT_NE(read_text(world.config_path()).find(c.stored), std::string::npos)
            << read_text(world.config_path());
    }
}

// The skin and status-bar entries change the preferences on the background poster, and
// a change that cannot be made is reported there in one line.
TEST(SkinControllerMenus, PreferenceEntriesRunOnThePosterWhichReportsAFailure) {
    // Collects the tasks without running them, which lets the test look at the state between the
    // choice and the work. It is declared before the world because the poster captures it by
    // reference.
    std::vector<std::function<void()>> posted;
    SkinWorld world([&](NativeHostSkinController::Options& options) {
        options.background_poster = [&](std::function<void()> task) {
            posted.push_back(std::move(task));
            // Returning true tells the controller that the task was taken over.
            return true;
        };
    });
    ASSERT_TRUE(world.show_first_skin());
    const std::uint64_t revision = world.source->revision();

    auto frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    choose(world, *frame, L"更换皮肤", L"通透玻璃");
    // An ASSERT, as the task is called by its index below.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(world.source->revision(), revision) << "nothing chosen on the main thread";
    write_preferences(world, "[Skin]\nSkinGUID=\xff\n");  // not UTF-8: the choice cannot be kept
    testing::internal::CaptureStderr();
    posted[0]();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Native Host: desktop preference update failed\n");
    // A failed change must not leave the new skin half chosen in memory: the revision is the same
    // as before the menu was opened.
    EXPECT_EQ(world.source->revision(), revision);

    // Puts a readable file back, so the second change can succeed and show that the failure had no
    // lasting effect.
    write_preferences(world, "[Skin]\nSkinGUID=\n");
    const std::string before = read_text(world.config_path());
    frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    choose(world, *frame, L"隐藏状态栏");
    // The first task is still in the list, so the new one has index 1.
    ASSERT_EQ(posted.size(), 2u);
    // Nothing is written while the task only waits.
    EXPECT_EQ(read_text(world.config_path()), before);
    testing::internal::CaptureStderr();
    posted[1]();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(read_text(world.config_path()).find("StatusType=2"), std::string::npos);
}

// All three entries pass through the runtime, but in two ways: speech submits the intent
// unchanged, while the toggles arrive as mode toggles with a number, 8 for the first and 7 for the
// second.
TEST(SkinControllerMenus, TheSpeechAndToggleEntriesGoThroughTheRuntime) {
    int spoken = 0;
    SkinWorld world([&](NativeHostSkinController::Options& options) {
        options.speech_action = [&] {
            ++spoken;
            return true;
        };
    });
    ASSERT_TRUE(world.show_first_skin());
    const StampedHostIntent intent = world.intent_on(0, kHostAction, 0);

    auto frame = open_main_menu(world, intent);
    ASSERT_TRUE(frame);
    choose(world, *frame, L"语音输入");
    EXPECT_EQ(spoken, 1);
    EXPECT_EQ(world.runtime.submitted, (std::vector<Input::HostIntent>{intent.intent}));

    using Toggles = std::vector<std::pair<Input::HostIntent, int>>;
    frame = open_main_menu(world, intent);
    ASSERT_TRUE(frame);
    choose(world, *frame, L"简繁切换");
    EXPECT_EQ(world.runtime.mode_toggles, (Toggles{{intent.intent, 8}}));
    frame = open_main_menu(world, intent);
    ASSERT_TRUE(frame);
    choose(world, *frame, L"全/双拼切换");
    // The runtime's list is not cleared between the choices, so it has to hold both toggles in the
    // order they were made.
    EXPECT_EQ(world.runtime.mode_toggles, (Toggles{{intent.intent, 8}, {intent.intent, 7}}));
    EXPECT_EQ(spoken, 1);
}

// The menu was opened properly and its ticket is the right one, but a newer frame has come since.
// The choice would apply to something no longer shown and must be dropped, for either kind of
// menu.
TEST(SkinControllerMenus, AnActionOfAMenuLeftOnAnOlderFrameDoesNothing) {
    struct Case {
        const char* name;
        bool candidate_menu;
    };
    for (const Case c : {Case{"main menu", false}, Case{"candidate menu", true}}) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        ASSERT_TRUE(world.show_first_skin());
        // The candidate menu needs an action to offer, or it would not open at all; the main menu
        // doesn't use this.
        world.runtime.menu_actions = {5};
        const StampedHostIntent intent =
            world.intent_on(0, c.candidate_menu ? kSelect : kHostAction, 0);
        (void)world.controller->event(
            c.candidate_menu ? candidate_menu_event(intent) : main_menu_event(intent), world.now);
        const auto frame = shown_menu(world);
        ASSERT_TRUE(frame);
        world.runtime.next_frame();
        choose(world, *frame, c.candidate_menu ? L"固定首位" : L"简繁切换");
        EXPECT_TRUE(world.runtime.submitted.empty());
        EXPECT_TRUE(world.runtime.mode_toggles.empty());
    }
}

// Choosing a skin only starts the change. The new skin is staged and confirmed and the old one
// hidden, and the preferences file is expected to name the new skin after that.
TEST(SkinControllerMenus, ChoosingASkinSavesItOnceItIsShown) {
    SkinWorld world;
    const auto first = world.show_first_skin();
    ASSERT_TRUE(first);
    const auto frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    choose(world, *frame, L"更换皮肤", L"通透玻璃");
    ASSERT_EQ(world.runtime.submitted.size(), 1u);
    ASSERT_TRUE(world.settle([&] { return world.count("stage") == 2; })) << "the new skin staged";
    (void)world.post(world.staged_events());
    world.tick();
    (void)world.post(world.hidden_events(*first));
    (void)world.post(world.applied_events());
    world.tick();
    // Waited for and not read at once, so the test does not depend on the moment at which the file
    // is written.
    EXPECT_TRUE(world.settle(
        [&] { return load_toolbar_settings(world.config_path()).skin_guid == kGlassSkin; }));

    const auto again = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(again);
    const UI::MenuItem* skins = item_of(*again, L"更换皮肤");
    ASSERT_NE(skins, nullptr);
    // The mark has moved to the skin now in use, while the order of the skins stays as it was.
    EXPECT_EQ(labels_of(skins->children), (Labels{L"默认皮肤", L"✓ 通透玻璃"}));
    EXPECT_EQ(again->request.items[1].label, L"更换皮肤") << "the toolbar's menu moves it up";
}

TEST(SkinControllerMenus, HintsFormatTheRuntimesBindings) {
    SkinWorld world;
    // A reference to the runtime's own bindings, so the changes made further down reach the
    // controller without any notification.
    HostKeySettings& keys = world.runtime.bindings;
    keys.exe_config_enabled = true;  // C
    keys.exe_symbol_enabled = true;  // Z
    keys.show_status_bar_enabled = true;
    keys.show_status_bar_key = 72;  // H
    keys.quick_clipboard_key = 49;  // 1
    // The modifier value 0x003 is expected to read as Ctrl+Alt, and key 65 as A.
    keys.speech_continuous = {true, 0x003, 65};
    struct Case {
        std::wstring label;
        std::u16string hint;
    };
    // Labels have to match exactly: a trailing space, a shortened label or an empty one gets no
    // hint. Both labels of the status bar entry share one binding, as only one of them is in the
    // menu at a time.
    const Case cases[] = {
        {L"设置属性", u"Ctrl+Shift+C"},
        {L"更换皮肤", u"Ctrl+Shift+E"},
        {L"皮肤设置", u"Ctrl+Shift+E"},
        {L"符号面板", u"Ctrl+Shift+Z"},
        {L"软键盘", u"Ctrl+Shift+K"},
        {L"剪贴板历史", u"Ctrl+Shift+1"},
        {L"简繁切换", u"Ctrl+Shift+F"},
        {L"隐藏状态栏", u"Ctrl+Shift+H"},
        {L"显示状态栏", u"Ctrl+Shift+H"},
        {L"语音输入", u"Ctrl+Alt+A"},
        {L"全/双拼切换", u""},
        {L"26键拼音", u""},
        {L"设置属性 ", u""},
        {L"设置", u""},
        {L"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.hint));
        EXPECT_EQ(world.controller->shortcut_hint(c.label), c.hint);
    }
    // One switch covers both skin labels. The hints disappear at the next call, so they are worked
    // out anew each time and not remembered.
    keys.manage_skin_enabled = false;
    keys.speech_continuous.enabled = false;
    EXPECT_EQ(world.controller->shortcut_hint(L"更换皮肤"), u"");
    EXPECT_EQ(world.controller->shortcut_hint(L"皮肤设置"), u"");
    EXPECT_EQ(world.controller->shortcut_hint(L"语音输入"), u"");
}

// Each row opens the menu from a good toolbar intent after one change to the world or the intent.
// Only the first row, which changes nothing, may open it.
TEST(SkinControllerMenus, TheMainMenuOpensOnlyForAnIntentOnWhatIsShown) {
    struct Case {
        const char* name;
        std::function<void(SkinWorld&, StampedHostIntent&)> change;
    };
    const Case cases[] = {
        {"current", [](SkinWorld&, StampedHostIntent&) {}},
        {"controller stopped", [](SkinWorld& w, StampedHostIntent&) { w.controller->stop(); }},
        {"no input frame", [](SkinWorld& w, StampedHostIntent&) { w.runtime.frame.reset(); }},
        {"input method not active",
         [](SkinWorld& w, StampedHostIntent&) { w.runtime.active = false; }},
        {"a newer frame", [](SkinWorld& w, StampedHostIntent&) { w.runtime.next_frame(); }},
        {"a skin chosen and not yet shown",
         [](SkinWorld& w, StampedHostIntent&) {
             // A failed ASSERT leaves only this lambda, but it still marks the test as failed.
             ASSERT_TRUE(w.source->select_menu_skin(Testing::kThemeId));
         }},
        {"role 2", [](SkinWorld&, StampedHostIntent& i) { i.role = 2; }},
        {"the toolbar lost",
         [](SkinWorld& w, StampedHostIntent&) {
             const auto live = w.store.load();
             NativeSkinBackendEvent lost;
             lost.kind = NativeSkinBackendEvent::kFailed;
             // The failure has to name the live generation, role and ticket, or the controller
             // would not take it as the loss of this toolbar.
             lost.generation = live->generation;
             lost.role = 1;
             lost.ticket = live->toolbar_ticket;
             // Checks that the loss was taken in; otherwise the row would not be testing a lost
             // toolbar.
             ASSERT_TRUE(w.controller->event(lost, w.now));
         }},
        {"another ticket", [](SkinWorld&, StampedHostIntent& i) { ++i.ticket.id; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SkinWorld world;
        ASSERT_TRUE(world.show_first_skin());
        StampedHostIntent intent = world.intent_on(1, kHostAction, 0);
        c.change(world, intent);
        // Compared as a string_view, because comparing two char pointers would compare their
        // addresses and not the text.
        const bool current = std::string_view(c.name) == "current";
        EXPECT_EQ(open_main_menu(world, intent).has_value(), current);
    }
}

// The atlas the published motion frame shows on the toolbar: each variant has its own.
std::optional<std::string> published_variant(const SkinWorld& world) {
    const auto publication = world.store.load();
    // A publication without motion has no motion frame, so each step is checked before the next
    // one is followed. The callers assert that a value came back before they compare atlases.
    if (!publication || !publication->presentation || !publication->presentation->motion_frame) {
        return std::nullopt;
    }
    const Motion::LayerFrame* layer =
        publication->presentation->motion_frame->layer("toolbar", Testing::kAtlasControl);
    if (layer == nullptr) return std::nullopt;
    return layer->media_key;
}

TEST(SkinControllerMenus, TheMotionStateIsKnownOnlyForThePublishedGeneration) {
    using Snapshot = NativeHostMenu::MotionSnapshot;
    {
        SCOPED_TRACE("a skin with motion");
        SkinWorld world(Testing::with_motion());
        const auto shown = Testing::show_motion_skin(world);
        ASSERT_TRUE(shown);
        // The first value tells whether the animation is on, and 2 is the number of variants this
        // skin has.
        EXPECT_EQ(world.controller->motion_state(), (Snapshot{true, 2, true}));
        // The store now holds a newer generation than the live motion's.
        auto newer = std::make_shared<HostSkinPublication>(*shown);
        // A copy that differs only in its generation, stored behind the controller's back. The
        // live motion belongs to the old generation, so its state must no longer be reported.
        ++newer->generation;
        world.store.store(newer);
        EXPECT_EQ(world.controller->motion_state(), Snapshot{});
        // The matching publication is put back before stop. Otherwise the state would be empty
        // already, and the last check would say nothing about stopping.
        world.store.store(shown);
        world.controller->stop();
        EXPECT_EQ(world.controller->motion_state(), Snapshot{});
    }
    {
        SCOPED_TRACE("a skin without");
        SkinWorld world;
        ASSERT_TRUE(world.show_first_skin());
        EXPECT_EQ(world.controller->motion_state(), Snapshot{});
        const auto frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
        ASSERT_TRUE(frame);
        // Neither of the two labels may appear; looking for one alone would miss an entry offered
        // in the other state.
        EXPECT_EQ(item_of(*frame, L"关闭皮肤动画"), nullptr);
        EXPECT_EQ(item_of(*frame, L"开启皮肤动画"), nullptr);
    }
}

// A motion entry is submitted to the runtime and then changes the motion, and the id of its intent
// is used up by that. The test repeats one intent to see it ignored, then switches the animation
// off and on with new ones.
TEST(SkinControllerMenus, TheMotionEntriesRunThroughTheRuntimeOncePerIntent) {
    using Snapshot = NativeHostMenu::MotionSnapshot;
    SkinWorld world(Testing::with_motion());
    ASSERT_TRUE(Testing::show_motion_skin(world));
    const std::optional<std::string> cat = published_variant(world);
    ASSERT_TRUE(cat);
    ASSERT_FALSE(cat->empty());

    const StampedHostIntent first = world.intent_on(0, kHostAction, 0);
    auto frame = open_main_menu(world, first);
    ASSERT_TRUE(frame);
    ASSERT_NE(item_of(*frame, L"关闭皮肤动画"), nullptr);
    choose(world, *frame, L"切换皮肤角色");
    const std::optional<std::string> dog = published_variant(world);
    EXPECT_NE(dog, cat) << "the next variant is published";
    ASSERT_TRUE(dog);
    EXPECT_FALSE(dog->empty());
    EXPECT_EQ(world.runtime.submitted, (std::vector<Input::HostIntent>{first.intent}));

    // The same intent once more: its id was carried out already.
    frame = open_main_menu(world, first);
    // The menu itself opens again for the used intent; it is the choice that has no effect.
    ASSERT_TRUE(frame);
    choose(world, *frame, L"切换皮肤角色");
    EXPECT_EQ(published_variant(world), dog);
    EXPECT_EQ(world.runtime.submitted.size(), 1u) << "not submitted again";

    // A new intent has a new id, so its choice is carried out and becomes the second one
    // submitted.
    frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    choose(world, *frame, L"关闭皮肤动画");
    EXPECT_EQ(world.controller->motion_state(), (Snapshot{false, 2, true}));
    EXPECT_EQ(world.runtime.submitted.size(), 2u);

    frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    EXPECT_EQ(item_of(*frame, L"关闭皮肤动画"), nullptr);
    EXPECT_EQ(item_of(*frame, L"切换皮肤角色"), nullptr) << "no variants while it is off";
    choose(world, *frame, L"开启皮肤动画");
    // Switching the animation back on restores the full state, with both variants on offer again.
    EXPECT_EQ(world.controller->motion_state(), (Snapshot{true, 2, true}));
}

// The main menu holds entries that depend on the animation's state. When that state changes by
// another way than the menu, the open menu would offer the wrong entry, so the controller closes
// it at the next tick.
TEST(SkinControllerMenus, AMainMenuGoesOnceTheAnimationIsSwitchedElsewhere) {
    SkinWorld world(Testing::with_motion());
    ASSERT_TRUE(Testing::show_motion_skin(world));
    const auto frame = open_main_menu(world, world.intent_on(1, kHostAction, 0));
    ASSERT_TRUE(frame);
    ASSERT_NE(item_of(*frame, L"关闭皮肤动画"), nullptr);
    // A tick without any change comes first, to show that the later closing is caused by the
    // toggle and not by ticking as such.
    world.tick();
    EXPECT_EQ(world.count("close_menu"), 0u) << "still what it was composed with";

    NativeSkinBackendEvent toggle;
    toggle.kind = NativeSkinBackendEvent::kMotion;
    toggle.intent = world.intent_on(1, kHostAction, 0);
    toggle.motion_action = MotionAction::kToggle;
    ASSERT_TRUE(world.controller->event(toggle, world.now));
    world.tick();
    const auto closed = world.calls_of("close_menu");
    ASSERT_EQ(closed.size(), 1u);
    // The close has to name the menu that was opened, so that the backend cannot take it for
    // another one.
    EXPECT_EQ(closed[0].ticket, frame->request.ticket);
}

}  // namespace
}  // namespace Tesselink::Linux
