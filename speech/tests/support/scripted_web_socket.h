#pragma once

// A speech websocket whose far side a test scripts: the round under test gets the
// socket from factory(), and the test plays the connection thread (open, write
// completions, messages, failures, closes), each delivered in order on the double's
// own thread as the native socket would. Everything the round did to the socket is
// recorded with a steady-clock time.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "speech/online/online_session.h"

namespace Tesselink::Linux::Asr::Testing {

class ScriptedWebSocketLine {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        std::string text;
        Clock::time_point at;  // when the round called send
    };

    // What the round did, as one consistent view.
    struct View {
        int sockets = 0;  // made by the factory
        std::optional<std::string> url;
        std::vector<Frame> frames;
        std::size_t acked = 0;  // frames whose write was completed
        bool aborted = false;
        bool destroyed = false;
        bool timed_events = false;  // installed before open
    };

    struct Script {
        bool open_on_open = true;  // report `opened` as soon as the round opens
        bool ack_writes = true;    // complete every write successfully at once
        bool make_socket = true;   // false: the factory gives none
    };

    explicit ScriptedWebSocketLine(Script script);
    ScriptedWebSocketLine();
    ~ScriptedWebSocketLine();
    ScriptedWebSocketLine(const ScriptedWebSocketLine&) = delete;
    ScriptedWebSocketLine& operator=(const ScriptedWebSocketLine&) = delete;

    [[nodiscard]] SpeechWebSocketFactory factory();

    // The connection side, in order on the double's thread. Nothing is delivered
    // after the round aborted the socket; as on the native socket, only the first
    // of the closes and failures (a failed write's too) is reported.
    void open();
    // Completes the oldest frame not yet completed: send_started, then sent(error).
    void ack(std::string error = {});
    void message(std::string text);
    void message_at(std::string text, Clock::time_point received);
    void fail(std::string stage);
    void close(int code);
    // Runs `step` on the double's thread after everything queued before it.
    void later(std::function<void()> step);
    // Switches the automatic completion of writes on or off from now on.
    void set_ack_writes(bool on);

    [[nodiscard]] View view() const;
    // Waits until `done` holds for the view; whether it did within `timeout`
    // (multiplied by the suite's deadline factor).
    bool wait_for(const std::function<bool(const View&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

// The PCM bytes carried by an audio frame's JSON text and its status; none for a
// text that is not an audio frame.
struct DecodedFrame {
    std::string audio;
    int status = -1;
};
[[nodiscard]] std::optional<DecodedFrame> decode_audio_frame(const std::string& text);

}  // namespace Tesselink::Linux::Asr::Testing
