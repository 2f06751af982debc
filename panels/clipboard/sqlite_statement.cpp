/*
 * Wraps one prepared SQLite statement: prepare it, bind values, step, read columns, then reset or
 * prepare again. Two styles sit side by side. Calls that go through record() keep the result code
 * and message for later reading, while the plain bind and reset calls only return a bool.
 * step_state_ remembers the last step, so that the checked column readers answer only while a row
 * is current.
 */
#include "panels/clipboard/sqlite_statement.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/ini_codec.h"

namespace Tesselink::Linux {
namespace {

// sqlite3_prepare16_v2 takes the length as an int of bytes.
constexpr std::size_t kMaxPrepareUnits = 1073741822;
// Doubled to bytes this is 2147483646, which still fits an int; one unit more would overflow.
constexpr std::size_t kMaxBindUnits = 1073741823;

}  // namespace

SqliteStatement::~SqliteStatement() {
    finalize();
}

// Must follow the failing call directly, because another call on the same connection can replace
// SQLite's message.
bool SqliteStatement::record(int code) {
    result_code_ = code;
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) {
        message_.clear();
        return true;
    }
    const int primary = code & 0xff;
    // This class reports some of these codes itself without calling SQLite, so the connection's
    // message could belong to an earlier call. The fixed text for the code is used instead.
    if (db_ == nullptr || primary == SQLITE_TOOBIG || primary == SQLITE_MISUSE ||
        primary == SQLITE_RANGE) {
        message_ = sqlite3_errstr(code);
    } else {
        message_ = sqlite3_errmsg(db_);
    }
    return false;
}

bool SqliteStatement::prepare(const SqliteConnection& connection, const char* sql) {
    finalize();
    // Set after finalize(), which clears it. The handle is borrowed from the connection and kept
    // for error messages, changes() and last_insert_rowid().
    db_ = connection.handle();
    if (db_ == nullptr) return record(SQLITE_MISUSE);
    return record(sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr));
}

bool SqliteStatement::prepare16(const SqliteConnection& connection, const char16_t* text,
                                std::size_t units) {
    finalize();
    db_ = connection.handle();
    if (db_ == nullptr) return record(SQLITE_MISUSE);
    // SQLite would stop at an embedded NUL and silently drop the rest of the text, so such text is
    // refused.
    if (units > 0 && (text == nullptr || std::find(text, text + units, u'\0') != text + units)) {
        return record(SQLITE_MISUSE);
    }
    if (units > kMaxPrepareUnits) return record(SQLITE_TOOBIG);
    // Exactly the given units: the text need not be terminated, so SQLite must
    // not look for a terminator past them.
    const void* tail = nullptr;
    static const char16_t kEmpty = u'\0';
    const char16_t* start = units == 0 ? &kEmpty : text;
    const int rc = sqlite3_prepare16_v2(db_, start, static_cast<int>(units * 2), &stmt_, &tail);
    if (rc != SQLITE_OK) return record(rc);
    // SQLite compiles only the first statement and points tail past it. "SELECT 1; SELECT 2" is
    // refused because of the rest, while trailing white space is accepted. Empty or comment-only
    // text yields no statement and is refused too.
    bool only_space = stmt_ != nullptr;
    if (only_space && tail != nullptr) {
        for (auto* unit = static_cast<const char16_t*>(tail); unit < start + units; ++unit) {
            if (!Storage::is_unicode_space(*unit)) {
                only_space = false;
                break;
            }
        }
    }
    if (!only_space) {
        // finalize() clears db_, so it is put back, leaving the same state as after a syntax
        // error.
        sqlite3* db = db_;
        finalize();
        db_ = db;
        return record(SQLITE_MISUSE);
    }
    return record(SQLITE_OK);
}

int SqliteStatement::step() {
    const int rc = stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_);
    step_state_ = rc;
    record(rc);
    return rc;
}

bool SqliteStatement::reset() {
    step_state_ = 0;
    if (stmt_ == nullptr) return false;
    // sqlite3_reset() repeats the error of a failed last step. In that case this returns false and
    // leaves the bindings in place.
    if (sqlite3_reset(stmt_) != SQLITE_OK) return false;
    return sqlite3_clear_bindings(stmt_) == SQLITE_OK;
}

bool SqliteStatement::reset_recorded() {
    step_state_ = 0;
    if (stmt_ == nullptr) return record(SQLITE_MISUSE);
    // The return value is ignored because it only repeats the last step's error, which step() has
    // already recorded.
    sqlite3_reset(stmt_);
    return record(sqlite3_clear_bindings(stmt_));
}

// Keeps the bindings, so the statement can be run again with the same values.
void SqliteStatement::reset_only() {
    if (stmt_ != nullptr) sqlite3_reset(stmt_);
    step_state_ = 0;
}

bool SqliteStatement::bind_int(int index, std::int32_t value) {
    return stmt_ != nullptr && sqlite3_bind_int(stmt_, index, value) == SQLITE_OK;
}

bool SqliteStatement::bind_int64(int index, std::int64_t value) {
    return stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool SqliteStatement::bind_text(int index, std::string_view text) {
    if (stmt_ == nullptr) return false;
    // A null data pointer would bind NULL instead of the empty string.
    const char* data = text.empty() ? "" : text.data();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away after the
    // call.
    return sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
           SQLITE_OK;
}

bool SqliteStatement::bind_column(int index, const SqliteStatement& other, int column) {
    if (stmt_ == nullptr || other.stmt_ == nullptr) return false;
    // Passes the value on with its SQLite type, without a conversion. The other statement must be
    // on a row.
    return sqlite3_bind_value(stmt_, index, sqlite3_column_value(other.stmt_, column)) == SQLITE_OK;
}

bool SqliteStatement::bind(int index, const SqliteValue& value) {
    if (stmt_ == nullptr) return record(SQLITE_MISUSE);
    // The case numbers are positions in the variant, so reordering the alternatives of SqliteValue
    // would break them. The default is reached by a variant left without a value.
    switch (value.index()) {
        case 0:
            return record(sqlite3_bind_null(stmt_, index));
        case 1:
            return record(sqlite3_bind_int64(stmt_, index, std::get<1>(value)));
        case 2:
            return record(sqlite3_bind_double(stmt_, index, std::get<2>(value)));
        case 3: {
            const auto& text = std::get<3>(value);
            if (text.size() > kMaxBindUnits) return record(SQLITE_TOOBIG);
            const char16_t* data = text.empty() ? u"" : text.data();
            return record(sqlite3_bind_text16(stmt_, index, data, static_cast<int>(text.size() * 2),
                                              SQLITE_TRANSIENT));
        }
        case 4: {
            const auto& blob = std::get<4>(value);
            // An empty vector may have a null data pointer, which would bind NULL instead of an
            // empty blob.
            if (blob.empty()) return record(sqlite3_bind_zeroblob(stmt_, index, 0));
            return record(
                sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
        }
        default:
            return record(SQLITE_MISUSE);
    }
}

int SqliteStatement::parameter_count() const {
    return stmt_ == nullptr ? 0 : sqlite3_bind_parameter_count(stmt_);
}

std::int64_t SqliteStatement::column_int64(int column) const {
    return stmt_ == nullptr ? 0 : sqlite3_column_int64(stmt_, column);
}

// Absent only without a statement; SQL NULL gives an empty view, like an empty string. The view
// points into SQLite's memory and ends with the next step, reset or finalize.
std::optional<std::string_view> SqliteStatement::column_text(int column) const {
    if (stmt_ == nullptr) return std::nullopt;
    const auto* text = sqlite3_column_text(stmt_, column);
    // Asked after the text, since fetching the text may convert the value and change its length.
    const int bytes = sqlite3_column_bytes(stmt_, column);
    if (text == nullptr || bytes <= 0) return std::string_view{};
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

std::optional<std::string_view> SqliteStatement::column_text_if_text(int column) const {
    // The type is checked before column_text(), because a conversion there would make the type
    // unreliable.
    if (stmt_ == nullptr || step_state_ != SQLITE_ROW || column < 0 ||
        column >= sqlite3_column_count(stmt_) ||
        sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
        return std::nullopt;
    }
    return column_text(column);
}

std::optional<SqliteValue> SqliteStatement::column(int column) const {
    if (stmt_ == nullptr || step_state_ != SQLITE_ROW || column < 0 ||
        column >= sqlite3_column_count(stmt_)) {
        return std::nullopt;
    }
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return SqliteValue{static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column))};
        case SQLITE_FLOAT:
            return SqliteValue{sqlite3_column_double(stmt_, column)};
        case SQLITE_TEXT: {
            const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(stmt_, column));
            const int bytes = sqlite3_column_bytes16(stmt_, column);
            if (text == nullptr || bytes <= 0) return SqliteValue{std::u16string{}};
            // The length comes in bytes, so 6 bytes make 3 units. The string is a copy and
            // outlives the row.
            return SqliteValue{std::u16string(text, static_cast<std::size_t>(bytes) / 2)};
        }
        case SQLITE_BLOB: {
            const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
            const int bytes = sqlite3_column_bytes(stmt_, column);
            if (blob == nullptr || bytes <= 0) return SqliteValue{std::vector<std::uint8_t>{}};
            return SqliteValue{std::vector<std::uint8_t>(blob, blob + bytes)};
        }
        default:
            return SqliteValue{std::monostate{}};
    }
}

std::vector<std::u16string> SqliteStatement::column_names() const {
    std::vector<std::u16string> names;
    if (stmt_ == nullptr) return names;
    const int count = sqlite3_column_count(stmt_);
    for (int i = 0; i < count; ++i) {
        const auto* name = static_cast<const char16_t*>(sqlite3_column_name16(stmt_, i));
        // SQLite returns null when it runs out of memory; an empty name then keeps the positions
        // aligned with the columns.
        names.emplace_back(name == nullptr ? u"" : name);
    }
    return names;
}

std::int64_t SqliteStatement::changes() const {
    // Counted per connection, so read it before another statement on the same connection changes
    // rows.
    return db_ == nullptr ? 0 : sqlite3_changes(db_);
}

std::int64_t SqliteStatement::last_insert_rowid() const {
    return db_ == nullptr ? 0 : sqlite3_last_insert_rowid(db_);
}

// Leaves the recorded code and message alone, so an error can still be read afterwards. Repeated
// calls do nothing more.
void SqliteStatement::finalize() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    db_ = nullptr;
    step_state_ = 0;
}

}  // namespace Tesselink::Linux
