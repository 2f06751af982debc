/*
 * Serves a clipboard history kept in an SQLite file, for one account at a time: it lists pages,
 * gives a stamp of the view, reads an entry's text or one of its links, and changes entries. No
 * connection outlives a call; open_store begins a transaction and reads the file's incarnation,
 * and the checks and the work then see one state of the file. Listed items carry scope,
 * fingerprint, incarnation, id and revision, which later reads and changes compare, so an item
 * from load_page is the key to both. The account is asked again after the work, and a result made
 * for an account that changed meanwhile is dropped as stale. Only change_entry writes, and it
 * commits as its last step.
 */
#include "panels/clipboard/clipboard_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "common/account_profile.h"
#include "common/commit_limits.h"
#include "common/file_capture.h"
#include "common/ini_codec.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "panels/clipboard/clipboard_schema.h"
#include "panels/clipboard/clipboard_text.h"
#include "panels/clipboard/clipboard_view.h"
#include "ui/port/native_panel_frame.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint64_t kAccountDocumentLimit = 65536;
// Counted in UTF-8 bytes. A longer query makes load_page return before it opens the database.
constexpr std::size_t kMaxQueryBytes = 65536;
// Counted in units of the decoded text, not in UTF-8 bytes, so non-ASCII text may take more bytes
// than this number.
constexpr std::size_t kMaxEditUnits = 65536;
// Number of SQLite virtual machine instructions, roughly, between two calls of the keep-going
// check. A lower value cancels sooner but calls the check more often.
constexpr int kProgressPeriod = 1024;
// Must not be empty: load_page takes an empty fingerprint as having no account. It also cannot
// equal a hexadecimal digest, so a guest differs from an account with a document.
constexpr const char* kGuestFingerprint = "guest";

// Rows without a scope pass for every account, rows with one only for the account bound here.
constexpr const char* kScopeCondition = "(cloud_scope='' OR cloud_scope=?)";
// The parameters are numbered because this text follows SET clauses that use ?4 and up. With plain
// question marks the clauses in front would shift the numbers, and apply_change could not bind id,
// revision and scope in one place for every action. The revision makes the statement match nothing
// once the row has changed.
constexpr const char* kKeyCondition =
    " WHERE id=?1 AND revision=?2 AND (cloud_scope='' OR cloud_scope=?3)";
// EXISTS yields one row holding 0 or 1 even for an empty table, so a step that gives no row is an
// error and not "nothing pinned".
constexpr const char* kPinnedExistsQuery =
    "SELECT EXISTS(SELECT 1 FROM clipboard WHERE fixed_position>=0 AND (cloud_scope='' OR "
    "cloud_scope=?))";
// Positional parameters: id, revision, scope. The SELECT list put in front must hold no parameter
// of its own.
constexpr const char* kEntryCondition =
    " FROM clipboard WHERE id=? AND revision=? AND (cloud_scope='' OR cloud_scope=?)";
// typeof reads the record's header alone; the content is read apart, once its size
// allows.
constexpr const char* kEntryStateQuery = "SELECT typeof(content),fixed_position";
// The id alone is enough because the caller has already matched revision and scope in the same
// transaction.
constexpr const char* kContentQuery = "SELECT content FROM clipboard WHERE id=?";

// A missing source and a source that throws both read as no account, so no exception of the
// callback leaves the store from here.
std::optional<ClipboardAccountScope> ask_account(const ClipboardAccountSource& source) {
    if (!source) return std::nullopt;
    try {
        return source();
    } catch (...) {
        return std::nullopt;
    }
}

// The scope alone is not enough: with current_account_scope as the source, the fingerprint changes
// with the document's bytes even if the account key stays the same.
bool same_account(const ClipboardAccountScope& scope, const ClipboardItem& item) {
    return scope.scope == item.scope && scope.fingerprint == item.fingerprint;
}

// Rounds up and gives at least one page. With P rows a page, P rows make 1 page, P + 1 rows make
// 2, and 0 rows are raised from 0 to 1. The lower bound also keeps the callers' clamp of the
// requested page valid, which needs an upper bound not below 1.
std::int32_t page_count_of(std::int64_t rows) {
    const std::int64_t pages = (rows + kClipboardPageSize - 1) / kClipboardPageSize;
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(pages, 1, std::numeric_limits<std::int32_t>::max()));
}

// Wall-clock time since the epoch, so it can step back when the system clock is set. An edit
// stores it in the column the list sorts by.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A reader meets a hot journal when a writer died inside a transaction in
// rollback-journal mode; a read-only connection cannot play it back and would
// fail until some writer opens the file. Opening it read-write once restores
// the last committed state, as any writer would.
std::optional<ClipboardStatus> roll_back_hot_journal(const std::filesystem::path& path) {
    // Opening alone does not touch the journal; the SELECT makes SQLite read the file and play the
    // journal back. The connection is local, so it is gone before the caller reopens its own.
    SqliteConnection recovery;
    if (recovery.open_existing(path.string(), 0) &&
        recovery.exec("SELECT COUNT(*) FROM sqlite_master")) {
        return std::nullopt;
    }
    return clipboard_error_status(recovery);
}

// Opens a connection whose every statement consults the keep-going check (it
// keeps a pointer to the check: the check must outlive it), begins the
// transaction and reads the incarnation, empty when that read failed.
std::optional<ClipboardStatus> open_store(SqliteConnection& connection,
                                          const std::filesystem::path& path, bool write,
                                          const ClipboardKeepGoing& keep_going,
                                          std::string& incarnation) {
    // Runs at most twice: a reader that met a hot journal gets one more try after the recovery,
    // and the second round returns whatever it finds.
    for (int attempt = 0;; ++attempt) {
        const bool opened = write ? connection.open_existing(path.string(), 0)
                                  : connection.open(path.string(), true, 0);
        if (!opened) return clipboard_error_status(connection);
        // The cast is needed because SQLite takes a plain void pointer. The handler is set before
        // BEGIN so that the first read can already be interrupted.
        sqlite3_progress_handler(connection.handle(), kProgressPeriod, interrupt_when_cancelled,
                                 const_cast<ClipboardKeepGoing*>(&keep_going));
        // A writer takes the write lock at once, so no other writer can change the row between the
        // checks and the update. A plain BEGIN takes no lock until the first read, so a reader
        // meets another process's lock there and not here.
        if (!connection.exec(write ? "BEGIN IMMEDIATE" : "BEGIN")) {
            return clipboard_error_status(connection);
        }
        incarnation = read_view_incarnation(connection);
        // No value means the transaction is open, not that the incarnation was read: callers must
        // still look for an empty one. Only a reader whose first read failed on a journal it
        // cannot play back goes on to the recovery.
        if (!incarnation.empty() || write || attempt > 0 ||
            sqlite3_extended_errcode(connection.handle()) != SQLITE_READONLY_ROLLBACK) {
            return std::nullopt;
        }
        // Ends the failed transaction, so that the next round can open the connection afresh on
        // the restored file.
        connection.close();
        if (const auto failure = roll_back_hot_journal(path)) return failure;
    }
}

// Asks the check first, because a cancelled statement also leaves an SQLite error behind and would
// otherwise be reported as a database failure. Use it only after a step has failed.
ClipboardStatus failure_status(const SqliteConnection& connection,
                               const ClipboardKeepGoing& keep_going) {
    return clipboard_should_stop(keep_going) ? ClipboardStatus::cancelled
                                             : clipboard_error_status(connection);
}

// The first read of a transaction is where another process's lock shows: an
// incarnation that could not be read for a lock is busy, not a changed file.
std::optional<ClipboardStatus> incarnation_mismatch(const SqliteConnection& connection,
                                                    const ClipboardItem& item,
                                                    const std::string& incarnation) {
    if (incarnation.empty() && clipboard_error_status(connection) == ClipboardStatus::busy) {
        return ClipboardStatus::busy;
    }
    // The test for an empty item incarnation matters: without it, an item that carries none would
    // match a file whose incarnation could not be read, since both are empty.
    if (item.incarnation.empty() || item.incarnation != incarnation) return ClipboardStatus::stale;
    return std::nullopt;
}

// Accepts non-empty, valid UTF-8 without a NUL byte. New text of an edit and text handed out by
// read_entry pass the same test.
bool acceptable_text(std::string_view text) {
    return !text.empty() && text.find('\0') == std::string_view::npos &&
           Storage::decode_utf8(text).has_value();
}

// The content of a row the transaction has found, as its text, when it reads as at
// most `limit` UTF-8 bytes.
struct BoundedContent {
    bool read = false;  // false: a statement failed, or the row is unreadable
    bool too_long = false;
    std::uint64_t least = 0;  // the fewest UTF-8 bytes it reads as; its length once read
    std::string text;         // empty unless read and not too long
};

// A text or blob whose stored size shows it longer than `limit` is not loaded: SQL's
// length() loads a text whole to count it. `type` is the content's typeof.
BoundedContent read_bounded_content(SqliteConnection& connection, std::int64_t id,
                                    std::string_view type, std::uint64_t limit) {
    BoundedContent content;
    // Other storage classes, such as NULL and numbers, are small in the file, so they are loaded
    // without asking for their size.
    if (type == "text" || type == "blob") {
        const std::optional<std::uint64_t> least = read_least_utf8_size(connection, id);
        if (!least) return content;
        content.least = *least;
        if (*least > limit) {
            // Too long counts as a successful read: callers must look at both flags, and `text`
            // stays empty.
            content.read = content.too_long = true;
            return content;
        }
    }
    // The stored size gave only a lower bound, so the loaded text is measured again below. With a
    // limit of 10, a bound of 8 passes the first test, but a text that loads as 12 bytes is still
    // reported as too long and cleared.
    SqliteStatement statement;
    if (!statement.prepare(connection, kContentQuery) || !statement.bind_int64(1, id) ||
        statement.step() != SQLITE_ROW) {
        return content;
    }
    content.read = true;
    // Copied because the column's memory belongs to the statement. When the column gives no text,
    // the result is an empty string that still counts as read; read_entry turns it down later
    // through acceptable_text.
    content.text = std::string(statement.column_text(0).value_or(std::string_view{}));
    // From here on this is the exact length and no longer a bound, also for a text cleared just
    // below.
    content.least = content.text.size();
    if (content.text.size() > limit) {
        content.too_long = true;
        content.text.clear();
    }
    return content;
}

}  // namespace

// Gives no value for a relative path or a failed capture, which callers treat as having no
// account, while a document that does not exist means the guest. Otherwise the fingerprint is the
// digest of the whole document, so changing any byte of it makes items listed before stale.
std::optional<ClipboardAccountScope> current_account_scope(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    const FileCapture capture = FileCapture::capture(path, kAccountDocumentLimit, false);
    if (!capture.ok) return std::nullopt;
    if (!capture.stamp.exists) return ClipboardAccountScope{"", kGuestFingerprint};
    const AccountProfile profile = read_account_profile(capture.content);
    return ClipboardAccountScope{Storage::encode_utf8(profile.account_key),
                                 sha256_hex(capture.content)};
}

// Holds just the path and the account callback, both set at construction. Connection, flags and
// incarnation are locals of each call and are passed down to these helpers.
struct ClipboardStore::Impl {
    std::filesystem::path database;
    // Called near the start and again at the end of a listing, a read or a change, the second time
    // with the transaction still open.
    ClipboardAccountSource account_source;

    // Lists the page's items; false when a statement failed.
    // Stops, false, once `keep_going` says so.
    bool list_in_memory(SqliteConnection& connection, const ClipboardPageRequest& request,
                        std::int32_t category, bool extract, const std::string& scope,
                        const ClipboardKeepGoing& keep_going, ClipboardPage& page) const;
    // Takes no category: it serves only category 0 with nothing pinned, where sorting by columns
    // alone gives the order.
    bool list_in_sql(SqliteConnection& connection, const ClipboardPageRequest& request,
                     bool extract, const std::string& scope, const ClipboardKeepGoing& keep_going,
                     ClipboardPage& page) const;
    // `stored_content`: the record's content, read for an edit only where it could
    // be the new text or the image placeholder.
    ClipboardStatus apply_change(SqliteConnection& connection, const ClipboardItem& item,
                                 ClipboardChange action, std::string_view text,
                                 const std::optional<std::string>& stored_content,
                                 std::int64_t stored_position, bool& unchanged) const;
};

// Opens nothing; whether the path is a database file is tested anew in each call.
ClipboardStore::ClipboardStore(std::filesystem::path database,
                               ClipboardAccountSource account_source)
    : impl_(std::make_unique<Impl>(Impl{std::move(database), std::move(account_source)})) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
ClipboardStore::~ClipboardStore() = default;

// Orders the whole view first, filters it to a list of ids, and then fetches only the requested
// page's rows by id. The order comes from load_view_order, so this path serves categories and
// pinned entries.
bool ClipboardStore::Impl::list_in_memory(SqliteConnection& connection,
                                          const ClipboardPageRequest& request,
                                          std::int32_t category, bool extract,
                                          const std::string& scope,
                                          const ClipboardKeepGoing& keep_going,
                                          ClipboardPage& page) const {
    auto order = load_view_order(connection, scope, request.query, category);
    if (!order) return false;
    // Category 1 is cut to one page of rows before the match is looked at, so a search there
    // covers only those first rows and finds nothing further down. Its result therefore has at
    // most one page.
    if (category == 1 && order->size() > static_cast<std::size_t>(kClipboardPageSize)) {
        order->resize(kClipboardPageSize);
    }
    std::vector<std::int64_t> kept;
    for (const ClipboardOrderRow& row : *order) {
        // Categories 0 and 1 take every matching row; from 2 on the row's own category must be
        // equal. Filtering keeps the order.
        if (row.match && (category < 2 || row.category == category)) kept.push_back(row.id);
    }
    page.page_count = page_count_of(static_cast<std::int64_t>(kept.size()));
    // A request outside the range shows the nearest page: with 3 pages, 9 becomes 3 and 0 becomes
    // 1. The page really shown is reported back.
    page.page = std::clamp(request.page, 1, page.page_count);

    // No scope test is needed here: the ids come from the order read for this scope in the same
    // transaction.
    const std::string sql =
        std::string("SELECT ") + kClipboardItemColumns + " FROM clipboard WHERE id=?";
    SqliteStatement statement;
    if (!statement.prepare(connection, sql.c_str())) return false;
    // Page 2 with P rows a page starts at index P and ends before 2P or at the end of the list. An
    // empty list gives page 1 with both bounds 0, so the loop does not run.
    const std::size_t first = static_cast<std::size_t>(page.page - 1) * kClipboardPageSize;
    const std::size_t last = std::min(first + kClipboardPageSize, kept.size());
    for (std::size_t i = first; i < last; ++i) {
        // An id without a row is an error, since list and rows are read from one state of the
        // file.
        if (!statement.bind_int64(1, kept[i]) || statement.step() != SQLITE_ROW) return false;
        page.items.push_back(make_clipboard_item(connection, statement, extract, keep_going));
        // Building the item takes the same check and may have been cut short, so the result is
        // given up; load_page clears the items collected so far.
        if (clipboard_should_stop(keep_going)) return false;
        // SQLite refuses to bind a statement that has been stepped and not reset, so this must
        // come before the next id. The item has been built from the row by then.
        statement.reset();
    }
    return true;
}

// Lets SQLite count, sort and cut out the page. Both statements share one condition and one
// transaction, so the page number is clamped against the same rows that are then listed.
bool ClipboardStore::Impl::list_in_sql(SqliteConnection& connection,
                                       const ClipboardPageRequest& request, bool extract,
                                       const std::string& scope,
                                       const ClipboardKeepGoing& keep_going,
                                       ClipboardPage& page) const {
    std::string condition = kScopeCondition;
    condition += request.query.empty() ? std::string(" AND content IS NOT NULL")
                                       : std::string(" AND ") + kClipboardSearchMatch;
    // Returns the number of the next free parameter, or 0 when a bind failed: 2 without a query, 3
    // with one. The caller puts LIMIT and OFFSET at that number and the one after it.
    const auto bind_condition = [&](SqliteStatement& statement) {
        if (!statement.bind_text(1, scope)) return 0;
        if (request.query.empty()) return 2;
        return statement.bind_text(2, request.query) ? 3 : 0;
    };

    SqliteStatement count;
    const std::string count_sql = "SELECT COUNT(*) FROM clipboard WHERE " + condition;
    if (!count.prepare(connection, count_sql.c_str()) || bind_condition(count) == 0 ||
        count.step() != SQLITE_ROW) {
        return false;
    }
    page.page_count = page_count_of(count.column_int64(0));
    page.page = std::clamp(request.page, 1, page.page_count);

    SqliteStatement select;
    // The id as last sort key makes the order total. Without it, rows with equal times could swap
    // between two calls, and one could appear on two pages or on none.
    const std::string select_sql = std::string("SELECT ") + kClipboardItemColumns +
                                   " FROM clipboard WHERE " + condition +
                                   " ORDER BY top_order DESC,time DESC,id DESC LIMIT ? OFFSET ?";
    if (!select.prepare(connection, select_sql.c_str())) return false;
    const int next = bind_condition(select);
    // The page number is widened before the multiplication, so a high page cannot overflow 32
    // bits.
    if (next == 0 || !select.bind_int(next, kClipboardPageSize) ||
        !select.bind_int64(next + 1,
                           static_cast<std::int64_t>(page.page - 1) * kClipboardPageSize)) {
        return false;
    }
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        page.items.push_back(make_clipboard_item(connection, select, extract, keep_going));
        if (clipboard_should_stop(keep_going)) return false;
    }
    // The loop also ends on an error or an interrupt; only SQLITE_DONE means that the page is
    // complete.
    return rc == SQLITE_DONE;
}

// The outcome is in the page's own status. Returns that set none leave the status a new
// ClipboardPage starts with, and the items get their keys only after every check has passed.
ClipboardPage ClipboardStore::load_page(const ClipboardPageRequest& request,
                                        const ClipboardKeepGoing& keep_going) const {
    ClipboardPage page;
    if (clipboard_should_stop(keep_going)) {
        page.status = ClipboardStatus::cancelled;
        return page;
    }
    const auto account = ask_account(impl_->account_source);
    if (!account || account->fingerprint.empty()) return page;
    if (!is_database_file(impl_->database) || request.query.size() > kMaxQueryBytes ||
        !Storage::decode_utf8(request.query)) {
        return page;
    }
    SqliteConnection connection;
    std::string incarnation;
    if (const auto failure =
            open_store(connection, impl_->database, false, keep_going, incarnation)) {
        page.status = *failure;
        return page;
    }
    // Declared after the connection, so it is destroyed first, while the connection still exists.
    // It must be registered before a search statement is prepared.
    const ClipboardSearchFunction search(connection);
    if (!search.registered()) {
        page.status = ClipboardStatus::failed;
        return page;
    }
    if (incarnation.empty()) {
        page.status = clipboard_error_status(connection);
        return page;
    }
    // Read in the same transaction as the items, so it describes the state they come from.
    const std::string stamp = read_view_stamp(connection);
    page.scope = account->scope;
    page.fingerprint = account->fingerprint;
    const auto flags = read_view_flags(connection, account->scope);
    if (!flags) {
        page.status = failure_status(connection, keep_going);
        return page;
    }
    page.history_enabled = flags->history_enabled;
    page.auto_group = flags->auto_group;
    // Without grouping every request falls back to category 0; with it, the number is held within
    // 0 to 4, so 7 becomes 4.
    const std::int32_t category = flags->auto_group ? std::clamp(request.category, 0, 4) : 0;

    bool listed = true;
    // With the history switched off nothing is listed, and the page still ends as ok, with no
    // items.
    if (flags->history_enabled) {
        SqliteStatement pinned;
        listed = pinned.prepare(connection, kPinnedExistsQuery) &&
                 pinned.bind_text(1, account->scope) && pinned.step() == SQLITE_ROW;
        if (listed) {
            // Sorting by columns cannot place pinned entries or tell categories apart, so either
            // of them needs the order built in memory. Only the plain list goes through SQL alone.
            const bool in_memory = category != 0 || pinned.column_int64(0) != 0;
            listed = in_memory
                         ? impl_->list_in_memory(connection, request, category, flags->extract,
                                                 account->scope, keep_going, page)
                         : impl_->list_in_sql(connection, request, flags->extract, account->scope,
                                              keep_going, page);
        }
    }
    // Either lister may have added items before it failed; they are cleared so that a partial page
    // is not taken for a whole one.
    if (!listed) {
        page.items.clear();
        page.status = failure_status(connection, keep_going);
        return page;
    }
    if (clipboard_should_stop(keep_going)) {
        page.items.clear();
        page.status = ClipboardStatus::cancelled;
        return page;
    }
    // The account may have changed while the page was read. An account that can no longer be read
    // compares unequal too, so it also drops the items.
    if (ask_account(impl_->account_source) != account) {
        page.items.clear();
        page.status = ClipboardStatus::stale;
        return page;
    }
    // These three fields, with id and revision, are what read_entry and change_entry check before
    // they touch a row.
    for (ClipboardItem& item : page.items) {
        item.scope = account->scope;
        item.fingerprint = account->fingerprint;
        item.incarnation = incarnation;
    }
    page.stamp = stamp;
    page.status = ClipboardStatus::ok;
    return page;
}

// Lets a caller compare the file with the stamp of a page it holds, without listing again. It asks
// for no account, and every failure gives no value, so the cause is not told.
std::optional<std::string> ClipboardStore::read_stamp(const ClipboardKeepGoing& keep_going) const {
    if (clipboard_should_stop(keep_going) || !is_database_file(impl_->database)) {
        return std::nullopt;
    }
    SqliteConnection connection;
    std::string incarnation;
    // A value returned by open_store is a failure status, so it counts as true here.
    if (open_store(connection, impl_->database, false, keep_going, incarnation) ||
        incarnation.empty()) {
        return std::nullopt;
    }
    std::string stamp = read_view_stamp(connection);
    if (stamp.empty()) return std::nullopt;
    return stamp;
}

// Returns the whole content, or with a non-empty `link` just that link. The item must still match
// account, incarnation, id and revision, or the answer is stale.
ClipboardReadResult ClipboardStore::read_entry(const ClipboardItem& item, std::string_view link,
                                               const ClipboardKeepGoing& keep_going,
                                               ClipboardReadUse use) const {
    ClipboardReadResult result;
    // Sets only status and text; flags such as too_long must be set after it.
    const auto fail = [&](ClipboardStatus status) {
        result.status = status;
        result.text.clear();
        return result;
    };
    if (clipboard_should_stop(keep_going)) return fail(ClipboardStatus::cancelled);
    const auto account = ask_account(impl_->account_source);
    if (!account || !same_account(*account, item)) return fail(ClipboardStatus::stale);
    if (item.id < 1 || item.revision < 1) return fail(ClipboardStatus::stale);
    if (!is_database_file(impl_->database)) return fail(ClipboardStatus::failed);
    SqliteConnection connection;
    std::string incarnation;
    if (const auto failure =
            open_store(connection, impl_->database, false, keep_going, incarnation)) {
        return fail(*failure);
    }
    // Comes before the row is looked up: in another file the same id and revision could belong to
    // a different entry.
    if (const auto status = incarnation_mismatch(connection, item, incarnation)) {
        return fail(*status);
    }
    const auto flags = read_view_flags(connection, account->scope);
    if (!flags) return fail(failure_status(connection, keep_going));
    // A link can be read only while link extraction is still on, as it was when the list offered
    // it.
    if (!flags->history_enabled || (!link.empty() && !flags->extract)) {
        return fail(ClipboardStatus::stale);
    }

    // The row as the list reads it: its header and its listed part, never more.
    SqliteStatement statement;
    const std::string sql = std::string("SELECT ") + kClipboardItemColumns + kEntryCondition;
    if (!statement.prepare(connection, sql.c_str())) {
        return fail(failure_status(connection, keep_going));
    }
    if (!statement.bind_int64(1, item.id) || !statement.bind_int64(2, item.revision) ||
        !statement.bind_text(3, account->scope)) {
        return fail(ClipboardStatus::failed);
    }
    const int rc = statement.step();
    // No row can mean that the entry was deleted, changed since it was listed, or belongs to
    // another scope; all three ask for a new listing.
    if (rc == SQLITE_DONE) return fail(ClipboardStatus::stale);
    if (rc != SQLITE_ROW) return fail(failure_status(connection, keep_going));
    std::string content;
    if (!link.empty()) {
        // The link the list offered was found in the listed part: look for it there.
        const ClipboardItem listed = make_clipboard_item(connection, statement, true, keep_going);
        // A cancelled extraction may have found only some of the links; without this test a
        // missing link would be reported as stale.
        if (clipboard_should_stop(keep_going)) return fail(ClipboardStatus::cancelled);
        if (!acceptable_text(listed.content) || listed.content == kClipboardImagePlaceholder) {
            return fail(ClipboardStatus::invalid);
        }
        // The argument must be among the links found in the row now, so other text passed as a
        // link is not handed back.
        if (std::find(listed.links.begin(), listed.links.end(), link) == listed.links.end()) {
            return fail(ClipboardStatus::stale);
        }
        content = link;
    } else {
        // A commit and the other uses have limits of their own; the limit decides how much is
        // loaded at all.
        const std::uint64_t limit = use == ClipboardReadUse::commit
                                        ? kLargeCommitBytes
                                        : NativePanelFrame::kMaxLongInputText;
        const std::string type(
            statement.column_text(kClipboardItemTypeColumn).value_or(std::string_view{}));
        BoundedContent whole = read_bounded_content(connection, item.id, type, limit);
        if (!whole.read) return fail(failure_status(connection, keep_going));
        // A text that is too long comes back empty and would fail this test, so it is let through
        // to the branch that sets the too_long flag.
        if (!whole.too_long && !acceptable_text(whole.text)) return fail(ClipboardStatus::invalid);
        if (whole.text == kClipboardImagePlaceholder) return fail(ClipboardStatus::invalid);
        // A text within the byte limit can still be refused for a commit by fits_largest_commit,
        // so both cases end here.
        if (whole.too_long ||
            (use == ClipboardReadUse::commit && !fits_largest_commit(whole.text))) {
            result = fail(ClipboardStatus::invalid);
            result.too_long = true;
            // As far as the size it is stored with tells: an unread text may still be
            // too long to copy.
            result.copyable = use == ClipboardReadUse::commit &&
                              whole.least <= NativePanelFrame::kMaxLongInputText;
            return result;
        }
        content = std::move(whole.text);
    }
    if (clipboard_should_stop(keep_going)) return fail(ClipboardStatus::cancelled);
    // Asked last, so that text read for one account is not handed out after a switch to another.
    if (ask_account(impl_->account_source) != account) return fail(ClipboardStatus::stale);
    result.status = ClipboardStatus::ok;
    result.text = std::move(content);
    return result;
}

// Builds one statement for the action, binds the shared key and requires that it changes exactly
// one row. It does not commit: change_entry decides that after its last checks. Each update raises
// the revision, which makes items listed before it stale.
ClipboardStatus ClipboardStore::Impl::apply_change(SqliteConnection& connection,
                                                   const ClipboardItem& item,
                                                   ClipboardChange action, std::string_view text,
                                                   const std::optional<std::string>& stored_content,
                                                   std::int64_t stored_position,
                                                   bool& unchanged) const {
    SqliteStatement statement;
    std::string sql;
    switch (action) {
        case ClipboardChange::edit: {
            // An absent stored content equals neither the placeholder nor the new text, so the
            // edit goes on to the update.
            if (stored_content == kClipboardImagePlaceholder) return ClipboardStatus::invalid;
            // Equal text writes nothing: time and revision stay, and the item the caller holds
            // remains valid.
            if (stored_content && *stored_content == text) {
                unchanged = true;
                return ClipboardStatus::ok;
            }
            const std::string digest = md5_hex(text);
            if (digest.empty()) return ClipboardStatus::failed;
            // Content and digest are written together so that they keep matching. The new time
            // moves the entry in the time-sorted list.
            sql = std::string(
                      "UPDATE clipboard SET content=?4,md5=?5,time=?6,sync_status=0,"
                      "client_type='edited',revision=revision+1") +
                  kKeyCondition;
            if (!statement.prepare(connection, sql.c_str()) || !statement.bind_text(4, text) ||
                !statement.bind_text(5, digest) || !statement.bind_int64(6, now_ms())) {
                return ClipboardStatus::failed;
            }
            break;
        }
        case ClipboardChange::pin: {
            // The position is the entry's zero-based index in the whole view, without query or
            // category, whatever page it was chosen from. The third entry gets 2.
            const auto order = load_view_order(connection, item.scope, {}, 0);
            if (!order) return clipboard_error_status(connection);
            const auto found = std::find_if(order->begin(), order->end(),
                                            [&](const auto& row) { return row.id == item.id; });
            if (found == order->end()) return ClipboardStatus::stale;
            sql = std::string(
                      "UPDATE clipboard SET fixed_position=?4,top_order=0,"
                      "revision=revision+1") +
                  kKeyCondition;
            if (!statement.prepare(connection, sql.c_str()) ||
                !statement.bind_int64(4, found - order->begin())) {
                return ClipboardStatus::failed;
            }
            break;
        }
        // Pinned means a position of 0 or more, so -1 takes the entry out of every pinned test.
        // top_order is left as it is.
        case ClipboardChange::unpin:
            sql = std::string("UPDATE clipboard SET ") + "fixed_position=-1" +
                  ",revision=revision+1" + kKeyCondition;
            if (!statement.prepare(connection, sql.c_str())) return ClipboardStatus::failed;
            break;
        case ClipboardChange::move_to_top:
        case ClipboardChange::clear_top:
        case ClipboardChange::remove:
            // A pinned entry can be neither moved to the top nor deleted; it has to be unpinned
            // first.
            if (stored_position >= 0) return ClipboardStatus::stale;
            if (action == ClipboardChange::remove) {
                sql =
                    std::string("DELETE FROM clipboard") + kKeyCondition + " AND fixed_position<0";
            } else {
                // The maximum is taken over all rows, whatever their scope: with a highest value
                // of 4 the entry gets 5, and COALESCE turns a missing maximum into 0, giving 1.
                // The list sorts this column downwards, so the entry leads the unpinned ones.
                sql = std::string("UPDATE clipboard SET ") +
                      (action == ClipboardChange::move_to_top
                           ? "top_order=(SELECT COALESCE(MAX(top_order),0)+1 FROM clipboard)"
                           : "top_order=0") +
                      ",revision=revision+1" + kKeyCondition;
            }
            if (!statement.prepare(connection, sql.c_str())) return ClipboardStatus::failed;
            break;
        default:
            return ClipboardStatus::failed;
    }
    // Works for every action because the key condition numbers its parameters 1 to 3.
    if (!statement.bind_int64(1, item.id) || !statement.bind_int64(2, item.revision) ||
        !statement.bind_text(3, item.scope)) {
        return ClipboardStatus::failed;
    }
    // A statement that matches no row still ends with SQLITE_DONE, so the count is what shows that
    // the change took place.
    if (statement.step() != SQLITE_DONE || statement.changes() != 1) {
        return ClipboardStatus::failed;
    }
    return ClipboardStatus::ok;
}

// Checks account, item and text before opening the file, then finds the row, applies the action
// and commits, all under the write lock. A return before COMMIT leaves the transaction
// uncommitted, and it ends with the connection, so nothing of the change stays.
ClipboardStatus ClipboardStore::change_entry(const ClipboardItem& item, ClipboardChange action,
                                             std::string_view text,
                                             const ClipboardKeepGoing& keep_going) const {
    if (clipboard_should_stop(keep_going)) return ClipboardStatus::cancelled;
    const auto account = ask_account(impl_->account_source);
    if (!account || !same_account(*account, item)) return ClipboardStatus::stale;
    // The highest 64-bit revision is refused because the update adds 1, and the sum must still fit
    // an integer.
    if (item.id < 1 || item.revision < 1 ||
        item.revision > std::numeric_limits<std::int64_t>::max() - 1) {
        return ClipboardStatus::stale;
    }
    // The order matters: the decoded value is dereferenced only after acceptable_text has shown
    // that the text decodes.
    if (action == ClipboardChange::edit &&
        (!acceptable_text(text) || Storage::decode_utf8(text)->size() > kMaxEditUnits)) {
        return ClipboardStatus::invalid;
    }
    if (!is_database_file(impl_->database)) return ClipboardStatus::failed;
    SqliteConnection connection;
    std::string incarnation;
    if (const auto failure =
            open_store(connection, impl_->database, true, keep_going, incarnation)) {
        return *failure;
    }
    if (const auto status = incarnation_mismatch(connection, item, incarnation)) return *status;
    const auto flags = read_view_flags(connection, account->scope);
    if (!flags) return failure_status(connection, keep_going);
    if (!flags->history_enabled) return ClipboardStatus::stale;

    SqliteStatement state;
    const std::string state_sql = std::string(kEntryStateQuery) + kEntryCondition;
    if (!state.prepare(connection, state_sql.c_str()) || !state.bind_int64(1, item.id) ||
        !state.bind_int64(2, item.revision) || !state.bind_text(3, account->scope)) {
        return failure_status(connection, keep_going);
    }
    const int rc = state.step();
    if (rc == SQLITE_DONE) return ClipboardStatus::stale;
    if (rc != SQLITE_ROW) return failure_status(connection, keep_going);
    const std::string type(state.column_text(0).value_or(std::string_view{}));
    const std::int64_t stored_position = state.column_int64(1);
    // Type and position have been copied out above, as the row cannot be read after this.
    state.finalize();
    std::optional<std::string> stored_content;
    if (action == ClipboardChange::edit) {
        // Longer than the new text and the placeholder, the content is neither.
        const std::string_view placeholder = kClipboardImagePlaceholder;
        // The placeholder's length must be part of the limit. With the new text's length alone, a
        // shorter edit would find the placeholder too long to load, and the image entry would be
        // overwritten as if it were text.
        BoundedContent stored = read_bounded_content(connection, item.id, type,
                                                     std::max(text.size(), placeholder.size()));
        if (!stored.read) return failure_status(connection, keep_going);
        if (!stored.too_long) stored_content = std::move(stored.text);
    }

    bool unchanged = false;
    const ClipboardStatus applied = impl_->apply_change(connection, item, action, text,
                                                        stored_content, stored_position, unchanged);
    // These two come from a statement that did not work, so the cause is taken from the check and
    // the connection. Stale and invalid are decisions of apply_change and pass through unchanged.
    if (applied == ClipboardStatus::failed || applied == ClipboardStatus::busy) {
        return failure_status(connection, keep_going);
    }
    if (applied != ClipboardStatus::ok) return applied;
    if (clipboard_should_stop(keep_going)) return ClipboardStatus::cancelled;
    // The last question before the change becomes lasting: an account switched during the work
    // leaves the file as it was.
    if (ask_account(impl_->account_source) != account) return ClipboardStatus::stale;
    // Nothing was written, so there is nothing to commit, but the cancel and account checks above
    // apply to this case too.
    if (unchanged) return ClipboardStatus::ok;
    if (!connection.exec("COMMIT")) return clipboard_error_status(connection);
    return ClipboardStatus::ok;
}

}  // namespace Tesselink::Linux
