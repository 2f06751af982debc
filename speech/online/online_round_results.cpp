// The half of the round driver that gives the service's messages their effect: the
// checks of each message, the transcript and the owner's text updates, the wait for
// a rewritten text, and the round's completion with its latency.
#include <utility>

#include "common/utf8.h"
#include "speech/online/online_result.h"
#include "speech/online/online_round_driver.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::u16string_view kResultTypeRewrite = u"rewrite";

std::u16string cleaned(const std::u16string& text) {
    return utf16_without_bom(text.data(), text.size());
}

}  // namespace

std::u16string OnlineRoundDriver::current_text() const {
    return cleaned(transcript_text(transcript_));
}

// Aborts the socket before the owner is called, so no further socket callback follows. Passing
// false sends the message to on_failure even when the socket never opened; a cancelled round stays
// silent.
void OnlineRoundDriver::end_with_message(const std::u16string& message) {
    if (socket_) socket_->abort();
    state_->report_failure(message, false);
    socket_.reset();
}

// Returns false only after it has ended the round with a message. A dropped message returns true
// like an accepted one, so the round simply goes on.
bool OnlineRoundDriver::handle_message(const OnlineResponse& response) {
    if (!Storage::is_well_formed_utf8(response.text)) {
        end_with_message(kMessageInvalidResponse);
        return false;
    }
    const std::u16string units = Storage::decode_utf8_lossy(response.text, false);
    const OnlineResult result = read_online_result(units.data(), units.size());
    if (!result.has_error_code) {
        end_with_message(kMessageInvalidResponse);
        return false;
    }
    // A result for another session is dropped before its error code is looked at, so it cannot end
    // this round. A result without an id passes, and so does any result until line order below has
    // fixed the round's own id.
    if (!round_session_id_.empty() && !result.session_id.empty() &&
        result.session_id != round_session_id_)
        return true;
    if (result.error_code != 0) {
        end_with_message(kMessageServiceError);
        return false;
    }
    // After the session's end only a rewrite can still change the text. The error check stands
    // above this one, so a late error still ends the round.
    if (session_end_seen_ && result.result_type != kResultTypeRewrite) return true;
    if (round_session_id_.empty()) round_session_id_ = result.session_id;
    if (result.has_segment) {
        segment_steps(result, response.received);
    } else {
        session_end_steps(result);
    }
    return true;
}

// The segment is const here, so the merge works on a copy and its texts can still be read below.
void OnlineRoundDriver::segment_steps(const OnlineResult& result, OnlineClock::time_point arrival) {
    const OnlineSegment& segment = result.segment;
    // An ignored segment sends no update and sets no arrival, but a session end in the same
    // message still counts.
    if (!apply_online_segment(transcript_, segment)) return session_end_steps(result);
    check_rewrite_pending();

    const NativeRecognitionEvents& events = inputs_.events;
    // The arrivals serve only the latency, which on_final_text alone receives.
    if (rewrite_requested_ && events.on_final_text) {
        if (!segment.polished.empty()) {
            if (has_visible_text(cleaned(segment.polished))) {
                // The same text sent again keeps its first arrival: one seen at 100 ms and again
                // at 300 ms still counts from 100 ms.
                if (!rewrite_time_ || rewrite_time_->text != segment.polished)
                    rewrite_time_ = TimedText{segment.polished, arrival};
            } else {
                rewrite_time_.reset();
            }
        } else if (segment.rewrite && segment.text && has_visible_text(*segment.text)) {
            const auto found = segment_times_.find(segment.index);
            if (found == segment_times_.end() || found->second.text != *segment.text)
                segment_times_[segment.index] = TimedText{*segment.text, arrival};
        } else {
            // The merge has already refused plain text for a rewritten segment, so what goes here
            // is the time of a rewrite replaced by one with nothing visible.
            segment_times_.erase(segment.index);
        }
    }

    if (events.on_text) {
        std::u16string text;
        std::uint64_t stable_length = 0;
        if (!transcript_.polished.empty()) {
            text = transcript_.polished;
        } else {
            std::int32_t expected = 1;
            bool stable = true;
            for (const auto& [index, piece] : transcript_.segments) {
                text += piece;
                // The stable part is the unbroken run of ended segments from index 1. With "ab" at
                // 1, "cd" at 2 and "e" at 4, all ended, the text is "abcde" but the stable length
                // is 4, because 3 may still arrive between them. A polished text is reported with
                // stable length 0.
                if (stable && index == expected && transcript_.ended.contains(index)) {
                    stable_length += piece.size();
                    ++expected;
                } else {
                    stable = false;
                }
            }
        }
        events.on_text(cleaned(text), stable_length, false);
    }

    if (session_end_seen_) {
        // The awaited rewrite has come.
        rewrite_deadline_ = OnlineClock::time_point::max();
        // rewrite_cutoff_ is left as it was, because complete() still measures the arrival against
        // it.
        if (rewrite_shown_) show_rewrite_pending(false);
        completion_requested_ = true;
        return;
    }
    session_end_steps(result);
}

void OnlineRoundDriver::session_end_steps(const OnlineResult& result) {
    if (!result.session_end) return;
    // A round that asked for a rewrite and has neither polished nor rewritten text waits up to
    // kRewriteWait; any other round completes at its session end.
    const bool awaited =
        rewrite_requested_ && transcript_.polished.empty() && transcript_.rewritten.empty();
    if (!session_end_seen_ && inputs_.session_end_hook) inputs_.session_end_hook();
    if (awaited) {
        rewrite_deadline_ = rewrite_cutoff_ = OnlineClock::now() + kRewriteWait;
        const bool visible = has_visible_text(current_text());
        // With nothing visible to rewrite, a pending notice shown earlier is withdrawn, though the
        // wait itself still runs.
        if (visible != rewrite_shown_) show_rewrite_pending(visible);
    }
    session_end_seen_ = true;
    if (!awaited) completion_requested_ = true;
}

void OnlineRoundDriver::show_rewrite_pending(bool shown) {
    rewrite_shown_ = shown;
    if (inputs_.events.on_rewrite_pending) inputs_.events.on_rewrite_pending(shown);
}

// Announces the rewrite at most once, at the first merged segment after the end of audio that
// leaves visible text and no rewrite yet.
void OnlineRoundDriver::check_rewrite_pending() {
    if (!end_of_audio_ || !rewrite_requested_ || rewrite_checked_ ||
        !transcript_.polished.empty() || !transcript_.rewritten.empty())
        return;
    std::u16string text;
    for (const auto& [index, piece] : transcript_.segments) text += piece;
    if (!has_visible_text(cleaned(text))) return;
    rewrite_checked_ = true;
    if (!rewrite_shown_) show_rewrite_pending(true);
}

// Withdraws the pending notice before the final text goes out, and drops the socket only after the
// owner has been called.
void OnlineRoundDriver::complete() {
    if (rewrite_shown_) show_rewrite_pending(false);
    const std::u16string final_text = current_text();

    bool end_frame_started = false;
    OnlineClock::time_point end_frame_started_at{};
    {
        // The connection thread writes these fields. A cancelled or failed round leaves
        // end_frame_started false and so gets no latency.
        const std::lock_guard lock(state_->mutex);
        if (!state_->cancelled && state_->failure_stage.empty()) {
            end_frame_started = state_->end_frame_started;
            end_frame_started_at = state_->end_frame_started_at;
        }
    }
    std::optional<OnlineClock::time_point> arrival;
    if (!transcript_.polished.empty()) {
        if (rewrite_time_) arrival = rewrite_time_->arrival;
    } else {
        // Without a polished text the last rewrite counts: segments rewritten at 1200 ms and 1500
        // ms give 1500.
        for (const auto& [index, timed] : segment_times_)
            if (!arrival || timed.arrival > *arrival) arrival = timed.arrival;
    }
    std::optional<std::int64_t> latency_ms;
    // An end frame started at 2000 ms and a text that came at 2350 ms give 350. An arrival before
    // the end frame or at the cutoff gives no latency.
    if (end_frame_started && arrival && *arrival >= end_frame_started_at &&
        *arrival < rewrite_cutoff_ && has_visible_text(final_text)) {
        bool current = false;
        // An exception here costs only the latency; the final text is still delivered.
        try {
            current = account_current();
        } catch (...) {
            current = false;
        }
        if (current)
            latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*arrival -
                                                                               end_frame_started_at)
                             .count();
    }

    const NativeRecognitionEvents& events = inputs_.events;
    if (events.on_final_text) {
        events.on_final_text(final_text, latency_ms);
    } else if (events.on_text) {
        events.on_text(final_text, final_text.size(), true);
    }
    drop_socket();
}

}  // namespace Tesselink::Linux::Asr
