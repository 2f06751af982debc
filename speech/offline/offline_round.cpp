/*
 * Runs a speech round by joining an interaction core to ports that check the round before they
 * act. The core's capture event leads through prepare to queue_capture, which hands the round to
 * the control thread. Results and failures come back in fields under the round's mutex; notify
 * posts apply_reports to the owner, which empties those fields and feeds the core. A retired round
 * stays listed until its capture and its model are closed too, so late reports still find it.
 */
#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "common/ini_codec.h"
#include "common/utf8.h"
#include "speech/offline/offline_capture_queue.h"
#include "speech/offline/offline_session_state.h"
#include "speech/offline/result_text.h"

// A speech round from begin to removal: its interaction ports, its reaction to the
// core's events and timers, the preparation step, the queued capture and the mailbox
// the other threads report through. Owner thread unless a function says otherwise;
// the core calls its ports synchronously, so every step looks at the round again after
// calling into it.
namespace Tesselink::Linux::Asr {
namespace {

using Tesselink::Asr::InteractionCallback;
using Tesselink::Asr::InteractionCore;
using Tesselink::Asr::InteractionEvent;
using Tesselink::Asr::InteractionExchange;
using Tesselink::Asr::InteractionPorts;
using Tesselink::Asr::InteractionRequest;
using Tesselink::Asr::InteractionRequestKind;
using Tesselink::Asr::InteractionResult;
using Tesselink::Asr::InteractionSink;
using Tesselink::Asr::InteractionTimer;
using Round = OfflineSession::State::Round;
using WeakState = std::weak_ptr<OfflineSession::State>;
using WeakRound = std::weak_ptr<Round>;
using Kind = InteractionRequestKind;

// Round ids are never reused within the process.
std::atomic<std::uint64_t> round_counter{0};

// Also true for an empty string, so apply_reports treats a final text of spaces and one with
// nothing in it alike.
bool is_blank(const std::u16string& text) {
    return std::all_of(text.begin(), text.end(), &Storage::is_unicode_space);
}

InteractionResult without_clipboard_text(InteractionResult result) {
    result.clipboard_text.clear();
    return result;
}

// The round wrapper's filter of the lane's answer before the core sees it.
void filter_reply(Round& round, Kind kind, const InteractionResult& result,
                  const InteractionCallback& callback) {
    if (kind == Kind::begin) {
        // A begin that the editor refused, or never answered, reaches the core as a default
        // result, whatever the lane's answer holds.
        if (!round.editor_accepted) {
            callback(InteractionResult{});
            return;
        }
        InteractionResult accepted = result;
        accepted.target_missing = !accepted.has_target;
        callback(accepted);
        return;
    }
    if (kind != Kind::end) {
        callback(result);
        return;
    }
    OfflineSnapshot& snapshot = round.snapshot;
    // note_reply runs before this filter and may have put the text in the snapshot already. The
    // core then gets the answer without clipboard text, so the same text is not offered in two
    // places.
    const bool kept = !snapshot.clipboard_text.empty();
    if (result.editor_delivered || result.clipboard_text.empty() || kept) {
        callback(kept ? without_clipboard_text(result) : result);
        return;
    }
    // With no target and no doubt about the receipt, the clipboard text is left to the core.
    if (!round.target_present && !round.receipt_unknown) {
        callback(result);
        return;
    }
    snapshot.clipboard_text = result.clipboard_text;
    // An unknown receipt replaces an earlier message; the plain not-delivered text only fills an
    // empty one.
    if (round.receipt_unknown) {
        snapshot.message = kReceiptUnknownText;
    } else if (snapshot.message.empty()) {
        snapshot.message = kNotDeliveredText;
    }
    callback(without_clipboard_text(result));
}

// What the editor side's reply tells the round, before the lane sees it.
void note_reply(Round& round, Kind kind, const std::u16string& text,
                const InteractionResult& result) {
    if (kind == Kind::begin) {
        round.editor_accepted = result.ok;
        round.target_present = result.ok && result.has_target;
    }
    // Set by a reply of whatever kind and kept, so an end reply that comes later still gets the
    // receipt-unknown message.
    if (result.target_reason == kReceiptUnknownReason) round.receipt_unknown = true;
    if (kind != Kind::end || text.empty()) return;
    OfflineSnapshot& snapshot = round.snapshot;
    snapshot.editor_delivered = result.editor_delivered;
    // A failed end keeps the text that was sent, not what the reply carries. An end that succeeded
    // without delivery keeps the reply's clipboard text only if begin had a target or a message is
    // already set; with neither, filter_reply decides.
    if (!result.ok) {
        snapshot.clipboard_text = text;
        snapshot.message = round.receipt_unknown ? kReceiptUnknownText : kNotDeliveredText;
    } else if (!result.editor_delivered && !result.clipboard_text.empty() &&
               (round.target_present || !snapshot.message.empty())) {
        snapshot.clipboard_text = result.clipboard_text;
        if (snapshot.message.empty()) snapshot.message = kNotDeliveredText;
    }
}

// The sink asks is_valid for these kinds on top of is_current. An end request needs only
// is_current, so text already spoken can still go out after is_valid has turned false.
bool asks_for_context(Kind kind) {
    return kind == Kind::begin || kind == Kind::voice_context_local || kind == Kind::voice_context;
}

}  // namespace

// Answers 0 when refused, and each refusal comes before the session is changed. Otherwise the
// round is listed, its ports are built around the role's own, and the core is started on them.
std::uint64_t OfflineSession::State::begin(OfflineSettings settings) {
    if (!on_owner_thread() || closed.load()) return 0;
    // Eight rounds at most: with 7 listed one more is let in, with 8 it is refused.
    if (rounds.size() > 7) return 0;
    if (settings.model_directory.empty() && !settings.online_factory) return 0;
    if (!settings.is_punctuation) return 0;
    if (!ports.post || !ports.interaction.exchange) return 0;
    // Only a round that is still taking speech stands in the way. One that is ending, cancelled or
    // retired may stay listed while its last text or its closing is awaited.
    for (const std::shared_ptr<Round>& listed : rounds) {
        if (!listed->ending.load() && !listed->cancelled.load() && !listed->retired) return 0;
    }

    invalidate_preparations();
    // Tells a queued idle release that the model is wanted again. If the release noted 5, this
    // makes the counter 6, and its hand-over then leaves the provider in place.
    activity_generation.fetch_add(1);
    auto round = std::make_shared<Round>();
    // fetch_add gives the old value, so the first id is 1 and 0 stays free to mean a refusal.
    round->snapshot.id = round_counter.fetch_add(1) + 1;
    round->settings = std::move(settings);
    round->snapshot.offline = !round->settings.online_factory;
    // Listed before the core starts, because holds looks in this list and the core's first events
    // would otherwise be ignored.
    rounds.push_back(round);

    InteractionPorts round_ports = ports.interaction;
    // Weak, because the State lists the round, the round owns the core and the core owns these
    // ports; strong references would close a circle.
    const WeakState weak_state = weak_from_this();
    const WeakRound weak_round = round;
    const std::uint64_t id = round->id();

    // A request goes from the core through round_ports.exchange and the lane to this sink, then to
    // the role's exchange. The answer comes back through note_reply, the lane and filter_reply to
    // the core's callback.
    InteractionSink sink = [weak_state, weak_round, role_exchange = round_ports.exchange](
                               const InteractionRequest& request, InteractionCallback reply) {
        const std::shared_ptr<State> state = weak_state.lock();
        const std::shared_ptr<Round> round = weak_round.lock();
        const Kind kind = request.kind;
        // Closing and cancelling always reach the editor side, so that it lets the
        // round go.
        if (kind != Kind::close && kind != Kind::cancel) {
            // The request is still answered, with an empty result, but the editor side is not
            // asked.
            if (!state || state->closed.load() || !round) {
                reply(InteractionResult{});
                return;
            }
            if (!check_passes(round->settings.is_current) ||
                (asks_for_context(kind) && !check_passes(round->settings.is_valid))) {
                state->fail_preparation(round);
                reply(InteractionResult{});
                return;
            }
        }
        role_exchange(request, [weak_state, weak_round, kind, text = request.text,
                                reply = std::move(reply)](const InteractionResult& result) {
            // Without the session its capture queue is gone or going, perhaps on
            // another thread, and owes no request its callback.
            const std::shared_ptr<State> state = weak_state.lock();
            if (!state) return;
            const std::shared_ptr<Round> round = weak_round.lock();
            // Only the note is skipped when the State is closed or the round is gone; the lane
            // gets its reply either way.
            if (!state->closed.load() && round) note_reply(*round, kind, text, result);
            reply(result);
        });
    };
    InteractionSink lane = capture_queue.lane(std::move(sink));

    round_ports.exchange = [weak_round, lane = std::move(lane)](const InteractionRequest& request,
                                                                InteractionCallback callback) {
        const InteractionRequest copy = request;
        lane(copy, [weak_round, kind = copy.kind,
                    callback = std::move(callback)](const InteractionResult& result) {
            const std::shared_ptr<Round> round = weak_round.lock();
            // An answer that outlives its round is dropped here, so the core's callback does not
            // run for it.
            if (!round || !callback) return;
            filter_reply(*round, kind, result, callback);
        });
    };
    round_ports.copy_to_clipboard =
        [weak_state, weak_round,
         role_copy = round_ports.copy_to_clipboard](const std::u16string& text) {
            // When the role cannot copy, the text is kept in the snapshot and the round ends as
            // failed. The fields are filled before cancel, since cancel publishes the snapshot and
            // may take the round off the list.
            if (role_copy && role_copy(text)) return true;
            const std::shared_ptr<State> state = weak_state.lock();
            const std::shared_ptr<Round> round = weak_round.lock();
            if (state && round && !round->retired && !text.empty()) {
                round->snapshot.clipboard_text = text;
                round->snapshot.copy_failed = true;
                round->snapshot.message = kCopyFailedText;
                state->cancel(round, OfflinePhase::failed);
            }
            return false;
        };
    // Process 1234 and round 3 give "linux-asr-1234-3".
    round_ports.make_round_id = [pid = process_id, id] {
        return Storage::decode_utf8_lossy(
            "linux-asr-" + std::to_string(pid) + "-" + std::to_string(id), false);
    };
    round_ports.start_timer = [weak_state, weak_round, id](InteractionTimer timer, int ms,
                                                           std::function<void()> callback) {
        const std::shared_ptr<State> state = weak_state.lock();
        if (!state || !state->ports.start_timer) return;
        state->ports.start_timer(
            id, timer, ms, [weak_state, weak_round, timer, callback = std::move(callback)] {
                const std::shared_ptr<State> state = weak_state.lock();
                const std::shared_ptr<Round> round = weak_round.lock();
                if (!state || !round || round->retired) return;
                // A final-result timer that runs out after capture started, with no message yet,
                // becomes a failure here and the core's own callback is not run. The wording
                // depends on whether the core already shows text. In other cases the core's
                // callback handles the timer.
                if (timer == InteractionTimer::final_result && round->snapshot.capture_started &&
                    round->snapshot.message.empty()) {
                    const std::shared_ptr<InteractionCore> core = round->core;
                    const bool shows_text = core && !core->text().empty();
                    state->apply_failure(round, shows_text ? kTimeoutKeptText : kTimeoutText, 0);
                    return;
                }
                if (callback) callback();
            });
    };
    round_ports.stop_timer = [weak_state, id](InteractionTimer timer) {
        const std::shared_ptr<State> state = weak_state.lock();
        if (state && state->ports.cancel_timer) state->ports.cancel_timer(id, timer);
    };
    round_ports.on_event = [weak_state, weak_round, role_event = round_ports.on_event](
                               InteractionEvent event, const std::u16string& payload) {
        const std::shared_ptr<State> state = weak_state.lock();
        if (!state) return;
        // The State takes the event first, so the snapshot has been updated when the role hears of
        // it. Handling it runs role code, hence the second look at closed.
        if (const std::shared_ptr<Round> round = weak_round.lock()) state->event(round, event);
        if (!state->closed.load() && role_event) role_event(event, payload);
    };

    // Copied before the ports move into the core: prepare and the activity event send requests
    // through it themselves.
    round->exchange = round_ports.exchange;
    const auto core = std::make_shared<InteractionCore>(std::move(round_ports));
    round->core = core;
    core->set_quit_on_begin_failure(true);
    // The core may report through its ports, and so end the round, before start returns.
    (void)core->start(round->settings.delivery_mode);
    if (holds(round)) publish_snapshot(round);
    // Taken before start, so it is returned even for a round that has already ended; a later call
    // with it then finds no round or a retired one.
    return id;
}

// Turns a core event into changes of the round, then publishes the snapshot and tries to remove
// the round. The capture event returns early because the steps behind prepare publish for
// themselves.
void OfflineSession::State::event(const std::shared_ptr<Round>& round, InteractionEvent event) {
    if (!holds(round)) return;
    OfflineSnapshot& snapshot = round->snapshot;
    switch (event) {
        case InteractionEvent::changed:
            // apply_reports sets this value just before it completes the core. It is cleared
            // before the role is called, so a further changed event cannot report it twice.
            if (round->usage_value) {
                const std::int64_t value = *round->usage_value;
                round->usage_value.reset();
                if (!round->retired && !round->cancelled.load() && !round->failed.load() &&
                    check_passes(round->settings.is_current) && ports.usage) {
                    ports.usage(round->id(), value);
                }
            }
            break;
        case InteractionEvent::activity: {
            const std::shared_ptr<InteractionCore> core = round->core;
            // An inactive core with a message counts as the end of the round; without a message
            // nothing is retired.
            if (!core || core->active() || round->retired) break;
            const std::u16string pending = core->message();
            if (pending.empty()) break;
            round->retired = true;
            if (snapshot.message.empty()) snapshot.message = pending;
            snapshot.phase = OfflinePhase::failed;
            // No begin was accepted, so a cancel is sent straight through the exchange to make the
            // editor side let go.
            if (!round->editor_accepted && round->exchange) {
                InteractionRequest request;
                request.kind = Kind::cancel;
                request.session = snapshot.session_id;
                const InteractionExchange exchange = round->exchange;
                exchange(request, [](const InteractionResult&) {});
            }
            break;
        }
        case InteractionEvent::capture:
            prepare(round);
            return;
        case InteractionEvent::stop_capture:
            // Set before the wake, so that the control thread finds the flag when it looks.
            round->ending.store(true);
            control.signal()->notify();
            if (const std::shared_ptr<InteractionCore> core = round->core) {
                if (snapshot.offline) {
                    core->restart_timeout(kOfflineFinalTimeoutMs);
                } else if (round->prepared) {
                    core->set_timeout(kOnlineFinalTimeoutMs);
                }
            }
            // Speech ended before any capture was queued: no recognition will end it.
            if (!round->prepared) {
                (void)ports.post([weak_state = weak_from_this(), weak_round = WeakRound(round)] {
                    const std::shared_ptr<State> state = weak_state.lock();
                    const std::shared_ptr<Round> round = weak_round.lock();
                    if (!state || state->closed.load() || !round || !state->holds(round) ||
                        round->retired) {
                        return;
                    }
                    const std::shared_ptr<InteractionCore> core = round->core;
                    if (core && core->active()) core->complete(std::nullopt);
                });
            }
            break;
        case InteractionEvent::closed:
            round->retired = true;
            snapshot.phase =
                snapshot.message.empty() ? OfflinePhase::finished : OfflinePhase::failed;
            break;
        default:
            break;
    }
    // Published before removal: a round off the list is no longer published, and removal takes
    // away the core that the snapshot is filled from.
    publish_snapshot(round);
    remove_if_done(round);
}

void OfflineSession::State::prepare(const std::shared_ptr<Round>& round) {
    if (!holds(round) || round->retired || round->cancelled.load() || round->ending.load()) return;
    // Fills had_target from the core, which the choice below reads. The role's publish may also
    // end the round, hence the second holds.
    publish_snapshot(round);
    if (!holds(round)) return;
    if (!round->snapshot.had_target || !round->settings.prepare_for_target) {
        queue_capture(round);
        return;
    }
    if (!ports.prepare) {
        fail_preparation(round);
        return;
    }
    // Set before the role is asked, since it may answer at once. The first answer clears it and a
    // second one is ignored.
    round->preparing = true;
    auto answer = [weak_state = weak_from_this(), round,
                   generation = round->settings.snapshot_generation](
                      std::optional<OfflineSettings> settings) {
        const std::shared_ptr<State> state = weak_state.lock();
        if (!state || !state->holds(round) || round->retired || round->cancelled.load() ||
            !round->preparing) {
            return;
        }
        round->preparing = false;
        // The answer must carry the generation the round was prepared with: for a round of
        // generation 4, settings of generation 5 fail it, as do no settings or settings without
        // is_punctuation.
        if (settings && settings->snapshot_generation == generation && settings->is_punctuation) {
            round->settings = std::move(*settings);
            state->queue_capture(round);
        } else {
            state->fail_preparation(round);
        }
    };
    // Copies: the role may answer at once, and the answer may replace the settings.
    const OfflineSnapshot snapshot = round->snapshot;
    const OfflineSettings settings = round->settings;
    ports.prepare(snapshot, settings, round->exchange, std::move(answer));
}

void OfflineSession::State::queue_capture(const std::shared_ptr<Round>& round) {
    if (!holds(round) || round->retired || round->cancelled.load() || round->ending.load()) return;
    // Asked again here because the settings may have lapsed, or been replaced, while the role
    // prepared them.
    if (!check_passes(round->settings.is_valid) || !check_passes(round->settings.is_current)) {
        fail_preparation(round);
        return;
    }
    // Both must be false while the control thread has the round, or remove_if_done could drop it
    // before capture and model have reported their end.
    round->capture_closed = false;
    round->model_closed = false;
    round->prepared = true;
    // queued_captures is filled on the control thread. The job may hold a bare State pointer
    // because retire stops that thread while the State still exists; the round is held by a full
    // reference.
    if (control.post([state = this, round] { state->queued_captures.push_back(round); })) return;
    // Nothing was opened: left unset, the round could never be removed.
    round->capture_closed = true;
    round->model_closed = true;
    apply_failure(round, kControlQueueFullText, 0);
}

// Merges reports: three that arrive before the owner gets to run cause one post, and that one pass
// reads them all.
void OfflineSession::State::notify(const std::shared_ptr<Round>& round) {
    if (closed.load() || round->notify_queued.exchange(true)) return;
    const bool posted =
        ports.post && ports.post([weak_state = weak_from_this(), weak_round = WeakRound(round)] {
            const std::shared_ptr<State> state = weak_state.lock();
            if (!state || state->closed.load()) return;
            const std::shared_ptr<Round> round = weak_round.lock();
            if (!round) return;
            // Cleared before the fields are read. A report arriving during the pass then posts
            // another one; cleared afterwards, it could be left unread.
            round->notify_queued.exchange(false);
            state->apply_reports(round);
        });
    // After a refused post the data stays in the round, and the next report can try again.
    if (!posted) round->notify_queued.store(false);
}

void OfflineSession::State::fail(const std::shared_ptr<Round>& round, std::u16string text,
                                 std::int32_t code) {
    // Only a round's first failure is kept, also when the owner took it from the
    // mailbox before the next one came.
    if (round->failed.exchange(true)) return;
    {
        // Text and code change under one lock, so apply_reports cannot pair a new text with an old
        // code.
        std::lock_guard lock(round->mutex);
        round->error_text = std::move(text);
        round->error_code = code;
    }
    notify(round);
}

// Flags are only added: a call with (true, false) and a later one with (false, true) leave both
// set, in whichever order they come.
void OfflineSession::State::mark_ended(const std::shared_ptr<Round>& round, bool capture_ended,
                                       bool model_released) {
    {
        std::lock_guard lock(round->mutex);
        round->capture_ended = round->capture_ended || capture_ended;
        round->model_released = round->model_released || model_released;
    }
    notify(round);
}

void OfflineSession::State::apply_reports(const std::shared_ptr<Round>& round) {
    if (!holds(round)) return;
    OfflineSnapshot& snapshot = round->snapshot;
    bool result_taken = false;
    std::u16string text;
    std::uint64_t confirmed = 0;
    bool final_text = false;
    std::optional<std::int64_t> extra;
    std::u16string error;
    std::int32_t code = 0;
    bool fallback_taken = false;
    {
        // Everything is taken in one hold of the lock and the core is called after it is released.
        // A port that asked OfflineSession::capturing from inside would need the same mutex.
        std::lock_guard lock(round->mutex);
        if (round->result_pending) {
            result_taken = true;
            text = std::move(round->pending_text);
            // A moved-from string may still hold something, so it is emptied explicitly.
            round->pending_text.clear();
            confirmed = round->pending_confirmed;
            final_text = round->pending_final;
            extra = round->pending_extra;
            round->pending_extra.reset();
            round->result_pending = false;
        }
        error = std::move(round->error_text);
        round->error_text.clear();
        code = round->error_code;
        snapshot.captured_bytes = round->captured_bytes;
        snapshot.converted_bytes = round->converted_bytes;
        snapshot.level = round->level;
        if (round->capturing) {
            snapshot.capture_started = true;
            // A late capture report must not turn a round that is already stopping back to
            // listening.
            if (!round->retired && !round->ending.load()) snapshot.phase = OfflinePhase::listening;
        }
        if (round->ready) snapshot.ready = true;
        snapshot.status_flag = round->status_flag;
        snapshot.status_value = round->status_value;
        fallback_taken = std::exchange(round->offline_fallback_taken, false);
        snapshot.has_text = round->has_text;
        snapshot.rewrite_pending = round->rewrite_pending;
        if (round->capture_ended) round->capture_closed = true;
        if (round->model_released) round->model_closed = true;
    }
    // From here the round counts as offline and the text flags of the earlier recognition are
    // dropped. If speech has already stopped, the final wait starts afresh with the offline limit;
    // otherwise stop_capture will choose that limit from snapshot.offline.
    if (fallback_taken) {
        snapshot.offline = true;
        snapshot.has_text = false;
        snapshot.rewrite_pending = false;
        const std::shared_ptr<InteractionCore> core = round->core;
        if (!round->retired && round->ending.load() && core) {
            core->restart_timeout(kOfflineFinalTimeoutMs);
        }
    }
    if (!round->retired) {
        // May retire the round, which is why retired is read again before the result is used.
        if (!check_passes(round->settings.is_current)) fail_preparation(round);
        const std::shared_ptr<InteractionCore> core = round->core;
        if (result_taken && !round->retired && !round->cancelled.load() && core) {
            static const SpeechUnicode unicode;
            ShapedText shaped = format_result_text(unicode, text, confirmed,
                                                   round->settings.punctuation_mode, final_text);
            // A final text that arrives together with an error is shown as an update only, so that
            // apply_failure below ends the round with its message.
            if (!final_text || !error.empty()) {
                core->update(std::move(shaped.text), 0, false);
            } else {
                if (is_blank(shaped.text)) {
                    shaped.text.clear();
                } else if (!snapshot.offline) {
                    // Kept only for a final text that is not blank and was not recognised offline.
                    round->usage_value = extra;
                }
                // The usage value reaches the role only through the event this raises.
                core->complete(std::move(shaped.text));
                round->usage_value.reset();
            }
        }
    }
    // Comes after the result, so text from the same batch reaches the core before the failure ends
    // it.
    if (!error.empty()) apply_failure(round, std::move(error), code);
    publish_snapshot(round);
    remove_if_done(round);
}

void OfflineSession::State::apply_failure(const std::shared_ptr<Round>& round,
                                          std::u16string message, std::int32_t code) {
    if (!holds(round) || round->retired || round->cancelled.load()) return;
    round->snapshot.message = message;
    round->snapshot.code = code;
    // Also makes a later fail from another thread return without storing its error.
    round->failed.store(true);
    round->ending.store(true);
    // The local reference keeps the core alive through all three calls. Each may end the round
    // through the ports, so the next runs only while the round is listed and not retired.
    if (const std::shared_ptr<InteractionCore> core = round->core) {
        core->report_failure(std::move(message));
        if (holds(round) && !round->retired) core->complete(std::nullopt);
        if (holds(round) && !round->retired) core->finish();
    }
    control.signal()->notify();
    publish_snapshot(round);
}

}  // namespace Tesselink::Linux::Asr
