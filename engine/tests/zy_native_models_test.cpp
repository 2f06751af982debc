/*
 * Checks the path a candidate update takes from the engine's thread to the main thread. A posted
 * update sets a bit in the pending mask of a shared state object and calls a wake function; the
 * test thread waits for that wake and then takes the mask. Attaching needs both a wake function
 * and a loaded model, and detaching silences updates posted later. Models that were attached are
 * detached again before they and their probe go out of scope.
 */
#include "engine/zy_native_models.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/zyengine/zy_engine.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::input_engine {
namespace {

using namespace std::chrono_literals;

// Counts wakes and the threads they came from.
struct WakeProbe {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::thread::id thread;

    std::function<void()> wake() {
        // The function keeps a bare pointer to this probe, so the probe has to outlive the
        // engine's use of it. Detaching at the end of a test ensures that.
        return [this] {
            std::lock_guard lock(mutex);
            ++count;
            thread = std::this_thread::get_id();
            changed.notify_all();
        };
    }
    bool wait_for(int n) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so a wake that came before this call counts
        // too. The result is false when ten seconds pass with fewer than n wakes.
        return changed.wait_for(lock, 10s, [&] { return count >= n; });
    }
    int seen() {
        std::lock_guard lock(mutex);
        return count;
    }
};

class ModelUpdates : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.Initialize(dictionaries.path(), ZY_W::ZY_SEARCH_LEVEL_DEFAULT));
    }
    void TearDown() override { engine.Terminate(); }

    ZyNativeModels loaded_models(WakeProbe& probe) {
        ZyNativeModels models;
        models.wake = probe.wake();
        // The engine ships no model format, so a loaded model is stated here.
        models.nnlm_loaded = true;
        return models;
    }

    ZyTest::TestDictionaryDir dictionaries;
    ZY_W::ZYEngineMgr engine;
};

TEST_F(ModelUpdates, CallbackFromTheEngineThreadWakesOnceAndIsTakenOnTheMainThread) {
    WakeProbe probe;
    ZyNativeModels models = loaded_models(probe);
    models.attach_updates(engine);
    ASSERT_TRUE(models.updates);

    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(ZY_W::ZY_CAND_UPDATE_NNLM));
    ASSERT_TRUE(probe.wait_for(1));
    EXPECT_EQ(probe.seen(), 1);
    {
        std::lock_guard lock(probe.mutex);
        EXPECT_NE(probe.thread, std::this_thread::get_id());
    }
    // Type 0 is reported as bit 0, so one update gives 1u << 0 = 1. Taking also empties the mask,
    // which is why the second call below gets 0.
    const std::uint32_t pending = models.take_pending();
    EXPECT_EQ(pending, 1u);
    // The main thread applies what it took, type 0 first.
    EXPECT_FALSE(engine.ApplyAsyncInferenceResult(ZY_W::ZY_CAND_UPDATE_NNLM));
    EXPECT_EQ(models.take_pending(), 0u);
    models.detach_updates(engine);  // no callback runs once this returns
}

TEST_F(ModelUpdates, PendingTypesCollectUntilTaken) {
    WakeProbe probe;
    ZyNativeModels models = loaded_models(probe);
    models.attach_updates(engine);
    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(ZY_W::ZY_CAND_UPDATE_NNLM));
    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(ZY_W::ZY_CAND_UPDATE_NNLM));
    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(static_cast<ZY_W::_ZY_CAND_UPDATE_TYPE>(5)));
    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(ZY_W::ZY_CAND_UPDATE_E2E));
    // Type 5 is posted before the last update and updates are handled in order, so after the third
    // wake it has been dealt with and the count is final.
    ASSERT_TRUE(probe.wait_for(3));
    // Both NNLM updates share bit 0 and the E2E update sets bit 1, so 1 | 2 = 3. The bits merge
    // but the wakes do not.
    EXPECT_EQ(models.take_pending(), 3u);
    EXPECT_EQ(probe.seen(), 3);  // the unknown type woke nobody
    models.detach_updates(engine);
}

TEST_F(ModelUpdates, AttachRegistersOnlyWithAWakeAndALoadedModel) {
    WakeProbe probe;
    ZyNativeModels no_wake;
    no_wake.nnlm_loaded = true;
    no_wake.attach_updates(engine);
    EXPECT_FALSE(no_wake.updates);

    ZyNativeModels no_model;
    no_model.wake = probe.wake();
    no_model.attach_updates(engine);
    EXPECT_FALSE(no_model.updates);
    EXPECT_EQ(no_model.take_pending(), 0u);

    ZyNativeModels models = loaded_models(probe);
    models.attach_updates(engine);
    const auto first = models.updates;
    models.attach_updates(engine);
    EXPECT_EQ(models.updates, first);
    models.detach_updates(engine);
}

TEST_F(ModelUpdates, DetachedUpdatesWakeNobody) {
    WakeProbe old_probe, new_probe;
    ZyNativeModels old_models = loaded_models(old_probe);
    old_models.attach_updates(engine);
    // Detaching clears the pointer in the models object, so this copy keeps the state alive to be
    // looked at after the late update.
    const auto old_state = old_models.updates;
    old_models.detach_updates(engine);
    EXPECT_FALSE(old_models.updates);
    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(ZY_W::ZY_CAND_UPDATE_NNLM));

    // The engine thread handles updates in order: once the later one arrives,
    // the earlier one was handled too.
    ZyNativeModels new_models = loaded_models(new_probe);
    new_models.attach_updates(engine);
    ASSERT_TRUE(engine.PostCandidateUpdateForTesting(ZY_W::ZY_CAND_UPDATE_E2E));
    ASSERT_TRUE(new_probe.wait_for(1));
    new_models.detach_updates(engine);
    EXPECT_EQ(old_probe.seen(), 0);
    std::lock_guard lock(old_state->mutex);
    EXPECT_EQ(old_state->pending, 0u);
    EXPECT_FALSE(old_state->wake);
}

}  // namespace
}  // namespace Tesselink::input_engine
