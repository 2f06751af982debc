/*
 * Supplies a loop thread, a scoped environment and small Unix socket clients for the health tests.
 * A posted line is recorded and queued under one mutex, taken by the loop thread, given to the
 * handler under a second mutex and then counted. One condition variable signals all of these
 * changes, and the waiting calls give up after kPatience.
 */
#include "host/tests/health_test_loop.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace Tesselink::Linux::Testing {

// The thread may enter run() at once, which works because thread_ is the last member declared and
// everything run() uses is already constructed.
HealthTestLoop::HealthTestLoop() : thread_([this] { run(); }) {}

// A handler call in progress is finished before join() returns, so what the handler uses must
// outlive this. Must not run on the loop thread, which can't join itself.
HealthTestLoop::~HealthTestLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// Takes the mutex that run() holds during a handler call, so calling this from inside the handler
// would deadlock. An empty handler makes later lines count as handled without any effect.
void HealthTestLoop::set_handler(Handler handler) {
    std::lock_guard lock(handler_mutex_);
    handler_ = std::move(handler);
}

bool HealthTestLoop::post(std::u16string line) {
    {
        std::lock_guard lock(mutex_);
        if (refusing_ || stopping_) return false;
        // The history gets a copy and the queue the original; a refused line appears in neither.
        posted_.push_back(line);
        queue_.push_back(std::move(line));
    }
    changed_.notify_all();
    return true;
}

// Lines already queued are still handled; only new ones are turned away.
void HealthTestLoop::refuse_posts() {
    std::lock_guard lock(mutex_);
    refusing_ = true;
}

// Doesn't stop a line the loop has already taken. No wake-up is needed, since holding can't end
// any wait.
void HealthTestLoop::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void HealthTestLoop::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

std::vector<std::u16string> HealthTestLoop::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

// Searches the whole history, so a line posted before the call counts as well.
bool HealthTestLoop::wait_posted(std::u16string_view line) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
        for (const auto& one : posted_) {
            if (one == line) return true;
        }
        return false;
    });
}

// The count runs from construction, not from this call: after one handled line, waiting for the
// next means passing 2.
bool HealthTestLoop::wait_handled(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return handled_ >= count; });
}

void HealthTestLoop::run() {
    for (;;) {
        std::u16string line;
        {
            std::unique_lock lock(mutex_);
            // Stopping comes first, so a held loop or one with lines left still ends.
            changed_.wait(lock, [&] { return stopping_ || (!held_ && !queue_.empty()); });
            if (stopping_) return;
            line = std::move(queue_.front());
            queue_.pop_front();
        }
        {
            // mutex_ is free here, so the handler may itself call post() and other threads can
            // queue lines meanwhile.
            std::lock_guard lock(handler_mutex_);
            if (handler_) handler_(line);
        }
        {
            std::lock_guard lock(mutex_);
            // Counted after the handler returns, so whoever wait_handled() releases sees what the
            // handler did.
            ++handled_;
        }
        changed_.notify_all();
    }
}

namespace {
const char* const kHealthVariables[] = {
    "XDG_RUNTIME_DIR",
    "TESSELINK_CANDIDATE_HEALTH_ENDPOINT",
    "TESSELINK_CANDIDATE_HEALTH_CHALLENGE",
    "TESSELINK_CANDIDATE_RUNTIME_ID",
    "TESSELINK_ENGINE_HOST_HEALTH_ENDPOINT",
    "TESSELINK_ENGINE_HOST_HEALTH_CHALLENGE",
    "TESSELINK_ENGINE_HOST_RUNTIME_ID",
};
}  // namespace

ScopedRuntimeDirectory::ScopedRuntimeDirectory() {
    for (const char* name : kHealthVariables) {
        const char* value = std::getenv(name);
        // The value is copied before unsetenv() can invalidate the pointer. nullopt marks a
        // variable that was unset, so the destructor can tell it from an empty one.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/tl-h4-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    chmod(path_.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
}

ScopedRuntimeDirectory::~ScopedRuntimeDirectory() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

// Also true when the peer has hung up, since poll() reports that unasked: it means read() won't
// block, not that bytes are there.
bool wait_readable(int fd) {
    pollfd one{fd, POLLIN, 0};
    const int timeout =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count());
    return poll(&one, 1, timeout) == 1;
}

bool readable_now(int fd) {
    pollfd one{fd, POLLIN, 0};
    return poll(&one, 1, 0) == 1;
}

int connect_to(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Leaves room for the terminating zero that the zeroed struct provides: with a 108 byte
    // sun_path, 107 bytes fit and 108 are refused.
    if (path.size() >= sizeof address.sun_path) {
        close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Stops at end of stream, on a read error or after kPatience of silence, and returns what arrived
// until then. The wait starts anew for each read, and the caller still owns fd.
std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[1024];
    while (wait_readable(fd)) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// An empty string means the peer closed without answering, unlike nullopt. The sending side stays
// open, so the peer must recognise the end of the request from its content.
std::optional<std::string> ask_endpoint(const std::string& path, std::string_view request) {
    const int fd = connect_to(path);
    if (fd < 0) return std::nullopt;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A partial send counts as failure.
    if (!request.empty() && send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
                                static_cast<ssize_t>(request.size())) {
        close(fd);
        return std::nullopt;
    }
    std::string reply = read_to_end(fd);
    close(fd);
    return reply;
}

}  // namespace Tesselink::Linux::Testing
