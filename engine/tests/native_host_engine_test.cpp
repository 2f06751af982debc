/*
 * Builds the native host engine from a throwaway data root and checks what the host gets back.
 * Each case writes a preferences file, runs the same start-up reading as the host and passes the
 * results to create_native_host_engine with a scheduler that records its delays. One case expects
 * a working session with its mode and dictionary interfaces, the other two an empty result when a
 * dictionary is missing or the scheduler throws.
 */
#include "engine/native_host_engine.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/ini_document.h"
#include "common/native_serial_worker.h"
#include "engine/native_resources.h"
#include "engine/wubi_dictionaries.h"
#include "engine/zy_snapshot_configuration_source.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A data root laid out as the host finds it: preferences in "config", the
// engine's dictionaries in "dict/Engine", the wubi user dictionary in
// "dict/wubi", category dictionaries under "dict".
class HostEngineTest : public ::testing::Test {
protected:
    // Copies the shipped dictionaries instead of using them in place, because a case deletes one.
    // The directories come first: copy_file does not create them, and neither does the stream that
    // writes the preferences.
    void SetUp() override {
        char pattern[] = "/tmp/tl-root-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        const char* build = std::getenv("TESSELINK_BUILD_DIR");
        const fs::path shipped = fs::path(build ? build : ".") / "dict";
        ASSERT_TRUE(fs::is_directory(shipped)) << shipped << " (set TESSELINK_BUILD_DIR)";
        fs::create_directories(dictionary_directory());
        fs::create_directories(root_ / "config");
        for (const auto& entry : fs::directory_iterator(shipped))
            fs::copy_file(entry.path(), dictionary_directory() / entry.path().filename());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path dictionary_directory() const { return root_ / "dict" / "Engine"; }
    fs::path config_file() const { return root_ / "config" / "Tesselink-config.ini"; }

    // What the host's start-up does before it asks for the engine.
    void read_startup(input_engine::ZyNativeResources& resources,
                      input_engine::ZyConfiguration& configuration) const {
        // The configuration source takes a pointer to this snapshot, so the snapshot must outlive
        // the load below.
        const Storage::Unix::IniSnapshot snapshot(config_file().string(), true,
                                                  Storage::IniUtf8Mode::replace);
        ASSERT_TRUE(snapshot.valid());
        configuration = input_engine::load_configuration(
            input_engine::ZySnapshotConfigurationSource(&snapshot));
        resources.dictionary_directory = dictionary_directory().string();
        // The second directory is never created, so nothing outside the temporary root can supply
        // a dictionary.
        resources.user_dictionaries = input_engine::startup_wubi_dictionaries(
            dictionary_directory(), root_ / "no-executable-directory", root_);
        // Comes last because it needs the configuration that was just read.
        load_native_resources(resources, configuration, config_file(), root_);
    }

    NativeScheduler scheduler() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            {
                // The lock covers only the recording and is released before the task is handed to
                // the worker.
                std::lock_guard lock(mutex_);
                delays_.push_back(delay);
            }
            return worker_.post_after(delay.count(), std::move(task));
        };
    }

    fs::path root_;
    std::mutex mutex_;
    std::vector<std::chrono::milliseconds> delays_;
    std::atomic<int> notifications_{0};
    // Last member, so it is destroyed first, while the mutex, delays and counter that its tasks
    // may touch still exist.
    Ohos::NativeSerialWorker worker_;
};

TEST_F(HostEngineTest, BuildsAReadySessionFromTheDataRoot) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the start-up reads it. InputMethodType=1 is what leads to the "wubi86" scheme below.
    std::ofstream(config_file()) << "[Base]\nInputMethodType=1\nShuangPinType=10\n";
    input_engine::ZyNativeResources resources;
    input_engine::ZyConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(read_startup(resources, configuration));
    ASSERT_EQ(resources.user_dictionaries.size(), 2u);
    // SetUp makes no dict/wubi, so this file was put there by the start-up steps.
    EXPECT_TRUE(fs::is_regular_file(root_ / "dict/wubi/wbuser.lexon"));
    EXPECT_EQ(resources.custom_scheme_entries.size(), 47u);  // the template: no scheme file

    Engine::NativeHostEngine made = create_native_host_engine(
        std::move(resources), configuration, root_, [this] { ++notifications_; }, scheduler(),
        [this] { ++notifications_; });
    std::unique_ptr<IInputEngine>& engine = made.engine;
    ASSERT_TRUE(engine);
    ASSERT_NE(made.modes, nullptr);
    ASSERT_NE(made.dictionaries, nullptr);
    EXPECT_TRUE(engine->is_ready());
    EXPECT_EQ(engine->scheme(), "wubi86");
    for (char c : std::string("wqvb")) ASSERT_TRUE(engine->process_key(c, 0));
    EXPECT_EQ(engine->candidates(0, 9).at(0).text, "你好");
    EXPECT_EQ(engine->select_candidate(0), "你好");
    {
        std::lock_guard lock(mutex_);
        // Exactly one delayed task was asked for while the engine was made.
        EXPECT_EQ(delays_, std::vector<std::chrono::milliseconds>{500ms});
    }

    Engine::IEngineModes* modes = made.modes;
    EXPECT_TRUE(modes->configuration().simplified_output);
    // The argument arrives unchanged in simplified_output: false gives false here, and true gives
    // true below.
    EXPECT_TRUE(set_engine_traditional_output(modes, false));
    EXPECT_FALSE(modes->configuration().simplified_output);
    EXPECT_TRUE(set_engine_traditional_output(modes, true));
    EXPECT_TRUE(modes->configuration().simplified_output);
    // A null pointer is refused with false.
    EXPECT_FALSE(set_engine_traditional_output(nullptr, true));
    EXPECT_TRUE(made.dictionaries->user_dictionary_snapshot().valid);
    engine.reset();
    // Both callbacks raise this one counter, so zero rules out either. It is read after the engine
    // is gone, which includes notices sent during its destruction.
    EXPECT_EQ(notifications_.load(), 0);
}

TEST_F(HostEngineTest, AnEngineThatCannotStartGivesNothing) {
    std::ofstream(config_file()) << "[Base]\n";
    input_engine::ZyNativeResources resources;
    input_engine::ZyConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(read_startup(resources, configuration));
    // Removed only after the start-up reading has succeeded, so the missing file is met while the
    // engine is being made.
    fs::remove(dictionary_directory() / "pycore.lexon");
    const Engine::NativeHostEngine made =
        create_native_host_engine(std::move(resources), configuration, root_, {}, scheduler(), {});
    EXPECT_EQ(made.engine, nullptr);
    EXPECT_EQ(made.modes, nullptr);
    EXPECT_EQ(made.dictionaries, nullptr);
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(delays_.empty());  // no category source was made
}

TEST_F(HostEngineTest, ASourceThatThrowsGivesNothingAndOneLine) {
    std::ofstream(config_file()) << "[Base]\n";
    input_engine::ZyNativeResources resources;
    input_engine::ZyConfiguration configuration;
    ASSERT_NO_FATAL_FAILURE(read_startup(resources, configuration));
    // The return type must be spelled out, since a body that only throws would be deduced as void.
    const NativeScheduler throwing = [](std::chrono::milliseconds, std::function<void()>) -> bool {
        throw std::runtime_error("scheduler gone");
    };
    ::testing::internal::CaptureStderr();
    // Declared outside the macro so that the result can still be examined after it.
    Engine::NativeHostEngine made;
    EXPECT_NO_THROW(made = create_native_host_engine(std::move(resources), configuration, root_, {},
                                                     throwing, {}));
    // Full equality: the exception's text stands in the brackets, and no other output is allowed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Native Host: cannot start the engine (scheduler gone)\n");
    EXPECT_EQ(made.engine, nullptr);
    EXPECT_EQ(made.modes, nullptr);
}

}  // namespace
}  // namespace Tesselink::Linux
