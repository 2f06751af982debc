/*
 * Tests the progress storage against real directories, links, locks, mounts and file modes, and
 * compares the messages it reports with those of the store errors. Each case builds a Rig, whose
 * load and save hand a request to the storage, run the closures it posts on the test's own thread
 * and return what the callback received. Files are also written and read directly, around the
 * storage, to set up a state or to see what reached the disk.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "motion/progress_files.h"
#include "tests/support/disk_faults.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using Adventure::store_error_message;
using Adventure::StoreError;

void put(const fs::path& path, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the caller goes on. An existing file is truncated first.
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives only the permission bits. A failed stat gives 0, which matches none of the modes expected
// below.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

// Runs worker and main closures by hand, in the order they were posted.
struct Rig {
    Testing::TempDir temp{"tesselink-progress"};
    fs::path dir = temp.path() / "progress";
    // The queues are declared before storage because members are built in order and the storage's
    // closures push into them; on destruction the storage goes first.
    std::deque<Adventure::Store::Closure> worker;
    std::deque<Adventure::Store::Closure> main;
    std::shared_ptr<Adventure::ProgressStorage> storage = make(dir);

    // The closures capture this, so a Rig must stay where it was built as long as a storage made
    // here is in use.
    std::shared_ptr<Adventure::ProgressStorage> make(const fs::path& path) {
        return make_progress_storage(
            path, {[this](Adventure::Store::Closure c) { worker.push_back(std::move(c)); },
                   [this](Adventure::Store::Closure c) { main.push_back(std::move(c)); }});
    }
    void drain() {
        // A main closure may post to the worker again and the other way round, so passes repeat
        // until both queues are empty together.
        while (!worker.empty() || !main.empty()) {
            for (auto* queue : {&worker, &main}) {
                while (!queue->empty()) {
                    // The closure is taken off the queue before it runs, so whatever it posts
                    // lands behind the remaining ones and it cannot be run twice.
                    auto task = std::move(queue->front());
                    queue->pop_front();
                    task();
                }
            }
        }
    }
    std::pair<std::string, std::string> load() {
        // "unset" tells a callback that was never called from one that delivered empty strings,
        // which is a valid answer. The callback may capture result by reference because drain runs
        // it before this method returns.
        std::pair<std::string, std::string> result{"unset", "unset"};
        storage->load([&](std::string text, std::string message) { result = {text, message}; });
        drain();
        return result;
    }
    std::string save(std::string text, bool preserve = false) {
        std::string result = "unset";
        storage->save(std::move(text), preserve, [&](std::string message) { result = message; });
        drain();
        return result;
    }
    fs::path document() const { return dir / "travel-party.json"; }
};

// Success is reported as an empty message, so tests compare with this rather than with a flag.
const std::string kOk;
const std::string kLocked = store_error_message(StoreError::Locked);

TEST(ProgressFiles, FactoryRefusesUnusablePaths) {
    Rig rig;
    EXPECT_NE(rig.storage, nullptr);
    EXPECT_EQ(rig.make(""), nullptr);
    EXPECT_EQ(rig.make("relative/dir"), nullptr);
    // The explicit length of 8 keeps the NUL inside the path. Without it the literal would end at
    // "/tmp/a", an ordinary absolute path.
    EXPECT_EQ(rig.make(std::string("/tmp/a\0b", 8)), nullptr);
    // Here the path is usable and only the first of the two posting functions is empty.
    EXPECT_EQ(make_progress_storage("/tmp/x", {{}, [](Adventure::Store::Closure) {}}), nullptr);
    EXPECT_FALSE(fs::exists(rig.dir));  // nothing touched the disk yet
}

TEST(ProgressFiles, LoadsAndSavesWithinTheLimit) {
    Rig rig;
    // The directory does not exist yet. Loading then counts as success with empty text, and it
    // already creates the directory and the lock file.
    EXPECT_EQ(rig.load(), std::make_pair(std::string(), kOk));
    EXPECT_TRUE(fs::is_regular_file(rig.dir / "travel-party.lock"));

    // The limit is 100000 bytes inclusive: one more is refused, and the document keeps the earlier
    // text.
    EXPECT_EQ(rig.save(std::string(100000, 'a')), kOk);
    EXPECT_EQ(rig.load(), std::make_pair(std::string(100000, 'a'), kOk));
    EXPECT_EQ(rig.save(std::string(100001, 'b')), store_error_message(StoreError::TooLarge));
    EXPECT_EQ(get(rig.document()), std::string(100000, 'a'));

    // Written around the storage, since save would refuse this size. Load applies the same limit
    // but reports it as unreadable.
    put(rig.document(), std::string(100001, 'c'));
    EXPECT_EQ(rig.load(),
              std::make_pair(std::string(), store_error_message(StoreError::Unreadable)));

    // Saving empty text replaces even the oversized document and leaves a file in place; a load
    // then answers just as it does without a document.
    EXPECT_EQ(rig.save(""), kOk);
    EXPECT_TRUE(fs::exists(rig.document()));
    EXPECT_EQ(rig.load(), std::make_pair(std::string(), kOk));
}

TEST(ProgressFiles, LinksAreNeverFollowed) {
    Rig rig;
    fs::create_directories(rig.dir);
    put(rig.temp.path() / "elsewhere.json", "theirs");
    fs::create_symlink(rig.temp.path() / "elsewhere.json", rig.document());
    const std::string link = store_error_message(StoreError::Link);
    EXPECT_EQ(rig.load().second, link);
    EXPECT_EQ(rig.save("mine"), link);
    EXPECT_TRUE(fs::is_symlink(rig.document()));
    EXPECT_EQ(get(rig.temp.path() / "elsewhere.json"), "theirs");

    // Now the progress directory itself is the link. The save must fail as a directory error and
    // leave nothing in the link's target.
    Rig linked;
    fs::create_directories(linked.temp.path() / "real");
    fs::create_symlink(linked.temp.path() / "real", linked.dir);
    EXPECT_EQ(linked.save("x"), store_error_message(StoreError::Directory));
    EXPECT_FALSE(fs::exists(linked.temp.path() / "real" / "travel-party.json"));
}

TEST(ProgressFiles, AFifoIsRefusedWithoutBlocking) {
    Rig rig;
    fs::create_directories(rig.dir);
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a load that
    // opened it that way would hang the test.
    ASSERT_EQ(::mkfifo(rig.document().c_str(), 0600), 0);
    EXPECT_EQ(rig.load().second, store_error_message(StoreError::Unreadable));
}

TEST(ProgressFiles, LockHeldElsewhereOrNotAFileRefuses) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;
    };
    const Case cases[] = {
        {"a directory", [](const fs::path& lock) { fs::create_directory(lock); }},
        {"a symbolic link",
         [](const fs::path& lock) {
             put(lock.parent_path() / "target", "");
             fs::create_symlink(lock.parent_path() / "target", lock);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        fs::create_directories(rig.dir);
        c.place(rig.dir / "travel-party.lock");
        EXPECT_EQ(rig.load().second, kLocked);
        EXPECT_EQ(rig.save("x"), kLocked);
        EXPECT_FALSE(fs::exists(rig.document()));
    }

    // From here the lock is a regular file that another process holds. The first save creates it,
    // so the child can open it without O_CREAT.
    Rig rig;
    EXPECT_EQ(rig.save("before"), kOk);
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child takes the lock, reports y or n through ready, then keeps its descriptor open until
    // a byte arrives on release. It leaves by _exit so that it does not run the rest of the test
    // or the parent's clean-up.
    if (child == 0) {
        const int fd = ::open((rig.dir / "travel-party.lock").c_str(), O_RDWR);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char byte = locked ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Waiting for the child's byte ensures that the lock is held before the parent tries to save.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(rig.save("after"), kLocked);
    EXPECT_EQ(rig.load().second, kLocked);
    (void)!::write(release[1], &byte, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    // The child has exited by now, which dropped its lock. The refused save left the old text, and
    // the same save succeeds next.
    EXPECT_EQ(get(rig.document()), "before");
    EXPECT_EQ(rig.save("after"), kOk);
}

// On a read-only disk the lock file can be neither made nor opened for writing:
// that is no lock held elsewhere. A load still reads the document and says
// saving is off; a save writes nothing.
TEST(ProgressFiles, AReadOnlyFolderIsReadAndNeverWritten) {
    if (const std::string why = Testing::enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    const std::string read_only = store_error_message(StoreError::ReadOnly);
    for (const bool with_lock_file : {false, true}) {
        SCOPED_TRACE(with_lock_file ? "the lock file made before" : "no lock file");
        Rig rig;
        if (with_lock_file) {
            EXPECT_EQ(rig.save("mine"), kOk);
        } else {
            fs::create_directories(rig.dir);
            put(rig.document(), "mine");
        }
        ASSERT_NO_FATAL_FAILURE(Testing::make_read_only(rig.dir));
        // Declared after the Rig, so it is destroyed first and the mount is gone before the
        // temporary directory is.
        const Testing::UnmountAtEnd unmount(rig.dir);
        std::vector<std::string> before;
        for (const auto& entry : fs::directory_iterator(rig.dir))
            before.push_back(entry.path().filename().string());

        EXPECT_EQ(rig.load(), std::make_pair(std::string("mine"), read_only));
        // Asking for a recovery copy as well gives the save more to write; the equal listings
        // below show that no copy, lock or temporary file appeared.
        EXPECT_EQ(rig.save("theirs", true), read_only);
        EXPECT_EQ(get(rig.document()), "mine");
        std::vector<std::string> after;
        for (const auto& entry : fs::directory_iterator(rig.dir))
            after.push_back(entry.path().filename().string());
        EXPECT_EQ(after, before);
    }
}

TEST(ProgressFiles, RecoveryCopyKeepsTheOldDocument) {
    Rig rig;
    // With no earlier document there is nothing to preserve, so no copy is made. The copy's name
    // comes from the first 16 hex digits of the old text's SHA-256.
    EXPECT_EQ(rig.save("D", true), kOk);
    const fs::path copy =
        rig.dir / ("travel-party.recovery-" + sha256_hex("D").substr(0, 16) + ".json");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(rig.save("E", true), kOk);
    EXPECT_EQ(get(copy), "D");
    EXPECT_EQ(rig.save("D"), kOk);
    EXPECT_EQ(rig.save("F", true), kOk);  // the same copy of D is found equal
    EXPECT_EQ(get(copy), "D");
    EXPECT_EQ(get(rig.document()), "F");

    // A file under the copy's name holds other bytes. The save stops before replacing D, as D
    // would otherwise be lost without a true copy.
    put(rig.document(), "D");
    put(copy, "not D");
    EXPECT_EQ(rig.save("G", true), store_error_message(StoreError::BackupMismatch));
    EXPECT_EQ(get(rig.document()), "D");
    EXPECT_EQ(get(copy), "not D");
}

TEST(ProgressFiles, ModesOfNewAndReplacedFiles) {
    // A fixed mask makes the modes independent of the caller's. It would allow 0644, so 0600 shows
    // that the storage itself asks for less.
    const mode_t old_mask = ::umask(022);
    Rig rig;
    EXPECT_EQ(rig.save("one"), kOk);
    EXPECT_EQ(mode_of(rig.document()), 0600u);
    EXPECT_EQ(mode_of(rig.dir / "travel-party.lock"), 0600u);
    ::chmod(rig.document().c_str(), 0640);
    // The replacement takes over the 0640 of the file it replaces instead of going back to 0600.
    EXPECT_EQ(rig.save("two"), kOk);
    EXPECT_EQ(mode_of(rig.document()), 0640u);
    EXPECT_EQ(get(rig.document()), "two");
    ::umask(old_mask);
}

TEST(ProgressFiles, TemporaryNamesTakenEightTimesFailTheWrite) {
    Rig rig;
    EXPECT_EQ(rig.save("kept"), kOk);
    const std::uint64_t next = last_progress_temporary_number() + 1;
    // If the last number used was 41, this occupies 42 to 49, the eight names the next save tries
    // before it gives up.
    for (std::uint64_t n = next; n < next + 8; ++n) {
        put(rig.dir / progress_temporary_name(::getpid(), n), "");
    }
    EXPECT_EQ(rig.save("lost"), store_error_message(StoreError::WriteFailed));
    EXPECT_EQ(get(rig.document()), "kept");
    // Seven taken names only cost attempts.
    const std::uint64_t again = last_progress_temporary_number() + 1;
    // The start is read anew because the failed save used up numbers. With seven names taken, the
    // eighth attempt finds again + 7 free.
    for (std::uint64_t n = again; n < again + 7; ++n) {
        put(rig.dir / progress_temporary_name(::getpid(), n), "");
    }
    EXPECT_EQ(rig.save("written"), kOk);
    EXPECT_EQ(get(rig.document()), "written");
}

TEST(ProgressFiles, TemporariesOfDeadProcessesAreSweptOnce) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    // Reaping matters: until it is waited for, an exited child still occupies its process id and
    // would look alive.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    Rig rig;
    fs::create_directories(rig.dir);
    const fs::path dead = rig.dir / progress_temporary_name(child, 3);
    const fs::path live = rig.dir / progress_temporary_name(::getpid(), 999999);
    const fs::path other = rig.dir / ".travel-party-x-1.tmp";
    // Only the first file carries the id of an ended process. The one of this process and the one
    // with x in its name must survive the sweep, which a single load performs.
    for (const auto& path : {dead, live, other}) put(path, "partial");
    EXPECT_EQ(rig.load().second, kOk);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace Tesselink::Linux
