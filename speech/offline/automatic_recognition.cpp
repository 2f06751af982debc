/*
 * Routes one round's audio and events between its owner and an online or offline inner round. The
 * route starts at pending, where audio is buffered; online_ready and fall_back_to_offline both
 * demand pending, so only one of them can claim it. drain_pending then empties the buffer into the
 * chosen round and makes it live, after which submit_audio passes straight through. mutex_ guards
 * the route, buffer and flags and is released before an inner round or owner callback is called,
 * as these may call back in. Inner events are checked against the route, so a round that lost is
 * no longer heard.
 */
#include "speech/offline/automatic_recognition.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "speech/preparation/speech_unicode.h"

namespace Tesselink::Linux::Asr {
namespace {

bool has_visible_character(const std::u16string& text) {
    const SpeechUnicode unicode;
    // Going unit by unit is enough, as Unicode has no white space outside the BMP. Empty text has
    // no visible character.
    for (const char16_t unit : text) {
        if (!unicode.classify(unit).white_space) return true;
    }
    return false;
}

class AutomaticRecognition final : public NativeRecognitionSession,
                                   public std::enable_shared_from_this<AutomaticRecognition> {
public:
    enum class Route : std::uint32_t {
        pending,           // the online round connects; audio is buffered
        draining_online,   // the buffer goes to the online round; new audio still buffered
        online,            // online route live
        draining_offline,  // the offline round is made and fed the buffer
        offline,           // offline route live
        closed,            // cancelled or failed; nothing more is accepted
    };

    AutomaticRecognition(NativeRecognitionFactory online_factory,
                         NativeRecognitionFactory offline_factory, NativeRecognitionEvents events)
        : online_factory_(std::move(online_factory)),
          offline_factory_(std::move(offline_factory)),
          events_(std::move(events)) {}

    // By now the weak references no longer lock, so events the inner rounds raise while being
    // cancelled and joined go nowhere.
    ~AutomaticRecognition() override {
        // NOLINTNEXTLINE(clang-analyzer-optin.cplusplus.VirtualCall): final class
        AutomaticRecognition::cancel();
        AutomaticRecognition::join();
    }

    AutomaticRecognition(const AutomaticRecognition&) = delete;
    AutomaticRecognition& operator=(const AutomaticRecognition&) = delete;

    void start() override {
        // If the factory reports the online service unavailable while it runs, the route has left
        // pending and the returned round is dropped unstarted below.
        std::shared_ptr<NativeRecognitionSession> round = online_factory_(callbacks(Route::online));
        if (!round) {
            fall_back_to_offline(kOnlineUnavailableText);
            return;
        }
        bool stored = false;
        {
            std::lock_guard lock(mutex_);
            if (route_ == Route::pending) {
                // Stored before start, because online_ready gives up when online_round_ is empty.
                online_round_ = round;
                stored = true;
            }
        }
        if (stored) round->start();
    }

    bool append_audio(const char* data, std::size_t size) override {
        return submit_audio(data, size) == kSubmitAccepted;
    }

    int submit_audio(const char* data, std::size_t size) override {
        // Samples are 16-bit, so an odd size would split one and shift the audio after it. A null
        // pointer is accepted only with size 0.
        if ((data == nullptr && size != 0) || size % 2 != 0) return kSubmitInvalidBuffer;
        std::shared_ptr<NativeRecognitionSession> live;
        {
            std::lock_guard lock(mutex_);
            if (finish_requested_ || route_ == Route::closed) return kSubmitRoundClosed;
            if (buffering(route_)) {
                // Bytes already handed over still count until the drain ends, which bounds how
                // long a drain can chase new audio. With 900000 bytes drained and 20000 newly
                // buffered, a block of 40000 still fits the 960000 limit and one of 40002 is
                // refused.
                const std::uint64_t held = drained_bytes_ + pending_audio_.size();
                if (held > kAutomaticPendingLimit || size > kAutomaticPendingLimit - held) {
                    return kSubmitBufferFull;
                }
                if (size > 0) pending_audio_.append(data, size);
                return kSubmitAccepted;
            }
            live = route_ == Route::online ? online_round_ : offline_round_;
        }
        if (!live) return kSubmitRejected;
        return live->submit_audio(data, size);
    }

    void finish() override {
        std::shared_ptr<NativeRecognitionSession> live;
        {
            std::lock_guard lock(mutex_);
            if (finish_requested_ || route_ == Route::closed) return;
            // While audio is buffered only the flag is set; drain_pending reads it and finishes
            // the round after the last chunk, so the buffered audio is not cut off.
            finish_requested_ = true;
            if (route_ == Route::online) live = online_round_;
            if (route_ == Route::offline) live = offline_round_;
        }
        if (live) live->finish();
    }

    void cancel() override {
        std::shared_ptr<NativeRecognitionSession> online;
        std::shared_ptr<NativeRecognitionSession> offline;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
            // Kept apart from the closed route because a failure closes that too, and the inner
            // rounds must still be cancellable afterwards.
            cancelled_ = true;
            close_locked();
            online = online_round_;
            offline = offline_round_;
        }
        if (online) online->cancel();
        if (offline) offline->cancel();
    }

    void join() override {
        std::shared_ptr<NativeRecognitionSession> round;
        {
            std::lock_guard lock(mutex_);
            round = online_round_;
        }
        if (round) round->join();
        {
            std::lock_guard lock(mutex_);
            // Read only after the online round has been joined, since a fallback running on that
            // round's thread may have just stored it.
            round = offline_round_;
        }
        if (round) round->join();
    }

private:
    static bool buffering(Route route) {
        return route == Route::pending || route == Route::draining_online ||
               route == Route::draining_offline;
    }

    static Route draining(Route live) {
        return live == Route::online ? Route::draining_online : Route::draining_offline;
    }

    void close_locked() {
        route_ = Route::closed;
        // Swapping gives the memory back, which clear need not do. The inner rounds stay
        // referenced so that cancel and join still reach them.
        std::string().swap(pending_audio_);
    }

    // Hands the buffer to `round` until it is found empty, then makes `live` the route.
    // False when the round refused a chunk; true also when the router closed meanwhile.
    bool drain_pending(const std::shared_ptr<NativeRecognitionSession>& round, Route live) {
        const Route draining_value = draining(live);
        for (;;) {
            std::string chunk;
            bool finish_requested = false;
            {
                std::lock_guard lock(mutex_);
                // Returning true keeps the caller from reporting a failure on top of the cancel or
                // failure that changed the route.
                if (route_ != draining_value) return true;
                chunk.swap(pending_audio_);
                // The empty check and the switch to live share one lock, so no audio can slip into
                // the buffer between them and be stranded or overtaken. finish_requested_ is read
                // under it too: an earlier finish is forwarded below, a later one goes to the
                // round directly, and neither is sent twice.
                if (chunk.empty()) {
                    drained_bytes_ = 0;
                    route_ = live;
                    finish_requested = finish_requested_;
                } else {
                    drained_bytes_ += chunk.size();
                }
            }
            if (!chunk.empty()) {
                // Sent without the lock, so the owner can go on submitting; what arrives meanwhile
                // is picked up by the next pass.
                if (!round->append_audio(chunk.data(), chunk.size())) return false;
                continue;
            }
            if (live == Route::online) {
                if (events_.on_ready) events_.on_ready();
            } else if (events_.on_offline_fallback) {
                events_.on_offline_fallback();
            }
            if (finish_requested) {
                bool forward = false;
                {
                    // The owner's callback just above may have cancelled the round, so the route
                    // is checked again before finish is forwarded.
                    std::lock_guard lock(mutex_);
                    forward = route_ == live || route_ == draining_value;
                }
                if (forward) round->finish();
            }
            return true;
        }
    }

    void online_ready() {
        std::shared_ptr<NativeRecognitionSession> round;
        {
            std::lock_guard lock(mutex_);
            if (route_ != Route::pending || !online_round_) return;
            route_ = Route::draining_online;
            round = online_round_;
        }
        // A refusal here does not lead to the offline round: the route has already left pending,
        // so the owner gets a failure instead.
        if (drain_pending(round, Route::online)) return;
        {
            std::lock_guard lock(mutex_);
            // If the round reported its own failure during the drain, the route is already closed
            // and returning avoids a second report.
            if (route_ != Route::pending && route_ != Route::draining_online &&
                route_ != Route::online) {
                return;
            }
            close_locked();
        }
        round->cancel();
        if (events_.on_failure) events_.on_failure(kOnlineHandOverFailedText);
    }

    void fall_back_to_offline(const std::u16string& message) {
        {
            std::lock_guard lock(mutex_);
            // Only a round that has not become ready can fall back; a call after that, or after a
            // cancel, does nothing.
            if (route_ != Route::pending) return;
            route_ = Route::draining_offline;
        }
        std::shared_ptr<NativeRecognitionSession> round;
        try {
            round = offline_factory_(callbacks(Route::offline));
            if (round) {
                {
                    std::lock_guard lock(mutex_);
                    // A cancel during the factory call could not see this round, so it is dropped
                    // here before it starts.
                    if (route_ != Route::draining_offline) return;
                    offline_round_ = round;
                }
                round->start();
                if (drain_pending(round, Route::offline)) return;
            }
        } catch (const std::exception&) {
            // A fallback that cannot complete fails the round with the online reason.
        }
        {
            std::lock_guard lock(mutex_);
            // The offline route counts as well, because the owner's callback or finish may throw
            // after drain_pending has made the switch.
            if (route_ != Route::draining_offline && route_ != Route::offline) return;
            close_locked();
        }
        if (round) round->cancel();
        if (events_.on_failure) events_.on_failure(message);
    }

    // Whether an event of the round with live value `live` is acted on now.
    [[nodiscard]] bool follows_locked(Route live) const {
        // Pending is left out, so an online text that comes before on_ready is dropped;
        // inner_failure adds pending back for failures.
        return route_ == live || route_ == draining(live);
    }

    void inner_text(Route live, std::u16string text, std::uint64_t confirmed, bool final_text) {
        std::optional<bool> presence;
        {
            std::lock_guard lock(mutex_);
            if (!follows_locked(live)) return;
            if (live == Route::online) {
                const bool now = has_visible_character(text);
                // Only a change is reported. Starting from false, the texts blank, "a", "ab" and
                // blank give no event, true, no event and false.
                if (now != online_presence_) {
                    online_presence_ = now;
                    presence = now;
                }
            }
        }
        if (events_.on_text) events_.on_text(std::move(text), confirmed, final_text);
        if (presence && events_.on_has_text) events_.on_has_text(*presence);
    }

    void inner_failure(Route live, std::u16string message) {
        {
            std::lock_guard lock(mutex_);
            // An online failure while still pending closes the round without a fallback, which
            // only on_online_unavailable or a missing online round brings about.
            const bool accepted = live == Route::online
                                      ? route_ == Route::pending || follows_locked(Route::online)
                                      : follows_locked(Route::offline);
            if (!accepted) return;
            close_locked();
        }
        if (events_.on_failure) events_.on_failure(std::move(message));
    }

    void inner_ready(Route live) {
        if (live == Route::online) {
            online_ready();
            return;
        }
        {
            std::lock_guard lock(mutex_);
            if (!follows_locked(Route::offline)) return;
        }
        if (events_.on_ready) events_.on_ready();
    }

    void inner_presence(bool present) {
        {
            std::lock_guard lock(mutex_);
            if (!follows_locked(Route::offline)) return;
        }
        if (events_.on_has_text) events_.on_has_text(present);
    }

    void inner_final_text(std::u16string text, std::optional<std::int64_t> extra) {
        {
            std::lock_guard lock(mutex_);
            if (!follows_locked(Route::online)) return;
        }
        if (events_.on_final_text) events_.on_final_text(std::move(text), extra);
    }

    // The events an inner round reports through; each reaches the router weakly.
    NativeRecognitionEvents callbacks(Route live) {
        // A strong reference would form a cycle, as the router holds the rounds these callbacks
        // are given to, and the destructor could not run. weak_from_this needs the router to be
        // owned by a shared_ptr, which make_automatic_recognition ensures.
        const std::weak_ptr<AutomaticRecognition> weak = weak_from_this();
        NativeRecognitionEvents events;
        events.on_ready = [weak, live] {
            if (const auto self = weak.lock()) self->inner_ready(live);
        };
        events.on_text = [weak, live](std::u16string text, std::uint64_t confirmed, bool final) {
            if (const auto self = weak.lock()) {
                self->inner_text(live, std::move(text), confirmed, final);
            }
        };
        events.on_failure = [weak, live](std::u16string message) {
            if (const auto self = weak.lock()) self->inner_failure(live, std::move(message));
        };
        if (live == Route::online) {
            events.on_online_unavailable = [weak](std::u16string message) {
                if (const auto self = weak.lock()) self->fall_back_to_offline(message);
            };
            // The online round's text presence is derived from its texts; its rewrite
            // signal is not the owner's concern.
            if (events_.on_final_text) {
                events.on_final_text = [weak](std::u16string text,
                                              std::optional<std::int64_t> extra) {
                    if (const auto self = weak.lock()) {
                        self->inner_final_text(std::move(text), extra);
                    }
                };
            }
        } else {
            events.on_has_text = [weak](bool present) {
                if (const auto self = weak.lock()) self->inner_presence(present);
            };
        }
        return events;
    }

    const NativeRecognitionFactory online_factory_;
    const NativeRecognitionFactory offline_factory_;
    const NativeRecognitionEvents events_;
    std::mutex mutex_;
    // Under mutex_.
    std::shared_ptr<NativeRecognitionSession> online_round_;
    std::shared_ptr<NativeRecognitionSession> offline_round_;
    Route route_ = Route::pending;
    bool finish_requested_ = false;
    bool cancelled_ = false;
    std::string pending_audio_;
    std::uint64_t drained_bytes_ = 0;
    bool online_presence_ = false;  // the online text last held a visible character
};

}  // namespace

std::shared_ptr<NativeRecognitionSession> make_automatic_recognition(
    NativeRecognitionFactory online_factory, NativeRecognitionFactory offline_factory,
    NativeRecognitionEvents events) {
    return std::make_shared<AutomaticRecognition>(std::move(online_factory),
                                                  std::move(offline_factory), std::move(events));
}

}  // namespace Tesselink::Linux::Asr
