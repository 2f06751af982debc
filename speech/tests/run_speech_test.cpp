// The real TesselinkASR as scripts/run-built-speech runs it beside the doubles of its
// peers: activation lines typed into its console, what the doubles record, and a
// clean end when the console closes.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deadline_factor.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Tesselink::Testing::scaled_deadline;

// The script on a pipe at each end; its output is read line by line.
class Console {
public:
    Console() {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::string script = TESSELINK_RUN_BUILT_SPEECH;
        std::string build = TESSELINK_BUILD_ROOT;
        char* argv[] = {script.data(), build.data(), nullptr};
        if (::posix_spawn(&pid_, script.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Console() {
        close_input();
        if (pid_ > 0) (void)wait();
        if (output_ >= 0) ::close(output_);
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }
    void type(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(::write(input_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void close_input() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Reads until `count` lines equal to `line` have arrived in all; false on the
    // deadline or at the end of output.
    bool wait_for(const std::string& line, int count = 1) {
        return wait_until([&] { return seen(line) < count; });
    }
    // Reads until a line starting with `prefix` has arrived; that line, or empty on
    // the deadline or at the end of output.
    std::string wait_for_start(const std::string& prefix) {
        const auto found = [&] {
            for (const auto& each : lines_)
                if (each.starts_with(prefix)) return each;
            return std::string();
        };
        if (!wait_until([&] { return found().empty(); })) return {};
        return found();
    }
    // Reads to the end of output, then the script's exit status.
    int wait() {
        while (read_some(static_cast<int>(scaled_deadline(30s).count()))) {
        }
        int status = 0;
        const pid_t reaped = ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
    // Every line so far, for a failure's message.
    [[nodiscard]] std::string transcript() const {
        std::string all;
        for (const auto& line : lines_) all += "\n  " + line;
        return all;
    }

    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    template <class Waiting>
    bool wait_until(Waiting waiting) {
        const auto deadline = std::chrono::steady_clock::now() + scaled_deadline(30s);
        while (waiting()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    int seen(const std::string& line) const {
        int found = 0;
        for (const auto& each : lines_) found += each == line ? 1 : 0;
        return found;
    }
    bool read_some(int timeout_ms) {
        pollfd ready{output_, POLLIN, 0};
        if (::poll(&ready, 1, timeout_ms) <= 0) return false;
        char chunk[4096];
        const ssize_t got = ::read(output_, chunk, sizeof chunk);
        if (got <= 0) return false;
        pending_.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::vector<std::string> lines_;
};

std::string runtime_of(const std::vector<std::string>& lines) {
    const std::string marker = ", sockets in ";
    for (const auto& line : lines)
        if (const auto at = line.find(marker); at != std::string::npos)
            return line.substr(at + marker.size());
    return {};
}

// The programs the script runs, by the name of their file, with whether each is
// still running (not a zombie).
std::map<std::string, bool> children_of(pid_t parent) {
    std::map<std::string, bool> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold blanks, the last ")" ends it.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t ppid = 0;
        if (!(rest >> state >> ppid) || ppid != parent) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        std::string program;
        std::getline(cmdline, program, '\0');
        found[std::filesystem::path(program).filename().string()] = state != 'Z';
    }
    return found;
}

TEST(RunSpeech, TheConsoleDrivesTheRealProgramAndItsDoublesRecordTheRound) {
    Console console;
    ASSERT_TRUE(console.started());
    console.type("PING");
    ASSERT_TRUE(console.wait_for("[console] READY"));
    // The shipped model is found, so the round opens: the fcitx5 side is told, and
    // the round gets as far as the microphone, which no capture backend serves.
    console.type("BEGIN_REALTIME");
    ASSERT_TRUE(console.wait_for("[service] ASR_SESSION_ACTIVE:1"));
    const std::string begun = console.wait_for_start("[fcitx5] request begin session=");
    ASSERT_FALSE(begun.empty());
    const auto from = begun.find("session=");
    const std::string session = begun.substr(from, begun.find(' ', from) - from);
    EXPECT_TRUE(console.wait_for("TesselinkASR: round failed: 录音失败，请检查麦克风"));
    EXPECT_FALSE(console.wait_for_start("[fcitx5] request end " + session + " ").empty());
    ASSERT_TRUE(console.wait_for("[service] ASR_SESSION_ACTIVE:0", 1));
    // The failure stays shown: an end does nothing to it, a cancel takes it away and
    // reports again.
    console.type("END_REALTIME");
    console.type("CANCEL_REALTIME");
    ASSERT_TRUE(console.wait_for("[service] ASR_SESSION_ACTIVE:0", 2)) << console.transcript();
    const std::string runtime = runtime_of(console.lines());
    ASSERT_FALSE(runtime.empty());
    EXPECT_TRUE(std::filesystem::exists(runtime));
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find("会话不可用"), std::string::npos) << line;

    // Every double and the program itself are still serving.
    const std::map<std::string, bool> running = children_of(console.pid());
    for (const char* program : {"service_peer", "fcitx5", "asr_service_peer", "TesselinkASR"}) {
        SCOPED_TRACE(program);
        const auto found = running.find(program);
        ASSERT_NE(found, running.end());
        EXPECT_TRUE(found->second);
    }

    console.close_input();
    EXPECT_EQ(console.wait(), 0);
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find("ended with exit status"), std::string::npos) << line;
    EXPECT_FALSE(std::filesystem::exists(runtime));
    // The console never saw an activation line go unanswered by a dead program.
    for (const auto& line : console.lines())
        EXPECT_EQ(line.find("cannot connect"), std::string::npos) << line;
}

}  // namespace
