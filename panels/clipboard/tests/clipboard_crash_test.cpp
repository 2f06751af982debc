#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "panels/clipboard/clipboard_store.h"
#include "panels/clipboard/tests/clipboard_test_support.h"

namespace Tesselink::Linux {
namespace {

using namespace ClipboardTesting;

enum class Journal { rollback, wal };

// A file system layer over SQLite's default one that kills the process at the Nth
// write, truncation or sync of any file, as a power cut or a crash at that moment
// would: for forked children only.
namespace KillingFiles {

int kill_at = 0;
int changes = 0;
sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs vfs;
sqlite3_io_methods methods;

struct File {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real(sqlite3_file* file) {
    return reinterpret_cast<File*>(file)->real;
}

void count_change() {
    if (++changes == kill_at) ::kill(::getpid(), SIGKILL);
}

int close_file(sqlite3_file* file) {
    sqlite3_file* inner = real(file);
    const int rc = inner->pMethods != nullptr ? inner->pMethods->xClose(inner) : SQLITE_OK;
    sqlite3_free(inner);
    return rc;
}
int read_file(sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), b, n, o);
}
int write_file(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
    count_change();
    return real(f)->pMethods->xWrite(real(f), b, n, o);
}
int truncate_file(sqlite3_file* f, sqlite3_int64 size) {
    count_change();
    return real(f)->pMethods->xTruncate(real(f), size);
}
int sync_file(sqlite3_file* f, int flags) {
    count_change();
    return real(f)->pMethods->xSync(real(f), flags);
}
int file_size(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int lock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xLock(real(f), level);
}
int unlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int check_reserved(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int file_control(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int sector_size(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int device_characteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void shm_barrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int shm_unmap(sqlite3_file* f, int remove) {
    return real(f)->pMethods->xShmUnmap(real(f), remove);
}

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
    auto* wrapper = reinterpret_cast<File*>(file);
    wrapper->base.pMethods = nullptr;
    wrapper->real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
    if (wrapper->real == nullptr) return SQLITE_NOMEM;
    std::memset(wrapper->real, 0, static_cast<std::size_t>(real_vfs->szOsFile));
    const int rc = real_vfs->xOpen(real_vfs, name, wrapper->real, flags, out);
    if (rc != SQLITE_OK) {
        sqlite3_free(wrapper->real);
        return rc;
    }
    wrapper->base.pMethods = &methods;
    return SQLITE_OK;
}

int delete_file(sqlite3_vfs*, const char* name, int sync) {
    count_change();
    return real_vfs->xDelete(real_vfs, name, sync);
}

// Makes the layer the default one, to kill at change `n` (1-based).
void install(int n) {
    kill_at = n;
    changes = 0;
    real_vfs = sqlite3_vfs_find(nullptr);
    vfs = *real_vfs;
    vfs.szOsFile = sizeof(File);
    vfs.zName = "killing";
    vfs.xOpen = open_file;
    vfs.xDelete = delete_file;
    vfs.pAppData = nullptr;
    methods = {};
    methods.iVersion = 2;  // no memory-mapped reads: every page goes through xRead
    methods.xClose = close_file;
    methods.xRead = read_file;
    methods.xWrite = write_file;
    methods.xTruncate = truncate_file;
    methods.xSync = sync_file;
    methods.xFileSize = file_size;
    methods.xLock = lock;
    methods.xUnlock = unlock;
    methods.xCheckReservedLock = check_reserved;
    methods.xFileControl = file_control;
    methods.xSectorSize = sector_size;
    methods.xDeviceCharacteristics = device_characteristics;
    methods.xShmMap = shm_map;
    methods.xShmLock = shm_lock;
    methods.xShmBarrier = shm_barrier;
    methods.xShmUnmap = shm_unmap;
    (void)sqlite3_vfs_register(&vfs, 1);
}

}  // namespace KillingFiles

std::string journal_name(const ::testing::TestParamInfo<Journal>& info) {
    return info.param == Journal::wal ? "Wal" : "Rollback";
}

// A history of three entries in the journal mode under test.
class ClipboardCrash : public ::testing::TestWithParam<Journal> {
protected:
    ClipboardCrash() : db_(make_history(dir_)), store_(db_, [] { return guest(); }) {
        std::vector<std::string> writes;
        if (GetParam() == Journal::wal) writes.push_back("wal");
        for (const char* text : {"first", "second", "third"}) {
            writes.insert(writes.end(), {"insert", std::string("content=") + text});
        }
        EXPECT_EQ(run_writer(db_, writes).status, 0);
        EXPECT_EQ(query_one(db_, "PRAGMA journal_mode"),
                  GetParam() == Journal::wal ? "wal" : "delete");
    }

    // What a user sees once a writer died: a readable, intact history.
    void expect_intact_and_listable() {
        const ClipboardPage listed = store_.load_page({}, {});
        EXPECT_EQ(listed.status, ClipboardStatus::ok);
        EXPECT_EQ(sqlite3_tool(db_, "PRAGMA integrity_check"), "ok\n");
        const ClipboardPage again = store_.load_page({}, {});
        EXPECT_EQ(again.status, ClipboardStatus::ok);
        EXPECT_EQ(again.items.size(), listed.items.size());
    }

    ClipboardItem item_of(const std::string& content) {
        for (const auto& item : store_.load_page({}, {}).items) {
            if (item.content == content) return item;
        }
        ADD_FAILURE() << "not listed";
        return {};
    }

    TempDir dir_;
    fs::path db_;
    ClipboardStore store_;
};

TEST_P(ClipboardCrash, WriterKilledInsideATransactionLeavesNoTrace) {
    // A small page cache makes the writer spill pages into the file itself
    // before it commits.
    Peers::FrontEndPeerProcess writer(
        TESSELINK_CLIPBOARD_WRITER,
        {db_.string(), "cache", "5", "begin", "fill", "200", "3000", "update", "1",
         "content=changed", "exec", "DELETE FROM clipboard WHERE id=2", "ready", "wait"});
    ASSERT_TRUE(wait_ready(writer));
    ASSERT_GT(fs::file_size(db_) + (fs::exists(fs::path(db_.string() + "-wal"))
                                        ? fs::file_size(fs::path(db_.string() + "-wal"))
                                        : 0),
              200u * 3000u);
    ::kill(writer.pid(), SIGKILL);
    EXPECT_EQ(writer.wait_exit(std::chrono::seconds(30)), std::nullopt);

    expect_intact_and_listable();
    EXPECT_EQ(query_rows(db_, "SELECT id,content FROM clipboard ORDER BY id"),
              (std::vector<std::string>{"1|first", "2|second", "3|third"}));
}

// Runs an edit in a child that is killed at its Nth keep-going check, for
// N = 1, 2, ... until the edit finishes first; after each kill the entry holds
// either its old text and revision or the new ones.
TEST_P(ClipboardCrash, EditKilledAtEveryCheckIsWholeOrAbsent) {
    int kills = 0;
    bool finished = false;
    for (int stop_at = 1; !finished && stop_at < 200; ++stop_at) {
        SCOPED_TRACE(stop_at);
        const ClipboardItem item =
            item_of(query_one(db_, "SELECT content FROM clipboard WHERE id=1"));
        ASSERT_EQ(item.id, 1);
        const std::string text = std::string(20000, 'e') + std::to_string(stop_at);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            int calls = 0;
            const ClipboardKeepGoing keep_going = [&] {
                if (++calls == stop_at) {
                    const char byte = 'k';
                    (void)!::write(report[1], &byte, 1);
                    for (;;) ::pause();
                }
                return true;
            };
            const ClipboardStatus status =
                store_.change_entry(item, ClipboardChange::edit, text, keep_going);
            ::_exit(status == ClipboardStatus::ok ? 0 : 10 + static_cast<int>(status));
        }
        ::close(report[1]);
        char byte = 0;
        const bool stopped = ::read(report[0], &byte, 1) == 1;
        ::close(report[0]);
        if (stopped) {
            ::kill(child, SIGKILL);
            ++kills;
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!stopped) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            finished = true;
        }

        expect_intact_and_listable();
        const std::string row = query_one(db_, "SELECT content=" + shell_quote(text) +
                                                   ",revision FROM clipboard "
                                                   "WHERE id=1");
        const std::string old_row = "0|" + std::to_string(item.revision);
        const std::string new_row = "1|" + std::to_string(item.revision + 1);
        EXPECT_EQ(row, finished ? new_row : old_row);
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(kills, 2);  // before the transaction and inside it at least
}

// The same edit in a child killed at its Nth write, truncation, sync or removal of
// a file, N = 1, 2, ... until it finishes: the kills land inside COMMIT, in the
// journal or the log and in the database, and in the checkpoint after it.
TEST_P(ClipboardCrash, EditKilledAtEveryFileChangeIsWholeOrAbsent) {
    int kills = 0;
    bool finished = false;
    for (int kill_at = 1; !finished && kill_at < 500; ++kill_at) {
        SCOPED_TRACE(kill_at);
        const ClipboardItem item =
            item_of(query_one(db_, "SELECT content FROM clipboard WHERE id=1"));
        ASSERT_EQ(item.id, 1);
        // Larger than a page, so the commit writes several.
        const std::string text = std::string(20000, 'f') + std::to_string(kill_at);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            KillingFiles::install(kill_at);
            const ClipboardStatus status =
                store_.change_entry(item, ClipboardChange::edit, text, {});
            ::_exit(status == ClipboardStatus::ok ? 0 : 10 + static_cast<int>(status));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
            ++kills;
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0);
            finished = true;
        }

        expect_intact_and_listable();
        const std::string row = query_one(
            db_, "SELECT content=" + shell_quote(text) + ",revision FROM clipboard WHERE id=1");
        const std::string old_row = "0|" + std::to_string(item.revision);
        const std::string new_row = "1|" + std::to_string(item.revision + 1);
        if (finished) {
            EXPECT_EQ(row, new_row);
        } else {
            // Killed after the commit's last sync, the edit stays.
            EXPECT_TRUE(row == old_row || row == new_row) << row;
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GE(kills, 10);  // the journal or log, the database and their syncs
}

INSTANTIATE_TEST_SUITE_P(Journals, ClipboardCrash,
                         ::testing::Values(Journal::rollback, Journal::wal), journal_name);

}  // namespace
}  // namespace Tesselink::Linux
