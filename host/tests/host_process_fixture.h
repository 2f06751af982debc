#pragma once

// The real TesselinkHost binary, started on a private runtime directory and
// data root, driven through its front-end socket by the fcitx5 test peer.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "common/fields.h"
#include "common/native_line_server.h"
#include "common/runtime_endpoint.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "host/commit_request.h"
#include "host/tests/health_test_loop.h"
#include "host/tests/host_lease_wait.h"
#include "host/tests/own_host_folder.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/peers/notify_socket.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using Peers::FrontEndPeerProcess;

const auto kPatience = ::Tesselink::Testing::scaled_deadline(20s);
const std::string kToken = "0123456789abcdef00000000000000ff";
const std::string kContext = "000000000000000000000000000c0de1";
constexpr int kSpace = 0x20;
constexpr int kEscape = 0xff1b;

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon - start));
        if (colon == std::string::npos) return fields;
        start = colon + 1;
    }
}

bool wait_for_lease(const std::filesystem::path& directory) {
    return Testing::wait_for_lease(directory, kPatience);
}

using Peers::NotifySocket;

class HostProcess : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = runtime_.path() + "-data";
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
        if (!own_host_.empty()) std::filesystem::remove_all(own_host_.parent_path(), ignored);
    }

    // From here on the hosts this test starts run from a folder of its own beside the
    // data root (make_own_host_folder), so that what other tests do in the build root
    // cannot wake them: for the tests that count every wake-up of the host.
    void run_host_from_own_folder() {
        own_host_ =
            Testing::make_own_host_folder(TESSELINK_HOST_EXECUTABLE, runtime_.path() + "-bin");
        ASSERT_FALSE(own_host_.empty()) << "no folder of its own for the host";
    }
    // The executable the hosts of this test run from.
    [[nodiscard]] std::filesystem::path host_executable() const {
        return own_host_.empty() ? std::filesystem::path(TESSELINK_HOST_EXECUTABLE) : own_host_;
    }

    std::unique_ptr<FrontEndPeerProcess> launch(const std::vector<std::string>& arguments) const {
        return std::make_unique<FrontEndPeerProcess>(host_executable().string(), arguments);
    }

    // A host that runs and has published its lease.
    std::unique_ptr<FrontEndPeerProcess> start_host() {
        auto host = launch({"--graphical-session"});
        EXPECT_TRUE(host->started());
        EXPECT_TRUE(wait_for_lease(runtime_.subdirectory()));
        return host;
    }

    static std::unique_ptr<FrontEndPeerProcess> attach_peer() {
        return std::make_unique<FrontEndPeerProcess>(TESSELINK_FCITX5_PEER_EXECUTABLE,
                                                     std::vector<std::string>{});
    }

    // Keeps the front end's connection alive with pings (the host drops a front end
    // that is silent for 1.2 s) until `done` holds; false when it never did.
    static bool ping_until(FrontEndPeerProcess& peer, const std::function<bool()>& done,
                           std::chrono::steady_clock::duration patience = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            if (!peer.command("send NATIVE_PING")) return false;
            (void)read_until(peer, "NATIVE_PONG");
            std::this_thread::sleep_for(50ms);
        }
        return done();
    }

    // From now on the front end pings whenever it has sent nothing for 400 ms, as a
    // real one does, and hides the answers: for tests whose checks (xwd, xdotool) may
    // take longer than the host's patience on a loaded machine.
    static void keep_alive(FrontEndPeerProcess& peer) {
        EXPECT_TRUE(peer.command("keep-alive 400"));
    }

    // The input method activated in an editor whose one-pixel caret, 20 pixels high,
    // ends at (left, bottom), as a front end says when the editor takes focus.
    static bool activate_at_caret(FrontEndPeerProcess& peer, std::int32_t left,
                                  std::int32_t bottom) {
        return peer.command("send IME_ACTIVATED:1") &&
               peer.command("send CAND_ANCHOR2:1:" + kContext + ":" + std::to_string(left) + ":" +
                            std::to_string(bottom - 20) + ":" + std::to_string(left + 1) + ":" +
                            std::to_string(bottom) + ":1:1:1:1");
    }

    // Lines up to and including the first that starts with `prefix`.
    static std::vector<std::string> read_until(FrontEndPeerProcess& peer, std::string_view prefix) {
        std::vector<std::string> lines;
        while (auto line = peer.read_line(kPatience)) {
            lines.push_back(*line);
            if (line->starts_with(prefix)) return lines;
        }
        ADD_FAILURE() << "no line starting with " << prefix;
        return lines;
    }

    // The last line read, or "" when none came (the failure is already reported).
    static std::string last_of(const std::vector<std::string>& lines) {
        return lines.empty() ? std::string() : lines.back();
    }

    // Says hello and binds the input context; the host generation comes back.
    static std::string handshake(FrontEndPeerProcess& peer) {
        EXPECT_TRUE(peer.command("send NATIVE_HELLO:1:" + kToken));
        const auto ready = peer.read_line(kPatience);
        EXPECT_TRUE(ready.has_value());
        if (!ready) return {};
        const auto fields = split(*ready);
        EXPECT_EQ(fields.size(), 5u) << *ready;
        EXPECT_EQ(fields[0] + ":" + fields[1], "NATIVE_READY:1");
        EXPECT_EQ(fields.back(), kToken);
        EXPECT_TRUE(peer.command("send INPUT_CONTEXT:" + kContext));
        (void)read_until(peer, "CANDIDATE_PREEDIT:");
        return fields.size() > 2 ? fields[2] : std::string();
    }

    // One key press or release; the lines the host sent for it, its KEY_RESULT last.
    std::vector<std::string> key(FrontEndPeerProcess& peer, const std::string& generation,
                                 int keysym, bool pressed, int state = 0) {
        const std::string number = std::to_string(++sequence_);
        EXPECT_TRUE(peer.command("send KEY_TXN:" + number + ":" + kContext + ":" + generation +
                                 ":" + std::to_string(keysym) + ":" + std::to_string(state) + ":" +
                                 (pressed ? "1" : "0") + ":0"));
        return read_until(peer, "KEY_RESULT:" + number + ":");
    }

    std::vector<std::string> tap(FrontEndPeerProcess& peer, const std::string& generation,
                                 int keysym) {
        auto lines = key(peer, generation, keysym, true);
        const auto released = key(peer, generation, keysym, false);
        lines.insert(lines.end(), released.begin(), released.end());
        return lines;
    }

    // The commit request carried by a KEY_RESULT line, its payload and the text.
    struct Commit {
        std::string payload;
        std::string text;
    };
    static std::optional<Commit> commit_of(const std::string& key_result) {
        const auto fields = split(key_result);
        if (fields.size() != 5 || fields[4].empty()) return std::nullopt;
        const auto line =
            base64_decode(std::u16string(fields[4].begin(), fields[4].end()), 0x20000);
        if (!line) return std::nullopt;
        const auto request = parse_commit_request(std::u16string(line->begin(), line->end()));
        if (!request) return std::nullopt;
        return Commit{fields[4], request->text};
    }

    // The preedit and first candidate of the last snapshot among `lines`.
    static std::pair<std::string, std::string> snapshot_head(
        const std::vector<std::string>& lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (!it->starts_with("CANDIDATE_SNAPSHOT:")) continue;
            const auto fields = split(*it);
            if (fields.size() < 22) continue;
            return {fields[13], fields[21]};
        }
        return {};
    }

    // Taps every key of `text`; the lines the host sent for them.
    std::vector<std::string> type(FrontEndPeerProcess& peer, const std::string& generation,
                                  std::string_view text) {
        std::vector<std::string> lines;
        for (const char c : text) {
            const auto sent = tap(peer, generation, static_cast<unsigned char>(c));
            lines.insert(lines.end(), sent.begin(), sent.end());
        }
        return lines;
    }

    void commit_and_acknowledge(FrontEndPeerProcess& peer, const std::string& generation,
                                int keysym, const std::string& want) {
        const auto pressed = key(peer, generation, keysym, true);
        ASSERT_FALSE(pressed.empty());
        const auto commit = commit_of(last_of(pressed));
        ASSERT_TRUE(commit.has_value()) << last_of(pressed);
        EXPECT_EQ(commit->text, want);
        ASSERT_TRUE(peer.command("send COMMIT_ACK:" + commit->payload + ":1:1"));
        EXPECT_EQ(last_of(read_until(peer, "COMMIT_BARRIER:")),
                  "COMMIT_BARRIER:" + commit->payload);
        (void)key(peer, generation, keysym, false);
    }

    Testing::ScopedRuntimeDirectory runtime_;
    std::string data_;
    std::filesystem::path own_host_;  // empty: the built host where the build put it
    std::uint64_t sequence_ = 0;
};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A field of /proc/<pid>/status in MiB; none when it cannot be read.
[[maybe_unused]] std::optional<double> status_mib(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(std::string(field) + ":"))
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return std::nullopt;
}

// From now on VmHWM counts from the process's present resident size.
[[maybe_unused]] void reset_peak_memory(pid_t pid) {
    std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// The file's text once it differs from `before`; `before` when it never did.
[[maybe_unused]] std::string changed_text(const std::filesystem::path& path,
                                          const std::string& before) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const std::string now = file_text(path); now != before) return now;
        std::this_thread::sleep_for(10ms);
    }
    return before;
}

}  // namespace
}  // namespace Tesselink::Linux
