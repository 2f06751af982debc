#include "speech/online/online_round_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "common/ini_codec.h"
#include "speech/online/handshake_cipher.h"
#include "speech/online/online_request_document.h"
#include "speech/online/online_result.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::size_t kMaxPublicKeyBytes = 65536;
constexpr std::size_t kPublicKeyReadPiece = 4096;

// The PEM text of the service's key; empty for anything but a regular file of 1 to
// 65536 bytes that reads whole.
std::string read_public_key(const std::filesystem::path& path) {
    if (path.empty()) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    bool ok = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 1 &&
        static_cast<std::uint64_t>(info.st_size) <= kMaxPublicKeyBytes) {
        char piece[kPublicKeyReadPiece];
        for (;;) {
            const ssize_t count = ::read(fd, piece, sizeof piece);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) break;
            if (count == 0) {
                ok = true;
                break;
            }
            text.append(piece, static_cast<std::size_t>(count));
            if (text.size() > kMaxPublicKeyBytes) break;
        }
    }
    ::close(fd);
    return ok ? text : std::string();
}

std::int64_t system_time_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

StageNotice notice_for_stage(const std::string& stage) {
    struct Row {
        const char* stage;
        const char16_t* message;
        bool unavailable;
    };
    static constexpr Row kRows[] = {
        {"websocket_resolve", kMessageConnectFailed, true},
        {"websocket_connect", kMessageConnectFailed, true},
        {"websocket_tls", kMessageConnectFailed, true},
        {"websocket_connect_timeout", kMessageConnectTimeout, true},
        {"websocket_handshake", kMessageBadHandshake, true},
        {"websocket_read", kMessageInterrupted, false},
        {"websocket_close", kMessageInterrupted, false},
        {"websocket_write", kMessageSendFailed, false},
        {"websocket_backpressure", kMessageSendFailed, false},
        {"websocket_binary_response", kMessageInvalidResponse, false},
        {"response_budget", kMessageInvalidResponse, false},
    };
    for (const Row& row : kRows)
        if (stage == row.stage) return {row.message, row.unavailable};
    return {kMessageRecognitionFailed, false};
}

std::u16string notice_for_close(int code) {
    if (code >= 1011 && code <= 1014) return kMessageServiceError;
    if (code == 1002 || code == 1003 || (code >= 1007 && code <= 1010)) return kMessageBadHandshake;
    return kMessageInterrupted;
}

bool has_visible_text(const std::u16string& text) {
    for (const char16_t unit : text)
        if (!Storage::is_unicode_space(unit)) return true;
    return false;
}

OnlineRoundDriver::OnlineRoundDriver(std::shared_ptr<OnlineRoundState> state)
    : state_(std::move(state)), inputs_(state_->inputs) {}

OnlineRoundDriver::~OnlineRoundDriver() {
    // Every way out of execute has aborted it already; an exception has not.
    if (socket_) socket_->abort();
}

void OnlineRoundDriver::execute() {
    if (!prepare()) return;
    loop();
}

bool OnlineRoundDriver::account_current() const {
    const auto& check = inputs_.prepared.settings.is_current;
    return !check || check();
}

bool OnlineRoundDriver::prepare() {
    if (!account_current()) {
        state_->report_failure(kMessageAccountChanged, false);
        return false;
    }
    const OnlineRequestDocument document =
        online_request_json(inputs_.prepared, random_uuid(), system_time_ms());
    rewrite_requested_ = document.rewrite_requested;
    const HandshakeCipher cipher =
        encrypt_handshake(document.text, read_public_key(inputs_.key_path));
    const bool encrypted = cipher.complete();
    if (!encrypted) {
        const std::lock_guard lock(state_->mutex);
        if (state_->failure_stage.empty()) state_->failure_stage = kStageHandshake;
    }

    if (inputs_.socket_factory) {
        socket_ = inputs_.socket_factory();
    } else {
        socket_ = make_native_web_socket(NativeWebSocketOptions{5000, 30000, {}, {}});
    }
    if (!socket_) {
        state_->report_failure(kMessageNoConnection, true);
        return false;
    }
    const Tesselink::Asr::SpeechWebSocket::Events events = state_->socket_events(state_);
    if (auto* timed = dynamic_cast<TimedSpeechWebSocket*>(socket_.get()))
        timed->set_timed_events(state_->timed_events(state_));
    if (!account_current()) {
        state_->report_failure(kMessageAccountChanged, false);
        drop_socket();
        return false;
    }
    if (encrypted) socket_->open(online_request_url(cipher, kOnlineProduct), events);
    return true;
}

void OnlineRoundDriver::drop_socket() {
    if (!socket_) return;
    socket_->abort();
    socket_.reset();
}

void OnlineRoundDriver::end_with_notice(const std::u16string& notice, bool unavailable) {
    if (socket_) socket_->abort();
    state_->report_failure(notice, unavailable);
    socket_.reset();
}

void OnlineRoundDriver::loop() {
    for (;;) {
        Turn turn = take_turn();
        switch (turn.exit) {
            case Exit::cancelled:
                drop_socket();
                return;
            case Exit::notice:
                end_with_notice(turn.notice, turn.unavailable);
                return;
            default:
                break;
        }
        if (turn.opened && inputs_.events.on_ready) inputs_.events.on_ready();
        if (turn.end_frame_built) {
            end_of_audio_ = true;
            check_rewrite_pending();
        }
        if (!turn.frame.empty()) socket_->send(std::move(turn.frame));
        if (turn.message && !handle_message(*turn.message)) return;
        if (turn.exit == Exit::complete) {
            complete();
            return;
        }
    }
}

OnlineRoundDriver::Turn OnlineRoundDriver::take_turn() {
    OnlineRoundState& s = *state_;
    Turn turn;
    std::unique_lock lock(s.mutex);
    const auto notice_exit = [&](std::u16string notice, bool unavailable) {
        s.closed = true;
        turn.exit = Exit::notice;
        turn.notice = std::move(notice);
        turn.unavailable = unavailable;
        return turn;
    };

    // Wait.
    bool with_deadlines = true;
    for (;;) {
        if (s.cancelled) {
            turn.exit = Exit::cancelled;
            return turn;
        }
        if (!s.failure_stage.empty()) {
            if (s.responses.empty()) {
                const StageNotice notice = notice_for_stage(s.failure_stage);
                return notice_exit(notice.message, notice.unavailable);
            }
            // Queued messages are handled first, one per turn.
            with_deadlines = false;
            break;
        }
        // A close noted in a turn that took a message is acted on once the queue is
        // empty, not only when the grace after it runs out.
        const bool close_due =
            s.remote_closed && (!close_noted_ || !(session_end_seen_ && end_frame_sent_));
        if (close_due || s.opened_pending || s.write_succeeded || !s.responses.empty() ||
            (completion_requested_ && end_frame_acked_))
            break;
        const auto now = OnlineClock::now();
        const bool can_send = s.opened && !s.remote_closed && !s.write_pending && !end_frame_sent_;
        const std::size_t unsent = s.audio.size() - s.sent_bytes;
        if (can_send) {
            if (unsent >= kMaxAudioFrameBytes) {
                if (s.finishing || credits_ > 0 || now >= window_end_) break;
            } else if (s.finishing) {
                break;
            }
        }
        auto wake_at = std::min(
            {s.finish_deadline, s.final_deadline, rewrite_deadline_, close_grace_deadline_});
        if (can_send && unsent >= kMaxAudioFrameBytes && !s.finishing && credits_ == 0)
            wake_at = std::min(wake_at, window_end_);
        if (now >= wake_at) break;
        if (wake_at == OnlineClock::time_point::max()) {
            s.wake.wait(lock);
        } else {
            s.wake.wait_until(lock, wake_at);
        }
    }

    // Take.
    const auto now = OnlineClock::now();
    if (with_deadlines) {
        if (now >= s.final_deadline || now >= close_grace_deadline_) {
            const bool partial = !current_text().empty();
            return notice_exit(partial ? kMessageTimeoutPartial : kMessageTimeoutEmpty, false);
        }
        if (s.failure_stage.empty() && now >= s.finish_deadline)
            return notice_exit(s.opened ? kMessageSendTimeout : kMessageConnectTimeout, !s.opened);
    }
    turn.opened = std::exchange(s.opened_pending, false);
    if (s.remote_closed && !close_noted_) {
        close_noted_ = true;
        close_grace_deadline_ = now + kCloseGrace;
    }
    if (std::exchange(s.write_succeeded, false) && end_frame_unacked_) {
        end_frame_acked_ = true;
        end_frame_unacked_ = false;
    }
    if (!s.responses.empty()) {
        turn.message = std::move(s.responses.front());
        s.responses.pop_front();
        s.queued_bytes -= turn.message->text.size();
    } else if (s.remote_closed && !(session_end_seen_ && end_frame_sent_)) {
        return notice_exit(notice_for_close(s.close_code), false);
    }

    bool try_completion = completion_requested_;
    if (session_end_seen_ && (now >= rewrite_deadline_ || s.remote_closed)) {
        rewrite_deadline_ = OnlineClock::time_point::max();
        if (!s.failure_stage.empty()) {
            completion_requested_ = true;
        } else {
            try_completion = true;
        }
    }
    if (!s.failure_stage.empty()) return turn;
    if (try_completion) {
        if (end_frame_acked_ && s.responses.empty()) {
            s.closed = true;
            turn.exit = Exit::complete;
            return turn;
        }
        completion_requested_ = true;
    }
    decide_audio(turn, now);
    return turn;
}

void OnlineRoundDriver::decide_audio(Turn& turn, OnlineClock::time_point now) {
    OnlineRoundState& s = *state_;
    if (!s.opened || s.remote_closed || s.write_pending || end_frame_sent_) return;
    const std::size_t unsent = s.audio.size() - s.sent_bytes;
    std::size_t bytes = 0;
    if (unsent < kMaxAudioFrameBytes) {
        if (!s.finishing) return;
        bytes = unsent;
    } else if (s.finishing) {
        bytes = kMaxAudioFrameBytes;
    } else {
        if (credits_ == 0 && now < window_end_) return;
        if (now >= window_end_) {
            credits_ = kPacingCredits;
            window_end_ = now + kPacingWindow;
        } else {
            --credits_;
        }
        bytes = kMaxAudioFrameBytes;
    }
    s.in_flight_bytes = bytes;
    if (bytes > 0) {
        turn.frame =
            audio_frame_json(reinterpret_cast<const std::uint8_t*>(s.audio.data()) + s.sent_bytes,
                             bytes, first_frame_ ? kAudioStatusFirst : kAudioStatusMore);
        first_frame_ = false;
    } else {
        turn.frame = audio_frame_json(nullptr, 0, kAudioStatusEnd);
        end_frame_sent_ = true;
        end_frame_unacked_ = true;
        turn.end_frame_built = true;
    }
    s.write_pending = true;
}

}  // namespace Tesselink::Linux::Asr
