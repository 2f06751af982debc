// History copies straight to the compositor: on headless sway, whose data-control
// clipboard wl-paste reads back, across a restart of sway, and on the stand-in
// compositor without data control, where the copy goes to the extension instead.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "common/unique_fd.h"
#include "display/shell/native_wayland_clipboard.h"
#include "display/shell/tests/headless_sway.h"
#include "display/shell/tests/shell_input_fixture.h"
#include "display/shell/tests/wayland_test_support.h"
#include "tests/peers/wayland_compositor_double.h"

// Checks which way a history copy leaves the backend by looking at both ends: what wl-paste reads
// back and which Copy calls the extension double received. The fixture starts a sway, points the
// Wayland variables at it and keeps them so until the backend is gone. Each test brings a panel on
// screen, then history_copy sends the text and waits for its kCopyFinished event, whose value is
// expected to be 1 for a copy that went through and 0 for one that did not.
extern char** environ;

namespace Tesselink::Linux {
namespace {

using namespace ShellTest;
using Testing::HeadlessSway;
using Testing::ScopedEnv;

// Runs a wl-clipboard tool to its end while the link thread serves the clipboard;
// its standard output, or empty when it failed or did not end in time.
std::optional<std::string> run_tool(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on descriptor 1 does not carry O_CLOEXEC, so the tool keeps it across exec
    // while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, read would never return 0, and a finished tool would
    // look like one that hangs until the deadline.
    write_end.reset();
    if (spawned != 0) return std::nullopt;
    std::string output;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (!ended && std::chrono::steady_clock::now() < until) {
        pollfd ready{read_end.get(), POLLIN, 0};
        // Waiting in slices of 100 ms lets a silent tool still meet the deadline. A closed pipe
        // also wakes poll, and read then gives 0.
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;
        } else {
            output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    // A tool past the deadline is killed first, or waitpid could block on it; either way the child
    // is reaped.
    if (!ended) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

// A newline at the very end adds no empty entry, and sorting drops the tool's own order.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class ShellDirectCopy : public ShellInput {
protected:
    // TearDown runs even after a skip or a failed assertion here; resetting an env_ that was never
    // set does nothing.
    void SetUp() override {
        ShellInput::SetUp();
        if (::access(Testing::kSway, X_OK) != 0 || ::access(Testing::kWlPaste, X_OK) != 0)
            GTEST_SKIP() << "sway or wl-clipboard is not installed (scripts/install-deps)";
        ASSERT_TRUE(sway_.start()) << "sway did not start; see " << (sway_.dir() / "sway.log");
        point_at_sway();
    }
    void TearDown() override {
        // The link thread reads the environment; it goes first.
        backend_.reset();
        env_.reset();
        ShellInput::TearDown();
    }
    // Reads the socket and directory afresh, so it is called after each start of sway_. libwayland
    // prefers WAYLAND_SOCKET to WAYLAND_DISPLAY, hence the entry without a value.
    void point_at_sway() {
        env_.reset();
        env_.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
            {"WAYLAND_SOCKET", std::nullopt},
            {"WAYLAND_DISPLAY", sway_.socket().string()},
            {"XDG_RUNTIME_DIR", sway_.dir().string()}});
    }

    // A history copy of `text` from the panel on screen; its result's value.
    std::optional<std::uint64_t> history_copy(const std::string& text) {
        // Taken before the copy, so an event that comes before the wait begins still counts and
        // one from an earlier copy does not.
        const std::size_t before = recorder_.size();
        if (!backend_->copy_text(text, 51, 1, true)) return std::nullopt;
        const auto at = wait_panel_code(NativePanelEvent::kCopyFinished, before);
        if (!at) return std::nullopt;
        return recorder_.events()[*at].panel.value;
    }

    HeadlessSway sway_;
    std::optional<ScopedEnv> env_;
};

TEST_F(ShellDirectCopy, AHistoryCopyIsWhatWlPasteReads) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    const std::string text = "历史记录 history";
    EXPECT_EQ(history_copy(text), 1u);
    // A copy through the extension reports 1 as well; only the empty call list shows that this one
    // went direct.
    EXPECT_TRUE(calls_for(shell, "Copy", "panel").empty());

    const auto listed = run_tool({Testing::kWlPaste, "--list-types"});
    ASSERT_TRUE(listed);
    const std::vector<std::string> types = lines_of(*listed);
    for (const char* type :
         {"text/plain", "text/plain;charset=utf-8", "application/x-tesselink-history-clipboard"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
    // With -n wl-paste adds no newline, so the output must equal the text byte for byte.
    EXPECT_EQ(run_tool({Testing::kWlPaste, "-n"}), text);
}

TEST_F(ShellDirectCopy, ARestartedSwayGetsANewClient) {
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    // This copy makes the backend use the sway that is stopped next; without it the later copy
    // would show nothing about a restart.
    EXPECT_EQ(history_copy("before"), 1u);
    sway_.stop();
    ASSERT_TRUE(sway_.start());
    point_at_sway();
    EXPECT_EQ(history_copy("after"), 1u);
    EXPECT_EQ(run_tool({Testing::kWlPaste, "-n"}), "after");
    EXPECT_TRUE(calls_for(shell, "Copy", "panel").empty());
}

TEST_F(ShellDirectCopy, WithoutDataControlTheExtensionCopies) {
    Peers::WaylandCompositorDouble compositor({true, 0, 0, false});
    ASSERT_TRUE(compositor.ok());
    ScopedEnv env{{"WAYLAND_DISPLAY", compositor.socket_path()}};
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    EXPECT_EQ(history_copy("经扩展复制"), 1u);
    const auto copies = calls_for(shell, "Copy", "panel");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].text, "经扩展复制");
    // The compositor and its variable end with this scope, before TearDown, so the backend has to
    // go first.
    backend_.reset();
}

// The copy is accepted and then reports 0, which differs from the nullopt of a refused call or a
// missing event. The extension is not asked either: a failed connection does not lead to the
// fallback.
TEST_F(ShellDirectCopy, NoCompositorAtAllFailsTheCopy) {
    ScopedEnv env{{"WAYLAND_DISPLAY", (sway_.dir() / "no-such-socket").string()}};
    ShellExtensionDouble shell(address_);
    ASSERT_TRUE(shell.ok());
    (void)panel_on_screen(shell);
    EXPECT_EQ(history_copy("lost"), 0u);
    EXPECT_TRUE(calls_for(shell, "Copy", "panel").empty());
    backend_.reset();
}

}  // namespace
}  // namespace Tesselink::Linux
