// The panel over a history that other processes write, in both journal modes: it
// reloads once for each outside change and never for what its own work does to
// the files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "panels/clipboard/clipboard_ui_preferences.h"
#include "panels/clipboard/native_clipboard_panel.h"
#include "panels/clipboard/tests/clipboard_panel_fixture.h"
#include "panels/clipboard/tests/clipboard_test_support.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::TempDir;
using ClipboardTesting::Wakes;
using namespace std::chrono_literals;

enum class Journal { rollback, wal };

class ClipboardPanelWatch : public ::testing::TestWithParam<Journal> {
protected:
    void SetUp() override {
        db_ = ClipboardTesting::make_history(dir_);
        if (GetParam() == Journal::wal) ClipboardTesting::exec_sql(db_, "PRAGMA journal_mode=WAL");
        ASSERT_EQ(ClipboardTesting::run_writer(db_, {"insert", "content=first", "time=1"}).status,
                  0);
        NativeClipboardPanel::Options options;
        options.database_path = db_;
        options.ui_preference_path = dir_.path() / "daily_phrase_ui.ini";
        ASSERT_TRUE(write_ui_preferences(options.ui_preference_path, 0, false, {}, {}, {}, false));
        // The store asks for the account at the start and at the end of every load and
        // change.
        options.account_source = [this]() -> std::optional<ClipboardAccountScope> {
            account_reads_.fetch_add(1);
            return ClipboardTesting::guest();
        };
        options.on_wake = wakes_.callback();
        // The common-phrase service of the phrase tab, with no phrases.
        options.transport = [](const std::string& line, const std::function<bool()>&) {
            return line.find("\"context\"") != std::string::npos
                       ? std::string(R"({"ok":true,"scope":"guest","epoch":"e1"})")
                       : std::string(R"({"ok":true,"total":0,"phrases":[]})");
        };
        preferences_ = options.ui_preference_path;
        panel_ = std::make_unique<NativeClipboardPanel>(std::move(options));
    }

    std::size_t store_calls() const { return account_reads_.load() / 2; }

    // Polls after every wake, as the host does, until `done` holds with no job in
    // flight; false when that took longer than a failure would.
    bool poll_until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const std::size_t seen = wakes_.count();
            (void)panel_->poll();
            if (!panel_->is_busy() && done()) return true;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= 0s) return false;
            (void)wakes_.wait_beyond(seen, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
    }

    // Polls after every wake, as the host does, for `period`.
    void poll_for(std::chrono::milliseconds period) {
        const auto end = std::chrono::steady_clock::now() + period;
        for (;;) {
            const std::size_t seen = wakes_.count();
            (void)panel_->poll();
            const auto left = end - std::chrono::steady_clock::now();
            if (left <= 0s) return;
            (void)wakes_.wait_beyond(seen, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
    }

    void press(std::uint64_t id) {
        NativePanelEvent event;
        event.kind = NativePanelEvent::kItemActivated;
        event.panel_generation = panel_->view().panel_generation;
        event.panel_revision = panel_->view().panel_revision;
        event.value = id;
        (void)panel_->handle_event(event);
    }

    // A search typed into the frame of `revision`.
    void type_search(std::uint64_t revision, const std::string& text) {
        NativePanelEvent event;
        event.kind = NativePanelEvent::kTextChanged;
        event.panel_generation = panel_->view().panel_generation;
        event.panel_revision = revision;
        event.text = text;
        (void)panel_->handle_event(event);
    }

    std::string first_row() {
        const PanelItem* row = ClipboardTesting::find_item(panel_->view(), 1000);
        return row ? row->text : "none";
    }

    std::string row_detail() {
        const PanelItem* row = ClipboardTesting::find_item(panel_->view(), 1000);
        return row ? row->detail : "none";
    }

    TempDir dir_;
    std::filesystem::path db_;
    std::filesystem::path preferences_;
    std::atomic<std::size_t> account_reads_{0};
    Wakes wakes_;
    std::unique_ptr<NativeClipboardPanel> panel_;
};

TEST_P(ClipboardPanelWatch, AnIdlePanelLoadsOnceAndReloadsOnceForAnOutsideInsert) {
    panel_->open(1, make_shared_flag(true), false, 0, 0, 1.0);
    ASSERT_TRUE(poll_until([&] { return first_row() == "first"; }));
    const std::size_t woken = wakes_.count();
    poll_for(4s);
    EXPECT_EQ(store_calls(), 1u);
    EXPECT_EQ(wakes_.count(), woken) << "an idle panel was woken";

    ASSERT_EQ(ClipboardTesting::run_writer(db_, {"insert", "content=second", "time=2"}).status, 0);
    ASSERT_TRUE(poll_until([&] { return first_row() == "second"; }));
    EXPECT_EQ(store_calls(), 2u);
    // The reload's own reading of the files wakes nothing further.
    poll_for(1s);
    EXPECT_EQ(store_calls(), 2u);
}

TEST_P(ClipboardPanelWatch, WritesNoPageShowsAndThePanelsOwnChangesReloadNothingMore) {
    panel_->open(1, make_shared_flag(true), false, 0, 0, 1.0);
    ASSERT_TRUE(poll_until([&] { return first_row() == "first"; }));
    // Pinning through the menu changes the record, then lists the page again.
    press(ClipboardElement::kMore);
    press(ClipboardElement::kPin);
    ASSERT_TRUE(poll_until([&] { return row_detail() == "固定位置"; }));
    poll_for(1s);
    EXPECT_EQ(store_calls(), 3u);

    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"a row of the cloud journal", "INSERT INTO clipboard_cloud_meta VALUES('probe',1)"},
        {"a checkpoint", "PRAGMA wal_checkpoint(TRUNCATE)"},
        {"a preference no page reads", "INSERT INTO clipboard_preferences VALUES('probe',1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ClipboardTesting::run_writer(db_, {"exec", c.sql}).status, 0);
        poll_for(1s);
        EXPECT_EQ(store_calls(), 3u);
    }
}

// Switching tabs writes the panel's own preference file, which it watches for
// other programs' changes; a reload for that write, or any reload that finds the
// page as shown, must leave the frame the user is typing into current.
TEST_P(ClipboardPanelWatch, ASearchRightAfterATabSwitchIsTaken) {
    ASSERT_EQ(ClipboardTesting::run_writer(db_, {"insert", "content=second", "time=2"}).status, 0);
    panel_->open(1, make_shared_flag(true), false, 0, 0, 1.0);
    ASSERT_TRUE(poll_until([&] { return first_row() == "second"; }));
    const auto searched = [&](const std::string& text) {
        return poll_until([&] {
            return panel_->view().input_text == text &&
                   first_row() == (text == "fir" ? "first" : "second");
        });
    };

    struct Case {
        const char* name;
        std::uint64_t tab;
        bool outside_write;  // another program then rewrites the file, changing nothing shown
        const char* search;
    };
    const Case cases[] = {
        {"to the phrases and back", ClipboardElement::kPhraseTab, false, nullptr},
        {"to the history", ClipboardElement::kClipboardTab, false, "fir"},
        {"to the history, then another program's write", ClipboardElement::kClipboardTab, true,
         "sec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t loads = store_calls();
        press(c.tab);
        ASSERT_TRUE(poll_until([&] { return !panel_->is_busy(); }));
        if (c.tab == ClipboardElement::kPhraseTab) {
            press(ClipboardElement::kClipboardTab);
            ASSERT_TRUE(poll_until([&] { return first_row() == "second"; }));
        }
        const std::uint64_t shown = panel_->view().panel_revision;
        const std::size_t switched = store_calls();
        EXPECT_EQ(switched, loads + (c.tab == ClipboardElement::kPhraseTab ? 2 : 1));
        if (c.outside_write) {
            ASSERT_TRUE(write_ui_preferences(preferences_, 0, false, {}, {}, {}, false));
            // Its reload reads the page once more and finds it as shown.
            ASSERT_TRUE(poll_until([&] { return store_calls() == switched + 1; }));
        } else {
            // Time for a reload of the panel's own write to come and go.
            poll_for(1s);
            EXPECT_EQ(store_calls(), switched) << "reloaded for its own write";
        }
        EXPECT_EQ(panel_->view().panel_revision, shown);
        if (!c.search) continue;
        type_search(shown, c.search);
        EXPECT_TRUE(searched(c.search)) << "the search was dropped as stale";
        type_search(panel_->view().panel_revision, "");
        ASSERT_TRUE(searched(""));
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, ClipboardPanelWatch,
                         ::testing::Values(Journal::rollback, Journal::wal), [](const auto& info) {
                             return info.param == Journal::wal ? "Wal" : "Rollback";
                         });

}  // namespace
}  // namespace Tesselink::Linux
