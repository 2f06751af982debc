#include "speech/offline/offline_threads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/thread_signal_stack.h"

namespace Tesselink::Linux::Asr::OfflineThreads {
namespace {

void write_wake(int fd) {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

}  // namespace

Signal::Signal() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Signal::~Signal() {
    if (fd >= 0) ::close(fd);
}

void Signal::notify() const {
    if (armed.load()) write_wake(fd);
}

void Signal::wake() const {
    write_wake(fd);
}

Control::Control(std::shared_ptr<Signal> signal, PollFunction poll)
    : signal_(std::move(signal)), poll_(poll) {}

Control::~Control() {
    stop();
}

bool Control::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= kMaxJobs) return false;
    jobs_.push_back(std::move(job));
    // Written before the lock is released, so the thread cannot miss this job.
    write_wake(signal_->fd);
    return true;
}

void Control::start(std::function<void()> after_batch) {
    if (thread_.joinable()) return;
    thread_ = start_thread("asr-control",
                           [this, after_batch = std::move(after_batch)] { run(after_batch); });
}

void Control::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    signal_->armed.exchange(false);
    signal_->wake();
    thread_.join();
}

void Control::refuse_from_now_on() {
    // Both under the mutex: whoever sees the signal disarmed finds the posts refused.
    std::lock_guard lock(mutex_);
    signal_->armed.exchange(false);
    stopping_ = true;
}

void Control::run(const std::function<void()>& after_batch) {
    pollfd wait{signal_->fd, POLLIN, 0};
    for (;;) {
        wait.revents = 0;
        if (poll_(&wait, 1, -1) < 0) {
            if (errno == EINTR) continue;
            // The thread ends: later posts must be refused, or their callers would wait
            // for work that never happens.
            refuse_from_now_on();
            return;
        }
        std::uint64_t wakes = 0;
        while (::read(signal_->fd, &wakes, sizeof wakes) < 0 && errno == EINTR) {
        }
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(jobs_);
        }
        for (std::function<void()>& job : batch) job();
        batch.clear();
        if (after_batch) after_batch();
        std::lock_guard lock(mutex_);
        if (stopping_ && jobs_.empty()) return;
    }
}

Cleanup::Cleanup(std::function<void()> after_job) : after_job_(std::move(after_job)) {
    thread_ = start_thread("asr-cleanup", [this] { run(); });
}

Cleanup::~Cleanup() {
    stop();
}

bool Cleanup::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= kMaxJobs) return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void Cleanup::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Cleanup::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        job = nullptr;  // what the job held goes before the next one runs
        if (after_job_) after_job_();
    }
}

}  // namespace Tesselink::Linux::Asr::OfflineThreads
