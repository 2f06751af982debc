#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_connection.h"
#include "panels/clipboard/sqlite_statement.h"

// The store's reading blocks, shared by its operations, the tool and the tests.
namespace Tesselink::Linux {

inline constexpr std::int32_t kClipboardPageSize = 20;
inline constexpr std::size_t kClipboardMaxOrderRows = 100000;
inline constexpr const char* kClipboardImagePlaceholder = "[图片]";

// A list shows, searches and edits no more of a record than its first 65,537
// characters (the 65537 in the two texts below): one past what the editor holds,
// so a longer record still reads as too long to edit. A commit or a copy reads the
// whole record, when its use takes that much (ClipboardReadUse).
inline constexpr std::size_t kClipboardListedChars = 65537;

// Columns 0 to 7: id, revision, fixed position, top order, the content when it
// is a number, sync status, remote flag, the content's type. Text and blobs are
// read by make_clipboard_item straight from the record, so a long one is never
// loaded whole.
inline constexpr const char* kClipboardItemColumns =
    "id,revision,fixed_position,top_order,"
    "CASE WHEN typeof(content) IN('text','blob') THEN NULL ELSE content END,"
    "COALESCE(sync_status,0),"
    "(sync_status=2 AND COALESCE(client_type,'') NOT IN ('cloud','cloud_recovery')),"
    "typeof(content)";
// Where the columns above hold typeof(content).
inline constexpr int kClipboardItemTypeColumn = 7;
// A search matches the listed part of a record, ASCII letters in either case,
// read from the record's pages: callable only while a ClipboardSearchFunction
// lives on the connection.
inline constexpr const char* kClipboardSearchMatch =
    "clipboard_listed_match(id,typeof(content),"
    "CASE WHEN typeof(content) IN('integer','real') THEN content END,?)";

// Makes kClipboardSearchMatch callable on an open connection. One per connection;
// it borrows the connection, so it goes before the connection closes, and after
// the statements that search. Between statements it keeps one blob handle open,
// so that a search moves it from record to record instead of opening one each.
class ClipboardSearchFunction {
public:
    explicit ClipboardSearchFunction(SqliteConnection& connection);
    ~ClipboardSearchFunction();
    ClipboardSearchFunction(const ClipboardSearchFunction&) = delete;
    ClipboardSearchFunction& operator=(const ClipboardSearchFunction&) = delete;

    // False when the connection was not open or SQLite refused the function.
    [[nodiscard]] bool registered() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct ClipboardViewFlags {
    bool history_enabled = false;
    bool extract = true;
    bool auto_group = true;
};

// Nothing when the statement fails; the connection then holds the error.
[[nodiscard]] std::optional<ClipboardViewFlags> read_view_flags(SqliteConnection& connection,
                                                                std::string_view scope);

// Empty when there is no view-state row or the statement fails.
[[nodiscard]] std::string read_view_incarnation(SqliteConnection& connection);

// What the history's state looks like to a page: equal stamps read in two
// transactions mean no page could differ between them. Empty when there is no
// view-state row or the statement fails.
[[nodiscard]] std::string read_view_stamp(SqliteConnection& connection);

// One row of the display order. The fixed position keeps all 64 bits: an
// outside value past 2^31 must not become a small or negative one.
struct ClipboardOrderRow {
    std::int64_t id = 0;
    std::int64_t fixed_position = -1;
    bool match = false;
    std::int32_t category = 0;  // 0 unless a category of 2 or more was asked for
    friend bool operator==(const ClipboardOrderRow&, const ClipboardOrderRow&) = default;
};

// The whole history of the scope in display order, pinned rows at their
// places. A record whose cached category is stale is classified from its
// listed part (kClipboardListedChars), so no record is ever loaded whole.
// Nothing on a failed statement or past 100,000 rows.
[[nodiscard]] std::optional<std::vector<ClipboardOrderRow>> load_view_order(
    SqliteConnection& connection, std::string_view scope, std::string_view query,
    std::int32_t category);

// Pinned rows merged into the unpinned ones, both in query order.
[[nodiscard]] std::vector<ClipboardOrderRow> merge_pinned_rows(
    std::vector<ClipboardOrderRow> unpinned, std::vector<ClipboardOrderRow> pinned);

// A row of kClipboardItemColumns as an item, links extracted when asked; the
// links are incomplete when `keep_going` said stop meanwhile. Text content is
// read from `connection`, whose statement `row` is.
[[nodiscard]] ClipboardItem make_clipboard_item(SqliteConnection& connection,
                                                const SqliteStatement& row, bool extract,
                                                const ClipboardKeepGoing& keep_going = {});

// The first kClipboardListedChars characters of the text content of row `id`,
// counted as SQLite's substr counts them, read from the record without loading
// the rest. None when the row or its content cannot be read.
[[nodiscard]] std::optional<std::string> read_listed_text(SqliteConnection& connection,
                                                          std::int64_t id);

// The fewest UTF-8 bytes the text or blob content of row `id` reads as, from the size
// it is stored with (the record's header, its value never loaded): that size in a
// UTF-8 database, half of it in a UTF-16 one. None when the row holds no text or blob
// or cannot be read.
[[nodiscard]] std::optional<std::uint64_t> read_least_utf8_size(SqliteConnection& connection,
                                                                std::int64_t id);

// An absolute path without NUL naming an existing regular file.
[[nodiscard]] bool is_database_file(const std::filesystem::path& path);

// SQLite progress handler; `context` points to a ClipboardKeepGoing. Non-zero
// interrupts the running statement.
int interrupt_when_cancelled(void* context);

// Whether the keep-going check says stop (a throw counts as stop).
[[nodiscard]] bool clipboard_should_stop(const ClipboardKeepGoing& keep_going);

// busy for a lock conflict of the connection's last error, else failed.
[[nodiscard]] ClipboardStatus clipboard_error_status(const SqliteConnection& connection);

}  // namespace Tesselink::Linux
