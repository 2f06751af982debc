/*
 * Runs the clipboard writer program against a fresh SQLite file per test and checks both what it
 * prints and what it leaves in the table. Commands are passed as arguments after the database
 * path. run() collects the output until the program ends, while the lock test handles the process
 * itself to look at the database midway. The fixture's exec() and rows() open their own connection
 * per call, so they see committed data and held locks as another program would.
 */
#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/peers/front_end_peer_process.h"

namespace Tesselink::Peers {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

class ClipboardWriter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tl-writer-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so `pattern` holds the real directory name
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        db_ = dir_ / "history.db";
        ASSERT_EQ(exec("CREATE TABLE clipboard(id INTEGER PRIMARY KEY AUTOINCREMENT,client_type "
                       "TEXT,content TEXT,md5 TEXT,time INTEGER,sync_status INTEGER DEFAULT 0,"
                       "revision INTEGER DEFAULT 1,fixed_position INTEGER DEFAULT -1,top_order "
                       "INTEGER DEFAULT 0,derived_category INTEGER NOT NULL DEFAULT 0,"
                       "derived_version INTEGER NOT NULL DEFAULT 0,cloud_scope TEXT NOT NULL "
                       "DEFAULT '')"),
                  SQLITE_OK);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Returns the result code of the statement. No busy timeout is set, so a lock held elsewhere
    // shows at once as SQLITE_BUSY, and closing the connection rolls back a transaction left open.
    int exec(const std::string& sql) {
        sqlite3* handle = nullptr;
        sqlite3_open_v2(db_.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(handle);
        return rc;
    }

    // Joins the first column of each row, ending each value with ";": the values a and null give
    // "a;NULL;". A query that cannot be prepared gives an empty string.
    std::string rows(const std::string& sql) {
        sqlite3* handle = nullptr;
        sqlite3_open_v2(db_.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // The pointer is valid only until the next step, so the text is copied within this
                // pass.
                const auto* value = sqlite3_column_text(statement, 0);
                text += (value ? reinterpret_cast<const char*>(value) : "NULL") + std::string(";");
            }
        }
        sqlite3_finalize(statement);
        sqlite3_close(handle);
        return text;
    }

    struct Run {
        std::optional<int> status;
        Lines lines;
    };
    // Takes the commands by value to put the database path in front of them. The output is read to
    // its end before the exit status is asked for, so `lines` is complete.
    Run run(std::vector<std::string> commands) {
        commands.insert(commands.begin(), db_.string());
        FrontEndPeerProcess writer(TESSELINK_CLIPBOARD_WRITER, commands);
        Run result;
        while (auto line = writer.read_line(30s)) result.lines.push_back(*line);
        result.status = writer.wait_exit(30s);
        return result;
    }

    fs::path dir_;
    fs::path db_;
};

TEST_F(ClipboardWriter, InsertsAndUpdatesRowsAsAskedAndReportsThem) {
    // Each command takes the words after it up to the next command. The two inserts print their
    // new ids, and the update of row 1 prints how many rows it changed.
    const Run inserted = run({"insert", "content=abc", "time=5", "cloud_scope=s", "insert",
                              "null_content=1", "update", "1", "top_order=3", "fixed_position=0"});
    EXPECT_EQ(inserted.status, 0);
    EXPECT_EQ(inserted.lines, (Lines{"id 1", "id 2", "changes 1"}));
    // The command names no md5, yet the row must have one: the expected value is the MD5 digest of
    // "abc".
    EXPECT_EQ(rows("SELECT content||'|'||md5||'|'||time||'|'||cloud_scope||'|'||top_order||'|'||"
                   "fixed_position FROM clipboard WHERE id=1"),
              "abc|900150983cd24fb0d6963f7d28e17f72|5|s|3|0;");
    // quote() puts text in quotation marks but not a null, so a stored word NULL could not pass
    // for one.
    EXPECT_EQ(rows("SELECT quote(content) FROM clipboard WHERE id=2"), "NULL;");
}

TEST_F(ClipboardWriter, RefusesUnknownColumnsAndFailingStatements) {
    struct Case {
        const char* name;
        std::vector<std::string> commands;
        const char* line;
    };
    const Case cases[] = {
        {"unknown column", {"insert", "colour=red"}, "error: unknown column: colour"},
        {"no value", {"insert", "content"}, "error: expected COLUMN=VALUE: content"},
        {"bad SQL", {"exec", "SELEC 1"}, "error: near \"SELEC\": syntax error"},
        {"unknown command", {"jump"}, "error: unknown command: jump"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run failed = run(c.commands);
        EXPECT_EQ(failed.status, 1);
        EXPECT_EQ(failed.lines, Lines{c.line});
    }
    // The cases that begin with "insert" must fail before they add a row.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM clipboard"), "0;");
}

TEST_F(ClipboardWriter, HoldsTheWriteLockUntilItsInputEnds) {
    // "wait" keeps the process inside its open transaction until its input is closed; only then
    // does "commit" run.
    FrontEndPeerProcess holder(
        TESSELINK_CLIPBOARD_WRITER,
        {db_.string(), "begin", "insert", "content=held", "ready", "wait", "commit"});
    EXPECT_EQ(holder.read_line(30s), "id 1");
    // Once "ready" is read the insert has been done and the lock is held; probing earlier could
    // find the database still free.
    EXPECT_EQ(holder.read_line(30s), "ready");
    // IMMEDIATE asks for the write lock at once. A plain BEGIN takes no lock and would succeed
    // here.
    EXPECT_EQ(exec("BEGIN IMMEDIATE"), SQLITE_BUSY);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM clipboard"), "0;");
    holder.close_input();
    // Waiting for the exit makes sure that the commit is finished before the row is read.
    EXPECT_EQ(holder.wait_exit(30s), 0);
    EXPECT_EQ(rows("SELECT content FROM clipboard"), "held;");
}

TEST_F(ClipboardWriter, SwitchesToWriteAheadLogging) {
    EXPECT_EQ(run({"wal", "fill", "3", "100"}).status, 0);
    // Write-ahead logging is recorded in the database file, so a connection opened after the
    // writer has gone still reports it.
    EXPECT_EQ(rows("PRAGMA journal_mode"), "wal;");
    EXPECT_EQ(rows("SELECT length(content) FROM clipboard"), "100;100;100;");
}

}  // namespace
}  // namespace Tesselink::Peers
