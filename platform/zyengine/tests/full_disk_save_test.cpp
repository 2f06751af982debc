// The engine's save of learned words on a disk that fills up: the test mounts a
// small tmpfs in a mount namespace of its own, which ends with the test process.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "platform/zyengine/zy_engine.h"
#include "tests/support/disk_faults.h"

namespace {

namespace fs = std::filesystem;
using Tesselink::Testing::StderrCapture;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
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
    if (const std::string why = Tesselink::Testing::enter_private_mounts(); !why.empty())
        GTEST_SKIP() << why;
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "run through ctest, which names the built dictionaries";
    std::string pattern = (fs::temp_directory_path() / "zyengine-full-disk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    const fs::path dir = pattern;
    const fs::path engine_dir = dir / "Engine";
    const std::array<const char*, 3> names{"pycore.lexon", "pycom.lexon", "pyuser.lexon"};
    // Room for the dictionaries and a little more, whatever size the build made them.
    std::uintmax_t room = 1u << 20;
    for (const char* name : names) room += fs::file_size(fs::path(build) / "dict" / name);
    Tesselink::Testing::mount_tmpfs(engine_dir, static_cast<std::size_t>(room));
    for (const char* name : names)
        fs::copy_file(fs::path(build) / "dict" / name, engine_dir / name);
    const fs::path words = engine_dir / "pyuser.lexon";
    const std::string before = read_file(words);

    ZY_W::ZYEngineMgr engine;
    ASSERT_TRUE(engine.Initialize(engine_dir.string(), ZY_W::ZY_SEARCH_LEVEL_DEFAULT));
    learn_shi(engine);
    Tesselink::Testing::fill_up(engine_dir / "filler");
    {
        StderrCapture captured;
        EXPECT_FALSE(engine.SaveUserDict());
        EXPECT_EQ(captured.lines(),
                  std::vector<std::string>{"Native Host: cannot save learned words: " +
                                           words.string() + " (No space left on device)"});
    }
    EXPECT_EQ(read_file(words), before);
    for (const auto& entry : fs::directory_iterator(engine_dir))
        EXPECT_FALSE(Tesselink::Storage::is_atomic_temporary(entry.path().filename().string()));

    fs::remove(engine_dir / "filler");
    {
        StderrCapture captured;
        engine.Terminate();  // the session's last save point
        EXPECT_EQ(captured.lines(), std::vector<std::string>{});
    }
    EXPECT_NE(read_file(words), before);

    // A new session starts with the word learned in the old one.
    ZY_W::ZYEngineMgr next;
    ASSERT_TRUE(next.Initialize(engine_dir.string(), ZY_W::ZY_SEARCH_LEVEL_DEFAULT));
    for (const char c : std::string_view("shi")) ASSERT_TRUE(next.InputKey(c, 0));
    ASSERT_GE(next.PrepareCandidates(1), 1);
    EXPECT_EQ(next.GetCandidateDisplay(0), "\xe4\xba\x8b");  // 事
    EXPECT_NE(next.GetCandidateInfo(0) & ZY_W::ZY_CAND_LEARNED, 0u);
    next.Terminate();
    ASSERT_EQ(::umount(engine_dir.c_str()), 0) << std::strerror(errno);
    fs::remove_all(dir);
}

}  // namespace
