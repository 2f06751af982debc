#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "panels/clipboard/sqlite_connection.h"

namespace Tesselink::Linux {

// Test seams of the upgrade; production passes none.
struct ClipboardUpgradeSeams {
    // Runs in place of the duplicate removal and returns its SQLite result code.
    std::function<int(SqliteConnection&)> run_dedup;
};

// The file needs no upgrade: schema version 5, duplicate removal of version 2
// done and nothing changed since. Any error reads as "not current".
[[nodiscard]] bool clipboard_schema_current(SqliteConnection& connection);

// Brings the file to the current schema inside the caller's transaction; every
// statement is idempotent. On failure `error`, when given and still empty,
// receives SQLite's message.
[[nodiscard]] bool upgrade_clipboard_schema(SqliteConnection& connection, std::string* error,
                                            const ClipboardUpgradeSeams* seams = nullptr);

// The cloud tables, indexes, triggers and journal back-fill inside their own
// savepoint, rolled back to it on failure.
[[nodiscard]] bool upgrade_cloud_schema(SqliteConnection& connection);

// `table` and `column` must be constants of this code: the table name is part
// of the SQL text.
[[nodiscard]] bool clipboard_has_column(SqliteConnection& connection, const char* table,
                                        const char* column);
// Adds a column of the fixed list to "clipboard" unless it exists.
[[nodiscard]] bool add_clipboard_column(SqliteConnection& connection, const char* column,
                                        const char* declaration);

// MD5 of the bytes as 32 lower-case hexadecimal digits; empty when no digest
// can be made (4 GiB or more, or a digest failure).
[[nodiscard]] std::string md5_hex(std::string_view bytes);

}  // namespace Tesselink::Linux
