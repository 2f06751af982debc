#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "panels/clipboard/sqlite_connection.h"

struct sqlite3_stmt;

namespace Tesselink::Linux {

// One column or parameter value: null, integer, double, UTF-16 text, blob.
using SqliteValue =
    std::variant<std::monostate, std::int64_t, double, std::u16string, std::vector<std::uint8_t>>;

// One prepared statement. It borrows its connection's handle and must not
// outlive that connection. It keeps the result code and message of its last
// recorded operation (prepare, step, bind of a value, the recording reset);
// binds of other kinds and column reads never change them. Nothing is thrown.
class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // UTF-8 text up to its NUL. A statement held before is finalized first.
    bool prepare(const SqliteConnection& connection, const char* sql);
    // Exactly one statement of `units` UTF-16 units; only White_Space may follow
    // it. Empty, comment-only or several statements give SQLITE_MISUSE.
    bool prepare16(const SqliteConnection& connection, const char16_t* text, std::size_t units);

    // The code becomes the step state and is recorded.
    int step();
    // Resets and clears the bindings; the step state becomes 0. Not recorded.
    bool reset();
    // As reset, recording the result of the clearing.
    bool reset_recorded();
    // Only resets; the bindings stay.
    void reset_only();

    bool bind_int(int index, std::int32_t value);
    bool bind_int64(int index, std::int64_t value);
    // An empty text binds the empty string, never NULL.
    bool bind_text(int index, std::string_view text);
    // Binds column `column` of the current row of `other`.
    bool bind_column(int index, const SqliteStatement& other, int column);
    // Recorded.
    bool bind(int index, const SqliteValue& value);

    [[nodiscard]] int parameter_count() const;
    [[nodiscard]] std::int64_t column_int64(int column) const;
    // UTF-8 bytes, valid until the next step, reset or finalize. A NULL column
    // reads as empty text; absent without a statement.
    [[nodiscard]] std::optional<std::string_view> column_text(int column) const;
    // Only on a current row, for an existing column of type TEXT.
    [[nodiscard]] std::optional<std::string_view> column_text_if_text(int column) const;
    // Only on a current row, for an existing column.
    [[nodiscard]] std::optional<SqliteValue> column(int column) const;
    [[nodiscard]] std::vector<std::u16string> column_names() const;

    [[nodiscard]] std::int64_t changes() const;
    [[nodiscard]] std::int64_t last_insert_rowid() const;

    void finalize();

    [[nodiscard]] bool valid() const { return stmt_ != nullptr; }
    [[nodiscard]] int step_state() const { return step_state_; }
    [[nodiscard]] int result_code() const { return result_code_; }
    [[nodiscard]] const std::string& message() const { return message_; }

private:
    bool record(int code);

    sqlite3* db_ = nullptr;         // borrowed from the connection
    sqlite3_stmt* stmt_ = nullptr;  // owned
    int step_state_ = 0;
    int result_code_ = 0;
    std::string message_;
};

}  // namespace Tesselink::Linux
