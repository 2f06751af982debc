/*
 * Checks how the resources for an input mode are prepared away from the caller. A request carries
 * a generation number and a mode kind, the preparation runs on a serial worker, a wake callback
 * tells that a run has ended, and take_prepared hands over the result with its generation. Some
 * tests call prepare_mode_resources directly to look at its answer without the queue. The fixture
 * adds a temporary configuration tree to the session and dictionaries it inherits, so a prepared
 * result can also be applied to a live session.
 */
#include "engine/native_mode_resource_source.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "common/native_serial_worker.h"
#include "engine/builtin_shuangpin_schemes.h"
#include "engine/native_resources.h"
#include "engine/shuangpin_scheme_text.h"
#include "engine/tests/session_fixture.h"
#include "engine/wubi_dictionaries.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts wake calls and lets a test wait for a number of them.
class WakeCounter {
public:
    void wake() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // Gives back the real count, so a timeout after 10 seconds shows as a number that is too small
    // and not as a hang.
    [[nodiscard]] int wait_for(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return count_ >= count; });
        return count_;
    }
    [[nodiscard]] int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

class ModeResourceSourceTest : public input_engine::testing::SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        char pattern[] = "/tmp/tl-mode-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "config");
        paths_.configuration_file = root_ / "config" / "Tesselink-config.ini";
        paths_.data_root = root_;
        paths_.dictionary_directory = dictionaries.path();
        // The first candidate does not exist on purpose. A preparation that finds wubi has to move
        // on to the second one.
        paths_.wubi_base_candidates = {root_ / "none" / "wbbase.lexon",
                                       dictionaries.built("wbbase.lexon")};
    }
    void TearDown() override { fs::remove_all(root_); }

    void write_config(const std::string& text) const {
        std::ofstream(paths_.configuration_file) << text;
    }
    std::unique_ptr<NativeModeResourceSource> make_source() {
        return std::make_unique<NativeModeResourceSource>(
            paths_, [this](std::function<void()> task) { return worker_.post(std::move(task)); },
            [this] { wakes_.wake(); });
    }
    // Holds the worker until the returned promise is set.
    std::promise<void> block_worker() {
        std::promise<void> release;
        auto started = std::make_shared<std::promise<void>>();
        auto wait = release.get_future().share();
        EXPECT_TRUE(worker_.post([wait, started] {
            started->set_value();
            wait.wait();
        }));
        started->get_future().wait();
        return release;
    }

    fs::path root_;
    NativeModeResourcePaths paths_;
    WakeCounter wakes_;
    Ohos::NativeSerialWorker worker_;  // last: joined before the rest goes
};

TEST_F(ModeResourceSourceTest, QuickRequestsCollapseIntoTheLastOne) {
    // Type 10 selects the custom scheme, which is read from the file written next. That file holds
    // the text of built-in scheme 8, so the expected entries can be computed from the same text.
    write_config("[Base]\nShuangPinType=10\nPinyinType=1\n");
    std::ofstream(root_ / "config" / std::string(kCustomShuangpinFileName))
        << input_engine::builtin_shuangpin_text(8);
    auto source = make_source();

    std::promise<void> release = block_worker();
    EXPECT_TRUE(source->request(1, kModeWubi));
    EXPECT_TRUE(source->request(2, kModeFullPinyin));
    EXPECT_TRUE(source->request(3, kModeDoublePinyin));
    // Nothing can be ready yet, because the worker is held and no preparation has run.
    EXPECT_FALSE(source->take_prepared());
    release.set_value();

    // The preparation for 1 is dropped as stale, 2 never runs, 3 is published.
    EXPECT_EQ(wakes_.wait_for(2), 2);
    auto prepared = source->take_prepared();
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->first, 3u);
    const NativeModePreparation& p = *prepared->second;
    EXPECT_TRUE(p.resources_ready);
    EXPECT_EQ(p.configuration.shuangpin_type, 10);
    EXPECT_TRUE(p.resources.custom_scheme_ok);
    EXPECT_TRUE(p.resources.user_dictionaries.empty());  // no wubi work for kind 2
    EXPECT_EQ(
        p.resources.custom_scheme_entries,
        input_engine::parse_shuangpin_scheme(input_engine::builtin_shuangpin_text(8)).entries);
    // Taking moves the result out, so the same preparation is not delivered twice.
    EXPECT_FALSE(source->take_prepared());
    block_worker().set_value();  // the worker ran dry
    EXPECT_EQ(wakes_.count(), 2);

    // And it applies: the custom xiaohe scheme types "nihc".
    ASSERT_TRUE(session->apply_configuration(p.configuration));
    ASSERT_TRUE(session->apply_mode_resources(kModeDoublePinyin, p.configuration, p.resources));
    EXPECT_EQ(session->scheme(), "double_pinyin");
    // In this scheme each syllable takes two keys: ni is typed as it is, and hc stands for hao
    // because c is the key for ao.
    type("nihc");
    EXPECT_EQ(session->candidates(0, 9).at(0).text, "你好");
}

// Generations must rise strictly from above 0. A request refused for its kind does not use up its
// generation, as 6 is still accepted after two refusals.
TEST_F(ModeResourceSourceTest, RefusesOldGenerationsAndUnknownKinds) {
    write_config("[Base]\n");
    auto source = make_source();
    EXPECT_FALSE(source->request(0, kModeFullPinyin));
    EXPECT_TRUE(source->request(5, kModeFullPinyin));
    EXPECT_FALSE(source->request(5, kModeFullPinyin));
    EXPECT_FALSE(source->request(4, kModeFullPinyin));
    EXPECT_FALSE(source->request(6, 4));
    EXPECT_FALSE(source->request(6, -1));
    EXPECT_TRUE(source->request(6, kModeFromConfiguration));
    // The exact number depends on timing: 5 and 6 may each get a run or collapse into one, so the
    // test asks for at least one wake.
    EXPECT_GE(wakes_.wait_for(1), 1);

    // A worker that refuses the task makes the request itself fail, and nothing is left to take.
    NativeModeResourceSource refusing(paths_, [](std::function<void()>) { return false; }, {});
    EXPECT_FALSE(refusing.request(1, kModeFullPinyin));
    EXPECT_FALSE(refusing.take_prepared());
}

// Runs the same configuration with two kinds. The kind decides which resources are gathered, while
// the settings read from the file come out the same in both cases.
TEST_F(ModeResourceSourceTest, PreparationReadsTheKeysAndTheMode) {
    write_config(
        "[Base]\nInputMethodType=1\nSchemeType=1\nCharSelect=1\n"
        "[Key]\nTurnPage=16\nSelect23Item=9\nNumSelItem=0\nNumPadSelItem=1\nZhinengJuhao=0\n");
    struct Case {
        const char* name;
        int kind;
        bool ready;
        std::size_t dictionaries;
    };
    const Case cases[] = {
        {"from the configuration: wubi", kModeFromConfiguration, true, 2},
        {"full pinyin", kModeFullPinyin, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data_root = root_ / c.name;
        // Each case gets its own data root, so the path expected for the user dictionary differs
        // from case to case.
        paths_.data_root = data_root;
        const NativeModePreparation p = prepare_mode_resources(paths_, c.kind);
        EXPECT_EQ(p.resources_ready, c.ready);
        EXPECT_EQ(p.resources.dictionary_directory, dictionaries.path());
        // Stops the test on a wrong size before the entries are indexed. For wubi the base
        // dictionary comes first and the user dictionary second.
        ASSERT_EQ(p.resources.user_dictionaries.size(), c.dictionaries);
        if (c.dictionaries == 2) {
            EXPECT_EQ(p.resources.user_dictionaries[0].path, dictionaries.built("wbbase.lexon"));
            EXPECT_EQ(p.resources.user_dictionaries[1].path,
                      (data_root / "dict/wubi/wbuser.lexon").string());
        }
        // Stays 1 even when full pinyin was asked for, because the requested kind does not rewrite
        // the configuration.
        EXPECT_EQ(p.configuration.input_method_type, 1);
        // Stored numbers are not passed on as they are: TurnPage=16 comes out as 7, and
        // Select23Item=9 together with NumSelItem=0 as {3, false}.
        EXPECT_EQ(p.turn_page_keys, 7);
        EXPECT_EQ(p.candidate_selection, (NativeModePreparation::CandidateSelection{3, false}));
        EXPECT_EQ(p.numpad_select, true);
        EXPECT_EQ(p.smart_period, false);
        // CharSelect=1 is set in the file, yet the result is false since InputMethodType=1 selects
        // wubi.
        EXPECT_EQ(p.character_select, false);  // wubi is not pinyin
        EXPECT_TRUE(p.host_keys.has_value());
    }
}

// Readiness needs two things: a preferences file for any kind tried here, and for wubi also a base
// dictionary that exists. Without preferences the key settings stay unset, so a caller can tell
// them from a stored value.
TEST_F(ModeResourceSourceTest, WithoutPreferencesOrWubiNothingIsReady) {
    paths_.wubi_base_candidates = {root_ / "none.lexon"};
    NativeModePreparation p = prepare_mode_resources(paths_, kModeFullPinyin);
    EXPECT_FALSE(p.resources_ready);  // no preferences file
    EXPECT_FALSE(p.host_keys.has_value());
    EXPECT_FALSE(p.turn_page_keys.has_value());
    EXPECT_EQ(p.configuration, input_engine::ZyConfiguration{});

    write_config("[Base]\n");
    // An empty [Base] section is enough for full pinyin. What wubi still lacks is the dictionary,
    // whose single candidate does not exist.
    EXPECT_TRUE(prepare_mode_resources(paths_, kModeFullPinyin).resources_ready);
    EXPECT_FALSE(prepare_mode_resources(paths_, kModeWubi).resources_ready);
}

// The source is destroyed while its request waits behind the blocked worker. The task may still
// run after the release, but it must not call the wake callback of a source that is gone.
TEST_F(ModeResourceSourceTest, DestroyedSourcePublishesNothing) {
    write_config("[Base]\n");
    auto source = make_source();
    std::promise<void> release = block_worker();
    ASSERT_TRUE(source->request(1, kModeFullPinyin));
    source.reset();
    release.set_value();
    block_worker().set_value();  // the preparation task has ended
    EXPECT_EQ(wakes_.count(), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
