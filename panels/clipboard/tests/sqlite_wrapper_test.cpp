/*
 * Exercises the SQLite connection and statement wrappers against the real library, in memory or in
 * files under a temporary directory. Connection tests pin down which failures leave a handle
 * behind and which message and code can then be read. Statement tests prepare on an open
 * connection, bind, step to a row and read columns back, and look closely at what stays recorded
 * after a failure. Where a case could pass for the wrong reason, the database is first put in a
 * state that leaves only one cause.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "panels/clipboard/sqlite_connection.h"
#include "panels/clipboard/sqlite_statement.h"
#include "panels/clipboard/tests/clipboard_test_support.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::TempDir;

// Uses EXPECT because ASSERT needs a function returning void; a failed open is reported and the
// connection is still returned. Each call yields a separate empty database, since ":memory:" is
// private to its connection.
SqliteConnection open_memory() {
    SqliteConnection connection;
    EXPECT_TRUE(connection.open(":memory:", false, 0));
    return connection;
}

TEST(SqliteConnection, SecondOpenFailsAndKeepsTheFirstHandle) {
    TempDir dir;
    SqliteConnection connection;
    ASSERT_TRUE(connection.open((dir.path() / "a.db").string(), false, 0));
    sqlite3* first = connection.handle();
    EXPECT_FALSE(connection.open((dir.path() / "b.db").string(), false, 0));
    EXPECT_EQ(connection.handle(), first);
    // The same pointer value alone would not show that the first database is still usable, so a
    // statement is run through it as well.
    EXPECT_TRUE(connection.exec("CREATE TABLE t(x)"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.db"));
}

TEST(SqliteConnection, FailedOpenKeepsTheHandleForItsMessageUntilClosed) {
    TempDir dir;
    SqliteConnection connection;
    // The parent directory "missing" is never created, so SQLite has nowhere to put the file.
    // SQLite hands out a handle even when opening fails: it carries the error text and still has
    // to be closed.
    EXPECT_FALSE(connection.open((dir.path() / "missing" / "x.db").string(), false, 0));
    ASSERT_NE(connection.handle(), nullptr);
    EXPECT_EQ(connection.error_message(), "unable to open database file");
    EXPECT_EQ(connection.error_code(), SQLITE_CANTOPEN);
    connection.close();
    EXPECT_EQ(connection.handle(), nullptr);
    // With the handle gone there is no SQLite message to ask for, and the wrapper answers with its
    // own fixed text.
    EXPECT_EQ(connection.error_message(), "SQLite connection unavailable");
}

TEST(SqliteConnection, OpenExistingNeverCreatesAndReadOnlyRefusesWrites) {
    TempDir dir;
    const std::string path = (dir.path() / "x.db").string();
    SqliteConnection missing;
    EXPECT_FALSE(missing.open_existing(path, 0));
    // A failed attempt must not leave an empty file behind, or the next attempt to open an
    // existing database would succeed on it.
    EXPECT_FALSE(std::filesystem::exists(path));

    SqliteConnection writer;
    ASSERT_TRUE(writer.open(path, false, 0));
    // The table has to exist before the reader tries its INSERT. Without it the statement would
    // fail to compile with SQLITE_ERROR and never reach the read-only check.
    ASSERT_TRUE(writer.exec("CREATE TABLE t(x)"));
    SqliteConnection reader;
    ASSERT_TRUE(reader.open(path, true, 0));
    EXPECT_FALSE(reader.exec("INSERT INTO t VALUES(1)"));
    EXPECT_EQ(reader.error_code(), SQLITE_READONLY);
}

TEST(SqliteConnection, PathWithANulByteIsRefusedBeforeSqliteSeesIt) {
    TempDir dir;
    SqliteConnection connection;
    // std::string keeps the NUL and the tail, but a C string ends at the NUL: passed on as it is,
    // this path would open "a.db" and silently drop "tail". Unlike a failed open inside SQLite,
    // the refusal leaves no handle.
    const std::string path = (dir.path() / "a.db").string() + std::string(1, '\0') + "tail";
    EXPECT_FALSE(connection.open(path, false, 0));
    EXPECT_EQ(connection.handle(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a.db"));
}

TEST(SqliteConnection, WithoutAHandleEveryOperationFails) {
    SqliteConnection connection;
    EXPECT_FALSE(connection.exec("SELECT 1"));
    EXPECT_EQ(connection.error_message(), "SQLite connection unavailable");
    SqliteStatement statement;
    EXPECT_FALSE(statement.prepare(connection, "SELECT 1"));
    // No connection exists to ask for an error, so the code is SQLITE_MISUSE and the text is the
    // library's generic one for that code.
    EXPECT_EQ(statement.result_code(), SQLITE_MISUSE);
    EXPECT_EQ(statement.message(), sqlite3_errstr(SQLITE_MISUSE));
    EXPECT_FALSE(statement.prepare16(connection, u"SELECT 1", 8));
    EXPECT_EQ(statement.result_code(), SQLITE_MISUSE);
}

TEST(SqliteStatement, Prepare16AcceptsExactlyOneStatementFollowedOnlyBySpace) {
    struct Case {
        const char* name;
        std::u16string text;
        bool ok;
        int code;
    };
    // SQLite compiles the first statement and hands back the rest, so judging the rest is up to
    // the wrapper. SQLite's tokenizer knows only ASCII white space; accepting U+3000 and U+0085 is
    // a wider rule. For empty text or a lone comment SQLite reports success with no statement,
    // which has to become SQLITE_MISUSE here. Only the misspelt keyword yields SQLite's own
    // SQLITE_ERROR.
    const Case cases[] = {
        {"spaces and a line feed", u"SELECT 1   \n", true, SQLITE_OK},
        {"ideographic space and NEL", u"SELECT 1;\u3000\u0085", true, SQLITE_OK},
        {"two statements", u"SELECT 1;SELECT 2", false, SQLITE_MISUSE},
        {"empty", u"", false, SQLITE_MISUSE},
        {"only a comment", u"-- nothing", false, SQLITE_MISUSE},
        {"a NUL unit", std::u16string(u"SELECT 1") + u'\0' + u" ", false, SQLITE_MISUSE},
        {"syntax error", u"SELEC 1", false, SQLITE_ERROR},
    };
    SqliteConnection connection = open_memory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh statement for each case keeps the code and message of one case from showing up
        // in the next.
        SqliteStatement statement;
        EXPECT_EQ(statement.prepare16(connection, c.text.data(), c.text.size()), c.ok);
        EXPECT_EQ(statement.result_code(), c.code);
        EXPECT_EQ(statement.valid(), c.ok);
        // The message is empty exactly when preparing succeeded, so callers can take a non-empty
        // one as a sign of failure.
        EXPECT_EQ(statement.message().empty(), c.ok);
    }
}

TEST(SqliteStatement, Prepare16ReadsOnlyTheGivenUnits) {
    // "SELECT 1" given as the first 8 units of "SELECT 12": in a heap block of exactly
    // those units, where a read of one more is outside it (which the sanitizer
    // reports), and followed by the "2" and a NUL, where reading on to the NUL would
    // prepare "SELECT 12".
    const std::u16string source = u"SELECT 12";
    struct Case {
        const char* name;
        std::vector<char16_t> units;
    };
    // The source has nine units, so taking ten from c_str() includes its terminating NUL, the last
    // element that may be read there.
    const Case cases[] = {
        {"an exact heap block", std::vector<char16_t>(source.begin(), source.begin() + 8)},
        {"more units after them", std::vector<char16_t>(source.c_str(), source.c_str() + 10)},
    };
    SqliteConnection connection = open_memory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SqliteStatement statement;
        ASSERT_TRUE(statement.prepare16(connection, c.units.data(), 8));
        ASSERT_EQ(statement.step(), SQLITE_ROW);
        EXPECT_EQ(statement.column_int64(0), 1);
    }
}

TEST(SqliteStatement, EmptyTextBindsTheEmptyStringNotNull) {
    SqliteConnection connection = open_memory();
    SqliteStatement statement;
    ASSERT_TRUE(statement.prepare(connection, "SELECT ?1 IS NULL, ?1 = '', typeof(?1)"));
    // A default string_view has a null data pointer, and sqlite3_bind_text turns a null pointer
    // into SQL NULL. The columns would then read 1, NULL and "null" instead of 0, 1 and "text".
    ASSERT_TRUE(statement.bind_text(1, std::string_view{}));
    ASSERT_EQ(statement.step(), SQLITE_ROW);
    EXPECT_EQ(statement.column_int64(0), 0);
    EXPECT_EQ(statement.column_int64(1), 1);
    EXPECT_EQ(statement.column_text(2), "text");
}

TEST(SqliteStatement, ValuesRoundTripThroughEveryAlternative) {
    struct Case {
        const char* name;
        SqliteValue value;
        const char* type;
    };
    // The smallest integer is written as a subtraction because 9223372036854775808 does not fit a
    // signed 64-bit literal. U+1F600 lies outside the basic plane and takes two char16_t units.
    // The blob holds a zero byte, which must not end it. SQLite returns a null pointer for an
    // empty blob, so a reader has to go by the column type to tell it from NULL.
    const Case cases[] = {
        {"null", std::monostate{}, "null"},
        {"integer", std::int64_t{-9223372036854775807 - 1}, "integer"},
        {"double", 2.5, "real"},
        {"text", std::u16string(u"剪贴板 \U0001F600"), "text"},
        {"empty text", std::u16string(), "text"},
        {"blob", std::vector<std::uint8_t>{0, 1, 255}, "blob"},
        {"empty blob", std::vector<std::uint8_t>{}, "blob"},
    };
    SqliteConnection connection = open_memory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SqliteStatement statement;
        ASSERT_TRUE(statement.prepare(connection, "SELECT ?1, typeof(?1)"));
        ASSERT_TRUE(statement.bind(1, c.value));
        ASSERT_EQ(statement.step(), SQLITE_ROW);
        EXPECT_EQ(statement.column(0), c.value);
        // typeof shows what SQLite itself received, which catches a value bound as the wrong type
        // and converted back on reading.
        EXPECT_EQ(statement.column_text(1), c.type);
    }
}

TEST(SqliteStatement, ColumnsAreAbsentWithoutACurrentRow) {
    SqliteConnection connection = open_memory();
    SqliteStatement statement;
    ASSERT_TRUE(statement.prepare(connection, "SELECT 'a', 7"));
    // Prepared but not yet stepped: the columns exist, but there is no row to read from.
    EXPECT_FALSE(statement.column(0).has_value());
    ASSERT_EQ(statement.step(), SQLITE_ROW);
    EXPECT_EQ(statement.column(0), SqliteValue{std::u16string(u"a")});
    EXPECT_EQ(statement.column_text_if_text(0), "a");
    // Column 1 holds the integer 7, and this accessor gives nothing for it instead of converting
    // it to "7". Column 2 is one past the end.
    EXPECT_FALSE(statement.column_text_if_text(1).has_value());
    EXPECT_FALSE(statement.column_text_if_text(2).has_value());
    EXPECT_FALSE(statement.column(2).has_value());
    EXPECT_FALSE(statement.column(-1).has_value());
    ASSERT_TRUE(statement.reset());
    EXPECT_EQ(statement.step_state(), 0);
    EXPECT_FALSE(statement.column(0).has_value());
    EXPECT_FALSE(statement.column_text_if_text(0).has_value());
    // Names belong to the compiled statement and not to a row, so they outlast the reset. Without
    // AS, SQLite uses the expression's own text, quotes included.
    EXPECT_EQ(statement.column_names(), (std::vector<std::u16string>{u"'a'", u"7"}));
}

TEST(SqliteStatement, RecordsOnlyPrepareStepValueBindsAndTheRecordingReset) {
    SqliteConnection connection = open_memory();
    // With 1 already stored under UNIQUE, inserting 1 again gives a step failure with a known code
    // and message.
    ASSERT_TRUE(connection.exec("CREATE TABLE t(x UNIQUE)"));
    ASSERT_TRUE(connection.exec("INSERT INTO t VALUES(1)"));
    SqliteStatement statement;
    ASSERT_TRUE(statement.prepare(connection, "INSERT INTO t VALUES(?)"));
    ASSERT_TRUE(statement.bind_int(1, 1));
    EXPECT_EQ(statement.step(), SQLITE_CONSTRAINT);
    EXPECT_EQ(statement.result_code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(statement.message(), "UNIQUE constraint failed: t.x");

    // Plain binds and plain resets leave the failure recorded.
    EXPECT_FALSE(statement.bind_int(5, 1));
    statement.reset_only();
    EXPECT_EQ(statement.result_code(), SQLITE_CONSTRAINT);

    // Parameter 5 of a statement with one parameter. The reset above matters: SQLite answers a
    // bind on a stepped statement that was not reset with SQLITE_MISUSE, not SQLITE_RANGE.
    EXPECT_FALSE(statement.bind(5, SqliteValue{std::int64_t{1}}));
    EXPECT_EQ(statement.result_code(), SQLITE_RANGE);
    EXPECT_EQ(statement.message(), sqlite3_errstr(SQLITE_RANGE));

    // This reset records its own result, so SQLITE_OK replaces the SQLITE_RANGE left by the bind.
    EXPECT_TRUE(statement.reset_recorded());
    EXPECT_EQ(statement.result_code(), SQLITE_OK);
    EXPECT_TRUE(statement.message().empty());
    ASSERT_TRUE(statement.bind_int64(1, 2));
    EXPECT_EQ(statement.step(), SQLITE_DONE);
    EXPECT_EQ(statement.changes(), 1);
    // The rejected insert stored nothing, so the table held only rowid 1 and the new row gets 2.
    EXPECT_EQ(statement.last_insert_rowid(), 2);

    // After finalize each call must answer with its failure value; even the change count goes back
    // to 0 from 1.
    statement.finalize();
    EXPECT_FALSE(statement.valid());
    EXPECT_EQ(statement.step(), SQLITE_MISUSE);
    EXPECT_EQ(statement.changes(), 0);
    EXPECT_FALSE(statement.reset());
    EXPECT_FALSE(statement.reset_recorded());
    EXPECT_EQ(statement.parameter_count(), 0);
    EXPECT_FALSE(statement.column_text(0).has_value());
}

TEST(SqliteStatement, BindColumnCopiesTheOtherStatementsValue) {
    SqliteConnection connection = open_memory();
    SqliteStatement source;
    // The blob starts with a zero byte, so a copy that treated it as a C string would come out
    // empty.
    ASSERT_TRUE(source.prepare(connection, "SELECT x'00ff', 3"));
    ASSERT_EQ(source.step(), SQLITE_ROW);
    SqliteStatement target;
    ASSERT_TRUE(target.prepare(connection, "SELECT typeof(?1), hex(?1), ?2"));
    // ?1 appears twice but is one parameter, so the count is 2 and not 3.
    EXPECT_EQ(target.parameter_count(), 2);
    // Parameters count from 1 and columns from 0: the source's column 0 goes to ?1. The source
    // must be standing on a row, hence the step before.
    ASSERT_TRUE(target.bind_column(1, source, 0));
    ASSERT_TRUE(target.bind_column(2, source, 1));
    ASSERT_EQ(target.step(), SQLITE_ROW);
    EXPECT_EQ(target.column_text(0), "blob");
    EXPECT_EQ(target.column_text(1), "00FF");
    EXPECT_EQ(target.column_int64(2), 3);
    SqliteStatement absent;
    EXPECT_FALSE(target.bind_column(1, absent, 0));
}

}  // namespace
}  // namespace Tesselink::Linux
