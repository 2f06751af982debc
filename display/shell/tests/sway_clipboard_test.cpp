#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "display/shell/native_wayland_clipboard.h"
#include "display/shell/tests/wayland_test_support.h"

extern char** environ;

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Testing::pump_until;
using Testing::repeat;
using Testing::ScopedEnv;

constexpr const char* kSway = "/usr/bin/sway";
constexpr const char* kWlPaste = "/usr/bin/wl-paste";
constexpr const char* kWlCopy = "/usr/bin/wl-copy";
// sway refuses to run as root, so it runs as nobody in a directory of its own.
constexpr uid_t kSwayUser = 65534;

bool can_connect(const fs::path& path) {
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
        UniqueFd(::open(config_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        if (::getuid() == 0) {
            if (::chown(dir_.c_str(), kSwayUser, kSwayUser) != 0) return;
        }
        ::chmod(dir_.c_str(), 0700);
    }
    ~HeadlessSway() {
        stop();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Starts sway and waits until its socket takes connections.
    bool start() {
        stop();
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir_, ignored))
            if (entry.path().filename().string().starts_with("wayland-"))
                fs::remove(entry.path(), ignored);
        pid_ = ::fork();
        if (pid_ == 0) {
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
            const int log = ::open((dir_ / "sway.log").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execl(kSway, "sway", "-c", config_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return false;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(dir_, error)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("wayland-") && !name.ends_with(".lock") &&
                    can_connect(entry.path())) {
                    socket_ = entry.path();
                    return true;
                }
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    [[nodiscard]] const fs::path& dir() const { return dir_; }
    [[nodiscard]] const fs::path& socket() const { return socket_; }

private:
    fs::path dir_;
    fs::path config_;
    fs::path socket_;
    pid_t pid_ = -1;
};

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

// Runs a wl-clipboard tool while the client keeps serving its paste requests.
std::optional<ToolRun> run_tool(NativeWaylandClipboard& client, std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    write_end.reset();
    if (spawned != 0) return std::nullopt;
    ToolRun run;
    bool ended = false;
    const bool finished = pump_until(client, [&] {
        pollfd ready{read_end.get(), POLLIN, 0};
        while (::poll(&ready, 1, 0) == 1) {
            char buffer[65536];
            const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
            if (got <= 0) {
                ended = true;
                break;
            }
            run.output.append(buffer, static_cast<std::size_t>(got));
        }
        return ended;
    });
    if (!finished) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!finished || !WIFEXITED(status)) return std::nullopt;
    run.exit_code = WEXITSTATUS(status);
    return run;
}

std::optional<std::string> paste(NativeWaylandClipboard& client, const std::string& type) {
    auto run = run_tool(client, {kWlPaste, "-n", "-t", type});
    if (!run || run->exit_code != 0) return std::nullopt;
    return run->output;
}

class SwayClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kSway, X_OK) != 0 || ::access(kWlPaste, X_OK) != 0)
            GTEST_SKIP() << "sway or wl-clipboard is not installed (scripts/install-deps)";
        ASSERT_TRUE(sway_.start()) << "sway did not start; see " << (sway_.dir() / "sway.log");
        env_.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"WAYLAND_SOCKET", std::nullopt},
            {"WAYLAND_DISPLAY", sway_.socket().string()},
            {"XDG_RUNTIME_DIR", sway_.dir().string()}});
    }

    HeadlessSway sway_;
    std::optional<ScopedEnv> env_;
};

TEST_F(SwayClipboard, PasteTargetsGetTheTextTheMarkerAndTheToken) {
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.status(), "wlr_data_control");
    const std::string text = "历史 clipboard";
    ASSERT_TRUE(client.copy_history(text));

    auto listed = run_tool(client, {kWlPaste, "-l"});
    ASSERT_TRUE(listed);
    std::vector<std::string> types;
    std::istringstream lines(listed->output);
    for (std::string line; std::getline(lines, line);) types.push_back(line);
    ASSERT_EQ(types.size(), 4u) << listed->output;
    std::sort(types.begin(), types.end());
    EXPECT_EQ(types[0], "application/x-tesselink-clipboard-" + types[0].substr(34));
    EXPECT_EQ(types[0].size(), 34u + 32u);
    EXPECT_EQ(types[1], NativeWaylandClipboard::kHistoryMarker);
    EXPECT_EQ(types[2], "text/plain");
    EXPECT_EQ(types[3], "text/plain;charset=utf-8");

    EXPECT_EQ(paste(client, "text/plain"), text);
    EXPECT_EQ(paste(client, "text/plain;charset=utf-8"), text);
    EXPECT_EQ(paste(client, std::string(NativeWaylandClipboard::kHistoryMarker)), "1");
    EXPECT_EQ(paste(client, types[0]), "1");

    // The most a copy takes: 65536 three-byte characters, 196608 bytes.
    const std::string longest = repeat("中", 65536);
    ASSERT_TRUE(client.copy_history(longest));
    EXPECT_EQ(paste(client, "text/plain"), longest);
    EXPECT_EQ(client.status(), "wlr_data_control");
}

TEST_F(SwayClipboard, AnotherClientTakesTheSelectionAndACopyTakesItBack) {
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.copy_history("ours"));
    std::string other_text = "other";
    std::string foreground = "--foreground";
    char* argv[] = {const_cast<char*>(kWlCopy), foreground.data(), other_text.data(), nullptr};
    pid_t copier = -1;
    ASSERT_EQ(::posix_spawn(&copier, kWlCopy, nullptr, nullptr, argv, environ), 0);
    EXPECT_TRUE(pump_until(client, [&] { return paste(client, "text/plain") == "other"; }));
    EXPECT_EQ(client.status(), "wlr_data_control");

    ASSERT_TRUE(client.copy_history("ours again"));
    EXPECT_EQ(paste(client, "text/plain"), "ours again");
    // Losing the selection ends the foreground wl-copy.
    int status = 0;
    EXPECT_TRUE(pump_until(client, [&] { return ::waitpid(copier, &status, WNOHANG) == copier; }));
    if (::waitpid(copier, &status, WNOHANG) == 0) {
        ::kill(copier, SIGKILL);
        ::waitpid(copier, &status, 0);
    }
}

TEST_F(SwayClipboard, ANewClientReachesARestartedCompositor) {
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.copy_history("before"));
    sway_.stop();
    EXPECT_TRUE(pump_until(client, [&] { return client.fd() < 0; }));
    EXPECT_EQ(client.status(), "display_disconnected_or_cancelled");
    EXPECT_FALSE(client.copy_history("lost"));

    ASSERT_TRUE(sway_.start());
    ScopedEnv env{{"WAYLAND_DISPLAY", sway_.socket().string()}};
    NativeWaylandClipboard fresh;
    ASSERT_TRUE(fresh.connect());
    ASSERT_TRUE(fresh.copy_history("after"));
    EXPECT_EQ(paste(fresh, "text/plain"), "after");
}

}  // namespace
}  // namespace Tesselink::Linux
