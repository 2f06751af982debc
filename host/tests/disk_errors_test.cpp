// A full or read-only disk, as the host meets it: at start, and while the user
// types. The tests mount a small tmpfs or a read-only bind in a mount
// namespace of their own, which ends with the test process. The engine's own
// save on a full disk is tested beside the engine.

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "host/tests/host_process_fixture.h"
#include "host/tests/user_data_fixture.h"
#include "host/user_data_init.h"
#include "tests/support/disk_faults.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;

using ::Tesselink::Testing::enter_private_mounts;
using ::Tesselink::Testing::fill_up;
using ::Tesselink::Testing::make_read_only;
using ::Tesselink::Testing::mount_tmpfs;
using ::Tesselink::Testing::starting_with;
using ::Tesselink::Testing::StderrCapture;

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

}  // namespace
}  // namespace Tesselink::Linux
