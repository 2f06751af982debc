#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/runtime_endpoint.h"
#include "speech/stream/stream_client.h"
#include "speech/tests/owner_loop.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::NativeAsr {
namespace {

using namespace std::chrono_literals;
using Asr::Testing::OwnerLoop;

constexpr auto kLineWait = 20s;

// Completions as they arrive, with the thread each ran on.
class Replies {
public:
    explicit Replies(const OwnerLoop& owner) : owner_(owner) {}

    Client::Completion completion() {
        return [this](const StreamReply& reply) {
            const std::lock_guard lock(mutex_);
            replies_.push_back(reply);
            on_owner_.push_back(owner_.on_loop());
            changed_.notify_all();
        };
    }
    // The n-th reply (from 0), waiting for it.
    std::optional<StreamReply> wait(std::size_t n) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, kLineWait, [&] { return replies_.size() > n; })) {
            return std::nullopt;
        }
        EXPECT_TRUE(on_owner_[n]) << "completion " << n << " ran off the owner thread";
        return replies_[n];
    }
    std::size_t count() {
        const std::lock_guard lock(mutex_);
        return replies_.size();
    }

private:
    const OwnerLoop& owner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<StreamReply> replies_;
    std::vector<bool> on_owner_;
};

StreamRequest request(StreamOp op, std::u16string session = u"s1") {
    StreamRequest r;
    r.op = op;
    r.session = std::move(session);
    r.text = u"hello";
    return r;
}

ClientConfiguration configuration(std::int32_t timeout_ms = 1500) {
    return {"", "fcitx5", -1, timeout_ms};
}

// The fcitx5 double serving the speech stream from a script.
class StreamPeer {
public:
    explicit StreamPeer(const std::string& script,
                        const std::string& executable = TESSELINK_FCITX5_PEER) {
        const std::filesystem::path path = dir_.path() / "script";
        std::ofstream(path) << script;
        process_.emplace(executable, std::vector<std::string>{"--speech-stream", path.string()});
        listening_ = process_->started() && process_->read_line(kLineWait) == "listening";
    }
    [[nodiscard]] bool listening() const { return listening_; }
    // The next logged line, "" when none came.
    std::string line() { return process_->read_line(kLineWait).value_or(""); }
    // The next line that starts with "request ", skipping refused connections.
    std::string next_request() {
        for (;;) {
            const std::string l = line();
            if (l.empty() || l.starts_with("request ")) {
                return l;
            }
        }
    }

private:
    Testing::TempDir dir_{"tl-stream"};
    std::optional<Peers::FrontEndPeerProcess> process_;
    bool listening_ = false;
};

class StreamClientTest : public ::testing::Test {
protected:
    Testing::PrivateRuntimeDir runtime_;
    OwnerLoop owner_;
    Replies replies_{owner_};
    Client::Post post() {
        return [this](std::function<void()> task) { return owner_.post(std::move(task)); };
    }
};

TEST_F(StreamClientTest, NumbersRequestsAndReadsTheirReplies) {
    StreamPeer peer("heartbeat has_target=1 target_app_name=%E7%BC%96 crlf=1 bom=1\n");
    ASSERT_TRUE(peer.listening());
    Client client(post(), configuration());

    client.submit(request(StreamOp::heartbeat), replies_.completion());
    const std::optional<StreamReply> first = replies_.wait(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ok);
    EXPECT_EQ(first->request_id, u"000001");
    EXPECT_TRUE(first->has_target);
    EXPECT_EQ(first->target_app_name, u"编");
    EXPECT_TRUE(peer.line().starts_with("request heartbeat session=s1 id=000001 text= mono_ns="));

    client.submit(request(StreamOp::update), replies_.completion());
    ASSERT_TRUE(replies_.wait(1));
    EXPECT_EQ(replies_.wait(1)->request_id, u"000002");
    EXPECT_TRUE(peer.line().starts_with("request update session=s1 id=000002 text=hello "));

    client.set_next_request_number(1000000);
    client.submit(request(StreamOp::close), replies_.completion());
    ASSERT_TRUE(replies_.wait(2));
    EXPECT_EQ(replies_.wait(2)->request_id, u"1000000");
    EXPECT_TRUE(peer.line().starts_with("request close session=s1 id=1000000 "));
}

TEST_F(StreamClientTest, ASecondRequestWhileBusyIsRefusedAtOnce) {
    StreamPeer peer("");
    ASSERT_TRUE(peer.listening());
    Client client(post(), configuration());
    owner_.hold(true);  // the first answer cannot be handed over, so the client stays busy
    client.submit(request(StreamOp::heartbeat), replies_.completion());

    std::optional<StreamReply> refused;
    client.submit(request(StreamOp::update), [&refused](const StreamReply& r) { refused = r; });
    ASSERT_TRUE(refused);  // called before submit returned
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->raw_json, "{}");
    EXPECT_FALSE(refused->write_receipt_unknown);

    owner_.hold(false);
    const std::optional<StreamReply> first = replies_.wait(0);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->ok);
    EXPECT_EQ(first->request_id, u"000001");
}

TEST_F(StreamClientTest, AnOutOfRangeTimeoutNeverConnects) {
    StreamPeer peer("");
    ASSERT_TRUE(peer.listening());
    for (const std::int32_t timeout : {0, 1501, -1}) {
        SCOPED_TRACE(timeout);
        Client client(post(), configuration(timeout));
        Replies replies(owner_);
        client.submit(request(StreamOp::heartbeat, u"refused"), replies.completion());
        const std::optional<StreamReply> reply = replies.wait(0);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
    }
    Client good(post(), configuration());
    good.submit(request(StreamOp::heartbeat, u"good"), replies_.completion());
    ASSERT_TRUE(replies_.wait(0));
    EXPECT_TRUE(peer.line().starts_with("request heartbeat session=good "));
}

TEST_F(StreamClientTest, WithoutAServerTheReceiptIsKnown) {
    Client client(post(), configuration());
    client.submit(request(StreamOp::update), replies_.completion());
    const std::optional<StreamReply> reply = replies_.wait(0);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_FALSE(reply->write_receipt_unknown);
    EXPECT_EQ(reply->raw_json, "{}");
}

struct PeerRow {
    const char* name;
    std::string script;
    StreamOp op;
    bool ok;
    bool receipt_unknown;
};

TEST_F(StreamClientTest, MisbehavingServersFailTheExchange) {
    const std::vector<PeerRow> rows = {
        {"end closed", "end close=1\n", StreamOp::end, false, true},
        {"update closed", "update close=1\n", StreamOp::update, false, true},
        {"heartbeat closed", "heartbeat close=1\n", StreamOp::heartbeat, false, false},
        {"31 foreign lines", "heartbeat foreign=31\n", StreamOp::heartbeat, true, false},
        {"32 foreign lines", "end foreign=32\n", StreamOp::end, false, true},
        {"an invalid line first", "finish invalid=1\n", StreamOp::finish, false, false},
        {"past the deadline", "update delay_ms=2000\n", StreamOp::update, false, true},
        {"ok false", "cancel ok=0 error=busy\n", StreamOp::cancel, false, false},
    };
    for (const PeerRow& row : rows) {
        SCOPED_TRACE(row.name);
        StreamPeer peer(row.script);
        ASSERT_TRUE(peer.listening());
        Client client(post(),
                      configuration(row.name == std::string("past the deadline") ? 200 : 1500));
        Replies replies(owner_);
        client.submit(request(row.op), replies.completion());
        const std::optional<StreamReply> reply = replies.wait(0);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->ok, row.ok);
        EXPECT_EQ(reply->write_receipt_unknown, row.receipt_unknown);
        EXPECT_TRUE(peer.line().starts_with("request "));
    }
}

// A copy of the double under another file name, started from there.
struct CopiedPeer {
    Testing::TempDir dir{"tl-peer"};
    std::filesystem::path executable;
    explicit CopiedPeer(const char* name) : executable(dir.path() / name) {
        std::filesystem::copy_file(TESSELINK_FCITX5_PEER, executable);
    }
};

TEST_F(StreamClientTest, APeerWithAnotherExecutableGetsNoFrame) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "fcitx5 (deleted)" : "fcitx5-other");
        CopiedPeer copy(deleted ? "fcitx5" : "fcitx5-other");
        StreamPeer peer("", copy.executable.string());
        ASSERT_TRUE(peer.listening());
        if (deleted) {
            std::filesystem::remove(copy.executable);
        }
        Client client(post(), configuration());
        Replies replies(owner_);
        client.submit(request(StreamOp::heartbeat), replies.completion());
        const std::optional<StreamReply> reply = replies.wait(0);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(reply->ok);
        EXPECT_EQ(peer.line(), "bad-frame");  // the connection closed before any byte
    }
}

TEST_F(StreamClientTest, APeerOfAnotherUserGetsNoFrame) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    const std::optional<std::string> path =
        runtime_endpoint_path("Tesselink_ASR_Stream_v1_" + std::to_string(::getuid()));
    ASSERT_TRUE(path);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Bound here, listening as nobody: the peer credentials are taken at listen.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path->data(), path->size());
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 1) != 0) {
            ::_exit(2);
        }
        const char ready = 'r';
        if (::write(report[1], &ready, 1) != 1) ::_exit(2);
        const int connection = ::accept(listener, nullptr, nullptr);
        char buffer[64];
        long total = 0;
        for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) total += n;
        const char received = total == 0 ? '0' : '1';
        ::_exit(::write(report[1], &received, 1) == 1 ? 0 : 2);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);

    Client client(post(), configuration());
    client.submit(request(StreamOp::heartbeat), replies_.completion());
    const std::optional<StreamReply> reply = replies_.wait(0);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    char received = 0;
    EXPECT_EQ(::read(report[0], &received, 1), 1);
    EXPECT_EQ(received, '0');
    ::close(report[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

TEST_F(StreamClientTest, DestructionMidRequestReturnsWithoutACompletion) {
    StreamPeer peer("heartbeat delay_ms=60000\n");
    ASSERT_TRUE(peer.listening());
    std::optional<Client> client;
    client.emplace(post(), configuration());
    client->submit(request(StreamOp::heartbeat), replies_.completion());
    ASSERT_TRUE(peer.line().starts_with("request heartbeat "));
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    owner_.settle();
    EXPECT_EQ(replies_.count(), 0u);
    // The wake descriptor ends the wait; the exchange's own deadline is 1500 ms.
    EXPECT_LT(took, 1500ms);
}

TEST_F(StreamClientTest, CancelFailsTheRequestInFlightAndTheAcceptedOne) {
    StreamPeer peer("heartbeat delay_ms=60000\n");
    ASSERT_TRUE(peer.listening());
    Client client(post(), configuration());
    client.submit(request(StreamOp::heartbeat, u"flight"), replies_.completion());
    ASSERT_TRUE(peer.line().starts_with("request heartbeat session=flight "));
    client.cancel();
    const std::optional<StreamReply> in_flight = replies_.wait(0);
    ASSERT_TRUE(in_flight);
    EXPECT_FALSE(in_flight->ok);

    // The thread may take the accepted request before the cancel lands; either way the
    // request fails, sent or not.
    client.submit(request(StreamOp::close, u"accepted"), replies_.completion());
    client.cancel();
    const std::optional<StreamReply> accepted = replies_.wait(1);
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepted->ok);

    client.submit(request(StreamOp::close, u"after"), replies_.completion());
    const std::optional<StreamReply> after = replies_.wait(2);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->ok);
    std::string line = peer.next_request();
    if (line.starts_with("request close session=accepted ")) {
        line = peer.next_request();
    }
    EXPECT_TRUE(line.starts_with("request close session=after ")) << line;
}

}  // namespace
}  // namespace Tesselink::Linux::NativeAsr
