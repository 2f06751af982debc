// The online round against a scripted socket: audio acceptance, pacing, deadlines,
// the failure messages, and the service's results through to the final text.
#include "speech/online/online_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/native_config_path.h"
#include "speech/tests/support/online_round_owner.h"
#include "speech/tests/support/scripted_web_socket.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace std::chrono_literals;
using Testing::RoundRecorder;
using Testing::ScriptedWebSocketLine;
using Testing::service_message;
using Testing::ServiceMessage;
using Testing::session_end_message;
using Testing::text_segment;
using Lines = std::vector<std::string>;
using View = ScriptedWebSocketLine::View;

// The audio bytes of a full frame. The tests build their sizes from it, so that the expected frame
// counts can be worked out by hand.
constexpr std::size_t kFrame = 1280;

// A gate the worker can be held at (inside `ready`) while the test queues work.
class Gate {
public:
    // Announces the arrival before waiting, so the test knows the worker is stopped here and not
    // merely on its way. Neither flag is ever cleared: once opened, the gate lets later calls
    // straight through, which matters in a callback that can run more than once.
    void hold() {
        std::unique_lock lock(mutex_);
        reached_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    // Gives up after a scaled 20 s and returns false, so a callback that is never reached fails
    // the test instead of hanging it.
    bool wait_reached() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Tesselink::Testing::scaled_deadline(20s),
                                 [&] { return reached_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    // Guards both flags; each is read and written under it.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reached_ = false;
    bool open_ = false;
};

// Waits until every step posted to the line before it has run.
void settle(ScriptedWebSocketLine& line) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    line.later([&] {
        // The notification must come while the lock is held. Were it sent after unlocking, the
        // waiting thread could see `done`, return and destroy the condition variable while this
        // step is still using it.
        const std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    // The step refers to the locals above, so this function may not return before it has run. That
    // is why the wait has no deadline.
    changed.wait(lock, [&] { return done; });
}

// What a test may vary in a round. It is declared outside the fixture because a struct nested
// there could not use its member initializers in the default argument `Options options = {}`.
struct RoundOptions {
    bool rewrite = false;
    RoundRecorder::Which which{};
    std::uint64_t finish_timeout_ms = kOnlineFinishTimeoutMs;
    // Left empty by default, and passed on empty to the settings; a test sets it to play an
    // account that is no longer the current one.
    std::function<bool()> account_current{};
};

// Gives each test a key file in its own temporary directory, a made-up service host, and a
// recorder that turns the owner's callbacks into lines of text. Tests that run several rounds give
// each its own recorder, so that lines of different rounds don't mix. Such rounds are not in
// `round_`, and the test has to join them itself.
class OnlineSessionTest : public ::testing::Test {
protected:
    OnlineSessionTest() {
        // The host is set for the whole process, not for one round, so the destructor takes it
        // back before another test can see it.
        set_speech_service_hosts_for_testing(SpeechServiceHosts{"asr.example.test", ""});
        key_path_ = directory_.path() / "data/rsa_public_key.pem";
        Tesselink::Testing::write_file(key_path_, Testing::service_public_key_pem());
    }
    ~OnlineSessionTest() override {
        // A round whose last reference goes on its own worker lets that thread finish
        // alone; ended here, no worker outlives the test (or the process).
        if (round_) {
            // Cancel first: join alone would wait until the round ends by itself, which may be as
            // late as its timeout.
            round_->cancel();
            round_->join();
        }
        round_.reset();
        set_speech_service_hosts_for_testing(std::nullopt);
    }

    using Options = RoundOptions;

    std::shared_ptr<NativeRecognitionSession> make(ScriptedWebSocketLine& line, Options options) {
        return make_with(recorder_, line, std::move(options));
    }
    // Builds a round without starting it, so that a test can queue audio first. The line and the
    // recorder are passed by reference and belong to the caller; the test bodies declare them
    // before the round, so they outlive the caller's own reference to it.
    std::shared_ptr<NativeRecognitionSession> make_with(RoundRecorder& recorder,
                                                        ScriptedWebSocketLine& line,
                                                        Options options) {
        OnlineSessionInputs inputs;
        inputs.prepared = Testing::prepared_session(options.rewrite);
        inputs.prepared.settings.is_current = options.account_current;
        inputs.key_path = key_path_;
        inputs.events = recorder.events(options.which);
        inputs.socket_factory = line.factory();
        // The hook captures the fixture, and its counter is atomic so that it may be called from a
        // thread other than the test's.
        inputs.session_end_hook = [this] { ++session_end_hooks_; };
        inputs.finish_timeout_ms = options.finish_timeout_ms;
        return make_online_session(std::move(inputs));
    }
    std::shared_ptr<NativeRecognitionSession> start(ScriptedWebSocketLine& line,
                                                    Options options = {}) {
        // Kept in the fixture so that the destructor ends the round even if an ASSERT leaves the
        // test early.
        round_ = make(line, std::move(options));
        round_->start();
        return round_;
    }
    // Starts a round and waits for its socket to open.
    void start_open(ScriptedWebSocketLine& line, Options options = {}) {
        start(line, std::move(options));
        // An ASSERT returns from this helper alone. The test goes on, and its own waits then fail.
        ASSERT_TRUE(recorder_.wait_for_line("ready"));
    }

    // Reproducible bytes. Without the term i / 251 they would repeat every 256 bytes, and as 1280
    // is 5 x 256, every full frame would look the same and a swapped or repeated frame would go
    // unnoticed. The seed shifts the values so that two blocks can be told apart.
    static std::string pcm(std::size_t size, unsigned seed = 1) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) & 0xff);
        return bytes;
    }

    // The frames' audio joined, and their statuses.
    static std::pair<std::string, std::vector<int>> decode(const View& view) {
        std::string audio;
        std::vector<int> statuses;
        for (const auto& frame : view.frames) {
            const auto decoded = Testing::decode_audio_frame(frame.text);
            EXPECT_TRUE(decoded) << frame.text;
            // A frame that can't be decoded is reported and left out, so there may then be fewer
            // statuses than frames.
            if (!decoded) continue;
            audio += decoded->audio;
            statuses.push_back(decoded->status);
        }
        return {audio, statuses};
    }

    // Looks at the last frame and compares its whole text, so it turns true once the end frame is
    // out with nothing after it. The check for an empty list keeps back() valid while no frame has
    // been sent.
    static bool has_end_frame(const View& view) {
        return !view.frames.empty() && view.frames.back().text == R"({"audio":"","status":2})";
    }

    // The lines after "ready".
    Lines after_ready() const {
        // Works on a copy and cuts it after the first "ready". Without that line everything is
        // returned, so an early failure shows up in the comparison.
        Lines lines = recorder_.lines();
        const auto found = std::find(lines.begin(), lines.end(), "ready");
        if (found != lines.end()) lines.erase(lines.begin(), found + 1);
        return lines;
    }

    Tesselink::Testing::TempDir directory_{"tl-online-round"};
    std::filesystem::path key_path_;
    RoundRecorder recorder_;
    // The round the destructor cancels and joins. Rounds that a test makes for itself get there
    // only if it assigns them here.
    std::shared_ptr<NativeRecognitionSession> round_;
    std::atomic<int> session_end_hooks_{0};
};

TEST_F(OnlineSessionTest, AcceptsAudioByTheBufferRule) {
    ScriptedWebSocketLine line;
    // Not started, so nothing is sent and the buffer just fills; that makes the limit of 960000
    // bytes exact.
    auto round = make(line, {});
    const std::string big = pcm(960000);
    struct Row {
        const char* name;
        const char* data;
        std::size_t size;
        int want;
    };
    const std::string bytes = pcm(8);
    // The rows build on each other and must stay in this order. After 959998 bytes, 4 more would
    // make 960002 and are refused whole; 2 more make exactly 960000, and from then on even 2 bytes
    // are refused while an empty buffer is still accepted.
    const Row rows[] = {
        {"odd size", bytes.data(), 3, kSubmitInvalidBuffer},
        {"null with a size", nullptr, 2, kSubmitInvalidBuffer},
        {"null and nothing", nullptr, 0, kSubmitAccepted},
        {"up to 2 bytes short of the limit", big.data(), big.size() - 2, kSubmitAccepted},
        {"4 bytes more do not fit", bytes.data(), 4, kSubmitBufferFull},
        {"2 bytes more fit", bytes.data(), 2, kSubmitAccepted},
        {"then nothing more fits", bytes.data(), 2, kSubmitBufferFull},
        {"but nothing still does", bytes.data(), 0, kSubmitAccepted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(round->submit_audio(row.data, row.size), row.want);
    }
    // append_audio goes by the same limit but reports just yes or no, so a full buffer and a
    // closed round look alike to its caller.
    EXPECT_FALSE(round->append_audio(bytes.data(), 2));
    round->finish();
    // After finish even an empty buffer is refused, unlike in the full but open round above.
    EXPECT_EQ(round->submit_audio(nullptr, 0), kSubmitRoundClosed);
    // The buffer is checked before the state of the round: an odd size is reported as invalid
    // although the round is closed.
    EXPECT_EQ(round->submit_audio(bytes.data(), 3), kSubmitInvalidBuffer);
    EXPECT_FALSE(round->append_audio(bytes.data(), 0));
    round->cancel();
    EXPECT_EQ(round->submit_audio(bytes.data(), 2), kSubmitRoundClosed);
}

TEST_F(OnlineSessionTest, ASecondFinishKeepsTheFirstDeadline) {
    // Never opened: the deadline of the first finish ends the round. Were each finish
    // to move it, the finishes below would keep the round alive for ever.
    ScriptedWebSocketLine line({.open_on_open = false});
    // 300 ms is much longer than the 10 ms between the repeated finishes, so many of them fall
    // inside the first deadline.
    start(line, {.finish_timeout_ms = 300});
    round_->finish();
    while (!recorder_.wait_for_end(10ms)) round_->finish();
    // The socket never opened and the owner has the callback for it, so the timeout is reported as
    // unavailable.
    EXPECT_EQ(recorder_.lines(), (Lines{"unavailable:连接超时，请检查网络"}));
}

TEST_F(OnlineSessionTest, DropsTheAcknowledgedPrefixWhenTheBufferWouldOverflow) {
    // Writes are acknowledged by hand here. While one is pending the round sends no other, so the
    // test decides how far the sending has come.
    ScriptedWebSocketLine line({.ack_writes = false});
    const std::string first = pcm(960000, 1);
    const std::string second = pcm(2 * kFrame, 2);
    auto round = make(line, {});
    round_ = round;
    // Fills the buffer to its limit before the start, so there is room again only after an
    // acknowledgement.
    ASSERT_TRUE(round->append_audio(first.data(), first.size()));
    round->start();
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.frames.size() == 1; }));
    line.ack();
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.frames.size() == 2; }));
    // One frame acknowledged, one in flight: the buffer holds 960000 bytes of which
    // 958720 are unsent, so 1280 more fit once the acknowledged 1280 are dropped.
    EXPECT_EQ(round->submit_audio(second.data(), kFrame), kSubmitAccepted);
    // The 1280 bytes just accepted brought the buffer back from 958720 to 960000, so not even one
    // more sample fits.
    EXPECT_EQ(round->submit_audio(second.data() + kFrame, 2), kSubmitBufferFull);
    line.ack();
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.frames.size() == 3; }));
    // The second acknowledgement has freed another 1280 bytes, which takes the other half of
    // `second`.
    EXPECT_EQ(round->submit_audio(second.data() + kFrame, kFrame), kSubmitAccepted);
    round->finish();
    line.set_ack_writes(true);
    // Together 962560 bytes, or 752 frames. At eight frames per 40 ms they need about 3.7 s, hence
    // a limit well above the usual one.
    ASSERT_TRUE(line.wait_for(has_end_frame, 60s));
    const auto [audio, statuses] = decode(line.view());
    // Compared inside EXPECT_TRUE so that a mismatch prints a length and not two strings of nearly
    // a megabyte.
    EXPECT_TRUE(audio == first + second) << "the frames carry " << audio.size() << " bytes";
    EXPECT_EQ(statuses.front(), 0);
    // Dropping sent bytes moves the start of the buffer, but that must not make a later frame
    // count as the first one again.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 0), 1);
    EXPECT_EQ(statuses.back(), 2);
}

TEST_F(OnlineSessionTest, RefusesAudioOnceTheSocketReportedAFailure) {
    ScriptedWebSocketLine line;
    Gate gate;
    // Holds the worker inside the owner's callback, so it can't act on the failure that follows.
    // The refusal must therefore come from the moment the socket reports, not from the worker's
    // next turn.
    recorder_.on_ready = [&] { gate.hold(); };
    start(line);
    ASSERT_TRUE(gate.wait_reached());
    const std::string bytes = pcm(4);
    // Accepted even though `ready` has not returned yet: the round takes audio while its worker is
    // busy.
    EXPECT_TRUE(round_->append_audio(bytes.data(), 4));
    line.fail("websocket_read");
    // The failure is delivered as a step of the line. Without this wait the next append could come
    // before it and still be accepted.
    settle(line);
    EXPECT_FALSE(round_->append_audio(bytes.data(), 4));
    EXPECT_EQ(round_->submit_audio(bytes.data(), 4), kSubmitRoundClosed);
    gate.open();
    ASSERT_TRUE(recorder_.wait_for_end());
    // The socket had opened, so the loss is reported as failed and not as unavailable.
    EXPECT_EQ(recorder_.lines(), (Lines{"ready", "failed:连接中断，请检查网络"}));
}

// A JSON message of exactly `size` bytes without text, ending the session or not.
std::string padded_message(std::size_t size, bool session_end) {
    // The filler makes up the difference to `size`, which must not be less than head and tail
    // together, or the subtraction wraps around. With 100 bytes and a session end, 67 go to the
    // head and 2 to the tail, which leaves 31 times "x".
    const std::string head =
        session_end ? R"({"err_code":0,"data":{"session_id":"s1","session_end":true},"pad":")"
                    : R"({"err_code":0,"data":{"session_id":"s1"},"pad":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// The messages waiting for the worker may number 32 and hold 131072 bytes together. The last row
// shows that the bytes are added up: 65536 + 65537 is one too many, though each message alone
// would fit.
TEST_F(OnlineSessionTest, KeepsServiceMessagesWithinTheBudget) {
    struct Row {
        const char* name;
        std::vector<std::size_t> sizes;
        bool refused;
    };
    const Row rows[] = {
        {"one message of 131072 bytes", {131072}, false},
        {"one message of 131073 bytes", {131073}, true},
        {"32 messages", std::vector<std::size_t>(32, 100), false},
        {"33 messages", std::vector<std::size_t>(33, 100), true},
        {"131073 bytes in two", {65536, 65537}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RoundRecorder recorder;
        Gate gate;
        // With the worker held in `ready` nothing is taken from the queue, so all messages of the
        // row lie in it at once.
        recorder.on_ready = [&] { gate.hold(); };
        ScriptedWebSocketLine line;
        auto round = make_with(recorder, line, {});
        round->start();
        ASSERT_TRUE(gate.wait_reached());
        // Within the budget, the last message ends the session: a message more
        // could find the queue still full.
        for (std::size_t i = 0; i < row.sizes.size(); ++i)
            line.message(padded_message(row.sizes[i], !row.refused && i + 1 == row.sizes.size()));
        // All messages must have been delivered before the gate opens; otherwise the worker could
        // take some early and the queue would not reach its limit.
        settle(line);
        gate.open();
        // A round that kept everything needs the finish to complete. A refused one ends by itself.
        if (!row.refused) round->finish();
        ASSERT_TRUE(recorder.wait_for_end());
        // A "final" line holds the text and then the latency, with "-" for none. The messages
        // carry no text, so both parts are empty-handed here.
        EXPECT_EQ(recorder.lines(),
                  (Lines{"ready", row.refused ? "failed:服务响应无效，请重试" : "final::-"}));
        round->join();
    }
}

TEST_F(OnlineSessionTest, ACancelledRoundCallsNothingMore) {
    ScriptedWebSocketLine line;
    start_open(line);
    line.message(text_segment(1, "你好", false));
    ASSERT_TRUE(recorder_.wait_for_line("text:你好:0:0"));
    // From here on neither results nor the session end nor finish may reach the owner, although
    // each of them would do so in a running round.
    round_->cancel();
    line.message(text_segment(1, "你好吗", true));
    line.message(session_end_message());
    round_->finish();
    // Once the worker has ended no further line can appear, so the comparison below is conclusive.
    // The socket's destruction is also checked after this.
    round_->join();
    EXPECT_EQ(recorder_.lines(), (Lines{"ready", "text:你好:0:0"}));
    const View view = line.view();
    EXPECT_TRUE(view.aborted);
    EXPECT_TRUE(view.destroyed);
}

TEST_F(OnlineSessionTest, ANeverStartedRoundIsDestroyedAtOnce) {
    ScriptedWebSocketLine line;
    auto round = make(line, {});
    const std::string bytes = pcm(64);
    ASSERT_TRUE(round->append_audio(bytes.data(), bytes.size()));
    // Finishing a round that was never started is allowed and starts nothing: no socket is made
    // and no callback runs, and dropping the reference is enough to end it.
    round->finish();
    round.reset();
    EXPECT_EQ(line.view().sockets, 0);
    EXPECT_TRUE(recorder_.lines().empty());
}

TEST_F(OnlineSessionTest, PacesABacklogAtEightFramesPerWindow) {
    ScriptedWebSocketLine line;
    const std::string audio = pcm(10 * kFrame);
    auto round = make(line, {});
    round_ = round;
    // The whole backlog is there before the start, so any delay between the frames comes from the
    // pacing and not from waiting for audio.
    ASSERT_TRUE(round->append_audio(audio.data(), audio.size()));
    // The window opens when the driver takes its first frame, which is after this moment
    // and before the socket records that frame; only this moment bounds it from below.
    const auto before_start = std::chrono::steady_clock::now();
    round->start();
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.frames.size() == 10; }));
    const View view = line.view();
    const auto [sent, statuses] = decode(view);
    EXPECT_TRUE(sent == audio);
    // Status 0 marks the first frame and 1 the following ones. All ten are out before finish, so
    // no end frame is among them.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // A window carries at most eight frames: the ninth waits for the next one.
    for (std::size_t i = 8; i < view.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(view.frames[i].at - before_start, 40ms);
    }
    round->finish();
    ASSERT_TRUE(line.wait_for(has_end_frame));
    // Ten full frames leave no rest, so finish adds nothing but the end frame: 11 in all.
    EXPECT_EQ(line.view().frames.size(), 11u);
}

TEST_F(OnlineSessionTest, SendsLessThanAFrameOnlyAfterFinish) {
    ScriptedWebSocketLine line;
    const std::string audio = pcm(1000);
    start_open(line);
    // 1000 bytes are less than the 1280 of a frame, so the round keeps them back in case more
    // audio comes.
    ASSERT_TRUE(round_->append_audio(audio.data(), audio.size()));
    // A result handled after the audio came shows the worker went round without sending.
    line.message(text_segment(1, "早", false));
    ASSERT_TRUE(recorder_.wait_for_line("text:早:0:0"));
    EXPECT_TRUE(line.view().frames.empty());
    round_->finish();
    ASSERT_TRUE(line.wait_for(has_end_frame));
    const auto [sent, statuses] = decode(line.view());
    EXPECT_TRUE(sent == audio);
    // The short rest goes out as the first frame, with status 0, and the end follows in a frame of
    // its own, since status 2 can't carry audio.
    EXPECT_EQ(statuses, (std::vector<int>{0, 2}));
}

TEST_F(OnlineSessionTest, AFinishWithoutAudioSendsTheEndFrameOnly) {
    ScriptedWebSocketLine line;
    start_open(line);
    round_->finish();
    ASSERT_TRUE(line.wait_for(has_end_frame));
    // No empty frame with status 0 goes ahead of the end frame when there was no audio.
    EXPECT_EQ(line.view().frames.size(), 1u);
    line.message(session_end_message());
    ASSERT_TRUE(recorder_.wait_for_end());
    EXPECT_EQ(after_ready(), (Lines{"final::-"}));
    // Counts the hook calls: the end of the session must be announced once.
    EXPECT_EQ(session_end_hooks_, 1);
}

TEST_F(OnlineSessionTest, ABadKeyFileEndsTheRoundWithoutOpening) {
    struct Row {
        const char* name;
        std::optional<std::size_t> size;  // none: no file
    };
    const Row rows[] = {{"empty", 0}, {"65537 bytes", 65537}, {"missing", std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Removes the key of the fixture or of the previous row. It is no error if the file is
        // already gone.
        std::filesystem::remove(key_path_);
        if (row.size) Tesselink::Testing::write_file(key_path_, std::string(*row.size, 'k'));
        RoundRecorder recorder;
        ScriptedWebSocketLine line;
        auto round = make_with(recorder, line, {});
        round->start();
        ASSERT_TRUE(recorder.wait_for_end());
        round->join();
        // A key that can't be used is a failure of the recognition, not of the connection, so it
        // is reported as failed even before anything has opened.
        EXPECT_EQ(recorder.lines(), (Lines{"failed:识别失败，请重试"}));
        const View view = line.view();
        // A socket was made but never asked to open, so there is no URL, and it is gone again once
        // the worker has been joined.
        EXPECT_EQ(view.sockets, 1);
        EXPECT_FALSE(view.url);
        EXPECT_TRUE(view.destroyed);
    }
}

TEST_F(OnlineSessionTest, OpensTheServiceUrlWithTimedEvents) {
    ScriptedWebSocketLine line;
    start_open(line);
    const View view = line.view();
    // Stops the test here if no URL was recorded, since the next lines dereference it.
    ASSERT_TRUE(view.url);
    EXPECT_TRUE(view.url->starts_with("wss://asr.example.test/v1/asrsdk/ast?data=")) << *view.url;
    EXPECT_TRUE(view.url->ends_with("&product=tesselink_input")) << *view.url;
    EXPECT_TRUE(view.timed_events);
}

TEST_F(OnlineSessionTest, ReportsEveryFailureStageWithItsMessage) {
    struct Row {
        const char* stage;
        const char* message;
        bool unavailable;
    };
    // The third column marks the stages that count as "no connection could be made". The last row
    // shows that an unknown stage gets the general message and does not leave the round hanging.
    const Row rows[] = {
        {"websocket_resolve", "连接失败，请检查网络", true},
        {"websocket_connect", "连接失败，请检查网络", true},
        {"websocket_tls", "连接失败，请检查网络", true},
        {"websocket_connect_timeout", "连接超时，请检查网络", true},
        {"websocket_handshake", "服务响应异常，请重试", true},
        {"websocket_read", "连接中断，请检查网络", false},
        {"websocket_close", "连接中断，请检查网络", false},
        {"websocket_write", "发送失败，请检查网络", false},
        {"websocket_backpressure", "发送失败，请检查网络", false},
        {"websocket_binary_response", "服务响应无效，请重试", false},
        {"response_budget", "服务响应无效，请重试", false},
        {"websocket_endpoint", "识别失败，请重试", false},
        {"websocket_trust_store", "识别失败，请重试", false},
        {"websocket_tls_version", "识别失败，请重试", false},
        {"websocket_tls_sni", "识别失败，请重试", false},
        {"something_new", "识别失败，请重试", false},
    };
    // Before the socket opened, with and without the owner's unavailable callback,
    // and after it opened (never unavailable then).
    for (const Row& row : rows) {
        // Case 0 has the unavailable callback and a socket that has not opened, case 1 lacks the
        // callback, and in case 2 the socket has opened. With 16 stages that makes 48 rounds.
        for (const int when : {0, 1, 2}) {
            SCOPED_TRACE(std::string(row.stage) + " case " + std::to_string(when));
            RoundRecorder recorder;
            ScriptedWebSocketLine line({.open_on_open = when == 2});
            auto round = make_with(recorder, line, {.which = {.unavailable = when != 1}});
            round->start();
            if (when == 2) {
                ASSERT_TRUE(recorder.wait_for_line("ready"));
            }
            // In cases 0 and 1 there is no "ready" to wait for. The recorded URL shows that the
            // opening is under way, so the failure meets a socket in use.
            ASSERT_TRUE(line.wait_for([](const View& v) { return v.url.has_value(); }));
            line.fail(row.stage);
            ASSERT_TRUE(recorder.wait_for_end());
            round->join();
            // All three conditions must hold for "unavailable": the right stage, the callback, and
            // a socket that had not opened. So "websocket_connect" gives it in case 0 and "failed"
            // with the same words in cases 1 and 2.
            const std::string kind = row.unavailable && when == 0 ? "unavailable:" : "failed:";
            Lines want;
            if (when == 2) want.push_back("ready");
            want.push_back(kind + row.message);
            EXPECT_EQ(recorder.lines(), want);
            // The round aborts the socket even when it was the socket that reported the failure.
            EXPECT_TRUE(line.view().aborted);
        }
    }
}

TEST_F(OnlineSessionTest, ReportsTheServiceCloseByItsCode) {
    struct Row {
        int code;
        const char* message;
    };
    // The codes fall into three groups by message, and those without a meaning of their own, such
    // as 1000 or 0, count as a broken connection. Even the regular 1000 is a failure here because
    // no final result had come.
    const Row rows[] = {
        {1011, "服务异常，请稍后重试"}, {1014, "服务异常，请稍后重试"},
        {1002, "服务响应异常，请重试"}, {1003, "服务响应异常，请重试"},
        {1007, "服务响应异常，请重试"}, {1010, "服务响应异常，请重试"},
        {1000, "连接中断，请检查网络"}, {1001, "连接中断，请检查网络"},
        {1015, "连接中断，请检查网络"}, {0, "连接中断，请检查网络"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        RoundRecorder recorder;
        Gate gate;
        recorder.on_ready = [&] { gate.hold(); };
        ScriptedWebSocketLine line;
        auto round = make_with(recorder, line, {});
        round->start();
        // Both arrive while the worker is busy: the close is seen in the turn that
        // takes the message, and still ends the round once that is handled.
        ASSERT_TRUE(gate.wait_reached());
        line.message(text_segment(1, "半句", false));
        line.close(row.code);
        settle(line);
        gate.open();
        ASSERT_TRUE(recorder.wait_for_end());
        round->join();
        // The text that came before the close is still delivered. The failure follows it and does
        // not replace it.
        EXPECT_EQ(recorder.lines(),
                  (Lines{"ready", "text:半句:0:0", std::string("failed:") + row.message}));
    }
}

TEST_F(OnlineSessionTest, AFailedWriteEndsTheRoundByWhatCameFirst) {
    struct Row {
        const char* name;
        bool close_first;
        const char* want;
    };
    const Row rows[] = {
        // The socket refuses the write because the service's close frame came first.
        {"the close, then the write refused for it", true, "failed:服务异常，请稍后重试"},
        {"the write failed, then the close", false, "failed:发送失败，请检查网络"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RoundRecorder recorder;
        Gate gate;
        // Held in the text callback and not in `ready`, since the worker must first get as far as
        // sending a frame, whose write is then still pending.
        recorder.on_text = [&] { gate.hold(); };
        ScriptedWebSocketLine line({.ack_writes = false});
        auto round = make_with(recorder, line, {});
        round->start();
        ASSERT_TRUE(recorder.wait_for_line("ready"));
        const std::string audio = pcm(kFrame);
        ASSERT_TRUE(round->append_audio(audio.data(), audio.size()));
        ASSERT_TRUE(line.wait_for([](const View& v) { return v.frames.size() == 1; }));
        // Both reach the round while its worker is held, so it sees them together.
        line.message(text_segment(1, "半", false));
        ASSERT_TRUE(gate.wait_reached());
        if (row.close_first) line.close(1011);
        // Completes the pending write with an error. Its place between the two conditional closes
        // is what makes the two rows differ.
        line.ack("websocket_write");
        if (!row.close_first) line.close(1011);
        settle(line);
        gate.open();
        ASSERT_TRUE(recorder.wait_for_end());
        round->join();
        // The worker finds both events in one turn and must go by which came first: the close code
        // 1011 in one row, the failed write in the other.
        EXPECT_EQ(recorder.lines(), (Lines{"ready", "text:半:0:0", row.want}));
    }
}

TEST_F(OnlineSessionTest, ReportsTheConnectTimeoutWhenNothingOpensAfterFinish) {
    for (const bool with_unavailable : {true, false}) {
        SCOPED_TRACE(with_unavailable);
        RoundRecorder recorder;
        ScriptedWebSocketLine line({.open_on_open = false});
        auto round = make_with(
            recorder, line, {.which = {.unavailable = with_unavailable}, .finish_timeout_ms = 200});
        round->start();
        round->finish();
        ASSERT_TRUE(recorder.wait_for_end());
        round->join();
        EXPECT_EQ(recorder.lines(),
                  (Lines{std::string(with_unavailable ? "unavailable:" : "failed:") +
                         "连接超时，请检查网络"}));
    }
}

TEST_F(OnlineSessionTest, ReportsASendTimeoutWhenWritesNeverComplete) {
    ScriptedWebSocketLine line({.ack_writes = false});
    // The socket is open here, so the same kind of deadline is reported as a sending timeout and
    // not as a connect timeout.
    start_open(line, {.finish_timeout_ms = 200});
    round_->finish();
    ASSERT_TRUE(recorder_.wait_for_end());
    EXPECT_EQ(after_ready(), (Lines{"failed:发送超时，请检查网络"}));
    // The one frame is the end frame, whose write stays pending until the deadline.
    EXPECT_EQ(line.view().frames.size(), 1u);
}

TEST_F(OnlineSessionTest, EndsWhenTheAccountChangedOrNoSocketCanBeMade) {
    {
        SCOPED_TRACE("account changed");
        ScriptedWebSocketLine line;
        start(line, {.account_current = [] { return false; }});
        ASSERT_TRUE(recorder_.wait_for_end());
        // Joined inside the block because the line ends with it. The following parts use their own
        // recorders, as this one already holds the account failure.
        round_->join();
        EXPECT_EQ(recorder_.lines(), (Lines{"failed:语音账号已变更，请重试"}));
        // The account is checked before a socket is made, so nothing was opened under the old one.
        EXPECT_EQ(line.view().sockets, 0);
    }
    {
        SCOPED_TRACE("no socket");
        RoundRecorder recorder;
        // The factory yields no socket. That counts as the connection being unavailable, while the
        // missing preparation below is a plain failure.
        ScriptedWebSocketLine line({.make_socket = false});
        auto round = make_with(recorder, line, {});
        round->start();
        ASSERT_TRUE(recorder.wait_for_end());
        round->join();
        EXPECT_EQ(recorder.lines(), (Lines{"unavailable:在线语音连接不可用"}));
    }
    {
        SCOPED_TRACE("no captured preparation");
        RoundRecorder recorder;
        ScriptedWebSocketLine line;
        // Filled by hand because make_with sets a preparation; here it stays as
        // default-constructed.
        OnlineSessionInputs inputs;
        inputs.key_path = key_path_;
        inputs.events = recorder.events();
        inputs.socket_factory = line.factory();
        auto round = make_online_session(std::move(inputs));
        round->start();
        ASSERT_TRUE(recorder.wait_for_end());
        round->join();
        EXPECT_EQ(recorder.lines(), (Lines{"failed:识别失败，请重试"}));
        EXPECT_EQ(line.view().sockets, 0);
    }
}

TEST_F(OnlineSessionTest, ReportsOneOutcomeWhenTheSocketOpensAsTheDeadlinePasses) {
    // The opening races the connect deadline: whichever wins, one report comes, and
    // it goes to `unavailable` only while the socket had not opened.
    const std::vector<std::string> allowed = {"unavailable:连接超时，请检查网络",
                                              "failed:连接超时，请检查网络",
                                              "failed:发送超时，请检查网络"};
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        RoundRecorder recorder;
        // Writes stay unacknowledged, so that a round whose socket wins the race can't complete
        // either. It ends with the sending timeout, and every run has exactly one outcome to
        // count.
        ScriptedWebSocketLine line({.open_on_open = false, .ack_writes = false});
        auto round =
            make_with(recorder, line, {.finish_timeout_ms = static_cast<std::uint64_t>(i % 4)});
        round->start();
        ASSERT_TRUE(line.wait_for([](const View& v) { return v.url.has_value(); }));
        // Finish starts the deadline and the opening follows directly, which makes the two as
        // close as the test can bring them.
        round->finish();
        line.open();
        ASSERT_TRUE(recorder.wait_for_end());
        round->join();
        Lines lines = recorder.lines();
        // "ready" may or may not have come, depending on who won; without it exactly one report
        // must remain.
        std::erase(lines, "ready");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), lines[0]), allowed.end()) << lines[0];
    }
}

TEST_F(OnlineSessionTest, TheRoundFactoriesMakeRoundsThatEndOnTheirOwn) {
    // No service host is configured and no key lies beside the test: each round ends
    // with the recognition failure, through the owner's events when it has them.
    set_speech_service_hosts_for_testing(SpeechServiceHosts{});
    for (const bool key : {false, true}) {
        SCOPED_TRACE(key);
        if (!key) std::filesystem::remove(key_path_);
        RoundRecorder recorder;
        auto with_events = make_online_round(
            OnlineRoundSource{Testing::prepared_session(), directory_.path()}, recorder.events());
        with_events->start();
        ASSERT_TRUE(recorder.wait_for_end());
        with_events->join();
        EXPECT_EQ(recorder.lines(), (Lines{"failed:识别失败，请重试"}));
        // Puts the key back for the second pass, which then fails with the key in place because
        // there is no host.
        if (!key) Tesselink::Testing::write_file(key_path_, Testing::service_public_key_pem());
    }
    // This round has no one to report to. What is checked is that join returns, so the round must
    // end without callbacks.
    auto without_events = make_online_round(Testing::prepared_session());
    without_events->start();
    without_events->finish();
    without_events->join();
}

// Runs a round whose socket opens, feeds it `messages`, finishes it and waits for
// its end; the owner's lines after "ready".
class OnlineResultsTest : public OnlineSessionTest {
protected:
    Lines run(RoundRecorder& recorder, const std::vector<std::string>& messages,
              Options options = {}) {
        ScriptedWebSocketLine line;
        auto round = make_with(recorder, line, std::move(options));
        round->start();
        // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
        EXPECT_TRUE(recorder.wait_for_line("ready"));
        for (const auto& message : messages) line.message(message);
        round->finish();
        EXPECT_TRUE(recorder.wait_for_end());
        // Joined before the lines are read, so that nothing the round still had to say is missing.
        round->join();
        Lines lines = recorder.lines();
        if (!lines.empty() && lines.front() == "ready") lines.erase(lines.begin());
        return lines;
    }
};

TEST_F(OnlineResultsTest, StableLengthCountsLeadingEndedSegmentsWithoutAGap) {
    struct Row {
        const char* name;
        std::vector<std::string> messages;
        std::string last_update;
    };
    // The third segment is missing in the first row, so counting stops after 1 and 2: 今天天气, 4
    // characters and not bytes. The fourth segment is shown but not stable. In the second row the
    // segments arrive out of order and are joined by index; as the first has not ended, the length
    // is 0.
    const Row rows[] = {
        {"1, 2 and 4 ended",
         {text_segment(1, "今天", true), text_segment(2, "天气", true),
          text_segment(4, "很好", true)},
         "text:今天天气很好:4:0"},
        {"1 not ended",
         {text_segment(2, "天气", true), text_segment(1, "今天", false),
          text_segment(3, "很好", true)},
         "text:今天天气很好:0:0"},
        {"all ended in order",
         {text_segment(1, "a", true), text_segment(2, "bc", true)},
         "text:abc:3:0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RoundRecorder recorder;
        std::vector<std::string> messages = row.messages;
        messages.push_back(session_end_message());
        const Lines lines = run(recorder, messages);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], row.last_update);
        // Cuts the text out of the expected update: it starts after "text:" at 5 and runs to the
        // next colon. For "text:abc:3:0" that colon is at 8, so 3 characters are taken and
        // "final:abc:-" is expected.
        EXPECT_EQ(lines.back(),
                  "final:" + row.last_update.substr(5, row.last_update.find(':', 5) - 5) + ":-");
    }
}

TEST_F(OnlineResultsTest, ChecksEachMessageBeforeItCounts) {
    struct Row {
        const char* name;
        std::string message;
        std::string end;  // the owner's last line
    };
    // A message must be valid UTF-8 and JSON with a numeric err_code; if that code is not 0, the
    // service itself failed and gets another message. The byte rows break UTF-8 in different ways:
    // ED A0 80 would be the surrogate D800, and C1 BF spells 7F, a character that takes one byte,
    // in two.
    const Row rows[] = {
        {"no session id", R"({"err_code":0,"data":{"session_end":true}})", "final::-"},
        {"err_code as a string", R"({"err_code":"0","data":{"session_end":true}})",
         "failed:服务响应无效，请重试"},
        {"no err_code", R"({"data":{"session_end":true}})", "failed:服务响应无效，请重试"},
        {"not JSON", "session_end", "failed:服务响应无效，请重试"},
        {"err_code other than 0", R"({"err_code":40001,"data":{"session_end":true}})",
         "failed:服务异常，请稍后重试"},
        {"a lone 0xC0", "{\"err_code\":0,\"x\":\"\xC0\"}", "failed:服务响应无效，请重试"},
        {"an encoded surrogate", "{\"err_code\":0,\"x\":\"\xED\xA0\x80\"}",
         "failed:服务响应无效，请重试"},
        {"a 5-byte form", "{\"err_code\":0,\"x\":\"\xF8\x88\x80\x80\x80\"}",
         "failed:服务响应无效，请重试"},
        {"overlong", "{\"err_code\":0,\"x\":\"\xC1\xBF\"}", "failed:服务响应无效，请重试"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RoundRecorder recorder;
        // Every round here also gets a proper session end, which only an accepted
        // message before it could have changed.
        const Lines lines = run(recorder, {row.message, session_end_message()});
        // One line in all: no text is shown, and after a failure the proper session end adds
        // nothing.
        EXPECT_EQ(lines, (Lines{row.end}));
    }
}

TEST_F(OnlineResultsTest, IgnoresAnotherSessionsMessagesEvenItsEnd) {
    ScriptedWebSocketLine line;
    start_open(line);
    // The first session id seen, s1, becomes the round's own, and messages with another one are
    // then passed over.
    line.message(text_segment(1, "我们", true, "s1"));
    round_->finish();
    // Waits until the end frame is acknowledged. From then on a session end completes the round,
    // so the one from s2 would end it wrongly if it counted.
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.acked == 1; }));
    line.message(session_end_message("s2"));
    line.message(text_segment(2, "走吧", true, "s2"));
    line.message(text_segment(2, "出发", true, "s1"));
    ASSERT_TRUE(recorder_.wait_for_line("text:我们出发:4:0"));
    // Segment 2 from s2 left no trace, neither as an update of its own nor under the later segment
    // 2 from s1.
    EXPECT_EQ(after_ready(), (Lines{"text:我们:2:0", "text:我们出发:4:0"}));
    line.message(session_end_message("s1"));
    ASSERT_TRUE(recorder_.wait_for_end());
    EXPECT_EQ(recorder_.lines().back(), "final:我们出发:-");
}

TEST_F(OnlineResultsTest, ASessionEndBeforeFinishCompletesOnlyAfterIt) {
    ScriptedWebSocketLine line;
    start_open(line);
    line.message(text_segment(1, "提前", true));
    line.message(session_end_message());
    // Audio after the session end still goes out: the round is not over.
    const std::string audio = pcm(2 * kFrame);
    ASSERT_TRUE(round_->append_audio(audio.data(), audio.size()));
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.acked == 2; }));
    // The text reaches the owner on its own way, not behind the audio's writes.
    ASSERT_TRUE(recorder_.wait_for_line("text:提前:2:0"));
    // The session end has been received, but without a finish there is no final line yet.
    EXPECT_EQ(after_ready(), (Lines{"text:提前:2:0"}));
    round_->finish();
    ASSERT_TRUE(recorder_.wait_for_end());
    EXPECT_EQ(after_ready(), (Lines{"text:提前:2:0", "final:提前:-"}));
    // The session had already ended, yet the end frame was still sent after finish.
    EXPECT_TRUE(has_end_frame(line.view()));
}

TEST_F(OnlineResultsTest, WaitsForARewriteThenDeliversThePlainText) {
    ScriptedWebSocketLine line;
    start_open(line, {.rewrite = true});
    line.message(text_segment(1, "原话", true));
    ASSERT_TRUE(recorder_.wait_for_line("text:原话:2:0"));
    line.message(session_end_message());
    // A rewrite was asked for and the session ended without one, so the round tells the owner that
    // it is waiting.
    ASSERT_TRUE(recorder_.wait_for_line("rewrite:1"));
    // Taken a little after the wait began, so the time measured from here is somewhat shorter than
    // the wait itself. The bound below has to leave room for that.
    const auto shown = std::chrono::steady_clock::now();
    round_->finish();
    ASSERT_TRUE(recorder_.wait_for_end());
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 790ms);
    // Finish did not cut the wait short. When it runs out, the waiting state is taken back first
    // and then the text is delivered as it was, without a latency.
    EXPECT_EQ(after_ready(), (Lines{"text:原话:2:0", "rewrite:1", "rewrite:0", "final:原话:-"}));
}

TEST_F(OnlineResultsTest, APolishedRewriteEndsTheWaitAtOnceWithItsLatency) {
    ScriptedWebSocketLine line;
    start_open(line, {.rewrite = true});
    line.message(text_segment(1, "原话", true));
    ASSERT_TRUE(recorder_.wait_for_line("text:原话:2:0"));
    round_->finish();
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.acked == 1; }));
    line.message(session_end_message());
    ASSERT_TRUE(recorder_.wait_for_line("rewrite:1"));
    ServiceMessage polished;
    polished.result_type = "rewrite";
    polished.session_end = true;
    polished.polished = "润色后的话";
    line.message(service_message(polished));
    // 500 ms is less than the wait for a rewrite that never comes, so a round that merely ran out
    // of time would fail here.
    ASSERT_TRUE(recorder_.wait_for_end(500ms));
    // The polished text replaces the whole text and has no stable part, hence 0. "ms" stands for a
    // latency that was given.
    EXPECT_EQ(after_ready(), (Lines{"text:原话:2:0", "rewrite:1", "text:润色后的话:0:0",
                                    "rewrite:0", "final:润色后的话:ms"}));
    // The latency is optional, so it must be there before the next line reads it.
    ASSERT_TRUE(recorder_.latency());
    EXPECT_GE(*recorder_.latency(), 0);
}

TEST_F(OnlineResultsTest, ARewrittenSegmentEndsTheWaitAndGivesTheLatency) {
    ScriptedWebSocketLine line;
    start_open(line, {.rewrite = true});
    line.message(text_segment(1, "原话", true));
    ASSERT_TRUE(recorder_.wait_for_line("text:原话:2:0"));
    round_->finish();
    ASSERT_TRUE(line.wait_for([](const View& v) { return v.acked == 1; }));
    line.message(session_end_message());
    // No session end and no polished text this time: a rewritten segment alone is enough to end
    // the wait.
    ServiceMessage rewrite;
    rewrite.result_type = "rewrite";
    rewrite.index = 1;
    rewrite.segment_end = true;
    rewrite.content = "原话";
    rewrite.rewrite_content = "新话";
    line.message(service_message(rewrite));
    ASSERT_TRUE(recorder_.wait_for_end());
    // The rewrite takes the place of segment 1 and uses rewrite_content, not content. The segment
    // has ended, so both characters are stable.
    EXPECT_EQ(after_ready(),
              (Lines{"text:原话:2:0", "rewrite:1", "text:新话:2:0", "rewrite:0", "final:新话:ms"}));
}

TEST_F(OnlineResultsTest, WithoutARewriteRequestedNoLatencyIsGiven) {
    RoundRecorder recorder;
    ServiceMessage polished;
    polished.result_type = "rewrite";
    polished.session_end = true;
    polished.polished = "润色";
    const Lines lines = run(recorder, {text_segment(1, "原话", true), service_message(polished)});
    // The polished text is shown all the same, but there are no "rewrite" lines and the final line
    // has "-" where the latency would be.
    EXPECT_EQ(lines, (Lines{"text:原话:2:0", "text:润色:0:0", "final:润色:-"}));
}

TEST_F(OnlineResultsTest, WithoutAFinalTextCallbackTheLastUpdateIsFinal) {
    RoundRecorder recorder;
    const Lines lines = run(recorder, {text_segment(1, "你好", true), session_end_message()},
                            {.which = {.final_text = false}});
    // The text comes a second time with its last field at 1, which marks it as final, so an owner
    // without that callback still learns of the end.
    EXPECT_EQ(lines, (Lines{"text:你好:2:0", "text:你好:2:1"}));
}

TEST_F(OnlineResultsTest, IgnoresPlainResultsAfterTheSessionEnd) {
    RoundRecorder recorder;
    const Lines lines = run(recorder, {text_segment(1, "一", true), session_end_message(),
                                       text_segment(2, "二", true)});
    // Segment 2 arrives before finish, while the round is still running, and is dropped all the
    // same because the session had ended.
    EXPECT_EQ(lines, (Lines{"text:一:1:0", "final:一:-"}));
}

// The 5 s the service has for its final result after the end of audio.
TEST_F(OnlineSessionTest, SlowTimesOutWithoutAFinalResult) {
    struct Row {
        const char* name;
        std::vector<std::string> messages;
        const char* message;
    };
    const Row rows[] = {
        {"nothing recognised", {}, "failed:识别超时，请重试"},
        {"some text", {text_segment(1, "部分", false)}, "failed:识别超时，已保留部分文字"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RoundRecorder recorder;
        ScriptedWebSocketLine line;
        auto round = make_with(recorder, line, {});
        round->start();
        ASSERT_TRUE(recorder.wait_for_line("ready"));
        for (const auto& message : row.messages) line.message(message);
        round->finish();
        ASSERT_TRUE(line.wait_for([](const View& v) { return v.acked == 1; }));
        // Read after the acknowledgement was seen, so the round's own 5 s may have begun slightly
        // earlier; 4900 ms allows for that.
        const auto acked = std::chrono::steady_clock::now();
        ASSERT_TRUE(recorder.wait_for_end(30s));
        EXPECT_GE(std::chrono::steady_clock::now() - acked, 4900ms);
        round->join();
        // Compares the last line, as the second row also has an update before it. Whether any text
        // had been recognised decides which timeout message the owner gets.
        EXPECT_EQ(recorder.lines().back(), row.message);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
