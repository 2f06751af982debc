/*
 * Drives the symbol panel as its host would: open it with a stamp, wait for the worker, send
 * presses, keys and text, then check the returned action and the drawn view. Elements are
 * addressed by number: tabs from 100, categories from 1000, cells from 10000, with 14 to clear, 15
 * to retry, 16 and 17 to confirm or cancel, 19 to pin and 20 to minimise. One fixture uses the
 * built data, the other a small dictionary whose loads can be held at a gate. Loads and saves
 * finish on another thread, so a test has to wait before it reads what a job changed.
 */
#include "panels/symbols/native_symbol_panel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/lock_file.h"
#include "panels/symbols/tests/symbol_panel_fixture.h"

namespace Tesselink::Linux {
namespace {

using namespace SymbolPanelTesting;
using SymbolTesting::read_file;
using SymbolTesting::TempDir;
using SymbolTesting::write_dictionary;
using SymbolTesting::write_file;

constexpr std::uint32_t kEscape = 0xFF1B;
constexpr std::uint32_t kReturn = 0xFF0D;
constexpr std::uint32_t kUp = 0xFF52;
constexpr std::uint32_t kDown = 0xFF54;
constexpr std::uint32_t kPageDown = 0xFF56;

constexpr const char* kLoading = "正在加载符号资源…";

// The selected tab of a ready view: 0 to 3, -1 for none.
int selected_tab(const NativePanelFrame& frame) {
    for (const PanelItem& item : frame.items) {
        if (item.id >= 100 && item.id < 104 && item.selected)
            return static_cast<int>(item.id - 100);
    }
    return -1;
}

// Every cell of the current listing, paging the grid down to its end.
std::vector<std::string> all_cells(PanelHarness& h) {
    // Keyed by item id, so a cell visible on two overlapping pages counts once and the result
    // comes out in id order, whatever order the pages showed.
    std::map<std::int64_t, std::string> cells;
    // The bound ends the loop even if paging kept bringing up new ids.
    for (int page = 0; page < 1000; ++page) {
        const std::size_t before = cells.size();
        for (const PanelItem& item : h.view().items) {
            if (item.kind == 5) cells.emplace(item.id, item.text);
        }
        // A page that adds no id is taken as the end. The first page is exempt, so an empty
        // listing takes one key press before the loop stops.
        if (page > 0 && cells.size() == before) break;
        (void)h.key(kPageDown);
    }
    std::vector<std::string> out;
    for (auto& [id, text] : cells) out.push_back(text);
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// A panel over the build's generated data, with its recent file in a temporary home.
class BuiltDataPanel : public ::testing::Test {
protected:
    // The temporary home belongs to the fixture object, which gtest makes anew for each test, so
    // no recent symbols carry over from one test to the next.
    fs::path recent() const { return home_.path() / "symbol" / "Tesselink-symbol-v1.ini"; }
    SymbolCatalogPaths paths() const { return built_paths(recent()); }

    TempDir home_;
};

TEST_F(BuiltDataPanel, OpensOnFourTabsAndFindsSymbolsByKeywordNameAndPinyin) {
    PanelHarness h(paths());
    h.open(1);
    EXPECT_TRUE(h.panel->is_open());
    // The load was only posted to the worker, so the panel is open and busy at once and shows the
    // loading text until the result is applied.
    EXPECT_TRUE(h.panel->is_busy());
    EXPECT_EQ(h.view().footer, kLoading);
    ASSERT_TRUE(h.await());
    EXPECT_FALSE(h.panel->is_busy());
    for (int i = 0; i < 4; ++i) {
        const PanelItem* tab = h.item(100 + i);
        ASSERT_TRUE(tab);
        EXPECT_TRUE(tab->enabled);
    }
    EXPECT_EQ(h.item(100)->text, "符号");
    EXPECT_EQ(h.item(103)->text, "最近使用");
    EXPECT_EQ(selected_tab(h.view()), 0);
    EXPECT_EQ(h.item(1000)->text, "标点符号");
    EXPECT_TRUE(h.view().input_field);

    (void)h.type("arrow");
    const std::vector<std::string> arrows = all_cells(h);
    for (const char* arrow : {"→", "←", "↑", "↓", "↔"}) {
        SCOPED_TRACE(arrow);
        EXPECT_TRUE(contains(arrows, arrow));
    }
    // Spaces around the query and capitals find the same, in the same order.
    (void)h.type("  ARROW \u3000");
    // The query has ASCII spaces on both sides and an ideographic space at the end. Comparing
    // whole lists checks the order as well as the matches.
    EXPECT_EQ(all_cells(h), arrows);

    // "笑" alone matches names only; "xiao" reaches the pinyin keywords.
    (void)h.type("笑");
    // 😀 has the character in a keyword but not in its name, so its absence here and its presence
    // for "笑脸" below show that a single character is matched more narrowly than a longer query.
    const std::vector<std::string> laughing = all_cells(h);
    EXPECT_TRUE(contains(laughing, "😄"));   // 大笑
    EXPECT_TRUE(contains(laughing, "😆"));   // 斜眼笑
    EXPECT_FALSE(contains(laughing, "😀"));  // 嘿嘿, with 笑脸 among its keywords only
    (void)h.type("xiao");
    const std::vector<std::string> xiao = all_cells(h);
    EXPECT_TRUE(contains(xiao, "😄"));
    EXPECT_TRUE(contains(xiao, "😆"));
    (void)h.type("笑脸");
    EXPECT_TRUE(contains(all_cells(h), "😀"));
}

TEST_F(BuiltDataPanel, ChosenSymbolIsCommittedRecordedOnDiskAndClearedThroughTheDialog) {
    PanelHarness h(paths());
    ASSERT_TRUE(h.open_ready(1));
    // Cell ids are 10000 plus the position. The second cell is used so that the first can show
    // that its neighbours are disabled while the commit is pending.
    const PanelItem* cell = h.item(10000 + 1);
    ASSERT_TRUE(cell);
    const std::string symbol = cell->text;

    const NativePanelAction commit = h.press(10001);
    EXPECT_EQ(commit.type, NativePanelAction::kCommitText);
    EXPECT_EQ(commit.text, symbol);
    EXPECT_EQ(h.view().footer, "等待输入目标确认…");
    EXPECT_TRUE(h.item(10001)->selected);
    EXPECT_FALSE(h.item(10000)->enabled);
    // A default-constructed action means that the host has nothing to do.
    EXPECT_EQ(h.press(10000), NativePanelAction{});  // one commit at a time

    // Zero reports that the target took the text. Only then is the symbol recorded, which is a
    // worker job, so the panel is busy again.
    h.panel->on_commit_result(0);
    EXPECT_TRUE(h.panel->is_busy());
    EXPECT_EQ(h.view().footer, "正在保存最近使用…");
    ASSERT_TRUE(h.await());
    // The file is read back from disk, so the check does not depend on what the panel shows.
    EXPECT_NE(read_file(recent()).find("item_val0=" + symbol + "\n"), std::string::npos);
    EXPECT_NE(read_file(recent()).find("item_total=1\n"), std::string::npos);

    (void)h.press(103);
    EXPECT_EQ(selected_tab(h.view()), 3);
    EXPECT_EQ(h.cell_texts(), std::vector<std::string>{symbol});
    ASSERT_TRUE(h.item(14));
    EXPECT_TRUE(h.item(14)->enabled);

    (void)h.press(14);
    // The first press only raises the dialog; the file is rewritten after the press on 16.
    EXPECT_TRUE(h.view().modal_layer);
    ASSERT_TRUE(h.item(16));
    (void)h.press(16);
    EXPECT_TRUE(h.panel->is_busy());
    ASSERT_TRUE(h.await());
    EXPECT_NE(read_file(recent()).find("item_total=0\n"), std::string::npos);
    EXPECT_TRUE(h.cell_texts().empty());
    EXPECT_EQ(h.view().footer, "暂无最近使用，点击符号或表情后会显示在这里");
    EXPECT_FALSE(h.item(14)->enabled);
}

TEST_F(BuiltDataPanel, OpeningsWithoutANewStampOrALiveTargetAreIgnored) {
    PanelHarness h(paths());
    ASSERT_TRUE(h.open_ready(5));
    // An ignored opening must not redraw, and a redraw would show as a changed revision.
    const std::uint64_t revision = h.view().panel_revision;
    struct Case {
        const char* name;
        std::uint64_t stamp;
        SharedFlag target;
    };
    // The panel is open with stamp 5, so 0, 4 and 5 are not newer. The two cases with stamp 6 are
    // refused for their target, and must not use the stamp up: the opening after the loop succeeds
    // with 6.
    const Case cases[] = {
        {"stamp 0", 0, make_shared_flag(true)},           {"same stamp", 5, make_shared_flag(true)},
        {"older stamp", 4, make_shared_flag(true)},       {"null target", 6, nullptr},
        {"withdrawn target", 6, make_shared_flag(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The theme, position, scale and tab differ from those of the first opening, so a value
        // taken over from a refused call can be noticed.
        h.panel->open(c.stamp, c.target, true, 3, 4, 2.0, 1);
        EXPECT_EQ(h.view().panel_generation, 5u);
        EXPECT_EQ(h.view().panel_revision, revision);
        EXPECT_FALSE(h.panel->is_busy());  // no load was posted
        EXPECT_FALSE(h.view().dark);
    }
    // A larger stamp opens anew and reloads.
    h.panel->open(6, make_shared_flag(true), true, 3, 4, 2.0, 1);
    EXPECT_EQ(h.view().panel_generation, 6u);
    // Revisions count from 1 again in each opening; the generation tells the openings apart.
    EXPECT_EQ(h.view().panel_revision, 1u);
    EXPECT_TRUE(h.view().dark);
    EXPECT_EQ(h.view().scale, 2.0);
    EXPECT_EQ(h.view().origin, (NativePanelScreenPoint{3, 4}));
    EXPECT_TRUE(h.panel->is_busy());
    EXPECT_EQ(h.view().footer, kLoading);
    ASSERT_TRUE(h.await());
    EXPECT_EQ(selected_tab(h.view()), 1);
}

TEST_F(BuiltDataPanel, TabOfTheOpeningAboveThreeSelectsTheFirst) {
    PanelHarness h(paths());
    struct Case {
        std::uint32_t tab;
        int selected;
    };
    std::uint64_t stamp = 0;
    // 0xFFFFFFFF would be -1 as a signed number and so pass a test for "at most 3"; it must select
    // the first tab just as 4 does. The stamp rises each round because an opening with an old one
    // is ignored.
    for (const Case& c : {Case{3, 3}, Case{2, 2}, Case{4, 0}, Case{0xFFFFFFFFu, 0}}) {
        SCOPED_TRACE(c.tab);
        ASSERT_TRUE(h.open_ready(++stamp, c.tab));
        EXPECT_EQ(selected_tab(h.view()), c.selected);
    }
}

TEST_F(BuiltDataPanel, ClosingTheTargetFlagClosesThePanel) {
    PanelHarness h(paths());
    ASSERT_TRUE(h.open_ready(1));
    // Nothing tells the panel about the change; it has to look at the shared flag when it is
    // asked.
    h.alive->store(false);
    EXPECT_FALSE(h.panel->is_open());
    EXPECT_EQ(h.press(10000), NativePanelAction{});
}

// A panel over a small catalogue in its own directory, gated so that a test can
// hold the worker inside a job.
class SmallCatalogPanel : public ::testing::Test {
protected:
    SmallCatalogPanel() {
        // Three symbols in one category give the cells 10000 to 10002 that the tests below count
        // on, and the emoji fills a second tab.
        write_dictionary(dir_.dictionary(), {{"中文", {"，", "。", "、"}}}, {{"笑脸", {"😀"}}});
        gate_ = std::make_shared<Gate>();
        counts_ = std::make_shared<CatalogCounts>();
    }
    // The gate and the counters are shared with the factory, so a test can steer and watch loads
    // that run on the worker. A closed gate must be released before the panel is destroyed, as the
    // destructor waits for the job.
    std::unique_ptr<PanelHarness> harness() {
        return std::make_unique<PanelHarness>(dir_.paths(),
                                              gated_factory(dir_.paths(), gate_, counts_));
    }

    CatalogDir dir_;
    std::shared_ptr<Gate> gate_;
    std::shared_ptr<CatalogCounts> counts_;
};

TEST_F(SmallCatalogPanel, OnlyTheNewestOpeningsLoadIsAppliedEvenWhenTheOlderArrivesFirst) {
    auto h = harness();
    gate_->close();
    h->open(1);
    // The first load must have been claimed before the second opening. Otherwise the second
    // request would replace the first in the slot and just one catalogue would be made.
    ASSERT_TRUE(gate_->wait_for_waiter());
    h->open(2);            // its load waits in the request slot
    gate_->release_one();  // the first load ends; the second is held at the gate
    ASSERT_TRUE(h->waker.wait());
    // The result is there, but it carries the first opening's generation, so poll() takes it out
    // and reports no change.
    EXPECT_FALSE(h->panel->poll());  // the first opening's result
    EXPECT_EQ(h->view().footer, kLoading);
    EXPECT_TRUE(h->panel->is_busy());
    gate_->release();
    ASSERT_TRUE(h->await());
    EXPECT_EQ(h->view().panel_generation, 2u);
    EXPECT_EQ(h->cell_texts(), (std::vector<std::string>{"，", "。", "、"}));
    EXPECT_EQ(counts_->made, 2);
    // The second catalogue is still held by the worker, so one of the two remains.
    EXPECT_EQ(counts_->destroyed, 1);  // each load replaces the catalogue before it
}

TEST_F(SmallCatalogPanel, CloseDuringALoadDropsItsResultAndReopeningLoadsAgain) {
    auto h = harness();
    gate_->close();
    h->open(1);
    ASSERT_TRUE(gate_->wait_for_waiter());
    // A running load cannot be called back. Closing only makes its later result unwanted.
    h->panel->close();
    EXPECT_EQ(h->view().panel_generation, 0u);
    EXPECT_FALSE(h->panel->is_busy());
    gate_->release();
    // Waiting for the signal makes sure that poll() meets a posted result and not an empty slot,
    // which would give the same false.
    ASSERT_TRUE(h->waker.wait());
    EXPECT_FALSE(h->panel->poll());
    EXPECT_EQ(h->view().panel_generation, 0u);
    EXPECT_TRUE(h->view().items.empty());

    h->open(2);
    EXPECT_EQ(h->view().footer, kLoading);
    // The retry button is drawn during a load but cannot be pressed, so a second load cannot be
    // started over the first.
    EXPECT_FALSE(h->item(15)->enabled);
    ASSERT_TRUE(h->await());
    EXPECT_EQ(h->cell_texts().size(), 3u);
}

TEST_F(SmallCatalogPanel, DestroyedWhileWaitingOrWhileLoading) {
    {
        // Here the destructor has to wake a thread that sleeps on the condition variable; the rest
        // of the test covers one that is inside a job.
        auto h = harness();  // the worker waits for a request
    }
    auto h = harness();
    gate_->close();
    h->open(1);
    ASSERT_TRUE(gate_->wait_for_waiter());
    // The reset blocks until the load ends, so it runs on another thread while this one holds the
    // gate.
    auto destroyed = std::async(std::launch::async, [&] { h.reset(); });
    // The load in progress finishes before the worker is joined.
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(counts_->loads_finished, 0);
    gate_->release();
    // Returns after the worker has been joined, so the counters below are final.
    destroyed.get();
    EXPECT_EQ(counts_->loads_finished, 1);
    // The last catalogue goes with the worker's loop, so none is left over.
    EXPECT_EQ(counts_->made, counts_->destroyed.load());
}

TEST_F(SmallCatalogPanel, ReturnUpAndDownWithoutSelectionAndAtTheEnds) {
    auto h = harness();
    ASSERT_TRUE(h->open_ready(1));
    auto selected = [&]() -> std::int64_t {
        for (const PanelItem& item : h->view().items)
            if (item.kind == 5 && item.selected) return item.id - 10000;
        return -1;
    };
    const std::uint64_t revision = h->view().panel_revision;
    EXPECT_EQ(h->key(kReturn), NativePanelAction{});
    // An unchanged revision shows that the key caused no redraw.
    EXPECT_EQ(h->view().panel_revision, revision);  // nothing chosen, nothing redrawn

    struct Step {
        std::uint32_t keysym;
        std::int64_t selection;
    };
    // With nothing selected the first Up lands on cell 0. After that the selection wraps over
    // three cells: up from 0 to 2, down from 2 to 0.
    const Step steps[] = {{kUp, 0}, {kUp, 2}, {kUp, 1}, {kDown, 2}, {kDown, 0}, {kDown, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.selection);
        EXPECT_EQ(h->key(step.keysym), NativePanelAction{});
        EXPECT_EQ(selected(), step.selection);
    }
    EXPECT_EQ(h->key(kDown, false), NativePanelAction{});  // a release moves nothing
    EXPECT_EQ(selected(), 1);
    // The steps ended on cell 1, the second of the three symbols.
    const NativePanelAction commit = h->key(kReturn);
    EXPECT_EQ(commit.type, NativePanelAction::kCommitText);
    EXPECT_EQ(commit.text, "。");
}

TEST_F(SmallCatalogPanel, PressesOnDisabledUnknownOrStaleElementsDoNothing) {
    auto h = harness();
    ASSERT_TRUE(h->open_ready(1));
    (void)h->press(103);  // the empty recent list: "清空最近使用" disabled
    ASSERT_TRUE(h->item(14));
    ASSERT_FALSE(h->item(14)->enabled);
    const std::uint64_t revision = h->view().panel_revision;
    // Here 14 is drawn but disabled, 10000 has no cell because the recent list is empty, 1007 is
    // past the categories, and 16, 19 and 20 belong to a dialog and a menu that are not open.
    for (std::int64_t id : {14, 999, 12, 13, 10000, 1000 + 7, 19, 20, 16, 0}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(h->press(id), NativePanelAction{});
        EXPECT_EQ(h->view().panel_revision, revision);
    }
    // The event names a tab that could be pressed, so only its numbers can stop it: first an older
    // revision with the right generation, then the right revision with another generation. The
    // recent tab staying selected shows that neither got through.
    NativePanelEvent stale;
    stale.kind = NativePanelEvent::kItemActivated;
    stale.value = 100;
    stale.panel_generation = h->view().panel_generation;
    stale.panel_revision = revision - 1;
    EXPECT_EQ(h->panel->handle_event(stale), NativePanelAction{});
    stale.panel_revision = revision;
    stale.panel_generation += 1;
    EXPECT_EQ(h->panel->handle_event(stale), NativePanelAction{});
    EXPECT_EQ(selected_tab(h->view()), 3);
    // The close element is hit like any other, and does nothing of its own.
    EXPECT_EQ(h->press(-1), NativePanelAction{});
    EXPECT_TRUE(h->panel->is_open());
}

TEST_F(SmallCatalogPanel, CommitOutcomesRejectedAndUnknown) {
    auto h = harness();
    ASSERT_TRUE(h->open_ready(1));
    EXPECT_EQ(h->press(10000).text, "，");
    // One means that the target refused the text. No save is posted, so the recent file is not
    // even created.
    h->panel->on_commit_result(1);
    EXPECT_EQ(h->view().footer, "输入目标拒绝，未提交符号");
    EXPECT_FALSE(h->panel->is_busy());  // nothing is recorded
    EXPECT_FALSE(fs::exists(dir_.recent()));
    // An acceptance that arrives with no commit pending must not record the refused symbol.
    h->panel->on_commit_result(0);  // no commit waits any more
    EXPECT_FALSE(h->panel->is_busy());

    EXPECT_EQ(h->press(10001).text, "。");
    EXPECT_EQ(h->view().footer, "等待输入目标确认…");  // the notice is gone
    // Two means that nobody knows whether the text arrived. Sending it again could enter it twice,
    // so commits stay blocked until the panel is closed.
    h->panel->on_commit_result(2);
    EXPECT_EQ(h->view().footer, "输入结果未知，已阻止重复提交；请关闭面板后核对目标");
    // Even the tab 101 is locked in this state, not just the cells.
    for (std::int64_t id : {10000, 10001, 101}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(h->press(id), NativePanelAction{});
    }
    EXPECT_EQ(h->key(kReturn), NativePanelAction{});
    EXPECT_FALSE(h->item(10000)->enabled);
    // Dismissing still works; the next opening commits again.
    EXPECT_EQ(h->dismiss().type, NativePanelAction::kClose);
    EXPECT_FALSE(h->panel->is_open());
    // A fresh opening lifts the block.
    ASSERT_TRUE(h->open_ready(2));
    EXPECT_EQ(h->press(10002).text, "、");
}

TEST_F(SmallCatalogPanel, AFailedClearKeepsTheListAndSaysSo) {
    auto h = harness();
    ASSERT_TRUE(h->open_ready(1));
    (void)h->press(10000);
    h->panel->on_commit_result(0);
    ASSERT_TRUE(h->await());
    // One symbol is recorded first so that the clear has something to lose; the bytes are kept for
    // comparison.
    const std::string file = read_file(dir_.recent());
    (void)h->press(103);
    ASSERT_EQ(h->cell_texts(), std::vector<std::string>{"，"});

    // Another writer holds the recent file's lock.
    LockFile other;
    // With the lock held elsewhere the clear cannot save and reports failure. The worker still
    // sends the catalogue's contents along, which is how the list stays on screen next to the
    // failure notice.
    ASSERT_TRUE(other.try_acquire(dir_.recent().native() + ".lock"));
    (void)h->press(14);
    (void)h->press(16);
    ASSERT_TRUE(h->await());
    EXPECT_EQ(h->view().footer, "最近使用保存失败，原记录已保留");
    EXPECT_EQ(h->cell_texts(), std::vector<std::string>{"，"});
    EXPECT_EQ(read_file(dir_.recent()), file);
}

TEST_F(SmallCatalogPanel, ClearButtonOnlyOnTheRecentTab) {
    auto h = harness();
    ASSERT_TRUE(h->open_ready(1));
    (void)h->press(10000);
    h->panel->on_commit_result(0);
    ASSERT_TRUE(h->await());
    for (std::int64_t tab : {100, 101, 102}) {
        SCOPED_TRACE(tab);
        (void)h->press(tab);
        // On the other tabs the button is absent and not merely disabled, and a press on its id
        // must not raise the dialog either.
        EXPECT_FALSE(h->item(14));
        EXPECT_EQ(h->press(14), NativePanelAction{});
        EXPECT_FALSE(h->view().modal_layer);
    }
    (void)h->press(103);
    (void)h->type("，");  // a query hides the button too
    // While a query is active the cells are search results, even on the recent tab.
    EXPECT_FALSE(h->item(14));
    (void)h->type("");
    (void)h->press(14);
    EXPECT_TRUE(h->view().modal_layer);
    // Escape, "取消" and a dismiss each take the dialog away without clearing.
    struct Case {
        const char* name;
        std::function<NativePanelAction()> leave;
    };
    const Case cases[] = {
        {"escape", [&] { return h->key(kEscape); }},
        {"cancel", [&] { return h->press(17); }},
        {"dismiss", [&] { return h->dismiss(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dialog is already open for the first case; the later ones have to raise it again.
        if (!h->view().modal_layer) (void)h->press(14);
        ASSERT_TRUE(h->item(16));
        EXPECT_EQ(h->press(10000), NativePanelAction{});  // the dialog blocks the rest
        // The empty action matters for Escape and dismiss, which close the whole panel when no
        // dialog is up. Here they are spent on the dialog.
        EXPECT_EQ(c.leave(), NativePanelAction{});
        EXPECT_FALSE(h->item(16));
        EXPECT_TRUE(h->panel->is_open());
        EXPECT_FALSE(h->panel->is_busy());
    }
    // After three ways out the recorded symbol is still listed.
    EXPECT_EQ(h->cell_texts(), std::vector<std::string>{"，"});
}

TEST_F(SmallCatalogPanel, ContextMenuPinsMinimisesAndCloses) {
    auto h = harness();
    ASSERT_TRUE(h->open_ready(1));
    // Outside the drag band, on the search box or on an element: no menu.
    const std::uint64_t revision = h->view().panel_revision;
    (void)h->secondary(100, 200);
    (void)h->secondary(400, 40);
    (void)h->secondary(100, 40, 100);
    // One revision check covers the three presses above: if one of them had opened the menu, the
    // view would have been redrawn.
    EXPECT_EQ(h->view().panel_revision, revision);

    (void)h->secondary(100, 40);
    EXPECT_TRUE(h->view().modal_layer);
    EXPECT_TRUE(h->view().handles_close);
    EXPECT_FALSE(h->view().input_field);
    // The menu reacts to the press of Escape, so the release of a key held since before it opened
    // cannot close it.
    EXPECT_EQ(h->key(kEscape, false), NativePanelAction{});  // a release keeps it
    EXPECT_TRUE(h->item(19));
    EXPECT_EQ(h->key(kEscape), NativePanelAction{});
    EXPECT_FALSE(h->item(19));
    EXPECT_TRUE(h->panel->is_open());

    (void)h->secondary(100, 40);
    EXPECT_EQ(h->press(19), NativePanelAction{});
    EXPECT_TRUE(h->view().stay_on_top);
    (void)h->secondary(100, 40);
    // The menu shows the pin as selected after it was set by the first visit.
    EXPECT_TRUE(h->item(19)->selected);
    EXPECT_EQ(h->press(20).type, NativePanelAction::kHide);
    EXPECT_FALSE(h->item(20));
    (void)h->secondary(100, 40);
    // The cell under the menu would normally commit its symbol; with the menu open the press is
    // used up by closing it.
    EXPECT_EQ(h->press(10000), NativePanelAction{});  // closes the menu, commits nothing
    EXPECT_FALSE(h->item(19));
    (void)h->secondary(100, 40);
    EXPECT_EQ(h->dismiss(), NativePanelAction{});
    EXPECT_TRUE(h->panel->is_open());
    EXPECT_TRUE(h->view().stay_on_top);
    // A new opening keeps the pin.
    ASSERT_TRUE(h->open_ready(2));
    // The pin belongs to the panel and not to one opening, unlike the generation and the revision.
    EXPECT_TRUE(h->view().stay_on_top);
}

TEST_F(SmallCatalogPanel, EscapeAndDismissClose) {
    auto h = harness();
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape);
        // The second round needs the larger stamp, or its opening would be ignored.
        ASSERT_TRUE(h->open_ready(escape ? 2 : 1));
        const NativePanelAction action = escape ? h->key(kEscape) : h->dismiss();
        EXPECT_EQ(action.type, NativePanelAction::kClose);
        // Generation 0 marks the view of a closed panel.
        EXPECT_EQ(h->view().panel_generation, 0u);
    }
}

TEST_F(SmallCatalogPanel, TextEventsOutsideTheLimitsAreIgnored) {
    auto h = harness();
    ASSERT_TRUE(h->open_ready(1));
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    // The limit of 4096 bytes is inclusive. The NUL case passes its length, as the string would
    // otherwise end at "a". In C3 28 the second byte is not a continuation byte, and ED A0 80
    // encodes the surrogate D800. An empty text is valid and clears the query.
    const Case cases[] = {
        {"4096 bytes", std::string(4096, 'x'), true}, {"4097 bytes", std::string(4097, 'x'), false},
        {"NUL byte", std::string("a\0b", 3), false},  {"invalid UTF-8", "\xc3\x28", false},
        {"surrogate", "\xed\xa0\x80", false},         {"empty", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)h->type("。");
        // Each case starts from the same known text, so an ignored event can be told from one that
        // emptied the field.
        ASSERT_EQ(h->view().input_text, "。");
        (void)h->type(c.text);
        EXPECT_EQ(h->view().input_text, c.taken ? c.text : "。");
    }
}

TEST_F(SmallCatalogPanel, JobsThatThrowOrMakeNoCatalogueFailAndRetryRecovers) {
    // Counted on the worker thread. The harness is declared later and so destroyed first, which
    // joins the worker before this variable goes away.
    int calls = 0;
    auto factory = [&, paths = dir_.paths()]() -> std::unique_ptr<UI::SymbolCatalog> {
        ++calls;
        // The exception is caught in the worker's loop and becomes a failed result, just like the
        // null catalogue of the second call, so both rounds expect the same view.
        if (calls == 1) throw std::runtime_error("no catalogue");
        if (calls == 2) return nullptr;
        return make_symbol_catalog(paths);
    };
    PanelHarness h(dir_.paths(), factory);
    h.open(1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(h.await());
        EXPECT_EQ(h.view().footer, "符号资源不可用，请检查资源后重试");
        ASSERT_TRUE(h.item(15));
        EXPECT_TRUE(h.item(15)->enabled);
        // The tabs stay usable after a failure; only the contents are missing.
        EXPECT_TRUE(h.item(100)->enabled);
        (void)h.press(15);
        EXPECT_EQ(h.view().footer, kLoading);
    }
    ASSERT_TRUE(h.await());
    EXPECT_EQ(h.cell_texts().size(), 3u);
    // The third call succeeds and the retry button disappears.
    EXPECT_FALSE(h.item(15));
}

TEST_F(SmallCatalogPanel, AWakeThatThrowsIsSwallowed) {
    NativeSymbolPanel::Options options;
    options.dictionary_path = dir_.dictionary();
    options.data_dir = dir_.data();
    options.recent_path = dir_.recent();
    // Declared before the panel so that it outlives it: the worker may signal until the panel's
    // destructor has joined the thread.
    Waker waker;
    options.on_wake = [signal = waker.callback()] {
        // The signal comes before the throw, or the test would wait for nothing.
        signal();
        throw std::runtime_error("loop gone");
    };
    NativeSymbolPanel panel(std::move(options));
    std::uint64_t stamp = 0;
    // The second round is the real test: it can only finish if the worker thread survived the
    // exception of the first.
    for (int round = 0; round < 2; ++round) {
        panel.open(++stamp, make_shared_flag(true), false, 0, 0, 1, 0);
        ASSERT_TRUE(waker.wait());
        EXPECT_TRUE(panel.poll());
        EXPECT_FALSE(panel.is_busy());
    }
}

}  // namespace
}  // namespace Tesselink::Linux
