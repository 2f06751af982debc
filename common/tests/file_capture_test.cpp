/*
 * Exercises reading a whole file together with a stamp of its identity, mode, size and times,
 * where the result is accepted only if the file held still during the read. Each test builds its
 * files in a fresh temporary directory, captures them and inspects ok, stamp and content. A
 * missing file counts as a successful capture of nothing, while a wrong file type, an excessive
 * size, too open a mode or a change during the read is refused. The tests for changes rely on a
 * callback that capture() runs between chunks.
 */
#include "common/file_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using Tesselink::Linux::FileCapture;
namespace fs = std::filesystem;

// Gives each test its own directory, which TearDown removes with its contents. The error code
// overload of remove_all keeps a failed removal from throwing.
class FileCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the string must be writable and holds
        // the real path afterwards.
        std::string pattern = (fs::temp_directory_path() / "tesselink-capture-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path write_file(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
        const fs::path path = dir_ / name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // The mode given to open() is cut down by the umask and has no effect on a file that
        // already exists. fchmod sets exactly the wanted bits in both cases.
        EXPECT_EQ(::fchmod(fd, mode), 0);
        ::close(fd);
        return path;
    }

    // Dates the file back, so that a write during the read is sure to move its
    // modification time whatever the file system's timestamp granularity.
    static void date_back(const fs::path& path) {
        const struct timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    fs::path dir_;
};

std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The bytes repeat from a to z, so a chunk lost or put in the wrong place would normally show
    // up in a comparison.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

TEST_F(FileCaptureTest, AcceptsAnUnchangedFileWithItsStamp) {
    const std::string bytes = pattern_bytes(10000);
    const fs::path path = write_file("f", bytes, 0640);
    struct stat status {};
    // An independent stat taken before the capture supplies the values for the stamp. Reading the
    // file later may move its access time, which is not compared.
    ASSERT_EQ(::stat(path.c_str(), &status), 0);

    const FileCapture got = FileCapture::capture(path, 65536, false);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.path, path);
    EXPECT_EQ(got.content, bytes);
    const FileCapture::Stamp& stamp = got.stamp;
    EXPECT_TRUE(stamp.exists);
    EXPECT_FALSE(stamp.error);
    EXPECT_EQ(stamp.device, status.st_dev);
    EXPECT_EQ(stamp.inode, status.st_ino);
    // The stamp keeps the file type bits along with the permissions, so the mode is not just 0640.
    EXPECT_EQ(stamp.mode, S_IFREG | 0640);
    EXPECT_EQ(stamp.size, 10000);
    EXPECT_EQ(stamp.mtime_sec, status.st_mtim.tv_sec);
    EXPECT_EQ(stamp.mtime_nsec, status.st_mtim.tv_nsec);
    EXPECT_EQ(stamp.ctime_sec, status.st_ctim.tv_sec);
    EXPECT_EQ(stamp.ctime_nsec, status.st_ctim.tv_nsec);
    EXPECT_EQ(FileCapture::stamp_of(path), stamp);
    EXPECT_EQ(FileCapture::Stamp::from_stat(status), stamp);

    // An empty file and a missing one both give ok and no content. Only stamp.exists tells them
    // apart.
    const FileCapture empty = FileCapture::capture(write_file("e", ""), 128, false);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.stamp.exists);
    EXPECT_EQ(empty.content, "");
}

TEST_F(FileCaptureTest, MissingFilesAreCapturedAsNothing) {
    const FileCapture none = FileCapture::capture({}, 128, false);
    EXPECT_TRUE(none.ok);
    // A default Stamp is the value for "no such file": neither exists nor error is set, as the
    // dangling link below confirms.
    EXPECT_EQ(none.stamp, FileCapture::Stamp{});

    const FileCapture missing = FileCapture::capture(dir_ / "missing", 128, false);
    EXPECT_TRUE(missing.ok);
    EXPECT_EQ(missing.stamp, FileCapture::Stamp{});
    EXPECT_EQ(missing.content, "");

    ASSERT_EQ(::symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
    const FileCapture dangling = FileCapture::capture(dir_ / "dangling", 128, false);
    EXPECT_TRUE(dangling.ok);
    EXPECT_FALSE(dangling.stamp.exists);
    EXPECT_FALSE(dangling.stamp.error);

    // A path through a regular file is an error, not an absence.
    const fs::path file = write_file("plain", "x");
    // The system answers ENOTDIR here, not ENOENT. ok must be false, since the answer does not
    // show that a file is simply absent.
    const FileCapture through = FileCapture::capture(file / "child", 128, false);
    EXPECT_FALSE(through.ok);
    EXPECT_FALSE(through.stamp.exists);
    EXPECT_TRUE(through.stamp.error);
    EXPECT_TRUE(FileCapture::stamp_of(file / "child").error);
    EXPECT_FALSE(FileCapture::stamp_of(dir_ / "missing").error);
}

TEST_F(FileCaptureTest, FollowsLinksToRegularFiles) {
    const fs::path file = write_file("target", "linked");
    ASSERT_EQ(::symlink(file.c_str(), (dir_ / "link").c_str()), 0);
    const FileCapture got = FileCapture::capture(dir_ / "link", 128, false);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.content, "linked");
    // The stamp describes the file behind the link, not the link, so it equals the stamp taken
    // through the direct path.
    EXPECT_EQ(got.stamp, FileCapture::stamp_of(file));
}

TEST_F(FileCaptureTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    // Opening a FIFO for reading normally blocks until a writer comes. No writer ever does here,
    // so a blocking open would hang the test.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0700), 0);
    for (const fs::path& path : {dir_ / "fifo", dir_ / "sub", fs::path("/dev/null")}) {
        SCOPED_TRACE(path.string());
        const FileCapture got = FileCapture::capture(path, 65536, false);
        EXPECT_FALSE(got.ok);
        // The stamp is filled in even on refusal, so a caller can tell a wrong file type from a
        // missing file.
        EXPECT_TRUE(got.stamp.exists);
        EXPECT_FALSE(S_ISREG(got.stamp.mode));
        EXPECT_EQ(got.content, "");
    }
}

TEST_F(FileCaptureTest, SizeBoundIsExact) {
    const fs::path path = write_file("f", pattern_bytes(5000));
    const FileCapture exact = FileCapture::capture(path, 5000, false);
    EXPECT_TRUE(exact.ok);
    EXPECT_EQ(exact.content.size(), 5000u);

    // One byte over the bound is enough: 5000 bytes pass with a limit of 5000 and fail with 4999.
    const FileCapture over = FileCapture::capture(path, 4999, false);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.content, "");  // refused before reading
    EXPECT_EQ(over.stamp.size, 5000);
}

TEST_F(FileCaptureTest, RequirePrivateRefusesGroupAndOtherAccess) {
    struct Case {
        mode_t mode;
        bool private_ok;
    };
    // What counts is read or write permission for group and others, the bits 066. 0611 leaves only
    // execute bits there and passes, while 0640 has the group read bit 040 and fails. The owner's
    // bits do not matter.
    const Case cases[] = {{0600, true},  {0700, true},  {0400, true},  {0611, true}, {0640, false},
                          {0604, false}, {0620, false}, {0602, false}, {0666, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const fs::path path = write_file("m", "secret", c.mode);
        const FileCapture strict = FileCapture::capture(path, 128, true);
        EXPECT_EQ(strict.ok, c.private_ok);
        // The mask 07777 drops the file type, leaving the permission bits to compare with the
        // table.
        EXPECT_EQ(strict.stamp.mode & 07777, c.mode);
        if (c.private_ok) {
            EXPECT_EQ(strict.content, "secret");
        }
        const FileCapture lax = FileCapture::capture(path, 128, false);
        EXPECT_TRUE(lax.ok);
        EXPECT_EQ(lax.content, "secret");
    }
}

// Each case changes the file once, after the first chunk has been read.
TEST_F(FileCaptureTest, RefusesAFileChangedDuringTheRead) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer, so whatever a change
        // needs comes in as arguments. A failed ASSERT inside one leaves only that lambda, not the
        // test.
        void (*change)(const fs::path& path, const fs::path& dir);
    };
    const Case cases[] = {
        {"written in place, same size",
         [](const fs::path& path, const fs::path&) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             // Bytes 9000 to 9003 lie inside the 10000 byte file, so the size stays the same and
             // the changed times have to give the write away.
             ASSERT_EQ(::pwrite(fd, "ZZZZ", 4, 9000), 4);
             ::close(fd);
         }},
        {"grown",
         [](const fs::path& path, const fs::path&) {
             const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, "more", 4), 4);
             ::close(fd);
         }},
        {"truncated", [](const fs::path& path,
                         const fs::path&) { ASSERT_EQ(::truncate(path.c_str(), 100), 0); }},
        {"replaced by rename with the same size and times",
         [](const fs::path& path, const fs::path& dir) {
             const fs::path replacement = dir / "replacement";
             fs::copy_file(path, replacement);
             struct stat old {};
             ASSERT_EQ(::stat(path.c_str(), &old), 0);
             // With size, modification time and mode copied, the new file still differs in its
             // inode, and its change time cannot be set through utimensat.
             const struct timespec times[2] = {old.st_atim, old.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
             ASSERT_EQ(::chmod(replacement.c_str(), old.st_mode & 07777), 0);
             ASSERT_EQ(::rename(replacement.c_str(), path.c_str()), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Writing the file afresh for each case undoes the damage of the one before, such as the
        // cut to 100 bytes.
        const fs::path path = write_file("f", pattern_bytes(10000));
        date_back(path);
        int chunks = 0;
        // The callback may run several times, and the counter limits the change to the first call.
        const FileCapture got = FileCapture::capture(path, 65536, false, [&] {
            if (chunks++ == 0) c.change(path, dir_);
        });
        EXPECT_FALSE(got.ok);
        // Had the callback never run, the file would not have been changed and the refusal would
        // prove nothing.
        EXPECT_GE(chunks, 1);

        // The same file, left alone, is accepted again.
        const FileCapture again = FileCapture::capture(path, 65536, false);
        EXPECT_TRUE(again.ok);
        EXPECT_EQ(again.stamp, FileCapture::stamp_of(path));
    }
}

TEST_F(FileCaptureTest, RefusesGrowthBeyondTheBoundDuringTheRead) {
    // The file fills the bound exactly, so it passes the size check at the start, and the byte
    // appended below makes it 8193.
    const fs::path path = write_file("f", pattern_bytes(8192));
    int chunks = 0;
    const FileCapture got = FileCapture::capture(path, 8192, false, [&] {
        if (chunks++ == 0) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "x", 1), 1);
            ::close(fd);
        }
    });
    EXPECT_FALSE(got.ok);
    // Even a refused capture must not hold more than the bound.
    EXPECT_LE(got.content.size(), 8192u);
}

// Root opens any file, so the unreadable case runs as another user.
TEST_F(FileCaptureTest, AFileThatCannotBeOpenedIsRefusedWithItsPathStamp) {
    const fs::path path = write_file("closed", "no", 0);
    // mkdtemp creates the directory with mode 0700. Another user could not search it, and the
    // stamp would then be an error instead of that of an existing file.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // The user is changed in a child process, so the test runner keeps its own rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group must go first, because the process may no longer change it once setuid has
        // given up root.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        const FileCapture got = FileCapture::capture(path, 128, false);
        // A failed check in the child would not reach the parent, so each broken expectation sets
        // its own bit in the exit code: 5 would mean an accepted file (1) and an error stamp (4).
        // _exit skips the fixture's cleanup, leaving the directory to the parent.
        int code = 0;
        if (got.ok) code |= 1;
        if (!got.stamp.exists) code |= 2;
        if (got.stamp.error) code |= 4;
        if (!got.content.empty()) code |= 8;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to examine.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
