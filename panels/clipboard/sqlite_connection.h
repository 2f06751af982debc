#pragma once

#include <string>

struct sqlite3;

namespace Tesselink::Linux {

// One SQLite database handle. Movable, not copyable; destruction closes it.
// Without a handle every operation fails without calling SQLite. Nothing is
// thrown. One thread at a time.
class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(SqliteConnection&& other) noexcept;
    SqliteConnection& operator=(SqliteConnection&& other) noexcept;
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Opens read-only, or read-write creating the file when missing. Fails at
    // once (leaving it alone) when a handle is already held. A failed open keeps
    // the handle SQLite produced so that the caller can read the error before
    // closing it. A busy timeout of 0 makes a locked database fail at once.
    [[nodiscard]] bool open(const std::string& path, bool read_only, int busy_timeout_ms);
    // Read-write; a missing file is an error, never created.
    [[nodiscard]] bool open_existing(const std::string& path, int busy_timeout_ms);

    // Runs SQL text with no callback; true on SQLITE_OK.
    [[nodiscard]] bool exec(const char* sql);

    // SQLite's message for the handle, or "SQLite connection unavailable".
    [[nodiscard]] std::string error_message() const;
    // sqlite3_errcode of the handle (primary code); SQLITE_MISUSE without one.
    [[nodiscard]] int error_code() const;

    void close() noexcept;
    // Borrowed; absent after close.
    [[nodiscard]] sqlite3* handle() const { return db_; }

private:
    [[nodiscard]] bool open_with_flags(const std::string& path, int flags, int busy_timeout_ms);

    sqlite3* db_ = nullptr;
};

}  // namespace Tesselink::Linux
