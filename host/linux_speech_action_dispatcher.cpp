#include "host/linux_speech_action_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/runtime_endpoint.h"
#include "common/thread_signal_stack.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kOpenTouchKeyboardLine = "OPEN_TOUCH_KEYBOARD_26";
constexpr std::string_view kSpeechToggleLine = "SPEECH_TOGGLE\n";
constexpr std::string_view kSpeechBeginLine = "SPEECH_BEGIN\n";
constexpr std::string_view kSpeechEndLine = "SPEECH_END\n";
constexpr std::string_view kSpeechPrepareLine = "SPEECH_PREPARE\n";
constexpr std::string_view kSpeechCancelLine = "SPEECH_CANCEL\n";
constexpr std::string_view kSpeechDismissErrorLine = "SPEECH_DISMISS_ERROR\n";

constexpr std::uint32_t kOpenTouchKeyboard = 12;
constexpr std::size_t kQueueLimit = 32;
constexpr auto kIdleWait = std::chrono::milliseconds(200);

struct Entry {
    std::string_view line;
    bool keyboard = false;
};

using Clock = std::chrono::steady_clock;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

// Waits until `fd` is writable or `deadline` passes.
bool wait_writable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 1)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        return true;
    }
}

}  // namespace

std::optional<std::string_view> speech_action_line(std::uint32_t code) {
    switch (code) {
        case kOpenTouchKeyboard:
            return kOpenTouchKeyboardLine;
        case kSpeechActionToggle:
            return kSpeechToggleLine;
        case 14:
            return kSpeechBeginLine;
        case 15:
            return kSpeechEndLine;
        case 16:
            return kSpeechPrepareLine;
        case 17:
            return kSpeechCancelLine;
        default:
            return std::nullopt;
    }
}

bool send_service_line(std::string_view line, int connect_wait_ms, int send_wait_ms) {
    const auto path = runtime_endpoint_path(kServiceEndpoint);
    if (!path) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path->size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path->data(), path->size());

    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    const auto connect_began = Clock::now();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) return false;
        if (!wait_writable(socket.get(),
                           connect_began + std::chrono::milliseconds(connect_wait_ms)))
            return false;
        int pending = 0;
        socklen_t size = sizeof pending;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0)
            return false;
        sockaddr_un peer{};
        socklen_t peer_size = sizeof peer;
        if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
            return false;
    }

    const auto send_deadline = Clock::now() + std::chrono::milliseconds(send_wait_ms);
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t wrote =
            ::send(socket.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(socket.get(), send_deadline)) return false;
        } else {
            return false;
        }
    }
    return ::shutdown(socket.get(), SHUT_WR) == 0;
}

struct LinuxSpeechActionDispatcher::Impl {
    // Owner's thread only.
    std::thread worker;
    // Read by every caller before locking; cleared once by stop.
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> queue;  // guarded by mutex

    bool enqueue(Entry entry) {
        if (!running.load()) return false;
        {
            const std::lock_guard lock(mutex);
            if (queue.size() >= kQueueLimit) return false;
            queue.push_back(entry);
        }
        wake.notify_one();
        return true;
    }

    void run() {
        while (running.load()) {
            Entry entry;
            {
                std::unique_lock lock(mutex);
                if (queue.empty()) {
                    wake.wait_until(lock, Clock::now() + kIdleWait,
                                    [&] { return !queue.empty() || !running.load(); });
                }
                if (!running.load()) return;
                if (queue.empty()) continue;
                entry = queue.front();
                queue.pop_front();
            }
            if (entry.keyboard) {
                (void)send_service_line(entry.line, 100, 100);
            } else {
                (void)send_service_line(entry.line, 500, 200);
            }
        }
    }
};

LinuxSpeechActionDispatcher::LinuxSpeechActionDispatcher() : impl_(std::make_unique<Impl>()) {}

LinuxSpeechActionDispatcher::~LinuxSpeechActionDispatcher() {
    stop();
}

bool LinuxSpeechActionDispatcher::start() {
    if (impl_->running.exchange(true)) return true;
    try {
        impl_->worker = start_thread("tl-speech", [impl = impl_.get()] { impl->run(); });
    } catch (const std::system_error&) {
        impl_->running.store(false);
        return false;
    }
    return true;
}

void LinuxSpeechActionDispatcher::stop() {
    if (!impl_->running.exchange(false)) return;
    {
        // Taking the lock orders the cleared flag before the worker's next check.
        const std::lock_guard lock(impl_->mutex);
    }
    impl_->wake.notify_all();
    if (impl_->worker.joinable()) impl_->worker.join();
    const std::lock_guard lock(impl_->mutex);
    impl_->queue.clear();
}

bool LinuxSpeechActionDispatcher::dispatch(std::uint32_t code) {
    const auto line = speech_action_line(code);
    if (!line) return false;
    return impl_->enqueue(Entry{*line, code == kOpenTouchKeyboard});
}

bool LinuxSpeechActionDispatcher::dismiss_error() {
    return impl_->enqueue(Entry{kSpeechDismissErrorLine, false});
}

}  // namespace Tesselink::Linux
