// Rows from the input in a temporary history, then page requests from the rest
// of it: every answer is a page of at most 20 items within its page count, the
// pages together list each row with text exactly once, and pinned rows stand
// at their places.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_statement.h"

using namespace Tesselink::Linux;
namespace fs = std::filesystem;

namespace {

// Past the end of the input byte() gives zeros, so a length already taken needs no further check;
// loops that should stop with the input ask empty() themselves.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool empty() const { return at >= size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

struct FuzzRow {
    std::int64_t id = 0;
    // -1 means not pinned; the placement check takes every value from 0 up as a pin.
    std::int64_t fixed_position = -1;
    bool has_text = true;
    std::string scope;
};

// One history for the whole run, in memory-backed storage when there is one: each
// input replaces its rows, so a run spends its time in paging, not in creating files.
struct World {
    fs::path dir;
    fs::path db;
    std::string scope;
    SqliteConnection connection;
    SqliteStatement insert;
    std::unique_ptr<ClipboardStore> store;

    World() {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        dir = base / ("tl-clipboard-page-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        static fs::path made_dir;
        // The exit handler is a plain function pointer and cannot capture, so it reaches the
        // directory through a static. The static is built before the handler is registered, so it
        // is destroyed only after the handler has run.
        made_dir = dir;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made_dir, ignored);
        });
        db = dir / "history.db";
        std::string error;
        // The order matters: the store sets up the file before the second connection opens it, and
        // the insert is prepared last, on that open connection.
        if (!ClipboardStore::open_or_upgrade(db, &error) ||
            !connection.open_existing(db.string(), 0) ||
            !connection.exec(
                "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1);"
                "INSERT OR REPLACE INTO clipboard_preferences VALUES('autoGroup',1)") ||
            !insert.prepare(connection,
                            "INSERT INTO clipboard(content,time,fixed_position,top_order,"
                            "cloud_scope,sync_status) VALUES(?,?,?,?,?,?)")) {
            std::abort();
        }
        // The callback reads scope through this whenever it is called, so it returns the value set
        // for the current input, and the World must stay at its address.
        store = std::make_unique<ClipboardStore>(db, [this] {
            return ClipboardAccountScope{scope, "fingerprint"};
        });
    }
};

World& world() {
    static World* made = new World();
    return *made;
}

// Replaces all rows in one transaction and returns what was written, with the ids the database
// gave, as the model for the later checks. At most 47 rows; an input that runs out early gives
// fewer.
std::vector<FuzzRow> insert_rows(World& w, Reader& input) {
    std::vector<FuzzRow> rows;
    SqliteStatement& insert = w.insert;
    if (!w.connection.exec("BEGIN;DELETE FROM clipboard")) std::abort();
    const int count = input.byte() % 48;
    for (int i = 0; i < count && !input.empty(); ++i) {
        const std::uint8_t flags = input.byte();
        const std::uint8_t position = input.byte();
        const std::size_t length = input.byte() % 12;
        std::string text;
        for (std::size_t k = 0; k < length; ++k) text.push_back(static_cast<char>(input.byte()));
        FuzzRow row;
        row.has_text = (flags & 0x01) == 0;
        // Positions 0 to 29 can collide between rows; the other branch starts at 2^33, beyond 32
        // bits and far past the end of any list built here.
        if (flags & 0x02) {
            row.fixed_position =
                (flags & 0x04) ? (std::int64_t{1} << 33) + position : position % 30;
        }
        row.scope = (flags & 0x08) ? ((flags & 0x10) ? "account:a" : "account:b") : "";
        if (row.has_text) {
            if (!insert.bind_text(1, text)) std::abort();
        } else if (!insert.bind(1, SqliteValue{})) {
            std::abort();
        }
        // Bit 0x20 gives rows one common time, so time alone cannot order them; otherwise times
        // fall by one per row from 1000.
        if (!insert.bind_int64(2, (flags & 0x20) ? 5 : 1000 - i) ||
            !insert.bind_int64(3, row.fixed_position) ||
            !insert.bind_int64(4, (flags & 0x40) ? position : 0) ||
            !insert.bind_text(5, row.scope) || !insert.bind_int64(6, (flags & 0x80) ? 2 : 0) ||
            insert.step() != 101) {
            std::abort();
        }
        row.id = insert.last_insert_rowid();
        insert.reset();
        rows.push_back(row);
    }
    if (!w.connection.exec("COMMIT")) std::abort();
    return rows;
}

void check_page(const ClipboardPage& page, std::int32_t asked) {
    if (page.status != ClipboardStatus::ok) std::abort();
    if (page.items.size() > 20 || page.page < 1 || page.page > page.page_count) std::abort();
    // A page inside the range must be the one returned. With 3 pages, asking for 2 must give 2,
    // while asking for 0 or 9 may give any of the three.
    if (asked >= 1 && asked <= page.page_count && page.page != asked) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    Reader input{data, size};
    const std::vector<FuzzRow> rows = insert_rows(w, input);
    w.scope = (input.byte() & 1) ? "account:a" : "";
    const std::string& scope = w.scope;
    const ClipboardStore& store = *w.store;

    for (int request = 0; request < 6 && !input.empty(); ++request) {
        const auto page = static_cast<std::int32_t>(static_cast<std::int8_t>(input.byte()));
        // The remainder keeps the sign of the byte, so categories run from -6 to 6; page numbers
        // likewise include zero and negatives.
        const std::int32_t category = static_cast<std::int8_t>(input.byte()) % 7;
        std::string query;
        const std::size_t length = input.byte() % 4;
        for (std::size_t k = 0; k < length; ++k) query.push_back(static_cast<char>(input.byte()));
        const ClipboardPage answer = store.load_page({query, page, category}, {});
        if (answer.status == ClipboardStatus::failed) {
            // Only a search that is not UTF-8 is refused.
            if (query.empty()) std::abort();
            continue;
        }
        check_page(answer, page);
    }

    // The whole history of the scope, page by page.
    std::vector<ClipboardItem> listed;
    // Starting at 1 makes the first request happen even for an empty history; each answer then
    // sets how far the loop goes.
    std::int32_t count = 1;
    for (std::int32_t page = 1; page <= count; ++page) {
        const ClipboardPage answer = store.load_page({{}, page, 0}, {});
        check_page(answer, page);
        count = answer.page_count;
        listed.insert(listed.end(), answer.items.begin(), answer.items.end());
    }
    std::vector<FuzzRow> visible;
    for (const FuzzRow& row : rows) {
        if (row.scope.empty() || row.scope == scope) visible.push_back(row);
    }
    std::set<std::int64_t> seen;
    for (const auto& item : listed) {
        if (!seen.insert(item.id).second) std::abort();
    }
    const auto with_text = std::count_if(visible.begin(), visible.end(),
                                         [](const FuzzRow& row) { return row.has_text; });
    // Rows without text are left out of the list, but a row whose text is empty still has to be
    // there.
    if (static_cast<std::size_t>(with_text) != listed.size()) std::abort();

    // Positions count rows without text too, so places are checked only without them.
    if (static_cast<std::size_t>(with_text) != visible.size()) return 0;
    std::vector<FuzzRow> pinned;
    for (const FuzzRow& row : visible) {
        if (row.fixed_position >= 0) pinned.push_back(row);
    }
    // Pins are placed from the front, each depending on the one before, so they must be sorted;
    // equal positions go by the lower id.
    std::sort(pinned.begin(), pinned.end(), [](const FuzzRow& a, const FuzzRow& b) {
        return a.fixed_position != b.fixed_position ? a.fixed_position < b.fixed_position
                                                    : a.id < b.id;
    });
    const auto unpinned = static_cast<std::int64_t>(visible.size() - pinned.size());
    std::int64_t previous = -1;
    for (std::size_t k = 0; k < pinned.size(); ++k) {
        // A pin takes its own position or the next free place after the previous pin, but no later
        // than all unpinned rows and earlier pins allow. With 2 unpinned rows and pins at 0, 0 and
        // 2^33, the places are 0, 1 and 4. The upper bound also keeps the index inside the list.
        std::int64_t place = std::max(pinned[k].fixed_position, previous + 1);
        place = std::min(place, unpinned + static_cast<std::int64_t>(k));
        if (listed[static_cast<std::size_t>(place)].id != pinned[k].id) std::abort();
        previous = place;
    }
    return 0;
}
