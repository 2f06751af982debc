/*
 * Brings a clipboard database to the current schema, or finds by a short query that nothing is to
 * be done. open_or_upgrade() asks clipboard_schema_current() and, if needed, runs
 * upgrade_clipboard_schema() inside one transaction, so a failing step leaves the stored data as
 * it was. The steps have a fixed order, because later triggers and indexes name columns and tables
 * made by earlier ones, and the schema version is written last. IF NOT EXISTS and marker rows let
 * the whole sequence run again on an upgraded database. The triggers stay in the database and keep
 * the view generation, the outbox and the dirty marks in step with later writes.
 */
#include "panels/clipboard/clipboard_schema.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <system_error>

#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_statement.h"

namespace Tesselink::Linux {
namespace {

// Also bounds how long BEGIN IMMEDIATE waits for another writer.
constexpr int kUpgradeBusyTimeoutMs = 5000;

// Creates the old basic shape on purpose: the remaining columns are added one by one afterwards,
// so a new table and an existing one take the same path.
constexpr const char* kCreateClipboard =
    "CREATE TABLE IF NOT EXISTS clipboard (id INTEGER PRIMARY KEY AUTOINCREMENT,client_type "
    "TEXT,content TEXT,md5 TEXT,time INTEGER,sync_status INTEGER DEFAULT 0)";

// Both strings are pasted into an ALTER TABLE statement as they are, so they must be fixed SQL
// fragments.
struct ColumnDefinition {
    const char* name;
    const char* declaration;
};
// SQLite accepts a NOT NULL column on an existing table only with a non-null default. The defaults
// also classify old rows: not fixed (-1), not topped (0) and, with derived_version 0, still to be
// categorised.
constexpr ColumnDefinition kAddedColumns[] = {
    {"sync_status", "INTEGER DEFAULT 0"},
    {"revision", "INTEGER DEFAULT 1"},
    {"fixed_position", "INTEGER DEFAULT -1"},
    {"top_order", "INTEGER DEFAULT 0"},
    {"derived_category", "INTEGER NOT NULL DEFAULT 0"},
    {"derived_version", "INTEGER NOT NULL DEFAULT 0"},
};

// The partial index holds just the rows whose derived_version is not 1, so outstanding work is
// found without a full scan. Changed content resets the version to 0 and thereby puts the row back
// into the index. The preferences table has to exist before import_legacy_rows() looks for its
// marker there.
constexpr const char* kCategoryStatements[] = {
    "CREATE INDEX IF NOT EXISTS clipboard_category_dirty ON clipboard(id) WHERE "
    "derived_version!=1",
    "CREATE TRIGGER IF NOT EXISTS clipboard_category_invalidate AFTER UPDATE OF content ON "
    "clipboard WHEN OLD.content IS NOT NEW.content BEGIN UPDATE clipboard SET derived_version=0 "
    "WHERE id=NEW.id; END",
    "CREATE TABLE IF NOT EXISTS clipboard_preferences(key TEXT PRIMARY KEY,value INTEGER NOT "
    "NULL)",
};

constexpr const char* kLegacyMigratedQuery =
    "SELECT value FROM clipboard_preferences WHERE key='legacyMigrated'";
constexpr const char* kLegacySelect =
    "SELECT id,content,timestamp FROM clipboard_history WHERE content IS NOT NULL";
// Keeps the old id where it is free. If row 7 already exists, a legacy row 7 is inserted with a
// NULL id and SQLite assigns a new one; this is why the id is bound twice.
constexpr const char* kLegacyInsert =
    "INSERT INTO clipboard(id,client_type,content,md5,time,sync_status) VALUES(CASE WHEN "
    "EXISTS(SELECT 1 FROM clipboard WHERE id=?) THEN NULL ELSE ? END,'legacy',?,?,?,0)";
constexpr const char* kLegacyMigratedInsert =
    "INSERT INTO clipboard_preferences VALUES('legacyMigrated',1)";

// One row with id 1 carries a generation that rises when something relevant to the view changes; a
// random incarnation tells a newly created database from an earlier one whose counter had the same
// value. INSERT OR IGNORE keeps both on later runs. Just the listed preference keys count, so
// internal markers such as localDedupDirty do not disturb the view. The statements name
// cloud_scope and clipboard_cloud_accounts, so upgrade_cloud_schema() must have run before.
constexpr const char* kViewStatements[] = {
    "CREATE TABLE IF NOT EXISTS clipboard_view_state(id INTEGER PRIMARY KEY,incarnation TEXT NOT "
    "NULL,generation INTEGER NOT NULL)",
    "INSERT OR IGNORE INTO clipboard_view_state VALUES(1,hex(randomblob(16)),1)",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_insert AFTER INSERT ON clipboard BEGIN UPDATE "
    "clipboard_view_state SET generation=generation+1 WHERE id=1; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_delete AFTER DELETE ON clipboard BEGIN UPDATE "
    "clipboard_view_state SET generation=generation+1 WHERE id=1; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_update AFTER UPDATE OF "
    "content,time,sync_status,revision,fixed_position,top_order,cloud_scope ON clipboard WHEN "
    "OLD.content IS NOT NEW.content OR OLD.time IS NOT NEW.time OR OLD.sync_status IS NOT "
    "NEW.sync_status OR OLD.revision IS NOT NEW.revision OR OLD.fixed_position IS NOT "
    "NEW.fixed_position OR OLD.top_order IS NOT NEW.top_order OR OLD.cloud_scope IS NOT "
    "NEW.cloud_scope BEGIN UPDATE clipboard_view_state SET generation=generation+1 WHERE id=1; "
    "END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_preference_insert AFTER INSERT ON "
    "clipboard_preferences WHEN NEW.key IN "
    "('recording','maxCount','ignoreDigits','autoGroup','extractContent','categoryOrder') BEGIN "
    "UPDATE clipboard_view_state SET generation=generation+1 WHERE id=1; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_preference_update AFTER UPDATE ON "
    "clipboard_preferences WHEN OLD.value IS NOT NEW.value AND NEW.key IN "
    "('recording','maxCount','ignoreDigits','autoGroup','extractContent','categoryOrder') BEGIN "
    "UPDATE clipboard_view_state SET generation=generation+1 WHERE id=1; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_preference_delete AFTER DELETE ON "
    "clipboard_preferences WHEN OLD.key IN "
    "('recording','maxCount','ignoreDigits','autoGroup','extractContent','categoryOrder') BEGIN "
    "UPDATE clipboard_view_state SET generation=generation+1 WHERE id=1; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_backup_enabled AFTER UPDATE OF enabled ON "
    "clipboard_cloud_accounts WHEN OLD.enabled IS NOT NEW.enabled BEGIN UPDATE "
    "clipboard_view_state SET generation=generation+1 WHERE id=1; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_backup_insert AFTER INSERT ON "
    "clipboard_cloud_accounts WHEN NEW.enabled=1 BEGIN UPDATE clipboard_view_state SET "
    "generation=generation+1 WHERE id=1; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_view_backup_delete AFTER DELETE ON "
    "clipboard_cloud_accounts WHEN OLD.enabled=1 BEGIN UPDATE clipboard_view_state SET "
    "generation=generation+1 WHERE id=1; END",
};

// A query can use the first two indexes only if its own condition implies theirs, for example
// fixed_position>=0. clipboard_view_order follows the sort order top_order, time, id, each
// descending, and carries the filter columns behind it, so rows can be filtered from the index
// itself.
constexpr const char* kViewIndexes[] = {
    "CREATE INDEX IF NOT EXISTS clipboard_fixed_rows ON clipboard(cloud_scope,id) WHERE "
    "fixed_position>=0",
    "CREATE INDEX IF NOT EXISTS clipboard_null_content ON clipboard(cloud_scope,id) WHERE content "
    "IS NULL",
    "CREATE INDEX IF NOT EXISTS clipboard_category_counts ON "
    "clipboard(cloud_scope,derived_category,sync_status)",
    "CREATE INDEX IF NOT EXISTS clipboard_view_order ON clipboard(top_order DESC,time DESC,id "
    "DESC,cloud_scope,sync_status,derived_category)",
};

// The outbox keeps a copy of the content, so a queued entry is dropped when its row is deleted,
// gets other content or turns remote (sync_status 2). Code that edits a row must therefore queue
// the new text after the update; queued before, it would be removed by the trigger.
constexpr const char* kRealtimeStatements[] = {
    "CREATE TABLE IF NOT EXISTS clipboard_realtime_outbox(operation_id TEXT PRIMARY KEY,row_id "
    "INTEGER NOT NULL,revision INTEGER NOT NULL,created INTEGER NOT NULL,content TEXT NOT "
    "NULL,md5 TEXT NOT NULL,account_scope TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS clipboard_realtime_order ON "
    "clipboard_realtime_outbox(account_scope,created)",
    "CREATE TRIGGER IF NOT EXISTS clipboard_realtime_delete AFTER DELETE ON clipboard BEGIN "
    "DELETE FROM clipboard_realtime_outbox WHERE row_id=OLD.id; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_realtime_edit AFTER UPDATE OF content ON clipboard "
    "WHEN OLD.content IS NOT NEW.content BEGIN DELETE FROM clipboard_realtime_outbox WHERE "
    "row_id=OLD.id; END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_realtime_remote AFTER UPDATE OF sync_status ON "
    "clipboard WHEN NEW.sync_status=2 BEGIN DELETE FROM clipboard_realtime_outbox WHERE "
    "row_id=OLD.id; END",
};

constexpr const char* kRemoteOriginQuery =
    "SELECT value FROM clipboard_preferences WHERE key='nativeRemoteOriginVersion'";
// First marks rows from 'android' clients as remote, then thins out equal remote rows that are
// neither fixed, topped, scoped nor linked to the cloud. Of ids 3, 5 and 8 with the same content,
// 8 stays; if 3 is topped, 3 stays and both others go. The marker comes last. The second statement
// reads clipboard_cloud_links, so the cloud tables must exist.
constexpr const char* kRemoteOriginStatements[] = {
    "UPDATE clipboard SET sync_status=2 WHERE lower(client_type)='android' AND "
    "COALESCE(sync_status,0)!=2",
    "DELETE FROM clipboard WHERE sync_status=2 AND cloud_scope='' AND fixed_position<0 AND "
    "top_order=0 AND NOT EXISTS(SELECT 1 FROM clipboard_cloud_links WHERE row_id=clipboard.id) "
    "AND EXISTS(SELECT 1 FROM clipboard AS kept WHERE kept.sync_status=2 AND kept.cloud_scope='' "
    "AND kept.content=clipboard.content AND (kept.fixed_position>=0 OR kept.top_order>0 OR "
    "kept.id>clipboard.id))",
    "INSERT OR REPLACE INTO clipboard_preferences(key,value) VALUES('nativeRemoteOriginVersion',1)",
};

constexpr const char* kDedupVersionQuery =
    "SELECT value FROM clipboard_preferences WHERE key='localDedupVersion'";
// These mark the table dirty for changes that can produce a duplicate or alter which row has to
// stay. Of sync_status only the step into or out of 2 matters: 0 to 1 leaves the mark alone, 1 to
// 2 sets it.
constexpr const char* kDedupTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS clipboard_local_dedup_insert AFTER INSERT ON clipboard BEGIN "
    "INSERT OR REPLACE INTO clipboard_preferences VALUES('localDedupDirty',1); END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_local_dedup_update AFTER UPDATE OF "
    "content,sync_status,fixed_position,top_order ON clipboard WHEN OLD.content IS NOT "
    "NEW.content OR (OLD.sync_status=2) IS NOT (NEW.sync_status=2) OR OLD.fixed_position IS NOT "
    "NEW.fixed_position OR OLD.top_order IS NOT NEW.top_order BEGIN INSERT OR REPLACE INTO "
    "clipboard_preferences VALUES('localDedupDirty',1); END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_local_dedup_scope AFTER UPDATE OF cloud_scope ON "
    "clipboard WHEN OLD.cloud_scope IS NOT NEW.cloud_scope BEGIN INSERT OR REPLACE INTO "
    "clipboard_preferences VALUES('localDedupDirty',1); END",
};
constexpr const char* kDedupDirtyQuery =
    "SELECT value FROM clipboard_preferences WHERE key='localDedupDirty'";
// Works on local, unscoped rows with content, grouped by that content. Fixed or topped rows are
// never deleted, and one of them makes the ordinary rows of its group superfluous; without one the
// highest id stays. Of ids 3, 5 and 8, just 8 remains, but if 5 is fixed, 3 and 8 go. A NULL
// sync_status counts as local.
constexpr const char* kDedupDelete =
    "DELETE FROM clipboard WHERE id IN (SELECT id FROM (SELECT "
    "id,fixed_position,top_order,MAX(id) OVER(PARTITION BY content) AS latest_id,MAX(CASE WHEN "
    "fixed_position>=0 OR top_order>0 THEN 1 ELSE 0 END) OVER(PARTITION BY content) AS "
    "protected_row FROM clipboard WHERE COALESCE(sync_status,0)!=2 AND content IS NOT NULL AND "
    "cloud_scope='' ) WHERE fixed_position<0 AND top_order=0 AND (protected_row=1 OR "
    "id!=latest_id))";
constexpr const char* kDedupDone[] = {
    "INSERT OR REPLACE INTO clipboard_preferences(key,value) VALUES('localDedupVersion',2)",
    "INSERT OR REPLACE INTO clipboard_preferences VALUES('localDedupDirty',0)",
};
// The 5 must agree with the value clipboard_schema_current() expects, otherwise each opening would
// upgrade again. The WHERE leaves a row that already holds 5 unwritten.
constexpr const char* kSchemaVersionUpsert =
    "INSERT INTO clipboard_preferences VALUES('viewSchemaVersion',5) ON CONFLICT(key) DO UPDATE "
    "SET value=excluded.value WHERE value!=excluded.value";

// Reads the three markers in one query; rows may arrive in whatever order, so the reader goes by
// key.
constexpr const char* kSchemaCurrentQuery =
    "SELECT key,value FROM clipboard_preferences WHERE key IN "
    "('viewSchemaVersion','localDedupVersion','localDedupDirty')";

constexpr const char* kCloudSavepoint = "SAVEPOINT clipboard_cloud_schema";
constexpr const char* kCloudRelease = "RELEASE clipboard_cloud_schema";
constexpr const char* kCloudRollback = "ROLLBACK TO clipboard_cloud_schema";
// For enabled accounts, triggers collect changed rows as (scope,row_id) pairs in
// clipboard_cloud_dirty, where the primary key folds repeated changes into one mark. A row that
// moves between scopes is marked under both the old and the new one. clipboard_cloud_revision
// raises the revision when a writer changed a scoped row without doing so, and aborts the write at
// the largest 64-bit value instead of overflowing. Its own UPDATE touches only `revision`, which
// is not in its column list, so it does not trigger itself.
constexpr const char* kCloudStatements[] = {
    "CREATE TABLE IF NOT EXISTS clipboard_cloud_accounts(scope TEXT PRIMARY KEY,enabled INTEGER "
    "NOT NULL DEFAULT 0,vid TEXT NOT NULL DEFAULT '0',request INTEGER NOT NULL DEFAULT "
    "0,completed INTEGER NOT NULL DEFAULT 0,busy_until INTEGER NOT NULL DEFAULT 0,last_success "
    "INTEGER NOT NULL DEFAULT 0,error TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS clipboard_cloud_links(scope TEXT NOT NULL,id TEXT NOT "
    "NULL,row_id INTEGER NOT NULL,baseline TEXT NOT NULL DEFAULT '{}',ack_revision INTEGER NOT "
    "NULL DEFAULT 0,PRIMARY KEY(scope,id),UNIQUE(scope,row_id))",
    "CREATE TABLE IF NOT EXISTS clipboard_cloud_outbox(scope TEXT NOT NULL,id TEXT NOT "
    "NULL,revision INTEGER NOT NULL,action TEXT NOT NULL,body TEXT NOT NULL,PRIMARY "
    "KEY(scope,id))",
    "CREATE TABLE IF NOT EXISTS clipboard_cloud_recovery(recovery_id INTEGER PRIMARY KEY "
    "AUTOINCREMENT,scope TEXT NOT NULL,id TEXT NOT NULL,body TEXT NOT NULL,reason TEXT NOT "
    "NULL,created INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS clipboard_cloud_scope ON clipboard(cloud_scope)",
    "CREATE INDEX IF NOT EXISTS clipboard_cloud_send_order ON clipboard_cloud_outbox(scope,CASE "
    "action WHEN 'delete' THEN 1 ELSE 0 END)",
    "CREATE INDEX IF NOT EXISTS clipboard_cloud_recovery_scope ON clipboard_cloud_recovery(scope)",
    "CREATE TABLE IF NOT EXISTS clipboard_cloud_dirty(scope TEXT NOT NULL,row_id INTEGER NOT "
    "NULL,PRIMARY KEY(scope,row_id))",
    "CREATE TABLE IF NOT EXISTS clipboard_cloud_meta(key TEXT PRIMARY KEY,value INTEGER NOT NULL)",
    "CREATE TRIGGER IF NOT EXISTS clipboard_cloud_insert AFTER INSERT ON clipboard WHEN "
    "NEW.cloud_scope!='' AND EXISTS(SELECT 1 FROM clipboard_cloud_accounts WHERE "
    "scope=NEW.cloud_scope AND enabled=1) BEGIN INSERT OR IGNORE INTO clipboard_cloud_dirty "
    "VALUES(NEW.cloud_scope,NEW.id); END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_cloud_change AFTER UPDATE OF "
    "content,revision,fixed_position,top_order,cloud_scope ON clipboard WHEN OLD.content IS NOT "
    "NEW.content OR OLD.revision IS NOT NEW.revision OR OLD.fixed_position IS NOT "
    "NEW.fixed_position OR OLD.top_order IS NOT NEW.top_order OR OLD.cloud_scope IS NOT "
    "NEW.cloud_scope BEGIN INSERT OR IGNORE INTO clipboard_cloud_dirty SELECT "
    "OLD.cloud_scope,OLD.id WHERE OLD.cloud_scope!='' AND EXISTS(SELECT 1 FROM "
    "clipboard_cloud_accounts WHERE scope=OLD.cloud_scope AND enabled=1); INSERT OR IGNORE INTO "
    "clipboard_cloud_dirty SELECT NEW.cloud_scope,NEW.id WHERE NEW.cloud_scope!='' AND "
    "EXISTS(SELECT 1 FROM clipboard_cloud_accounts WHERE scope=NEW.cloud_scope AND enabled=1); "
    "END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_cloud_revision AFTER UPDATE OF "
    "content,fixed_position,top_order ON clipboard WHEN NEW.cloud_scope!='' AND NEW.revision IS "
    "OLD.revision AND (OLD.content IS NOT NEW.content OR OLD.fixed_position IS NOT "
    "NEW.fixed_position OR OLD.top_order IS NOT NEW.top_order) BEGIN SELECT CASE WHEN "
    "COALESCE(NEW.revision,0)>=9223372036854775807 THEN RAISE(ABORT,'clipboard revision "
    "exhausted') END; UPDATE clipboard SET revision=COALESCE(NEW.revision,0)+1 WHERE id=NEW.id; "
    "END",
    "CREATE TRIGGER IF NOT EXISTS clipboard_cloud_delete AFTER DELETE ON clipboard WHEN "
    "OLD.cloud_scope!='' AND EXISTS(SELECT 1 FROM clipboard_cloud_accounts WHERE "
    "scope=OLD.cloud_scope AND enabled=1) BEGIN INSERT OR IGNORE INTO clipboard_cloud_dirty "
    "VALUES(OLD.cloud_scope,OLD.id); END",
};
constexpr const char* kJournalVersionQuery =
    "SELECT value FROM clipboard_cloud_meta WHERE key='journalVersion'";
// Triggers see just the writes made after their creation, so rows of enabled accounts that already
// exist are marked here once. The second statement goes by the links and so also reaches rows that
// are no longer in clipboard. The version row keeps later runs from marking everything again.
constexpr const char* kJournalBackfill[] = {
    "INSERT OR IGNORE INTO clipboard_cloud_dirty SELECT c.cloud_scope,c.id FROM clipboard c JOIN "
    "clipboard_cloud_accounts a ON a.scope=c.cloud_scope WHERE a.enabled=1",
    "INSERT OR IGNORE INTO clipboard_cloud_dirty SELECT l.scope,l.row_id FROM "
    "clipboard_cloud_links l JOIN clipboard_cloud_accounts a ON a.scope=l.scope WHERE "
    "a.enabled=1",
    "INSERT OR REPLACE INTO clipboard_cloud_meta VALUES('journalVersion',1)",
};

// Stops at the first failure and undoes nothing; the caller's savepoint or transaction has to take
// back the statements already run.
template <std::size_t N>
bool exec_all(SqliteConnection& connection, const char* const (&statements)[N]) {
    for (const char* sql : statements) {
        if (!connection.exec(sql)) return false;
    }
    return true;
}

// The integer of the first row of a one-value query: nullopt inside means "no
// row"; an outer nullopt means the query failed.
std::optional<std::optional<std::int64_t>> query_value(SqliteConnection& connection,
                                                       const char* sql) {
    SqliteStatement statement;
    if (!statement.prepare(connection, sql)) return std::nullopt;
    const int rc = statement.step();
    // Only the first row is looked at, which suffices for the marker queries, as they select by a
    // primary key.
    if (rc == SQLITE_ROW) return std::optional<std::int64_t>{statement.column_int64(0)};
    if (rc == SQLITE_DONE) return std::optional<std::int64_t>{};
    return std::nullopt;
}

// Copies the old clipboard_history table into clipboard once, guarded by the legacyMigrated
// marker. Success means "nothing left to import" as well as "imported".
bool import_legacy_rows(SqliteConnection& connection) {
    const auto migrated = query_value(connection, kLegacyMigratedQuery);
    if (!migrated) return false;
    if (migrated->has_value()) return true;
    // Without the old table no marker is written, so the question is simply asked again on the
    // next upgrade.
    if (!clipboard_has_column(connection, "clipboard_history", "content")) return true;
    SqliteStatement select;
    SqliteStatement insert;
    if (!select.prepare(connection, kLegacySelect) || !insert.prepare(connection, kLegacyInsert)) {
        return false;
    }
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        // A view, not a copy, so it is used up before `select` steps to the next row.
        const std::string_view content = select.column_text(1).value_or(std::string_view{});
        const std::string digest = md5_hex(content);
        // An empty digest stands for failure. It ends the import, and with it the upgrade, rather
        // than leaving a row out silently.
        if (digest.empty()) return false;
        // Parameters count from 1 and columns from 0: the id goes to 1 and 2, the old timestamp
        // (column 2) to parameter 5.
        if (!insert.bind_column(1, select, 0) || !insert.bind_column(2, select, 0) ||
            !insert.bind_text(3, content) || !insert.bind_text(4, digest) ||
            !insert.bind_column(5, select, 2)) {
            return false;
        }
        if (insert.step() != SQLITE_DONE) return false;
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        insert.reset();
    }
    // The loop also ends on an error, so the marker may be written only after a complete read.
    if (rc != SQLITE_DONE) return false;
    return connection.exec(kLegacyMigratedInsert);
}

// A marker of 0 is treated like a missing one. Since the last statement writes the marker, a run
// that broke off is repeated.
bool migrate_remote_origin(SqliteConnection& connection) {
    const auto version = query_value(connection, kRemoteOriginQuery);
    if (!version) return false;
    if (version->has_value() && **version > 0) return true;
    return exec_all(connection, kRemoteOriginStatements);
}

bool is_lock_conflict(SqliteConnection& connection, int rc) {
    // Extended result codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 0xff gives 5, SQLITE_BUSY.
    const int primary = rc & 0xff;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return true;
    const std::string message = connection.error_message();
    // sqlite3_strlike() returns 0 for a match. The message text catches conflicts that arrive
    // under another code.
    return sqlite3_strlike("%database is locked%", message.c_str(), 0) == 0 ||
           sqlite3_strlike("%database table is locked%", message.c_str(), 0) == 0;
}

// Deletes local duplicates when the version is old or the triggers have set the dirty mark. A lock
// conflict does not fail the upgrade as long as the transaction is still open: the done markers
// stay unwritten, so clipboard_schema_current() returns false at the next opening and the cleanup
// gets another try. `seams` may be null; its run_dedup takes the place of the deletion and returns
// an SQLite result code.
bool remove_duplicates(SqliteConnection& connection, const ClipboardUpgradeSeams* seams) {
    const auto version_row = query_value(connection, kDedupVersionQuery);
    if (!version_row) return false;
    std::int64_t version = version_row->value_or(0);
    // A missing version counts as 0. The triggers come before the deletion, so later writes are
    // tracked from here on.
    if (version <= 1) {
        if (!exec_all(connection, kDedupTriggers)) return false;
    }
    const auto dirty = query_value(connection, kDedupDirtyQuery);
    if (!dirty) return false;
    // An old version cleans up whatever the mark says, because its rows were written before the
    // triggers could set one. With version 2, a mark of 1 cleans up and 0 or no mark returns here.
    if (version > 1 && (!dirty->has_value() || **dirty == 0)) return true;

    const int rc = seams != nullptr && seams->run_dedup
                       ? seams->run_dedup(connection)
                       : sqlite3_exec(connection.handle(), kDedupDelete, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return exec_all(connection, kDedupDone);
    if (!is_lock_conflict(connection, rc)) return false;
    // A lock conflict may already have rolled the whole transaction back; going
    // on would run the rest in autocommit and keep half of the upgrade.
    return sqlite3_get_autocommit(connection.handle()) == 0;
}

}  // namespace

bool clipboard_has_column(SqliteConnection& connection, const char* table, const char* column) {
    const std::string sql = std::string("PRAGMA table_info(") + table + ")";
    SqliteStatement statement;
    if (!statement.prepare(connection, sql.c_str())) return false;
    while (statement.step() == SQLITE_ROW) {
        const auto name = statement.column_text(1);
        if (!name) return false;
        // Column names are case-insensitive in SQLite. The copy supplies the terminating zero that
        // a string_view does not promise.
        if (sqlite3_stricmp(std::string(*name).c_str(), column) == 0) return true;
    }
    return false;
}

// SQLite has no IF NOT EXISTS for ADD COLUMN, so the check up front is what makes a repeated
// upgrade possible.
bool add_clipboard_column(SqliteConnection& connection, const char* column,
                          const char* declaration) {
    if (clipboard_has_column(connection, "clipboard", column)) return true;
    const std::string sql =
        std::string("ALTER TABLE ") + "clipboard" + " ADD COLUMN " + column + " " + declaration;
    return connection.exec(sql.c_str());
}

// Returns 32 lower-case hex digits, or an empty string if the input has 2^32 bytes or more or the
// digest fails. Empty input is not an error and has a digest of its own.
std::string md5_hex(std::string_view bytes) {
    if (static_cast<std::uint64_t>(bytes.size()) >= (std::uint64_t{1} << 32)) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1 ||
        length != 16) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0xaf gives 10 and 15, hence "af".
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 0x0f]);
    }
    return text;
}

// A new database has no preferences table, so the query cannot be prepared and the answer is
// false, which leads to the upgrade. A missing key has the same effect, because its flag stays
// false.
bool clipboard_schema_current(SqliteConnection& connection) {
    SqliteStatement statement;
    if (!statement.prepare(connection, kSchemaCurrentQuery)) return false;
    bool view_version = false;
    bool dedup_version = false;
    bool dedup_clean = false;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
        const std::string key(statement.column_text(0).value_or(std::string_view{}));
        const std::int64_t value = statement.column_int64(1);
        if (key == "viewSchemaVersion") view_version = value == 5;
        if (key == "localDedupVersion") dedup_version = value > 1;
        // An insert into clipboard sets this mark, so the next opening goes through the upgrade
        // once more; the finished steps find little to do and remove_duplicates() clears the mark.
        if (key == "localDedupDirty") dedup_clean = value == 0;
    }
    // Requiring SQLITE_DONE keeps a read that broke off from passing as current.
    return rc == SQLITE_DONE && view_version && dedup_version && dedup_clean;
}

// The savepoint makes the cloud part succeed or vanish as a whole, inside the caller's
// transaction. The column is added ahead of it, since the scope index and the triggers name it.
bool upgrade_cloud_schema(SqliteConnection& connection) {
    if (!add_clipboard_column(connection, "cloud_scope", "TEXT NOT NULL DEFAULT ''")) return false;
    if (!connection.exec(kCloudSavepoint)) return false;
    const auto body = [&] {
        if (!exec_all(connection, kCloudStatements)) return false;
        const auto journal = query_value(connection, kJournalVersionQuery);
        if (!journal) return false;
        if (journal->has_value() && **journal > 0) return true;
        return exec_all(connection, kJournalBackfill);
    };
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the failure path needs the
    // release as well.
    if (body() && connection.exec(kCloudRelease)) return true;
    (void)connection.exec(kCloudRollback);
    (void)connection.exec(kCloudRelease);
    return false;
}

// Expects an open transaction, which the caller commits or rolls back. With none open, a lock
// conflict in remove_duplicates() would count as failure.
bool upgrade_clipboard_schema(SqliteConnection& connection, std::string* error,
                              const ClipboardUpgradeSeams* seams) {
    // The order carries meaning: the view statements need the cloud tables, and the realtime
    // triggers must exist before migrate_remote_origin(), so that rows it turns remote also lose
    // their queued entries. The version comes last and so vouches for all steps before it.
    const auto steps = [&] {
        if (!connection.exec(kCreateClipboard)) return false;
        for (const auto& column : kAddedColumns) {
            if (!add_clipboard_column(connection, column.name, column.declaration)) return false;
        }
        return exec_all(connection, kCategoryStatements) && import_legacy_rows(connection) &&
               upgrade_cloud_schema(connection) && exec_all(connection, kViewStatements) &&
               exec_all(connection, kViewIndexes) && exec_all(connection, kRealtimeStatements) &&
               migrate_remote_origin(connection) && remove_duplicates(connection, seams) &&
               connection.exec(kSchemaVersionUpsert);
    };
    if (steps()) return true;
    // Read at once, before the caller's ROLLBACK can replace the connection's message. A text
    // already in `error` is kept.
    if (error != nullptr && error->empty()) *error = connection.error_message();
    return false;
}

// Returns true both for a database that was current and for one just upgraded. A bare file name
// without a directory is refused.
bool ClipboardStore::open_or_upgrade(const std::filesystem::path& path, std::string* error) {
    if (!path.has_parent_path()) return false;
    std::error_code code;
    std::filesystem::create_directories(path.parent_path(), code);
    // create_directories() also returns false when the directory already exists, so the error code
    // decides, not the result.
    if (code) {
        if (error != nullptr) *error = code.message();
        return false;
    }
    SqliteConnection connection;
    if (!connection.open(path.string(), false, kUpgradeBusyTimeoutMs)) {
        if (error != nullptr) *error = connection.error_message();
        return false;
    }
    // Asked outside a transaction, so opening a current database does not take the write lock.
    if (clipboard_schema_current(connection)) return true;
    // IMMEDIATE takes the write lock at the start. Two processes upgrading together thus queue up
    // here, instead of both reading first and colliding at their first write; the second then
    // finds the steps done.
    if (connection.exec("BEGIN IMMEDIATE") && upgrade_clipboard_schema(connection, error) &&
        connection.exec("COMMIT")) {
        return true;
    }
    // Covers a failed BEGIN or COMMIT, where the upgrade itself has left no message. It must
    // precede the ROLLBACK, whose result is ignored because there may be no transaction left to
    // end.
    if (error != nullptr && error->empty()) *error = connection.error_message();
    (void)connection.exec("ROLLBACK");
    return false;
}

}  // namespace Tesselink::Linux
