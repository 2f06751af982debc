/*
 * Sends queued texts from one worker thread, oldest first. The owner and the thread share a State,
 * whose mutex guards the lines and the stopping flag; run() takes a line out under the lock and
 * sends it after unlocking, so a slow send blocks neither enqueue nor discard_if. The destructor
 * sets stopping and clears the lines before it wakes and joins the thread.
 */
#include "speech/report_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/thread_signal_stack.h"

namespace Tesselink::Vemo {

struct ReportQueue::State {
    State(SendFunction send_function, std::function<void()> stopped_hook)
        : send(std::move(send_function)), stopped(std::move(stopped_hook)) {}

    const SendFunction send;              // queue thread only
    const std::function<void()> stopped;  // owner's thread only
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    std::deque<std::string> lines;
    bool stopping = false;
    // Owner's thread only.
    std::thread thread;

    void run() {
        for (;;) {
            std::string line;
            {
                std::unique_lock lock(mutex);
                // The condition is tested before sleeping, so the initial line, queued without a
                // notify, is still sent.
                wake.wait(lock, [&] { return stopping || !lines.empty(); });
                if (stopping) return;
                line = std::move(lines.front());
                lines.pop_front();
            }
            try {
                send(line);
            } catch (...) {
                // A message that fails is lost, like one the service never took.
            }
        }
    }
};

namespace {

bool acceptable(const std::string& text) {
    return !text.empty() && text.size() <= ReportQueue::kMaxTextBytes;
}

}  // namespace

ReportQueue::ReportQueue(SendFunction send, std::string initial_text, std::function<void()> stopped)
    : state_(std::make_shared<State>(std::move(send), std::move(stopped))) {
    // No lock is needed here because the thread that shares the state has not started yet.
    if (acceptable(initial_text)) state_->lines.push_back(std::move(initial_text));
    state_->thread = Linux::start_thread("tl-vemo-report", [state = state_] {
        try {
            state->run();
        } catch (...) {
            // Only the lock can throw here; the queue then stops sending.
        }
    });
}

ReportQueue::~ReportQueue() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->lines.clear();
    }
    state_->wake.notify_all();
    if (state_->stopped) state_->stopped();
    if (state_->thread.joinable()) state_->thread.join();
}

bool ReportQueue::enqueue(std::string text) {
    if (!acceptable(text)) return false;
    {
        // A lock held for an instant by run() or discard_if is enough to refuse the text.
        const std::unique_lock lock(state_->mutex, std::try_to_lock);
        if (!lock.owns_lock() || state_->stopping || state_->lines.size() >= kMaxLines)
            return false;
        state_->lines.push_back(std::move(text));
    }
    state_->wake.notify_one();
    return true;
}

void ReportQueue::discard_if(const std::function<bool(std::string_view)>& predicate) {
    const std::lock_guard lock(state_->mutex);
    // A line that run() has already taken out can no longer be dropped here.
    std::erase_if(state_->lines, [&](const std::string& line) { return predicate(line); });
}

}  // namespace Tesselink::Vemo
