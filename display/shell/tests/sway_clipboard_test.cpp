/*
 * Runs the native clipboard client against a real headless sway, with wl-copy and wl-paste as the
 * other clients. The fixture starts the compositor and points the environment at it, and each test
 * then connects its own client. A paste reads data that the client under test has to serve, so
 * run_tool pumps that client while it collects the tool's output. Beyond the pasted bytes, the
 * tests cover losing and regaining the selection and a compositor that goes away.
 */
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
#include "display/shell/tests/headless_sway.h"
#include "display/shell/tests/wayland_test_support.h"

extern char** environ;

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using Testing::HeadlessSway;
using Testing::kSway;
using Testing::kWlCopy;
using Testing::kWlPaste;
using Testing::pump_until;
using Testing::repeat;
using Testing::ScopedEnv;

// Handed back for a process that exited by itself. A failed spawn, a timeout or death by a signal
// gives an empty optional instead, so exit_code is a real exit status.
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
    // Both pipe ends are close-on-exec. The copy made on descriptor 1 does not inherit that flag,
    // so the tool keeps its standard output and nothing else of the pipe.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before reading starts. While it is open, the read end would
    // not report end of file after the tool exits, and the loop below would run into its time
    // limit.
    write_end.reset();
    if (spawned != 0) return std::nullopt;
    ToolRun run;
    bool ended = false;
    // The predicate polls with a zero timeout and takes only what is already there, so it does not
    // hold up the client between pumps. End of file or a read error ends the run.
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
    // A tool that has not closed its output in time is killed first, since the waitpid below
    // blocks until the process is gone.
    if (!finished) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!finished || !WIFEXITED(status)) return std::nullopt;
    run.exit_code = WEXITSTATUS(status);
    return run;
}

std::optional<std::string> paste(NativeWaylandClipboard& client, const std::string& type) {
    // With -n, wl-paste adds no newline, so the output can be compared with the copied text byte
    // for byte.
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
        // WAYLAND_SOCKET is unset because it would take precedence over the display named here.
        env_.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"WAYLAND_SOCKET", std::nullopt},
            {"WAYLAND_DISPLAY", sway_.socket().string()},
            {"XDG_RUNTIME_DIR", sway_.dir().string()}});
    }

    HeadlessSway sway_;
    // Optional because its values, such as the socket path, are known only once sway has started.
    // Declared after sway_, it is destroyed first.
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
    // Sorting makes the checks independent of the order in which wl-paste lists the types.
    std::sort(types.begin(), types.end());
    // The prefix is 34 characters long, so putting it in front of the type's own tail gives the
    // type back only if it starts with that prefix. The next check leaves 32 characters for the
    // token.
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
    // Three times the 65536 bytes a Linux pipe holds by default, so the text cannot sit in a pipe
    // in one piece and has to be passed on while the reader drains it.
    ASSERT_TRUE(client.copy_history(longest));
    EXPECT_EQ(paste(client, "text/plain"), longest);
    EXPECT_EQ(client.status(), "wlr_data_control");
}

TEST_F(SwayClipboard, AnotherClientTakesTheSelectionAndACopyTakesItBack) {
    NativeWaylandClipboard client;
    ASSERT_TRUE(client.connect());
    ASSERT_TRUE(client.copy_history("ours"));
    std::string other_text = "other";
    // Keeps wl-copy from moving to the background, so the spawned pid is the process that owns the
    // selection and can be waited for below.
    std::string foreground = "--foreground";
    char* argv[] = {const_cast<char*>(kWlCopy), foreground.data(), other_text.data(), nullptr};
    pid_t copier = -1;
    ASSERT_EQ(::posix_spawn(&copier, kWlCopy, nullptr, nullptr, argv, environ), 0);
    // The spawn returns before wl-copy has taken the selection, so the paste is repeated until the
    // other text shows up.
    EXPECT_TRUE(pump_until(client, [&] { return paste(client, "text/plain") == "other"; }));
    // Losing the selection to another client is not a connection failure, so the status stays the
    // same.
    EXPECT_EQ(client.status(), "wlr_data_control");

    ASSERT_TRUE(client.copy_history("ours again"));
    EXPECT_EQ(paste(client, "text/plain"), "ours again");
    // Losing the selection ends the foreground wl-copy.
    int status = 0;
    EXPECT_TRUE(pump_until(client, [&] { return ::waitpid(copier, &status, WNOHANG) == copier; }));
    // Once the loop above has reaped the process, waitpid returns -1 here, not 0, so the kill is
    // reached only by a copier that is still running.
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
    // The client notices the lost compositor while it is pumped, and a negative descriptor is the
    // sign of it. From then on it refuses copies.
    EXPECT_TRUE(pump_until(client, [&] { return client.fd() < 0; }));
    EXPECT_EQ(client.status(), "display_disconnected_or_cancelled");
    EXPECT_FALSE(client.copy_history("lost"));

    ASSERT_TRUE(sway_.start());
    // The socket path is read again after the restart. The other variables keep the values the
    // fixture gave them.
    ScopedEnv env{{"WAYLAND_DISPLAY", sway_.socket().string()}};
    NativeWaylandClipboard fresh;
    ASSERT_TRUE(fresh.connect());
    ASSERT_TRUE(fresh.copy_history("after"));
    EXPECT_EQ(paste(fresh, "text/plain"), "after");
}

}  // namespace
}  // namespace Tesselink::Linux
