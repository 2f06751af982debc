#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/native_line_server.h"
#include "host/tests/health_test_loop.h"

namespace Tesselink::Linux::Testing {

// Ends a line server's loop if a scenario never finishes, so that a fault fails the
// test instead of hanging it.
class LoopWatchdog {
public:
    explicit LoopWatchdog(NativeLineServer& server)
        : thread_([this, &server] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, kPatience, [this] { return done_; })) {
                  expired_ = true;
                  server.request_stop();
              }
          }) {}
    ~LoopWatchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        thread_.join();
    }
    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;

    [[nodiscard]] bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread thread_;
};

}  // namespace Tesselink::Linux::Testing
