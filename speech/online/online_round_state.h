#pragma once

// The state an online round shares between its owner's thread, its worker and the
// socket's connection thread, and the handlers that take the socket's callbacks
// into it. Private to speech/online/.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "speech/online/online_session.h"

namespace Tesselink::Linux::Asr {

using OnlineClock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxUnsentAudio = 960000;  // 30 s of 16 kHz 16-bit mono
inline constexpr std::size_t kMaxQueuedMessage = 131072;
inline constexpr std::size_t kMaxQueuedMessages = 32;
inline constexpr std::size_t kMaxQueuedMessageBytes = 131072;

inline constexpr const char* kStageWrite = "websocket_write";
inline constexpr const char* kStageResponseBudget = "response_budget";
inline constexpr const char* kStageHandshake = "handshake";

// One service message as it came, with its arrival.
struct OnlineResponse {
    std::string text;
    OnlineClock::time_point received;
};

struct OnlineRoundState {
    explicit OnlineRoundState(OnlineSessionInputs given) : inputs(std::move(given)) {}

    // Read by the worker only, after construction.
    const OnlineSessionInputs inputs;

    std::mutex mutex;
    std::condition_variable wake;  // the worker waits on it

    // Guarded by mutex.
    std::string audio;  // bytes before sent_bytes are already acknowledged
    std::string failure_stage;
    std::size_t sent_bytes = 0;
    std::size_t in_flight_bytes = 0;  // 0 for the end-of-audio frame
    std::deque<OnlineResponse> responses;
    std::size_t queued_bytes = 0;
    bool started = false;
    bool cancelled = false;
    bool closed = false;
    bool opened = false;
    bool opened_pending = false;
    bool finishing = false;
    bool write_pending = false;
    bool write_succeeded = false;
    bool remote_closed = false;
    int close_code = 0;
    OnlineClock::time_point finish_deadline = OnlineClock::time_point::max();
    OnlineClock::time_point final_deadline = OnlineClock::time_point::max();
    OnlineClock::time_point end_frame_started_at{};
    bool end_frame_started = false;

    // The audio acceptance rule; one of the SubmitStatus values. Owner thread.
    int accept_audio(const char* data, std::size_t size);

    // Socket handlers; connection thread.
    void on_opened();
    void on_sent(const std::string& error);
    void on_failed(const std::string& stage);
    void on_closed(int code);
    void on_message(std::string text, OnlineClock::time_point received);
    void on_send_started(OnlineClock::time_point at);
    [[nodiscard]] Tesselink::Asr::SpeechWebSocket::Events socket_events(
        const std::shared_ptr<OnlineRoundState>& self);
    [[nodiscard]] TimedSpeechWebSocket::TimedEvents timed_events(
        const std::shared_ptr<OnlineRoundState>& self);

    // Ends the round with one message to the owner, unless it was cancelled: to
    // `unavailable` when asked for and the socket never opened (falling back to
    // `failed` when that is empty), else to `failed`. Worker thread, lock not held.
    void report_failure(const std::u16string& message, bool unavailable);
};

}  // namespace Tesselink::Linux::Asr
