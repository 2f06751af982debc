/*
 * Exercises a set of inotify watches that covers target files, the directories holding them and
 * the ancestors above. The usual cycle is update() to place the watches, a change on disk, drain()
 * to sum up the queued events as three flags, and update() again, because new or replaced
 * directories get their watches only there. The first tests use real file operations and wait for
 * the kernel's event before draining. Later ones feed hand-made event buffers through a
 * replaceable read function, which gives exact control over errors, malformed data and the number
 * of reads.
 */
#include "common/file_watch_set.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>

namespace {

using Tesselink::Linux::FileWatchSet;
namespace fs = std::filesystem;
using Drain = FileWatchSet::DrainResult;

// The flags build on one another: a change to the primary target also counts as a change of its
// path, and that as a change in general. Each constant therefore sets one flag more than the one
// before.
constexpr Drain kNothing{false, false, false};
constexpr Drain kChanged{true, false, false};
constexpr Drain kPath{true, true, false};
constexpr Drain kAll{true, true, true};

// EXPECT_DRAIN compares these texts instead of the structs, so a failure names the flags that
// differ.
std::string describe(const Drain& d) {
    return std::string("{changed ") + (d.changed ? "1" : "0") + ", path " +
           (d.path_changed ? "1" : "0") + ", target " + (d.target_changed ? "1" : "0") + "}";
}

// Only a failure ever waits the whole time.
bool wait_readable(int fd) {
    struct pollfd p {
        fd, POLLIN, 0
    };
    // poll gives 1 when the descriptor is ready, 0 after ten seconds without an event and -1 on an
    // error. Testing POLLIN rules out a descriptor that reports only an error state.
    return ::poll(&p, 1, 10000) == 1 && (p.revents & POLLIN) != 0;
}

void write_file(const fs::path& path, const std::string& bytes) {
    // Truncating keeps the inode of an existing file, so a watch on it stays valid. The stream
    // closes the file when the function returns, so the close event is queued before the caller
    // goes on.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class FileWatchSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tesselink-watch-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // With symbolic links resolved, each parent_path() taken in the tests is the directory
        // that really holds the child.
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Returns a copy, which stays valid when the vector passed in was a temporary. The tests look
    // entries up in the result of entries() directly.
    static std::optional<FileWatchSet::Entry> find(const std::vector<FileWatchSet::Entry>& entries,
                                                   const fs::path& path) {
        for (const auto& entry : entries) {
            if (entry.path == path) return entry;
        }
        return std::nullopt;
    }

    // Waits for the event that the caller's file operation queued, then drains.
    static Drain drain_after_event(FileWatchSet& set, const fs::path& primary) {
        // The wait matters even when kNothing is expected: it shows that an event arrived and was
        // judged irrelevant, not that the drain came too early.
        EXPECT_TRUE(wait_readable(set.fd()));
        return set.drain(primary);
    }

    fs::path dir_;
};

#define EXPECT_DRAIN(got, want) EXPECT_EQ(describe(got), describe(want))

TEST_F(FileWatchSetTest, WatchesTheTargetItsDirectoryAndEveryAncestor) {
    fs::create_directories(dir_ / "a" / "b");
    const fs::path target = dir_ / "a" / "b" / "f";
    const fs::path other = dir_ / "a" / "g" / "h";
    write_file(target, "x");

    FileWatchSet set;
    ASSERT_GE(set.fd(), 0);
    fs::path watched;
    ASSERT_TRUE(set.update({target, other}, target, true, &watched));
    // The last argument receives the nearest existing directory above the primary target.
    EXPECT_EQ(watched, dir_ / "a" / "b");

    std::vector<FileWatchSet::Entry> want;
    // A file's own entry uses the empty name, since events on the file itself carry none. The 0
    // and the empty stamp are fillers that the loop below does not compare.
    want.push_back({target, 0, {}, false, {{"", true}}});
    want.push_back({dir_ / "a" / "b", 0, {}, true, {{"f", true}}});
    // The flag beside a name tells whether it leads to the primary target. "b" does, while "g"
    // leads only to the other one. As "g" does not exist, this is the lowest directory that can be
    // watched for it.
    want.push_back({dir_ / "a", 0, {}, true, {{"b", true}, {"g", false}}});
    // Climbs from "a" to the root, adding for each parent the one name that leads down. The root
    // is its own parent, which ends the loop.
    for (fs::path below = dir_ / "a"; below.parent_path() != below; below = below.parent_path()) {
        want.push_back({below.parent_path(), 0, {}, true, {{below.filename().string(), true}}});
    }
    const std::vector<FileWatchSet::Entry> got = set.entries();
    ASSERT_EQ(got.size(), want.size());
    for (const auto& w : want) {
        SCOPED_TRACE(w.path.string());
        const auto entry = find(got, w.path);
        ASSERT_TRUE(entry.has_value());
        EXPECT_GE(entry->wd, 0);
        EXPECT_EQ(entry->container, w.container);
        EXPECT_EQ(entry->names, w.names);
        const auto now = Tesselink::Linux::FileCapture::stamp_of(w.path);
        // Only device and inode are compared, because other processes may change the times of
        // shared directories such as the temporary one.
        EXPECT_EQ(entry->stamp.device, now.device);
        EXPECT_EQ(entry->stamp.inode, now.inode);
    }
    // Both targets lie below the same top directory, so their names merge into one entry at the
    // root.
    EXPECT_EQ(find(got, fs::path("/"))->names.size(), 1u);

    // Without pruning names are merged; with pruning an empty list removes everything.
    ASSERT_TRUE(set.update({dir_ / "a" / "b" / "k"}, {}, false));
    // "f" keeps its mark from the earlier update, while "k" gets false because no primary was
    // given this time.
    EXPECT_EQ(find(set.entries(), dir_ / "a" / "b")->names,
              (std::map<std::string, bool>{{"f", true}, {"k", false}}));
    ASSERT_TRUE(set.update({}, {}, true));
    EXPECT_TRUE(set.entries().empty());
}

TEST_F(FileWatchSetTest, FollowsAMissingDirectoryAndThenTheTargetAppearing) {
    const fs::path target = dir_ / "c" / "f";
    FileWatchSet set;
    fs::path watched;
    ASSERT_TRUE(set.update({target}, target, true, &watched));
    EXPECT_EQ(watched, dir_);
    // While "c" is missing, its parent waits for that name to appear.
    EXPECT_EQ(find(set.entries(), dir_)->names, (std::map<std::string, bool>{{"c", true}}));
    EXPECT_FALSE(find(set.entries(), dir_ / "c").has_value());

    ASSERT_EQ(::mkdir((dir_ / "c").c_str(), 0700), 0);
    // The new directory is a step on the way to the target but says nothing about the target
    // itself, so the target flag stays clear.
    EXPECT_DRAIN(drain_after_event(set, target), kPath);
    ASSERT_TRUE(set.update({target}, target, true, &watched));
    EXPECT_EQ(watched, dir_ / "c");
    EXPECT_EQ(find(set.entries(), dir_ / "c")->names, (std::map<std::string, bool>{{"f", true}}));

    write_file(target, "hello");
    EXPECT_DRAIN(drain_after_event(set, target), kAll);
    ASSERT_TRUE(set.update({target}, target, true));
    const auto own = find(set.entries(), target);
    ASSERT_TRUE(own.has_value());
    EXPECT_FALSE(own->container);
    EXPECT_GE(own->wd, 0);

    // Closing the target after writing it is seen through its own watch and its directory.
    write_file(target, "again");
    EXPECT_DRAIN(drain_after_event(set, target), kAll);
    // Both events of the write were queued before write_file returned, so the drain above took
    // them together and leaves nothing.
    EXPECT_DRAIN(set.drain(target), kNothing);
}

TEST_F(FileWatchSetTest, ReportsTheTargetRenamedAwayAndBack) {
    const fs::path target = dir_ / "f";
    const fs::path away = dir_ / "f.old";
    write_file(target, "x");
    FileWatchSet set;
    ASSERT_TRUE(set.update({target}, target, true));

    ASSERT_EQ(::rename(target.c_str(), away.c_str()), 0);
    EXPECT_DRAIN(drain_after_event(set, target), kAll);
    ASSERT_TRUE(set.update({target}, target, true));
    // A watch follows the inode, not the name. The update must drop the entry, or writes to f.old
    // would still be taken for the target.
    EXPECT_FALSE(find(set.entries(), target).has_value());

    // The file under its other name is no longer a target.
    write_file(away, "y");
    EXPECT_DRAIN(drain_after_event(set, target), kNothing);

    ASSERT_EQ(::rename(away.c_str(), target.c_str()), 0);
    EXPECT_DRAIN(drain_after_event(set, target), kAll);
    ASSERT_TRUE(set.update({target}, target, true));
    ASSERT_TRUE(find(set.entries(), target).has_value());
    EXPECT_GE(find(set.entries(), target)->wd, 0);
}

TEST_F(FileWatchSetTest, ReplacingAnAncestorMovesTheWatchesToTheNewDirectories) {
    const fs::path target = dir_ / "a" / "b" / "f";
    fs::create_directories(target.parent_path());
    write_file(target, "old");
    FileWatchSet set;
    ASSERT_TRUE(set.update({target}, target, true));
    const auto before = set.entries();

    ASSERT_EQ(::rename((dir_ / "a").c_str(), (dir_ / "a.old").c_str()), 0);
    fs::create_directories(target.parent_path());
    write_file(target, "new");
    // The target flag stays clear although a new "f" was written: the old watches moved along with
    // a.old, and the new directories have none yet. The only sign is the name "a" changing in
    // dir_.
    EXPECT_DRAIN(drain_after_event(set, target), kPath);

    ASSERT_TRUE(set.update({target}, target, true));
    const auto after = set.entries();
    ASSERT_EQ(after.size(), before.size());
    for (const fs::path& path : {dir_ / "a", dir_ / "a" / "b", target}) {
        SCOPED_TRACE(path.string());
        // inotify gives one descriptor per inode, so the directories and the file created anew
        // must get new ones.
        EXPECT_NE(find(after, path)->wd, find(before, path)->wd);
        EXPECT_NE(find(after, path)->stamp.inode, find(before, path)->stamp.inode);
        EXPECT_EQ(find(after, path)->stamp.inode,
                  Tesselink::Linux::FileCapture::stamp_of(path).inode);
    }
    // dir_ itself was not replaced, so its watch must be kept.
    EXPECT_EQ(find(after, dir_)->wd, find(before, dir_)->wd);

    // The old file is watched no more; its removed watches only say they are gone.
    write_file(dir_ / "a.old" / "b" / "f", "stale");
    EXPECT_DRAIN(drain_after_event(set, target), kNothing);
    write_file(target, "newer");
    EXPECT_DRAIN(drain_after_event(set, target), kAll);
}

TEST_F(FileWatchSetTest, DistinguishesPrimaryOtherTargetsAndUnrelatedNames) {
    const fs::path primary = dir_ / "p";
    const fs::path other = dir_ / "q";
    write_file(primary, "p");
    write_file(other, "q");
    FileWatchSet set;
    ASSERT_TRUE(set.update({primary, other}, primary, true));

    write_file(other, "q2");
    // "q" is registered but is not the primary, so only the general flag is set.
    EXPECT_DRAIN(drain_after_event(set, primary), kChanged);
    write_file(dir_ / "unrelated", "u");
    // The watch on the directory also reports names nobody registered, and the drain has to filter
    // them out.
    EXPECT_DRAIN(drain_after_event(set, primary), kNothing);
    ASSERT_EQ(::unlink(primary.c_str()), 0);
    EXPECT_DRAIN(drain_after_event(set, primary), kAll);
}

TEST_F(FileWatchSetTest, ModeOneReportsWritesBeforeTheClose) {
    const fs::path target = dir_ / "f";
    write_file(target, "x");
    FileWatchSet set(1, {});
    EXPECT_EQ(set.mode(), 1);
    ASSERT_TRUE(set.update({target}, target, true));

    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "y", 1), 1);
    // The file is still open, so the event can only come from the write itself.
    EXPECT_DRAIN(drain_after_event(set, target), kAll);
    ::close(fd);
    EXPECT_DRAIN(set.drain(target), kNothing);  // no close-after-write events in mode 1

    // The bool constructor picks between modes 2 and 0, so mode 1 has to be asked for by number.
    EXPECT_EQ(FileWatchSet(true).mode(), 2);
    EXPECT_EQ(FileWatchSet(false).mode(), 0);
}

TEST_F(FileWatchSetTest, UpdateFailsWithoutAnExistingAncestor) {
    FileWatchSet set;
    // An absolute path would at least reach the root. This relative one runs out of parents
    // without meeting an existing directory.
    EXPECT_FALSE(set.update({"no-such-dir-tesselink/f"}, {}, true));
    EXPECT_FALSE(set.watch("no-such-dir-tesselink/f"));
    EXPECT_TRUE(set.update({fs::path{}}, {}, true));  // empty targets are skipped
}

TEST_F(FileWatchSetTest, WatchSettlesOnTheNearestDirectory) {
    const fs::path target = dir_ / "x" / "y" / "f";
    FileWatchSet set;
    ASSERT_TRUE(set.watch(target));
    // watch() takes no separate primary: the mark on "x" shows that the path it is given counts as
    // one.
    EXPECT_EQ(find(set.entries(), dir_)->names, (std::map<std::string, bool>{{"x", true}}));
    fs::create_directories(dir_ / "x" / "y");
    // Only the creation of "x" is seen, as "y" appears inside a directory not yet watched. The
    // next watch() must therefore look at the disk again and go straight down to x/y.
    EXPECT_DRAIN(drain_after_event(set, target), kPath);
    ASSERT_TRUE(set.watch(target));
    EXPECT_EQ(find(set.entries(), dir_ / "x" / "y")->names,
              (std::map<std::string, bool>{{"f", true}}));
}

TEST_F(FileWatchSetTest, NearestExistingDirectory) {
    fs::create_directories(dir_ / "d");
    write_file(dir_ / "file", "x");
    ASSERT_EQ(::symlink((dir_ / "d").c_str(), (dir_ / "link").c_str()), 0);
    struct Case {
        const char* name;
        fs::path path;
        fs::path want;
    };
    // The search starts at the parent, which is why an existing directory gives the one above it.
    // A regular file on the way is passed over like a missing level, and a link to a directory is
    // returned under its own name.
    const Case cases[] = {
        {"existing file", dir_ / "file", dir_},
        {"directory itself is never returned", dir_ / "d", dir_},
        {"missing levels", dir_ / "m" / "n" / "o", dir_},
        {"through a regular file", dir_ / "file" / "child", dir_},
        {"through a link", dir_ / "link" / "missing", dir_ / "link"},
        {"relative without ancestors", "no-such-dir-tesselink/a", {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileWatchSet::nearest_existing_directory(c.path), c.want);
    }
}

TEST_F(FileWatchSetTest, AFloodIsDrainedInBoundedSteps) {
    int queue_limit = 0;
    // If the limit cannot be read the value ends up as 0, and the test is skipped. 10000 events
    // are queued below, and a shorter queue would overflow.
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
    if (queue_limit <= 10000) GTEST_SKIP() << "inotify queue too short: " << queue_limit;

    const fs::path target = dir_ / "t";
    FileWatchSet set;
    ASSERT_TRUE(set.update({target}, target, true));
    // Two events of 32 bytes per file: more than one drain's 16 reads of 16384 bytes.
    for (int i = 0; i < 5000; ++i) {
        // Numbers from 10000 to 14999 keep the names equally long, so each event takes 16 bytes of
        // header and 16 of padded name.
        const std::string name = "n" + std::to_string(10000 + i);
        const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // One drain reads at most 16 * 16384 = 262144 bytes, or 8192 of the 10000 events. No event
    // concerns the target, but with the queue not known to be empty the drain has to report
    // everything as changed.
    EXPECT_DRAIN(drain_after_event(set, target), kAll);
    EXPECT_DRAIN(set.drain(target), kNothing);  // the rest fits one drain, none of it relevant
    struct pollfd p {
        set.fd(), POLLIN, 0
    };
    // With a timeout of 0, poll only looks: no event may be left after the second drain.
    EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// ---- Synthetic event buffers through the read port ----

std::string event_bytes(int wd, std::uint32_t mask, std::string_view name, std::uint32_t len) {
    // Builds an event as the kernel lays it out, a header followed by len bytes of name. Giving
    // len separately allows lengths the kernel would not produce.
    struct inotify_event header {};
    header.wd = wd;
    header.mask = mask;
    header.len = len;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    std::string padded(name);
    padded.resize(len, '\0');
    return bytes + padded;
}

// Pads the name as the kernel does, to a multiple of 16 with at least one NUL: "zz" takes 16
// bytes, and a name of 16 characters takes 32.
std::string event_bytes(int wd, std::uint32_t mask, std::string_view name = {}) {
    const std::uint32_t len =
        name.empty() ? 0 : static_cast<std::uint32_t>((name.size() + 16) / 16 * 16);
    return event_bytes(wd, mask, name, len);
}

// One scripted answer of the read port: bytes, or -1 with this errno.
using Answer = std::variant<std::string, int>;

// Stands in for read() on a nonblocking descriptor. Answers are used up from the front, and an
// empty script gives EAGAIN, as an empty queue would. The counter lets a test check when the drain
// stopped reading.
struct ScriptedReads {
    std::deque<Answer> answers;
    int reads = 0;

    ssize_t operator()(int, void* buffer, std::size_t size) {
        ++reads;
        if (answers.empty()) {
            errno = EAGAIN;
            return -1;
        }
        Answer answer = std::move(answers.front());
        answers.pop_front();
        if (const int* error = std::get_if<int>(&answer)) {
            errno = *error;
            return -1;
        }
        const std::string& bytes = std::get<std::string>(answer);
        // Copying more than size bytes would overrun the caller's buffer, so a script with too
        // long an answer ends the program.
        if (bytes.size() > size) std::abort();
        std::memcpy(buffer, bytes.data(), bytes.size());
        return static_cast<ssize_t>(bytes.size());
    }
};

TEST_F(FileWatchSetTest, ClassifiesSyntheticEventBuffers) {
    fs::create_directories(dir_ / "a");
    const fs::path target = dir_ / "a" / "f";
    write_file(target, "x");
    auto script = std::make_shared<ScriptedReads>();
    // The set keeps the callable, while the test goes on changing the script. Both share it
    // through the pointer.
    FileWatchSet set(0, {[script](int fd, void* b, std::size_t n) { return (*script)(fd, b, n); }});
    ASSERT_TRUE(set.update({target, dir_ / "a" / "q"}, target, true));
    const auto entries = set.entries();
    // The watches are real and only the reads are scripted, so the events must carry the
    // descriptors the kernel handed out.
    const int file = find(entries, target)->wd;
    const int directory = find(entries, dir_ / "a")->wd;
    const int above = find(entries, dir_)->wd;
    const std::string data_of_nothing = event_bytes(directory, IN_CREATE, "zz");
    // A full buffer of zeros reads as 1024 headers without names, each for descriptor 0, which
    // belongs to no watch.
    const std::string full(16384 / 32 * 32, '\0');

    struct Case {
        const char* name;
        std::vector<Answer> answers;
        Drain want;
        // Includes the read that finds the queue empty, so one buffer of events normally means 2
        // reads.
        int reads;
    };
    // Whenever events may have been lost or cannot be parsed, the answer is kAll, since missing a
    // change is worse than one needless check. In "name past the end" the header promises 32 bytes
    // but only 30 - 16 = 14 follow. "unaligned events" puts the second header at offset 16 + 3 =
    // 19. Interrupted reads count towards the limit of 16, so 17 of them still stop after 16
    // reads.
    const Case cases[] = {
        {"nothing pending", {}, kNothing, 1},
        {"primary name in its directory", {event_bytes(directory, IN_CLOSE_WRITE, "f")}, kAll, 2},
        {"primary written through its own watch", {event_bytes(file, IN_CLOSE_WRITE)}, kAll, 2},
        {"name leading to the primary", {event_bytes(above, IN_MOVED_FROM, "a")}, kPath, 2},
        {"name of another target", {event_bytes(directory, IN_CREATE, "q")}, kChanged, 2},
        {"unregistered name", {data_of_nothing}, kNothing, 2},
        {"unknown descriptor", {event_bytes(9999, IN_CREATE, "f")}, kNothing, 2},
        {"directory moved itself", {event_bytes(directory, IN_MOVE_SELF)}, kPath, 2},
        {"directory attributes", {event_bytes(directory, IN_ATTRIB)}, kPath, 2},
        {"attributes of an unregistered child",
         {event_bytes(directory, IN_ATTRIB, "zz")},
         kNothing,
         2},
        {"name up to its first NUL",
         {event_bytes(directory, IN_CREATE, std::string("f\0g", 3))},
         kAll,
         2},
        {"unaligned events",
         {event_bytes(directory, IN_CREATE, "zz", 3) + event_bytes(file, IN_ATTRIB)},
         kAll,
         2},
        {"several events in one buffer",
         {data_of_nothing + event_bytes(above, IN_CREATE, "a")},
         kPath,
         2},
        {"events over several reads",
         {data_of_nothing, event_bytes(directory, IN_DELETE, "q")},
         kChanged,
         3},
        {"queue overflow", {event_bytes(-1, IN_Q_OVERFLOW)}, kAll, 2},
        {"buffer shorter than a header", {std::string(10, '\0')}, kAll, 2},
        {"name past the end", {event_bytes(directory, IN_CREATE, "f", 32).substr(0, 30)}, kAll, 2},
        {"malformed then harmless", {std::string(5, '\0'), data_of_nothing}, kAll, 3},
        {"interrupted read retried", {EINTR, event_bytes(directory, IN_CREATE, "f")}, kAll, 3},
        {"read error", {EIO}, kAll, 1},
        {"zero ends the drain",
         {std::string(), event_bytes(directory, IN_CREATE, "f")},
         kNothing,
         1},
        {"sixteen full reads", std::vector<Answer>(16, full), kAll, 16},
        {"fifteen full reads, then the end", std::vector<Answer>(15, full), kNothing, 16},
        {"sixteen interruptions", std::vector<Answer>(17, EINTR), kAll, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Some cases leave answers unused, such as the one ended by a zero read. assign() discards
        // them before the next case.
        script->answers.assign(c.answers.begin(), c.answers.end());
        script->reads = 0;
        EXPECT_DRAIN(set.drain(target), c.want);
        EXPECT_EQ(script->reads, c.reads);
    }
}

TEST_F(FileWatchSetTest, AnIgnoredWatchIsAddedAgainOnTheNextUpdate) {
    const fs::path target = dir_ / "f";
    auto script = std::make_shared<ScriptedReads>();
    FileWatchSet set(0, {[script](int fd, void* b, std::size_t n) { return (*script)(fd, b, n); }});
    ASSERT_TRUE(set.update({target}, target, true));
    const int wd = find(set.entries(), dir_)->wd;
    ASSERT_GE(wd, 0);

    // IN_IGNORED says that the kernel has dropped a watch, after which its descriptor is
    // worthless. The set marks the entry with -1 but keeps it, so that the next update knows what
    // to add again.
    script->answers.push_back(event_bytes(wd, IN_IGNORED));
    EXPECT_DRAIN(set.drain(target), kPath);
    EXPECT_EQ(find(set.entries(), dir_)->wd, -1);

    ASSERT_TRUE(set.update({target}, target, true));
    EXPECT_GE(find(set.entries(), dir_)->wd, 0);
}

// With no descriptor left for the inotify instance, the set refuses to watch and
// tells its owner that everything may have changed.
TEST(FileWatchSet, WithoutADescriptorEverythingHasChanged) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const struct rlimit none { 0, 0 };
        // The limit applies to the child alone. With 0 allowed descriptors, opening a new one
        // fails, and so does creating the inotify instance.
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(10);
        FileWatchSet set;
        // Each broken expectation sets its own bit, so the exit status seen by the parent tells
        // which ones failed.
        int code = 0;
        if (set.fd() >= 0) code |= 1;
        if (set.update({"/tmp/f"}, "/tmp/f", true)) code |= 2;
        if (set.watch("/tmp/f")) code |= 4;
        if (!(set.drain("/tmp/f") == kAll)) code |= 8;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
