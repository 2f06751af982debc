#pragma once

// A display of the test's own in front of an Xvfb: it passes every byte between
// the server and the one client connected through it, and, when asked, keeps what
// the server sends that client until a key's press and release have come behind a
// keyboard mapping notice, then hands all of it over in one write. The client then
// reads the notice and the press in one read, however loaded the machine is.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/peers/xvfb_server.h"

namespace Tesselink::Linux {
namespace {

class BatchingDisplay {
public:
    // In front of the server of display `server_number`, on a free number of its own.
    explicit BatchingDisplay(int server_number) : server_number_(server_number) {
        if (::pipe2(stop_, O_CLOEXEC) != 0) return;
        std::random_device random;
        std::uniform_int_distribution<int> pick(Peers::kFirstPrivateDisplay,
                                                Peers::kLastPrivateDisplay);
        for (int attempt = 0; attempt < 32 && listen_ < 0; ++attempt) claim(pick(random));
        if (listen_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~BatchingDisplay() {
        if (thread_.joinable()) {
            const char byte = 0;
            (void)!::write(stop_[1], &byte, 1);
            thread_.join();
        }
        for (int* fd : {&client_, &server_, &listen_, &stop_[0], &stop_[1]}) {
            if (*fd >= 0) ::close(*fd);
        }
        if (!lock_path_.empty()) ::unlink(lock_path_.c_str());
    }
    BatchingDisplay(const BatchingDisplay&) = delete;
    BatchingDisplay& operator=(const BatchingDisplay&) = delete;

    [[nodiscard]] bool ok() const { return thread_.joinable(); }
    [[nodiscard]] std::string display() const { return ":" + std::to_string(number_); }

    // From now on the server's bytes for the client are kept until the press and
    // the release of `keycode` came behind a keyboard mapping notice.
    void hold_until_pressed_behind_notice(std::uint8_t keycode) {
        std::lock_guard lock(mutex_);
        keycode_ = keycode;
        holding_ = true;
        notice_seen_ = false;
        press_seen_ = false;
    }
    // Waits until the kept bytes went to the client in one write; `poke` runs
    // between waits, for a server that delivers input only as it serves requests.
    // False when they did not come within `patience` or needed more than one write.
    [[nodiscard]] bool handed_over(std::chrono::steady_clock::duration patience,
                                   const std::function<void()>& poke) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::unique_lock lock(mutex_);
        while (holding_ && std::chrono::steady_clock::now() < deadline) {
            if (changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !holding_; }))
                break;
            lock.unlock();
            poke();
            lock.lock();
        }
        return !holding_ && whole_;
    }

private:
    static constexpr std::uint8_t kKeyPress = 2;
    static constexpr std::uint8_t kKeyRelease = 3;
    static constexpr std::uint8_t kMappingNotify = 34;
    static constexpr std::uint8_t kGenericEvent = 35;
    static constexpr std::uint8_t kReply = 1;
    static constexpr std::uint8_t kMappingPointer = 2;

    // Takes `number` as X servers do, lock file first, then the abstract socket
    // that clients try before the filesystem one.
    void claim(int number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const int lock_fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (lock_fd < 0) return;
        char pid[16];
        const int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        const bool written = ::write(lock_fd, pid, length) == length;
        ::close(lock_fd);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const auto size = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + path.size());
        if (!written || fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd, 4) != 0) {
            if (fd >= 0) ::close(fd);
            ::unlink(lock.c_str());
            return;
        }
        listen_ = fd;
        number_ = number;
        lock_path_ = lock;
    }

    int connect_server() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(server_number_);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }

    static bool write_all(int fd, const std::uint8_t* data, std::size_t size, bool* whole) {
        bool first = true;
        while (size > 0) {
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) return false;
            if (!first || static_cast<std::size_t>(sent) != size) *whole = false;
            first = false;
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        return true;
    }

    void drop_pair() {
        for (int* fd : {&client_, &server_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
        from_server_.clear();
        setup_sent_ = false;
        setup_read_ = false;
    }

    std::uint32_t word_at(const std::uint8_t* bytes) const {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int shift = big_endian_ ? 8 * (3 - i) : 8 * i;
            value |= static_cast<std::uint32_t>(bytes[i]) << shift;
        }
        return value;
    }
    // The size of the whole first unit of `from_server_`; 0 while its head is incomplete.
    std::size_t unit_size() const {
        const std::vector<std::uint8_t>& in = from_server_;
        if (!setup_read_) {
            if (in.size() < 8) return 0;
            const unsigned words = big_endian_ ? (in[6] << 8) | in[7] : in[6] | (in[7] << 8);
            return 8 + 4 * std::size_t{words};
        }
        if (in.size() < 32) return 0;
        const std::uint8_t type = in[0] & 0x7f;
        if (type == kReply || type == kGenericEvent) return 32 + 4 * std::size_t{word_at(&in[4])};
        return 32;
    }

    // Passes on or keeps each whole unit the server sent; false when the client is gone.
    bool serve_server_units() {
        std::size_t size = 0;
        while ((size = unit_size()) != 0 && size <= from_server_.size()) {
            const std::vector<std::uint8_t> unit(from_server_.begin(),
                                                 from_server_.begin() + std::ptrdiff_t(size));
            from_server_.erase(from_server_.begin(), from_server_.begin() + std::ptrdiff_t(size));
            const bool event = setup_read_;
            setup_read_ = true;
            std::unique_lock lock(mutex_);
            if (!holding_) {
                lock.unlock();
                bool whole = true;
                if (!write_all(client_, unit.data(), unit.size(), &whole)) return false;
                continue;
            }
            kept_.insert(kept_.end(), unit.begin(), unit.end());
            const std::uint8_t type = event ? unit[0] & 0x7f : 0;
            if (type == kMappingNotify && unit[4] != kMappingPointer) notice_seen_ = true;
            if (type == kKeyPress && unit[1] == keycode_ && notice_seen_) press_seen_ = true;
            if (type != kKeyRelease || unit[1] != keycode_ || !press_seen_) continue;
            const std::vector<std::uint8_t> batch = std::exchange(kept_, {});
            lock.unlock();
            bool whole = true;
            const bool sent = write_all(client_, batch.data(), batch.size(), &whole);
            lock.lock();
            whole_ = whole;
            holding_ = false;
            changed_.notify_all();
            if (!sent) return false;
        }
        return true;
    }

    void run() {
        std::uint8_t buffer[65536];
        while (true) {
            pollfd fds[4] = {{stop_[0], POLLIN, 0},
                             {listen_, POLLIN, 0},
                             {client_, POLLIN, 0},
                             {server_, POLLIN, 0}};
            if (::poll(fds, 4, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[0].revents != 0) return;
            if (fds[1].revents & POLLIN) {
                const int accepted = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0) {
                    // A client that connects again replaces the one before.
                    drop_pair();
                    client_ = accepted;
                    server_ = connect_server();
                    if (server_ < 0) drop_pair();
                    continue;
                }
            }
            if (fds[2].revents != 0) {
                const ssize_t got = ::read(client_, buffer, sizeof buffer);
                bool whole = true;
                if (got > 0 && !setup_sent_) big_endian_ = buffer[0] == 'B';
                setup_sent_ = setup_sent_ || got > 0;
                if (got <= 0 || !write_all(server_, buffer, std::size_t(got), &whole)) {
                    drop_pair();
                    continue;
                }
            }
            if (fds[3].revents != 0) {
                const ssize_t got = ::read(server_, buffer, sizeof buffer);
                if (got <= 0) {
                    drop_pair();
                    continue;
                }
                from_server_.insert(from_server_.end(), buffer, buffer + got);
                if (!serve_server_units()) drop_pair();
            }
        }
    }

    // Set at construction.
    const int server_number_;
    int number_ = -1;
    std::string lock_path_;
    int stop_[2] = {-1, -1};
    int listen_ = -1;

    // The proxy thread's only.
    int client_ = -1;
    int server_ = -1;
    bool setup_sent_ = false;
    bool big_endian_ = false;
    bool setup_read_ = false;
    std::vector<std::uint8_t> from_server_;
    std::vector<std::uint8_t> kept_;  // held back from the client

    // Shared with the test's thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::uint8_t keycode_ = 0;
    bool notice_seen_ = false;
    bool press_seen_ = false;
    bool whole_ = false;

    std::thread thread_;
};

}  // namespace
}  // namespace Tesselink::Linux
