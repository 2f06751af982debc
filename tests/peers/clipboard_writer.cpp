// An outside writer of the clipboard history, in its own process and on the
// SQLite API directly, as the recorders and the cloud synchroniser are:
//
//   clipboard_writer DB COMMAND...
//
// Commands run in order on one connection (busy timeout 0):
//   insert COLUMN=VALUE...   a clipboard row; prints "id N". content= gives the
//                            text (its md5 is added), null_content=1 a NULL one
//   update ID COLUMN=VALUE...  prints "changes N"
//   exec SQL                 any statement text
//   wal                      switches the file to write-ahead logging
//   cache PAGES              page cache size (a small one spills a write early)
//   fill COUNT BYTES         inserts COUNT rows of BYTES bytes of text, quietly
//   begin | commit           BEGIN IMMEDIATE / COMMIT
//   ready                    prints "ready"
//   sleep MS                 sleeps, holding whatever lock is held
//   wait                     reads standard input until it ends
// A failing command prints "error: MESSAGE" and ends the program with 1.
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The integer flag decides how bind passes the value. The table below is also used by position: 2
// is content, 3 is md5 and 4 is time, so a new column belongs at its end.
struct Column {
    const char* name;
    bool integer;
};
// Only these names reach the SQL text.
constexpr Column kColumns[] = {
    {"id", true},
    {"client_type", false},
    {"content", false},
    {"md5", false},
    {"time", true},
    {"sync_status", true},
    {"revision", true},
    {"fixed_position", true},
    {"top_order", true},
    {"derived_category", true},
    {"derived_version", true},
    {"cloud_scope", false},
};

// Shared by all commands, so that a transaction opened by begin spans the commands up to commit.
sqlite3* db = nullptr;

// Errors go to standard output, in order with the other answers. Exiting inside a transaction
// abandons it, and SQLite rolls its changes back.
[[noreturn]] void fail(const std::string& what) {
    std::printf("error: %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(1);
}

// Two lower-case digits per byte, 32 in all for MD5; the byte 10 becomes "0a". The third char of
// pair holds the terminator.
std::string md5_of(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char pair[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(db));
    }
}

// column points into kColumns, which lets insert recognise content by address. When null is set,
// value is ignored.
struct Assignment {
    const Column* column;
    std::string value;
    bool null;
};

// Splits at the first '=', so "content=a=b" gives the value "a=b", and "content=" gives an empty
// text, not NULL.
Assignment parse_assignment(const std::string& argument) {
    const auto equals = argument.find('=');
    if (equals == std::string::npos) fail("expected COLUMN=VALUE: " + argument);
    const std::string name = argument.substr(0, equals);
    // The name alone selects NULL; what follows the '=' is not read.
    if (name == "null_content") return {&kColumns[2], "", true};
    for (const Column& column : kColumns) {
        if (name == column.name) return {&column, argument.substr(equals + 1), false};
    }
    fail("unknown column: " + name);
}

// index counts from 1, as SQLite numbers parameters. An integer column given text without leading
// digits binds 0. SQLITE_TRANSIENT makes SQLite take its own copy of the text.
void bind(sqlite3_stmt* statement, int index, const Assignment& assignment) {
    int rc;
    if (assignment.null) {
        rc = sqlite3_bind_null(statement, index);
    } else if (assignment.column->integer) {
        rc = sqlite3_bind_int64(statement, index,
                                std::strtoll(assignment.value.c_str(), nullptr, 10));
    } else {
        rc = sqlite3_bind_text(statement, index, assignment.value.data(),
                               static_cast<int>(assignment.value.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(sqlite3_errmsg(db));
}

// The placeholders in sql must follow the order of values, with the id last: after two values it
// is parameter 3. insert passes 0 because its statement has no id parameter.
void run(const std::string& sql, const std::vector<Assignment>& values, sqlite3_int64 id) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(db));
    }
    int index = 1;
    for (const auto& value : values) bind(statement, index++, value);
    if (id > 0) sqlite3_bind_int64(statement, index, id);
    // One step completes a statement that returns no rows, hence SQLITE_DONE and not SQLITE_ROW.
    // Finalizing repeats a step's error, so the message is still there for fail.
    const int rc = sqlite3_step(statement);
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db));
}

// Takes values by copy because it appends the columns the caller left out.
void insert(std::vector<Assignment> values, bool report = true) {
    bool has_md5 = false;
    bool has_time = false;
    const Assignment* content = nullptr;
    for (const auto& value : values) {
        has_md5 = has_md5 || std::strcmp(value.column->name, "md5") == 0;
        has_time = has_time || std::strcmp(value.column->name, "time") == 0;
        if (value.column == &kColumns[2]) content = &value;
    }
    // content points into values, and push_back may move the elements: the digest is computed
    // before the append, and content is not used after it. A NULL content gets no md5.
    if (content != nullptr && !content->null && !has_md5) {
        values.push_back({&kColumns[3], md5_of(content->value), false});
    }
    // The default is the present time in milliseconds since the epoch.
    if (!has_time) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch());
        values.push_back({&kColumns[4], std::to_string(now.count()), false});
    }
    std::string names;
    std::string marks;
    // Both lists grow together: content, md5 and time give "content,md5,time" and "?,?,?".
    for (const auto& value : values) {
        names += (names.empty() ? "" : ",") + std::string(value.column->name);
        marks += marks.empty() ? "?" : ",?";
    }
    run("INSERT INTO clipboard(" + names + ") VALUES(" + marks + ")", values, 0);
    if (report) std::printf("id %lld\n", static_cast<long long>(sqlite3_last_insert_rowid(db)));
}

// Sets just the named columns: a new content does not bring a new md5 with it. At least one
// assignment is needed, as an empty SET is a syntax error and ends the program.
void update(sqlite3_int64 id, const std::vector<Assignment>& values) {
    std::string sets;
    for (const auto& value : values) {
        sets += (sets.empty() ? "" : ",") + std::string(value.column->name) + "=?";
    }
    run("UPDATE clipboard SET " + sets + " WHERE id=?", values, id);
    std::printf("changes %d\n", sqlite3_changes(db));
}

// Each row is a transaction of its own unless begin came before.
void fill(long count, long bytes) {
    for (long i = 0; i < count; ++i) {
        std::string text = "fill " + std::to_string(i) + " ";
        // Pads or cuts to the exact size: with 10 bytes row 7 is "fill 7 xxx", with 4 it is just
        // "fill".
        text.resize(static_cast<std::size_t>(bytes), 'x');
        insert({{&kColumns[2], text, false}}, false);
    }
}

// Ends the open-ended assignment lists of insert and update. A command that main handles but this
// list lacks would be parsed there as an assignment and fail.
bool is_command(const char* word) {
    static constexpr const char* kWords[] = {"insert", "update", "exec",  "wal",   "cache", "fill",
                                             "begin",  "commit", "ready", "sleep", "wait"};
    for (const char* known : kWords) {
        if (std::strcmp(word, known) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: clipboard_writer DB COMMAND...");
    // Without the create flag a missing database file is an error. The handle is null only when
    // SQLite could not allocate it.
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail(db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    }
    // A lock held by another connection is reported at once instead of being waited for.
    sqlite3_busy_timeout(db, 0);
    int i = 2;
    const auto next = [&]() -> std::string {
        if (i >= argc) fail("missing argument");
        return argv[i++];
    };
    const auto assignments = [&] {
        std::vector<Assignment> values;
        while (i < argc && !is_command(argv[i])) values.push_back(parse_assignment(argv[i++]));
        return values;
    };
    while (i < argc) {
        const std::string command = argv[i++];
        if (command == "insert") {
            insert(assignments());
        } else if (command == "update") {
            const sqlite3_int64 id = std::strtoll(next().c_str(), nullptr, 10);
            update(id, assignments());
        } else if (command == "exec") {
            exec(next());
        } else if (command == "wal") {
            exec("PRAGMA journal_mode=WAL");
        } else if (command == "cache") {
            exec("PRAGMA cache_size=" + std::to_string(std::strtol(next().c_str(), nullptr, 10)));
        } else if (command == "fill") {
            // Read in its own statement, since C++ does not fix the order in which call arguments
            // are evaluated and COUNT must be taken before BYTES.
            const long count = std::strtol(next().c_str(), nullptr, 10);
            fill(count, std::strtol(next().c_str(), nullptr, 10));
        } else if (command == "begin") {
            exec("BEGIN IMMEDIATE");
        } else if (command == "commit") {
            exec("COMMIT");
        } else if (command == "ready") {
            std::printf("ready\n");
        } else if (command == "sleep") {
            std::fflush(stdout);
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::strtol(next().c_str(), nullptr, 10)));
        } else if (command == "wait") {
            std::fflush(stdout);
            char buffer[256];
            // Input is discarded; the end of input or a read error resumes the commands. An open
            // transaction keeps its locks meanwhile.
            while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
            }
        } else {
            fail("unknown command: " + command);
        }
        // Standard output to a pipe is block-buffered, so without this a reader waiting for
        // "ready" would see it only when the program ends.
        std::fflush(stdout);
    }
    // Closing with a transaction still open rolls it back, so a begin without commit leaves no
    // change.
    if (sqlite3_close(db) != SQLITE_OK) fail(sqlite3_errmsg(db));
    return 0;
}
