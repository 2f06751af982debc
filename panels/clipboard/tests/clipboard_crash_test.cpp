#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/tests/clipboard_test_support.h"

namespace Tesselink::Linux {
namespace {

using namespace ClipboardTesting;

enum class Journal { rollback, wal };

std::string journal_name(const ::testing::TestParamInfo<Journal>& info) {
    return info.param == Journal::wal ? "Wal" : "Rollback";
}

// A history of three entries in the journal mode under test.
class ClipboardCrash : public ::testing::TestWithParam<Journal> {
protected:
    ClipboardCrash() : db_(make_history(dir_)), store_(db_, [] { return guest(); }) {
        std::vector<std::string> writes;
        if (GetParam() == Journal::wal) writes.push_back("wal");
        for (const char* text : {"first", "second", "third"}) {
            writes.insert(writes.end(), {"insert", std::string("content=") + text});
        }
        EXPECT_EQ(run_writer(db_, writes).status, 0);
        EXPECT_EQ(query_one(db_, "PRAGMA journal_mode"),
                  GetParam() == Journal::wal ? "wal" : "delete");
    }

    // What a user sees once a writer died: a readable, intact history.
    void expect_intact_and_listable() {
        const ClipboardPage listed = store_.load_page({}, {});
        EXPECT_EQ(listed.status, ClipboardStatus::ok);
        EXPECT_EQ(sqlite3_tool(db_, "PRAGMA integrity_check"), "ok\n");
        const ClipboardPage again = store_.load_page({}, {});
        EXPECT_EQ(again.status, ClipboardStatus::ok);
        EXPECT_EQ(again.items.size(), listed.items.size());
    }

    ClipboardItem item_of(const std::string& content) {
        for (const auto& item : store_.load_page({}, {}).items) {
            if (item.content == content) return item;
        }
        ADD_FAILURE() << "not listed";
        return {};
    }

    TempDir dir_;
    fs::path db_;
    ClipboardStore store_;
};

TEST_P(ClipboardCrash, WriterKilledInsideATransactionLeavesNoTrace) {
    // A small page cache makes the writer spill pages into the file itself
    // before it commits.
    Peers::FrontEndPeerProcess writer(
        TESSELINK_CLIPBOARD_WRITER,
        {db_.string(), "cache", "5", "begin", "fill", "200", "3000", "update", "1",
         "content=changed", "exec", "DELETE FROM clipboard WHERE id=2", "ready", "wait"});
    ASSERT_TRUE(wait_ready(writer));
    ASSERT_GT(fs::file_size(db_) + (fs::exists(fs::path(db_.string() + "-wal"))
                                        ? fs::file_size(fs::path(db_.string() + "-wal"))
                                        : 0),
              200u * 3000u);
    ::kill(writer.pid(), SIGKILL);
    EXPECT_EQ(writer.wait_exit(std::chrono::seconds(30)), std::nullopt);

    expect_intact_and_listable();
    EXPECT_EQ(query_rows(db_, "SELECT id,content FROM clipboard ORDER BY id"),
              (std::vector<std::string>{"1|first", "2|second", "3|third"}));
}

// Runs an edit in a child that is killed at its Nth keep-going check, for
// N = 1, 2, ... until the edit finishes first; after each kill the entry holds
// either its old text and revision or the new ones.
TEST_P(ClipboardCrash, EditKilledAtEveryCheckIsWholeOrAbsent) {
    int kills = 0;
    bool finished = false;
    for (int stop_at = 1; !finished && stop_at < 200; ++stop_at) {
        SCOPED_TRACE(stop_at);
        const ClipboardItem item =
            item_of(query_one(db_, "SELECT content FROM clipboard WHERE id=1"));
        ASSERT_EQ(item.id, 1);
        const std::string text = std::string(20000, 'e') + std::to_string(stop_at);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            int calls = 0;
            const ClipboardKeepGoing keep_going = [&] {
                if (++calls == stop_at) {
                    const char byte = 'k';
                    (void)!::write(report[1], &byte, 1);
                    for (;;) ::pause();
                }
                return true;
            };
            const ClipboardStatus status =
                store_.change_entry(item, ClipboardChange::edit, text, keep_going);
            ::_exit(status == ClipboardStatus::ok ? 0 : 10 + static_cast<int>(status));
        }
        ::close(report[1]);
        char byte = 0;
        const bool stopped = ::read(report[0], &byte, 1) == 1;
        ::close(report[0]);
        if (stopped) {
            ::kill(child, SIGKILL);
            ++kills;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!stopped) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            finished = true;
        }

        expect_intact_and_listable();
        const std::string row = query_one(db_, "SELECT content=" + shell_quote(text) +
                                                   ",revision FROM clipboard "
                                                   "WHERE id=1");
        const std::string old_row = "0|" + std::to_string(item.revision);
        const std::string new_row = "1|" + std::to_string(item.revision + 1);
        EXPECT_EQ(row, finished ? new_row : old_row);
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(kills, 2);  // before the transaction and inside it at least
}

INSTANTIATE_TEST_SUITE_P(Journals, ClipboardCrash,
                         ::testing::Values(Journal::rollback, Journal::wal), journal_name);

}  // namespace
}  // namespace Tesselink::Linux
