#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "common/lock_file.h"
#include "panels/clipboard/clipboard_ui_preferences.h"
#include "panels/clipboard/tests/clipboard_test_support.h"
#include "tests/peers/forked_holder.h"

namespace Tesselink::Linux {
namespace {

using ClipboardTesting::TempDir;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void spit(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t mode_of(const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

bool write_tab(const fs::path& path, int tab, bool continuous) {
    return write_ui_preferences(path, tab, continuous, {}, {}, {}, false);
}

// Only the file itself may be left in the directory: no lock, no temporary file.
void expect_only(const fs::path& dir, const std::set<std::string>& names) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path().filename());
    EXPECT_EQ(found, names);
}

TEST(ClipboardUiPreferences, ReadsTabAndContinuousWithTheirDefaults) {
    TempDir dir;
    const fs::path file = dir.path() / "ui.ini";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        bool ok;
        std::uint32_t tab;
        bool continuous;
    };
    const Case cases[] = {
        {"no file", std::nullopt, true, 1, false},
        {"empty file", "", true, 1, false},
        {"clipboard tab", "[daily_phrase]\ntab=0\ncontinuous=true\n", true, 0, true},
        {"tab 2 reads as 1", "[daily_phrase]\ntab=2\ncontinuous=FALSE\n", true, 1, false},
        {"continuous 0", "[daily_phrase]\ntab=0\ncontinuous=0\n", true, 0, false},
        {"continuous empty", "[daily_phrase]\ncontinuous=\n", true, 1, false},
        {"continuous yes", "[daily_phrase]\ncontinuous=yes\n", true, 1, true},
        {"one byte too large", std::string(524289, '#'), false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.text) spit(file, *c.text);
        const auto loaded = ClipboardUiPreferences::read(file);
        EXPECT_EQ(loaded.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(loaded.tab, c.tab);
            EXPECT_EQ(loaded.continuous, c.continuous);
        }
    }
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(ClipboardUiPreferences::read(file).ok) << "a directory is not a file";
}

TEST(ClipboardUiPreferences, WritesOnlyItsKeysAndKeepsEveryOtherByte) {
    TempDir dir;
    const fs::path file = dir.path() / "ui.ini";
    const std::string before =
        "; user notes\r\n[other]\nkey = value with  spaces\n\n[daily_phrase]\ntab=0\n"
        "; comment inside\ncontinuous=false\n[manager]\nscope=old\n";
    spit(file, before);
    ASSERT_TRUE(write_tab(file, 2, true));
    EXPECT_EQ(slurp(file),
              "; user notes\r\n[other]\nkey = value with  spaces\n\n[daily_phrase]\ntab=1\n"
              "; comment inside\ncontinuous=\"true\"\n[manager]\nscope=old\n");
    ASSERT_TRUE(write_tab(file, 0, true));
    EXPECT_EQ(ClipboardUiPreferences::read(file).tab, 0u);
    ASSERT_TRUE(write_ui_preferences(file, 1, false, {}, "account:7", "", true));
    const std::string after = slurp(file);
    EXPECT_NE(after.find("scope=\"account:7\"\n"), std::string::npos) << after;
    EXPECT_NE(after.find("group=\"\""), std::string::npos) << after;
    EXPECT_EQ(after.rfind("; user notes\r\n[other]\nkey = value with  spaces\n", 0), 0u);
    expect_only(dir.path(), {"ui.ini"});
}

TEST(ClipboardUiPreferences, NewFileIsPrivateAndAnExistingOneKeepsItsBits) {
    TempDir dir;
    const fs::path file = dir.path() / "ui.ini";
    ASSERT_TRUE(write_tab(file, 0, false));
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(ClipboardUiPreferences::read(file).tab, 0u);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(write_tab(file, 1, true));
    EXPECT_EQ(mode_of(file), 0644u);
    EXPECT_TRUE(write_tab("", 1, true)) << "an empty path writes nothing and succeeds";
}

TEST(ClipboardUiPreferences, RefusedWritesLeaveTheFileUntouched) {
    TempDir dir;
    const fs::path file = dir.path() / "ui.ini";
    const fs::path target = dir.path() / "elsewhere.ini";
    struct Case {
        const char* name;
        std::function<void()> prepare;
        fs::path path;
    };
    const Case cases[] = {
        {"relative path", [] {}, "ui.ini"},
        {"524,289 bytes", [&] { spit(file, std::string(524289, ';')); }, file},
        {"not UTF-8", [&] { spit(file, "[a]\nb=\xff\n"); }, file},
        {"not an editable INI document", [&] { spit(file, "[daily_phrase\ntab=1\n"); }, file},
        {"a symbolic link",
         [&] {
             spit(target, "[x]\ny=1\n");
             fs::create_symlink(target, file);
         },
         file},
        {"owned by another user",
         [&] {
             spit(file, "[x]\ny=1\n");
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         },
         file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        fs::remove(target);
        c.prepare();
        const std::string before = fs::exists(file) ? slurp(file) : "";
        EXPECT_FALSE(write_ui_preferences(c.path, 1, true, {}, {}, {}, false));
        if (fs::exists(file)) {
            EXPECT_EQ(slurp(file), before);
        }
        EXPECT_FALSE(fs::exists(dir.path() / "ui.ini.lock"));
    }
    fs::remove(file);
    fs::remove(target);
    expect_only(dir.path(), {});
}

TEST(ClipboardUiPreferences, AChangeByAnotherProgramBeforeTheRenameWins) {
    TempDir dir;
    const fs::path file = dir.path() / "ui.ini";
    struct Case {
        const char* name;
        bool existed;
    };
    for (const Case c : {Case{"existing file rewritten", true}, Case{"file created", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove(file);
        if (c.existed) spit(file, "[daily_phrase]\ntab=0\n");
        const auto other_program = [&] { spit(file, "[theirs]\nvalue=kept\n"); };
        EXPECT_FALSE(write_ui_preferences(file, 1, true, {}, {}, {}, false, other_program));
        EXPECT_EQ(slurp(file), "[theirs]\nvalue=kept\n");
        expect_only(dir.path(), {"ui.ini"});
    }
}

TEST(ClipboardUiPreferences, StopsBeforeTheRenameWhenToldTo) {
    TempDir dir;
    const fs::path file = dir.path() / "ui.ini";
    spit(file, "[daily_phrase]\ntab=0\n");
    EXPECT_FALSE(write_ui_preferences(
        file, 1, true, [] { return false; }, {}, {}, false));
    EXPECT_FALSE(write_ui_preferences(
        file, 1, true, []() -> bool { throw std::runtime_error("stop"); }, {}, {}, false));
    EXPECT_EQ(slurp(file), "[daily_phrase]\ntab=0\n");
    expect_only(dir.path(), {"ui.ini"});
}

TEST(ClipboardUiPreferences, ALockHeldByAnotherProcessRefusesTheWrite) {
    TempDir dir;
    const fs::path file = dir.path() / "ui.ini";
    spit(file, "[daily_phrase]\ntab=0\n");
    const std::string lock_path = file.string() + ".lock";
    Peers::ForkedHolder holder([&] {
        static LockFile lock;
        return lock.try_acquire(lock_path);
    });
    ASSERT_TRUE(holder.ready());
    EXPECT_FALSE(write_tab(file, 1, true));
    EXPECT_EQ(slurp(file), "[daily_phrase]\ntab=0\n");
    holder.kill_and_reap();
    EXPECT_TRUE(write_tab(file, 1, true)) << "a lock left by a dead holder is taken over";
    EXPECT_EQ(ClipboardUiPreferences::read(file).continuous, true);
}

}  // namespace
}  // namespace Tesselink::Linux
