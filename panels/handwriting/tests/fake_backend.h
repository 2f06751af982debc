/*
 * Gives tests a recognition backend whose progress they can watch, hold and count. The test keeps
 * a shared control block and passes a factory to the code under test; the backends it makes record
 * every call there and wake all waiters. A test that wants to stop a call sets a hold flag before
 * the call starts, waits for the matching `in_` flag, and then releases it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "panels/handwriting/recognition_backend.h"

namespace Tesselink::Linux::Handwriting::Testing {

// What the fake backends of one factory were asked, and gates that hold their
// load and recognize until the test opens them. Shared with the worker's thread.
struct FakeControl {
    // Guards every field below except the condition variable. A test that reads or sets them while
    // a worker may be running has to lock it, or look at them from inside `wait`.
    std::mutex mutex;
    // Shared by waiting tests and held backends, whose conditions differ, so each change uses
    // notify_all; waking a single thread might pick the wrong one.
    std::condition_variable changed;
    int factory_calls = 0;
    int loads = 0;
    int unloads = 0;
    int recognitions = 0;  // finished
    int destroyed = 0;
    bool factory_gives_none = false;
    bool hold_load = false;
    bool hold_recognize = false;
    bool in_load = false;
    bool in_recognize = false;
    RecognitionStatus load_status = RecognitionStatus::ok;
    std::vector<Candidate> answer{{"中", -1.0F}, {"国", -2.0F}};
    std::vector<RecognitionInput> inputs;
    std::vector<std::chrono::steady_clock::time_point> recognize_starts;

    // Waits (up to a generous deadline) until `done` holds under the lock.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        // False if the time runs out. `done` runs with the mutex held, so it must not lock it
        // again or call the release methods.
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
    void release_load() {
        std::lock_guard lock(mutex);
        hold_load = false;
        changed.notify_all();
    }
    void release_recognize() {
        std::lock_guard lock(mutex);
        hold_recognize = false;
        changed.notify_all();
    }
};

class FakeBackend final : public RecognitionBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeControl> control) : control_(std::move(control)) {}
    ~FakeBackend() override {
        // The backend owns a share of the control, so the block is still alive here even if the
        // test has let go of it.
        std::lock_guard lock(control_->mutex);
        ++control_->destroyed;
        control_->changed.notify_all();
    }

    RecognitionStatus load(const ModelInfo&) override {
        std::unique_lock lock(control_->mutex);
        control_->in_load = true;
        control_->changed.notify_all();
        // Waiting gives up the mutex, so the test can see in_load and call release_load meanwhile.
        control_->changed.wait(lock, [this] { return !control_->hold_load; });
        control_->in_load = false;
        // Counts finished loads whatever their status, including those that return a failing
        // load_status.
        ++control_->loads;
        control_->changed.notify_all();
        return control_->load_status;
    }

    RecognitionResult recognize(const RecognitionInput& input) override {
        std::unique_lock lock(control_->mutex);
        // Noted before the gate, so time spent held does not shift the recorded start.
        control_->recognize_starts.push_back(std::chrono::steady_clock::now());
        control_->inputs.push_back(input);
        control_->in_recognize = true;
        control_->changed.notify_all();
        control_->changed.wait(lock, [this] { return !control_->hold_recognize; });
        control_->in_recognize = false;
        ++control_->recognitions;
        control_->changed.notify_all();
        return {RecognitionStatus::ok, control_->answer};
    }

    void unload() override {
        std::lock_guard lock(control_->mutex);
        ++control_->unloads;
        control_->changed.notify_all();
    }

private:
    std::shared_ptr<FakeControl> control_;
};

inline BackendFactory fake_factory(const std::shared_ptr<FakeControl>& control) {
    return [control]() -> std::unique_ptr<RecognitionBackend> {
        std::lock_guard lock(control->mutex);
        ++control->factory_calls;
        control->changed.notify_all();
        // Checked after counting, so a factory call that yields no backend still shows in
        // factory_calls.
        if (control->factory_gives_none) return nullptr;
        return std::make_unique<FakeBackend>(control);
    };
}

}  // namespace Tesselink::Linux::Handwriting::Testing
