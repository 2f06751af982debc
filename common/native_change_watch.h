#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace Tesselink::Linux {

// Holds back the checks of files and sockets until something they look at changed,
// so that a component that polls its files costs nothing while nobody touches them.
// One thread ("tl-change-watch") sleeps without a deadline on one inotify descriptor
// and the descriptors handed to `post_when_readable`; it never runs a task itself,
// it hands each released task to the executor it came with.
//
// Every operation may be called from any thread. Tasks still held when the watch is
// destroyed are dropped unrun; later calls on a gate go straight to its executor.
class NativeChangeWatch {
public:
    // Queues a task after a delay on one worker; false when refused.
    using PostAfter = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

    // Throws std::system_error when inotify, epoll, an eventfd or the thread cannot be
    // had.
    NativeChangeWatch();
    // Stops and joins the thread.
    ~NativeChangeWatch();
    NativeChangeWatch(const NativeChangeWatch&) = delete;
    NativeChangeWatch& operator=(const NativeChangeWatch&) = delete;

    // A post-after for a polling component: a task is handed to `executor` with its
    // delay when something in one of `directories` changed (an entry created, written,
    // renamed, removed or its attributes changed, or a directory itself moved or
    // removed) since the gate last handed a task on; otherwise it is held until such a
    // change, then handed on with what is left of its delay. A directory that does not
    // exist is watched through its nearest existing parent until it appears. The first
    // task goes on at once (nothing was watched before it ran), and so does a task due
    // at once (delay 0 or less), which is no poll.
    [[nodiscard]] PostAfter gate(std::vector<std::filesystem::path> directories,
                                 PostAfter executor);

    // Hands `task` to `executor`, due at once, the first time `fd` is readable; once.
    // The descriptor must stay open until the task ran or the watch is gone. False,
    // with the task dropped, when the watch cannot take it.
    [[nodiscard]] bool post_when_readable(int fd, PostAfter executor, std::function<void()> task);

    // Shared by the watch, its thread and every gate.
    struct State;

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace Tesselink::Linux
