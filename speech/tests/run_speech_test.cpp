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
        const auto deadline = std::chrono::steady_clock::now() + scaled_deadline(30s);
        while (seen(line) < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms || !read_some(static_cast<int>(left.count()))) return false;
        }
        return true;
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

private:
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

TEST(RunSpeech, TheConsoleDrivesTheRealProgramAndItsDoublesRecordTheRound) {
    Console console;
    ASSERT_TRUE(console.started());
    console.type("PING");
    ASSERT_TRUE(console.wait_for("[console] READY"));
    // No round opens without the offline recogniser: a begun round fails at once
    // and reports itself inactive; the cancel reports again.
    console.type("BEGIN_REALTIME");
    ASSERT_TRUE(console.wait_for("[service] ASR_SESSION_ACTIVE:0", 1));
    console.type("CANCEL_REALTIME");
    ASSERT_TRUE(console.wait_for("[service] ASR_SESSION_ACTIVE:0", 2));
    const std::string runtime = runtime_of(console.lines());
    ASSERT_FALSE(runtime.empty());
    EXPECT_TRUE(std::filesystem::exists(runtime));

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
