#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Testing {

inline const auto kPatience = ::Tesselink::Testing::scaled_deadline(std::chrono::seconds(20));

// A host loop of the tests' own: a thread that takes posted lines in order and
// hands each to the handler. While held, lines queue up untouched.
class HealthTestLoop {
public:
    using Handler = std::function<void(const std::u16string& line)>;

    HealthTestLoop();
    ~HealthTestLoop();  // stops without handling what is still queued
    HealthTestLoop(const HealthTestLoop&) = delete;
    HealthTestLoop& operator=(const HealthTestLoop&) = delete;

    // Any thread. Returns once no handler call is running any more.
    void set_handler(Handler handler);
    // Any thread; false once `refuse_posts` was called.
    bool post(std::u16string line);
    void refuse_posts();
    void hold();
    void release();

    // Every line posted so far, handled or not.
    [[nodiscard]] std::vector<std::u16string> posted() const;
    // Waits until `line` was posted.
    [[nodiscard]] bool wait_posted(std::u16string_view line) const;
    // Waits until `count` lines were handled.
    [[nodiscard]] bool wait_handled(std::size_t count) const;

private:
    void run();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::u16string> queue_;
    std::vector<std::u16string> posted_;
    std::size_t handled_ = 0;
    bool held_ = false;
    bool stopping_ = false;
    bool refusing_ = false;

    std::mutex handler_mutex_;  // held while the handler runs
    Handler handler_;
    std::thread thread_;
};

// A private runtime directory in XDG_RUNTIME_DIR and none of the health
// variables, restored afterwards.
class ScopedRuntimeDirectory {
public:
    ScopedRuntimeDirectory();
    ~ScopedRuntimeDirectory();
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::string subdirectory() const { return path_ + "/tesselink"; }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::string path_;
};

// Connects to the socket at `path`, sends `request` and returns every byte
// that came back until the peer closed. None when the connection failed.
[[nodiscard]] std::optional<std::string> ask_endpoint(const std::string& path,
                                                      std::string_view request);

// Waits up to kPatience for input on `fd`.
[[nodiscard]] bool wait_readable(int fd);
// Whether input is waiting on `fd` right now.
[[nodiscard]] bool readable_now(int fd);
// A connected, blocking Unix stream socket to `path`, or -1.
[[nodiscard]] int connect_to(const std::string& path);
// Reads until end of stream (bounded by kPatience).
[[nodiscard]] std::string read_to_end(int fd);

}  // namespace Tesselink::Linux::Testing
