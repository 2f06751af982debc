// The real TesselinkHost under a burst of keys from a front end that reads its
// answers at its own pace, over the host's own socket: the fcitx5 test peer
// connects and says hello, then hands the connection to the test.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "host/tests/health_test_loop.h"
#include "host/tests/host_lease_wait.h"
#include "tests/peers/direct_front_end.h"
#include "tests/peers/frame_reader.h"
#include "tests/peers/front_end_peer_process.h"

namespace Tesselink::Linux {
namespace {

using namespace std::chrono_literals;
using Peers::DirectFrontEnd;
using Peers::FrontEndPeerProcess;

const auto kPatience = Testing::kPatience;
const std::string kToken = "0123456789abcdef00000000000000ff";
const std::string kContext = "000000000000000000000000000c0de1";
// "zhuoni" typed, then Escape: a composition with candidates, and no commit.
constexpr int kKeys[] = {'z', 'h', 'u', 'o', 'n', 'i', 0xff1b};

bool wait_for_lease(const std::filesystem::path& directory) {
    return Testing::wait_for_lease(directory, kPatience);
}

class HostKeyBurst : public ::testing::Test {
protected:
    void SetUp() override {
        data_ = runtime_.path() + "-data";
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        host_ = std::make_unique<FrontEndPeerProcess>(
            TESSELINK_HOST_EXECUTABLE, std::vector<std::string>{"--graphical-session"});
        ASSERT_TRUE(host_->started());
        ASSERT_TRUE(wait_for_lease(runtime_.subdirectory()));
    }
    void TearDown() override {
        host_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
    }

    // A front end the host has greeted, driven by the test; the host generation
    // goes to `generation`.
    std::optional<DirectFrontEnd> greeted_front_end() {
        FrontEndPeerProcess peer(TESSELINK_FCITX5_PEER_EXECUTABLE, {});
        if (!peer.command("send NATIVE_HELLO:1:" + kToken)) return std::nullopt;
        const auto ready = peer.read_line(kPatience);
        if (!ready || !ready->starts_with("NATIVE_READY:1:") || ready->size() < 15 + 32) {
            ADD_FAILURE() << "no NATIVE_READY";
            return std::nullopt;
        }
        generation_ = ready->substr(15, 32);
        if (!peer.command("send INPUT_CONTEXT:" + kContext)) return std::nullopt;
        while (auto line = peer.read_line(kPatience)) {
            if (line->starts_with("CANDIDATE_PREEDIT:")) break;
        }
        // Nothing half read is left behind: the peer refuses to hand over otherwise.
        if (!peer.command("pause")) return std::nullopt;
        return DirectFrontEnd::take_over(peer, runtime_.path());
    }

    // Key transaction n: presses and releases of kKeys in turn.
    std::string key_frame(int n) const {
        const int keysym = kKeys[((n - 1) / 2) % std::size(kKeys)];
        const char* pressed = n % 2 == 1 ? "1" : "0";
        return DirectFrontEnd::frame("KEY_TXN:" + std::to_string(n) + ":" + kContext + ":" +
                                     generation_ + ":" + std::to_string(keysym) + ":0:" + pressed +
                                     ":0");
    }
    std::string burst(int count) const {
        std::string bytes;
        for (int n = 1; n <= count; ++n) bytes += key_frame(n);
        return bytes;
    }

    Testing::ScopedRuntimeDirectory runtime_;
    std::string data_;
    std::unique_ptr<FrontEndPeerProcess> host_;
    std::string generation_;
};

TEST_F(HostKeyBurst, EveryKeyIsAnsweredInOrderWhateverThePaceOfTheReader) {
    struct Case {
        const char* name;
        int keys;
        int pause_every;  // key results read between pauses of 200 ms; 0: none
    };
    const Case cases[] = {
        {"written at once while reading", 2'000, 0},
        {"a reader that pauses 200 ms every 100 answers", 500, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto front_end = greeted_front_end();
        ASSERT_TRUE(front_end.has_value());
        const std::string bytes = burst(c.keys);
        bool written = false;
        std::thread writer([&] { written = front_end->write_bytes(bytes); });
        int answered = 0;
        while (answered < c.keys) {
            const auto line = front_end->read_line(kPatience);
            if (!line) break;
            if (!line->starts_with("KEY_RESULT:")) continue;
            const std::string want = "KEY_RESULT:" + std::to_string(answered + 1) + ":";
            if (!line->starts_with(want)) {
                ADD_FAILURE() << "got " << line->substr(0, 40) << " instead of " << want;
                break;
            }
            ++answered;
            if (c.pause_every != 0 && answered % c.pause_every == 0)
                std::this_thread::sleep_for(200ms);
        }
        if (answered != c.keys) ::shutdown(front_end->fd(), SHUT_RDWR);
        writer.join();
        ASSERT_EQ(answered, c.keys)
            << (front_end->closed() ? "the host closed the connection" : "an answer did not come");
        EXPECT_TRUE(written);
        // The same connection still answers.
        ASSERT_TRUE(front_end->send("NATIVE_PING"));
        std::optional<std::string> line;
        while ((line = front_end->read_line(kPatience)) && *line != "NATIVE_PONG") {
        }
        EXPECT_EQ(line, "NATIVE_PONG");
    }
}

TEST_F(HostKeyBurst, TheAnswerToAKeyComesInOneRead) {
    auto front_end = greeted_front_end();
    ASSERT_TRUE(front_end.has_value());
    // Whatever came before the keys, up to the host's answer to a ping.
    ASSERT_TRUE(front_end->send("NATIVE_PING"));
    std::optional<std::string> line;
    while ((line = front_end->read_line(kPatience)) && *line != "NATIVE_PONG") {
    }
    ASSERT_EQ(line, "NATIVE_PONG");

    Peers::FrameReader reader;
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // The next key only once the answer to the last one is complete.
        ASSERT_TRUE(front_end->write_bytes(key_frame(n)));
        pollfd entry{front_end->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, 20'000), 1);
        char chunk[65536];
        const ssize_t got = ::recv(front_end->fd(), chunk, sizeof chunk, 0);
        ASSERT_GT(got, 0);
        reader.append(std::string_view(chunk, static_cast<std::size_t>(got)));
        std::vector<std::string> lines;
        std::u16string answer;
        while (reader.next(answer) == Peers::FrameReader::Status::line)
            lines.push_back(Storage::encode_utf8(answer));
        EXPECT_EQ(reader.buffered(), 0u) << "the first read ended inside a frame";
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("KEY_RESULT:" + std::to_string(n) + ":"))
            << "the answer came in pieces: " << lines.back().substr(0, 40);
        // A press changes the composition: its lines come before the result.
        if (n % 2 == 1) {
            EXPECT_GE(lines.size(), 5u);
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
