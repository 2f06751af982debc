/*
 * Runs lock files through real files and real processes. A lock here is two things at once: a file
 * whose text names its owner (pid, executable, host, machine id, boot id, one per line) and a
 * flock held on it. The fixture builds such records and plants them without a flock, as a dead
 * owner leaves them, while forked children hold, crash with or compete for the real thing. The
 * tests then compare the file with lock_owner_record() to see who won. Removing a stale lock goes
 * through a second lock at the same path plus ".rmlock", which must be gone once an attempt ends,
 * unless another process holds it.
 */
#include "common/lock_file.h"

#include "tests/peers/forked_holder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so comparing the result with a non-empty record also
// fails when the file is gone.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// getline drops the newline, which record() puts back. A file that cannot be opened gives an empty
// string.
std::string first_line_of(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// gethostname may leave a truncated name without a terminator. The zeroed array and the size less
// one keep the last byte zero.
std::string our_host_name() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// The pid of a process that has exited and been reaped.
pid_t dead_pid() {
    // Until waitpid returns, the child is a zombie and its pid still exists, so the reaping is
    // what makes the pid a dead one.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// googletest builds a new fixture for each test, so every test starts with an empty directory of
// its own and TearDown removes whatever a killed holder left in it.
class LockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array and is copied to dir_ afterwards.
        char pattern[] = "/tmp/tl-lock-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/state.lock";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Leaves a lock file at path_ as a crashed owner would: the record, no flock.
    void plant(const std::string& record, const std::string& path = {}) {
        // An empty path argument stands for path_. The temporary stream truncates an existing file
        // and closes at the end of the statement, so the whole record is written before the caller
        // goes on.
        std::ofstream(path.empty() ? path_ : path, std::ios::binary) << record;
    }

    // An empty argument still yields its newline, so the later fields keep their line numbers:
    // record(7, "x", "", "", "") is "7\nx\n\n\n\n".
    std::string record(pid_t pid, const std::string& executable, const std::string& host,
                       const std::string& machine, const std::string& boot) {
        return std::to_string(pid) + "\n" + executable + "\n" + host + "\n" + machine + "\n" +
               boot + "\n";
    }

    std::string dir_;
    std::string path_;
    // Compared literally with the executable line of the record, so it has to match the file name
    // of the test binary.
    const std::string exe_ = "tesselink_common_tests";
    const std::string host_ = our_host_name();
    const std::string machine_ = first_line_of("/etc/machine-id");
    const std::string boot_ = first_line_of("/proc/sys/kernel/random/boot_id");
};

TEST_F(LockFileTest, HoldsAPrivateFileWithTheOwnerRecordUntilRelease) {
    LockFile lock;
    EXPECT_FALSE(lock.held());
    ASSERT_TRUE(lock.try_acquire(path_));
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.path(), path_);

    // The file and lock_owner_record() are each checked against a record built by hand, which lets
    // the later tests use lock_owner_record() as the expected text.
    EXPECT_EQ(read_file(path_), record(getpid(), exe_, host_, machine_, boot_));
    EXPECT_EQ(lock_owner_record(), record(getpid(), exe_, host_, machine_, boot_));
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits,
    // so none of those may be set beyond read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    lock.release();
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.path(), "");
    EXPECT_FALSE(fs::exists(path_));
    // Releasing an object that holds nothing must do no harm, as the destructor of a released lock
    // also runs.
    lock.release();

    {
        LockFile scoped;
        ASSERT_TRUE(scoped.try_acquire(path_));
    }
    EXPECT_FALSE(fs::exists(path_)) << "the destructor releases";
}

TEST_F(LockFileTest, RefusesASecondHolder) {
    LockFile first;
    ASSERT_TRUE(first.try_acquire(path_));
    const std::string before = read_file(path_);

    EXPECT_FALSE(first.try_acquire(path_)) << "an object holds one lock";
    // This path is free, so the refusal comes from the object already holding a lock and not from
    // the file.
    EXPECT_FALSE(first.try_acquire(dir_ + "/other.lock"));
    LockFile second;
    EXPECT_FALSE(second.try_acquire(path_));
    // The lock is far younger than the stale age of 30000 ms, so all this call can do is wait up
    // to 20 ms and give up.
    EXPECT_FALSE(second.acquire(path_, 30000, 20));

    Peers::ForkedHolder other_process([&] {
        LockFile lock;
        return !lock.try_acquire(path_) && !lock.held();
    });
    EXPECT_TRUE(other_process.ready());

    // Four refused attempts in this process and one in another must leave the owner's record as it
    // was.
    EXPECT_EQ(read_file(path_), before);
    EXPECT_FALSE(fs::exists(path_ + ".rmlock"));
    EXPECT_TRUE(first.held());
}

TEST_F(LockFileTest, RefusesInvalidArgumentsWithoutTouchingTheDisk) {
    struct Case {
        const char* name;
        std::string path;
        std::int64_t stale_age_ms;
        std::int64_t wait_ms;
    };
    // The bad values sit just outside the limits: 101 against a longest wait of 100 ms, and
    // 0x80000000 (2147483648) against a largest stale age of 0x7fffffff (2147483647). The path
    // with a NUL would name path_ itself if it were cut at the NUL, so it must be refused whole.
    const Case cases[] = {
        {"empty path", "", 0, 0},
        {"path with NUL", path_ + std::string(1, '\0') + "x", 0, 0},
        {"wait above 100 ms", path_, 0, 101},
        {"negative wait", path_, 0, -1},
        {"stale age of 2^31 ms", path_, 0x80000000LL, 0},
        {"negative stale age", path_, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LockFile lock;
        EXPECT_FALSE(lock.acquire(c.path, c.stale_age_ms, c.wait_ms));
        EXPECT_FALSE(lock.held());
        EXPECT_TRUE(fs::is_empty(dir_));
    }
    LockFile lock;
    EXPECT_TRUE(lock.acquire(path_, 0x7fffffffLL, 100)) << "the largest values allowed";
}

TEST_F(LockFileTest, TakesOverTheLockOfASigkilledOwner) {
    pid_t owner_pid = 0;
    {
        Peers::ForkedHolder owner([&] {
            // A plain local would be destroyed when the lambda returns, and its destructor would
            // release the lock before the parent looks at it.
            static LockFile lock;  // never released: the process is killed
            return lock.try_acquire(path_);
        });
        ASSERT_TRUE(owner.ready());
        // stoi stops at the first character that is no digit, here the newline after the pid, so
        // the whole record can be passed.
        owner_pid = std::stoi(read_file(path_));
        LockFile lock;
        EXPECT_FALSE(lock.try_acquire(path_)) << "the owner is alive";
    }
    ASSERT_TRUE(fs::exists(path_)) << "a killed owner leaves its file behind";
    EXPECT_EQ(owner_pid, std::stoi(read_file(path_)));

    LockFile lock;
    // The kernel dropped the flock when the owner died, and the pid in the record no longer runs.
    // Both are needed before the file may be replaced.
    ASSERT_TRUE(lock.try_acquire(path_));
    EXPECT_EQ(read_file(path_), lock_owner_record());
    EXPECT_FALSE(fs::exists(path_ + ".rmlock"));
}

// Whether a lock is held now is its flock, whatever file is there: held by a live
// process, held no more once that process is killed (its file stays), never for a
// missing or planted file.
TEST_F(LockFileTest, TellsWhetherAProcessHoldsALockNow) {
    EXPECT_FALSE(lock_is_held(path_)) << "missing";
    // The record names this very process, which is alive, and the answer is still no: the text of
    // the file has no say here.
    plant(record(getpid(), exe_, host_, machine_, boot_));
    EXPECT_FALSE(lock_is_held(path_)) << "a record nobody holds";
    // Needed before the child starts: an unlocked record of a live owner is respected, so the
    // planted one would make its try_acquire fail.
    fs::remove(path_);
    {
        Peers::ForkedHolder owner([&] {
            static LockFile lock;  // never released: the process is killed
            return lock.try_acquire(path_);
        });
        ASSERT_TRUE(owner.ready());
        EXPECT_TRUE(lock_is_held(path_)) << "another process";
    }
    ASSERT_TRUE(fs::exists(path_));
    EXPECT_FALSE(lock_is_held(path_)) << "its holder killed";
    LockFile lock;
    ASSERT_TRUE(lock.try_acquire(path_));
    EXPECT_TRUE(lock_is_held(path_)) << "this process";
    lock.release();
    EXPECT_FALSE(lock_is_held(path_));
    EXPECT_FALSE(lock_is_held("")) << "no path";
}

// A supervisor that killed its host may not have reaped it yet when it starts the
// next one: the zombie holds no lock and runs nothing.
TEST_F(LockFileTest, TakesOverTheLockOfAKilledOwnerNotYetReaped) {
    // The pipe carries one byte from the child, '1' when it got the lock and '0' when not, and the
    // parent's read blocks until the attempt is over.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        static LockFile lock;
        const char answer = lock.try_acquire(path_) ? '1' : '0';
        (void)!::write(ready[1], &answer, 1);
        // pause returns after a handled signal, hence the loop. The child must not leave this
        // block, or it would run the rest of the test as a second parent.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent's write end is closed by now, so a child that dies before answering gives end of
    // file (0, not 1) instead of a read that blocks for good.
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, '1');
    EXPECT_NE(describe_lock_holder(path_).find("pid " + std::to_string(owner) + " is running "),
              std::string::npos)
        << describe_lock_holder(path_);
    EXPECT_NE(describe_lock_holder(path_).find(", and its lock is held"), std::string::npos);

    ASSERT_EQ(::kill(owner, SIGKILL), 0);
    siginfo_t info{};
    // Waits for the death without reaping: the owner stays a zombie.
    ASSERT_EQ(::waitid(P_PID, owner, &info, WEXITED | WNOWAIT), 0);
    // The pid still exists as a zombie, so a bare check that the pid is there would call the owner
    // alive. The whole message is compared to show that it counts as exited.
    EXPECT_EQ(describe_lock_holder(path_),
              path_ + ": pid " + std::to_string(owner) + " has exited");
    LockFile lock;
    EXPECT_TRUE(lock.try_acquire(path_));
    EXPECT_EQ(read_file(path_), lock_owner_record());
    int status = 0;
    // Getting the owner's pid back proves it was still unreaped when the lock was taken over
    // above.
    EXPECT_EQ(::waitpid(owner, &status, 0), owner);
}

// The record alone decides here: every planted file is unlocked and fresh.
TEST_F(LockFileTest, JudgesAnUnlockedLockByItsOwnerRecord) {
    const pid_t dead = dead_pid();
    // The test's own pid serves as the live owner. The process holds no flock on the planted
    // files, so a refusal can come from the record alone.
    const pid_t alive = getpid();
    const std::string other_boot = "00000000-0000-0000-0000-000000000000";
    const std::string other_machine = "00000000000000000000000000000000";
    struct Case {
        const char* name;
        std::string record;
        bool taken_over;
    };
    // The rows fix an order of judgement. A record of another machine is left alone, as its pid
    // means nothing here; the machine id settles that, and the host name counts when the id is
    // missing. On this machine an earlier boot, a dead pid or a pid running another program makes
    // the lock stale. A record that cannot be read with certainty is kept: a malformed pid, fewer
    // than three lines, or more than 4096 bytes. The row of exactly 4096 bytes pads a good record
    // with a sixth line, which is ignored.
    const Case cases[] = {
        {"live owner", record(alive, exe_, host_, machine_, boot_), false},
        {"live owner, executable with directory",
         record(alive, "/usr/libexec/" + exe_, host_, machine_, boot_), false},
        {"dead owner", record(dead, exe_, host_, machine_, boot_), true},
        {"dead owner without machine and boot lines",
         std::to_string(dead) + "\n" + exe_ + "\n" + host_ + "\n", true},
        {"dead owner, no host name", record(dead, exe_, "", "", ""), true},
        {"pid now runs another program", record(alive, "fcitx5", host_, machine_, boot_), true},
        {"earlier boot, live pid", record(alive, exe_, host_, machine_, other_boot), true},
        {"another machine, dead pid", record(dead, exe_, host_, other_machine, boot_), false},
        {"another machine, earlier boot", record(alive, exe_, host_, other_machine, other_boot),
         false},
        {"another host without machine id", record(dead, exe_, "elsewhere", "", boot_), false},
        {"machine id decides over host name", record(dead, exe_, "elsewhere", machine_, boot_),
         true},
        {"pid with trailing text", std::to_string(dead) + "x\n" + exe_ + "\n\n\n\n", false},
        {"pid with sign", "+" + std::to_string(dead) + "\n" + exe_ + "\n\n\n\n", false},
        {"pid 0", record(0, exe_, host_, machine_, boot_), false},
        {"negative pid", record(-1, exe_, host_, machine_, boot_), false},
        {"pid above 2^31-1", record(0, exe_, host_, machine_, boot_).replace(0, 1, "2147483648"),
         false},
        {"only two lines", std::to_string(dead) + "\n" + exe_ + "\n", false},
        {"empty file", "", false},
        {"record of 5000 bytes",
         record(dead, exe_, host_, machine_, boot_) + std::string(5000, 'p'), false},
        {"record of exactly 4096 bytes",
         record(dead, exe_, host_, machine_, boot_) +
             std::string(4096 - record(dead, exe_, host_, machine_, boot_).size(), 'p'),
         true},
    };
    // With an empty machine id or boot id, the rows that differ in just that line would no longer
    // test what their names say.
    ASSERT_FALSE(machine_.empty()) << "the machine rows need /etc/machine-id";
    ASSERT_FALSE(boot_.empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plant(c.record);
        LockFile lock;
        EXPECT_EQ(lock.try_acquire(path_), c.taken_over);
        // A refused file must stay byte for byte as planted, while a lock taken over carries our
        // record in its place.
        EXPECT_EQ(read_file(path_), c.taken_over ? lock_owner_record() : c.record);
        EXPECT_FALSE(fs::exists(path_ + ".rmlock"));
        lock.release();
        // Clears a refused file, so each row starts without one. After a takeover release() has
        // already removed it, and fs::remove does not treat a missing file as an error.
        fs::remove(path_);
    }
}

TEST_F(LockFileTest, ExpiresAnOldLockWhateverItsRecordSays) {
    // The foreign machine id keeps the record rules from calling this lock stale although its pid
    // is dead, which leaves age as the one ground for taking it.
    const std::string foreign = record(dead_pid(), exe_, host_, "0123456789abcdef", boot_);
    plant(foreign);
    LockFile lock;
    EXPECT_FALSE(lock.acquire(path_, 3600000, 0)) << "younger than the stale age";

    // Sets access and modification time back 3600 s. The lock is then younger than the 7200000 ms
    // tried below but older than 30000 ms, so the same file is refused first and taken next.
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), hour_ago, 0), 0);
    EXPECT_FALSE(lock.try_acquire(path_)) << "stale age 0 never expires";
    EXPECT_FALSE(lock.acquire(path_, 7200000, 0));
    ASSERT_TRUE(lock.acquire(path_, 30000, 0));
    EXPECT_EQ(read_file(path_), lock_owner_record());
}

TEST_F(LockFileTest, NeverRemovesALockWhoseHolderStillHasTheFlock) {
    // A dead pid and an earlier boot make this record stale twice over, so what protects the file
    // below is the flock alone.
    plant(record(dead_pid(), exe_, host_, machine_, "00000000-0000-0000-0000-000000000000"));
    {
        Peers::ForkedHolder holder([&] {
            // The descriptor is left open on purpose: closing it would drop the flock, which has
            // to last until the holder process ends.
            const int fd = open(path_.c_str(), O_RDWR | O_CLOEXEC);
            return fd >= 0 && flock(fd, LOCK_EX) == 0;
        });
        ASSERT_TRUE(holder.ready());
        LockFile lock;
        EXPECT_FALSE(lock.try_acquire(path_));
        EXPECT_FALSE(lock.acquire(path_, 1, 0));
        EXPECT_TRUE(fs::exists(path_));
        EXPECT_FALSE(remove_stale_lock(path_, 1));
    }
    // Stale age 0 switches expiry by age off, so this removal rests on the record, now that no
    // flock stands in the way.
    EXPECT_TRUE(remove_stale_lock(path_, 0)) << "the flock went with its holder";
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(LockFileTest, WaitsForABusyLockThenGivesUp) {
    Peers::ForkedHolder holder([&] {
        static LockFile lock;
        return lock.try_acquire(path_);
    });
    ASSERT_TRUE(holder.ready());
    LockFile lock;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock.acquire(path_, 0, 100));
    // Checks the lower bound alone. An upper bound would fail on a busy machine, where the waiting
    // process may be woken late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(path_ + ".rmlock"));
}

// A lock that cannot be made at all is not a busy one: the attempt ends at
// once and names the cause, while a lock held by a live owner names none.
TEST_F(LockFileTest, NamesWhyALockFileCannotBeMade) {
    struct Case {
        const char* name;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"missing directory", dir_ + "/missing/state.lock", ENOENT},
        {"a file where the directory should be", path_ + "/inside.lock", ENOTDIR},
        {"a name too long", dir_ + "/" + std::string(300, 'n'), ENAMETOOLONG},
    };
    // Has to exist before the loop, since the second case uses path_ as a directory to get
    // ENOTDIR, and has to go after it, since the lock below is made at the same path.
    std::ofstream(path_) << "not a directory";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockFile lock;
        EXPECT_FALSE(lock.acquire(c.path, 30000, 100));
        EXPECT_EQ(lock.last_error(), c.error);
    }
    fs::remove(path_);

    LockFile first;
    ASSERT_TRUE(first.try_acquire(path_));
    EXPECT_EQ(first.last_error(), 0);
    LockFile second;
    EXPECT_FALSE(second.try_acquire(path_));
    // A busy lock and a success both report 0, so a caller has to look at the return value first
    // and ask last_error() after a refusal.
    EXPECT_EQ(second.last_error(), 0);
    first.release();
    EXPECT_TRUE(second.try_acquire(path_));
    EXPECT_EQ(second.last_error(), 0);
}

TEST_F(LockFileTest, ReleaseLeavesAFileThatReplacedOurs) {
    LockFile lock;
    ASSERT_TRUE(lock.try_acquire(path_));
    // The lock still has its own, now nameless, file open while plant() puts a different one under
    // the same name. Release must therefore tell files apart by identity and not by path, or it
    // would delete a stranger's file.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    plant("someone else's\n");
    lock.release();
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(read_file(path_), "someone else's\n");
}

TEST_F(LockFileTest, ClearsARemovalLockLeftByADeadProcess) {
    const std::string removal = path_ + ".rmlock";
    plant(record(dead_pid(), exe_, host_, machine_, boot_));
    // Taking over the stale lock needs the removal lock, and that one is stale as well, so it has
    // to be cleared first.
    plant(record(dead_pid(), exe_, host_, machine_, boot_), removal);
    LockFile lock;
    ASSERT_TRUE(lock.try_acquire(path_));
    EXPECT_EQ(read_file(path_), lock_owner_record());
    EXPECT_FALSE(fs::exists(removal));
}

TEST_F(LockFileTest, LeavesAStaleLockWhileAnotherProcessHoldsTheRemovalLock) {
    const std::string removal = path_ + ".rmlock";
    const std::string stale = record(dead_pid(), exe_, host_, machine_, boot_);
    plant(stale);
    {
        // The descriptor returned by create_lock_file is not closed, so the removal lock stays
        // held for as long as the child lives.
        Peers::ForkedHolder remover([&] { return create_lock_file(removal) >= 0; });
        ASSERT_TRUE(remover.ready());
        LockFile lock;
        EXPECT_FALSE(lock.try_acquire(path_));
        EXPECT_EQ(read_file(path_), stale);
        EXPECT_TRUE(fs::exists(removal));
    }
    LockFile lock;
    EXPECT_TRUE(lock.try_acquire(path_)) << "the dead remover's lock is cleared";
    EXPECT_FALSE(fs::exists(removal));
}

TEST_F(LockFileTest, CreateRefusesAnExistingPathAndASymbolicLink) {
    plant("");
    EXPECT_EQ(create_lock_file(path_), -1);
    EXPECT_EQ(read_file(path_), "");

    const std::string link = dir_ + "/link.lock";
    // The target does not exist, so following the link would create it. The checks below want
    // neither the target made nor the link removed.
    fs::create_symlink(dir_ + "/target", link);
    EXPECT_EQ(create_lock_file(link), -1);
    EXPECT_FALSE(fs::exists(dir_ + "/target"));
    EXPECT_FALSE(remove_stale_lock(link, 1));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(LockFileTest, LeavesALockOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
    plant(record(dead_pid(), exe_, host_, machine_, boot_));
    // The dead pid makes the record stale, so the refusal below is due to the file's owner. Giving
    // a file away takes root, hence the skip for other users.
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    LockFile lock;
    EXPECT_FALSE(lock.acquire(path_, 1, 0));
    EXPECT_TRUE(fs::exists(path_));
}

TEST_F(LockFileTest, MovesTheHeldLockToAnotherObject) {
    LockFile first;
    ASSERT_TRUE(first.try_acquire(path_));
    LockFile second(std::move(first));
    EXPECT_TRUE(second.held());
    EXPECT_EQ(second.path(), path_);

    LockFile third;
    ASSERT_TRUE(third.try_acquire(dir_ + "/other.lock"));
    // Assignment has two duties: remove other.lock, which third held, and take over path_ without
    // its file vanishing in between. The moved-from objects must not delete it either when they
    // are destroyed.
    third = std::move(second);
    EXPECT_FALSE(fs::exists(dir_ + "/other.lock")) << "assignment releases the old lock";
    EXPECT_TRUE(third.held());
    EXPECT_TRUE(fs::exists(path_));
    third.release();
    EXPECT_FALSE(fs::exists(path_));
}

// Shared between the racing processes through an anonymous shared mapping.
struct RaceBoard {
    std::atomic<int> holders;      // processes inside the lock right now
    // Also raised when the file no longer carries the holder's record, so one bad round can add 2.
    std::atomic<int> overlaps;     // times a holder found another one inside
    std::atomic<int> rounds_done;  // completed rounds over all processes
    std::atomic<int> crashes;      // grandchildren that died holding the lock
};

// Each round takes the lock, checks nobody else is inside, and releases it;
// every fourth round a grandchild takes the lock and dies holding it, so the
// racers also compete to take over stale locks under the removal lock.
int race(const std::string& path, RaceBoard* board, int rounds) {
    // The result becomes the racer's exit status: 0 when all rounds are done, 3 when a grandchild
    // was lost or killed by a signal, 4 when the lock could not be had within 60 s.
    for (int round = 0; round < rounds; ++round) {
        // True for rounds 3, 7, 11 and so on, which is 30 of 120 rounds. These count in crashes
        // and not in rounds_done.
        if (round % 4 == 3) {
            const pid_t crasher = fork();
            if (crasher == 0) {
                static LockFile lock;
                while (!lock.acquire(path, 0, 100)) {
                }
                // _exit runs no destructors, so the file stays behind with a dead pid while the
                // kernel drops the flock.
                _exit(0);
            }
            int status = 0;
            if (waitpid(crasher, &status, 0) != crasher || !WIFEXITED(status)) return 3;
            board->crashes.fetch_add(1);
            continue;
        }
        LockFile lock;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!lock.acquire(path, 0, 100)) {
            if (std::chrono::steady_clock::now() > deadline) return 4;
        }
        // fetch_add returns the value before the addition, so anything but 0 means another process
        // was inside already.
        if (board->holders.fetch_add(1) != 0) board->overlaps.fetch_add(1);
        // Gives the other racers a chance to run while the lock is held, so that a broken lock
        // would show as an overlap.
        for (int spin = 0; spin < 3; ++spin) sched_yield();
        // Nobody may have removed our file and made a fresh one of their own.
        if (read_file(path) != lock_owner_record()) board->overlaps.fetch_add(1);
        // Must come before release(): the next holder could otherwise enter while this one is
        // still counted and report an overlap that never happened.
        board->holders.fetch_sub(1);
        lock.release();
        board->rounds_done.fetch_add(1);
    }
    return 0;
}

TEST_F(LockFileTest, RacingProcessesHoldTheLockOneAtATime) {
    constexpr int kRacers = 3;
    constexpr int kRounds = 120;
    // Mapped before the forks and shared, so all racers update the same counters. Ordinary memory
    // would be copied into each child and the parent would read zeros.
    void* shared =
        mmap(nullptr, sizeof(RaceBoard), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* board = new (shared) RaceBoard{};

    pid_t racers[kRacers];
    for (pid_t& racer : racers) {
        racer = fork();
        ASSERT_GE(racer, 0);
        // _exit keeps the child from returning into googletest, where TearDown would delete the
        // directory the other racers still use.
        if (racer == 0) _exit(race(path_, board, kRounds));
    }
    for (const pid_t racer : racers) {
        int status = 0;
        ASSERT_EQ(waitpid(racer, &status, 0), racer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "racer status " << status;
    }

    EXPECT_EQ(board->overlaps.load(), 0);
    // With 3 racers and 120 rounds this is 3 * (120 - 30) = 270 normal rounds, and the next line
    // expects 3 * 30 = 90 crashes.
    EXPECT_EQ(board->rounds_done.load(), kRacers * (kRounds - kRounds / 4));
    EXPECT_EQ(board->crashes.load(), kRacers * (kRounds / 4));
    EXPECT_FALSE(fs::exists(path_ + ".rmlock"));
    munmap(shared, sizeof(RaceBoard));

    // The last crasher may have left its lock; it is stale and ours to take.
    LockFile lock;
    ASSERT_TRUE(lock.try_acquire(path_));
    lock.release();
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
}  // namespace Tesselink::Linux
