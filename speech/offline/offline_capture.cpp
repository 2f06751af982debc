/*
 * Moves one round at a time from the microphone to the recognizer. pump_capture is the pass that
 * drives it: it services the round in capture_round or, when there is none, opens the next queued
 * one. Bytes go from the source into capture_buffer, through the conversion worker into
 * pcm_buffer, and on to the session in collect_pcm; recognized text comes back through the
 * capture_events handlers into the round's pending fields. A normal end stops the source, empties
 * the stages behind it in order and then finishes the session, while stop_capture discards a
 * cancelled or failed round at once.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "speech/capture/native_capture_source.h"
#include "speech/offline/automatic_recognition.h"
#include "speech/offline/capture_pcm_worker.h"
#include "speech/offline/offline_session_state.h"
#include "speech/preparation/offline_model_config.h"

// The audio path of the round that captures: its session and microphone opened, the
// source read into the conversion worker, converted blocks handed to the session, and
// the capture torn down. Everything here runs on the control thread, except the
// session's events, which arrive on the session's threads.
namespace Tesselink::Linux::Asr {
namespace {

using Round = OfflineSession::State::Round;
using Tesselink::Speech::CaptureMarker;
using Tesselink::Speech::CapturePcmWorker;

constexpr char16_t kStartFailedText[] = u"原生离线识别启动失败";
constexpr char16_t kAudioSessionFailedText[] = u"原生音频会话失败";
constexpr char16_t kPreparationStaleText[] = u"语音输入准备已失效";
constexpr char16_t kNoAudioSessionText[] = u"音频识别会话不可用";
constexpr char16_t kConversionFailedText[] = u"音频格式转换失败";
constexpr char16_t kSessionBufferFullText[] = u"音频识别缓冲已满";
constexpr char16_t kTextTooLongText[] = u"识别文字超过输入协议预算";
// These last four are picked by capture_failure_message; the texts above are passed to fail
// directly.
constexpr char16_t kPermissionText[] = u"请在系统设置中开启麦克风权限";
constexpr char16_t kMicrophoneUnavailableText[] = u"麦克风不可用，请检查连接或声音设置";
constexpr char16_t kNoMicrophoneText[] = u"未检测到麦克风，请连接后重试";
constexpr char16_t kRecordingFailedText[] = u"录音失败，请检查麦克风";

// The editor side takes at most this many UTF-16 units of one text.
constexpr std::size_t kMaxTextUnits = 0x20000;
// Reads from the source in one pass, so control tasks keep running while audio flows.
constexpr int kReadsPerPass = 64;
// How much of the previous level a new block keeps, so the meter falls smoothly.
constexpr float kLevelDecay = 0.4F;
// Marker kinds with a meaning here.
constexpr std::uint32_t kMarkerDeviceLost = 2;
constexpr std::uint32_t kMarkerPermission = 3;
// Stands in as the kind when no marker names one: capture_failure_message has no branch for it, so
// the error code alone decides.
constexpr std::uint32_t kMarkerStatus = 5;

// Peak of a block of little-endian 16-bit samples, scaled to 0..1. The bytes 00 C0 form 0xC000,
// which is -16384, and give 0.5. A trailing odd byte is ignored, and a block without a whole
// sample counts as silence.
float block_level(const std::uint8_t* bytes, std::uint64_t length) {
    if (length < 2) return 0;
    std::int32_t peak = 0;
    for (std::uint64_t at = 0; at + 1 < length; at += 2) {
        const auto sample =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8)));
        // Widened to 32 bits before abs, because 32768, the magnitude of the lowest sample, does
        // not fit in 16 bits; that sample gives exactly 1.0.
        peak = std::max(peak, std::abs(static_cast<std::int32_t>(sample)));
    }
    return static_cast<float>(peak) / 32768.0F;
}

// Every handler of a round's session: nothing once State or round went, the State
// closed or the round was cancelled.
template <typename Body>
auto guarded(const std::weak_ptr<OfflineSession::State>& weak_state,
             const std::weak_ptr<Round>& weak_round, Body body) {
    // The pointers are weak because the round owns the session that is given these handlers;
    // strong ones would keep round and session alive through each other. Once locked, both stay
    // alive until the body returns.
    return [weak_state, weak_round, body = std::move(body)](auto... args) {
        const std::shared_ptr<OfflineSession::State> state = weak_state.lock();
        const std::shared_ptr<Round> round = weak_round.lock();
        if (!state || state->closed.load() || !round || round->cancelled.load()) return;
        body(*state, round, std::move(args)...);
    };
}

}  // namespace

// The order of the tests matters: a permission problem wins over whatever else the marker says.
// chosen tells whether a particular microphone was asked for: -ENODEV then means that device is
// unavailable, and otherwise that there is no microphone at all. -ENOENT without a choice falls
// through to the general recording text.
std::u16string capture_failure_message(std::uint32_t kind, std::int32_t code, bool chosen) {
    if (code == -EACCES || code == -EPERM || kind == kMarkerPermission) return kPermissionText;
    if (kind == kMarkerDeviceLost || code == -EBUSY) return kMicrophoneUnavailableText;
    if (code == -ENODEV) return chosen ? kMicrophoneUnavailableText : kNoMicrophoneText;
    if (code == -ENOENT && chosen) return kMicrophoneUnavailableText;
    return kRecordingFailedText;
}

void OfflineSession::State::pump_capture() {
    // Releases the cleanup worker refused before go first, in the order they came.
    if (!model_retries.empty()) {
        std::vector<std::shared_ptr<Round>> waiting;
        // Swapped out first, since retire_model appends to model_retries again when the cleanup
        // worker still refuses; such a round waits for the next pass instead of being retried in
        // this loop.
        waiting.swap(model_retries);
        // Cleared before the loop, so that a new refusal inside it can set the flag again.
        model_retries_waiting.store(false);
        for (const std::shared_ptr<Round>& round : waiting) {
            // retire_model returns at once while this flag is set, so it has to be lowered for the
            // retry to do anything.
            round->model_retire_started = false;
            retire_model(round);
        }
    }
    // Comes before the closed check, so stale preloads are cancelled during shutdown too and the
    // cleanup job joining them is not held up.
    cancel_stale_preloads();
    if (closed.load()) {
        // Retire passes here last: the microphone, the worker and the session go with it.
        if (const std::shared_ptr<Round> round = capture_round) stop_capture(round, true);
        return;
    }
    // A copy rather than a reference: servicing may reset capture_round while the round is still
    // in use.
    if (const std::shared_ptr<Round> round = capture_round) {
        service_capture(round);
        // Still set means the round goes on capturing. Once it has ended, the same pass continues
        // with the queue.
        if (capture_round) return;
    }
    // A round that ends inside open_capture leaves capture_round empty, so the loop moves on to
    // the next one; the first round that takes the place stops it.
    while (open_captures && !queued_captures.empty()) {
        const std::shared_ptr<Round> round = queued_captures.front();
        queued_captures.pop_front();
        try {
            open_capture(round);
        } catch (...) {
            fail(round, kStartFailedText, 0);
            bool has_session = false;
            {
                std::lock_guard lock(round->session_mutex);
                has_session = round->session != nullptr;
            }
            // An exception after the session was stored needs the full teardown, so the round is
            // made the current capture and discarded like any other. Without a session there is
            // nothing to cancel or join, and the round is only marked as ended.
            if (has_session) {
                capture_round = round;
                stop_capture(round, true);
            } else {
                mark_ended(round, true, true);
            }
        }
        if (capture_round) {
            // Asks for another pass, which does the first reads. It also tears the round down if
            // it failed or was cancelled while opening, since open_capture returns with
            // capture_round set in that case.
            control.signal()->notify();
            return;
        }
    }
}

// One pass over the capturing round: device trouble first, then cancellation, then the audio, then
// the end. Each stage that can't go on yet simply returns, and a later pass resumes from the state
// kept in the round, such as captured_pending, source_stopped and drain_requested.
void OfflineSession::State::service_capture(const std::shared_ptr<Round>& round) {
    try {
        bool reported = false;
        if (round->source) {
            CaptureMarker marker{0, 0, kMarkerStatus, 0};
            while (round->source->next_marker(&marker)) {
                // Only the first marker with a nonzero code is reported, but the loop still takes
                // out the rest, so old markers don't turn up again in a later pass.
                if (!reported && marker.code != 0) {
                    fail(round, capture_failure_message(marker.kind, marker.code, true),
                         marker.code);
                    reported = true;
                }
                marker = CaptureMarker{0, 0, kMarkerStatus, 0};
            }
            // Taken even when a marker was already reported; the value then goes unused, because
            // the first cause is the one to show.
            const std::int32_t overflow = round->source->take_overflow();
            if (overflow != 0 && !reported) {
                fail(round, capture_failure_message(kMarkerStatus, overflow, true), overflow);
            }
        }
        // Checked after the markers, so a device failure found just above leads to the teardown in
        // this same pass.
        if (round->cancelled.load() || round->failed.load()) {
            stop_capture(round, true);
            return;
        }
        // A normal end only stops the source. It stays in place with the worker, so that audio
        // captured before the stop is still read and converted below.
        if (round->ending.load()) stop_capture(round, false);
        if (round->pcm_worker) {
            CapturePcmWorker& worker = *round->pcm_worker;
            // Converted blocks are taken out before new input is offered, as the worker may have
            // no room until its output is collected.
            collect_pcm(round);
            for (int pass = 0; pass < kReadsPerPass; ++pass) {
                if (round->failed.load()) break;
                // Bytes read earlier but not yet accepted go first. Nothing new is read while they
                // wait, which keeps the audio in order and capture_buffer from being overwritten.
                if (round->captured_pending != 0) {
                    // A refusal is no error: the bytes wait for room and the next wake.
                    if (round->capture_buffer.empty() || worker.generation() != round->id() ||
                        !worker.submit(round->capture_buffer.data(), round->captured_pending,
                                       round->id())) {
                        break;
                    }
                    round->captured_pending = 0;
                }
                collect_pcm(round);
                if (!round->source || round->source->available() == 0) break;
                round->captured_pending =
                    round->source->read(round->capture_buffer.data(), round->capture_buffer.size());
                if (round->captured_pending == 0) {
                    if (!round->source_stopped) return;
                    break;
                }
                {
                    // The byte counters are guarded by the round's mutex, while captured_pending
                    // and the buffers are touched without it, as only the control thread uses
                    // them.
                    std::lock_guard lock(round->mutex);
                    round->captured_bytes += round->captured_pending;
                }
                notify(round);
            }
        }
        // From here on the round is ending: the source must have stopped, and no byte may be left
        // in capture_buffer or, as the next test asks, in the source. Otherwise the tail of the
        // recording would be cut off.
        if (!round->source_stopped || round->captured_pending != 0 || round->failed.load()) return;
        if (!round->source || round->source->available() != 0 || !round->pcm_worker) return;
        if (!round->drain_requested) {
            // Remembered, because several passes may come through here before the worker has
            // emptied itself, and drain is to be requested once.
            round->drain_requested = true;
            round->pcm_worker->drain();
        }
        collect_pcm(round);
        if (!round->pcm_worker->drained()) return;
        round->pcm_worker.reset();
        round->source.reset();
        std::shared_ptr<NativeRecognitionSession> session;
        {
            std::lock_guard lock(round->session_mutex);
            session = round->session;
        }
        // Called only after the worker has drained and its blocks were collected, so the session
        // has been given the last audio before it is told that no more follows.
        if (session) session->finish();
        mark_ended(round, true, false);
        retire_model(round);
        // Frees the place, so that pump_capture can open the next queued round in the same pass.
        // The session may still be working; its join is left to the cleanup worker.
        capture_round.reset();
    } catch (...) {
        fail(round, kAudioSessionFailedText, 0);
        stop_capture(round, true);
    }
}

// With discard false it only stops the source and leaves the rest for service_capture to empty.
// With discard true it also drops buffered audio, cancels the session and gives up the capture
// place. A discard may follow a normal stop; source_stopped then keeps the source from being
// stopped twice.
void OfflineSession::State::stop_capture(const std::shared_ptr<Round>& round, bool discard) {
    if (round->source && !round->source_stopped) {
        round->source->stop(discard);
        round->source_stopped = true;
    }
    if (!discard) return;
    round->captured_pending = 0;
    round->pcm_worker.reset();
    round->source.reset();
    std::shared_ptr<NativeRecognitionSession> session;
    {
        // The session pointer is copied under its own mutex, because the cleanup worker clears it
        // from another thread; the copy keeps the session alive for the cancel.
        std::lock_guard lock(round->session_mutex);
        session = round->session;
    }
    if (session) session->cancel();
    {
        std::lock_guard lock(round->mutex);
        round->capture_ended = true;
    }
    notify(round);
    retire_model(round);
    capture_round.reset();
}

// Hands over converted blocks until the worker has none ready. It is called repeatedly in a pass
// and does nothing when there is no worker.
void OfflineSession::State::collect_pcm(const std::shared_ptr<Round>& round) {
    if (!round->pcm_worker) return;
    CapturePcmWorker& worker = *round->pcm_worker;
    std::shared_ptr<NativeRecognitionSession> session;
    {
        std::lock_guard lock(round->session_mutex);
        session = round->session;
    }
    for (;;) {
        const std::optional<CapturePcmWorker::Block> block =
            worker.collect(round->pcm_buffer.data(), round->pcm_buffer.size());
        if (!block) {
            // The worker's failure is looked at only when no block is left, so audio converted
            // before it still reaches the session.
            if (worker.failed()) fail(round, kConversionFailedText, 0);
            return;
        }
        if (round->cancelled.load() || round->failed.load()) return;
        // A block stamped with another round's id is skipped, so its audio can't end up in this
        // round's text.
        if (block->stamp != round->id()) continue;
        if (!session) {
            fail(round, kNoAudioSessionText, 0);
            return;
        }
        const int status = session->submit_audio(
            reinterpret_cast<const char*>(round->pcm_buffer.data()), block->output_length);
        switch (status) {
            case kSubmitInvalidBuffer:
                fail(round, kConversionFailedText, 0);
                return;
            case kSubmitBufferFull:
                fail(round, kSessionBufferFullText, 0);
                return;
            case kSubmitRejected:
                fail(round, kNoAudioSessionText, 0);
                return;
            // The session has already closed its round, which is not reported as a failure; the
            // block is dropped without being counted.
            case kSubmitRoundClosed:
                return;
            default:
                break;
        }
        const float level = block_level(round->pcm_buffer.data(), block->output_length);
        {
            std::lock_guard lock(round->mutex);
            round->converted_bytes += block->output_length;
            // A louder block raises the level at once, a quieter one lets it sink: after 0.8,
            // blocks of 0.1 give 0.32, then 0.128, then 0.1.
            round->level = std::max(kLevelDecay * round->level, level);
        }
        notify(round);
    }
}

// Keeps one pending result per round, so a newer text replaces one that has not been picked up
// yet. Text beyond 131072 units fails the round instead of being cut.
void OfflineSession::State::store_text(const std::shared_ptr<Round>& round, std::u16string text,
                                       std::uint64_t confirmed, bool final_text,
                                       std::optional<std::int64_t> extra) {
    if (text.size() > kMaxTextUnits) {
        fail(round, kTextTooLongText, 0);
        return;
    }
    // Keeps the confirmed part within the text: 9 confirmed units of a 5-unit text become 5. It
    // has to be done before the text is moved away.
    confirmed = std::min<std::uint64_t>(confirmed, text.size());
    {
        std::lock_guard lock(round->mutex);
        // A final text still waiting is not overwritten by a late partial one; another final text
        // may replace it.
        if (!(round->result_pending && round->pending_final && !final_text)) {
            round->pending_text = std::move(text);
            round->pending_confirmed = confirmed;
            round->pending_final = final_text;
            round->pending_extra = extra;
            round->result_pending = true;
        }
    }
    notify(round);
}

// Builds the handlers a session reports through. Each runs behind guarded, changes the round under
// its mutex and notifies after releasing it, or passes the event to store_text or fail.
NativeRecognitionEvents OfflineSession::State::capture_events(const std::shared_ptr<Round>& round) {
    const std::weak_ptr<State> weak_state = weak_from_this();
    const std::weak_ptr<Round> weak_round = round;
    NativeRecognitionEvents events;
    events.on_ready = guarded(weak_state, weak_round, [](State& state, const auto& round) {
        {
            std::lock_guard lock(round->mutex);
            round->ready = true;
        }
        state.notify(round);
    });
    events.on_text =
        guarded(weak_state, weak_round,
                [](State& state, const auto& round, std::u16string text, std::uint64_t confirmed,
                   bool final_text) {
                    state.store_text(round, std::move(text), confirmed, final_text, std::nullopt);
                });
    events.on_failure = guarded(weak_state, weak_round,
                                [](State& state, const auto& round, std::u16string message) {
                                    state.fail(round, std::move(message), 0);
                                });
    events.on_has_text =
        guarded(weak_state, weak_round, [](State& state, const auto& round, bool present) {
            {
                std::lock_guard lock(round->mutex);
                round->has_text = present;
            }
            state.notify(round);
        });
    events.on_rewrite_pending =
        guarded(weak_state, weak_round, [](State& state, const auto& round, bool pending) {
            {
                std::lock_guard lock(round->mutex);
                round->rewrite_pending = pending;
            }
            state.notify(round);
        });
    events.on_offline_fallback =
        guarded(weak_state, weak_round, [](State& state, const auto& round) {
            {
                std::lock_guard lock(round->mutex);
                round->offline_fallback_taken = true;
                // Both flags described the online attempt and no longer hold once the offline
                // session takes over.
                round->has_text = false;
                round->rewrite_pending = false;
            }
            state.notify(round);
        });
    events.on_final_text = guarded(weak_state, weak_round,
                                   [](State& state, const auto& round, std::u16string text,
                                      std::optional<std::int64_t> extra) {
                                       // Read before the call, because the move in the argument
                                       // list may empty the text first. A final text counts as
                                       // confirmed in full.
                                       const std::uint64_t whole = text.size();
                                       state.store_text(round, std::move(text), whole, true, extra);
                                   });
    return events;
}

// Opens the session first and the microphone second. Failures before capture_round is set end the
// round here; later ones return with it set and leave the teardown to the next pass.
void OfflineSession::State::open_capture(const std::shared_ptr<Round>& round) {
    const auto end_unopened = [&] {
        {
            std::lock_guard lock(round->mutex);
            // No session exists yet, so the model counts as released too; otherwise the round
            // would wait for a cleanup job that is never posted.
            round->capture_ended = true;
            round->model_released = true;
        }
        notify(round);
    };
    if (round->cancelled.load() || closed.load()) {
        end_unopened();
        return;
    }
    const OfflineSettings& settings = round->settings;
    if (!check_passes(settings.is_valid) || !check_passes(settings.is_current)) {
        fail(round, kPreparationStaleText, 0);
        end_unopened();
        return;
    }
    NativeRecognitionEvents events = capture_events(round);
    std::shared_ptr<NativeRecognitionSession> session;
    if (settings.online_factory) {
        std::shared_ptr<NativeOfflineProvider> fallback;
        if (settings.offline_fallback && !settings.model_directory.empty()) {
            const std::optional<Tesselink::Asr::OfflineModelConfiguration> configuration =
                Tesselink::Asr::read_offline_model_configuration(settings.model_directory);
            if (configuration &&
                Tesselink::Asr::supports_language(*configuration, settings.language)) {
                // The error text is not asked for: without a provider the round simply runs
                // online, with no fallback.
                fallback = load_provider(nullptr);
            }
        }
        if (fallback) {
            // May run on the online round's thread: it reaches the State only for the
            // round's settings, and uses the provider it was given.
            auto offline_factory =
                [weak_state = weak_from_this(), weak_round = std::weak_ptr(round), fallback](
                    NativeRecognitionEvents inner) -> std::shared_ptr<NativeRecognitionSession> {
                const std::shared_ptr<State> state = weak_state.lock();
                const std::shared_ptr<Round> held = weak_round.lock();
                if (!state || !held) return nullptr;
                return state->make_offline_session(held, *fallback, std::move(inner));
            };
            session = make_automatic_recognition(settings.online_factory,
                                                 std::move(offline_factory), std::move(events));
        } else {
            session = settings.online_factory(std::move(events));
        }
    } else {
        std::u16string error;
        const std::shared_ptr<NativeOfflineProvider> loaded = load_provider(&error);
        if (!loaded) {
            fail(round, std::move(error), 0);
            mark_ended(round, true, true);
            return;
        }
        session = make_offline_session(round, *loaded, std::move(events));
    }
    if (!session) {
        fail(round, kSessionUnavailableText, 0);
        mark_ended(round, true, true);
        return;
    }
    {
        // Stored before start, so that pump_capture finds the session and cancels it if start
        // throws.
        std::lock_guard lock(round->session_mutex);
        round->session = session;
    }
    session->start();
    capture_round = round;
    // start may already have led to a failure or a cancel; the microphone is then not opened at
    // all.
    if (round->cancelled.load() || round->failed.load()) return;

    const std::shared_ptr<OfflineThreads::Signal> signal = control.signal();
    // Holds the signal itself and not the State, so the source and the worker can call it from
    // their threads without keeping the State alive.
    const auto wake = [signal] { signal->notify(); };
    round->source =
        ports.audio_source ? ports.audio_source() : Capture::make_native_capture_source();
    if (!round->source || !round->source->start(settings.microphone_id, wake)) {
        // Used when no source could be made; it matches no special case and ends in the general
        // recording text. A source that refused to start gives its reason through a marker or,
        // failing that, through the overflow code.
        std::int32_t code = -ENOSYS;
        std::uint32_t kind = kMarkerStatus;
        if (round->source) {
            CaptureMarker marker{0, 0, kMarkerStatus, 0};
            if (round->source->next_marker(&marker)) {
                code = marker.code;
                kind = marker.kind;
            } else {
                code = round->source->take_overflow();
            }
        }
        fail(round, capture_failure_message(kind, code, !settings.microphone_id.empty()), code);
        return;
    }
    round->pcm_worker =
        std::make_unique<CapturePcmWorker>(round->source->format(), round->id(), wake);
    // Sized to what the worker takes at once, so whatever one read delivers fits into one submit.
    round->capture_buffer.assign(round->pcm_worker->input_capacity(), 0);
    round->pcm_buffer.assign(CapturePcmWorker::kOutputCapacity, 0);
    {
        std::lock_guard lock(round->mutex);
        round->capturing = true;
    }
    notify(round);
}

}  // namespace Tesselink::Linux::Asr
