#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Tesselink::Vemo {

// Hands usage event texts to a thread of its own that sends them one after another,
// oldest first, so that whoever reports an event never waits for the service
// socket. Handing over never blocks: a busy, full or stopping queue drops the text.
class ReportQueue {
public:
    static constexpr std::size_t kMaxLines = 64;
    static constexpr std::size_t kMaxTextBytes = 2048;

    // Called on the queue's thread, one text at a time; whatever it throws is
    // swallowed there.
    using SendFunction = std::function<void(const std::string&)>;

    // Starts the thread; `initial_text`, when it has 1 to 2048 bytes, is the first
    // queued line. `stopped`, when given, is called by the destructor once the queue
    // takes no more lines and its lines are dropped, before it waits for the thread
    // (for tests). Throws std::system_error when the thread cannot start.
    ReportQueue(SendFunction send, std::string initial_text, std::function<void()> stopped = {});
    // Drops every queued line, lets a send in progress finish, and joins the thread.
    ~ReportQueue();
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // Any thread; never waits for the lock. False when the text is empty or longer
    // than 2048 bytes, when another thread holds the lock at this moment, when the
    // queue is stopping, or when 64 lines already wait.
    [[nodiscard]] bool enqueue(std::string text);

    // Waits for the lock and removes every queued line the predicate (called under
    // the lock) holds true for; the others keep their order.
    void discard_if(const std::function<bool(std::string_view)>& predicate);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Vemo
