/*
 * Checks how the history database is created, upgraded and kept consistent by its triggers. The
 * tests build a file in some earlier or current state, run the upgrade and read the result back
 * through separate queries. Changes made in between come from another process, so they depend on
 * triggers stored in the file and not on code of the panel. The removal of duplicates links the
 * two halves: triggers set `localDedupDirty`, and the next upgrade removes the duplicates and
 * clears it. The lock and failure tests open the connection and transaction themselves and replace
 * the removal step through `ClipboardUpgradeSeams`.
 */
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "panels/clipboard/clipboard_schema.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_statement.h"
#include "panels/clipboard/tests/clipboard_test_support.h"

namespace Tesselink::Linux {
namespace {

using namespace ClipboardTesting;
using Rows = std::vector<std::string>;

// Sorted by key, so the rows can be compared as a whole list. The query helpers join columns with
// `|` and print a null as `NULL`.
constexpr const char* kPreferences = "SELECT key,value FROM clipboard_preferences ORDER BY key";
constexpr const char* kDirty =
    "SELECT value FROM clipboard_preferences WHERE key='localDedupDirty'";

bool upgrade(const fs::path& db, std::string* error = nullptr) {
    std::string ignored;
    return ClipboardStore::open_or_upgrade(db, error != nullptr ? error : &ignored);
}

// The change counter of the database header: every committed write moves it.
std::string change_counter(const fs::path& db) {
    std::ifstream file(db, std::ios::binary);
    // The header of an SQLite file is 100 bytes long. Bytes of a shorter file would stay zero
    // here.
    std::string header(100, '\0');
    file.read(header.data(), 100);
    // The counter is the four bytes at offset 24. They are only compared for equality, so they
    // stay undecoded.
    return header.substr(24, 4);
}

TEST(ClipboardSchema, NewFileMatchesTheSchemaScriptBuiltBySqlite) {
    TempDir dir;
    // Neither `sub` nor `dir` exists yet, so the upgrade has to create the missing parent
    // directories too.
    const fs::path db = dir.path() / "sub" / "dir" / "history.db";
    std::string error;
    ASSERT_TRUE(ClipboardStore::open_or_upgrade(db, &error)) << error;
    EXPECT_TRUE(error.empty());

    const fs::path reference = dir.path() / "reference.db";
    const auto built =
        run_shell("sqlite3 " + shell_quote(reference.string()) + " < " +
                  shell_quote(TESSELINK_CLIPBOARD_TEST_DATA "/clipboard_schema.sql"));
    ASSERT_EQ(built.status, 0) << built.output;
    // Both dumps come from the same tool, so any difference lies in the stored SQL text itself,
    // and the statements in the code must match the script to the letter.
    const std::string schema = sqlite3_tool(db, ".schema");
    EXPECT_EQ(schema, sqlite3_tool(reference, ".schema"));
    // Indexes that SQLite makes by itself for keys have no SQL text and are left out of the count.
    // The fixed numbers catch an index or trigger that was dropped from the code and the script
    // alike.
    EXPECT_EQ(query_one(db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND sql "
                        "IS NOT NULL"),
              "9");
    EXPECT_EQ(query_one(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger'"), "20");

    EXPECT_EQ(query_rows(db, kPreferences),
              (Rows{"localDedupDirty|0", "localDedupVersion|2", "nativeRemoteOriginVersion|1",
                    "viewSchemaVersion|5"}));
    EXPECT_EQ(query_rows(db, "SELECT key,value FROM clipboard_cloud_meta"),
              Rows{"journalVersion|1"});
    // A single row is expected, with id 1 and generation 1. The incarnation has 32 characters, and
    // the 0 from `GLOB` says that none lies outside 0-9 and A-F.
    const auto state = query_rows(db,
                                  "SELECT id,length(incarnation),incarnation GLOB "
                                  "'*[^0-9A-F]*',generation FROM clipboard_view_state");
    EXPECT_EQ(state, Rows{"1|32|0|1"});
}

TEST(ClipboardSchema, CurrentFileIsOpenedWithoutATransactionUntilAWriterChangesIt) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    ASSERT_TRUE(upgrade(db));
    const std::string incarnation = query_one(db, "SELECT incarnation FROM clipboard_view_state");
    // Taken before the other process starts, so that opening a current file can be shown to have
    // written nothing.
    const std::string counter = change_counter(db);

    {
        // With another process holding the write lock, an upgrade would wait 5 s
        // and fail; the check of a current file only reads.
        Peers::FrontEndPeerProcess holder(TESSELINK_CLIPBOARD_WRITER,
                                          {db.string(), "begin", "ready", "wait", "commit"});
        // The holder reports ready only after its `begin`, so the lock is held by the time the
        // file is opened.
        ASSERT_TRUE(wait_ready(holder));
        std::string error;
        EXPECT_TRUE(ClipboardStore::open_or_upgrade(db, &error)) << error;
        // The end of its input releases the holder from `wait`; it then commits a transaction in
        // which it changed nothing.
        holder.close_input();
        EXPECT_EQ(holder.wait_exit(std::chrono::seconds(30)), 0);
    }
    EXPECT_EQ(change_counter(db), counter);

    // Two equal texts set the flag through the insert trigger, so the next upgrade has work to do
    // although the schema is current.
    const auto inserted = run_writer(db, {"insert", "content=same", "insert", "content=same"});
    ASSERT_EQ(inserted.status, 0);
    EXPECT_EQ(query_one(db, kDirty), "1");
    ASSERT_TRUE(upgrade(db));
    // Of two equal plain rows the newer one, id 2, stays.
    EXPECT_EQ(query_rows(db, "SELECT id,content FROM clipboard"), Rows{"2|same"});
    EXPECT_EQ(query_rows(db, kPreferences),
              (Rows{"localDedupDirty|0", "localDedupVersion|2", "nativeRemoteOriginVersion|1",
                    "viewSchemaVersion|5"}));
    // The incarnation belongs to the file for its whole life: an upgrade that writes must not make
    // a new one.
    EXPECT_EQ(query_one(db, "SELECT incarnation FROM clipboard_view_state"), incarnation);
}

TEST(ClipboardSchema, SixColumnFileGainsTheColumnsWithTheirDefaults) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    // An early form of the table, with no preferences and no version to go by, so the upgrade has
    // to work from the columns it finds.
    exec_sql(db,
             "CREATE TABLE clipboard (id INTEGER PRIMARY KEY AUTOINCREMENT,client_type "
             "TEXT,content TEXT,md5 TEXT,time INTEGER,sync_status INTEGER DEFAULT 0);"
             "INSERT INTO clipboard(client_type,content,md5,time) VALUES('pc','old','m',5)");
    ASSERT_TRUE(upgrade(db));
    // The old values stay and the added columns get their defaults: revision 1, fixed position -1
    // for a row that is not pinned, and 0 for the order and category fields. `quote` shows that
    // the scope is an empty text and not a null.
    EXPECT_EQ(query_rows(db,
                         "SELECT id,client_type,content,time,sync_status,revision,"
                         "fixed_position,top_order,derived_category,derived_version,"
                         "quote(cloud_scope) FROM clipboard"),
              Rows{"1|pc|old|5|0|1|-1|0|0|0|''"});
}

TEST(ClipboardSchema, LegacyRowsAreImportedOnceUnderFreeIds) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    exec_sql(db,
             "CREATE TABLE clipboard (id INTEGER PRIMARY KEY AUTOINCREMENT,client_type "
             "TEXT,content TEXT,md5 TEXT,time INTEGER,sync_status INTEGER DEFAULT 0);"
             "INSERT INTO clipboard(id,client_type,content,time) VALUES(1,'pc','kept',9);"
             "CREATE TABLE clipboard_history(id INTEGER PRIMARY KEY,content TEXT,timestamp "
             "INTEGER);"
             "INSERT INTO clipboard_history VALUES(1,'a',100),(2,NULL,200),(5,'c',300)");
    ASSERT_TRUE(upgrade(db));
    // Legacy row 1 finds its id taken by the existing row and moves to 2, which is free because
    // legacy row 2 has no content and is skipped. Row 5 keeps its id. Imported rows get the client
    // type `legacy` and a computed digest, while the row that was already there keeps its null
    // digest.
    EXPECT_EQ(query_rows(db,
                         "SELECT id,client_type,content,md5,time,sync_status FROM clipboard "
                         "ORDER BY id"),
              (Rows{"1|pc|kept|NULL|9|0", "2|legacy|a|0cc175b9c0f1b6a831c399e269772661|100|0",
                    "5|legacy|c|4a8a08f09d37b73795649038408b5f33|300|0"}));
    EXPECT_EQ(query_one(db, "SELECT value FROM clipboard_preferences WHERE key='legacyMigrated'"),
              "1");

    // Once marked, the legacy table is never read again.
    exec_sql(db,
             "INSERT INTO clipboard_history VALUES(7,'late',400);"
             "UPDATE clipboard_preferences SET value=1 WHERE key='localDedupDirty'");
    // The flag was set to 1 so that this upgrade does real work. Otherwise the file would count as
    // current, and the test would not show that the marker stops a second import.
    ASSERT_TRUE(upgrade(db));
    EXPECT_EQ(query_one(db, "SELECT COUNT(*) FROM clipboard WHERE content='late'"), "0");
}

TEST(ClipboardSchema, DuplicateRemovalKeepsTheNewestOrOnlyThePinnedAndTopped) {
    struct Case {
        // In `writes` each `insert` starts a new row and the `key=value` words after it belong to
        // that row. Ids therefore follow the order of the inserts, and `kept` lists those that
        // must remain.
        const char* name;
        std::vector<std::string> writes;
        Rows kept;
    };
    // A fixed position of 0 or more means pinned, and a top order above 0 means topped. Once a
    // group of equal texts has such a row, its plain copies go and all marked ones stay: in the
    // third case 1 and 2 remain and 3 goes. Rows with a cloud scope or sync status 2 take no part,
    // so in the fourth case only 3 and 4 are compared and the newer one stays. Texts are compared
    // with regard to case.
    const Case cases[] = {
        {"three equal texts",
         {"insert", "content=t", "insert", "content=t", "insert", "content=t"},
         {"3|t"}},
        {"one of them pinned",
         {"insert", "content=t", "insert", "content=t", "fixed_position=4", "insert", "content=t"},
         {"2|t"}},
        {"one pinned and one topped",
         {"insert", "content=t", "top_order=1", "insert", "content=t", "fixed_position=0", "insert",
          "content=t"},
         {"1|t", "2|t"}},
        {"cloud-scoped and remote rows untouched",
         {"insert", "content=t", "cloud_scope=account:a", "insert", "content=t", "sync_status=2",
          "insert", "content=t", "insert", "content=t"},
         {"1|t", "2|t", "4|t"}},
        {"different texts",
         {"insert", "content=t", "insert", "content=T", "insert", "null_content=1"},
         {"1|t", "2|T", "3|NULL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path db = dir.path() / "history.db";
        ASSERT_TRUE(upgrade(db));
        ASSERT_EQ(run_writer(db, c.writes).status, 0);
        // The first upgrade gave the file its triggers, the writer set the flag through them, and
        // this second one does the removal.
        ASSERT_TRUE(upgrade(db));
        EXPECT_EQ(query_rows(db, "SELECT id,content FROM clipboard ORDER BY id"), c.kept);
        EXPECT_EQ(query_one(db, kDirty), "0");
    }
}

TEST(ClipboardSchema, RemoteOriginMigrationMarksAndroidRowsAndKeepsOneOfEach) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    exec_sql(db,
             "CREATE TABLE clipboard (id INTEGER PRIMARY KEY AUTOINCREMENT,client_type "
             "TEXT,content TEXT,md5 TEXT,time INTEGER,sync_status INTEGER DEFAULT 0);"
             "INSERT INTO clipboard(client_type,content) VALUES('Android','r'),('android','r'),"
             "('pc','r'),('ANDROID','s')");
    ASSERT_TRUE(upgrade(db));
    // The client type is matched without regard to case, so rows 1, 2 and 4 become remote with
    // sync status 2. Rows 1 and 2 hold the same text and only the newer stays; row 3 has that text
    // as well but is local, so it is not counted among them.
    EXPECT_EQ(query_rows(db, "SELECT id,client_type,sync_status FROM clipboard ORDER BY id"),
              (Rows{"2|android|2", "3|pc|0", "4|ANDROID|2"}));
}

TEST(ClipboardSchema, EveryTriggerFiresForAnOutsideWriter) {
    using Args = std::vector<std::string>;
    // A case prepares the file with `setup`, expects `query` to give `before`, runs `action` in
    // the writer process and expects `after`. Many cases come in pairs, one change that must fire
    // a trigger and a similar one that must not.
    struct Case {
        const char* name;
        Args setup;
        const char* query;
        const char* before;
        Args action;
        const char* after;
    };
    // The insert in a case's setup sets the flag itself. It has to be cleared again, or the
    // action's own effect could not be seen.
    const std::string clean =
        "UPDATE clipboard_preferences SET value=0 WHERE key='localDedupDirty'";
    // A new file starts at 1 and each change that a page could show adds 1. A setup that inserts
    // one row therefore leaves 2, and a time change after it gives 3.
    const char* generation = "SELECT generation FROM clipboard_view_state";
    // `group_concat` over no rows is null, so `NULL` means an empty journal. An entry reads like
    // `a#1`, the scope and then the row's id.
    const char* journal = "SELECT group_concat(scope||'#'||row_id) FROM clipboard_cloud_dirty";
    const char* outbox = "SELECT COUNT(*) FROM clipboard_realtime_outbox";
    // For a row with a cloud scope the trigger raises the revision only when the writer left it
    // alone: a pin takes 5 to 6, but a pin that also writes 9 keeps 9. A row without a scope stays
    // at 5.
    const char* revision = "SELECT revision FROM clipboard WHERE id=1";
    // The scope `a` is the one the cloud rows below use. The journal records a row only when an
    // enabled account has its scope.
    const std::string account = "INSERT INTO clipboard_cloud_accounts(scope,enabled) VALUES('a',1)";
    const std::string queued =
        "INSERT INTO clipboard_realtime_outbox VALUES('op',1,1,0,'x','m','')";
    const Args row = {"insert", "content=x"};
    // Takes `first` by value, so the shared `row` arguments are not changed by the case that
    // extends them.
    const auto with = [](Args first, const Args& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const Case cases[] = {
        {"category invalidated by a new text",
         {"insert", "content=x", "derived_category=3", "derived_version=1"},
         "SELECT derived_version FROM clipboard",
         "1",
         {"update", "1", "content=y"},
         "0"},
        {"category kept for the same text",
         {"insert", "content=x", "derived_category=3", "derived_version=1"},
         "SELECT derived_version FROM clipboard",
         "1",
         {"update", "1", "content=x"},
         "1"},
        {"dedup dirty on insert", {}, kDirty, "0", row, "1"},
        {"dedup dirty on pin",
         with(row, {"exec", clean}),
         kDirty,
         "0",
         {"update", "1", "fixed_position=0"},
         "1"},
        {"dedup dirty on becoming remote",
         with(row, {"exec", clean}),
         kDirty,
         "0",
         {"update", "1", "sync_status=2"},
         "1"},
        {"dedup clean on another sync status",
         with(row, {"exec", clean}),
         kDirty,
         "0",
         {"update", "1", "sync_status=1"},
         "0"},
        {"dedup clean on a time change",
         with(row, {"exec", clean}),
         kDirty,
         "0",
         {"update", "1", "time=7"},
         "0"},
        {"dedup dirty on a scope change",
         with(row, {"exec", clean}),
         kDirty,
         "0",
         {"update", "1", "cloud_scope=a"},
         "1"},
        {"outbox emptied on delete",
         with(row, {"exec", queued}),
         outbox,
         "1",
         {"exec", "DELETE FROM clipboard WHERE id=1"},
         "0"},
        {"outbox emptied on edit",
         with(row, {"exec", queued}),
         outbox,
         "1",
         {"update", "1", "content=y"},
         "0"},
        {"outbox kept on a time change",
         with(row, {"exec", queued}),
         outbox,
         "1",
         {"update", "1", "time=7"},
         "1"},
        {"outbox emptied on becoming remote",
         with(row, {"exec", queued}),
         outbox,
         "1",
         {"update", "1", "sync_status=2"},
         "0"},
        {"view on insert", {}, generation, "1", row, "2"},
        {"view on delete", row, generation, "2", {"exec", "DELETE FROM clipboard"}, "3"},
        {"view on a time change", row, generation, "2", {"update", "1", "time=7"}, "3"},
        {"view unchanged by a digest change", row, generation, "2", {"update", "1", "md5=z"}, "2"},
        {"view on a shown preference",
         {},
         generation,
         "1",
         {"exec", "INSERT INTO clipboard_preferences VALUES('maxCount',9)"},
         "2"},
        {"view unchanged by another preference",
         {},
         generation,
         "1",
         {"exec", "INSERT INTO clipboard_preferences VALUES('somethingElse',9)"},
         "1"},
        {"view on a changed preference",
         {"exec", "INSERT INTO clipboard_preferences VALUES('recording',1)"},
         generation,
         "2",
         {"exec", "UPDATE clipboard_preferences SET value=0 WHERE key='recording'"},
         "3"},
        {"view unchanged by a preference set to its value",
         {"exec", "INSERT INTO clipboard_preferences VALUES('recording',1)"},
         generation,
         "2",
         {"exec", "UPDATE clipboard_preferences SET value=1 WHERE key='recording'"},
         "2"},
        {"view on a deleted preference",
         {"exec", "INSERT INTO clipboard_preferences VALUES('autoGroup',0)"},
         generation,
         "2",
         {"exec", "DELETE FROM clipboard_preferences WHERE key='autoGroup'"},
         "3"},
        {"view on backup switched on",
         {"exec", "INSERT INTO clipboard_cloud_accounts(scope,enabled) VALUES('a',0)"},
         generation,
         "1",
         {"exec", "UPDATE clipboard_cloud_accounts SET enabled=1"},
         "2"},
        {"view on an enabled account", {}, generation, "1", {"exec", account}, "2"},
        {"view unchanged by a disabled account",
         {},
         generation,
         "1",
         {"exec", "INSERT INTO clipboard_cloud_accounts(scope,enabled) VALUES('a',0)"},
         "1"},
        {"view on an enabled account removed",
         {"exec", account},
         generation,
         "2",
         {"exec", "DELETE FROM clipboard_cloud_accounts"},
         "3"},
        {"journal on insert for an enabled account",
         {"exec", account},
         journal,
         "NULL",
         {"insert", "content=x", "cloud_scope=a"},
         "a#1"},
        {"no journal for a local row", {"exec", account}, journal, "NULL", row, "NULL"},
        {"journal on change",
         {"exec", account, "insert", "content=x", "cloud_scope=a", "exec",
          "DELETE FROM clipboard_cloud_dirty"},
         journal,
         "NULL",
         {"update", "1", "top_order=3"},
         "a#1"},
        {"journal on moving a local row into a scope",
         {"exec", account, "insert", "content=x"},
         journal,
         "NULL",
         {"update", "1", "cloud_scope=a"},
         "a#1"},
        {"journal on delete",
         {"exec", account, "insert", "content=x", "cloud_scope=a", "exec",
          "DELETE FROM clipboard_cloud_dirty"},
         journal,
         "NULL",
         {"exec", "DELETE FROM clipboard"},
         "a#1"},
        {"revision raised by a pin of a cloud row",
         {"insert", "content=x", "cloud_scope=a", "revision=5"},
         revision,
         "5",
         {"update", "1", "fixed_position=0"},
         "6"},
        {"revision set by the writer is kept",
         {"insert", "content=x", "cloud_scope=a", "revision=5"},
         revision,
         "5",
         {"update", "1", "fixed_position=0", "revision=9"},
         "9"},
        {"revision of a local row left alone",
         {"insert", "content=x", "revision=5"},
         revision,
         "5",
         {"update", "1", "fixed_position=0"},
         "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path db = dir.path() / "history.db";
        ASSERT_TRUE(upgrade(db));
        if (!c.setup.empty()) {
            ASSERT_EQ(run_writer(db, c.setup).status, 0);
        }
        // Checked before the action, because a case that expects no change would otherwise also
        // pass when its setup had gone wrong.
        EXPECT_EQ(query_one(db, c.query), c.before);
        const auto run = run_writer(db, c.action);
        // On failure the writer's last line, if it printed one, goes into the test's message.
        ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines.back());
        EXPECT_EQ(query_one(db, c.query), c.after);
    }
}

TEST(ClipboardSchema, CloudRowAtTheLastRevisionRefusesAChange) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    ASSERT_TRUE(upgrade(db));
    // 9223372036854775807 is the largest 64-bit signed integer, so the trigger has no next
    // revision to give.
    ASSERT_EQ(
        run_writer(db, {"insert", "content=x", "cloud_scope=a", "revision=9223372036854775807"})
            .status,
        0);
    const auto refused = run_writer(db, {"update", "1", "fixed_position=0"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.lines, Rows{"error: clipboard revision exhausted"});
    // The refused statement is undone as a whole: the pin is not stored either, and the fixed
    // position is still -1.
    EXPECT_EQ(query_one(db, "SELECT revision,fixed_position FROM clipboard"),
              "9223372036854775807|-1");
}

TEST(ClipboardSchema, LockConflictAfterSqliteRolledBackFailsTheWholeUpgrade) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    // The stored version 4 is below the current 5, so the upgrade has changes to make and a
    // version to raise.
    exec_sql(db,
             "CREATE TABLE clipboard (id INTEGER PRIMARY KEY AUTOINCREMENT,client_type "
             "TEXT,content TEXT,md5 TEXT,time INTEGER,sync_status INTEGER DEFAULT 0);"
             "CREATE TABLE clipboard_preferences(key TEXT PRIMARY KEY,value INTEGER NOT NULL);"
             "INSERT INTO clipboard_preferences VALUES('viewSchemaVersion',4)");
    const std::string before = sqlite3_tool(db, ".schema");
    SqliteConnection connection;
    ASSERT_TRUE(connection.open(db.string(), false, 0));
    // The caller owns the transaction: `upgrade_clipboard_schema` works inside it, and committing
    // or rolling back is left to the caller.
    ASSERT_TRUE(connection.exec("BEGIN IMMEDIATE"));
    // SQLite may answer a lock conflict inside a transaction by rolling all of
    // it back; the seam does the same and reports SQLITE_BUSY.
    ClipboardUpgradeSeams seams;
    seams.run_dedup = [](SqliteConnection& c) {
        (void)c.exec("ROLLBACK");
        return SQLITE_BUSY;
    };
    std::string error;
    EXPECT_FALSE(upgrade_clipboard_schema(connection, &error, &seams));
    EXPECT_FALSE(error.empty());
    // Autocommit is back on, so no transaction is open and the test has nothing to roll back. Any
    // statement the upgrade ran after this point would be committed on its own, which is why it
    // must stop here.
    EXPECT_EQ(sqlite3_get_autocommit(connection.handle()), 1);
    connection.close();
    // Nothing of the upgrade was kept, in particular not the new version that
    // would have claimed a schema the file does not have.
    EXPECT_EQ(sqlite3_tool(db, ".schema"), before);
    EXPECT_EQ(query_rows(db, kPreferences), Rows{"viewSchemaVersion|4"});
}

TEST(ClipboardSchema, LockConflictInsideTheTransactionLeavesTheRemovalForLater) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    ASSERT_TRUE(upgrade(db));
    ASSERT_EQ(run_writer(db, {"insert", "content=t", "insert", "content=t"}).status, 0);
    SqliteConnection connection;
    ASSERT_TRUE(connection.open(db.string(), false, 0));
    ASSERT_TRUE(connection.exec("BEGIN IMMEDIATE"));
    ClipboardUpgradeSeams seams;
    // The same kind of conflict, but the transaction is still open. The removal can wait, so the
    // upgrade succeeds without it.
    seams.run_dedup = [](SqliteConnection&) { return SQLITE_LOCKED; };
    std::string error;
    EXPECT_TRUE(upgrade_clipboard_schema(connection, &error, &seams)) << error;
    ASSERT_TRUE(connection.exec("COMMIT"));
    connection.close();
    EXPECT_EQ(query_one(db, "SELECT COUNT(*) FROM clipboard"), "2");
    // The flag must stay at 1, as nothing else would tell the next upgrade that duplicates are
    // left.
    EXPECT_EQ(query_one(db, kDirty), "1");
    // This run uses the real removal step, finds the flag and brings the two rows down to one.
    ASSERT_TRUE(upgrade(db));
    EXPECT_EQ(query_one(db, "SELECT COUNT(*) FROM clipboard"), "1");
}

TEST(ClipboardSchema, OtherFailureOfTheRemovalFailsTheUpgradeAndKeepsNothing) {
    TempDir dir;
    const fs::path db = dir.path() / "history.db";
    ASSERT_TRUE(upgrade(db));
    ASSERT_EQ(run_writer(db, {"insert", "content=t", "insert", "content=t"}).status, 0);
    SqliteConnection connection;
    ASSERT_TRUE(connection.open(db.string(), false, 0));
    ASSERT_TRUE(connection.exec("BEGIN IMMEDIATE"));
    ClipboardUpgradeSeams seams;
    // Deletes a row before it reports the error, so that there is half-done work which must not
    // survive. An I/O error is not a lock conflict, so the removal is not put off.
    seams.run_dedup = [](SqliteConnection& c) {
        (void)c.exec("DELETE FROM clipboard WHERE id=1");
        return SQLITE_IOERR;
    };
    std::string error;
    EXPECT_FALSE(upgrade_clipboard_schema(connection, &error, &seams));
    EXPECT_FALSE(error.empty());
    // It succeeds only because the upgrade left the transaction open; it brings back the deleted
    // row, and the count below is 2 again.
    ASSERT_TRUE(connection.exec("ROLLBACK"));
    connection.close();
    EXPECT_EQ(query_one(db, "SELECT COUNT(*) FROM clipboard"), "2");
    EXPECT_EQ(query_one(db, kDirty), "1");
}

TEST(ClipboardSchema, UnusablePathsFailWithTheRightMessage) {
    TempDir dir;
    std::string error;
    // A relative path is refused before any system or SQLite call could give a reason, so the
    // message stays empty.
    EXPECT_FALSE(ClipboardStore::open_or_upgrade("history.db", &error));
    EXPECT_TRUE(error.empty());

    const fs::path file = dir.path() / "file";
    // Makes an ordinary file, which the next path then uses as if it were a directory.
    exec_sql(file, "CREATE TABLE t(x)");
    EXPECT_FALSE(ClipboardStore::open_or_upgrade(file / "history.db", &error));
    // The expected text is built from the error code, so the test does not depend on how the
    // system words it.
    EXPECT_EQ(error, std::make_error_code(std::errc::not_a_directory).message());

    error.clear();
    // Here the parent directory is fine and SQLite itself fails to open the path, so its own
    // message is passed on.
    fs::create_directory(dir.path() / "a-directory.db");
    EXPECT_FALSE(ClipboardStore::open_or_upgrade(dir.path() / "a-directory.db", &error));
    EXPECT_EQ(error, "unable to open database file");

    error.clear();
    // 4096 bytes without the SQLite header: the path opens, and the fault shows only when the
    // content is read.
    std::ofstream(dir.path() / "garbage.db") << std::string(4096, 'x');
    EXPECT_FALSE(ClipboardStore::open_or_upgrade(dir.path() / "garbage.db", &error));
    EXPECT_EQ(error, "file is not a database");
}

TEST(ClipboardSchema, ColumnsAreFoundIgnoringCaseAndMissingTablesHaveNone) {
    SqliteConnection connection;
    ASSERT_TRUE(connection.open(":memory:", false, 0));
    ASSERT_TRUE(connection.exec("CREATE TABLE clipboard(ID INTEGER, Content TEXT)"));
    EXPECT_TRUE(clipboard_has_column(connection, "clipboard", "id"));
    EXPECT_TRUE(clipboard_has_column(connection, "clipboard", "CONTENT"));
    EXPECT_FALSE(clipboard_has_column(connection, "clipboard", "time"));
    // The table does not exist. That counts as a column not found, so callers need no separate
    // check for the table.
    EXPECT_FALSE(clipboard_has_column(connection, "clipboard_history", "content"));
    // `Content` is already there under another case. The call reports success without adding
    // anything, since SQLite would refuse a second column of that name.
    EXPECT_TRUE(add_clipboard_column(connection, "content", "TEXT"));
    EXPECT_TRUE(add_clipboard_column(connection, "time", "INTEGER"));
    EXPECT_TRUE(clipboard_has_column(connection, "clipboard", "time"));
}

TEST(ClipboardSchema, Md5MatchesPublishedVectors) {
    struct Case {
        std::string input;
        const char* want;
    };
    // The digests are in lower-case hex, the form the import of legacy rows stores. The empty text
    // has a digest too, and the last input shows that the bytes of a non-ASCII text are hashed as
    // they stand.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"[图片]", "a5627e8d15e0fb183d6be1d5531bb4d6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(md5_hex(c.input), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
