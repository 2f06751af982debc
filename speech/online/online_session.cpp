/*
 * Keeps the shared state of an online round and the session object its owner holds. Audio from the
 * owner and events from the socket's connection thread are both written into OnlineRoundState
 * under its mutex, and most of these writes then wake the worker, which runs the round driver.
 * Cancelling and finishing only set flags there, so neither waits for the worker. Owner callbacks
 * are made after the lock is released. The state is held by shared pointer in the session, the
 * worker and the socket's handlers, so it lasts as long as any of them.
 */
#include "speech/online/online_session.h"

#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/executable_directory.h"
#include "common/thread_signal_stack.h"
#include "speech/online/online_round_driver.h"
#include "speech/online/online_round_state.h"

namespace Tesselink::Linux::Asr {

int OnlineRoundState::accept_audio(const char* data, std::size_t size) {
    // An odd size would split a 16-bit sample. A null pointer is accepted with size 0, which adds
    // nothing.
    if (size % 2 != 0 || (data == nullptr && size != 0)) return kSubmitInvalidBuffer;
    {
        const std::lock_guard lock(mutex);
        if (cancelled || closed || finishing || !failure_stage.empty()) return kSubmitRoundClosed;
        // Only unacknowledged bytes count against the limit. With 900000 bytes held and 300000 of
        // them sent, 360000 more fit. Comparing with the room left, rather than adding size first,
        // keeps a huge size from wrapping round.
        if (size > kMaxUnsentAudio - (audio.size() - sent_bytes)) return kSubmitBufferFull;
        if (size != 0) {
            // The acknowledged front is erased only when the string would outgrow the limit, which
            // saves moving the rest at every write. In the same example, 100000 new bytes would
            // make 1000000, so 300000 are erased and 700000 remain.
            if (audio.size() + size > kMaxUnsentAudio) {
                audio.erase(0, sent_bytes);
                sent_bytes = 0;
            }
            audio.append(data, size);
        }
    }
    wake.notify_one();
    return kSubmitAccepted;
}

void OnlineRoundState::on_opened() {
    {
        const std::lock_guard lock(mutex);
        opened = true;
        opened_pending = true;
    }
    wake.notify_one();
}

void OnlineRoundState::on_sent(const std::string& error) {
    {
        const std::lock_guard lock(mutex);
        // An answer that matches no pending write, or comes after the round was cancelled or
        // closed, must not move sent_bytes.
        if (!write_pending || cancelled || closed) return;
        if (error.empty()) {
            if (in_flight_bytes > 0) {
                sent_bytes += in_flight_bytes;
                if (sent_bytes >= audio.size()) {
                    audio.clear();
                    sent_bytes = 0;
                }
            } else {
                const auto now = OnlineClock::now();
                // An end-of-audio frame written in time trades the finish deadline for the wait
                // for final results. A late one leaves the expired deadline standing.
                if (now < finish_deadline) {
                    finish_deadline = OnlineClock::time_point::max();
                    final_deadline = now + kFinalResultWait;
                }
            }
        } else if (failure_stage.empty() && !remote_closed) {
            // After the service's close a write fails for that close, which ends the
            // round with its own message.
            failure_stage = kStageWrite;
        }
        in_flight_bytes = 0;
        write_pending = false;
        write_succeeded = error.empty();
    }
    wake.notify_one();
}

void OnlineRoundState::on_failed(const std::string& stage) {
    {
        const std::lock_guard lock(mutex);
        // The first failure stage is kept; later ones would hide the cause.
        if (!failure_stage.empty()) return;
        failure_stage = stage;
    }
    wake.notify_one();
}

void OnlineRoundState::on_closed(int code) {
    {
        const std::lock_guard lock(mutex);
        remote_closed = true;
        close_code = code;
    }
    wake.notify_one();
}

void OnlineRoundState::on_message(std::string text, OnlineClock::time_point received) {
    {
        const std::lock_guard lock(mutex);
        if (cancelled || closed) return;
        const std::size_t size = text.size();
        // Any one limit is enough to refuse a message. With 100000 bytes queued, one of 40000
        // would make 140000, over 131072, so it is dropped and the round is marked as failed.
        if (size > kMaxQueuedMessage || responses.size() >= kMaxQueuedMessages ||
            queued_bytes + size > kMaxQueuedMessageBytes) {
            if (failure_stage.empty()) failure_stage = kStageResponseBudget;
        } else {
            queued_bytes += size;
            responses.push_back({std::move(text), received});
        }
    }
    wake.notify_one();
}

void OnlineRoundState::on_send_started(OnlineClock::time_point at) {
    const std::lock_guard lock(mutex);
    // A pending write with no bytes in flight is the end-of-audio frame; starts of audio frames
    // are passed over. Nobody is woken, since the time is only read when the round completes.
    if (!write_pending || in_flight_bytes != 0 || cancelled || closed) return;
    end_frame_started_at = at;
    end_frame_started = true;
}

// Each handler holds its own reference to the state, so a callback still finds it after the
// session object is gone.
Tesselink::Asr::SpeechWebSocket::Events OnlineRoundState::socket_events(
    const std::shared_ptr<OnlineRoundState>& self) {
    Tesselink::Asr::SpeechWebSocket::Events events;
    events.opened = [self] { self->on_opened(); };
    events.sent = [self](std::string error) { self->on_sent(error); };
    events.message = [self](std::string text) {
        // Taken before on_message can wait for the lock, so that the wait does not count as
        // arrival time.
        const auto received = OnlineClock::now();
        self->on_message(std::move(text), received);
    };
    events.failed = [self](std::string stage) { self->on_failed(stage); };
    events.closed = [self](Tesselink::Asr::SpeechWebSocket::Close close) {
        self->on_closed(close.code);
    };
    return events;
}

TimedSpeechWebSocket::TimedEvents OnlineRoundState::timed_events(
    const std::shared_ptr<OnlineRoundState>& self) {
    TimedSpeechWebSocket::TimedEvents events;
    events.send_started = [self](OnlineClock::time_point at) { self->on_send_started(at); };
    events.message_received = [self](std::string text, OnlineClock::time_point received) {
        self->on_message(std::move(text), received);
    };
    return events;
}

void OnlineRoundState::report_failure(const std::u16string& message, bool unavailable) {
    bool was_opened = false;
    {
        const std::lock_guard lock(mutex);
        // Set even for a cancelled round, so that later audio is refused and late messages are
        // dropped.
        closed = true;
        if (cancelled) return;
        // Read here: the connection thread writes `opened` under this lock.
        was_opened = opened;
    }
    // The lock is released by now: an owner that calls cancel or submits audio from its callback
    // would otherwise deadlock on the mutex.
    const NativeRecognitionEvents& events = inputs.events;
    if (unavailable && !was_opened && events.on_online_unavailable) {
        events.on_online_unavailable(message);
    } else if (events.on_failure) {
        events.on_failure(message);
    }
}

namespace {

// Now plus `ms`; the clock's maximum when that lies beyond its range.
OnlineClock::time_point deadline_after(std::uint64_t ms) {
    const auto now = OnlineClock::now();
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(OnlineClock::time_point::max() - now);
    // Compared before the addition, because a very large `ms` would overflow the clock's signed
    // count.
    if (ms >= static_cast<std::uint64_t>(room.count())) return OnlineClock::time_point::max();
    return now + std::chrono::milliseconds(ms);
}

class OnlineSession final : public NativeRecognitionSession {
public:
    explicit OnlineSession(OnlineSessionInputs inputs)
        : state_(std::make_shared<OnlineRoundState>(std::move(inputs))) {}

    // Cancels the round and wakes the worker so that the join ends soon. A round that was never
    // started has no thread to join.
    ~OnlineSession() override {
        {
            const std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
        }
        state_->wake.notify_one();
        if (!worker_.joinable()) return;
        // Released from inside one of its own callbacks: the worker cannot be joined
        // from itself, and it holds the state it still needs.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }

    OnlineSession(const OnlineSession&) = delete;
    OnlineSession& operator=(const OnlineSession&) = delete;

    void start() override {
        const std::lock_guard lock(state_->mutex);
        if (state_->started) return;
        state_->started = true;
        // The thread captures the state and not `this`, so it can run on after the destructor has
        // detached it.
        worker_ = start_thread("tl-online-asr", [state = state_] { run_worker(state); });
    }

    bool append_audio(const char* data, std::size_t size) override {
        return state_->accept_audio(data, size) == kSubmitAccepted;
    }

    int submit_audio(const char* data, std::size_t size) override {
        return state_->accept_audio(data, size);
    }

    void finish() override {
        {
            const std::lock_guard lock(state_->mutex);
            // Only the first call sets the deadline; repeating it gives no extra time. Audio
            // already buffered stays, while new audio is refused from here on.
            if (!state_->finishing) {
                state_->finishing = true;
                state_->finish_deadline = deadline_after(state_->inputs.finish_timeout_ms);
            }
        }
        state_->wake.notify_one();
    }

    void cancel() override {
        {
            const std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
        }
        state_->wake.notify_one();
    }

    // Does not cancel, so it waits until the round ends by itself. A second call, or one before
    // start, returns at once.
    void join() override {
        if (worker_.joinable()) worker_.join();
    }

private:
    static void run_worker(const std::shared_ptr<OnlineRoundState>& state) {
        // An exception that left the thread's function would terminate the process.
        try {
            OnlineRoundDriver(state).execute();
        } catch (...) {
            bool cancelled = false;
            {
                const std::lock_guard lock(state->mutex);
                // Closed here as well, because a cancelled round skips report_failure below.
                state->closed = true;
                cancelled = state->cancelled;
            }
            if (!cancelled) {
                try {
                    state->report_failure(kMessageRecognitionFailed, false);
                } catch (...) {
                    // Nothing is left to tell: the owner's own callback threw.
                }
            }
        }
    }

    std::shared_ptr<OnlineRoundState> state_;
    std::thread worker_;
};

std::mutex round_hook_mutex;
OnlineRoundInputsHook round_hook;  // guarded by round_hook_mutex

// The role's rounds go through here last, so that a test sees exactly what they
// were made from.
std::shared_ptr<NativeRecognitionSession> make_round(OnlineSessionInputs inputs) {
    OnlineRoundInputsHook hook;
    {
        const std::lock_guard lock(round_hook_mutex);
        // Copied so that the hook runs without the lock and may itself replace the hook.
        hook = round_hook;
    }
    if (hook) hook(inputs);
    return make_online_session(std::move(inputs));
}

}  // namespace

std::shared_ptr<NativeRecognitionSession> make_online_session(OnlineSessionInputs inputs) {
    return std::make_shared<OnlineSession>(std::move(inputs));
}

void set_online_round_inputs_hook_for_testing(OnlineRoundInputsHook hook) {
    const std::lock_guard lock(round_hook_mutex);
    round_hook = std::move(hook);
}

// Copies what it needs from `source`, which need not outlive the call.
std::shared_ptr<NativeRecognitionSession> make_online_round(const OnlineRoundSource& source,
                                                            NativeRecognitionEvents events) {
    OnlineSessionInputs inputs;
    inputs.prepared = source.prepared;
    inputs.key_path = source.directory / kOnlinePublicKeyFile;
    inputs.events = std::move(events);
    inputs.finish_timeout_ms = kOnlineFinishTimeoutMs;
    return make_round(std::move(inputs));
}

std::shared_ptr<NativeRecognitionSession> make_online_round(
    const NativePreparedSpeechSession& prepared) {
    OnlineSessionInputs inputs;
    inputs.prepared = prepared;
    // Without the program's own directory there is no key: a relative path would take
    // whatever key the working directory holds, and the request carries the account.
    const std::optional<std::filesystem::path> directory = executable_directory();
    if (directory) inputs.key_path = *directory / kOnlinePublicKeyFile;
    inputs.finish_timeout_ms = kOnlineFinishTimeoutMs;
    return make_round(std::move(inputs));
}

}  // namespace Tesselink::Linux::Asr
