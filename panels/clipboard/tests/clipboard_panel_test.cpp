// The clipboard panel's operations and whole flows, over a real history file, the
// daily-phrase service double and the panel's own IO thread.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "panels/clipboard/tests/clipboard_panel_fixture.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::ClipboardPanelTest;
using ClipboardTesting::item_of;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace Id = ClipboardElement;

constexpr std::uint32_t kDown = 0xFF54;

Peers::DailyPhraseService::Row phrase_row(std::string id, std::string content) {
    Peers::DailyPhraseService::Row row;
    row.id = std::move(id);
    row.content = std::move(content);
    return row;
}

TEST_F(ClipboardPanelTest, OpenStaysClosedForGenerationZeroOrADeadTarget) {
    struct Case {
        const char* name;
        std::uint64_t generation;
        SharedFlag alive;
    };
    const Case cases[] = {
        {"generation 0", 0, make_shared_flag(true)},
        {"flag reads false", 3, make_shared_flag(false)},
        {"no flag", 4, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel().open(c.generation, c.alive, true, 5, 6, 2.0);
        EXPECT_EQ(frame().panel_generation, 0u);
        EXPECT_FALSE(panel().is_open());
        EXPECT_FALSE(panel().is_busy()) << "nothing was submitted";
        EXPECT_FALSE(panel().poll());
    }
}

TEST_F(ClipboardPanelTest, OpenKeepsTheOpenersValuesAndStartsOnTheSavedTab) {
    insert({"hello"});
    save_tab(0, true);
    alive_ = make_shared_flag(true);
    panel().open(7, alive_, true, 12, -4, 1.5);
    EXPECT_TRUE(panel().is_busy());
    EXPECT_EQ(frame().kind, PanelKind::kClipboard);
    EXPECT_EQ(frame().panel_generation, 7u);
    EXPECT_EQ(frame().panel_revision, 1u);
    EXPECT_EQ(frame().alive, alive_);
    EXPECT_TRUE(frame().dark);
    EXPECT_EQ(frame().origin, (NativePanelScreenPoint{12, -4}));
    EXPECT_EQ(frame().scale, 1.5);
    EXPECT_EQ(frame().footer, "正在加载…");
    settle();
    EXPECT_FALSE(panel().is_busy());
    EXPECT_EQ(row_text(0), "hello");
    EXPECT_EQ(item_of(frame(), Id::kContinuous), "32 连续选用 [14,400,108,24] k6 on sel");
    EXPECT_EQ(frame().footer, "");

    // The target going away makes the panel not open, and its results are dropped.
    alive_->store(false);
    EXPECT_FALSE(panel().is_open());
    panel().close();
    EXPECT_EQ(frame().panel_generation, 0u);
    EXPECT_EQ(frame().title, "");
}

TEST_F(ClipboardPanelTest, OpenOnAnOpenPanelDropsTheEarlierJobsResult) {
    save_tab(0);
    const std::size_t before = wakes_.count();
    panel().open(1, make_shared_flag(true), false, 0, 0, 1.0);
    ASSERT_TRUE(wakes_.wait_beyond(before, 30s));  // the empty first page is ready
    insert({"after the first load"});
    panel().open(2, make_shared_flag(true), false, 0, 0, 1.0);
    settle();
    EXPECT_EQ(frame().panel_generation, 2u);
    EXPECT_EQ(row_text(0), "after the first load");
}

TEST_F(ClipboardPanelTest, NoCommitReachesATargetThatWentAway) {
    insert({"不该上屏"});
    open_on(0);
    settle_changes();
    const std::size_t before = wakes_.count();
    (void)press(Id::kRow);
    ASSERT_TRUE(wakes_.wait_beyond(before, 30s));  // the commit is ready
    const std::uint64_t revision = frame().panel_revision;
    alive_->store(false);
    EXPECT_FALSE(panel().poll());
    EXPECT_EQ(frame().panel_revision, revision);
    EXPECT_EQ(press(Id::kRow), NativePanelAction{});
    EXPECT_EQ(dismiss(), NativePanelAction{}) << "a dead target takes no event";
}

TEST_F(ClipboardPanelTest, CompositionRebuildsOnlyWhenItChanges) {
    open_on(0);
    panel().set_composition("ni", {"你", "尼"});
    const std::uint64_t revision = frame().panel_revision;
    EXPECT_EQ(ClipboardTesting::item_lines(frame(),
                                           [](const PanelItem& item) { return item.id >= 90000; }),
              (std::vector<std::string>{"90000 1. 你 [18,109,78,26] k0 on top",
                                        "90001 2. 尼 [98,109,78,26] k0 on top"}));
    panel().set_composition("ni", {"你", "尼"});
    EXPECT_EQ(frame().panel_revision, revision);
    panel().set_composition("ni", {"你"});
    EXPECT_EQ(frame().panel_revision, revision + 1);
    panel().set_composition("nih", {"你"});
    EXPECT_EQ(frame().panel_revision, revision + 2);

    panel().close();
    panel().set_composition("hao", {});
    EXPECT_EQ(frame().panel_generation, 0u);
}

TEST_F(ClipboardPanelTest, AStaleResultWithoutMessageKeepsTheList) {
    service_->set_rows({phrase_row("p1", "第一条"), phrase_row("p2", "第二条")});
    open_on(1);
    ASSERT_EQ(row_text(1), "第二条");
    service_->set_rows({});  // the service no longer knows the phrases
    (void)press(Id::kRow + 1);
    EXPECT_TRUE(settle().empty()) << "no commit for a phrase that is gone";
    EXPECT_EQ(frame().footer, "记录或账号已变化，请重新加载");
    EXPECT_EQ(row_text(0), "第一条");
    EXPECT_EQ(row_text(1), "第二条");
    EXPECT_EQ(item_of(frame(), Id::kRow + 1).find(" sel") != std::string::npos, true);
}

TEST_F(ClipboardPanelTest, TheSelectedRecordStaysSelectedAtItsNewRow) {
    insert({"a", "b", "c"});
    open_on(0);
    ASSERT_EQ(row_text(0), "c");
    (void)key(kDown);
    ASSERT_NE(item_of(frame(), Id::kRow + 1).find(" sel"), std::string::npos);

    insert({"d"});
    ASSERT_TRUE(wait_until([&] { return row_text(0) == "d"; }));
    EXPECT_EQ(row_text(2), "b");
    EXPECT_NE(item_of(frame(), Id::kRow + 2).find(" sel"), std::string::npos);

    ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard WHERE content='b'");
    ASSERT_TRUE(wait_until([&] { return row_text(2) == "a"; }));
    EXPECT_NE(item_of(frame(), Id::kRow).find(" sel"), std::string::npos)
        << "row 0 once it is gone";
}

TEST_F(ClipboardPanelTest, AChangeWhileEditingReloadsOnceTheEditorCloses) {
    insert({"first"});
    open_on(0);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    ASSERT_EQ(frame().input_text, "first");

    const std::size_t before = wakes_.count();
    insert({"second"});
    ASSERT_TRUE(wakes_.wait_beyond(before, 30s));
    EXPECT_FALSE(panel().poll());
    EXPECT_FALSE(panel().is_busy()) << "no reload while the editor is open";

    (void)press(Id::kCancel);  // nothing changed: the editor closes at once
    ASSERT_EQ(frame().input_text, "");
    EXPECT_FALSE(panel().poll());
    EXPECT_TRUE(panel().is_busy()) << "the first poll after the editor reloads";
    settle();
    EXPECT_EQ(row_text(0), "second");
}

// A commit handed out and waiting for its outcome.
class CommitOutcome : public ClipboardPanelTest {
protected:
    void commit_row(bool continuous) {
        insert({"上屏这条"});
        open_on(0, continuous);
        (void)press(Id::kRow);
        const auto actions = settle();
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0].type, NativePanelAction::kCommitText);
        EXPECT_EQ(actions[0].text, "上屏这条");
        EXPECT_FALSE(actions[0].copy_flag);
        EXPECT_EQ(frame().footer, "正在等待上屏确认…");
        EXPECT_EQ(item_of(frame(), Id::kRow), "1000 上屏这条 [15,133,450,54] k4 off sel");
    }
};

TEST_F(CommitOutcome, OutcomesInTurn) {
    struct Case {
        const char* name;
        bool continuous;
        std::vector<int> outcomes;
        bool open;
        std::string footer;
    };
    const Case cases[] = {
        {"committed", false, {0}, false, ""},
        {"committed, continuous", true, {0}, true, ""},
        {"rejected", false, {1}, true, "上屏未完成，请重新选择"},
        {"unconfirmed twice", false, {2, 2}, true, "上屏结果尚未确认，请等待"},
        {"unconfirmed, then committed", false, {2, 2, 0}, false, ""},
        {"unconfirmed, then rejected", false, {2, 1}, true, "上屏未完成，请重新选择"},
        {"a second outcome is ignored", true, {1, 0}, true, "上屏未完成，请重新选择"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard");
        commit_row(c.continuous);
        for (const int outcome : c.outcomes) panel().on_commit_result(outcome);
        EXPECT_EQ(panel().is_open(), c.open);
        EXPECT_EQ(frame().footer, c.footer);
        if (c.open) {
            // Waiting still means the rows take no press; an ended wait lets them.
            const bool waiting = c.outcomes.back() == 2;
            EXPECT_EQ(item_of(frame(), Id::kRow).find(" on") != std::string::npos, !waiting);
        }
    }
}

// A record longer than a plain commit that the application did not take is
// said to be too long, since choosing it again cannot work. One longer than any
// commit is said to be so at once, without being handed out, or read; and one too
// long to copy as well is said to be too long for either, and for a copy.
TEST_F(CommitOutcome, ARejectedLongRecordIsSaidToBeTooLong) {
    const auto repeated = [](std::string_view part, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += part;
        return out;
    };
    const std::string too_long = "内容过长，当前应用无法上屏，可复制后粘贴";
    struct Case {
        const char* name;
        std::string text;
        bool handed_out;  // to the host, which reports the outcome 1
        std::string footer;
        std::string copy_footer;  // after a copy asked for instead, when not handed out
    };
    const Case cases[] = {
        {"10,000 characters", repeated("长", 10'000), true, "上屏未完成，请重新选择", ""},
        {"20,000 characters", repeated("长", 20'000), true, too_long, ""},
        {"40,000 characters", repeated("长", 40'000), false, too_long, ""},
        {"100,000 characters", repeated("长", 100'000), false, "内容过长，无法上屏或复制",
         "内容过长，无法复制"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardTesting::exec_sql(db_, "DELETE FROM clipboard");
        // Past what one argument of the outside writer may be, written here.
        ClipboardTesting::exec_sql(db_,
                                   "INSERT INTO clipboard(client_type,content,md5,time) "
                                   "VALUES('pc','" +
                                       c.text + "','',1)");
        open_on(0, false);
        (void)press(Id::kRow);
        const auto actions = settle();
        if (c.handed_out) {
            ASSERT_EQ(actions.size(), 1u);
            ASSERT_EQ(actions[0].type, NativePanelAction::kCommitText);
            EXPECT_EQ(actions[0].text, c.text);
            panel().on_commit_result(1);
        } else {
            EXPECT_TRUE(actions.empty());
        }
        EXPECT_TRUE(panel().is_open());
        EXPECT_EQ(frame().footer, c.footer);
        if (c.copy_footer.empty()) continue;
        (void)press(Id::kCopy);
        EXPECT_TRUE(settle().empty());
        EXPECT_EQ(frame().footer, c.copy_footer);
    }
}

TEST_F(ClipboardPanelTest, AnOutcomeWithoutACommitDoesNothing) {
    insert({"x"});
    open_on(0);
    const std::uint64_t revision = frame().panel_revision;
    for (const int outcome : {0, 1, 2}) panel().on_commit_result(outcome);
    EXPECT_TRUE(panel().is_open());
    EXPECT_EQ(frame().panel_revision, revision);
    EXPECT_EQ(NativeClipboardPanel::last_commit_result(), 2);
}

TEST_F(ClipboardPanelTest, SearchFindsRowsWhateverTheirCase) {
    insert({"abc one", "xyz", "ABC two", "Abc three"});
    open_on(0);
    (void)type("ABC");
    settle();
    EXPECT_EQ(row_text(0), "Abc three");
    EXPECT_EQ(row_text(1), "ABC two");
    EXPECT_EQ(row_text(2), "abc one");
    EXPECT_EQ(row_text(3), "none");
    EXPECT_EQ(frame().input_text, "ABC");
    EXPECT_TRUE(frame().composes);
}

TEST_F(ClipboardPanelTest, APinnedRowKeepsItsPlaceAndOutsideInsertsAppearAfterTheDelay) {
    insert({"r4", "r3", "r2", "r1", "r0"});
    open_on(0);
    ASSERT_EQ(row_text(3), "r3");
    (void)press(Id::kMore + 3);
    EXPECT_EQ(item_of(frame(), Id::kPin), "43 固定当前位置 [295,289,160,32] k10 on top");
    (void)press(Id::kPin);
    settle();
    ASSERT_EQ(row_text(3), "r3");
    EXPECT_EQ(ClipboardTesting::find_item(frame(), 1003)->detail, "固定位置");
    EXPECT_EQ(
        ClipboardTesting::query_one(db_, "SELECT fixed_position FROM clipboard WHERE content='r3'"),
        "3");

    settle_changes();  // the panel's own change touched the file too
    ASSERT_EQ(row_text(3), "r3");
    const auto before = Clock::now();
    insert({"new"});
    ASSERT_TRUE(wait_until([&] { return row_text(0) == "new"; }));
    EXPECT_GE(Clock::now() - before, 80ms);
    EXPECT_EQ(row_text(3), "r3") << "the pinned row stays at index 3";
    EXPECT_EQ(row_text(4), "r2");
}

TEST_F(ClipboardPanelTest, AnEditedRecordIsSavedAsEdited) {
    insert({"old text"});
    open_on(0);
    (void)press(Id::kMore);
    (void)press(Id::kEdit);
    (void)type("new text");
    (void)press(Id::kSave);
    settle();
    EXPECT_FALSE(frame().input_multiline) << "the editor closed";
    EXPECT_EQ(row_text(0), "new text");
    EXPECT_EQ(ClipboardTesting::sqlite3_tool(db_, "SELECT content,client_type FROM clipboard"),
              "new text|edited\n");
}

TEST_F(ClipboardPanelTest, CopyHandsOutTheWholeRecordAndShowsTheOutcome) {
    insert({"copy me"});
    open_on(0);
    (void)press(Id::kCopy);
    const auto actions = settle();
    ASSERT_EQ(actions.size(), 1u);
    NativePanelAction want;
    want.type = NativePanelAction::kCopyText;
    want.text = "copy me";
    want.copy_flag = true;
    EXPECT_EQ(actions[0], want);
    EXPECT_EQ(frame().footer, "正在等待系统复制确认…");

    struct Case {
        const char* name;
        std::uint64_t revision_offset;
        std::uint64_t value;
        std::string footer;
    };
    const Case cases[] = {
        {"another revision", 1, 1, "正在等待系统复制确认…"},
        {"an unknown outcome", 0, 2, "正在等待系统复制确认…"},
        {"copied", 0, 1, "已复制"},
        {"no copy outstanding any more", 0, 0, "已复制"},
    };
    const std::uint64_t copy_revision = frame().panel_revision;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePanelEvent outcome = event(NativePanelEvent::kCopyFinished, c.value);
        outcome.panel_revision = copy_revision + c.revision_offset;
        EXPECT_EQ(send(outcome), NativePanelAction{});
        EXPECT_EQ(frame().footer, c.footer);
    }
}

TEST_F(ClipboardPanelTest, ACommonPhraseIsCreatedListedResolvedAndCommitted) {
    insert({"常用的话"});
    open_on(0);
    (void)press(Id::kMore);
    (void)press(Id::kAddPhrase);
    settle();  // the groups, scope and epoch for the editor
    ASSERT_TRUE(frame().input_multiline);
    (void)press(Id::kSave);
    settle();
    EXPECT_FALSE(frame().input_multiline) << "the editor closed on the saved result";

    (void)press(Id::kPhraseTab);
    settle();
    EXPECT_EQ(row_text(0), "常用的话");
    EXPECT_EQ(ClipboardTesting::find_item(frame(), Id::kRow)->detail, "cyd");
    (void)press(Id::kRow);
    const auto actions = settle();
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, NativePanelAction::kCommitText);
    EXPECT_EQ(actions[0].text, "常用的话");

    std::vector<std::string> operations;
    for (const std::string& line : service_->requests()) {
        operations.push_back(nlohmann::json::parse(line).value("operation", ""));
    }
    EXPECT_EQ(operations, (std::vector<std::string>{"context", "query", "context", "create_phrase",
                                                    "context", "query", "context", "resolve"}));
    const auto created = nlohmann::json::parse(service_->requests()[3]);
    EXPECT_EQ(created["fields"], (nlohmann::json{{"content", "常用的话"},
                                                 {"tag", ""},
                                                 {"group_id", "pasteboard"},
                                                 {"input_code", "cyd"},
                                                 {"code_mode", "automatic"}}));
    EXPECT_EQ(created["request_id"].get<std::string>().size(), 32u);
}

}  // namespace
}  // namespace Tesselink::Linux
