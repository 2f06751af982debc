// Every save of the user's data, killed at each step of its publication:
// after the next start the file is the old one or the new one, and no
// temporary is left anywhere in the data root.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_capture.h"
#include "engine/native_host_engine.h"
#include "engine/native_init_trad_input_publisher.h"
#include "host/tests/user_data_fixture.h"
#include "host/typing_statistics_file.h"
#include "host/user_data_init.h"

namespace Tesselink::Linux {
namespace {

using namespace UserData::Testing;

int g_steps_left = 0;

void count_down_to_kill() {
    if (--g_steps_left == 0) ::raise(SIGKILL);
}

std::vector<std::string> temporaries_below(const fs::path& root) {
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
        if (Storage::is_atomic_temporary(it->path().filename().string()))
            found.push_back(it->path().lexically_relative(root).string());
    }
    return found;
}

// Learns one word in a real engine session and saves it.
bool save_learned_word(const fs::path& engine_directory) {
    input_engine::ZyNativeResources resources;
    resources.dictionary_directory = engine_directory.string();
    Engine::NativeHostEngine session = make_native_engine_session(std::move(resources), {});
    if (!session.engine || session.dictionaries == nullptr) return false;
    IInputEngine& engine = *session.engine;
    if (!engine.initialize()) return false;
    for (const char c : std::string_view("shi")) {
        if (!engine.process_key(static_cast<unsigned char>(c), 0)) return false;
    }
    if (engine.candidates(0, 3).size() < 3 || engine.select_candidate(2).empty()) return false;
    const auto snapshot = session.dictionaries->save_user_dictionary();
    // Written on the engine's own thread, and there killed before each of its steps.
    const bool saved = snapshot.valid && snapshot.written && snapshot.written();
    engine.shutdown();
    return saved;
}

class SaveKillTest : public ::testing::Test {
protected:
    SaveKillTest() { make_installation(install()); }

    fs::path install() const { return root_.path() / "opt" / "tesselink"; }
    fs::path data() const { return root_.path() / "home" / "Tesselink"; }

    struct Save {
        const char* name;
        fs::path target;                // below the data root
        std::function<void()> prepare;  // lays out the old state
        std::function<bool()> save;     // the save, in the child
    };

    void reset(const Save& save) const {
        fs::remove_all(data());
        fs::create_directories(data());
        save.prepare();
    }

    // Kills the save before each of its steps in turn until one run finishes.
    void kill_at_every_step(const Save& save) {
        reset(save);
        const std::string old_content = read_file(data() / save.target);
        ASSERT_TRUE(save.save());
        const std::string new_content = read_file(data() / save.target);
        ASSERT_NE(old_content, new_content);

        int killed = 0;
        for (int kill_at = 1;; ++kill_at) {
            SCOPED_TRACE("killed before step " + std::to_string(kill_at));
            reset(save);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                g_steps_left = kill_at;
                Storage::Testing::set_publication_step_hook(count_down_to_kill);
                ::_exit(save.save() ? 0 : 1);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(read_file(data() / save.target), new_content);
                break;
            }
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            ASSERT_LT(++killed, 400) << "the save never finished";

            RecordingPorts recorder;
            const UserDataInitResult started =
                initialize_user_data(install(), data(), recorder.ports());
            ASSERT_TRUE(started.ok) << started.error;
            EXPECT_EQ(temporaries_below(data()), std::vector<std::string>{});
            const std::string now = read_file(data() / save.target);
            EXPECT_TRUE(now == old_content || now == new_content);
        }
        // Before the temporary, before writing, before sync, before the
        // rename, before the directory sync.
        EXPECT_GE(killed, 5);
    }

    TempDir root_;
};

TEST_F(SaveKillTest, LearnedWords) {
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "run through ctest, which names the built dictionaries";
    const fs::path engine = data() / "dict" / "Engine";
    kill_at_every_step({"learned words", "dict/Engine/pyuser.lexon",
                        [&] {
                            fs::create_directories(engine);
                            for (const auto& entry :
                                 fs::directory_iterator(fs::path(build) / "dict"))
                                fs::copy_file(entry.path(), engine / entry.path().filename());
                        },
                        [&] { return save_learned_word(engine); }});
}

TEST_F(SaveKillTest, ModeFile) {
    const fs::path config = data() / "config" / "Tesselink-config.ini";
    kill_at_every_step({"mode file", "config/Tesselink-config.ini",
                        [&] { write_file(config, "[Base]\nInitTradInput=0\nCandMaxNum=7\n"); },
                        [&] { return persist_native_init_trad_input(config, false); }});
}

// A start that migrates an older layout publishes markers, copies and the
// dictionary seed, each of them through the same steps.
TEST_F(SaveKillTest, UserData) {
    kill_at_every_step(
        {"user data", "config/Tesselink-config.ini",
         [&] { write_file(data() / "Config" / "Tesselink-config.ini", "[Base]\nCandMaxNum=7\n"); },
         [&] {
             RecordingPorts recorder;
             return initialize_user_data(install(), data(), recorder.ports()).ok;
         }});
}

TEST_F(SaveKillTest, Statistics) {
    const fs::path file = data() / "statistics" / "statistics.json";
    kill_at_every_step({"statistics", "statistics/statistics.json",
                        [&] { write_file(file, "{\"version\":1}"); },
                        [&] {
                            return replace_file_if_unchanged(file, FileCapture::stamp_of(file),
                                                             std::string(70000, 'n'));
                        }});
}

}  // namespace
}  // namespace Tesselink::Linux
