// What pointer, key, text and copy-outcome events do to the clipboard panel.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "panels/clipboard/tests/clipboard_panel_fixture.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::ClipboardPanelTest;
using ClipboardTesting::find_item;
using ClipboardTesting::item_lines;
using ClipboardTesting::item_of;
using ClipboardTesting::query_one;
using Lines = std::vector<std::string>;
namespace Id = ClipboardElement;

// X11 keysym values for the keys, then the X11 modifier mask bits: Shift is bit 0 and Control is
// bit 2, hence 1 and 4.
constexpr std::uint32_t kReturn = 0xFF0D;
constexpr std::uint32_t kKeypadEnter = 0xFF8D;
constexpr std::uint32_t kTab = 0xFF09;
// X11 commonly reports Shift+Tab as this separate keysym instead of Tab with Shift, so both forms
// have to move backwards in the phrase editor.
constexpr std::uint32_t kLeftTab = 0xFE20;
constexpr std::uint32_t kUp = 0xFF52;
constexpr std::uint32_t kDown = 0xFF54;
constexpr std::uint32_t kShift = 1;
constexpr std::uint32_t kControl = 4;

// Counts copies of `part`, not bytes: ten copies of a three-byte CJK character make 30 bytes but
// ten characters. Zero copies give an empty string.
std::string repeat(const std::string& part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Fills only the id and the content; the other fields keep their defaults, so a caller that
// depends on the code or its mode sets them on the returned row.
Peers::DailyPhraseService::Row phrase_row(std::string id, std::string content) {
    Peers::DailyPhraseService::Row row;
    row.id = std::move(id);
    row.content = std::move(content);
    return row;
}

// The index of the selected row, or -1.
int selected_row(const NativePanelFrame& frame) {
    for (const PanelItem& item : frame.items) {
        // The kind is checked as well because category and switch items can be selected too. Row
        // ids are 1000 plus the index, so id 1002 gives 2.
        if (item.kind == ClipboardLook::kRow && item.selected)
            return static_cast<int>(item.id - 1000);
    }
    return -1;
}

// The index of the first row built, or -1.
int first_row(const NativePanelFrame& frame) {
    for (const PanelItem& item : frame.items) {
        // Relies on frame order: the first row item is the one at the top of the list. Rows above
        // the scroll position are not built, so after scrolling to row 4 this finds id 1004 and
        // returns 4.
        if (item.kind == ClipboardLook::kRow) return static_cast<int>(item.id - 1000);
    }
    return -1;
}

// Lists the operation of each request the service received, in order. A request without that key
// counts as an empty name, while text that is not JSON makes the parser throw and fails the
// calling test.
std::vector<std::string> operations(const Peers::DailyPhraseService& service) {
    std::vector<std::string> names;
    for (const std::string& line : service.requests()) {
        names.push_back(nlohmann::json::parse(line).value("operation", ""));
    }
    return names;
}

// Each case is stale in just one of the two numbers, so a panel that compared only the generation
// or only the revision would fail one of them.
TEST_F(ClipboardPanelTest, EventsForAnotherOpeningOrRevisionAreIgnored) {
    insert({"一", "二"});
    open_on(0);
    struct Case {
        const char* name;
        std::uint64_t generation_offset;
        std::uint64_t revision_offset;
    };
    const Case cases[] = {{"older opening", 1, 0}, {"older revision", 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t revision = frame().panel_revision;
        // One event is filled for all four kinds: it names row 1, carries Down and holds a text.
        // Whichever kind it has, it would have something to act on if it were accepted.
        for (std::uint32_t kind :
             {NativePanelEvent::kItemActivated, NativePanelEvent::kKey,
              NativePanelEvent::kCloseRequest, NativePanelEvent::kTextChanged}) {
            NativePanelEvent stale = event(kind, Id::kRow + 1);
            stale.keysym = kDown;
            stale.text = "x";
            stale.panel_generation -= c.generation_offset;
            stale.panel_revision -= c.revision_offset;
            EXPECT_EQ(send(stale), NativePanelAction{});
        }
        // An empty action alone proves little, since moving the selection also returns one. The
        // unchanged revision and the idle panel show that nothing happened inside either.
        EXPECT_EQ(frame().panel_revision, revision);
        EXPECT_FALSE(panel().is_busy());
    }
    // Pointer motion and the other kinds of other panels do nothing either.
    for (std::uint32_t kind : {2u, 3u, 4u, 5u, 10u, 12u}) {
        // These events carry the current generation and revision, so only their kind can make the
        // panel ignore them.
        EXPECT_EQ(send(event(kind, Id::kRow + 1)), NativePanelAction{});
    }
    EXPECT_EQ(selected_row(frame()), 0);
}

TEST_F(ClipboardPanelTest, UpAndDownWrapAndReturnCommits) {
    // The text inserted last is listed first, so the rows read a, b, c from the top.
    insert({"c", "b", "a"});
    open_on(0);
    struct Case {
        std::uint32_t keysym;
        int selected;
    };
    // The cases build on each other. From row 0, Down goes to 1 and 2 and wraps to 0; Up then
    // wraps back to 2 and goes to 1, which is the row committed below.
    const Case cases[] = {{kDown, 1}, {kDown, 2}, {kDown, 0}, {kUp, 2}, {kUp, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(key(c.keysym), NativePanelAction{});
        EXPECT_EQ(selected_row(frame()), c.selected);
    }
    NativePanelEvent released = event(NativePanelEvent::kKey);
    released.keysym = kDown;
    released.down = false;
    (void)send(released);
    EXPECT_EQ(selected_row(frame()), 1) << "a release moves nothing";

    (void)key(kKeypadEnter);
    // The key press only starts the commit; the resulting action is collected by settle(). Row 1
    // is selected at this point, hence the text b.
    const auto actions = settle();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, NativePanelAction::kCommitText);
    EXPECT_EQ(actions[0].text, "b");
}

TEST_F(ClipboardPanelTest, DownScrollsTheSelectionIntoView) {
    std::vector<std::string> rows;
    // Inserted from 6 down to 0, so that the number in each text equals its row index once the
    // newest is on top.
    for (int i = 6; i >= 0; --i) rows.push_back("行" + std::to_string(i));
    insert(rows);
    open_on(0);
    for (int i = 0; i < 3; ++i) (void)key(kDown);
    EXPECT_EQ(selected_row(frame()), 3);
    EXPECT_EQ(first_row(frame()), 0) << "row 3 is wholly visible";
    struct Case {
        std::uint32_t keysym;
        int selected;
        int first;
    };
    // Row 4 crosses the bottom edge: the list then starts at it; a row above the
    // first one shown becomes the first.
    const Case cases[] = {{kDown, 4, 4}, {kDown, 5, 4}, {kUp, 4, 4}, {kUp, 3, 3}};
    // Only a selection outside the visible part scrolls. Going up from 5 to 4 leaves the list
    // alone because row 4 is already at the top; the next Up to 3 has to pull row 3 in as the
    // first.
    for (const Case& c : cases) {
        (void)key(c.keysym);
        EXPECT_EQ(selected_row(frame()), c.selected);
        EXPECT_EQ(first_row(frame()), c.first);
    }
}

TEST_F(ClipboardPanelTest, WheelInsideTheListOnly) {
    insert({"4", "3", "2", "1", "0"});
    open_on(0);
    struct Case {
        const char* name;
        std::int32_t rows;
        double x;
        double y;
        int first;
    };
    // The scroll position carries over between cases, so a refused wheel must keep the 2 reached
    // by the third one. The right and bottom edges are exclusive: x 465 and y 391 count as inside,
    // 466 and 392 do not. Movement is clamped at both ends: 0 - 5 stays 0, and 2 + 10 stops at 4,
    // the last of five rows.
    const Case cases[] = {
        {"up at the top", -5, 200, 200, 0},        {"right edge", 2, 466, 200, 0},
        {"inside the right edge", 2, 465, 200, 2}, {"above the list", 1, 200, 131, 2},
        {"bottom edge", 1, 200, 392, 2},           {"past the last row", 10, 14, 391, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)wheel(c.rows, c.x, c.y);
        EXPECT_EQ(first_row(frame()), c.first);
    }
}

TEST_F(ClipboardPanelTest, ReturnSavesOnlyWithControl) {
    insert({"旧"});
    open_on(0);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    (void)type("新的正文");
    struct Case {
        const char* name;
        std::uint32_t keysym;
        std::uint32_t modifiers;
        bool saves;
    };
    // All cases use the same open editor, so the one that saves must come last: it makes the panel
    // busy and finally closes the editor.
    const Case cases[] = {
        {"Return", kReturn, 0, false},
        {"Shift+Return", kReturn, kShift, false},
        {"Tab in the record editor", kTab, 0, false},
        {"Control+keypad Enter", kKeypadEnter, kControl, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t revision = frame().panel_revision;
        EXPECT_EQ(key(c.keysym, c.modifiers), NativePanelAction{});
        // The panel turns busy as soon as the save starts, but the database is only queried after
        // settle(), when the write is done.
        EXPECT_EQ(panel().is_busy(), c.saves);
        if (!c.saves) {
            EXPECT_EQ(frame().panel_revision, revision);
        }
    }
    settle();
    EXPECT_EQ(query_one(db_, "SELECT content FROM clipboard"), "新的正文");
    EXPECT_FALSE(frame().modal_layer);
}

TEST_F(ClipboardPanelTest, TabMovesBetweenThePhraseEditorFields) {
    service_->set_rows({phrase_row("p1", "短语")});
    open_on(1);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    struct Case {
        std::uint32_t keysym;
        std::uint32_t modifiers;
        PanelRect box;
    };
    // The boxes of the three fields, used to tell where the typing goes after each key. Forward
    // order is content, label, code, and then content again.
    const PanelRect content{26, 82, 428, 100};
    const PanelRect label{26, 246, 428, 28};
    const PanelRect code{26, 300, 300, 28};
    const Case cases[] = {
        {kLeftTab, kShift, code}, {kTab, kShift, label}, {kTab, kShift, content},
        {kTab, 0, label},         {kTab, 0, code},       {kTab, 0, content},
    };
    // Editing begins in the content box, so the first step backwards wraps to the code. Three
    // steps back and three forward each make a full round. Only the content box takes several
    // lines.
    for (const Case& c : cases) {
        (void)key(c.keysym, c.modifiers);
        EXPECT_EQ(frame().input_rect, c.box);
        EXPECT_EQ(frame().input_multiline, c.box == content);
    }
}

TEST_F(ClipboardPanelTest, TagAndInputCodeLimits) {
    insert({"中文内容"});
    struct Case {
        const char* name;
        std::string label;
        // Unset leaves the generated code alone, whereas an empty string is typed and means the
        // user cleared the field. The two save different modes, automatic and cleared.
        std::optional<std::string> code;  // typed into the code field when set
        bool saves;
        std::string saved_code;
        std::string mode;
    };
    // The label limit counts characters, so ten CJK characters pass although they take 30 bytes. A
    // code is trimmed at both ends before its check, which is why outer spaces are accepted and an
    // inner one is not. Letter case is kept.
    const Case cases[] = {
        {"ten CJK characters", repeat("签", 10), std::nullopt, true, "zwn", "automatic"},
        {"eleven", repeat("签", 11), std::nullopt, false, "", ""},
        {"a space between letters", "", "ab c", false, "", ""},
        {"spaces around letters", "", "  abc ", true, "abc", "manual"},
        {"eight letters", "", "abcdEFGH", true, "abcdEFGH", "manual"},
        {"nine letters", "", "abcdefghi", false, "", ""},
        {"a digit", "", "ab1", false, "", ""},
        {"cleared", "", "", true, "", "cleared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening again gives every case a fresh panel; a refused case leaves its editor open
        // behind it.
        open_on(0);
        (void)press(Id::kMore);
        (void)press(Id::kAddPhrase);
        settle();
        (void)press(Id::kLabelField);
        (void)type(c.label);
        // type() delivers the whole new text of the box and does not append, so x followed by abc
        // saves abc.
        if (c.code) {
            (void)press(Id::kCodeField);
            (void)type("x");  // a code typed, then replaced
            (void)type(*c.code);
        }
        const std::size_t before = service_->requests().size();
        (void)press(Id::kSave);
        // A refusal is decided at once, without starting any work, so there is nothing to settle
        // before looking at the footer.
        if (!c.saves) {
            EXPECT_FALSE(panel().is_busy());
            EXPECT_EQ(frame().footer, "标签不能超过 10 字符，输入码应为 1–8 位英文字母");
            EXPECT_TRUE(frame().modal_layer) << "the editor stays open";
            continue;
        }
        settle();
        EXPECT_FALSE(frame().modal_layer);
        const auto requests = service_->requests();
        // Saving sends two requests and the last one carries the fields, so the count must be
        // right before back() is read.
        ASSERT_EQ(requests.size(), before + 2);
        const auto fields = nlohmann::json::parse(requests.back())["fields"];
        EXPECT_EQ(fields["input_code"], c.saved_code);
        EXPECT_EQ(fields["code_mode"], c.mode);
        EXPECT_EQ(fields["tag"], c.label);
    }
}

TEST_F(ClipboardPanelTest, RecordContentLimits) {
    insert({"原"});
    struct Case {
        const char* name;
        std::string content;
        bool saves;
    };
    // The limit is 65536 units, tested one above and exactly on it with ASCII, where a unit is
    // also a byte. The accepted text comes last so that both refused ones leave the stored record
    // as it was.
    const Case cases[] = {
        {"spaces only", "  \n ", false},
        {"65537 units", repeat("b", 65537), false},
        {"65536 units", repeat("b", 65536), true},
    };
    open_on(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)press(Id::kMore);
        (void)press(Id::kEdit);
        (void)type(c.content);
        // Only blank text disables the button. Text that is too long leaves it enabled and is
        // refused when saving is tried.
        EXPECT_EQ(item_of(frame(), Id::kSave).find(" on") != std::string::npos,
                  c.name != std::string("spaces only"));
        // Saving goes through Control+Return, which does not look at the button.
        (void)key(kReturn, kControl);
        if (c.saves) {
            settle();
            EXPECT_FALSE(frame().modal_layer);
        } else {
            // Blank text is refused without a message, text over the limit with one. The changed
            // editor then has to be cancelled and the discard confirmed, because the next case
            // opens it anew from the list.
            EXPECT_EQ(frame().footer,
                      c.name == std::string("spaces only") ? "" : "正文不能为空或超过长度限制");
            (void)press(Id::kCancel);
            (void)press(Id::kDiscard);
        }
    }
    EXPECT_EQ(query_one(db_, "SELECT length(content) FROM clipboard"), "65536");
}

TEST_F(ClipboardPanelTest, AddingARecordToTheCommonPhrases) {
    insert({"中文内容"});
    open_on(0);
    (void)press(Id::kMore);
    (void)press(Id::kAddPhrase);
    EXPECT_TRUE(panel().is_busy()) << "the editor asks for the groups first";
    settle();
    // Opening this editor needs the phrase groups, so these two requests go out before it can
    // appear; they must stay in this order.
    EXPECT_EQ(operations(*service_), (std::vector<std::string>{"context", "query"}));
    // A box without text shows as two spaces after its id, because the line format puts the text
    // between them. The code box already holds zwn, generated from the content.
    EXPECT_EQ(item_lines(frame()),
              (Lines{"60  [26,82,428,100] k2 on top", "63 剪贴板 ▾ [70,190,384,30] k0 on top",
                     "61  [26,246,428,28] k2 on top", "62 zwn [26,300,300,28] k2 on top",
                     "64 恢复自动生成 [330,300,124,28] k1 on top",
                     "48 取消 [280,388,76,28] k0 on top", "47 保存 [368,388,76,28] k11 on top"}));
    // The text being edited is found in the frame's input text; the content item 60 above carries
    // none itself.
    EXPECT_EQ(frame().input_text, "中文内容");
    const auto commands = ClipboardTesting::command_lines(frame());
    EXPECT_NE(
        std::find(commands.begin(), commands.end(), "text 添加常用语 [26,26,400,28] #FF111111"),
        commands.end());
}

TEST_F(ClipboardPanelTest, TheInputCodeFollowsTheContentOnlyInAutomaticMode) {
    struct Case {
        const char* mode;
        std::string code;
        std::string after;
    };
    // The stored code cy belongs to the old content. Changing the content to 中文 regenerates it as
    // zw in automatic mode only; a manual code and a deliberately cleared one stay as they are.
    const Case cases[] = {
        {"manual", "abc", "abc"},
        {"automatic", "cy", "zw"},
        {"cleared", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto row = phrase_row("p1", "常用");
        row.code_mode = c.mode;
        row.input_code = c.code;
        service_->set_rows({row});
        open_on(1);
        (void)press(Id::kMore);
        (void)press(Id::kEdit);
        (void)type("中文");
        EXPECT_EQ(find_item(frame(), Id::kCodeField)->text, c.after);
        (void)press(Id::kResetCode);
        // The reset works from any of the three modes and generates the code at once from the
        // current content. Typing still goes to the content box afterwards, so the next text there
        // yields srf.
        EXPECT_EQ(find_item(frame(), Id::kCodeField)->text, "zw");
        (void)type("输入法");
        EXPECT_EQ(find_item(frame(), Id::kCodeField)->text, "srf") << "automatic again";
    }
}

TEST_F(ClipboardPanelTest, ASecondaryPressWhileEditingDoesNothing) {
    insert({"一"});
    open_on(0);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    const std::uint64_t revision = frame().panel_revision;
    // The revision is compared as well because an opened row menu would also return an empty
    // action.
    EXPECT_EQ(secondary(Id::kRow, 30, 150), NativePanelAction{});
    EXPECT_EQ(frame().panel_revision, revision);
}

TEST_F(ClipboardPanelTest, DismissClosesTheInnermostLayerFirst) {
    insert({"一"});
    open_on(0);
    (void)secondary(Id::kRow, 30, 150);
    EXPECT_EQ(dismiss(), NativePanelAction{});
    EXPECT_FALSE(frame().modal_layer) << "the menu closed";
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    EXPECT_EQ(dismiss(), NativePanelAction{});
    EXPECT_FALSE(frame().modal_layer) << "an unchanged editor closed";
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    (void)type("改");
    EXPECT_EQ(dismiss(), NativePanelAction{});
    // With changed text the first dismissal only asks whether to discard. The second one withdraws
    // that question and keeps the editor, so no typed text is lost by dismissing twice.
    EXPECT_EQ(item_of(frame(), Id::kDiscard), "56 放弃 [276,235,90,30] k11 on top");
    EXPECT_EQ(dismiss(), NativePanelAction{});
    EXPECT_EQ(item_of(frame(), Id::kDiscard), "none");
    (void)press(Id::kDiscard);  // not shown: nothing
    EXPECT_TRUE(frame().modal_layer) << "still editing";
}

TEST_F(ClipboardPanelTest, SettingsPagesAndTheManager) {
    insert({"一"});
    open_on(0);
    // On the records tab the press itself returns the action. On the phrases tab below it returns
    // nothing and the action comes from settle(), by which time scope and group are in the
    // preference file.
    EXPECT_EQ(press(Id::kManage).page, 2u);
    EXPECT_EQ(press(Id::kManage).type, NativePanelAction::kOpenSettingsPage);
    ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard");
    ClipboardTesting::exec_sql(db_,
                               "UPDATE clipboard_preferences SET value=0 WHERE key='recording'");
    // The panel is opened again after the direct database changes, so that it shows the empty
    // history with recording switched off and offers the button to enable it.
    open_on(0);
    NativePanelAction options = press(Id::kEnableRecording);
    EXPECT_EQ(options.type, NativePanelAction::kOpenSettingsPage);
    EXPECT_EQ(options.page, 4u);

    service_->set_groups(nlohmann::json::array({{{"id", "g1"}, {"name", "工作"}}}));
    struct Case {
        const char* name;
        bool choose_group;
        std::string manager;
    };
    const Case cases[] = {
        {"all groups", false, "[manager]\nscope=\"guest\"\ngroup=\"\"\n"},
        {"a chosen group", true, "[manager]\nscope=\"guest\"\ngroup=\"g1\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open_on(1);
        if (c.choose_group) {
            (void)press(Id::kGroupSelector);
            (void)press(Id::kGroup);
            settle();
        }
        EXPECT_EQ(press(Id::kManage), NativePanelAction{});
        const auto actions = settle();
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].type, NativePanelAction::kOpenSettingsPage);
        EXPECT_EQ(actions[0].page, 3u);
        const std::string saved =
            ClipboardTesting::run_shell("cat " + ClipboardTesting::shell_quote(preference_path()))
                .output;
        // Looks for the whole section as one piece, so the header, scope and group must be
        // adjacent and in this order, while the rest of the file may hold other settings.
        EXPECT_NE(saved.find(c.manager), std::string::npos) << saved;
    }
}

TEST_F(ClipboardPanelTest, CategoriesTabsAndContinuousAreSaved) {
    insert({"12.5", "文字", "www.example.com"});
    open_on(0);
    (void)press(Id::kCategory + 3);  // numbers
    settle();
    // Of the three records only 12.5 is a number, so it moves up to row 0 and row 1 no longer
    // exists.
    EXPECT_EQ(row_text(0), "12.5");
    EXPECT_EQ(row_text(1), "none");
    EXPECT_EQ(item_of(frame(), Id::kCategory + 3), "23 数字 [170,94,48,28] k1 on sel");

    (void)press(Id::kContinuous);
    settle();
    EXPECT_EQ(item_of(frame(), Id::kContinuous), "32 连续选用 [14,400,108,24] k6 on sel");
    // Read back from the file and not from the panel, hence after settle(): the write has to be
    // finished first.
    auto saved = ClipboardUiPreferences::read(preference_path());
    EXPECT_TRUE(saved.ok);
    EXPECT_TRUE(saved.continuous);
    EXPECT_EQ(saved.tab, 0u);

    (void)press(Id::kPhraseTab);
    settle();
    saved = ClipboardUiPreferences::read(preference_path());
    EXPECT_EQ(saved.tab, 1u);
    EXPECT_EQ(frame().input_placeholder, "搜索常用语");
}

TEST_F(ClipboardPanelTest, TextEventsTheBoxCouldNotShowAreIgnored) {
    insert({"一"});
    open_on(0);
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    // The second text encodes U+D800, which has valid-looking bytes but is not allowed in UTF-8.
    // The accepted text is last, so the refused ones are compared with a box that is still empty.
    const Case cases[] = {
        {"not UTF-8", "ab\xFF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"more than the search box holds", repeat("a", 65537), false},
        {"what it holds", repeat("a", 65536), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)type(c.text);
        EXPECT_EQ(frame().input_text == c.text, c.taken);
        settle();
    }
    (void)type("");
    settle();
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    (void)type(repeat("中", 87381));  // 262,143 bytes in the multi-line box
    // 87381 characters of three bytes each fit. One more makes 262146 bytes and is refused as a
    // whole, not cut, so the earlier text remains. The box takes more than the 65536 units a
    // record may have; that limit is applied on saving.
    EXPECT_EQ(frame().input_text.size(), 262143u);
    (void)type(repeat("中", 87382));
    EXPECT_EQ(frame().input_text.size(), 262143u);
}

TEST_F(ClipboardPanelTest, TooltipsAreRepairedAndCut) {
    const std::string link = "https://example.com/" + repeat("p", 2000);
    insert({repeat("长", 1500) + "\xFF" + " " + link});
    open_on(0);
    const PanelItem& row = *find_item(frame(), Id::kRow);
    // The cut counts characters, not bytes: 1024 characters are kept from 1500 and an ellipsis is
    // added. The bad byte lies behind the cut, so its repair is checked with the short record
    // further down.
    EXPECT_EQ(row.tooltip, repeat("长", 1024) + "…");
    const PanelItem& chip = *find_item(frame(), Id::kLink);
    EXPECT_EQ(chip.tooltip, link.substr(0, 1024) + "…");
    // The chip's label is cut to 100 characters without an ellipsis, while its tooltip keeps 1024.
    EXPECT_EQ(chip.text, link.substr(0, 100));

    ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard");
    insert({"坏\xFF字节"});
    open_on(0);
    // The byte that is not UTF-8 becomes U+FFFD, written here as its three bytes, and the
    // characters around it survive.
    EXPECT_EQ(find_item(frame(), Id::kRow)->tooltip, "坏\xEF\xBF\xBD字节");
    EXPECT_TRUE(Storage::is_well_formed_utf8(find_item(frame(), Id::kRow)->text));
}

TEST_F(ClipboardPanelTest, OnlyARecordTheEditorCanSaveWholeOpensInIt) {
    struct Case {
        const char* name;
        std::string content;
        bool editable;
    };
    const Case cases[] = {
        {"not UTF-8", "坏\xFF字节", false},
        {"65537 units", repeat("x", 65537), false},
        {"65536 units", repeat("x", 65536), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard");
        insert({c.content});
        open_on(0);
        (void)press(Id::kMore);
        const std::string state = c.editable ? " on top" : " off top";
        EXPECT_EQ(item_of(frame(), Id::kEdit), "42 查看 / 编辑 [295,179,160,32] k10" + state);
        // Adding to the phrases opens an editor on the same content, so it is disabled under the
        // same condition as editing.
        EXPECT_EQ(item_of(frame(), Id::kAddPhrase), "46 添加到常用语 [295,315,160,32] k10" + state);
        EXPECT_EQ(item_lines(frame(),
                             [](const PanelItem& item) {
                                 return item.id == Id::kCopy &&
                                        item.kind == ClipboardLook::kMenuEntry;
                             }),
                  Lines{"41 复制 [295,213,160,32] k10 on top"})
            << "copying is still offered";
        (void)press(Id::kEdit);
        // The menu is a modal layer too, so that flag alone would not show an open editor; the
        // multi-line input does. Pressing a disabled entry must not open it.
        EXPECT_EQ(frame().modal_layer && frame().input_multiline, c.editable);
        if (c.editable) {
            EXPECT_EQ(frame().input_text, c.content);
        }
    }
}

TEST_F(ClipboardPanelTest, APhraseTooLongToSaveIsNotOpenedInTheEditor) {
    // Phrases have their own limit of 20000 characters, lower than that of records. The two rows
    // lie one above it and exactly on it.
    service_->set_rows(
        {phrase_row("p1", repeat("长", 20001)), phrase_row("p2", repeat("长", 20000))});
    open_on(1);
    (void)secondary(Id::kRow, 0, 0);
    EXPECT_EQ(item_of(frame(), Id::kEdit), "42 查看 / 编辑 [13,13,160,32] k10 off top");
    (void)dismiss();
    (void)secondary(Id::kRow + 1, 0, 0);
    EXPECT_EQ(item_of(frame(), Id::kEdit), "42 查看 / 编辑 [13,13,160,32] k10 on top");
}

TEST_F(ClipboardPanelTest, EveryChipOfAFortyWordRowCommitsItsOwnWord) {
    std::vector<std::string> words;
    std::string paragraph;
    for (int i = 1; i <= 40; ++i) {
        words.push_back("word" + std::to_string(i));
        paragraph += words.back() + " ";
    }
    // The paragraph is inserted last and therefore becomes row 0. The other record provides a row
    // below it, whose top edge separates the chips of the two.
    insert({"next row: another line", paragraph});
    open_on(0);
    std::vector<std::string> committed;
    // Three chips are shown at a time. Forty words take 14 rounds: 13 full ones and a last one
    // with the single chip left over.
    for (std::size_t shown = 0; shown < words.size(); shown += 3) {
        SCOPED_TRACE(shown);
        // The chips of the first row: those above the second one.
        const double second_row = find_item(frame(), Id::kRow + 1)->rect.y;
        std::vector<std::uint64_t> chips;
        for (const PanelItem& item : frame().items) {
            const auto id = static_cast<std::uint64_t>(item.id);
            // The other row can have chips with ids from the same half-open range, so the position
            // decides which row a chip belongs to.
            if (id >= Id::kLink && id < Id::kLinkEnd && item.rect.y < second_row) {
                chips.push_back(id);
            }
        }
        ASSERT_EQ(chips.size(), std::min<std::size_t>(3, words.size() - shown));
        // The ids are collected beforehand and each label is copied before the press, because
        // pressing and settling can rebuild the frame whose items they came from.
        for (const std::uint64_t chip : chips) {
            const std::string label = find_item(frame(), static_cast<std::int64_t>(chip))->text;
            (void)press(chip);
            const auto actions = settle();
            ASSERT_EQ(actions.size(), 1u);
            EXPECT_EQ(actions[0].text, label);
            committed.push_back(actions[0].text);
            panel().on_commit_result(1);  // rejected: the panel stays as it was
        }
        (void)press(Id::kMoreLinks);
    }
    // Comparing the full list also catches a word that was skipped, repeated or out of order
    // between two rounds.
    EXPECT_EQ(committed, words);
}

}  // namespace
}  // namespace Tesselink::Linux
