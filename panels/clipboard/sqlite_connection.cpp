/*
 * Owns a single sqlite3 handle and passes calls on to SQLite while one is held. Both ways of
 * opening go through open_with_flags(), which refuses to replace a held handle, so a connection
 * must be closed before it is opened again, even after a failed attempt.
 */
#include "panels/clipboard/sqlite_connection.h"

#include <sqlite3.h>

#include <utility>

namespace Tesselink::Linux {

SqliteConnection::~SqliteConnection() {
    close();
}

SqliteConnection::SqliteConnection(SqliteConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

SqliteConnection& SqliteConnection::operator=(SqliteConnection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

bool SqliteConnection::open(const std::string& path, bool read_only, int busy_timeout_ms) {
    return open_with_flags(
        path, read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
        busy_timeout_ms);
}

bool SqliteConnection::open_existing(const std::string& path, int busy_timeout_ms) {
    return open_with_flags(path, SQLITE_OPEN_READWRITE, busy_timeout_ms);
}

bool SqliteConnection::open_with_flags(const std::string& path, int flags, int busy_timeout_ms) {
    if (db_ != nullptr) return false;
    // SQLite reads the name up to its first NUL: a cut name would open another file.
    if (path.find('\0') != std::string::npos) return false;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) return false;
    // If this fails, the database is open although the result is false; the handle stays until
    // close().
    return sqlite3_busy_timeout(db_, busy_timeout_ms) == SQLITE_OK;
}

bool SqliteConnection::exec(const char* sql) {
    if (db_ == nullptr) return false;
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string SqliteConnection::error_message() const {
    if (db_ == nullptr) return "SQLite connection unavailable";
    return sqlite3_errmsg(db_);
}

int SqliteConnection::error_code() const {
    if (db_ == nullptr) return SQLITE_MISUSE;
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
    return sqlite3_errcode(db_) & 0xff;
}

void SqliteConnection::close() noexcept {
    if (db_ == nullptr) return;
    // With statements still unfinalized, this variant defers the release until the last one is
    // finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

}  // namespace Tesselink::Linux
