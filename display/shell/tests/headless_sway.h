/*
 * Runs a private compositor process for a test and hands out the path of its Wayland socket. The
 * constructor prepares a temporary directory, start() forks the compositor into it and polls until
 * a socket there accepts a connection, and stop() kills and reaps the process. The directory
 * serves as runtime directory, home and log location, and goes away with the object. start() may
 * be called again to get a fresh compositor in the same directory.
 */
#pragma once

// Headless sway 1.7 for the clipboard tests: the real compositor with
// zwlr_data_control_manager_v1, run as nobody (sway refuses root) with its own
// runtime directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/unique_fd.h"

namespace Tesselink::Linux::Testing {

inline constexpr const char* kSway = "/usr/bin/sway";
inline constexpr const char* kWlPaste = "/usr/bin/wl-paste";
inline constexpr const char* kWlCopy = "/usr/bin/wl-copy";
// sway refuses to run as root, so it runs as nobody in a directory of its own.
inline constexpr uid_t kSwayUser = 65534;

// Probes by connecting, since a socket file can exist with nobody listening behind it. The zeroed
// address and the bound of one byte less keep the path terminated.
inline bool can_connect(const std::filesystem::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Headless sway 1.7 with an empty configuration and its own runtime directory.
class HeadlessSway {
public:
    HeadlessSway() {
        char pattern[] = "/tmp/tesselink-sway-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        dir_ = pattern;
        config_ = dir_ / "config";
        // Only creates the file: the temporary descriptor closes at the end of the statement.
        UniqueFd(::open(config_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        if (::getuid() == 0) {
            // mkdtemp made the directory for root, and the compositor must be able to write in it
            // after giving up root.
            if (::chown(dir_.c_str(), kSwayUser, kSwayUser) != 0) return;
        }
        ::chmod(dir_.c_str(), 0700);
    }
    ~HeadlessSway() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Starts sway and waits until its socket takes connections.
    bool start() {
        stop();
        std::error_code ignored;
        // Sockets left by an earlier run go first, so the wait below can only find the new one.
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored))
            if (entry.path().filename().string().starts_with("wayland-"))
                std::filesystem::remove(entry.path(), ignored);
        pid_ = ::fork();
        if (pid_ == 0) {
            // The group changes first, because after setuid the process may no longer change it. A
            // failure here or in execl ends the child, which the parent notices while polling.
            if (::getuid() == 0 && (::setgid(kSwayUser) != 0 || ::setuid(kSwayUser) != 0))
                ::_exit(10);
            ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            ::setenv("HOME", dir_.c_str(), 1);
            ::setenv("WLR_BACKENDS", "headless", 1);
            ::setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
            ::setenv("WLR_RENDERER", "pixman", 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("WAYLAND_SOCKET");
            ::unsetenv("DISPLAY");
            // Opened after the change of user, so the file belongs to the compositor's user.
            const int log = ::open((dir_ / "sway.log").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execl(kSway, "sway", "-c", config_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(dir_, error)) {
                const std::string name = entry.path().filename().string();
                // libwayland keeps a lock file beside each socket, with the same name plus
                // ".lock".
                if (name.starts_with("wayland-") && !name.ends_with(".lock") &&
                    can_connect(entry.path())) {
                    socket_ = entry.path();
                    return true;
                }
            }
            int status = 0;
            // The child is already gone and now reaped; forgetting its pid keeps stop() from
            // signalling a process that reuses the number.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // After 20 seconds without a socket the child may still run; pid_ is kept so that stop()
        // can end it.
        return false;
    }

    // Does nothing without a child, so the destructor and start() can both call it freely. Waiting
    // after the kill leaves no zombie.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
    [[nodiscard]] const std::filesystem::path& socket() const { return socket_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path config_;
    std::filesystem::path socket_;
    pid_t pid_ = -1;
};

}  // namespace Tesselink::Linux::Testing
