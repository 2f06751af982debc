/*
 * Splits the end of a recognition session between two threads. start lists a resource, makes its
 * session and starts it; release cancels the current session on the calling thread and marks it,
 * and the worker in run later joins and drops it. The mutex guards the list and the flags but is
 * let go around cancel, join, the factory, the session's start and the activity callback, so a
 * slow call doesn't block the other thread. A resource's flags decide when the worker may take its
 * session.
 */
#include "speech/native_asr_resources.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "common/thread_signal_stack.h"

namespace Tesselink::Linux::Asr {

struct NativeAsrResources::State {
    struct Resource {
        // Guarded by State::mutex.
        std::shared_ptr<NativeRecognitionSession> session;
        bool starting = true;         // being made or started: the worker leaves it
        bool stop_requested = false;  // released or failed: the worker may finish it
        bool releasing = false;       // its cancel runs on another thread

        // All three must agree: joining earlier could overlap the session's start on the owner
        // thread or a cancel still running.
        [[nodiscard]] bool ready_to_finish() const {
            return stop_requested && !starting && !releasing;
        }
    };

    explicit State(std::function<void(bool)> callback) : activity(std::move(callback)) {}

    const std::function<void(bool)> activity;  // worker thread only
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    std::list<std::shared_ptr<Resource>> resources;  // creation order
    std::shared_ptr<Resource> current;
    bool report_value = false;
    bool report_pending = false;
    bool stopping = false;
    // Owner's thread only.
    std::thread worker;

    void release() {
        std::shared_ptr<Resource> taken;
        std::shared_ptr<NativeRecognitionSession> session;
        {
            const std::lock_guard lock(mutex);
            taken = std::move(current);
            current.reset();
            if (!taken) return;
            taken->stop_requested = true;
            // Set in the same locked step as stop_requested, so the worker can't see a released
            // session as ready before its cancel has returned.
            taken->releasing = true;
            session = taken->session;
        }
        if (session) {
            try {
                session->cancel();
            } catch (...) {
                // A session that fails to cancel is still joined by the worker.
            }
        }
        {
            const std::lock_guard lock(mutex);
            taken->releasing = false;
        }
        wake.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            const auto ready = [&] {
                return std::find_if(resources.begin(), resources.end(),
                                    [](const auto& r) { return r->ready_to_finish(); });
            };
            // The order of the checks below matters: ready sessions first, then a report, and
            // stopping last, so a shutdown still drains both.
            wake.wait(lock,
                      [&] { return stopping || report_pending || ready() != resources.end(); });
            if (const auto found = ready(); found != resources.end()) {
                const auto resource = *found;
                auto session = std::move(resource->session);
                resource->session.reset();
                lock.unlock();
                if (session) {
                    try {
                        session->join();
                    } catch (...) {
                        // Joined or not, the session is dropped now.
                    }
                    session.reset();  // usually the last reference: destroyed here
                }
                lock.lock();
                // Removed only after the join, so a session still winding down keeps counting
                // towards kMaxResources.
                resources.remove(resource);
                continue;
            }
            if (report_pending) {
                // Only one value is kept: true then false reported before the worker gets here
                // delivers just false.
                const bool value = report_value;
                report_pending = false;
                lock.unlock();
                if (activity) {
                    try {
                        activity(value);
                    } catch (...) {
                        // A lost activity line is like an undelivered one.
                    }
                }
                lock.lock();
                continue;
            }
            if (stopping) return;
        }
    }
};

NativeAsrResources::NativeAsrResources(std::function<void(bool)> activity)
    : state_(std::make_shared<State>(std::move(activity))) {
    state_->worker = start_thread("tl-asr-release", [state = state_] {
        try {
            state->run();
        } catch (...) {
            // Only the lock can throw; the worker then ends.
        }
    });
}

NativeAsrResources::~NativeAsrResources() {
    // Released before stopping is set; otherwise the worker could find nothing ready and exit
    // without joining the current session.
    state_->release();
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->worker.joinable()) state_->worker.join();
    const std::lock_guard lock(state_->mutex);
    state_->resources.clear();
    state_->current.reset();
}

bool NativeAsrResources::start(const SessionFactory& factory) {
    release();
    auto resource = std::make_shared<State::Resource>();
    {
        const std::lock_guard lock(state_->mutex);
        // Released sessions count until joined: with 15 listed there is room for one more, with 16
        // the start is refused.
        if (state_->stopping || state_->resources.size() >= kMaxResources) return false;
        state_->resources.push_back(resource);
    }
    // release cancels the session if it became current; when the factory threw, nothing is
    // current, so the flags are set here as well. Without them the entry would keep its place in
    // the list and never be finished.
    const auto give_up = [&] {
        release();
        {
            const std::lock_guard lock(state_->mutex);
            resource->starting = false;
            resource->stop_requested = true;
        }
        state_->wake.notify_all();
        return false;
    };
    try {
        auto session = factory ? factory() : nullptr;
        {
            const std::lock_guard lock(state_->mutex);
            resource->session = session;
            // Made current before its start runs, so that after a throw from start, release finds
            // the session and cancels it.
            state_->current = resource;
        }
        if (!session) return give_up();
        session->start();
    } catch (...) {
        return give_up();
    }
    {
        const std::lock_guard lock(state_->mutex);
        resource->starting = false;
    }
    state_->wake.notify_all();
    return true;
}

void NativeAsrResources::release() {
    state_->release();
}

bool NativeAsrResources::report_active(bool active) {
    {
        const std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->report_value = active;
        state_->report_pending = true;
    }
    state_->wake.notify_all();
    return true;
}

}  // namespace Tesselink::Linux::Asr
