#include "panels/clipboard/clipboard_view.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/file_capture.h"
#include "common/utf8.h"
#include "panels/clipboard/clipboard_text.h"

namespace Tesselink::Linux {
namespace {

constexpr const char* kViewFlagsQuery =
    "SELECT COALESCE((SELECT value FROM clipboard_preferences WHERE key='recording'),0),"
    "COALESCE((SELECT value FROM clipboard_preferences WHERE key='extractContent'),1),"
    "EXISTS(SELECT 1 FROM clipboard_cloud_accounts WHERE enabled=1 AND scope=?1) OR "
    "EXISTS(SELECT 1 FROM clipboard WHERE cloud_scope!='' AND cloud_scope=?1),"
    "COALESCE((SELECT value FROM clipboard_preferences WHERE key='autoGroup'),1)";
constexpr const char* kEncodingQuery = "PRAGMA encoding";
constexpr const char* kListedContentQuery =
    "SELECT substr(content,1,65537) FROM clipboard WHERE id=?";

// SQLite's text encoding of the database, SQLITE_UTF8 when it cannot be read.
int text_encoding(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int encoding = SQLITE_UTF8;
    if (sqlite3_prepare_v2(db, kEncodingQuery, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const std::string_view text = name != nullptr ? name : "";
        if (text == "UTF-16le") encoding = SQLITE_UTF16LE;
        if (text == "UTF-16be") encoding = SQLITE_UTF16BE;
    }
    sqlite3_finalize(statement);
    return encoding;
}

// The listed part as SQL reads it: loads the whole value for the moment.
std::string listed_text_by_sql(SqliteConnection& connection, std::int64_t id) {
    SqliteStatement statement;
    if (!statement.prepare(connection, kListedContentQuery) || !statement.bind_int64(1, id) ||
        statement.step() != SQLITE_ROW) {
        return {};
    }
    return std::string(statement.column_text(0).value_or(std::string_view{}));
}

// The first `limit` characters of UTF-16 bytes in the given order, as UTF-8.
std::string listed_utf16(std::string_view bytes, bool big_endian, std::size_t limit) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    std::size_t characters = 0;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        const auto unit =
            static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
        // The low half of a pair belongs to the character its high half began.
        const bool low_half = unit >= 0xDC00 && unit < 0xE000 && !units.empty() &&
                              units.back() >= 0xD800 && units.back() < 0xDC00;
        if (!low_half && characters++ == limit) break;
        units.push_back(unit);
    }
    return Storage::encode_utf8(units);
}

// The listed part of records read straight from their pages, one blob handle moved
// from row to row: opening a handle compiles a statement, moving it does not.
class ListedTextReader {
public:
    explicit ListedTextReader(sqlite3* db) : db_(db) {}
    ~ListedTextReader() { close(); }
    ListedTextReader(const ListedTextReader&) = delete;
    ListedTextReader& operator=(const ListedTextReader&) = delete;

    // The first kClipboardListedChars characters of the text of row `id`, in UTF-8
    // whatever the database's encoding. None when the row holds no text or blob.
    std::optional<std::string> read(std::int64_t id) {
        if (!encoding_) encoding_ = text_encoding(db_);
        // A character takes four bytes at most in UTF-8 and in UTF-16.
        std::optional<std::string> bytes = read_bytes(id, std::uint64_t{4} * kClipboardListedChars);
        if (!bytes) return std::nullopt;
        if (*encoding_ != SQLITE_UTF8) {
            return listed_utf16(*bytes, *encoding_ == SQLITE_UTF16BE, kClipboardListedChars);
        }
        std::size_t end = 0;
        for (std::size_t characters = 0; end < bytes->size() && characters < kClipboardListedChars;
             ++characters) {
            const auto lead = static_cast<unsigned char>((*bytes)[end++]);
            if (lead < 0xC0) continue;
            while (end < bytes->size() &&
                   (static_cast<unsigned char>((*bytes)[end]) & 0xC0) == 0x80) {
                ++end;
            }
        }
        bytes->resize(end);
        return bytes;
    }

    // Whether the database keeps text in UTF-8.
    bool utf8() {
        if (!encoding_) encoding_ = text_encoding(db_);
        return *encoding_ == SQLITE_UTF8;
    }

    // The bytes the text or blob of row `id` takes as stored, from the record's header.
    std::optional<std::uint64_t> stored_size(std::int64_t id) {
        if (blob_ != nullptr && sqlite3_blob_reopen(blob_, id) != SQLITE_OK) {
            // A handle that failed to move is spent.
            close();
            return std::nullopt;
        }
        if (blob_ == nullptr &&
            sqlite3_blob_open(db_, "main", "clipboard", "content", id, 0, &blob_) != SQLITE_OK) {
            close();
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(std::max(sqlite3_blob_bytes(blob_), 0));
    }

    // At most the first `limit` bytes of the text or blob of row `id`.
    std::optional<std::string> read_bytes(std::int64_t id, std::uint64_t limit) {
        const std::optional<std::uint64_t> size = stored_size(id);
        if (!size) return std::nullopt;
        std::string bytes(static_cast<std::size_t>(std::min(*size, limit)), '\0');
        if (!bytes.empty() && sqlite3_blob_read(blob_, bytes.data(), static_cast<int>(bytes.size()),
                                                0) != SQLITE_OK) {
            return std::nullopt;
        }
        return bytes;
    }

    // Ends the read the handle holds open.
    void close() noexcept {
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
    }

private:
    sqlite3* db_;
    std::optional<int> encoding_;
    sqlite3_blob* blob_ = nullptr;
};

void fold_ascii_case(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

// What kClipboardSearchMatch calls; owned by the connection once registered.
struct SearchFunctionState {
    explicit SearchFunctionState(sqlite3* db) : reader(db) {}
    ListedTextReader reader;
    bool held = false;  // while a ClipboardSearchFunction lives, the handle stays open
};

// listed_match(id, typeof(content), the content when it is a number, query):
// whether the listed part holds the query, ASCII letters in either case, as
// instr(lower(substr(content,1,65537)),lower(query))>0 answers it; NULL for a
// NULL query.
void listed_match(sqlite3_context* context, int, sqlite3_value** values) {
    auto* state = static_cast<SearchFunctionState*>(sqlite3_user_data(context));
    const auto* query_text = sqlite3_value_text(values[3]);
    if (query_text == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    try {
        std::string query(reinterpret_cast<const char*>(query_text),
                          static_cast<std::size_t>(sqlite3_value_bytes(values[3])));
        const std::string_view type(reinterpret_cast<const char*>(sqlite3_value_text(values[1])),
                                    static_cast<std::size_t>(sqlite3_value_bytes(values[1])));
        std::optional<std::string> listed;
        if (type == "text") {
            listed = state->reader.read(sqlite3_value_int64(values[0]));
        } else if (type == "blob") {
            listed =
                state->reader.read_bytes(sqlite3_value_int64(values[0]), kClipboardListedChars);
        } else if (const auto* number = sqlite3_value_text(values[2]); number != nullptr) {
            listed.emplace(reinterpret_cast<const char*>(number),
                           static_cast<std::size_t>(sqlite3_value_bytes(values[2])));
        } else {
            if (!state->held) state->reader.close();
            sqlite3_result_int(context, 0);
            return;
        }
        if (!state->held) state->reader.close();
        if (!listed) {
            sqlite3_result_error(context, "clipboard record unreadable", -1);
            return;
        }
        fold_ascii_case(*listed);
        fold_ascii_case(query);
        sqlite3_result_int(context, listed->find(query) != std::string::npos ? 1 : 0);
    } catch (...) {
        sqlite3_result_error_nomem(context);
    }
}

constexpr const char* kIncarnationQuery = "SELECT incarnation FROM clipboard_view_state WHERE id=1";
// The view triggers raise the generation with every change a page could show; the
// schema version moves when tables or triggers change.
constexpr const char* kStampQuery =
    "SELECT incarnation||'/'||generation||'/'||(SELECT schema_version FROM pragma_schema_version) "
    "FROM clipboard_view_state WHERE id=1";

constexpr const char* kSearchFunctionName = "clipboard_listed_match";

void destroy_search_state(void* state) {
    delete static_cast<SearchFunctionState*>(state);
}

}  // namespace

struct ClipboardSearchFunction::Impl {
    SearchFunctionState* state = nullptr;  // owned by the connection
};

ClipboardSearchFunction::ClipboardSearchFunction(SqliteConnection& connection)
    : impl_(std::make_unique<Impl>()) {
    sqlite3* db = connection.handle();
    if (db == nullptr) return;
    auto* state = new SearchFunctionState(db);
    // SQLite frees the state when the connection closes, and at once on failure.
    if (sqlite3_create_function_v2(db, kSearchFunctionName, 4, SQLITE_UTF8, state, listed_match,
                                   nullptr, nullptr, destroy_search_state) != SQLITE_OK) {
        return;
    }
    state->held = true;
    impl_->state = state;
}

ClipboardSearchFunction::~ClipboardSearchFunction() {
    if (impl_->state == nullptr) return;
    impl_->state->reader.close();
    impl_->state->held = false;
}

bool ClipboardSearchFunction::registered() const {
    return impl_->state != nullptr;
}

std::optional<ClipboardViewFlags> read_view_flags(SqliteConnection& connection,
                                                  std::string_view scope) {
    SqliteStatement statement;
    if (!statement.prepare(connection, kViewFlagsQuery) || !statement.bind_text(1, scope) ||
        statement.step() != SQLITE_ROW) {
        return std::nullopt;
    }
    ClipboardViewFlags flags;
    flags.history_enabled =
        statement.column_int64(0) != 0 || (!scope.empty() && statement.column_int64(2) != 0);
    flags.extract = statement.column_int64(1) != 0;
    flags.auto_group = statement.column_int64(3) != 0;
    return flags;
}

std::string read_view_incarnation(SqliteConnection& connection) {
    SqliteStatement statement;
    if (!statement.prepare(connection, kIncarnationQuery) || statement.step() != SQLITE_ROW) {
        return {};
    }
    return std::string(statement.column_text(0).value_or(std::string_view{}));
}

std::string read_view_stamp(SqliteConnection& connection) {
    SqliteStatement statement;
    if (!statement.prepare(connection, kStampQuery) || statement.step() != SQLITE_ROW) return {};
    return std::string(statement.column_text(0).value_or(std::string_view{}));
}

std::vector<ClipboardOrderRow> merge_pinned_rows(std::vector<ClipboardOrderRow> unpinned,
                                                 std::vector<ClipboardOrderRow> pinned) {
    std::stable_sort(pinned.begin(), pinned.end(), [](const auto& a, const auto& b) {
        return a.fixed_position != b.fixed_position ? a.fixed_position < b.fixed_position
                                                    : a.id < b.id;
    });
    std::vector<ClipboardOrderRow> order;
    order.reserve(unpinned.size() + pinned.size());
    std::size_t next_unpinned = 0;
    std::int64_t previous = -1;
    for (std::size_t k = 0; k < pinned.size(); ++k) {
        std::int64_t place = pinned[k].fixed_position;
        if (k > 0) place = std::max(place, previous + 1);
        place = std::min(place, static_cast<std::int64_t>(unpinned.size() + k));
        while (static_cast<std::int64_t>(order.size()) < place && next_unpinned < unpinned.size()) {
            order.push_back(unpinned[next_unpinned++]);
        }
        order.push_back(pinned[k]);
        previous = place;
    }
    order.insert(order.end(), unpinned.begin() + static_cast<std::ptrdiff_t>(next_unpinned),
                 unpinned.end());
    return order;
}

std::optional<std::vector<ClipboardOrderRow>> load_view_order(SqliteConnection& connection,
                                                              std::string_view scope,
                                                              std::string_view query,
                                                              std::int32_t category) {
    // No column of the row holds a whole record: a stale category is worked out from
    // the listed part, read from the record's pages, and only content stored as a
    // number comes with the row. (SQLite loads a value whole even to test it for
    // NULL; typeof does not.)
    std::string sql = "SELECT id,fixed_position,";
    sql += query.empty() ? "typeof(content)<>'null'" : kClipboardSearchMatch;
    sql +=
        ",derived_category,derived_version,typeof(content) IN('text','blob'),"
        "CASE WHEN derived_version=1 OR typeof(content) IN('text','blob') THEN NULL ELSE "
        "content END FROM clipboard WHERE ";
    sql += "(cloud_scope='' OR cloud_scope=?)";
    sql += " ORDER BY top_order DESC,time DESC,id DESC";
    SqliteStatement statement;
    if (!statement.prepare(connection, sql.c_str())) return std::nullopt;
    int parameter = 1;
    if (!query.empty() && !statement.bind_text(parameter++, query)) return std::nullopt;
    if (!statement.bind_text(parameter, scope)) return std::nullopt;

    ListedTextReader reader(connection.handle());
    std::vector<ClipboardOrderRow> unpinned;
    std::vector<ClipboardOrderRow> pinned;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) {
        if (unpinned.size() + pinned.size() >= kClipboardMaxOrderRows) return std::nullopt;
        ClipboardOrderRow row;
        row.id = statement.column_int64(0);
        row.fixed_position = statement.column_int64(1);
        row.match = statement.column_int64(2) != 0;
        if (category >= 2) {
            if (statement.column_int64(4) == 1) {
                row.category = static_cast<std::int32_t>(statement.column_int64(3));
            } else if (statement.column_int64(5) != 0) {
                const std::optional<std::string> listed = reader.read(row.id);
                row.category = classify_clipboard_text(
                    listed ? *listed : listed_text_by_sql(connection, row.id));
            } else {
                row.category =
                    classify_clipboard_text(statement.column_text(6).value_or(std::string_view{}));
            }
        }
        (row.fixed_position >= 0 ? pinned : unpinned).push_back(row);
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    return merge_pinned_rows(std::move(unpinned), std::move(pinned));
}

std::optional<std::string> read_listed_text(SqliteConnection& connection, std::int64_t id) {
    ListedTextReader reader(connection.handle());
    return reader.read(id);
}

std::optional<std::uint64_t> read_least_utf8_size(SqliteConnection& connection, std::int64_t id) {
    ListedTextReader reader(connection.handle());
    const std::optional<std::uint64_t> stored = reader.stored_size(id);
    if (!stored) return std::nullopt;
    // A UTF-16 unit never becomes less than one UTF-8 byte, nor a pair less than four.
    return reader.utf8() ? *stored : *stored / 2;
}

ClipboardItem make_clipboard_item(SqliteConnection& connection, const SqliteStatement& row,
                                  bool extract, const ClipboardKeepGoing& keep_going) {
    ClipboardItem item;
    item.id = row.column_int64(0);
    item.revision = row.column_int64(1);
    item.fixed_position = row.column_int64(2);
    item.topped = row.column_int64(3) > 0;
    const std::optional<std::string_view> type = row.column_text(kClipboardItemTypeColumn);
    if (type == std::optional<std::string_view>("text")) {
        const std::optional<std::string> text = read_listed_text(connection, item.id);
        item.content = text ? std::move(*text) : listed_text_by_sql(connection, item.id);
    } else if (type == std::optional<std::string_view>("blob")) {
        // A blob lists its first bytes as they are, as substr gives them; only in a
        // UTF-8 database are those the text SQL would make of them.
        ListedTextReader reader(connection.handle());
        const std::optional<std::string> bytes =
            reader.utf8() ? reader.read_bytes(item.id, kClipboardListedChars) : std::nullopt;
        item.content = bytes ? std::move(*bytes) : listed_text_by_sql(connection, item.id);
    } else {
        item.content = std::string(row.column_text(4).value_or(std::string_view{}));
    }
    item.sync_status = row.column_int64(5);
    item.remote = row.column_int64(6) != 0;
    if (extract) {
        for (const std::string_view link : extract_clipboard_links(item.content, keep_going)) {
            item.links.emplace_back(link);
        }
    }
    return item;
}

bool is_database_file(const std::filesystem::path& path) {
    if (!path.is_absolute() || path.native().find('\0') != std::string::npos) return false;
    const FileCapture::Stamp stamp = FileCapture::stamp_of(path);
    return stamp.exists && !stamp.error && S_ISREG(stamp.mode);
}

bool clipboard_should_stop(const ClipboardKeepGoing& keep_going) {
    if (!keep_going) return false;
    try {
        return !keep_going();
    } catch (...) {
        return true;
    }
}

int interrupt_when_cancelled(void* context) {
    const auto* keep_going = static_cast<const ClipboardKeepGoing*>(context);
    return keep_going != nullptr && clipboard_should_stop(*keep_going) ? 1 : 0;
}

ClipboardStatus clipboard_error_status(const SqliteConnection& connection) {
    const int code = connection.error_code();
    return code == SQLITE_BUSY || code == SQLITE_LOCKED ? ClipboardStatus::busy
                                                        : ClipboardStatus::failed;
}

}  // namespace Tesselink::Linux
