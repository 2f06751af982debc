/*
 * Takes, publishes and reads back the host's lease in scratch runtime directories and compares the
 * files on disk with what the calls report. Ownership comes first: acquire returns a shared handle
 * or null, and a lock file ending in .lease.owner stands beside the place of the lease. The
 * handle's publish then writes a record to lease_path, and its read gives a status, the record and
 * the inode. The path tests need no owner and call lease_path_for and normalized_path directly.
 * Forked processes play the other parties: one holds the lock until it is killed, one tries to
 * open the published file.
 */
#include "host/host_lifecycle.h"

#include "tests/peers/forked_holder.h"

#include "common/sha256.h"
#include "common/utf8.h"
#include "host/tests/health_test_loop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace Tesselink::Linux::HostLifecycle {
namespace {

namespace fs = std::filesystem;
using Testing::ScopedRuntimeDirectory;

// Serves as both the group id and the user id of the child that tries to open the lease.
constexpr uid_t kOtherUser = 65534;

std::u16string utf16(const std::string& bytes) {
    return Storage::decode_utf8_lossy(bytes, false);
}

LeaseRecord record_with_pid(std::int64_t pid) {
    LeaseRecord record;
    record.uid = geteuid();
    record.pid = pid;
    record.identity = std::u16string(kHostIdentity);
    record.runtime = utf16(own_executable_path());
    record.endpoint = u"tesselink_eh_00000000000000000000";
    record.challenge = "challenge-of-the-test";
    // Has to be set: publish refuses a record whose generation is left at its default.
    record.generation = {1, 2};
    return record;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// A forked process that takes the ownership and keeps it until it is killed.
Peers::ForkedHolder forked_owner() {
    return Peers::ForkedHolder([] {
        // Static, so the handle outlives the lambda's return and the child keeps the lock for as
        // long as it runs.
        static const auto owner = acquire();
        return owner != nullptr;
    });
}

// The child is a fork of this same executable, so both processes derive the same lease name and
// compete for one lock.
TEST(HostOwner, ASecondOwnerIsRefusedUntilTheFirstIsKilled) {
    const ScopedRuntimeDirectory runtime;
    auto first = forked_owner();
    ASSERT_TRUE(first.ready());

    EXPECT_EQ(acquire(), nullptr) << "the lease is held by a live owner";
    EXPECT_EQ(acquire(), nullptr) << "a refused attempt changes nothing";

    first.kill_and_reap();
    const auto next = acquire();
    ASSERT_NE(next, nullptr) << "the dead owner's lock is taken over";
    const std::string id = sha256_hex(fs::canonical(own_executable_path()).string()).substr(0, 24);
    EXPECT_EQ(next->lease_path(), runtime.subdirectory() + "/linux-host-" + id + ".lease");
    // A killed owner cannot tidy up, yet its lock does not block the next one. Just the lock file
    // is listed because nothing has been published.
    EXPECT_EQ(entries_of(runtime.subdirectory()),
              std::vector<std::string>{"linux-host-" + id + ".lease.owner"});
}

// Ownership is shared by copies of the handle: resetting one of two keeps the lock, even against
// this same process. Letting go of the last one also removes the lock file, unlike the kill in the
// test before.
TEST(HostOwner, AnOwnerThatEndedLeavesNoLockAndTheNextOneStarts) {
    const ScopedRuntimeDirectory runtime;
    auto first = acquire();
    ASSERT_NE(first, nullptr);
    auto shared = first;
    first.reset();
    EXPECT_EQ(acquire(), nullptr) << "the last holder has not let go yet";
    shared.reset();
    EXPECT_TRUE(fs::is_empty(runtime.subdirectory()));
    EXPECT_NE(acquire(), nullptr);
}

TEST(HostOwner, NeedsAPrivateRuntimeDirectory) {
    const ScopedRuntimeDirectory runtime;
    // Read and search permission for group and others is enough for a refusal, although the
    // directory still belongs to this user.
    ASSERT_EQ(chmod(runtime.path().c_str(), 0755), 0);
    EXPECT_EQ(acquire(), nullptr);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(acquire(), nullptr);
}

TEST(HostOwner, LeasePathsFollowTheCanonicalExecutablePath) {
    const ScopedRuntimeDirectory runtime;
    const std::string target = runtime.path() + "/TesselinkHost";
    std::ofstream(target) << "binary";
    fs::create_symlink(target, runtime.path() + "/link");
    const std::string directory = "/run/dir";
    // The directory need not exist, since the call just composes a name: the first 24 hex digits
    // of the path's SHA-256 between linux-host- and .lease.
    const std::string lease = lease_path_for(utf16(target), directory);
    EXPECT_EQ(lease, directory + "/linux-host-" + sha256_hex(target).substr(0, 24) + ".lease");
    EXPECT_EQ(lease_path_for(utf16(runtime.path() + "/link"), directory), lease);
    // There is no sub directory, so "./sub/.." has to cancel out by text alone for the hash to
    // come out the same.
    EXPECT_EQ(lease_path_for(utf16(runtime.path() + "/./sub/../TesselinkHost"), directory), lease);
    EXPECT_NE(lease_path_for(utf16(runtime.path() + "/copy/TesselinkHost"), directory), lease)
        << "another installation has another lease";
    EXPECT_EQ(lease_path_for(u"", directory), "");
    EXPECT_EQ(lease_path_for(utf16(target), ""), "");
    // The explicit length of 3 carries the NUL into the view; a plain literal would end at "a".
    EXPECT_EQ(lease_path_for(utf16(target), std::string_view("a\0b", 3)), "");
}

// Runs the test in a fresh directory of its own and goes back afterwards, so
// that relative paths mean the same whatever ran before in this process.
class ScopedWorkingDirectory {
public:
    ScopedWorkingDirectory() : previous_(fs::current_path()) {
        char pattern[] = "/tmp/tesselink-cwd-XXXXXX";
        // mkdtemp writes the final name over the Xs, which is why the pattern is a writable array
        // and not a pointer to a literal.
        if (::mkdtemp(pattern) != nullptr) path_ = pattern;
        fs::current_path(path_);
    }
    ~ScopedWorkingDirectory() {
        // Goes back before removing, so the process does not stand in a deleted directory. Errors
        // go into a code because an exception leaving a destructor would end the program.
        std::error_code ignored;
        fs::current_path(previous_, ignored);
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path previous_;
    fs::path path_;
};

TEST(HostOwner, NormalisesPathsThatDoNotExistLexically) {
    struct Case {
        const char* name;
        std::u16string input;
        std::string want;
    };
    const ScopedWorkingDirectory cwd;
    ASSERT_FALSE(cwd.path().empty());
    // Canonical, in case the temporary directory is itself reached through a symbolic link.
    const std::string here = fs::canonical(cwd.path()).string();
    // In the first case "." drops out, "dir/.." cancels and the trailing slashes go, which leaves
    // /no/such/bin. The NUL case passes its length of 4, or the string would stop at "/a" and
    // count as an ordinary path.
    const Case cases[] = {
        {"dots and trailing slashes", u"/no/such/./dir/../bin///", "/no/such/bin"},
        {"relative", u"no-such-file", here + "/no-such-file"},
        {"root", u"/", "/"},
        {"empty", u"", ""},
        {"NUL", std::u16string(u"/a\0b", 4), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalized_path(c.input), c.want);
    }
}

TEST(HostOwner, PublishesTheLeaseForTheOwnersUserOnly) {
    const ScopedRuntimeDirectory runtime;
    const auto owner = acquire();
    ASSERT_NE(owner, nullptr);
    const LeaseRecord record = record_with_pid(getpid());
    ASSERT_TRUE(owner->publish(record));

    EXPECT_EQ(read_file(owner->lease_path()), Storage::encode_utf8(lease_text(record)));
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the lease's place would fail the regular
    // file check.
    ASSERT_EQ(lstat(owner->lease_path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());

    // Let another user through the directory, so only the file's own mode stops it.
    ASSERT_EQ(chmod(runtime.subdirectory().c_str(), 0711), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group changes first, because a process that has given up root may no longer change
        // it. Exit code 10 sets a failed switch apart from the result of the open.
        if (getuid() == 0 && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)) _exit(10);
        const int fd = open(owner->lease_path().c_str(), O_RDONLY);
        // _exit skips the exit handlers and the unflushed output that the child inherited from the
        // test process.
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(HostOwner, ReplacesTheLeaseAtomically) {
    const ScopedRuntimeDirectory runtime;
    const auto owner = acquire();
    ASSERT_NE(owner, nullptr);
    LeaseRecord first = record_with_pid(getpid());
    LeaseRecord second = first;
    second.generation = {3, 4};
    // The two records differ in length as well as in content, so a mixture of them matches
    // neither.
    second.challenge = std::string(150, 'x');
    ASSERT_TRUE(owner->publish(first));
    // Held open, the first file keeps its contents and its inode while the
    // publications go on, so a rewrite in place would show through it.
    const int first_file = open(owner->lease_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(first_file, 0);
    const std::string first_text = read_file(owner->lease_path());

    // Readers only ever see a whole old or a whole new record.
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            const LeaseRead read = owner->read();
            // A lease that is missing for a moment counts as torn too: there must be no gap
            // between the old file and the new one.
            if (read.status != LeaseRead::Status::valid ||
                (*read.record != first && *read.record != second)) {
                ++torn;
            }
        }
    });
    // Even rounds publish the second record and odd ones the first. Round 199 is the last, so the
    // first record is what the final read must find.
    for (int round = 0; round < 200; ++round) {
        ASSERT_TRUE(owner->publish(round % 2 == 0 ? second : first));
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);

    struct stat old_file {};
    ASSERT_EQ(fstat(first_file, &old_file), 0);
    EXPECT_EQ(old_file.st_nlink, 0u) << "a new file was renamed over the old one";
    // One byte more than the first text, so that a file that had grown would show up as a longer
    // result.
    std::string old_text(first_text.size() + 1, '\0');
    const ssize_t got = pread(first_file, old_text.data(), old_text.size(), 0);
    close(first_file);
    ASSERT_GE(got, 0);
    old_text.resize(static_cast<std::size_t>(got));
    EXPECT_EQ(old_text, first_text) << "the old file was never rewritten";

    struct stat after {};
    ASSERT_EQ(lstat(owner->lease_path().c_str(), &after), 0);
    // The old inode was held open through all the publications, so its number could not be handed
    // out again and a different one proves a new file.
    EXPECT_NE(after.st_ino, old_file.st_ino);
    const LeaseRead read = owner->read();
    EXPECT_EQ(read.record, first);
    EXPECT_EQ(read.inode, after.st_ino);
    const std::string name = fs::path(owner->lease_path()).filename().string();
    EXPECT_EQ(entries_of(runtime.subdirectory()), (std::vector<std::string>{name, name + ".owner"}))
        << "no temporary file stays behind";
}

TEST(HostOwner, AFailedPublicationLeavesNoTemporaryFileAndThePreviousLease) {
    const ScopedRuntimeDirectory runtime;
    const auto owner = acquire();
    ASSERT_NE(owner, nullptr);
    const std::string name = fs::path(owner->lease_path()).filename().string();

    LeaseRecord invalid = record_with_pid(getpid());
    // An empty generation makes the record itself unacceptable, so this publication fails while
    // the lease's place on disk is still in order.
    invalid.generation = {};
    ASSERT_TRUE(owner->publish(record_with_pid(getpid())));
    const std::string published = read_file(owner->lease_path());
    EXPECT_FALSE(owner->publish(invalid));
    EXPECT_EQ(read_file(owner->lease_path()), published);

    // A directory in the lease file's place makes the rename fail.
    ASSERT_EQ(unlink(owner->lease_path().c_str()), 0);
    ASSERT_EQ(mkdir(owner->lease_path().c_str(), 0700), 0);
    // The entry inside shows afterwards that the directory was not cleared away to make room for
    // the lease.
    ASSERT_EQ(mkdir((owner->lease_path() + "/inside").c_str(), 0700), 0);
    EXPECT_FALSE(owner->publish(record_with_pid(getpid())));
    // The directory now bears the lease's name, so two entries mean that the failed rename left no
    // third file.
    EXPECT_EQ(entries_of(runtime.subdirectory()),
              (std::vector<std::string>{name, name + ".owner"}));
    EXPECT_TRUE(fs::is_directory(owner->lease_path() + "/inside"));
}

TEST(HostOwner, ReadsOnlyARegularLeaseFileOfAtMost64KiB) {
    const ScopedRuntimeDirectory runtime;
    const auto owner = acquire();
    ASSERT_NE(owner, nullptr);
    const std::string path = owner->lease_path();
    const std::string valid = Storage::encode_utf8(lease_text(record_with_pid(getpid())));
    const auto padded = [&](std::size_t size) {
        std::string text = valid + "padding=";
        // One byte is kept for the newline. If the text with "padding=" came to 308 bytes, a size
        // of 65536 would take 65227 letters, and 308 + 65227 + 1 is 65536 again. The extra line
        // must not make the record invalid.
        text += std::string(size - text.size() - 1, 'p');
        return text + "\n";
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        LeaseRead::Status want;
    };
    // The two sizes stand on either side of the limit. A dangling link is expected to be unusable,
    // not missing: the name exists, even though its target does not.
    const Case cases[] = {
        {"no file", [] {}, LeaseRead::Status::missing},
        {"a valid file", [&] { std::ofstream(path) << valid; }, LeaseRead::Status::valid},
        {"exactly 65536 bytes", [&] { std::ofstream(path) << padded(65536); },
         LeaseRead::Status::valid},
        {"65537 bytes", [&] { std::ofstream(path) << padded(65537); }, LeaseRead::Status::unusable},
        {"malformed", [&] { std::ofstream(path) << "hello\n"; }, LeaseRead::Status::unusable},
        {"a directory", [&] { fs::create_directory(path); }, LeaseRead::Status::unusable},
        {"a dangling symbolic link", [&] { fs::create_symlink(path + ".gone", path); },
         LeaseRead::Status::unusable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the case before left, be it a file, a directory or a link; a link is
        // removed itself and not followed.
        fs::remove_all(path);
        c.arrange();
        const LeaseRead read = owner->read();
        EXPECT_EQ(read.status, c.want);
        // The record is present exactly when the status is valid, so an unusable file hands out no
        // partial record.
        EXPECT_EQ(read.record.has_value(), c.want == LeaseRead::Status::valid);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::HostLifecycle
