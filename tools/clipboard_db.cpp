// tesselink-clipboard-db: creates or upgrades a clipboard history database and
// adds entries the way the outside recorders do, so that a person or a script
// can have a filled history to open the clipboard panel on.
//
//   tesselink-clipboard-db DB create
//   tesselink-clipboard-db DB add TEXT [--pin POSITION] [--top] [--remote] [--scope SCOPE]
//   tesselink-clipboard-db DB recording on|off
//   tesselink-clipboard-db DB sample      (again: adds only the sample entries missing)
//   tesselink-clipboard-db DB list [QUERY]
#include <sqlite3.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "panels/clipboard/clipboard_schema.h"
#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/sqlite_statement.h"

namespace {

using namespace Tesselink::Linux;

// The column is bound as a 64-bit value, so a larger place would not be stopped there; the limit
// is checked on the command line.
constexpr std::int64_t kMaxPinPlace = 2'147'483'647;

constexpr const char* kUsage =
    "usage: tesselink-clipboard-db DB create | add TEXT [--pin POSITION] [--top] [--remote] "
    "[--scope SCOPE] | recording on|off | sample | list [QUERY]";

// Returns the exit code 1, so a caller can print and leave in one statement. Messages go to stderr
// and leave stdout to the listing.
int report(const std::string& what) {
    const std::string line = "tesselink-clipboard-db: " + what + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
}

// A command line it cannot use: the usage, exit 2.
int usage_error(const std::string& what) {
    const std::string line = "tesselink-clipboard-db: " + what + "\n" + kUsage + "\n";
    std::fputs(line.c_str(), stderr);
    return 2;
}

// A mistyped path must not become a new folder tree with an empty history in it.
bool folder_exists(const std::string& path, std::string& error) {
    const std::filesystem::path parent = std::filesystem::absolute(path).parent_path();
    std::error_code code;
    if (std::filesystem::is_directory(parent, code)) return true;
    error = "no such folder: " + parent.string();
    return false;
}

// One row to insert. A `fixed_position` of -1 means not pinned, and pinned places count from 0.
// `scope` goes into cloud_scope as given.
struct Entry {
    std::string text;
    std::int64_t fixed_position = -1;
    bool top = false;
    bool remote = false;
    std::string scope;
};

Entry make_entry(std::string text, std::int64_t fixed_position = -1, bool top = false,
                 bool remote = false, std::string scope = {}) {
    return Entry{std::move(text), fixed_position, top, remote, std::move(scope)};
}

// Milliseconds since the Unix epoch by the system clock, the form in which add_entries stores its
// times.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Lets the store create or upgrade the file first, so that the SQL of this tool meets the current
// tables, and only then opens its own connection. On failure `error` comes from whichever of the
// two steps failed.
bool open_current(SqliteConnection& connection, const std::string& path, std::string& error) {
    if (!ClipboardStore::open_or_upgrade(path, &error)) return false;
    if (!connection.open_existing(path, 5000)) {
        error = connection.error_message();
        return false;
    }
    return true;
}

// With `only_missing`, an entry whose text the scope already holds is left out.
bool add_entries(const std::string& path, const std::vector<Entry>& entries, std::string& error,
                 bool only_missing = false) {
    SqliteConnection connection;
    if (!open_current(connection, path, error)) return false;
    // Declared after the connection, so it is destroyed before the connection it was prepared on.
    SqliteStatement insert;
    // A topped entry gets one more than the highest top_order in the table, across all scopes: 5
    // after 4, and 1 in an empty table, where COALESCE replaces the NULL. Other entries get 0. The
    // row comes from a SELECT instead of VALUES so that a WHERE can be appended.
    std::string sql =
        "INSERT INTO clipboard(client_type,content,md5,time,sync_status,fixed_position,top_order,"
        "cloud_scope) SELECT ?1,?2,?3,?4,?5,?6,CASE WHEN ?7 THEN (SELECT "
        "COALESCE(MAX(top_order),0)+1 FROM clipboard) ELSE 0 END,?8";
    // The check also sees rows inserted earlier in this transaction, so a text listed twice for
    // one scope goes in once. A row left out still ends in SQLITE_DONE and does not count as an
    // error.
    if (only_missing) {
        sql += " WHERE NOT EXISTS(SELECT 1 FROM clipboard WHERE content=?2 AND cloud_scope=?8)";
    }
    // IMMEDIATE takes the write lock at the start, so no other writer can come between the lookups
    // and the inserts. The entries go in together or not at all: a return before COMMIT keeps none
    // of them.
    const bool ok = connection.exec("BEGIN IMMEDIATE") && insert.prepare(connection, sql.c_str());
    if (!ok) {
        error = connection.error_message();
        return false;
    }
    // Starts early enough that the last entry gets the present time and each entry its own
    // millisecond, in list order. Three entries at 1000 get 998, 999 and 1000.
    std::int64_t time = now_ms() - static_cast<std::int64_t>(entries.size());
    for (const Entry& entry : entries) {
        const char* client = entry.remote ? "android" : "linux";
        // The first failing bind ends the chain, so a row with missing values is never stepped. An
        // entry that is left out as already present still uses up its millisecond.
        if (!insert.bind_text(1, client) || !insert.bind_text(2, entry.text) ||
            !insert.bind_text(3, md5_hex(entry.text)) || !insert.bind_int64(4, ++time) ||
            !insert.bind_int64(5, entry.remote ? 2 : 0) ||
            !insert.bind_int64(6, entry.fixed_position) || !insert.bind_int(7, entry.top) ||
            !insert.bind_text(8, entry.scope) || insert.step() != SQLITE_DONE) {
            error = insert.message();
            return false;
        }
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        insert.reset();
    }
    if (!connection.exec("COMMIT")) {
        error = connection.error_message();
        return false;
    }
    return true;
}

bool set_recording(const std::string& path, bool on, std::string& error) {
    SqliteConnection connection;
    if (!open_current(connection, path, error)) return false;
    // OR REPLACE lets the same setting be written again without failing on its existing row.
    const char* sql = on ? "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',1)"
                         : "INSERT OR REPLACE INTO clipboard_preferences VALUES('recording',0)";
    if (!connection.exec(sql)) {
        error = connection.error_message();
        return false;
    }
    return true;
}

// Forty entries, oldest first, because add_entries gives later ones later times. No text occurs
// twice, which matters because a repeated `sample` recognises its entries by text and scope alone.
std::vector<Entry> sample_entries() {
    std::vector<Entry> entries;
    for (int i = 1; i <= 30; ++i) entries.push_back(make_entry("剪贴板记录 " + std::to_string(i)));
    entries.push_back(make_entry("[图片]"));
    entries.push_back(make_entry("会议号 884213，链接 https://meet.example.com/j/884213"));
    entries.push_back(make_entry("3.1415926"));
    entries.push_back(make_entry("https://www.debian.org/releases/"));
    entries.push_back(make_entry("验证码 602817，五分钟内有效"));
    entries.push_back(make_entry("手机上复制的文字", -1, false, true));
    entries.push_back(make_entry("置顶的一条", -1, true));
    // Places count from 0, so 1 is the second place that the text speaks of.
    entries.push_back(make_entry("固定在第二位", 1));
    entries.push_back(make_entry("固定在第一位", 0));
    // The only sample with a scope of its own; the check for missing entries looks for its text in
    // that scope alone.
    entries.push_back(make_entry("云端账号的记录", -1, false, false, "account:demo"));
    return entries;
}

// Words for a failed load. The last three statuses share the general sentence after the switch;
// `ok` is named only to complete the cases, since list() asks only about failures.
std::string list_failure(ClipboardStatus status) {
    switch (status) {
        case ClipboardStatus::busy:
            return "the database is busy; try again";
        case ClipboardStatus::stale:
            return "the history changed while it was read; try again";
        case ClipboardStatus::cancelled:
            return "cancelled";
        case ClipboardStatus::invalid:
        case ClipboardStatus::failed:
        case ClipboardStatus::ok:
            break;
    }
    return "not a clipboard history, or a damaged or unreadable one";
}

// Reads through the store without open_or_upgrade, so listing does not create or upgrade a
// database. The store gets an absolute path even when the user gave a relative one, and a fixed
// guest scope in place of a signed-in account.
int list(const std::string& path, std::string query) {
    ClipboardStore store(std::filesystem::absolute(path), [] {
        return ClipboardAccountScope{"", "guest"};
    });
    std::error_code missing;
    // Checked before loading, so that a missing file gets a hint about `create` instead of the
    // general message about damage.
    if (!std::filesystem::exists(path, missing)) {
        return report("cannot list: " + path + " (no such database; `create` makes one)");
    }
    // One page is loaded and printed; the header line tells how many there are.
    const ClipboardPage page = store.load_page({std::move(query), 1, 0}, {});
    if (page.status != ClipboardStatus::ok) {
        return report("cannot list: " + path + " (" + list_failure(page.status) + ")");
    }
    std::printf("page %d of %d%s\n", page.page, page.page_count,
                page.history_enabled ? ""
                                     : " (recording off: the history shows no records until "
                                       "`recording on`)");
    // Three columns separated by tabs: id, marks, content. The marks column may be empty but its
    // tabs stay, so a script can split at them; a pinned and topped record shows "pinned top ".
    for (const ClipboardItem& item : page.items) {
        std::printf("%lld\t%s%s%s\t%s\n", static_cast<long long>(item.id),
                    item.fixed_position >= 0 ? "pinned " : "", item.topped ? "top " : "",
                    item.remote ? "remote " : "", item.content.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Help counts only as the sole argument; in longer command lines the first argument is the
    // database path.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("%s\n", kUsage);
        return 0;
    }
    if (argc < 3) return usage_error("a database and a command, please");
    const std::string path = argv[1];
    const std::string_view command = argv[2];
    // The store writes only through absolute paths; say so rather than fail
    // without a reason. Listing reads any path.
    std::error_code ignored;
    if (command != "list" && !std::filesystem::path(path).is_absolute())
        return report("cannot use " + path + " (name the database by its absolute path, e.g. " +
                      (std::filesystem::current_path(ignored) / path).string() + ")");
    std::string error;
    if (command != "list" && !folder_exists(path, error)) return report(error);
    // Each command also checks its number of arguments. A known command with the wrong number
    // matches no branch and ends in the usage error at the bottom.
    if (command == "create" && argc == 3) {
        if (!ClipboardStore::open_or_upgrade(path, &error)) {
            // The store can refuse without giving a reason, so a general one stands in for an
            // empty message.
            return report("cannot create: " + path + " (" +
                          (error.empty() ? std::string("the store refused it") : error) + ")");
        }
        return 0;
    }
    if (command == "add" && argc >= 4) {
        Entry entry = make_entry(argv[3]);
        for (int i = 4; i < argc; ++i) {
            const std::string_view option = argv[i];
            if (option == "--top") {
                entry.top = true;
            } else if (option == "--remote") {
                entry.remote = true;
            } else if ((option == "--pin" || option == "--scope") && i + 1 >= argc) {
                // Tested before the two branches that take a value, so both can read the next
                // argument without checking again.
                return usage_error(std::string(option) + " needs a value");
            } else if (option == "--pin") {
                // The store keeps a pinned record's place counted from 0, as a 32-bit
                // integer; a place past the end pins it last.
                const std::string_view text = argv[++i];
                std::int64_t place = -1;
                const auto [end, failed] =
                    std::from_chars(text.data(), text.data() + text.size(), place);
                // The whole text must be a number in range. "3x" stops before the end, "-1" is
                // negative, "2147483648" is one too large, and an empty text or one beyond 64 bits
                // fails in from_chars.
                if (failed != std::errc() || end != text.data() + text.size() || place < 0 ||
                    place > kMaxPinPlace) {
                    return usage_error("--pin takes a place from 0 to " +
                                       std::to_string(kMaxPinPlace) + ", not " + std::string(text));
                }
                entry.fixed_position = place;
            } else if (option == "--scope") {
                entry.scope = argv[++i];
            } else {
                return usage_error("unknown option of add: " + std::string(option));
            }
        }
        if (!add_entries(path, {entry}, error)) {
            return report("cannot add: " + path + " (" + error + ")");
        }
        return 0;
    }
    if (command == "recording" && argc == 4) {
        const std::string_view value = argv[3];
        if (value != "on" && value != "off") return usage_error("recording is on or off");
        if (!set_recording(path, value == "on", error)) {
            return report("cannot set recording: " + path + " (" + error + ")");
        }
        return 0;
    }
    if (command == "sample" && argc == 3) {
        // Recording is switched on as well, because the history shows no records while it is off.
        // The two steps commit separately: if the second fails, the entries stay, and running
        // `sample` again adds no second copy.
        if (!add_entries(path, sample_entries(), error, true) ||
            !set_recording(path, true, error)) {
            return report("cannot fill: " + path + " (" + error + ")");
        }
        return 0;
    }
    // Without a query an empty one is passed on.
    if (command == "list" && argc <= 4) return list(path, argc == 4 ? argv[3] : "");
    return usage_error("unknown command or arguments: " + std::string(command));
}
