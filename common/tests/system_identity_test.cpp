/*
 * Checks the helpers that match a descriptor to a path, name the executable of a process and read
 * a file's first line. They run against real files, links, a FIFO and a child process. The fixture
 * gives each test a fresh temporary directory and removes it afterwards, so tests share no files.
 */
#include "common/system_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

class SystemIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array; the
        // finished name is then copied to dir_.
        char pattern[] = "/tmp/tl-id-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of the statement, so the content is flushed
        // and the file closed before the path is returned. An existing file of that name is
        // truncated.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string dir_;
};

TEST_F(SystemIdentity, DescriptorMatchesOnlyTheFileThePathStillNames) {
    const std::string path = write_file("held", "one");
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fd_matches_path(fd, path));

    const std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(fd_matches_path(fd, link)) << "a symbolic link is another inode";

    const std::string replacement = write_file("replacement", "two");
    // The rename puts another inode under the same name, while the open descriptor keeps the old
    // one alive.
    ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
    EXPECT_FALSE(fd_matches_path(fd, path));

    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_FALSE(fd_matches_path(fd, path));
    close(fd);
    // The link itself still exists, though its target is gone, so here it is the descriptor that
    // is invalid.
    EXPECT_FALSE(fd_matches_path(fd, link));
    EXPECT_FALSE(fd_matches_path(-1, link));
}

TEST_F(SystemIdentity, NamesTheExecutableOfAProcess) {
    // The expected name is that of the test binary, so renaming the build target breaks this line.
    EXPECT_EQ(process_executable_name(getpid()), "tesselink_common_tests");
    // pid_max never exceeds 2^22, so this pid cannot exist.
    EXPECT_EQ(process_executable_name(0x7ffffff0), "");
}

TEST_F(SystemIdentity, DropsTheDeletedMarkOfARemovedExecutable) {
    const std::string program = dir_ + "/tl sleeper";
    // A private copy can be unlinked while it runs. Linux then shows the link target in /proc with
    // " (deleted)" appended, which must not reach the result; the space in the file name must
    // survive.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);

    // The pipe closes on exec, so EOF tells us the child runs the copy.
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(program.c_str(), "tl sleeper", "30", static_cast<char*>(nullptr));
        // _exit skips the exit handlers and stream buffers inherited from the test process.
        _exit(127);
    }
    // While the parent holds its own write end, the read below would never see end of file.
    close(ready[1]);
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 0);
    close(ready[0]);

    EXPECT_EQ(process_executable_name(child), "tl sleeper");
    ASSERT_EQ(unlink(program.c_str()), 0);
    EXPECT_EQ(process_executable_name(child), "tl sleeper");

    kill(child, SIGKILL);
    int status = 0;
    // Not yet reaped: a zombie has no executable to name.
    ASSERT_EQ(waitid(P_PID, child, nullptr, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(process_executable_name(child), "");
    // WNOWAIT above left the zombie in place, so the child is reaped here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
}

TEST_F(SystemIdentity, ReadsTheFirstLineOfAFile) {
    struct Case {
        const char* name;
        std::string content;
        std::string want;
    };
    const Case cases[] = {
        {"two lines", "3d1219c7\nsecond\n", "3d1219c7"},
        {"no newline", "only", "only"},
        {"empty first line", "\nsecond", ""},
        {"empty file", "", ""},
        {"keeps carriage return", "dos\r\nline", "dos\r"},
        {"long line is cut", std::string(5000, 'x'), std::string(4096, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_first_line(write_file("f", c.content)), c.want);
    }
    EXPECT_EQ(read_first_line(dir_ + "/missing"), "");
    EXPECT_EQ(read_first_line(dir_), "") << "a directory has no lines";

    // A plain read-only open of a FIFO waits for a writer, so a regression would show as a hanging
    // test.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_first_line(fifo), "") << "a FIFO without writer must not block";
}

}  // namespace
}  // namespace Tesselink::Linux
