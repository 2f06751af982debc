#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "panels/clipboard/clipboard_store.h"
#include "tests/peers/front_end_peer_process.h"

namespace Tesselink::Linux::ClipboardTesting {

namespace fs = std::filesystem;

// A private directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "tl-clipboard-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Rows of a query through SQLite itself, columns joined by "|" as the sqlite3
// tool prints them; NULL reads as "NULL". Fails the test on an error.
inline std::vector<std::string> query_rows(const fs::path& db, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << db << ": " << sqlite3_errmsg(handle);
        sqlite3_close(handle);
        return rows;
    }
    sqlite3_busy_timeout(handle, 10000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle);
    } else {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                if (i > 0) row += "|";
                const auto* text = sqlite3_column_text(statement, i);
                row += text == nullptr ? "NULL" : reinterpret_cast<const char*>(text);
            }
            rows.push_back(row);
        }
        if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(handle);
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return rows;
}

// The only row of a one-row query, or "" (with a failure) when there is none.
inline std::string query_one(const fs::path& db, const std::string& sql) {
    const auto rows = query_rows(db, sql);
    if (rows.size() != 1) {
        ADD_FAILURE() << sql << " gave " << rows.size() << " rows";
        return {};
    }
    return rows.front();
}

inline void exec_sql(const fs::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    sqlite3_busy_timeout(handle, 10000);
    char* message = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(handle);
}

// Standard output of a shell command and its exit status.
struct CommandOutput {
    int status = -1;
    std::string output;
};
inline CommandOutput run_shell(const std::string& command) {
    CommandOutput result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    result.status = ::pclose(pipe);
    return result;
}

inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What `sqlite3 DB SQL` prints.
inline std::string sqlite3_tool(const fs::path& db, const std::string& sql) {
    return run_shell("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(sql)).output;
}

// One run of the outside writer double to its end: its exit status and lines.
struct WriterRun {
    std::optional<int> status;
    std::vector<std::string> lines;
};
inline WriterRun run_writer(const fs::path& db, std::vector<std::string> commands) {
    commands.insert(commands.begin(), db.string());
    Peers::FrontEndPeerProcess writer(TESSELINK_CLIPBOARD_WRITER, commands);
    WriterRun run;
    while (auto line = writer.read_line(std::chrono::seconds(30))) run.lines.push_back(*line);
    run.status = writer.wait_exit(std::chrono::seconds(30));
    return run;
}

// Reads the writer's lines up to its "ready"; false when it never came.
inline bool wait_ready(Peers::FrontEndPeerProcess& writer) {
    while (auto line = writer.read_line(std::chrono::seconds(30))) {
        if (*line == "ready") return true;
    }
    return false;
}

// The account every store test reads as unless it says otherwise.
inline ClipboardAccountScope guest() {
    return {"", "guest"};
}

// A current, empty history with recording switched on.
inline fs::path make_history(const TempDir& dir, const std::string& name = "history.db") {
    const fs::path db = dir.path() / name;
    std::string error;
    EXPECT_TRUE(ClipboardStore::open_or_upgrade(db, &error)) << error;
    exec_sql(db, "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)");
    return db;
}

}  // namespace Tesselink::Linux::ClipboardTesting
