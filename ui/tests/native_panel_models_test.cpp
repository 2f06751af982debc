/*
 * Drives the ports returned by make_native_panel_models and checks which panel an open, an event,
 * a composition or a commit answer reaches, and what the view shows afterwards. The fixture lays
 * out a temporary home with a private runtime directory and fills in the options a test leaves
 * empty. Tests build events from the frame they have just viewed, because the panels ignore one
 * with another generation. Symbol loading signals through a shared wake counter, and the
 * handwriting tests poll on the steady clock until the wanted frame shows. The last tests check
 * the random identifiers.
 */
#include "ui/native_panel_models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime_endpoint.h"
#include "dictionary/daily_phrase_snapshot.h"
#include "panels/handwriting/native_handwriting_panel.h"
#include "panels/symbols/native_symbol_panel.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kEscape = 65307;

// What a default frame shows: no panel, the default size and texts.
bool is_default(const NativePanelFrame& frame) {
    // Tests use this after a refused open or a close to show that no title, item or flag of an
    // earlier panel is left in the view.
    return frame.panel_generation == 0 && frame.panel_revision == 0 && !frame.alive &&
           frame.title.empty() && frame.footer.empty() && frame.width == 480 &&
           frame.height == 380 && frame.scale == 1.0 && frame.input_placeholder == "搜索" &&
           frame.items.empty() && !frame.close_rect;
}

// Copies both numbers from the frame, so the event counts as current only as long as that frame is
// the one shown. After something has changed the panel, build a new event from a new view.
NativePanelEvent event_for(const NativePanelFrame& frame, std::uint32_t kind) {
    NativePanelEvent event;
    event.kind = kind;
    event.panel_generation = frame.panel_generation;
    event.panel_revision = frame.panel_revision;
    return event;
}

// Leaves the down member at its default, which the panels take as a press. The toolbox test clears
// it to get a release.
NativePanelEvent escape_for(const NativePanelFrame& frame) {
    NativePanelEvent event = event_for(frame, NativePanelEvent::kKey);
    event.keysym = kEscape;
    return event;
}

// The models over a temporary home laid out as the host lays out its data, with a
// private runtime directory for the daily-phrase socket.
class PanelModels : public ::testing::Test {
public:
    void SetUp() override {
        target.context_id = {0x0102030405060708, 0x1112131415161718};
        build({});
    }

    fs::path data_root() const { return home.path() / ".local/share/Tesselink"; }
    fs::path config_file() const { return data_root() / "config/Tesselink-config.ini"; }

    // Fills in only what the caller left empty, so a test names just the options it is about. A
    // test that needs an option to stay empty has to call make_native_panel_models itself.
    void build(NativePanelModelOptions options) {
        // Lets the old models go before the new ones are made, so that two sets never work on the
        // same home at once.
        ports = {};
        if (options.config_file.empty()) options.config_file = config_file();
        if (options.resource_dir.empty()) options.resource_dir = home.path() / "bin";
        // Reads the member at the time of the call, so a test can change ready between two opens
        // without building again.
        if (!options.panel_target_ready) options.panel_target_ready = [this] { return ready; };
        if (!options.wake) {
            // The callback holds its own reference to the counter and not the fixture, so a wake
            // that comes late from a worker still finds a valid mutex.
            options.wake = [state = wakes] {
                {
                    std::lock_guard lock(state->mutex);
                    ++state->count;
                }
                // The lock is released before this, so the woken thread can take the mutex at
                // once.
                state->changed.notify_all();
            };
        }
        ports = make_native_panel_models(std::move(options));
    }

    // The symbol panel loads on its worker: waits for the wake of its result and
    // polls it, so that the panel leaves its loading state.
    void settle_symbol_panel() {
        {
            std::unique_lock lock(wakes->mutex);
            // The condition looks at the counter, so a wake that came before the wait is not lost.
            // The limit turns a load that never ends into a failure instead of a hang.
            ASSERT_TRUE(wakes->changed.wait_for(lock, std::chrono::seconds(60),
                                                [this] { return wakes->count > 0; }));
            // Back to zero, so that the next call waits for a new wake and not for the one just
            // used.
            wakes->count = 0;
        }
        (void)ports.poll(0);
        ASSERT_NE(ports.view().footer, "正在加载符号资源…");
    }

    // Always asks for the full keyboard layout. The test of the nine-key layout therefore calls
    // ports.open directly.
    bool open(NativePanelKind kind, std::uint64_t generation, const SharedFlag& alive,
              double scale = 1.0) {
        return ports.open(kind, target, generation, alive, false, scale, KeyboardLayout::kFull);
    }
    // Gives every open a live flag of its own, for tests that don't need to hold on to it.
    bool open(NativePanelKind kind, std::uint64_t generation) {
        return open(kind, generation, make_shared_flag(true));
    }

    struct Wakes {
        std::mutex mutex;
        std::condition_variable changed;
        // Guarded by the mutex, as the wake may come from a worker while the test thread reads it.
        int count = 0;
    };
    std::shared_ptr<Wakes> wakes = std::make_shared<Wakes>();
    Testing::TempDir home{"tl-models"};
    Testing::PrivateRuntimeDir runtime_dir;
    NativeInputFrame target;
    bool ready = true;
    // Declared last and so destroyed first: the models go away while the home, the runtime
    // directory and the ready flag they refer to still exist.
    NativeHostPanels::Ports ports;
};

TEST_F(PanelModels, ViewBeforeAnyOpenIsTheDefaultFrame) {
    EXPECT_TRUE(is_default(ports.view()));
    EXPECT_EQ(ports.handle_event(NativePanelEvent{}), NativePanelAction{});
    EXPECT_EQ(ports.poll(5), NativePanelAction{});
    EXPECT_FALSE(ports.next_deadline(5));
    // The models leave these two ports empty; they provide opening, viewing, events and polling,
    // but not these.
    EXPECT_FALSE(ports.show_panel);
    EXPECT_FALSE(ports.open_settings_page);
}

TEST_F(PanelModels, SymbolPanelReopenedWithEqualOlderAndNewerGenerations) {
    ASSERT_TRUE(open(PanelKind::kSymbols, 5));
    const NativePanelFrame shown = ports.view();
    EXPECT_EQ(shown.kind, PanelKind::kSymbols);
    EXPECT_EQ(shown.panel_generation, 5u);
    EXPECT_EQ(shown.title, "符号与表情");
    // The load has not been polled yet, so the panel already opens with its title and close button
    // but says that it is loading.
    EXPECT_EQ(shown.footer, "正在加载符号资源…");
    EXPECT_TRUE(shown.close_rect);

    struct Case {
        std::uint64_t generation;
        bool opened;
        std::uint64_t shown;
    };
    // The order matters, as every case meets the panel the one before left. Opening 5 again is
    // accepted, 4 is older and leaves 5 in view, and 9 takes its place.
    for (const Case& c : {Case{5, true, 5}, Case{4, false, 5}, Case{9, true, 9}}) {
        SCOPED_TRACE(c.generation);
        EXPECT_EQ(open(PanelKind::kSymbols, c.generation), c.opened);
        EXPECT_EQ(ports.view().panel_generation, c.shown);
    }
}

TEST_F(PanelModels, OpensAreRefusedForADeadFlagOrAKindAboveFive) {
    EXPECT_FALSE(open(PanelKind::kSymbols, 1, make_shared_flag(false)));
    EXPECT_FALSE(open(PanelKind::kSymbols, 2, nullptr));
    // 6 is one above the highest kind, and must be refused even with a live flag.
    EXPECT_FALSE(open(6, 3));
    EXPECT_TRUE(is_default(ports.view()));
    // The flag is live and the kind is valid, so the scale that is not a number is the one reason
    // for the refusal.
    EXPECT_FALSE(open(PanelKind::kHandwriting, 4, make_shared_flag(true), std::nan("")));
}

TEST_F(PanelModels, CloseRequestAndEscapeCloseEveryPanel) {
    std::uint64_t generation = 1;
    for (NativePanelKind kind :
         {PanelKind::kSymbols, PanelKind::kClipboard, PanelKind::kHandwriting}) {
        SCOPED_TRACE(kind);
        for (bool by_escape : {false, true}) {
            // The generation keeps rising across kinds and rounds, because a panel refuses one
            // that is older than what it has shown.
            ASSERT_TRUE(open(kind, ++generation));
            // Escape reaches the symbol panel once its load is over.
            if (kind == PanelKind::kSymbols) settle_symbol_panel();
            const NativePanelFrame frame = ports.view();
            EXPECT_EQ(frame.kind, kind);
            NativePanelEvent stale = escape_for(frame);
            // Tried before the real event: an Escape meant for the previous generation must not
            // close the panel that is open now.
            stale.panel_generation -= 1;
            EXPECT_EQ(ports.handle_event(stale), NativePanelAction{});
            NativePanelEvent click = event_for(frame, NativePanelEvent::kItemActivated);
            EXPECT_EQ(ports.handle_event(click), NativePanelAction{});
            const NativePanelAction action = ports.handle_event(
                by_escape ? escape_for(frame) : event_for(frame, NativePanelEvent::kCloseRequest));
            // The clipboard panel's text field turns Escape into a close request, so the
            // panel itself closes only on the request, and then at once.
            const bool closes = !(kind == PanelKind::kClipboard && by_escape);
            EXPECT_EQ(action.type,
                      closes ? NativePanelAction::kClose : NativePanelAction::kNothing);
            if (kind == PanelKind::kClipboard) {
                // The clipboard panel is gone from the view as soon as it gets the request, before
                // ports.close(). After Escape it is still there under its generation.
                EXPECT_EQ(ports.view().panel_generation, closes ? 0u : generation);
            }
            ports.close();
            EXPECT_EQ(ports.view().panel_generation, 0u);
        }
    }
}

TEST_F(PanelModels, HandwritingNoticeWhileComposingOrTargetNotReady) {
    struct Case {
        const char* name;
        std::u16string preedit;
        bool ready;
    };
    std::uint64_t generation = 10;
    // Each case breaks one condition and keeps the other: a composition with a ready target, then
    // no composition with a target that isn't ready. Either is enough for the notice.
    for (const Case& c : {Case{"preedit", u"ni", true}, Case{"not ready", u"", false}}) {
        SCOPED_TRACE(c.name);
        target.preedit = c.preedit;
        ready = c.ready;
        const auto alive = make_shared_flag(true);
        ASSERT_TRUE(open(PanelKind::kHandwriting, ++generation, alive));
        const NativePanelFrame notice = ports.view();
        EXPECT_EQ(notice.kind, PanelKind::kHandwriting);
        EXPECT_EQ(notice.panel_generation, generation);
        EXPECT_EQ(notice.panel_revision, 1u);
        // The notice carries the very flag that was passed in, not a copy of its value, so
        // clearing that flag also withdraws the notice.
        EXPECT_EQ(notice.alive, alive);
        EXPECT_EQ(notice.title, "手写输入");
        EXPECT_EQ(notice.footer, "请先结束组字，并在可写、无选区的普通输入框重新打开手写");
        EXPECT_TRUE(notice.items.empty());
        // The notice takes no events, so neither a close request nor Escape yields an action. It
        // leaves the view through ports.close().
        EXPECT_EQ(ports.handle_event(event_for(notice, NativePanelEvent::kCloseRequest)),
                  NativePanelAction{});
        EXPECT_EQ(ports.handle_event(escape_for(notice)), NativePanelAction{});
        EXPECT_FALSE(ports.next_deadline(100));
        ports.close();
        EXPECT_TRUE(is_default(ports.view()));
    }
}

TEST_F(PanelModels, KeyboardAfterHandwritingLeavesTheHandwritingPanelOpen) {
    const auto handwriting_alive = make_shared_flag(true);
    ASSERT_TRUE(open(PanelKind::kHandwriting, 1, handwriting_alive));
    ASSERT_TRUE(ports.open(PanelKind::kSoftKeyboard, target, 2, make_shared_flag(true), false, 1.0,
                           KeyboardLayout::kNineKey));
    const NativePanelFrame keyboard = ports.view();
    EXPECT_EQ(keyboard.kind, PanelKind::kSoftKeyboard);
    EXPECT_EQ(keyboard.items.size(), 13u);
    EXPECT_TRUE(handwriting_alive->load());  // the host closes the old panel, not open
    // Deadlines come from the active panel, and the keyboard has none, although the handwriting
    // panel behind it is still open.
    EXPECT_FALSE(ports.next_deadline(0));

    NativePanelEvent press = event_for(keyboard, NativePanelEvent::kItemActivated);
    // Ids count from 1, so this is the second key of the nine-key layout, and 0x1032 is 0x1000
    // plus the code of "2".
    press.value = 2;  // "2 abc"
    EXPECT_EQ(ports.handle_event(press).keysym, 0x1032u);
    // Closes the keyboard alone. The handwriting panel was opened first and never closed, which is
    // why the open below is refused.
    ports.close();
    EXPECT_TRUE(is_default(ports.view()));
    // Reopening the handwriting panel still finds its earlier opening in place.
    EXPECT_FALSE(open(PanelKind::kHandwriting, 3));
}

TEST_F(PanelModels, CompositionOnlyReachesAnActiveClipboardPanel) {
    // Collects the ids from 90000 up, under which the clipboard panel lists the candidates of a
    // composition, in the order shown.
    const auto picks_shown = [this] {
        std::vector<std::int64_t> picks;
        for (const PanelItem& item : ports.view().items) {
            if (item.id >= 90000) picks.push_back(item.id);
        }
        return picks;
    };
    ASSERT_TRUE(open(PanelKind::kSymbols, 1));
    const NativePanelFrame symbols = ports.view();
    ports.set_composition("ni", {"你", "尼"});  // dropped: no clipboard panel at all
    EXPECT_EQ(ports.view().panel_revision, symbols.panel_revision);
    EXPECT_EQ(ports.view().items.size(), symbols.items.size());
    ASSERT_TRUE(open(PanelKind::kClipboard, 2));
    // The composition sent while the symbol panel was active must be lost for good, not kept until
    // a clipboard panel opens.
    EXPECT_EQ(picks_shown(), std::vector<std::int64_t>{}) << "the dropped composition came back";
    // One more than fits: of the six candidates the first five get the ids 90000 to 90004, and "6"
    // does not appear.
    ports.set_composition("ni", {"1", "2", "3", "4", "5", "6"});
    // The search box shows at most five candidates to pick.
    EXPECT_EQ(picks_shown(), (std::vector<std::int64_t>{90000, 90001, 90002, 90003, 90004}));
    ports.close();
    ports.set_composition("hao", {});  // a closed panel takes nothing
    EXPECT_EQ(ports.view().panel_generation, 0u);
}

TEST_F(PanelModels, HandwritingWithoutReadinessCallbackShowsTheNotice) {
    NativePanelModelOptions options;
    options.config_file = config_file();
    // With a callback that says yes and no preedit the panel itself opens, as its own title and
    // footer show. The second half leaves the callback out and gets the notice.
    options.panel_target_ready = [] { return true; };
    build(std::move(options));
    ASSERT_TRUE(open(PanelKind::kHandwriting, 1));
    EXPECT_EQ(ports.view().title, "手写");
    EXPECT_EQ(ports.view().footer, "正在准备手写");

    // Start-up may leave the readiness callback empty: never ready.
    ports = {};
    // Goes past build(), which would put a callback in place of the empty one that is tested here.
    NativePanelModelOptions bare;
    bare.config_file = config_file();
    ports = make_native_panel_models(std::move(bare));
    ASSERT_TRUE(open(PanelKind::kHandwriting, 2));
    EXPECT_EQ(ports.view().title, "手写输入");
    EXPECT_EQ(ports.view().footer, "请先结束组字，并在可写、无选区的普通输入框重新打开手写");
}

TEST_F(PanelModels, HandwritingGetsTheTargetInBigEndianOrder) {
    // The target is the input context the frame was made for, not the host's generation.
    target.context_id = {0x0011223344556677, 0x8899aabbccddeeff};
    // Filled with other bytes than the context id, so that a panel given the wrong one of the two
    // would fail the comparison.
    target.host_generation = {0x5151515151515151, 0x6262626262626262};
    ASSERT_TRUE(open(PanelKind::kHandwriting, 3));
    const auto record = NativeHandwritingPanel::last_open_target();
    ASSERT_TRUE(record);
    // The first word comes first and the high byte leads in both: 0x0011223344556677 gives 00, 11,
    // 22 and so on up to 77. A plain memory copy on a little-endian machine would start with 77.
    const std::array<std::uint8_t, 16> want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(record->target_id, want);
    EXPECT_EQ(record->panel_generation, 3u);
    EXPECT_EQ(record->number, 1u);
    // The open panel refuses a second open until it is closed.
    EXPECT_TRUE(open(PanelKind::kHandwriting, 4) == false);
    // The refused open changes nothing, so the first one stays in view with its generation.
    EXPECT_EQ(ports.view().panel_generation, 3u);
    const auto built = NativeHandwritingPanel::last_construction();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->timing.settle.count(), 300);
    EXPECT_EQ(built->timing.idle_stop.count(), 60000);
    EXPECT_TRUE(built->has_factory);
    EXPECT_EQ(built->model, fixed_model_info());
}

TEST_F(PanelModels, ToolboxTakesTheSkinColourAtEveryOpen) {
    NativePanelModelOptions options;
    std::vector<std::uint32_t> colours = {0xFF102030, 0xFFFFFFFF};
    int calls = 0;
    // Each call hands out the next colour and counts itself. The two rounds therefore see
    // different colours only if the callback runs at every open, and the count of 2 at the end
    // shows that it runs no more often than that.
    options.toolbox_color = [&] { return colours[static_cast<std::size_t>(calls++) % 2]; };
    build(std::move(options));
    struct Round {
        std::uint32_t colour;
        std::size_t commands;
    };
    std::uint64_t generation = 0;
    // White takes 33 drawing commands against 29 for the dark colour. The four extra match the
    // number of icons counted in the next test.
    for (const Round& round : {Round{0xFF102030, 29}, Round{0xFFFFFFFF, 33}}) {
        SCOPED_TRACE(round.colour);
        ASSERT_TRUE(open(PanelKind::kToolbox, ++generation, make_shared_flag(true), 2.0));
        const NativePanelFrame frame = ports.view();
        EXPECT_EQ(frame.kind, PanelKind::kToolbox);
        EXPECT_EQ(frame.scale, 2.0);
        EXPECT_EQ(frame.width, 87);
        ASSERT_EQ(frame.commands.size(), round.commands);
        EXPECT_EQ(frame.commands.back().kind, PanelDrawCommand::kText);
        // The text command comes last, and the one right before it must carry the colour that this
        // open asked for.
        EXPECT_EQ(frame.commands[frame.commands.size() - 2].colour, round.colour);
        NativePanelEvent item = event_for(frame, NativePanelEvent::kItemActivated);
        // Item 3 leads to handwriting. The toolbox does not open it but returns an action that
        // names the panel, which leaves the opening to the caller.
        item.value = 3;
        const NativePanelAction action = ports.handle_event(item);
        EXPECT_EQ(action.type, NativePanelAction::kOpenPanel);
        EXPECT_EQ(action.panel, PanelKind::kHandwriting);
        EXPECT_EQ(ports.poll(0), NativePanelAction{});
        EXPECT_FALSE(ports.next_deadline(0));
        ports.close();
        EXPECT_TRUE(is_default(ports.view()));
        // The same event was good before the close. Now no panel is left to take it, so nothing
        // comes back.
        EXPECT_EQ(ports.handle_event(item), NativePanelAction{});
    }
    EXPECT_EQ(calls, 2);
}

TEST_F(PanelModels, ToolboxWithoutAColourCallbackDrawsTheDefaultColour) {
    ASSERT_TRUE(open(PanelKind::kToolbox, 1));
    const NativePanelFrame frame = ports.view();
    ASSERT_EQ(frame.commands.size(), 29u);  // no icon backdrops for the default colour
    std::size_t icons = 0;
    for (const PanelDrawCommand& command : frame.commands) {
        // Counts just the commands of kind 2, four of them, and all must have the default colour.
        if (command.kind != 2) continue;
        EXPECT_EQ(command.colour, 0xFF6AA3F3u);
        ++icons;
    }
    EXPECT_EQ(icons, 4u);
    NativePanelEvent escape = escape_for(frame);
    // A key release must not close the panel. The press right after it does, with the same
    // generation and revision.
    escape.down = false;
    EXPECT_EQ(ports.handle_event(escape), NativePanelAction{});
    EXPECT_EQ(ports.handle_event(escape_for(frame)).type, NativePanelAction::kClose);
}

// A composition meant for the clipboard panel leaves every other active panel as it
// was: same revision, same items, nothing else drawn.
TEST_F(PanelModels, CompositionsForOtherPanelsGoNowhere) {
    std::uint64_t generation = 0;
    for (NativePanelKind kind :
         {PanelKind::kSoftKeyboard, PanelKind::kToolbox, PanelKind::kHandwriting}) {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(open(kind, ++generation));
        const NativePanelFrame before = ports.view();
        // The same kind of call that fills the search box of an active clipboard panel with
        // candidates, sent here between two views of another panel.
        ports.set_composition("nihao", {"你好", "拟好"});
        const NativePanelFrame after = ports.view();
        EXPECT_EQ(after.panel_generation, before.panel_generation);
        EXPECT_EQ(after.panel_revision, before.panel_revision);
        EXPECT_EQ(after.items, before.items);
        EXPECT_EQ(after.commands, before.commands);
        EXPECT_EQ(after.title, before.title);
        EXPECT_EQ(after.footer, before.footer);
        EXPECT_EQ(after.input_text, before.input_text);
        ports.close();
    }
}

TEST_F(PanelModels, CommitOutcomesReachThePanelThatAskedMapped) {
    ASSERT_TRUE(open(PanelKind::kClipboard, 1));
    // Outcomes go to the kind that asked, whichever panel is active now.
    ASSERT_TRUE(open(PanelKind::kSymbols, 2));
    struct Case {
        NativePanelKind kind;
        int outcome;
        int clipboard_sees;
    };
    // 0 and 1 arrive as they are, and any other code, such as 7 or -3, arrives as 2. The last
    // three cases go to other kinds and expect the 2 that -3 left behind. They must stay last:
    // their codes 0 and 1 would show up as such if one reached the clipboard panel by mistake.
    for (const Case& c : {Case{PanelKind::kClipboard, 7, 2}, Case{PanelKind::kClipboard, 0, 0},
                          Case{PanelKind::kClipboard, 1, 1}, Case{PanelKind::kClipboard, -3, 2},
                          Case{PanelKind::kToolbox, 0, 2}, Case{PanelKind::kSymbols, 1, 2},
                          Case{PanelKind::kHandwriting, 0, 2}}) {
        SCOPED_TRACE(c.outcome);
        ports.on_commit_result(c.kind, c.outcome);
        EXPECT_EQ(NativeClipboardPanel::last_commit_result(), c.clipboard_sees);
    }
}

TEST_F(PanelModels, SymbolCommitOfUnknownOutcomeBlocksTheNextCommit) {
    // The build's symbol data where the models look for it.
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    // Without this variable there is no symbol data to link to, so the test fails here and not
    // later with an empty panel.
    ASSERT_TRUE(build);
    fs::create_directories(home.path() / "bin");
    // The links lie under home/bin because build() made that the resource directory. They must
    // exist before the open, since the panel loads after it.
    fs::create_directory_symlink(fs::path(build) / "dict", home.path() / "bin" / "dict");
    fs::create_directory_symlink(fs::path(build) / "data", home.path() / "bin" / "data");
    ASSERT_TRUE(open(PanelKind::kSymbols, 1));
    // The symbols can be clicked only once the load has been polled in, so the event below has to
    // come after this.
    settle_symbol_panel();
    NativePanelEvent press = event_for(ports.view(), NativePanelEvent::kItemActivated);
    press.value = 10000;  // the first symbol
    const NativePanelAction commit = ports.handle_event(press);
    EXPECT_EQ(commit.type, NativePanelAction::kCommitText);
    EXPECT_FALSE(commit.text.empty());
    ports.on_commit_result(PanelKind::kSymbols, 7);  // reaches the panel as 2
    EXPECT_EQ(ports.view().footer, "输入结果未知，已阻止重复提交；请关闭面板后核对目标");
    // Built again from the current view. With the old event the click could be ignored for a stale
    // revision, and the test would say nothing about the block.
    press = event_for(ports.view(), NativePanelEvent::kItemActivated);
    press.value = 10001;
    EXPECT_EQ(ports.handle_event(press), NativePanelAction{});
}

TEST_F(PanelModels, ToolbarEditorGatedByTheSkinRules) {
    NativePanelModelOptions options;
    ToolbarEditRules rules;
    // Refers to the local rules, so setting editable below takes effect at the next open without
    // building the models again.
    options.toolbar_metrics = [&rules] { return rules; };
    int item_calls = 0;
    options.state_item_info = [&item_calls] {
        ++item_calls;
        return 7;
    };
    build(std::move(options));
    EXPECT_FALSE(open(PanelKind::kToolbarEditor, 1));
    // The gate comes before the construction: a refused open must not even ask for the item
    // information.
    EXPECT_EQ(item_calls, 0);  // refused before anything was built or handed over
    EXPECT_TRUE(is_default(ports.view()));

    rules.editable = true;
    ASSERT_TRUE(open(PanelKind::kToolbarEditor, 2));
    // Asked once for the open that succeeded, so the refused one before it has left no trace.
    EXPECT_EQ(item_calls, 1);
    const NativePanelFrame frame = ports.view();
    EXPECT_EQ(frame.kind, PanelKind::kToolbarEditor);
    EXPECT_EQ(ports.handle_event(escape_for(frame)).type, NativePanelAction::kClose);
    ports.close();
    EXPECT_EQ(ports.view().panel_generation, 0u);
}

TEST_F(PanelModels, ToolbarEditorWithoutMetricsSkipsTheCheck) {
    // The rules are asked only when a callback for them is set. With none the editor opens,
    // although nothing has said that the toolbar may be edited.
    ASSERT_TRUE(open(PanelKind::kToolbarEditor, 1));
    EXPECT_EQ(ports.view().kind, PanelKind::kToolbarEditor);
    EXPECT_EQ(ports.view().panel_generation, 1u);
    EXPECT_EQ(ports.poll(0), NativePanelAction{});
}

TEST_F(PanelModels, LocationsUnderTheDataRoot) {
    const fs::path bin = home.path() / "bin";
    ASSERT_TRUE(open(PanelKind::kSymbols, 1));
    // Gives the options that the most recent symbol panel was made with, so the open above has to
    // come first.
    const auto symbols = NativeSymbolPanel::last_options();
    ASSERT_TRUE(symbols);
    EXPECT_EQ(symbols->dictionary_path, bin / "dict/symbol_v0.2.lexon");
    EXPECT_EQ(symbols->data_dir, bin / "data/symbol");
    // The list of recent symbols lies under the data root, while the dictionary and the symbol
    // data come from the resource directory.
    EXPECT_EQ(symbols->recent_path, data_root() / "symbol/Tesselink-symbol-v1.ini");
    EXPECT_TRUE(symbols->on_wake);
    EXPECT_FALSE(symbols->catalog_factory);

    NativePanelModelOptions options;
    options.config_file = config_file();
    options.wake = [] {};
    // Calls the function that prepares the options, so the paths can be compared without opening a
    // clipboard panel.
    const NativeClipboardPanel::Options clipboard = make_clipboard_panel_options(options);
    EXPECT_EQ(clipboard.database_path, data_root() / "db/Tesselink.db");
    EXPECT_EQ(clipboard.account_session_path, data_root() / "config/account_session.json");
    EXPECT_EQ(clipboard.ui_preference_path, data_root() / "config/daily_phrase_ui.ini");
    // The socket's name is made from the data root and then placed in the runtime directory.
    // Another home therefore gets another socket, even with the same runtime directory.
    const auto socket = runtime_endpoint_path(DailyPhraseIpc::socket_name(data_root().native()));
    ASSERT_TRUE(socket);
    EXPECT_EQ(clipboard.socket_name, *socket);
    EXPECT_TRUE(clipboard.socket_name.starts_with(runtime_dir.path().native()));
    EXPECT_TRUE(clipboard.on_wake);
    EXPECT_FALSE(clipboard.account_source);
    EXPECT_FALSE(clipboard.transport);

    // A pending composition would bring up the notice in place of the panel, and the model paths
    // checked below belong to the panel.
    target.preedit.clear();
    ASSERT_TRUE(open(PanelKind::kHandwriting, 2));
    const auto paths = Handwriting::last_factory_paths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->first, bin / "Tesselink/handwriting/hw_handwriting.onnx");
    EXPECT_EQ(paths->second, bin / "Tesselink/handwriting/vocab_hz.txt");
    // Nothing on disk was made for the panels.
    EXPECT_FALSE(fs::exists(data_root() / "symbol"));
}

TEST_F(PanelModels, UnusableRuntimeDirectoryGivesAnEmptySocket) {
    NativePanelModelOptions options;
    options.config_file = config_file();
    // A relative path, an empty one and, after the loop, a variable that is not set must all end
    // the same way: with no socket name, rather than one relative to the current directory.
    for (const char* value : {"relative/run", ""}) {
        SCOPED_TRACE(value);
        ::setenv("XDG_RUNTIME_DIR", value, 1);
        EXPECT_EQ(make_clipboard_panel_options(options).socket_name, "");
    }
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(make_clipboard_panel_options(options).socket_name, "");
}

TEST_F(PanelModels, EmptyOrRelativeResourceDirGivesEmptyResourcePaths) {
    for (const char* dir : {"", "bin"}) {
        SCOPED_TRACE(dir);
        ports = {};
        // Passes the options on directly, because build() would replace the empty resource
        // directory with home/bin.
        NativePanelModelOptions options;
        options.config_file = config_file();
        options.resource_dir = dir;
        options.panel_target_ready = [] { return true; };
        ports = make_native_panel_models(std::move(options));
        ASSERT_TRUE(open(PanelKind::kSymbols, 1));
        const auto symbols = NativeSymbolPanel::last_options();
        ASSERT_TRUE(symbols);
        // A relative directory is treated like none: the paths stay empty and are not looked up
        // from wherever the process was started.
        EXPECT_EQ(symbols->dictionary_path, fs::path());
        EXPECT_EQ(symbols->data_dir, fs::path());
        // Unaffected by the resource directory, as this path comes from where the configuration
        // file lies.
        EXPECT_EQ(symbols->recent_path, data_root() / "symbol/Tesselink-symbol-v1.ini");
        ASSERT_TRUE(open(PanelKind::kHandwriting, 2));
        const auto paths = Handwriting::last_factory_paths();
        ASSERT_TRUE(paths);
        EXPECT_EQ(paths->first, fs::path());
        EXPECT_EQ(paths->second, fs::path());
    }
}

TEST_F(PanelModels, ReopeningAKindAfterACloseBuildsNothingNew) {
    // The counters belong to the class and keep counting across tests in the same process, so only
    // the difference to this value means anything.
    const int symbols_before = NativeSymbolPanel::constructions();
    const int handwriting_before = NativeHandwritingPanel::constructions();
    std::uint64_t generation = 0;
    for (int round = 0; round < 3; ++round) {
        for (NativePanelKind kind : {PanelKind::kSymbols, PanelKind::kHandwriting}) {
            ASSERT_TRUE(open(kind, ++generation));
            ports.close();
        }
    }
    // Three rounds of open and close add one construction per kind: the first open builds the
    // panel, and the later ones use it again.
    EXPECT_EQ(NativeSymbolPanel::constructions(), symbols_before + 1);
    EXPECT_EQ(NativeHandwritingPanel::constructions(), handwriting_before + 1);
}

TEST_F(PanelModels, APanelThatCannotBeBuiltIsReportedAndTriedAgain) {
    struct Case {
        NativePanelKind kind;
        // Makes the next construction fail with the given reason, which must then appear at the
        // end of the line on stderr.
        std::function<void()> arm;
        const char* line;
    };
    const Case cases[] = {
        {PanelKind::kSymbols, [] { NativeSymbolPanel::fail_next_construction("no thread"); },
         "Native Host: symbol panel unavailable: no thread\n"},
        {PanelKind::kHandwriting,
         [] { NativeHandwritingPanel::fail_next_construction("no worker"); },
         "Native Host: handwriting panel unavailable: no worker\n"},
    };
    std::uint64_t generation = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.arm();
        ::testing::internal::CaptureStderr();
        // The failure ends in a refused open and one line of output. It must not escape as an
        // exception, and the view stays at its default.
        EXPECT_FALSE(open(c.kind, ++generation));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_TRUE(is_default(ports.view()));
        EXPECT_EQ(ports.handle_event(NativePanelEvent{}), NativePanelAction{});
        // Closing when nothing could be opened must be harmless, and must not stand in the way of
        // the next try.
        ports.close();
        // The failure was armed for one construction. This open has to build the panel anew, so a
        // failed attempt must not be remembered as final.
        ASSERT_TRUE(open(c.kind, ++generation));
        EXPECT_EQ(ports.view().panel_generation, generation);
    }
}

// The handwriting panel over the build's installed model, as the host drives it: the
// steady clock for events and polls, one horizontal stroke, candidates shown.
class HandwritingModels : public PanelModels {
public:
    void SetUp() override {
        // Runs first because it makes the ports and their options. The link to the model is added
        // afterwards, still before any panel is opened.
        PanelModels::SetUp();
        const char* build = std::getenv("TESSELINK_BUILD_DIR");
        ASSERT_TRUE(build);
        fs::create_directories(home.path() / "bin");
        fs::create_directory_symlink(fs::path(build) / "Tesselink",
                                     home.path() / "bin" / "Tesselink");
    }

    // Events and polls take their time from this one clock, so the panel can compare the time of a
    // stroke with the time of a poll.
    static std::uint64_t steady_ms() {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }

    // Polls as the host loop does until the shown frame passes `done`.
    bool poll_until(const std::function<bool(const NativePanelFrame&)>& done) {
        // The limit is stretched by a factor for slow machines, since recognising a stroke takes
        // real computing time.
        const auto deadline =
            std::chrono::steady_clock::now() + Testing::scaled_deadline(std::chrono::seconds(60));
        // Looks before it polls, so a frame that already fits returns at once. Results reach the
        // view through the poll in the loop; waiting alone would change nothing.
        while (!done(ports.view())) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            (void)ports.poll(steady_ms());
        }
        return true;
    }

    static bool has_candidates(const NativePanelFrame& frame) {
        // Id 100 is the first candidate. It also has to be enabled, as an item that is shown but
        // can't be clicked is of no use to the tests.
        return std::any_of(frame.items.begin(), frame.items.end(),
                           [](const PanelItem& item) { return item.id == 100 && item.enabled; });
    }

    // Opens the panel, waits for the model and draws a stroke until candidates show.
    void open_with_candidates(std::uint64_t generation) {
        ASSERT_TRUE(open(PanelKind::kHandwriting, generation));
        // This footer tells that the panel is ready for strokes; right after the open it still
        // says that handwriting is being prepared.
        ASSERT_TRUE(poll_until([](const NativePanelFrame& frame) {
            return frame.footer == "在这里写一个字，可连续写多笔";
        })) << ports.view().footer;
        // A hand takes its time: the points come 4 ms apart, as a pointer reports
        // them, not all in the millisecond a fast loop sends them in (a stroke
        // drawn in no time is no drawing).
        const std::uint64_t stroke_start = steady_ms();
        // 41 points: a press at x 128, 39 motions and a release at x 288, all at y 160. Their
        // times run from 0 to 160 ms after the start.
        for (int i = 0; i <= 40; ++i) {
            // The frame is viewed anew for every point, so the event stays current even if the
            // point before it has raised the revision.
            NativePanelEvent point =
                event_for(ports.view(), i == 0    ? NativePanelEvent::kPointerPress
                                        : i == 40 ? NativePanelEvent::kPointerRelease
                                                  : NativePanelEvent::kPointerMotion);
            point.x = 128 + 4 * i;
            point.y = 160;
            point.time = stroke_start + 4 * static_cast<std::uint64_t>(i);
            EXPECT_EQ(ports.handle_event(point), NativePanelAction{});
        }
        ASSERT_TRUE(poll_until(has_candidates)) << ports.view().footer;
    }

    NativePanelAction click_first_candidate() {
        NativePanelEvent click = event_for(ports.view(), NativePanelEvent::kItemActivated);
        click.value = 100;
        return ports.handle_event(click);
    }
};

TEST_F(HandwritingModels, AnAnswerAfterThePanelClosedSettlesTheCommitAndFreesItsPlace) {
    std::uint64_t generation = 0;
    // More rounds than commits may await an answer: each answer must free its place.
    for (int round = 0; round < 9; ++round) {
        SCOPED_TRACE(round);
        // A failed ASSERT inside the helper only leaves the helper. This wrapper ends the test as
        // well, so the lines below never run without candidates.
        ASSERT_NO_FATAL_FAILURE(open_with_candidates(++generation));
        const NativePanelAction commit = click_first_candidate();
        EXPECT_EQ(commit.type, NativePanelAction::kCommitText);
        EXPECT_FALSE(commit.text.empty());
        // Escape comes while the commit is still unanswered, and the panel must agree to close all
        // the same.
        EXPECT_EQ(ports.handle_event(escape_for(ports.view())).type, NativePanelAction::kClose);
        ports.close();
        // The host's answer comes after the close.
        ports.on_commit_result(PanelKind::kHandwriting, 0);
        ports.on_commit_result(PanelKind::kHandwriting, 0);  // nothing is left to answer
    }
    // One more open after nine rounds shows that neither the late answers nor the surplus ones
    // have left the panel stuck.
    EXPECT_TRUE(open(PanelKind::kHandwriting, ++generation));
}

TEST_F(HandwritingModels, ARefusalAtOnceBringsTheCandidatesBackAndADeliveryClearsTheCanvas) {
    ASSERT_NO_FATAL_FAILURE(open_with_candidates(1));
    EXPECT_EQ(click_first_candidate().type, NativePanelAction::kCommitText);
    // Between the click and the answer the panel says that it is entering the text.
    EXPECT_EQ(ports.view().footer, "正在输入");
    // As the host panels answer when the target is no longer ready.
    ports.on_commit_result(PanelKind::kHandwriting, 1);
    NativePanelFrame frame = ports.view();
    EXPECT_EQ(frame.footer, "未能输入，请确认目标后再次点击候选");
    EXPECT_TRUE(has_candidates(frame));
    // The stroke is kept after a refusal, so the user can click a candidate again without writing
    // the character a second time.
    EXPECT_EQ(frame.strokes.size(), 1U);

    EXPECT_EQ(click_first_candidate().type, NativePanelAction::kCommitText);
    ports.on_commit_result(PanelKind::kHandwriting, 0);
    // The variable holds a copy of the earlier frame and does not follow the panel, so it has to
    // be read again after every answer.
    frame = ports.view();
    EXPECT_EQ(frame.footer, "在这里写一个字，可连续写多笔");
    EXPECT_TRUE(frame.strokes.empty());
    EXPECT_FALSE(has_candidates(frame));
    // An unknown code leaves the commit unconfirmed: no further click goes out.
    ports.close();
    ASSERT_NO_FATAL_FAILURE(open_with_candidates(2));
    EXPECT_EQ(click_first_candidate().type, NativePanelAction::kCommitText);
    ports.on_commit_result(PanelKind::kHandwriting, 7);
    EXPECT_EQ(ports.view().footer, "输入结果待确认，请检查目标应用");
    // The event is built from the current view, so it isn't stale. The click is ignored because
    // the first commit may have arrived, and sending another could enter the text twice.
    EXPECT_EQ(click_first_candidate(), NativePanelAction{});
}

TEST(PanelIdentifier, RandomIdentifiersCarryTheVersionFourBits) {
    // Random bytes pass both checks by chance once in 64 times (1 in 16 for the first, 1 in 4 for
    // the second). Over a thousand rounds only bits that are really set can pass.
    for (int i = 0; i < 1000; ++i) {
        const auto words = make_panel_identifier();
        std::uint8_t bytes[16];
        // The checks look at the bytes as they lie in memory. Taking them from the words by
        // shifting would make the result depend on the byte order of the machine.
        std::memcpy(bytes, words.data(), sizeof bytes);
        ASSERT_EQ(bytes[6] >> 4, 4) << i;
        ASSERT_EQ(bytes[8] >> 6, 2) << i;
    }
}

TEST(PanelIdentifier, SourceFailuresShortReadsAndInterrupts) {
    struct Case {
        const char* name;
        std::vector<ssize_t> results;  // per call; errno EINTR for -2, EIO for -1
        bool zero;
    };
    const Case cases[] = {
        {"fails", {-1}, true},
        {"returns nothing", {0}, true},
        {"short then fails", {5, -1}, true},
        {"interrupted then full", {-2, 16}, false},
        {"three short reads", {5, 5, 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t call = 0;
        const RandomBytesSource source = [&](void* buffer, std::size_t size) -> long {
            // Once the list is used up every further call fails, so a loop that reads more often
            // than expected ends with zeros instead of running on.
            const long result = call < c.results.size() ? c.results[call++] : -1;
            if (result == -2) {
                // An interrupted call is no failure: the identifier must try again. With EIO it
                // must give up instead.
                errno = EINTR;
                return -1;
            }
            if (result < 0) {
                errno = EIO;
                return -1;
            }
            // Fills no more than was asked for and no more than the result claims, so a short read
            // leaves the rest of the buffer untouched.
            std::memset(buffer, 0xff, std::min<std::size_t>(size, result));
            return result;
        };
        const auto words = make_panel_identifier(source);
        if (c.zero) {
            // Both words are zero even when five bytes had arrived before the failure. A
            // half-filled identifier must never be handed out.
            EXPECT_EQ(words[0], 0u);
            EXPECT_EQ(words[1], 0u);
        } else {
            std::uint8_t bytes[16];
            std::memcpy(bytes, words.data(), sizeof bytes);
            // From 0xff the upper half of byte 6 becomes 4, which gives 0x4f. The top two bits of
            // byte 8 become 10, which gives 0xbf. Byte 0 keeps its 0xff.
            EXPECT_EQ(bytes[6], 0x4f);
            EXPECT_EQ(bytes[8], 0xbf);
            EXPECT_EQ(bytes[0], 0xff);
            // Reading stops as soon as 16 bytes are there: 5, 5 and 6 take three calls, and the
            // interrupted case takes two.
            EXPECT_EQ(call, c.results.size());
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
