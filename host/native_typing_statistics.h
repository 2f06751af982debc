#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace Tesselink::Linux {

// Opt-in counts of what the user commits, kept in "statistics.json" of the
// statistics directory, with a status socket that tells whether the writer works.
// Counting is on only while "preferences.json" there switches it on. All file
// and socket work runs as tasks through the ports; a task keeps the shared state
// alive, so tasks still queued when the handle goes away run harmlessly.
class NativeTypingStatistics {
public:
    using Task = std::function<void()>;
    struct Ports {
        // Loop thread and worker thread: runs the task soon, in order, on the one
        // worker thread. Must be set: the constructor calls it.
        std::function<bool(Task)> post;
        // Worker thread: runs the task on the same worker after delay_ms. The
        // preferences are checked through it every 100 ms; the host gives one
        // that holds the check until the statistics directory changes.
        std::function<bool(std::int64_t delay_ms, Task)> post_after;
        // Loop thread: system-clock nanoseconds since the Unix epoch; empty means
        // the system clock.
        std::function<std::int64_t()> now_ns;
        // Worker thread: runs the task on the same worker once the descriptor is
        // readable. When set, the status endpoint is served as connections come
        // rather than on each check.
        std::function<bool(int fd, Task)> post_when_readable{};
    };

    // Posts the first task: open the status endpoint, then read the preferences
    // and tick every 100 ms. Throws std::bad_function_call when post is empty.
    NativeTypingStatistics(std::filesystem::path directory, Ports ports);
    // Stops the ticks; queued tasks still run and the last one closes the endpoint.
    ~NativeTypingStatistics();
    NativeTypingStatistics(const NativeTypingStatistics&) = delete;
    NativeTypingStatistics& operator=(const NativeTypingStatistics&) = delete;

    // One confirmed commit of UTF-8 text under the engine's scheme id in the
    // session (the input context as 32 hex digits). Loop thread; counts the text
    // and posts one task when counting is on, else does nothing. Never throws.
    void record(std::string_view text, std::string_view scheme, std::string_view session);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux
