#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/tests/user_data_fixture.h"
#include "host/user_data_init.h"
#include "panels/clipboard/clipboard_ui_preferences.h"

namespace Tesselink::Linux {
namespace {

using namespace UserData::Testing;

const std::pair<std::string, std::string> kNihao{"\xe4\xbd\xa0\xe5\xa5\xbd", "ni'hao"};
const std::pair<std::string, std::string> kPinyin{"\xe6\x8b\xbc\xe9\x9f\xb3", "pin'yin"};
const std::pair<std::string, std::string> kShuru{"\xe8\xbe\x93\xe5\x85\xa5", "shu'ru"};

// What a killed start may leave that is neither old nor new data: its lock
// files, temporaries of a publication, and the merge's staging directory.
bool is_leftover(const std::string& relative) {
    const fs::path path(relative);
    const std::string name = path.filename().string();
    if (relative == ".migration-v1.lock" || relative == "dict/.engine-dict.lock") return true;
    if (UserData::is_publication_temporary(name)) return true;
    for (const fs::path& part : path) {
        if (part.string().starts_with(".legacy-pyuser-") && part.string().size() == 21) return true;
    }
    return false;
}

// A data root with every older layout at once: capitalised directories (one
// with a legacy pinyin dictionary), an older install folder and the program's
// learning folder, beside a full installation.
class UserDataKillTest : public ::testing::Test {
protected:
    UserDataKillTest() {
        make_installation(install(), {{kNihao, 5}});
        write_file(install() / "Tesselink" / "config" / "old.ini", "[General]\n");
        write_file(install() / "Tesselink" / "Symbol" / "recent.txt", "recent");
        write_file(install() / "data" / "learning" / "words.bin", std::string(100000, 'w'));

        const fs::path initial = root_.path() / "initial";
        write_file(initial / "Config" / "Tesselink-config.ini", "[Dict]\n");
        write_file(initial / "Skin" / "blue" / "theme" / "skin.json", "{\"name\":\"blue\"}");
        write_file(initial / "DB" / "clipboard.db", std::string(70000, 'c'));
        make_pinyin_dictionary(initial / "Dict" / "Tesselink-pyuser.lexon",
                               {{kNihao, 30}, {kPinyin, 4}, {kShuru, 2}});
    }

    fs::path install() const { return root_.path() / "opt" / "tesselink"; }
    fs::path data() const { return root_.path() / "home" / "Tesselink"; }

    void reset_data() const {
        fs::remove_all(data());
        fs::create_directories(data().parent_path());
        fs::copy(root_.path() / "initial", data(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    TempDir root_;
};

// Killed before any one of its changes to the file system, a start leaves
// every file either as it was or as a finished start leaves it, and the next
// start completes the work.
TEST_F(UserDataKillTest, AStartKilledAtAnyStepLeavesOldOrNewStateAndTheNextStartCompletes) {
    reset_data();
    const Tree initial = without_times(snapshot(data()));
    RecordingPorts recorder;
    ASSERT_TRUE(initialize_user_data(install(), data(), recorder.ports()).ok);
    const Tree finished = without_times(snapshot(data()));
    ASSERT_EQ(read_pinyin_dictionary(data() / "dict" / "Engine" / "pyuser.lexon"),
              (PinyinEntries{{kNihao, 30}, {kPinyin, 4}, {kShuru, 2}}));

    int killed = 0;
    for (int kill_at = 1;; ++kill_at) {
        SCOPED_TRACE("killed before change " + std::to_string(kill_at));
        reset_data();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int changes = 0;
            UserData::Ports ports = recorder.ports();
            ports.before_change = [&] {
                if (++changes == kill_at) ::raise(SIGKILL);
            };
            ::_exit(initialize_user_data(install(), data(), ports).ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(without_times(snapshot(data())), finished);
            break;
        }
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ++killed;

        for (const auto& [name, node] : without_times(snapshot(data()))) {
            SCOPED_TRACE(name);
            if (is_leftover(name)) continue;
            const auto old_node = initial.find(name);
            const auto new_node = finished.find(name);
            EXPECT_TRUE((old_node != initial.end() && old_node->second == node) ||
                        (new_node != finished.end() && new_node->second == node));
        }

        const UserDataInitResult again = initialize_user_data(install(), data(), recorder.ports());
        ASSERT_TRUE(again.ok) << again.error;
        Tree want = finished;
        const Tree got = without_times(snapshot(data()));
        // Killed after the merged dictionary was placed but before its marker:
        // the placed dictionary alone keeps the merge from running again.
        if (!got.contains("dict/.legacy-pyuser-v1")) want.erase("dict/.legacy-pyuser-v1");
        EXPECT_EQ(got, want);
    }
    EXPECT_GT(killed, 40);
    EXPECT_TRUE(recorder.lines.empty());
}

// A host killed while the clipboard panel rewrote its UI file leaves the
// panel's temporary beside it; the next start removes it and keeps the file.
TEST_F(UserDataKillTest, AClipboardUiRewriteKilledLeavesNoTemporaryAfterTheNextStart) {
    reset_data();
    ASSERT_TRUE(initialize_user_data(install(), data(), RecordingPorts().ports()).ok);
    const fs::path ui = data() / "config" / "daily_phrase_ui.ini";
    write_file(ui, "[General]\nKeep=1\n");
    const std::string before = read_file(ui);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)write_ui_preferences(ui, 2, true, {}, {}, {}, false, [] { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto temporaries = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(ui.parent_path()))
            if (entry.path().filename().string().starts_with("daily_phrase_ui.ini.clipboard-ui-"))
                found.push_back(entry.path().filename().string());
        return found;
    };
    ASSERT_EQ(temporaries().size(), 1u) << "the writer died before its rename";

    const UserDataInitResult again =
        initialize_user_data(install(), data(), RecordingPorts().ports());
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_EQ(read_file(ui), before);
}

}  // namespace
}  // namespace Tesselink::Linux
