// A full or read-only disk, as the host meets it: at start, and while the user
// types. The tests mount a small tmpfs or a read-only bind in a mount
// namespace of their own, which ends with the test process.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "common/atomic_file.h"
#include "host/tests/host_process_fixture.h"
#include "host/tests/user_data_fixture.h"
#include "host/user_data_init.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

// Empty when this process now has mounts of its own; else why not.
std::string enter_private_mounts() {
    if (::geteuid() != 0) return "needs root to mount a tmpfs";
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not private: ") + std::strerror(errno);
    return {};
}

void mount_tmpfs(const fs::path& at, std::size_t bytes) {
    fs::create_directories(at);
    const std::string options = "size=" + std::to_string(bytes);
    ASSERT_EQ(::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()), 0) << std::strerror(errno);
}

void make_read_only(const fs::path& at) {
    ASSERT_EQ(::mount(at.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
}

// Writes `filler` until the file system holding it has no block left.
void fill_up(const fs::path& filler) {
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'f');
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // Smaller pieces use up what is left of the last block.
    while (::write(fd, "f", 1) == 1) {
    }
    ::close(fd);
}

// Standard error of this process, and of what it starts, goes to a file while
// the object lives.
class StderrCapture {
public:
    StderrCapture()
        : path_(fs::temp_directory_path() / ("tesselink-stderr-" + std::to_string(::getpid()))) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() {
        restore();
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // The lines written so far, without their line feeds; stops capturing.
    std::vector<std::string> lines() {
        restore();
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path path_;
    int saved_ = -1;
};

std::vector<std::string> starting_with(const std::vector<std::string>& lines,
                                       std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

class HostOnABadDisk : public HostProcess {};

// An existing data root whose disk filled up or became read-only is not
// "busy": the start says why in one line, at once, and exits as a failed
// local data start.
TEST_F(HostOnABadDisk, StartNamesTheCauseAndExitsWithTheLocalDataCode) {
    if (const std::string why = enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        bool read_only;
        const char* cause;
    };
    const Case cases[] = {
        {"full disk", false, "No space left on device"},
        {"read-only disk", true, "Read-only file system"},
    };
    const fs::path install = fs::canonical(TESSELINK_HOST_EXECUTABLE).parent_path();
    const fs::path root = fs::path(data_) / "Tesselink";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mount_tmpfs(root, 64u << 20);
        UserData::Testing::RecordingPorts recorder;
        const UserDataInitResult first = initialize_user_data(install, root, recorder.ports());
        ASSERT_TRUE(first.ok) << first.error;
        if (c.read_only) {
            make_read_only(root);
        } else {
            fill_up(root / "filler");
        }

        StderrCapture captured;
        auto host = launch({"--graphical-session"});
        ASSERT_TRUE(host->started());
        EXPECT_EQ(host->wait_exit(kPatience), 2);
        const std::vector<std::string> failed =
            starting_with(captured.lines(), "Native Host: local data initialization failed: ");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0], "Native Host: local data initialization failed: " + root.string() +
                                 " (user-data migration lock failed: " + c.cause + ")");

        if (c.read_only) {
            ASSERT_EQ(::umount(root.c_str()), 0) << std::strerror(errno);
        }
        ASSERT_EQ(::umount(root.c_str()), 0) << std::strerror(errno);
    }
}

// The words of a session whose disk is full when the host stops cannot be
// saved; the host says so instead of passing over it.
TEST_F(HostOnABadDisk, StopOnAFullDiskNamesTheLearnedWordsItCouldNotSave) {
    if (const std::string why = enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    const fs::path root = fs::path(data_) / "Tesselink";
    mount_tmpfs(root, 64u << 20);
    StderrCapture captured;
    auto host = start_host();
    auto peer = attach_peer();
    const std::string generation = handshake(*peer);
    ASSERT_FALSE(generation.empty());
    (void)type(*peer, generation, "shi");
    commit_and_acknowledge(*peer, generation, '3', "\xe4\xba\x8b");  // 事, learned
    fill_up(root / "filler");

    ASSERT_EQ(::kill(host->pid(), SIGTERM), 0);
    EXPECT_EQ(host->wait_exit(kPatience), 0);
    EXPECT_EQ(starting_with(captured.lines(), "Native Host: cannot save learned words: "),
              std::vector<std::string>{"Native Host: cannot save learned words: " +
                                       (root / "dict" / "Engine" / "pyuser.lexon").string() +
                                       " (No space left on device)"});
    peer.reset();
    host.reset();
    ASSERT_EQ(::umount(root.c_str()), 0) << std::strerror(errno);
}

// Learns the third candidate of "shi" in the session.
void learn_shi(ZY_W::ZYEngineMgr& engine) {
    for (const char c : std::string_view("shi")) ASSERT_TRUE(engine.InputKey(c, 0));
    ASSERT_GE(engine.PrepareCandidates(3), 3);
    ASSERT_TRUE(engine.SelectCandidate(2));
    engine.ClearInput();
    engine.ClearContext();
}

// A save that meets a full disk says so in one line; the words stay in the
// session and reach the file at the next save point once there is room.
TEST(LearnedWordsOnAFullDisk, AreReportedKeptAndSavedOnceSpaceReturns) {
    if (const std::string why = enter_private_mounts(); !why.empty()) GTEST_SKIP() << why;
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "run through ctest, which names the built dictionaries";
    UserData::Testing::TempDir dir;
    const fs::path engine_dir = dir.path() / "Engine";
    const std::array<const char*, 3> names{"pycore.lexon", "pycom.lexon", "pyuser.lexon"};
    // Room for the dictionaries and a little more, whatever size the build made them.
    std::uintmax_t room = 1u << 20;
    for (const char* name : names) room += fs::file_size(fs::path(build) / "dict" / name);
    mount_tmpfs(engine_dir, static_cast<std::size_t>(room));
    for (const char* name : names)
        fs::copy_file(fs::path(build) / "dict" / name, engine_dir / name);
    const fs::path words = engine_dir / "pyuser.lexon";
    const std::string before = UserData::Testing::read_file(words);

    ZY_W::ZYEngineMgr engine;
    ASSERT_TRUE(engine.Initialize(engine_dir.string(), ZY_W::ZY_SEARCH_LEVEL_DEFAULT));
    learn_shi(engine);
    fill_up(engine_dir / "filler");
    {
        StderrCapture captured;
        EXPECT_FALSE(engine.SaveUserDict());
        EXPECT_EQ(captured.lines(),
                  std::vector<std::string>{"Native Host: cannot save learned words: " +
                                           words.string() + " (No space left on device)"});
    }
    EXPECT_EQ(UserData::Testing::read_file(words), before);
    for (const auto& entry : fs::directory_iterator(engine_dir))
        EXPECT_FALSE(Storage::is_atomic_temporary(entry.path().filename().string()));

    fs::remove(engine_dir / "filler");
    {
        StderrCapture captured;
        engine.Terminate();  // the session's last save point
        EXPECT_EQ(captured.lines(), std::vector<std::string>{});
    }
    EXPECT_NE(UserData::Testing::read_file(words), before);

    // A new session starts with the word learned in the old one.
    ZY_W::ZYEngineMgr next;
    ASSERT_TRUE(next.Initialize(engine_dir.string(), ZY_W::ZY_SEARCH_LEVEL_DEFAULT));
    for (const char c : std::string_view("shi")) ASSERT_TRUE(next.InputKey(c, 0));
    ASSERT_GE(next.PrepareCandidates(1), 1);
    EXPECT_EQ(next.GetCandidateDisplay(0), "\xe4\xba\x8b");  // 事
    EXPECT_NE(next.GetCandidateInfo(0) & ZY_W::ZY_CAND_LEARNED, 0u);
    next.Terminate();
    ASSERT_EQ(::umount(engine_dir.c_str()), 0) << std::strerror(errno);
}

}  // namespace
}  // namespace Tesselink::Linux
