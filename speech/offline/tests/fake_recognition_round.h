#pragma once

// A recognition round double with a thread of its own, standing for the online round
// as the router and the capture path meet it: it buffers at most 960000 bytes with the
// online round's statuses, records every call in a log shared with the test's owner,
// and reports whatever the test makes it report, from its own thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread_signal_stack.h"
#include "speech/offline/tests/offline_test_support.h"
#include "speech/recognition_session.h"

namespace Tesselink::Linux::Asr::OfflineTesting {

// What the rounds and the owner did, in order, across threads.
class EventLog {
public:
    void add(std::u16string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    [[nodiscard]] std::vector<std::u16string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::u16string> entries_;
};

// The owner's callbacks, each writing "owner:<event>" to the log.
inline NativeRecognitionEvents logging_events(const std::shared_ptr<EventLog>& log,
                                              bool with_final_text = true) {
    NativeRecognitionEvents events;
    events.on_ready = [log] { log->add(u"owner:ready"); };
    events.on_text = [log](std::u16string text, std::uint64_t confirmed, bool final_text) {
        log->add(u"owner:text:" + text + u":" + std::u16string(1, u'0' + (confirmed % 10)) +
                 (final_text ? u":final" : u""));
    };
    events.on_failure = [log](std::u16string message) { log->add(u"owner:failure:" + message); };
    events.on_online_unavailable = [log](std::u16string message) {
        log->add(u"owner:unavailable:" + message);
    };
    events.on_has_text = [log](bool present) {
        log->add(present ? u"owner:presence:1" : u"owner:presence:0");
    };
    events.on_offline_fallback = [log] { log->add(u"owner:fallback"); };
    if (with_final_text) {
        events.on_final_text = [log](std::u16string text, std::optional<std::int64_t>) {
            log->add(u"owner:final:" + text);
        };
    }
    return events;
}

class FakeRound final : public NativeRecognitionSession {
public:
    static constexpr std::size_t kBufferLimit = 960000;

    FakeRound(std::u16string name, NativeRecognitionEvents events, std::shared_ptr<EventLog> log)
        : name_(std::move(name)), events_(std::move(events)), log_(std::move(log)) {
        thread_ = start_thread("tl-test-round", [this] { run(); });
    }
    ~FakeRound() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        condition_.notify_all();
        thread_.join();
    }
    FakeRound(const FakeRound&) = delete;
    FakeRound& operator=(const FakeRound&) = delete;

    void start() override {
        log_->add(name_ + u":start");
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = on_start_;
        }
        if (hook) hook();
    }
    bool append_audio(const char* data, std::size_t size) override {
        return take(data, size, true) == kSubmitAccepted;
    }
    int submit_audio(const char* data, std::size_t size) override {
        return take(data, size, false);
    }
    void finish() override {
        log_->add(name_ + u":finish");
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    void cancel() override {
        log_->add(name_ + u":cancel");
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        idle_.notify_all();
    }
    // Returns once the round was cancelled or ended, as a round's thread would end; a
    // test that forgets to end it fails on the deadline instead of hanging.
    void join() override {
        std::unique_lock lock(mutex_);
        ++joins_;
        if (!idle_.wait_for(lock, deadline(), [this] { return cancelled_ || ended_; })) {
            ADD_FAILURE() << "a fake round was joined but never ended";
        }
    }
    // The round's work is over: its thread would end now.
    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        idle_.notify_all();
    }

    // Runs `task` with the round's events on the round's own thread and waits for it.
    void report(std::function<void(const NativeRecognitionEvents&)> task) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([this, task = std::move(task), done] {
                task(events_);
                done->set_value();
            });
        }
        condition_.notify_all();
        finished.wait();
    }
    // The same, without waiting; `wait_reported` waits for every such task.
    void report_later(std::function<void(const NativeRecognitionEvents&)> task) {
        {
            std::lock_guard lock(mutex_);
            ++unfinished_;
            tasks_.push_back([this, task = std::move(task)] {
                task(events_);
                std::lock_guard inner(mutex_);
                --unfinished_;
                idle_.notify_all();
            });
        }
        condition_.notify_all();
    }
    void wait_reported() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return unfinished_ == 0; });
    }

    // Called inside start, and inside every append or submit after the bytes are taken.
    void set_on_start(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_start_ = std::move(hook);
    }
    void set_on_take(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        on_take_ = std::move(hook);
    }
    void refuse_appends() {
        std::lock_guard lock(mutex_);
        refuse_appends_ = true;
    }

    [[nodiscard]] std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    [[nodiscard]] const NativeRecognitionEvents& events() const { return events_; }
    // The shared log's entries of this round.
    [[nodiscard]] std::vector<std::u16string> log_entries() const {
        std::vector<std::u16string> mine;
        for (std::u16string& entry : log_->entries()) {
            if (entry.starts_with(name_ + u":")) mine.push_back(std::move(entry));
        }
        return mine;
    }
    [[nodiscard]] int joins() const {
        std::lock_guard lock(mutex_);
        return joins_;
    }

private:
    int take(const char* data, std::size_t size, bool append) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            if ((data == nullptr && size != 0) || size % 2 != 0) return kSubmitInvalidBuffer;
            if (cancelled_ || finishing_) return kSubmitRoundClosed;
            if (append && refuse_appends_) return kSubmitBufferFull;
            if (received_.size() + size > kBufferLimit) return kSubmitBufferFull;
            received_.append(data, size);
            hook = on_take_;
        }
        log_->add(name_ + (append ? u":append:" : u":submit:") + std::u16string(1, u'#'));
        if (hook) hook();
        return kSubmitAccepted;
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            condition_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    const std::u16string name_;
    const NativeRecognitionEvents events_;
    const std::shared_ptr<EventLog> log_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    std::condition_variable idle_;
    // Under mutex_.
    std::deque<std::function<void()>> tasks_;
    int unfinished_ = 0;
    bool stopping_ = false;
    bool cancelled_ = false;
    bool ended_ = false;
    bool finishing_ = false;
    bool refuse_appends_ = false;
    int joins_ = 0;
    std::string received_;
    std::function<void()> on_start_;
    std::function<void()> on_take_;
    std::thread thread_;
};

}  // namespace Tesselink::Linux::Asr::OfflineTesting
