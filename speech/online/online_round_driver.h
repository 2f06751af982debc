#pragma once

// The body of an online round's worker: preparation, the wait/take/act loop with its
// pacing and deadlines, the service's results and the round's completion. Worker
// thread only; the shared state is read and written under its lock. Private to
// speech/online/.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "speech/online/online_round_state.h"
#include "speech/online/online_transcript.h"

namespace Tesselink::Linux::Asr {

inline constexpr std::chrono::milliseconds kFinalResultWait{5000};
inline constexpr std::chrono::milliseconds kCloseGrace{5000};
inline constexpr std::chrono::milliseconds kRewriteWait{800};
inline constexpr std::chrono::milliseconds kPacingWindow{40};
inline constexpr int kPacingCredits = 7;  // frames after the one that opens a window

// The user messages of a round's end.
inline constexpr char16_t kMessageRecognitionFailed[] = u"识别失败，请重试";
inline constexpr char16_t kMessageAccountChanged[] = u"语音账号已变更，请重试";
inline constexpr char16_t kMessageNoConnection[] = u"在线语音连接不可用";
inline constexpr char16_t kMessageConnectFailed[] = u"连接失败，请检查网络";
inline constexpr char16_t kMessageConnectTimeout[] = u"连接超时，请检查网络";
inline constexpr char16_t kMessageSendTimeout[] = u"发送超时，请检查网络";
inline constexpr char16_t kMessageBadHandshake[] = u"服务响应异常，请重试";
inline constexpr char16_t kMessageInterrupted[] = u"连接中断，请检查网络";
inline constexpr char16_t kMessageSendFailed[] = u"发送失败，请检查网络";
inline constexpr char16_t kMessageInvalidResponse[] = u"服务响应无效，请重试";
inline constexpr char16_t kMessageServiceError[] = u"服务异常，请稍后重试";
inline constexpr char16_t kMessageTimeoutEmpty[] = u"识别超时，请重试";
inline constexpr char16_t kMessageTimeoutPartial[] = u"识别超时，已保留部分文字";

// The message and the unavailable flag of a failure stage.
struct StageNotice {
    std::u16string message;
    bool unavailable = false;
};
[[nodiscard]] StageNotice notice_for_stage(const std::string& stage);
// The message of the service's close code.
[[nodiscard]] std::u16string notice_for_close(int code);

// True when the text holds a unit outside the Unicode White_Space set.
[[nodiscard]] bool has_visible_text(const std::u16string& text);

class OnlineRoundDriver {
public:
    explicit OnlineRoundDriver(std::shared_ptr<OnlineRoundState> state);
    ~OnlineRoundDriver();
    OnlineRoundDriver(const OnlineRoundDriver&) = delete;
    OnlineRoundDriver& operator=(const OnlineRoundDriver&) = delete;

    // Runs the round to its end. Throws only what preparation or an owner callback
    // throws; the worker turns that into the failure message.
    void execute();

private:
    enum class Exit { none, cancelled, notice, complete };

    // What one turn decided under the lock, for the act phase.
    struct Turn {
        Exit exit = Exit::none;
        std::u16string notice;
        bool unavailable = false;
        bool opened = false;
        bool end_frame_built = false;
        std::string frame;
        std::optional<OnlineResponse> message;
    };

    // Preparation: false when the round already ended.
    bool prepare();
    void loop();
    Turn take_turn();
    void decide_audio(Turn& turn, OnlineClock::time_point now);
    void end_with_notice(const std::u16string& notice, bool unavailable);
    void drop_socket();

    // Service messages and completion. handle_message is false when the message
    // ended the round.
    bool handle_message(const OnlineResponse& response);
    void segment_steps(const OnlineResult& result, OnlineClock::time_point arrival);
    void session_end_steps(const OnlineResult& result);
    void check_rewrite_pending();
    void show_rewrite_pending(bool shown);
    void end_with_message(const std::u16string& message);
    void complete();
    [[nodiscard]] std::u16string current_text() const;
    [[nodiscard]] bool account_current() const;

    struct TimedText {
        std::u16string text;
        OnlineClock::time_point arrival;
    };

    std::shared_ptr<OnlineRoundState> state_;
    const OnlineSessionInputs& inputs_;
    std::unique_ptr<Tesselink::Asr::SpeechWebSocket> socket_;
    bool rewrite_requested_ = false;

    // Sending.
    bool first_frame_ = true;
    bool end_frame_sent_ = false;
    bool end_frame_unacked_ = false;
    bool end_frame_acked_ = false;
    int credits_ = 0;
    OnlineClock::time_point window_end_ = OnlineClock::time_point::min();
    bool close_noted_ = false;
    OnlineClock::time_point close_grace_deadline_ = OnlineClock::time_point::max();

    // Results.
    OnlineTranscript transcript_;
    std::u16string round_session_id_;
    std::map<std::int32_t, TimedText> segment_times_;
    std::optional<TimedText> rewrite_time_;
    bool session_end_seen_ = false;
    bool completion_requested_ = false;
    OnlineClock::time_point rewrite_deadline_ = OnlineClock::time_point::max();
    OnlineClock::time_point rewrite_cutoff_ = OnlineClock::time_point::max();
    bool rewrite_shown_ = false;
    bool end_of_audio_ = false;
    bool rewrite_checked_ = false;
};

}  // namespace Tesselink::Linux::Asr
