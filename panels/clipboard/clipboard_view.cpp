#include "panels/clipboard/clipboard_view.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/file_capture.h"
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

bool connection_is_utf8(SqliteConnection& connection) {
    SqliteStatement statement;
    return statement.prepare(connection, kEncodingQuery) && statement.step() == SQLITE_ROW &&
           statement.column_text(0) == std::optional<std::string_view>("UTF-8");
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

// The listed part of records read straight from their pages, one blob handle moved
// from row to row: opening a handle compiles a statement, moving it does not.
class ListedTextReader {
public:
    explicit ListedTextReader(SqliteConnection& connection) : connection_(connection) {}
    ~ListedTextReader() { sqlite3_blob_close(blob_); }
    ListedTextReader(const ListedTextReader&) = delete;
    ListedTextReader& operator=(const ListedTextReader&) = delete;

    // None when the row holds no text or blob, or the database keeps text in
    // another encoding than UTF-8 (its bytes are not the text's).
    std::optional<std::string> read(std::int64_t id) {
        if (!utf8_) utf8_ = connection_is_utf8(connection_);
        if (!*utf8_) return std::nullopt;
        if (blob_ != nullptr && sqlite3_blob_reopen(blob_, id) != SQLITE_OK) {
            // A handle that failed to move is spent.
            sqlite3_blob_close(blob_);
            blob_ = nullptr;
            return std::nullopt;
        }
        if (blob_ == nullptr && sqlite3_blob_open(connection_.handle(), "main", "clipboard",
                                                  "content", id, 0, &blob_) != SQLITE_OK) {
            sqlite3_blob_close(blob_);
            blob_ = nullptr;
            return std::nullopt;
        }
        // A character takes four bytes at most in UTF-8.
        const auto size = static_cast<std::uint64_t>(std::max(sqlite3_blob_bytes(blob_), 0));
        std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(
                              size, std::uint64_t{4} * kClipboardListedChars)),
                          '\0');
        if (!bytes.empty() && sqlite3_blob_read(blob_, bytes.data(), static_cast<int>(bytes.size()),
                                                0) != SQLITE_OK) {
            return std::nullopt;
        }
        std::size_t end = 0;
        for (std::size_t characters = 0; end < bytes.size() && characters < kClipboardListedChars;
             ++characters) {
            const auto lead = static_cast<unsigned char>(bytes[end++]);
            if (lead < 0xC0) continue;
            while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80) {
                ++end;
            }
        }
        bytes.resize(end);
        return bytes;
    }

private:
    SqliteConnection& connection_;
    std::optional<bool> utf8_;
    sqlite3_blob* blob_ = nullptr;
};

constexpr const char* kIncarnationQuery = "SELECT incarnation FROM clipboard_view_state WHERE id=1";
// The view triggers raise the generation with every change a page could show; the
// schema version moves when tables or triggers change.
constexpr const char* kStampQuery =
    "SELECT incarnation||'/'||generation||'/'||(SELECT schema_version FROM pragma_schema_version) "
    "FROM clipboard_view_state WHERE id=1";

}  // namespace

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

    ListedTextReader reader(connection);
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
    ListedTextReader reader(connection);
    return reader.read(id);
}

ClipboardItem make_clipboard_item(SqliteConnection& connection, const SqliteStatement& row,
                                  bool extract, const ClipboardKeepGoing& keep_going) {
    ClipboardItem item;
    item.id = row.column_int64(0);
    item.revision = row.column_int64(1);
    item.fixed_position = row.column_int64(2);
    item.topped = row.column_int64(3) > 0;
    if (row.column_int64(7) != 0) {
        const std::optional<std::string> text = read_listed_text(connection, item.id);
        item.content = text ? std::move(*text) : listed_text_by_sql(connection, item.id);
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
