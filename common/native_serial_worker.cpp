/*
 * Runs posted tasks one at a time on a dedicated thread, in posting order, with delayed tasks
 * joining once their time comes. The thread and the owning object share one State, so the loop can
 * outlive the object. Retiring refuses new tasks, drops the delayed ones, lets the queued ones
 * finish and then runs one last piece of work. After that a process-wide executor joins the thread
 * and reports the first error to the completion; if the executor takes no job, the worker thread
 * reports by itself.
 */
#include "common/native_serial_worker.h"
#include "common/thread_signal_stack.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/stderr_line.h"

namespace Tesselink::Ohos {
namespace {

using Clock = std::chrono::steady_clock;
using Completion = NativeSerialWorker::ErrorCallback;

// A null pointer or an exception not derived from std::exception keeps the default text, giving
// for example "serial worker: background job failed (unknown exception)".
void report_exception(const char* what_failed, std::exception_ptr error) {
    std::string cause = "unknown exception";
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        cause = e.what();
    } catch (...) {
    }
    write_stderr_line(std::string("serial worker: ") + what_failed + " (" + cause + ")");
}

// Runs callbacks whose result nobody waits for: the last hand-over of retired
// workers. One per process, created on first use and stopped at exit. Its
// memory is never freed, so that a retire made later during exit finds it
// stopped and is refused instead of touching a destroyed object.
class BackgroundExecutor {
public:
    static BackgroundExecutor& instance() {
        static BackgroundExecutor* const executor = [] {
            auto* created = new BackgroundExecutor();
            std::atexit([] { instance().stop(); });
            return created;
        }();
        return *executor;
    }

    // Jobs already queued still run; the threads are joined.
    void stop() {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            // Joining has to happen without the lock, because the threads need it to take the
            // remaining jobs and to see stopped_.
            threads.swap(threads_);
        }
        wake_.notify_all();
        for (auto& thread : threads) {
            if (thread.joinable()) thread.join();
        }
    }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        if (stopped_) throw std::runtime_error("IME background executor stopped");
        // Grows the pool only when waiting jobs, running jobs and this new one outnumber the
        // threads. With 2 threads, one busy and nothing queued, 2 < 0 + 1 + 1 is false and the
        // idle thread takes the job; with both busy, 2 < 3 starts a third if the maximum allows.
        if (threads_.size() < max_threads_ && threads_.size() < jobs_.size() + busy_ + 1) {
            try {
                threads_.push_back(Linux::start_thread("tl-executor", [this] { run_jobs(); }));
            } catch (...) {
                // A failed start matters only when no thread exists to run the job; otherwise the
                // job waits for one that does.
                if (threads_.empty()) throw;
            }
        }
        jobs_.push_back(std::move(job));
        lock.unlock();
        wake_.notify_one();
    }

private:
    BackgroundExecutor() {
        const unsigned reported = std::thread::hardware_concurrency();
        // The standard library reports 0 when the count is not known; one thread is still needed
        // to run jobs.
        max_threads_ = reported == 0 ? 1 : reported;
    }

    void run_jobs() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
            // Reached with an empty queue only after stop, so jobs queued before it are drained
            // first.
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            lock.unlock();
            // A job's exception would otherwise end the process.
            try {
                job();
            } catch (...) {
                report_exception("background job failed", std::current_exception());
            }
            // Releases the captures before the lock is taken again, since their destructors may
            // run arbitrary code, including another submit.
            job = nullptr;
            lock.lock();
            --busy_;
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_.
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t max_threads_ = 1;
    std::size_t busy_ = 0;
    bool stopped_ = false;
};

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Turns a delay into an absolute due time: at 5'000'000'000 ns a delay of 20 ms gives
// 5'020'000'000. Zero or negative delays are due at once, and a delay whose sum would overflow is
// clamped to the largest value.
std::int64_t due_after(std::int64_t delay_ms) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const std::int64_t now = now_ns();
    if (delay_ms <= 0) return now;
    if (delay_ms > (kMax - now) / 1'000'000) return kMax;
    return now + delay_ms * 1'000'000;
}

}  // namespace

struct NativeSerialWorker::State {
    std::mutex mutex;
    std::condition_variable wake;  // waits on the steady (monotonic) clock
    // Guarded by mutex.
    std::deque<std::function<void()>> tasks;
    // Tasks with equal due times keep the order they were posted in.
    std::multimap<std::int64_t, std::function<void()>> delayed;  // due time in steady ns
    std::function<void()> retire_work;
    bool stopping = false;
    // Set after stopping, once it is settled who calls the completion; only then may the worker
    // take retire_work and end.
    bool retired = false;
    bool complete_on_worker = false;
    std::shared_ptr<Completion> completion;
    std::exception_ptr first_error;
    std::exception_ptr retire_error;
    // Set at construction, then only read.
    ErrorCallback on_error;
};

namespace {

using State = NativeSerialWorker::State;

// Empties the holder before calling, so the callback runs at most once and its captures are
// released here, on the calling thread.
void call_completion(const std::shared_ptr<Completion>& holder, std::exception_ptr error) {
    Completion completion = std::exchange(*holder, nullptr);
    if (!completion) return;
    try {
        completion(error);
    } catch (...) {
        report_exception("retire completion failed", std::current_exception());
    }
}

void run_worker(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> item;
        bool final_item = false;
        {
            std::unique_lock lock(state->mutex);
            for (;;) {
                if (state->stopping) {
                    if (!state->tasks.empty()) {
                        item = std::move(state->tasks.front());
                        state->tasks.pop_front();
                        break;
                    }
                    if (state->retired) {
                        item = std::move(state->retire_work);
                        final_item = true;
                        break;
                    }
                    // Stopping but not yet retired: retire is still handing the thread over, so
                    // the loop must not end yet.
                    state->wake.wait(lock);
                    continue;
                }
                // A delayed task that is due goes ahead of the queued ones.
                if (!state->delayed.empty() && state->delayed.begin()->first <= now_ns()) {
                    item = std::move(state->delayed.begin()->second);
                    state->delayed.erase(state->delayed.begin());
                    break;
                }
                if (!state->tasks.empty()) {
                    item = std::move(state->tasks.front());
                    state->tasks.pop_front();
                    break;
                }
                if (state->delayed.empty()) {
                    state->wake.wait(lock);
                } else {
                    const Clock::time_point due{
                        std::chrono::nanoseconds(state->delayed.begin()->first)};
                    // A post or an earlier delayed task also ends this wait; the loop then chooses
                    // again from the current state.
                    state->wake.wait_until(lock, due);
                }
            }
        }

        if (item) {
            try {
                item();
            } catch (...) {
                std::exception_ptr first;
                {
                    std::lock_guard lock(state->mutex);
                    // Only the first failure is kept, and on_error receives it for later ones too:
                    // if one task throws X and the next throws Y, on_error is called twice with X.
                    if (!state->first_error) state->first_error = std::current_exception();
                    first = state->first_error;
                }
                if (state->on_error) {
                    try {
                        state->on_error(first);
                    } catch (...) {
                    }
                }
            }
            item = nullptr;
        }

        if (final_item) {
            std::shared_ptr<Completion> completion;
            std::exception_ptr error;
            {
                std::lock_guard lock(state->mutex);
                if (state->complete_on_worker) {
                    completion = state->completion;
                    // A failure in a task or in the retire work takes precedence over the reason
                    // the executor refused the job.
                    error = state->first_error ? state->first_error : state->retire_error;
                }
            }
            if (completion) call_completion(completion, error);
            return;
        }
    }
}

// Destroyed outside the lock: a task's captures may do anything when released.
std::multimap<std::int64_t, std::function<void()>> take_delayed(State& state) {
    return std::exchange(state.delayed, {});
}

}  // namespace

NativeSerialWorker::NativeSerialWorker(ErrorCallback on_error) : state_(std::make_shared<State>()) {
    state_->on_error = std::move(on_error);
    // Started last, when on_error is already in place, because the loop reads it without the lock.
    // The thread holds its own reference to the state and never touches the object.
    thread_ = Linux::start_thread("tl-serial", [state = state_] {
        try {
            run_worker(state);
        } catch (...) {
            report_exception("worker thread failed", std::current_exception());
        }
    });
}

NativeSerialWorker::~NativeSerialWorker() {
    // After retire the thread has been moved out, so nothing is left to stop here.
    if (!thread_.joinable()) return;
    std::multimap<std::int64_t, std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->retired = true;
        dropped = take_delayed(*state_);
    }
    state_->wake.notify_one();
    dropped.clear();
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The object is being destroyed by one of its own tasks, and a thread cannot join itself.
        // The loop goes on with the shared state, finishes the queued tasks and ends.
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool NativeSerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
    return true;
}

bool NativeSerialWorker::post_after(std::int64_t delay_ms, std::function<void()> task) {
    const std::int64_t due = due_after(delay_ms);
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        state_->delayed.emplace(due, std::move(task));
    }
    state_->wake.notify_one();
    return true;
}

// Does not wait for the worker. If the worker is already stopping, the call returns without
// running the work or the completion.
void NativeSerialWorker::retire(std::function<void()> work, ErrorCallback completion) {
    auto completion_holder = std::make_shared<Completion>(std::move(completion));
    std::shared_ptr<std::thread> thread_holder;
    std::multimap<std::int64_t, std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->completion = completion_holder;
        state_->retire_work = std::move(work);
        dropped = take_delayed(*state_);
        state_->stopping = true;
        thread_holder = std::make_shared<std::thread>(std::move(thread_));
    }
    dropped.clear();

    try {
        BackgroundExecutor::instance().submit([thread_holder, state = state_, completion_holder] {
            // Joining first means the completion runs only after the worker thread has ended, with
            // errors of the retire work already recorded.
            if (thread_holder->joinable()) thread_holder->join();
            std::exception_ptr error;
            {
                std::lock_guard lock(state->mutex);
                error = state->first_error;
            }
            call_completion(completion_holder, error);
        });
    } catch (...) {
        thread_holder->detach();
        std::lock_guard lock(state_->mutex);
        // Must be set before retired: a worker that saw retired first could end without calling
        // the completion.
        state_->complete_on_worker = true;
        state_->retire_error = std::current_exception();
    }

    {
        std::lock_guard lock(state_->mutex);
        state_->retired = true;
    }
    state_->wake.notify_one();
}

}  // namespace Tesselink::Ohos
