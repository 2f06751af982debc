/*
 * Drives the fcitx5 peer program against a bare Unix socket that plays the host, and checks the
 * frames it sends, the lines it prints and its exit status. spawn() starts the peer with its first
 * commands as arguments and accepts its connection into client_fd_. Later commands go through
 * command(), while read_to_end() and write_bytes() work on the host's end. Reading to the end
 * needs the other side closed first, by a peer that quits or fails or by the new owner of its
 * connection. The last tests cover starting a program and its end with its parent.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/line_frame.h"
#include "tests/peers/direct_front_end.h"
#include "tests/peers/frame_reader.h"
#include "tests/peers/front_end_peer_process.h"

namespace Tesselink::Peers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
constexpr auto kTimeout = 10s;

// Only for lines that encode_frame accepts, as its result is dereferenced directly.
std::string frame(std::u16string_view line) {
    return *Linux::encode_frame(line, true);
}

// A plain listening socket standing in for the host, without its checks.
class Fcitx5Peer : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tl-peer-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/host.sock";
        listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        ASSERT_EQ(bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The socket listens before a peer is started, so the peer can connect before spawn() gets
        // to accept4.
        ASSERT_EQ(listen(listen_fd_, 4), 0);
    }
    void TearDown() override {
        // A test that closes the connection itself sets client_fd_ to -1, so that the number,
        // which may be in use again, is not closed twice.
        if (client_fd_ >= 0) close(client_fd_);
        close(listen_fd_);
        fs::remove_all(dir_);
    }

    // Holds one connection at a time: a test that spawns again must first close client_fd_, which
    // is overwritten here.
    std::unique_ptr<FrontEndPeerProcess> spawn(const Strings& commands) {
        Strings arguments = {"--socket", path_};
        arguments.insert(arguments.end(), commands.begin(), commands.end());
        auto peer = std::make_unique<FrontEndPeerProcess>(TESSELINK_FCITX5_PEER, arguments);
        EXPECT_TRUE(peer->started());
        // accept4 would block for good if the peer never connected; the poll puts a limit on that
        // wait.
        pollfd watch{listen_fd_, POLLIN, 0};
        EXPECT_EQ(poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(kTimeout).count())),
                  1);
        client_fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(client_fd_, 0);
        return peer;
    }

    // Everything the peer sent until it closed the connection.
    std::string read_to_end() {
        std::string bytes;
        char chunk[4096];
        for (;;) {
            // The timeout starts anew with each chunk, so it limits the silence between chunks and
            // not the whole transfer.
            pollfd watch{client_fd_, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(std::chrono::milliseconds(kTimeout).count())) !=
                1) {
                ADD_FAILURE() << "the peer did not close";
                return bytes;
            }
            const ssize_t n = read(client_fd_, chunk, sizeof chunk);
            if (n <= 0) return bytes;
            bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void write_bytes(std::string_view bytes) {
        ASSERT_EQ(write(client_fd_, bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

    std::string dir_;
    std::string path_;
    int listen_fd_ = -1;
    int client_fd_ = -1;
};

TEST_F(Fcitx5Peer, SendsTheFramesItIsToldTo) {
    // Commands given as arguments run before those sent with command(), which fixes the order of
    // the expected bytes.
    auto peer = spawn({"send hello", "burst 3 x"});
    ASSERT_TRUE(peer->command("send-priority KEY_RESULT2:1"));
    ASSERT_TRUE(peer->command("raw 01 02ff"));
    ASSERT_TRUE(peer->command("send \xe4\xb8\xad"));
    ASSERT_TRUE(peer->command("quit"));
    // "burst 3 x" numbers its lines from 1, giving x1 to x3. "raw" skips the space between the
    // pairs and sends the three bytes without a frame around them.
    EXPECT_EQ(read_to_end(), frame(u"hello") + frame(u"x1") + frame(u"x2") + frame(u"x3") +
                                 frame(u"KEY_RESULT2:1") + std::string("\x01\x02\xff") +
                                 frame(u"\u4e2d"));
    EXPECT_EQ(peer->wait_exit(kTimeout), 0);
}

TEST_F(Fcitx5Peer, PrintsEveryLineTheHostSends) {
    auto peer = spawn({});
    const std::string frames = frame(u"one") + frame(u"\u4e2d\u6587") + frame(u"COMMIT_ACK2:1");
    // Split inside a header and inside a payload.
    write_bytes(frames.substr(0, 2));
    write_bytes(frames.substr(2, 7));
    write_bytes(frames.substr(9));
    EXPECT_EQ(peer->read_line(kTimeout), "one");
    EXPECT_EQ(peer->read_line(kTimeout), "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(peer->read_line(kTimeout), "COMMIT_ACK2:1");
    ASSERT_TRUE(peer->command("echo marker"));
    EXPECT_EQ(peer->read_line(kTimeout), "marker");
    close(client_fd_);
    client_fd_ = -1;
    // When the host hangs up, the peer's output ends and it exits with 0, unlike the 2 it gives
    // for a broken frame.
    EXPECT_EQ(peer->read_line(kTimeout), std::nullopt);
    EXPECT_EQ(peer->wait_exit(kTimeout), 0);
}

// Like a real front end it keeps the connection alive; the test driving it sees only
// the pong to its own ping, however the two kinds of ping interleave.
TEST_F(Fcitx5Peer, KeepsTheConnectionAliveAndHidesThePongsToItsOwnPings) {
    auto peer = spawn({"keep-alive 30"});
    // Lives outside the lambda so that a frame split between two reads, or two calls, is still put
    // together.
    FrameReader reader;
    int pings = 0;
    // Reads pings until `enough` holds or nothing came for `quiet`.
    const auto read_pings = [&](std::chrono::milliseconds quiet, const auto& enough) {
        // `enough` is checked only between reads, so `pings` can end up higher than the number
        // asked for.
        while (!enough()) {
            pollfd watch{client_fd_, POLLIN, 0};
            if (poll(&watch, 1, static_cast<int>(quiet.count())) != 1) return;
            char chunk[4096];
            const ssize_t n = read(client_fd_, chunk, sizeof chunk);
            if (n <= 0) return;
            reader.append(std::string_view(chunk, static_cast<std::size_t>(n)));
            std::u16string line;
            while (reader.next(line) == FrameReader::Status::line) {
                EXPECT_EQ(line, u"NATIVE_PING");
                ++pings;
            }
        }
    };
    read_pings(kTimeout, [&] { return pings >= 2; });
    ASSERT_GE(pings, 2) << "nothing sent for 30 ms brings a ping";
    // The test's ping looks the same on the wire as the keep-alive ones, so only the count can
    // show that it arrived.
    const int before = pings;
    ASSERT_TRUE(peer->command("send NATIVE_PING"));
    ASSERT_TRUE(peer->command("keep-alive 0"));
    // With keep-alive off, 300 ms of silence means that no ping is still on its way. The condition
    // is false so that only the silence ends the loop.
    read_pings(300ms, [] { return false; });
    EXPECT_GT(pings, before);
    // Each ping gets its pong. With two keep-alive pings and the test's own that makes three
    // pongs, of which the peer may print one.
    for (int i = 0; i < pings; ++i) write_bytes(frame(u"NATIVE_PONG"));
    write_bytes(frame(u"marker"));
    EXPECT_EQ(peer->read_line(kTimeout), "NATIVE_PONG");
    // Reading the marker directly after that one pong proves that the others were swallowed and
    // not merely late.
    EXPECT_EQ(peer->read_line(kTimeout), "marker") << "one pong answers the test's ping";
}

TEST_F(Fcitx5Peer, HoldsReceivedLinesWhilePaused) {
    auto peer = spawn({"pause"});
    // The frame is written before the echo is asked for, yet "paused" has to be printed first and
    // "later" only after the resume.
    write_bytes(frame(u"later"));
    ASSERT_TRUE(peer->command("echo paused"));
    EXPECT_EQ(peer->read_line(kTimeout), "paused");
    ASSERT_TRUE(peer->command("resume"));
    EXPECT_EQ(peer->read_line(kTimeout), "later");
}

TEST_F(Fcitx5Peer, FailsOnCommandsItCannotCarryOut) {
    struct Case {
        const char* name;
        std::string command;
    };
    // The kind of frame must fit the line, so KEY_RESULT2:1 is refused by "send" and hello by
    // "send-priority". "012" fails because its last byte lacks a digit.
    const Case cases[] = {
        {"priority line in a normal frame", "send KEY_RESULT2:1"},
        {"normal line in a priority frame", "send-priority hello"},
        {"empty line", "send "},
        {"unknown command", "shout hello"},
        {"bad hexadecimal", "raw 0g"},
        {"odd hexadecimal", "raw 012"},
        {"burst without count", "burst x y"},
        {"hand-over to nobody", "hand-over /nonexistent/hand-over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The command is passed at the start, so the peer connects first and then fails while
        // carrying it out.
        auto peer = spawn({c.command});
        EXPECT_EQ(peer->wait_exit(kTimeout), 1);
        // The peer has exited, so this read ends; an empty result shows that no part of a frame
        // went out before the failure.
        EXPECT_EQ(read_to_end(), "");
        close(client_fd_);
        client_fd_ = -1;
    }
}

TEST_F(Fcitx5Peer, HandsItsConnectionOverAndLeavesItOpen) {
    auto peer = spawn({"send before"});
    auto front_end = DirectFrontEnd::take_over(*peer, dir_);
    ASSERT_TRUE(front_end.has_value());
    ASSERT_TRUE(front_end->send("after"));
    // Written after the hand-over, so only the new owner can be the one to read it.
    write_bytes(frame(u"to the new owner"));
    EXPECT_EQ(front_end->read_line(kTimeout), "to the new owner");
    // read_to_end() returns only when no descriptor for the peer's end is open any more, so this
    // also checks that the peer kept no copy.
    front_end.reset();
    EXPECT_EQ(read_to_end(), frame(u"before") + frame(u"after"));
}

TEST_F(Fcitx5Peer, KeepsAConnectionWithAHalfReadFrame) {
    auto peer = spawn({});
    // Five bytes are less than the whole frame, so the peer is left waiting for the rest.
    write_bytes(frame(u"whole").substr(0, 5));
    ASSERT_TRUE(peer->command("echo sent"));
    ASSERT_EQ(peer->read_line(kTimeout), "sent");
    // The peer reads what arrives in its own time; wait until it holds the part.
    ASSERT_TRUE(peer->command("unread"));
    ASSERT_EQ(peer->read_line(kTimeout), "unread 0");
    // A new owner would begin reading in the middle of the frame, so the take-over has to fail.
    EXPECT_FALSE(DirectFrontEnd::take_over(*peer, dir_).has_value());
}

TEST_F(Fcitx5Peer, FailsOnABrokenFrameFromTheHost) {
    auto peer = spawn({});
    // The length 4 is given because the string would otherwise end at its first zero byte and be
    // empty.
    write_bytes(frame(u"fine") + std::string("\x00\x00\x00\x00", 4));
    EXPECT_EQ(peer->read_line(kTimeout), "fine");
    // Status 2 stands for a broken frame and is distinct from the 1 of a failed command; the good
    // line before it is still printed.
    EXPECT_EQ(peer->wait_exit(kTimeout), 2);
}

TEST(Fcitx5PeerStart, FailsWithoutAHost) {
    FrontEndPeerProcess peer(TESSELINK_FCITX5_PEER, {"--socket", "/nonexistent/host.sock"});
    // The program itself runs, so started() is true; the missing host shows only in its exit
    // status.
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.wait_exit(kTimeout), 1);
}

TEST(Fcitx5PeerStart, AnExecutableThatCannotRunIsNotStarted) {
    FrontEndPeerProcess peer("/nonexistent/fcitx5", {});
    EXPECT_FALSE(peer.started());
}

// Running, as opposed to gone or a zombie nobody has reaped yet.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat file or an empty one means that the process is gone.
    if (!std::getline(stat, line)) return false;
    // The program name stands in parentheses and may contain some itself, so the last one is
    // searched for. In "42 (sleep) S 1" it is at index 9 and the state letter at 11.
    const auto close_paren = line.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < line.size() &&
           line[close_paren + 2] != 'Z' && line[close_paren + 2] != 'X';
}

// A started program dies with the process that started it, so an aborted test
// binary leaves no host running behind it.
TEST(Fcitx5PeerStart, AStartedProgramDiesWithItsParent) {
    // O_CLOEXEC keeps the pipe out of the sleeper, which would otherwise hold the write end open
    // after the middle process is gone.
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    // The middle process becomes the sleeper's parent, so its exit can be observed from here while
    // the test binary lives on.
    const pid_t middle = fork();
    if (middle == 0) {
        FrontEndPeerProcess sleeper("/bin/sleep", {"600"});
        const pid_t pid = sleeper.started() ? sleeper.pid() : -1;
        (void)!write(report[1], &pid, sizeof pid);
        _exit(0);  // no destructor runs: only the death signal can end the sleeper
    }
    // With this copy closed, the read below meets the end of the pipe and fails, instead of
    // hanging, if the middle process dies without reporting.
    close(report[1]);
    pid_t sleeper = -1;
    ASSERT_EQ(read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
    close(report[0]);
    int status = 0;
    // Returns once the middle process has exited, which is the moment the sleeper loses its
    // parent.
    ASSERT_EQ(waitpid(middle, &status, 0), middle);
    // A reported -1 means that the sleeper never started; running() would call it gone and the
    // test would pass for nothing.
    ASSERT_GT(sleeper, 0);
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    // The sleeper is no child of this process, so waitpid cannot be used on it; its state is
    // polled until the signal has taken effect.
    while (running(sleeper) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(running(sleeper)) << "the program outlived its parent";
    // After a failure this ends the sleeper, which would otherwise stay for up to 600 seconds.
    if (running(sleeper)) kill(sleeper, SIGKILL);
}

}  // namespace
}  // namespace Tesselink::Peers
