/*
 * Drives the speech service's WebSocket client against local TLS peers and compares the exact
 * sequence of callbacks it makes. The fixture creates a certificate authority, writes it to a file
 * that the client uses as its trust store, and gives each peer a certificate for localhost. A test
 * opens a socket on the peer's port; callbacks arrive on the socket's thread, are turned into text
 * lines in an EventLog, and the test thread waits for a line before it reads the log. Timed
 * callbacks are installed before open, and a log has to outlive the socket that writes to it. URL
 * admission is tested apart from this, as a plain function without a network.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/native_config_path.h"
#include "speech/online/speech_web_socket.h"
#include "tests/peers/asr_service_peer.h"
#include "tests/peers/hostile_service_peer.h"
#include "tests/peers/test_certificates.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace std::chrono_literals;
using Peers::AsrServicePeer;
using Peers::TestCertificate;
using Tesselink::Asr::SpeechWebSocket;
using Tesselink::Testing::scaled_deadline;
using Behaviour = AsrServicePeer::Behaviour;
using Clock = std::chrono::steady_clock;

// Every callback of one socket as a line, in order: "opened", "send_started",
// "sent:<error>", "message:<size>", "received:<size>", "failed:<stage>",
// "closed:<code>:<requested>".
class EventLog {
public:
    // The callbacks capture a bare pointer to this log. The tests therefore declare the log before
    // the socket, so that the socket is destroyed first and no callback reaches a dead log.
    SpeechWebSocket::Events events() {
        return {
            [this] { add("opened"); },
            [this](std::string error) { add("sent:" + error); },
            [this](std::string text) {
                // The size is read in its own statement because the order in which function
                // arguments are initialised is unspecified: in a single call the text could be
                // moved away before its size is taken.
                std::string line = "message:" + std::to_string(text.size());
                add(std::move(line), std::move(text));
            },
            [this](std::string stage) { add("failed:" + stage); },
            [this](SpeechWebSocket::Close close) {
                // The flag tells who ended the connection: "closed:1000:true" follows a local
                // close(), "closed:1011:false" a close that came from the peer.
                add("closed:" + std::to_string(close.code) + ":" +
                    (close.requested ? "true" : "false"));
            },
        };
    }
    // With with_received false, message_received stays empty and texts arrive through the plain
    // message callback as "message:" lines. With it true they are expected as "received:" lines
    // instead.
    TimedSpeechWebSocket::TimedEvents timed(bool with_received) {
        TimedSpeechWebSocket::TimedEvents timed;
        timed.send_started = [this](Clock::time_point) { add("send_started"); };
        if (with_received)
            timed.message_received = [this](std::string text, Clock::time_point) {
                std::string line = "received:" + std::to_string(text.size());
                add(std::move(line), std::move(text));
            };
        return timed;
    }

    // Waits until a line equal to `line` or starting with "failed:"/"closed:"
    // when `line` is "end" has been logged.
    bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 10s) {
        // The predicate runs under the lock and is also checked before the first wait, so a line
        // logged before this call counts. The timeout is stretched by scaled_deadline, so a wait
        // for a line that is never logged lasts for the whole scaled time.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, scaled_deadline(timeout), [&] { return has(line); });
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Holds only non-empty texts, so its indexes do not match those of lines(): after "opened" and
    // "message:2" the text is at 0 and its line at 1.
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    // When the first line equal to `line` was logged, on the socket's thread.
    std::optional<Clock::time_point> time_of(const std::string& line) {
        std::lock_guard lock(mutex_);
        // lines_ and times_ grow together under one lock, so index i names the same event in both.
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i] == line) return times_[i];
        return std::nullopt;
    }

private:
    bool has(const std::string& line) const {
        for (const auto& logged : lines_) {
            if (logged == line) return true;
            // "end" is a keyword of the wait, not a logged line. It lets a test wait for either
            // kind of ending and then compare the full log, which shows the wrong ending if there
            // is one.
            if (line == "end" && (logged.starts_with("failed:") || logged.starts_with("closed:")))
                return true;
        }
        return false;
    }
    // Runs on the socket's thread while the test thread may be reading, hence the lock around all
    // three vectors. The inner scope releases it before notify_all, so a woken waiter does not
    // block at once on the same mutex.
    void add(std::string line, std::string text = {}) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
            times_.push_back(Clock::now());
            // Empty texts are skipped, which is how events without a payload stay out of texts_.
            if (!text.empty()) texts_.push_back(std::move(text));
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::vector<Clock::time_point> times_;
    std::vector<std::string> texts_;
};

// Members are initialised in the order of their declaration: authority_ must come before leaf_,
// which it signs, and directory_ must exist before the constructor body writes the authority's PEM
// file into it.
class NativeWebSocketTest : public ::testing::Test {
protected:
    NativeWebSocketTest()
        : authority_(TestCertificate::authority("Tesselink test authority")),
          leaf_(TestCertificate::issued_by(authority_, "DNS:localhost")) {
        ca_file_ = directory_.path() / "ca.pem";
        Tesselink::Testing::write_file(ca_file_, authority_.pem());
    }

    // The defaults allow 5 s to connect and 30 s of silence, long enough that neither timer should
    // decide a test that does not shorten it. Naming "localhost" together with a trust store file
    // selects the loopback mode that the admission test describes.
    NativeWebSocketOptions options(std::int64_t connect_ms = 5000,
                                   std::int64_t idle_ms = 30000) const {
        return {connect_ms, idle_ms, "localhost", ca_file_.string()};
    }

    static std::string url(std::uint16_t port, const std::string& target = "/v1/asrsdk/ast?x=1") {
        return "wss://localhost:" + std::to_string(port) + target;
    }

    // Opens a socket on `peer` and waits for `opened`.
    std::unique_ptr<SpeechWebSocket> open_on(const AsrServicePeer& peer, EventLog& log,
                                             bool with_received = false) {
        auto socket = make_native_web_socket(options());
        // The timed callbacks go in before open, since the connection may start calling back as
        // soon as it is opened. The cast to a reference throws std::bad_cast if the socket is of
        // another type.
        dynamic_cast<TimedSpeechWebSocket&>(*socket).set_timed_events(log.timed(with_received));
        socket->open(url(peer.port()), log.events());
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns the socket. A caller therefore goes on even when the socket failed
        // to open.
        EXPECT_TRUE(log.wait_for("opened"));
        return socket;
    }

    Tesselink::Testing::TempDir directory_{"tesselink-websocket"};
    TestCertificate authority_;
    TestCertificate leaf_;
    std::filesystem::path ca_file_;
};

// Production options admit only the configured host on port 443 with a query in the target, and
// report the port as "443" whether or not the URL spelled it out. Loopback options admit only
// "localhost" with an explicit port, and need a trust store; a trust store without loopback is
// refused as well.
TEST(WebSocketAdmission, AdmitsOnlyTheServiceEndpointOrTheTestLoopback) {
    const NativeWebSocketOptions production{5000, 30000, "", ""};
    const NativeWebSocketOptions loopback{5000, 30000, "localhost", "/ca.pem"};
    const std::string target = "/v1/asrsdk/ast?x=1";
    struct Case {
        const char* name;
        std::string url;
        NativeWebSocketOptions options;
        std::optional<WebSocketEndpoint> want;
    };
    const Case cases[] = {
        {"service host", "wss://asr.test" + target, production,
         WebSocketEndpoint{"asr.test", "443", target}},
        {"service host on :443", "wss://asr.test:443" + target, production,
         WebSocketEndpoint{"asr.test", "443", target}},
        {"port 0443", "wss://asr.test:0443" + target, production, std::nullopt},
        {"port 8443", "wss://asr.test:8443" + target, production, std::nullopt},
        {"target without ?", "wss://asr.test/v1/asrsdk/ast", production, std::nullopt},
        {"another host", "wss://other.test" + target, production, std::nullopt},
        {"host in capitals", "wss://ASR.test" + target, production, std::nullopt},
        {"wss:// alone", "wss://", production, std::nullopt},
        {"host without a slash", "wss://asr.test", production, std::nullopt},
        {"upper-case scheme", "WSS://asr.test" + target, production, std::nullopt},
        {"ws scheme", "ws://asr.test" + target, production, std::nullopt},
        {"space", "wss://asr.test/v1/asrsdk/ast?x= 1", production, std::nullopt},
        {"tab", "wss://asr.test/v1/asrsdk/ast?x=\t1", production, std::nullopt},
        {"131073 bytes", "wss://asr.test" + target + std::string(131073 - 14 - target.size(), 'a'),
         production, std::nullopt},
        {"131072 bytes", "wss://asr.test" + target + std::string(131072 - 14 - target.size(), 'a'),
         production,
         WebSocketEndpoint{"asr.test", "443",
                           target + std::string(131072 - 14 - target.size(), 'a')}},
        {"production loopback", "wss://localhost:8443/x", production, std::nullopt},
        {"loopback, five-digit port", "wss://localhost:65000/any", loopback,
         WebSocketEndpoint{"localhost", "65000", "/any"}},
        {"loopback, port 99999", "wss://localhost:99999/", loopback,
         WebSocketEndpoint{"localhost", "99999", "/"}},
        {"loopback, six-digit port", "wss://localhost:100000/", loopback, std::nullopt},
        {"loopback, empty port", "wss://localhost:/", loopback, std::nullopt},
        {"loopback, 127.0.0.1 for localhost", "wss://127.0.0.1:8443/", loopback, std::nullopt},
        {"loopback, service host", "wss://asr.test" + target, loopback, std::nullopt},
        {"loopback host example",
         "wss://example:8443/",
         {5000, 30000, "example", "/ca.pem"},
         std::nullopt},
        {"loopback without trust store",
         "wss://localhost:8443/",
         {5000, 30000, "localhost", ""},
         std::nullopt},
        {"trust store without loopback",
         "wss://asr.test" + target,
         {5000, 30000, "", "/ca.pem"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admit_web_socket_url(c.url, c.options, "asr.test"), c.want);
    }
    // No configured host: nothing in production is admitted.
    EXPECT_EQ(admit_web_socket_url("wss://asr.test" + target, production, ""), std::nullopt);
}

// The cases follow the order of set-up: the endpoint is checked first, then the trust store is
// loaded, then the name is resolved. Each stops before a connection is made, so port 443 needs no
// listener. Port 99999 passes admission with its five digits and fails only when it is resolved.
TEST_F(NativeWebSocketTest, OpenReportsItsSetUpStage) {
    struct Case {
        const char* name;
        NativeWebSocketOptions options;
        std::string url;
        std::string want;
    };
    const Case cases[] = {
        {"no configured host",
         {5000, 30000, "", ""},
         "wss://asr.test/v1/asrsdk/ast?x",
         "failed:websocket_endpoint"},
        {"loopback without trust store",
         {5000, 30000, "localhost", ""},
         url(443),
         "failed:websocket_endpoint"},
        {"missing CA file",
         {5000, 30000, "localhost", (directory_.path() / "none.pem").string()},
         url(443),
         "failed:websocket_trust_store"},
        {"port 99999", options(), "wss://localhost:99999/", "failed:websocket_resolve"},
    };
    // An empty set of hosts leaves production mode with nothing to match, so the otherwise
    // well-formed URL of the first case ends at the endpoint check.
    set_speech_service_hosts_for_testing(SpeechServiceHosts{});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventLog log;
        auto socket = make_native_web_socket(c.options);
        socket->open(c.url, log.events());
        ASSERT_TRUE(log.wait_for("end"));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.want});
    }
    // Takes the override away again, so that later tests do not run with the empty hosts.
    set_speech_service_hosts_for_testing(std::nullopt);
}

TEST_F(NativeWebSocketTest, EchoesMessagesAfterOpening) {
    AsrServicePeer peer(leaf_, {});
    EventLog log;
    auto socket = make_native_web_socket(options());
    dynamic_cast<TimedSpeechWebSocket&>(*socket).set_timed_events(log.timed(false));
    socket->open(url(peer.port()), log.events());
    // The last size is the largest single message allowed. Together they make 132073 bytes, below
    // the 262144 that may be queued, so all three can be sent at once while the connection is
    // still being set up.
    const std::vector<std::size_t> sizes{1, 1000, 131072};
    for (const auto size : sizes) socket->send(std::string(size, 'a'));
    ASSERT_TRUE(log.wait_for("message:131072"));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "opened");
    // An echo may arrive before or after the next write starts, so the two kinds of line are
    // compared apart: the order is fixed within each list but not between them. "sent:" with
    // nothing after the colon is a write without error.
    std::vector<std::string> sends;
    std::vector<std::string> messages;
    for (const auto& line : lines) {
        if (line == "send_started" || line.starts_with("sent:")) sends.push_back(line);
        if (line.starts_with("message:")) messages.push_back(line);
    }
    EXPECT_EQ(sends, (std::vector<std::string>{"send_started", "sent:", "send_started",
                                               "sent:", "send_started", "sent:"}));
    EXPECT_EQ(messages, (std::vector<std::string>{"message:1", "message:1000", "message:131072"}));
}

// Everything is asked for before open, the close included. The requests must be kept until the
// connection stands, and the close must wait behind the three messages and not overtake them.
TEST_F(NativeWebSocketTest, QueuedMessagesAreWrittenInOrderBeforeTheClose) {
    AsrServicePeer peer(leaf_, {});
    EventLog log;
    auto socket = make_native_web_socket(options());
    dynamic_cast<TimedSpeechWebSocket&>(*socket).set_timed_events(log.timed(false));
    socket->send("one");
    socket->send("two");
    socket->send("three");
    socket->close();
    socket->open(url(peer.port()), log.events());
    ASSERT_TRUE(log.wait_for("end"));
    // Echoes are left out because how many arrive before the close completes depends on timing.
    std::vector<std::string> seen;
    for (const auto& line : log.lines())
        if (!line.starts_with("message:")) seen.push_back(line);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"opened", "send_started", "sent:", "send_started",
                                        "sent:", "send_started", "sent:", "closed:1000:true"}));
    // "sent:" reports only the client's side of a write, so the peer's records confirm that the
    // three messages arrived. They are waited for because the peer works on its own time.
    ASSERT_TRUE(peer.wait_for(
        [](const auto& records) {
            int messages = 0;
            for (const auto& record : records) messages += record.kind == "message";
            return messages == 3;
        },
        scaled_deadline(10s)));
}

// One message may hold 131072 bytes and the queue 262144 in all. Two full messages fill the queue,
// so one byte more is refused; 131072 + 131071 + 1 is exactly 262144 and is accepted. Sending
// before open lets the queue fill up with nothing draining it.
TEST_F(NativeWebSocketTest, KeepsItsSendLimits) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;  // sent before opening
        bool refused;
    };
    const Case cases[] = {
        {"131073 bytes", {131073}, true},
        {"262144 queued and one more", {131072, 131072, 1}, true},
        {"262143 queued and one more", {131072, 131071, 1}, false},
        {"an empty message", {0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsrServicePeer peer(leaf_, {});
        EventLog log;
        auto socket = make_native_web_socket(options());
        for (const auto size : c.sizes) socket->send(std::string(size, 'q'));
        socket->open(url(peer.port()), log.events());
        if (c.refused) {
            // The refused message is never counted; the others stay queued.
            std::size_t kept = 0;
            // Adds up all sizes but the last, which is the refused one: 0 for the single
            // 131073-byte message, 262144 for the two full ones. Writing i + 1 < size() avoids
            // subtracting from an unsigned size.
            for (std::size_t i = 0; i + 1 < c.sizes.size(); ++i) kept += c.sizes[i];
            EXPECT_EQ(queued_bytes_for_testing(*socket), kept);
            ASSERT_TRUE(log.wait_for("end"));
            // The refusal happened before open but is reported through the callbacks that open
            // brings, and it is the only line: the socket does not go on to "opened".
            EXPECT_EQ(log.lines(), std::vector<std::string>{"failed:websocket_backpressure"});
            continue;
        }
        socket->close();
        ASSERT_TRUE(log.wait_for("end"));
        int sent = 0;
        for (const auto& line : log.lines()) sent += line == "sent:";
        // The count includes the empty message, which uses no queue space but is still written and
        // reported like the others.
        EXPECT_EQ(sent, static_cast<int>(c.sizes.size()));
        EXPECT_EQ(log.lines().back(), "closed:1000:true");
        EXPECT_EQ(queued_bytes_for_testing(*socket), 0U);
    }
}

// A message sent after close() leaves no trace: neither "send_started" nor a "sent:" line with an
// error, and no bytes stay counted in the queue.
TEST_F(NativeWebSocketTest, DropsWhatIsSentAfterClose) {
    AsrServicePeer peer(leaf_, {});
    EventLog log;
    auto socket = open_on(peer, log);
    socket->close();
    socket->send("late");
    ASSERT_TRUE(log.wait_for("end"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"opened", "closed:1000:true"}));
    EXPECT_EQ(queued_bytes_for_testing(*socket), 0U);
}

// The code in the peer's close frame must reach the caller unchanged, be it normal closure, a
// protocol error, a server error or 4001 from the range for private use. The echo comes before the
// close, so "message:5" precedes "closed:".
TEST_F(NativeWebSocketTest, ReportsThePeersCloseCode) {
    for (const int code : {1000, 1002, 1011, 4001}) {
        SCOPED_TRACE(code);
        AsrServicePeer peer(leaf_, {Behaviour::answer_then_close, 1, code});
        EventLog log;
        auto socket = open_on(peer, log);
        socket->send("hello");
        ASSERT_TRUE(log.wait_for("end"));
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{"opened", "send_started", "sent:", "message:5",
                                            "closed:" + std::to_string(code) + ":false"}));
        // A close after the end does nothing.
        socket->close();
        socket->send("after");
        // "sent:" is already in the log from "hello", so the wait succeeds at once and the count
        // decides: the log has five lines, and a sixth would mean that the late close or send was
        // reported.
        EXPECT_FALSE(log.wait_for("sent:", 0ms) && log.lines().size() > 5);
    }
}

TEST_F(NativeWebSocketTest, FailsOnWhatThePeerMustNotSend) {
    struct Case {
        const char* name;
        AsrServicePeer::Script script;
        std::vector<std::string> want;
    };
    // The limit of 131072 bytes holds for incoming text too: that size is delivered, one byte more
    // ends the connection as a read failure without a message. Binary frames have a stage of their
    // own, while invalid UTF-8 is reported as a read failure.
    const Case cases[] = {
        {"binary message",
         {Behaviour::send_binary},
         {"opened", "failed:websocket_binary_response"}},
        {"131073-byte text",
         {Behaviour::send_text, 0, 1000, 131073},
         {"opened", "failed:websocket_read"}},
        {"131072-byte text", {Behaviour::send_text, 0, 1000, 131072}, {"opened", "message:131072"}},
        {"invalid UTF-8", {Behaviour::send_invalid_utf8}, {"opened", "failed:websocket_read"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsrServicePeer peer(leaf_, c.script);
        EventLog log;
        auto socket = make_native_web_socket(options());
        socket->open(url(peer.port()), log.events());
        ASSERT_TRUE(log.wait_for(c.want.back()));
        EXPECT_EQ(log.lines(), c.want);
    }
}

// A close frame that has been read decides the ending, even if the peer then drops TCP without a
// TLS goodbye or keeps it open. The other cases break the protocol: a server must not mask its
// frames, 1005 may not be sent in a close frame, and a header announcing 2^62 bytes is far beyond
// the size limit.
TEST_F(NativeWebSocketTest, EndsAsAHostileServiceSaysAtOnce) {
    using Fault = Peers::HostileServicePeer::Fault;
    struct Case {
        const char* name;
        Fault fault;
        std::string end;
    };
    const Case cases[] = {
        {"close 1011, then FIN without close_notify", Fault::close_then_fin, "closed:1011:false"},
        {"close 1011, TCP held open", Fault::close_and_hold, "closed:1011:false"},
        {"masked frame", Fault::masked_frame, "failed:websocket_read"},
        {"close code 1005", Fault::close_1005, "failed:websocket_read"},
        {"2^62-byte header", Fault::huge_header, "failed:websocket_read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peers::HostileServicePeer peer(leaf_, {c.fault, 1, 1011});
        EventLog log;
        auto socket = make_native_web_socket(options());
        dynamic_cast<TimedSpeechWebSocket&>(*socket).set_timed_events(log.timed(false));
        socket->open(url(peer.port()), log.events());
        // The first message sets the service off; the second may be in flight when
        // its answer comes, and a write refused for it is no second end.
        socket->send("one");
        socket->send("two");
        ASSERT_TRUE(log.wait_for("end"));
        const auto fault = peer.time_of("fault");
        const auto ended = log.time_of(c.end);
        // Both times are needed before they are dereferenced. If the socket ended in another way,
        // c.end is not in the log and the printed lines show what came instead.
        ASSERT_TRUE(fault && ended) << ::testing::PrintToString(log.lines());
        // One second is far below the idle timeout of 30 s, so passing shows that the fault itself
        // ended the connection and not a timer.
        EXPECT_LT(*ended - *fault, scaled_deadline(1s));
        socket->send("three");
        socket->close();
        // No event is called "never", so this simply waits out the time in which a second ending,
        // or a reaction to the late send and close, would show up.
        EXPECT_FALSE(log.wait_for("never", 300ms));
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "opened");
        int ends = 0;
        // Starts after "opened". Writes may be reported in any number here, with or without
        // websocket_write, because the ending can overtake the second message; only the ending has
        // to be unique.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            if (lines[i].starts_with("closed:") || lines[i].starts_with("failed:")) {
                ++ends;
                EXPECT_EQ(lines[i], c.end);
            } else {
                EXPECT_TRUE(lines[i] == "send_started" || lines[i] == "sent:" ||
                            lines[i] == "sent:websocket_write");
            }
        }
        EXPECT_EQ(ends, 1);
    }
}

TEST_F(NativeWebSocketTest, ReportsEachEstablishmentFailureOnce) {
    // This authority is not in the trust store, so its certificate fails on the chain although the
    // name is right. The wrong_name certificate is the reverse: the chain is trusted and only the
    // host name check can refuse it.
    const auto other_authority = TestCertificate::authority("Unknown authority");
    const auto unknown = TestCertificate::issued_by(other_authority, "DNS:localhost");
    const auto wrong_name = TestCertificate::issued_by(authority_, "DNS:other.test");
    struct Case {
        const char* name;
        const TestCertificate* certificate;
        AsrServicePeer::Script script;
        std::string want;
    };
    const Case cases[] = {
        {"upgrade refused", &leaf_, {Behaviour::refuse_upgrade}, "failed:websocket_handshake"},
        {"TLS stalled", &leaf_, {Behaviour::stall_tls}, "failed:websocket_connect_timeout"},
        {"unknown authority", &unknown, {}, "failed:websocket_tls"},
        {"certificate for another name", &wrong_name, {}, "failed:websocket_tls"},
    };
    // Short enough that the stalled handshake ends soon, and that the test can wait past the timer
    // in the other cases too.
    constexpr std::int64_t kConnectMs = 700;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AsrServicePeer peer(*c.certificate, c.script);
        EventLog log;
        auto socket = make_native_web_socket(options(kConnectMs));
        const auto began = Clock::now();
        socket->open(url(peer.port()), log.events());
        ASSERT_TRUE(log.wait_for("end"));
        // The missing "opened" matters: a refused certificate or upgrade must not be announced as
        // a connection first.
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.want});
        // Past the connect timer: no second report comes.
        const auto timer_end = began + std::chrono::milliseconds(kConnectMs) + 300ms;
        // A case that failed after 100 ms still waits about 900 ms, so a timer left running after
        // the failure would fire at 700 ms and add a second line. Rounding up keeps the wait from
        // ending before timer_end.
        EXPECT_FALSE(log.wait_for(
            "never", std::chrono::ceil<std::chrono::milliseconds>(timer_end - Clock::now())));
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.want});
    }
}

// The file has to be read anew by each open. Success, then failure with another authority, then
// success again could not all happen if the first contents were remembered. The same peer serves
// all the steps, so only the file changes.
TEST_F(NativeWebSocketTest, TrustsWhatItsStoreFileHoldsAtEachOpen) {
    const auto other_authority = TestCertificate::authority("Another authority");
    const std::string trusted = authority_.pem();
    const std::string other = other_authority.pem();
    AsrServicePeer peer(leaf_, {});
    struct Step {
        const char* name;
        std::optional<std::string> file;  // none: the file is removed
        std::string want;
    };
    // The same path each time, its text changed between opens.
    const Step steps[] = {
        {"the leaf's authority", trusted, "opened"},
        {"another authority", other, "failed:websocket_tls"},
        {"both", other + trusted, "opened"},
        {"the leaf's authority again", trusted, "opened"},
        {"no certificate", std::string("not a certificate\n"), "failed:websocket_trust_store"},
        {"no file", std::nullopt, "failed:websocket_trust_store"},
        {"the file back", trusted, "opened"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.file) {
            Tesselink::Testing::write_file(ca_file_, *step.file);
        } else {
            std::filesystem::remove(ca_file_);
        }
        EventLog log;
        auto socket = make_native_web_socket(options());
        socket->open(url(peer.port()), log.events());
        // Failing steps wait for "end", so that an unexpected kind of failure shows in the
        // comparison below and does not run into the timeout.
        ASSERT_TRUE(log.wait_for(step.want == "opened" ? "opened" : "end"));
        EXPECT_EQ(log.lines(), std::vector<std::string>{step.want});
    }
    // A certificate for "localhost" never passes for another name, whatever was
    // trusted before on the same store.
    const auto wrong_name = TestCertificate::issued_by(authority_, "DNS:other.test");
    // The last step has put the right authority back into the file, so the chain is good and the
    // refusal can come only from the name.
    AsrServicePeer other_name(wrong_name, {});
    EventLog log;
    auto socket = make_native_web_socket(options());
    socket->open(url(other_name.port()), log.events());
    ASSERT_TRUE(log.wait_for("end"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"failed:websocket_tls"});
}

TEST_F(NativeWebSocketTest, FailsToConnectWhereNothingListens) {
    std::uint16_t port = 0;
    {
        // The peer lives just long enough to obtain a port. Once its scope ends nothing listens
        // there, so the connection is refused after admission, trust store and resolving have all
        // succeeded.
        AsrServicePeer closed(leaf_, {});
        port = closed.port();
    }
    EventLog log;
    auto socket = make_native_web_socket(options());
    socket->open(url(port), log.events());
    ASSERT_TRUE(log.wait_for("end"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"failed:websocket_connect"});
}

TEST_F(NativeWebSocketTest, PingsAtHalfTheIdleTimeoutAndFailsAtIt) {
    AsrServicePeer peer(leaf_, {Behaviour::silent});
    EventLog log;
    // An idle timeout of 600 ms puts the ping at about 300 ms and the failure at about 600 ms.
    auto socket = make_native_web_socket(options(5000, 600));
    socket->open(url(peer.port()), log.events());
    ASSERT_TRUE(log.wait_for("end"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"opened", "failed:websocket_read"}));
    const auto opened = log.time_of("opened").value_or(Clock::time_point{});
    const auto ended = log.time_of("failed:websocket_read").value_or(Clock::time_point{});
    const auto records = peer.records();
    Clock::time_point ping{};
    // The default time point stands for "no ping yet", so only the first ping is kept and the
    // assertion below can tell when there was none.
    for (const auto& record : records)
        if (record.kind == "ping" && ping == Clock::time_point{}) ping = record.at;
    ASSERT_NE(ping, Clock::time_point{});
    // Beast pings after half the idle time without a frame and gives up at all of it.
    EXPECT_GE(ping - opened, 250ms);
    EXPECT_LT(ping, ended);
    // The lower bounds sit 50 ms under the nominal times to allow for some jitter. There is no
    // fixed upper bound, since a busy machine can only make both events later.
    EXPECT_GE(ended - opened, 550ms);
}

// The second open must neither replace the callbacks nor disturb the connection: the echo and the
// close both still reach the first log, and the second stays empty.
TEST_F(NativeWebSocketTest, OnlyTheFirstOpenCounts) {
    AsrServicePeer peer(leaf_, {});
    EventLog first;
    EventLog second;
    auto socket = open_on(peer, first);
    socket->open(url(peer.port()), second.events());
    socket->send("x");
    ASSERT_TRUE(first.wait_for("message:1"));
    socket->close();
    ASSERT_TRUE(first.wait_for("end"));
    EXPECT_TRUE(second.lines().empty());
}

TEST_F(NativeWebSocketTest, AbortDuringConnectionCallsNothing) {
    AsrServicePeer peer(leaf_, {Behaviour::stall_tls});
    EventLog log;
    // The connect timer of 600 ms would report a failure by itself, so the empty log also shows
    // that abort keeps the timer from reporting.
    auto socket = make_native_web_socket(options(600));
    socket->open(url(peer.port()), log.events());
    // Aborted while the TLS handshake waits for the server.
    ASSERT_TRUE(
        peer.wait_for([](const auto& records) { return !records.empty(); }, scaled_deadline(10s)));
    socket->abort();
    socket.reset();  // returns once the connection thread has ended
    // Read after the socket is gone, so nothing can be added any more and an empty log is final.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(NativeWebSocketTest, DeliversToMessageReceivedWhenItIsSet) {
    AsrServicePeer peer(leaf_, {});
    EventLog log;
    auto socket = open_on(peer, log, true);
    socket->send("ab");
    socket->send("cde");
    // Waiting for the second message, three bytes long, means that the first has been delivered
    // too, as messages keep their order.
    ASSERT_TRUE(log.wait_for("received:3"))
        << ::testing::PrintToString(log.lines()) << ::testing::PrintToString(peer.records().size());
    for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("message:")) << line;
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"ab", "cde"}));
}

// The URL is filled up to the limit of 131072 bytes, so a target cut short, decoded or escaped
// again on its way to the server would differ.
TEST_F(NativeWebSocketTest, SendsTheRequestTargetByteForByte) {
    AsrServicePeer peer(leaf_, {});
    const std::string head = "wss://localhost:" + std::to_string(peer.port());
    std::string target = "/v1/asrsdk/ast?data=";
    // Adds one character per round from a cycle of 65. After a "%" the cycle starts again with
    // "AB", which gives the escape "%AB" that a client normalising its URLs would be tempted to
    // rewrite.
    for (std::size_t i = 0; head.size() + target.size() < 131072; ++i)
        target += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_%"[i % 65];
    ASSERT_EQ(head.size() + target.size(), 131072U);
    EventLog log;
    auto socket = make_native_web_socket(options());
    socket->open(head + target, log.events());
    ASSERT_TRUE(log.wait_for("opened"));
    std::vector<std::string> targets;
    for (const auto& record : peer.records())
        if (record.kind == "target") targets.push_back(record.text);
    ASSERT_EQ(targets.size(), 1U);
    // The comparison is made inside EXPECT_TRUE so that a mismatch prints a length and not two
    // strings of about 131000 bytes.
    EXPECT_TRUE(targets.front() == target)
        << "target of " << targets.front().size() << " bytes differs";
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
