#pragma once

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The offline session's two worker threads: the control thread, woken through an
// eventfd, runs its queued jobs in batches and an after-batch function after each;
// the cleanup worker runs slow releases one at a time. Both queues hold at most 64
// jobs; a refused job is destroyed without running. Whoever starts a thread stops it
// (stop) before the object goes.
namespace Tesselink::Linux::Asr::OfflineThreads {

inline constexpr std::size_t kMaxJobs = 64;

// The control thread's wake. `fd` is negative when the eventfd could not be made.
struct Signal {
    Signal();
    ~Signal();
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Wakes the control thread while armed; any thread.
    void notify() const;
    // Writes one wake whatever `armed` says.
    void wake() const;

    int fd = -1;
    std::atomic<bool> armed{true};
};

class Control {
public:
    // How the thread waits; ::poll unless a test hands in another.
    using PollFunction = int (*)(pollfd*, nfds_t, int);

    explicit Control(std::shared_ptr<Signal> signal, PollFunction poll = &::poll);
    ~Control();  // stops the thread when it runs
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Appends a job and wakes the thread; false (the job destroyed) when 64 wait or the
    // control is stopping. Any thread.
    [[nodiscard]] bool post(std::function<void()> job);
    // Starts the thread once; `after_batch` runs after every batch, also an empty one.
    void start(std::function<void()> after_batch);
    // Refuses further posts, disarms the signal, wakes the thread and joins it: every job
    // posted before still runs, then one last after-batch call. Owner thread.
    void stop();
    [[nodiscard]] bool running() const { return thread_.joinable(); }
    [[nodiscard]] const std::shared_ptr<Signal>& signal() const { return signal_; }

private:
    void run(const std::function<void()>& after_batch);
    // The thread is leaving: nothing posted from now on would ever run.
    void refuse_from_now_on();

    std::shared_ptr<Signal> signal_;
    PollFunction poll_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;  // under mutex_
    bool stopping_ = false;                   // under mutex_
    std::thread thread_;
};

class Cleanup {
public:
    // Starts the worker; `after_job` runs on it after every job.
    explicit Cleanup(std::function<void()> after_job = {});
    ~Cleanup();
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;

    // Appends a job; false (the job destroyed) when 64 wait or the worker is stopping.
    [[nodiscard]] bool post(std::function<void()> job);
    // Refuses further posts, lets the worker run every queued job, then joins it.
    void stop();
    [[nodiscard]] bool running() const { return thread_.joinable(); }

private:
    void run();

    const std::function<void()> after_job_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;  // under mutex_
    bool stopping_ = false;                   // under mutex_
    std::thread thread_;
};

}  // namespace Tesselink::Linux::Asr::OfflineThreads
