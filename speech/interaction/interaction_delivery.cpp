/*
 * Drives a round by state flags: pump picks the next request from them and sends it, the answer
 * passes a staleness check, and handle_result updates the flags and, where the round can go on,
 * calls pump again. settle and finish_deferred push the round towards its end, clipboard_fallback
 * takes text the editor did not accept, and close_round finishes locally. in_flight holds pump to
 * one request at a time, while confirm_remote and collect call exchange directly, outside that
 * limit. Ports and event handlers may call back and replace the round, so code that goes on after
 * them first checks emit or current against the saved round_serial.
 */
#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include "common/unicode_space.h"
#include "speech/interaction/interaction_state.h"
#include "speech/interaction/interaction_texts.h"

namespace Tesselink::Asr {
namespace {

using Kind = InteractionRequestKind;

// Delay given to the heartbeat timer once begin succeeds. A due heartbeat is the lowest choice in
// pump, so other traffic goes first.
constexpr int kHeartbeatMs = 2000;

// What a trace may carry of the editor side's reason: a short word of lower-case
// letters, digits and underscores; anything else is not passed on.
std::string trace_reason(const std::string& reason) {
    // Length counts as well: "no_focus" passes, while an empty reason, "No focus" or 65 letters
    // all become "unspecified".
    const bool plain = !reason.empty() && reason.size() <= 64 &&
                       std::all_of(reason.begin(), reason.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                       });
    return plain ? reason : std::string("unspecified");
}

}  // namespace

// Sends at most one request, chosen in the order close, begin, finish, end, then update or
// heartbeat. It does nothing while a request is out, so callers may change flags and call it
// freely; the answer leads back here for what is still due.
void InteractionCore::State::pump() {
    if (closed || !active || in_flight) return;
    std::optional<Kind> kind;
    // An update that is held back leaves update_pending set, so the text is not forgotten. With
    // deferred, update_pending and heartbeat_due all true, for example, a heartbeat goes out and
    // the text waits for end.
    const auto update_or_heartbeat = [&] {
        if (update_pending && !end_acknowledged && !deferred && delivery_mode != 1 &&
            !target_lost && !target_missing) {
            kind = Kind::update;
        } else if (heartbeat_due) {
            kind = Kind::heartbeat;
        }
    };
    if (close_pending) {
        kind = Kind::close;
    } else if (!begun) {
        kind = Kind::begin;
    } else if (finish_requested && !finish_acknowledged) {
        // Finish goes ahead of end: until it is acknowledged, the end branch below is not reached.
        kind = Kind::finish;
    } else if (finishing && !end_acknowledged &&
               (!remote_voice || delivery_mode || confirm_pending)) {
        if (!target_lost || ports.end_without_target) {
            kind = Kind::end;
        } else {
            // The editor is gone: give the round up and keep the text.
            end_acknowledged = true;
            // No end was sent, but it is marked as acknowledged so that none follows.
            // close_pending makes handle_result close the round on the cancel's answer, whether
            // that succeeded or failed.
            close_pending = true;
            if (!text.empty()) message = shown(kTextKeptNotDelivered);
            kind = Kind::cancel;
        }
    } else {
        // A finishing remote round without a delivery mode also comes here until confirm_pending
        // is set, so its text can still be updated while it waits for confirmation.
        update_or_heartbeat();
    }
    if (!kind) return;

    // All of this is set before exchange, because the port may answer inside the call. Clearing
    // update_pending now rather than on the answer means that a change marked while the request is
    // out gets an update of its own.
    in_flight = true;
    heartbeat_due = false;
    if (*kind == Kind::update || *kind == Kind::end) update_pending = false;
    // The number ties an answer to its request; an answer to an earlier one fails the comparison
    // in the callback.
    ++request_serial;
    InteractionRequest request;
    request.kind = *kind;
    request.session = round_id;
    const auto observe = [&] {
        return (*kind == Kind::begin || *kind == Kind::end) && correction_probe &&
               correction_probe();
    };
    if (*kind == Kind::begin) {
        request.remote_voice = remote_voice;
        request.observe_corrections = observe();
        request.capsule_preview = delivery_mode == 1;
    }
    if (*kind == Kind::update || *kind == Kind::end) {
        request.text = text;
        request.confirmed_length = confirmed_length;
        request.keep_active = true;
    }
    if (*kind == Kind::update) request.text_mark = caret;
    if (*kind == Kind::end) {
        request.learning_raw = learning_raw;
        request.learning_final = learning_final;
        request.learning_stage = learning_stage;
        request.extra_a = extra_a;
        request.extra_b = extra_b;
        request.extra_count = extra_count;
        request.observe_corrections = observe();
    }

    const std::uint64_t serial = round_serial;
    if (!current(serial)) return;
    // Keeps the state alive if a port drops the core during trace or exchange. The callback holds
    // only a weak pointer, so an unanswered request does not prolong the state's life.
    const auto self = shared_from_this();
    const std::int64_t sent_at = now();
    trace("send", static_cast<std::int32_t>(*kind));
    if (!current(serial)) return;
    exchange(request, [weak = weak_from_this(), id = round_id, request_number = request_serial,
                       serial, kind = *kind, sent_at](const InteractionResult& result) {
        const auto state = weak.lock();
        if (!state || !state->current(serial) || state->round_id != id || !state->active ||
            state->request_serial != request_number || !state->in_flight)
            return;
        // Must be cleared before handle_result, whose pump calls would otherwise return at once.
        // It also makes a second answer to the same request fail the check above.
        state->in_flight = false;
        state->trace(result.ok ? "acknowledged" : "failed", static_cast<std::int32_t>(kind),
                     state->now() - sent_at);
        if (state->current(serial)) state->handle_result(kind, result);
    });
}

// The callback may run before this returns, and does so when the port is empty, so callers must
// have their state ready before the call.
void InteractionCore::State::exchange(const InteractionRequest& request,
                                      std::function<void(const InteractionResult&)> callback) {
    if (ports.exchange) {
        ports.exchange(request, std::move(callback));
    } else {
        callback(InteractionResult{});
    }
}

// Works in a fixed order: a closing cancel, failures, target and focus, then the step for the
// request's kind. had_target still holds the previous answer's value until it is replaced below,
// which is how a lost target is told from one that was not there at begin.
void InteractionCore::State::handle_result(Kind kind, const InteractionResult& result) {
    const std::uint64_t serial = round_serial;
    if (kind == Kind::cancel && close_pending) {
        close_round();
        return;
    }
    if (!result.ok) {
        if (delivery_mode && kind == Kind::close) {
            close_round();
            return;
        }
        if (delivery_mode && kind == Kind::end) {
            // Counts as acknowledged so that pump does not send the end again: the failure leaves
            // open whether the text arrived. The round goes on to close with the message set.
            end_acknowledged = true;
            close_pending = true;
            clipboard_text.clear();
            message = shown(kTextDeliveryUnconfirmed);
            pump();
            return;
        }
        // The text stays pending and completed is cleared, so a later settle goes through its
        // steps again. pump is not called here, so the failed request is not repeated at once.
        update_pending = true;
        message = shown(kTextNotDeliveredRetry);
        completed = false;
        if (!ending) {
            ending = true;
            arm(InteractionTimer::final_result, final_timeout_ms);
            if (!emit(InteractionEvent::stop_capture, serial)) return;
        }
        if (kind == Kind::begin && quit_on_begin_failure) {
            // The round ends here without a close request or a closed event. Both timers must be
            // stopped, as final_result may have been armed just above.
            disarm(InteractionTimer::final_result);
            disarm(InteractionTimer::heartbeat);
            active = false;
            completed = false;
            if (emit(InteractionEvent::changed, serial) && emit(InteractionEvent::activity, serial))
                (void)emit(InteractionEvent::changed, serial);
            return;
        }
        (void)emit(InteractionEvent::changed, serial);
        return;
    }

    if (!result.has_target && (had_target || kind == Kind::begin)) {
        const bool lost = had_target;
        trace(lost ? "target_lost" : "target_unavailable", static_cast<std::int32_t>(kind), 0, lost,
              trace_reason(result.target_reason));
        if (!current(serial)) return;
        // Only set with a delivery mode. From then on pump holds updates back and turns the end
        // into a cancel, unless end_without_target is on. Example: begin reports a target, a later
        // heartbeat reports none, and the next end becomes a cancel with the text kept.
        if (delivery_mode && lost && (kind == Kind::update || kind == Kind::heartbeat))
            target_lost = true;
    }
    // Once finish is requested, had_target keeps its last value whatever later answers say.
    if (kind != Kind::finish && !finish_requested) had_target = result.has_target;
    const bool reports_focus = kind == Kind::begin || kind == Kind::update ||
                               kind == Kind::heartbeat || kind == Kind::end || kind == Kind::finish;
    if (reports_focus && result.has_input_focus) input_focus = *result.has_input_focus;
    const bool live = kind == Kind::begin || kind == Kind::update || kind == Kind::heartbeat;
    if (live && !completed && !ending && !result.end_requested) {
        const bool focus = result.has_input_focus.value_or(result.has_target);
        // Unknown focus overrides the value taken above and releases held text. Otherwise text is
        // held when there is no focus, except with both a target and a delivery mode: target
        // present and focus false gives hold_text true without a mode, false with one.
        if (result.input_focus_known == false) {
            focus_known = input_focus = hold_text = false;
        } else {
            focus_known = true;
            input_focus = focus;
            hold_text = !focus && !(result.has_target && delivery_mode);
        }
    }

    switch (kind) {
        case Kind::close: {
            const std::u16string id = round_id;
            // The correction event goes out while the round is still active. The notice waits
            // until after close_round and is skipped if a handler there replaced the round.
            if (result.correction_available &&
                !emit(InteractionEvent::correction_available, serial, id))
                return;
            close_round();
            if (!result.correction_available && current(serial))
                show_correction_notice(id, result.correction_reason);
            return;
        }
        case Kind::finish:
            finish_acknowledged = true;
            if (!end_acknowledged) {
                if (emit(InteractionEvent::changed, serial)) pump();
                return;
            }
            // Reached when end was acknowledged before finish. With a missing target, the
            // clipboard text from the end answer is kept instead of this one.
            if (!target_missing)
                clipboard_text =
                    delivered || delivery_mode ? std::u16string() : result.clipboard_text;
            // settle only pumps when completed is set; clearing it makes settle do the clipboard
            // step and request the close.
            completed = false;
            settle();
            return;
        case Kind::begin:
            target_missing = result.target_missing;
            // Sticky: the answer can turn deferral on but not off.
            deferred = deferred || result.defer_delivery;
            target_app_name = result.has_target ? trim_unicode_space(result.target_app_name) : u"";
            target_app_id = result.has_target ? trim_unicode_space(result.target_app_id) : u"";
            begun = true;
            arm(InteractionTimer::heartbeat, kHeartbeatMs);
            if (!emit(InteractionEvent::changed, serial)) return;
            if (result.end_requested) {
                settle();
            } else if (capture_announced || ending || finishing) {
                pump();
            } else {
                // The conditions above are read after the changed event, whose handler may already
                // have begun to end the round; capture is then not announced.
                capture_announced = true;
                if (!emit(InteractionEvent::capture, serial)) return;
                pump();
            }
            return;
        case Kind::end: {
            end_acknowledged = true;
            // An empty text does not count as delivered even if the editor says so, which later
            // keeps confirm_remote from sending a commit check.
            if (result.editor_delivered && !text.empty()) {
                delivered = true;
                target_lost = false;
                clipboard_text.clear();
            } else {
                delivered = false;
                clipboard_text =
                    delivery_mode && !target_missing ? std::u16string() : result.clipboard_text;
                if (delivery_mode && !target_missing && !text.empty())
                    message = shown(kTextKeptNotDelivered);
            }
            if (finish_requested) {
                // Finish was requested while the end was out. pump sends it now, and its answer
                // completes the round through settle.
                if (!finish_acknowledged) {
                    pump();
                    return;
                }
            } else if (failure_reported || (result_final && !target_missing)) {
                // The round stays open with no close pending. clipboard_text is left in place, so
                // a later settle can still copy it.
                completed = false;
                (void)emit(InteractionEvent::changed, serial);
                return;
            }
            if (!clipboard_fallback()) return;
            // A message without any text keeps the round open so that it can be read; otherwise
            // the close is requested.
            if (!message.empty() && text.empty() && !finish_requested) {
                completed = false;
                (void)emit(InteractionEvent::changed, serial);
            } else {
                close_pending = true;
                pump();
            }
            return;
        }
        default:
            // Update and heartbeat answers land here. An end_requested that arrives when the round
            // is already ending is treated as a plain answer, so settle is not started again.
            if (result.end_requested && !ending) {
                settle();
            } else if (emit(InteractionEvent::changed, serial)) {
                pump();
            }
            return;
    }
}

// Marks the text complete and takes the next step. Before the end is acknowledged it stops capture
// and starts the wait for the final result; afterwards it does the clipboard step and asks for the
// close. A repeated call while completed is set only pumps.
void InteractionCore::State::settle() {
    if (closed || !active) return;
    const std::uint64_t serial = round_serial;
    if (completed) {
        pump();
        return;
    }
    if (end_acknowledged) {
        if (!finish_requested || finish_acknowledged) {
            if (!clipboard_fallback()) return;
            completed = true;
            close_pending = true;
        } else {
            // Finish is still owed: pump sends it, and the answer clears completed and calls
            // settle again to reach the branch above.
            completed = true;
        }
        if (emit(InteractionEvent::changed, serial)) pump();
        return;
    }
    completed = true;
    if (!emit(InteractionEvent::changed, serial)) return;
    if (ending) {
        pump();
        return;
    }
    ending = true;
    arm(InteractionTimer::final_result, final_timeout_ms);
    if (emit(InteractionEvent::stop_capture, serial)) pump();
}

// Ends the wait of a deferred round that is already ending. Setting finishing is what lets pump
// send the end; deferred stays set, so the text travels with the end and not in an update. A
// second call returns at the first line.
void InteractionCore::State::finish_deferred() {
    if (closed || !active || finishing || !deferred || !ending) return;
    disarm(InteractionTimer::final_result);
    completed = true;
    finishing = true;
    if (emit(InteractionEvent::changed)) pump();
}

// True means the caller may go on, with nothing left to copy. False means it must stop: the round
// was replaced, a failure is being shown, or pump has already been called here.
bool InteractionCore::State::clipboard_fallback() {
    if (clipboard_text.empty()) return true;
    const std::uint64_t serial = round_serial;
    const bool copied = ports.copy_to_clipboard && ports.copy_to_clipboard(clipboard_text);
    if (!current(serial)) return false;
    if (copied) {
        if (target_missing || !input_focus) notice = shown(kTextCopiedToClipboard);
        clipboard_text.clear();
        return true;
    }
    if (!target_missing) {
        // clipboard_text is kept and completed cleared, so the next settle tries the same copy
        // again. Without a target, below, the text is dropped and the round closes with a message
        // instead.
        message = shown(kTextCopyFailedRetry);
        completed = false;
        (void)emit(InteractionEvent::changed, serial);
        return false;
    }
    message = shown(kTextCopyFailedManual);
    clipboard_text.clear();
    close_pending = true;
    pump();
    return false;
}

// Ends the round locally after the exchange. delivered, message and round_id are left alone
// because confirm_remote reads them once the round is inactive.
void InteractionCore::State::close_round() {
    if (closed) return;
    const std::uint64_t serial = round_serial;
    disarm(InteractionTimer::final_result);
    disarm(InteractionTimer::heartbeat);
    active = false;
    completed = false;
    learning_raw.clear();
    learning_final = false;
    learning_stage = 0;
    extra_b = nlohmann::json::array();
    extra_a = extra_b;
    extra_count = 1;
    if (remote_voice && !delivery_mode && delivered && !confirm_sent && !confirm_again &&
        !round_id.empty() && message.empty())
        notice = shown(kTextDeliveredPressAgain);
    if (!emit(InteractionEvent::changed, serial) || !emit(InteractionEvent::activity, serial) ||
        !emit(InteractionEvent::closed, serial))
        return;
    // Runs the confirmation that was repeated while the round was active. It has to come after
    // active is cleared, or confirm_remote would take its active branch again.
    if (confirm_again) {
        confirm_remote();
    } else if (!notice.empty()) {
        (void)emit(InteractionEvent::notice, serial);
    }
}

// Without a delivery mode, confirming has two stages: the first delivers the text, the second
// sends the commit check. Two calls during an active round set confirm_pending, then
// confirm_again, and close_round runs the second stage. After a single call, the next one must
// come once the round is inactive. With a delivery mode it only finishes the round.
void InteractionCore::State::confirm_remote() {
    if (closed || !remote_voice || confirm_sent) return;
    if (delivery_mode) {
        if (active && !finish_requested) finish();
        return;
    }
    if (active) {
        if (confirm_pending) confirm_again = true;
        confirm_pending = true;
        finish();
        return;
    }
    confirm_pending = false;
    const std::uint64_t serial = round_serial;
    if (delivered && !round_id.empty() && message.empty()) {
        notice.clear();
        confirm_again = false;
        // Set before the event and the exchange, so a call from inside either returns at the top.
        // A failed answer does not clear it.
        confirm_sent = true;
        if (!emit(InteractionEvent::changed, serial)) return;
        InteractionRequest request;
        request.kind = Kind::commit_check;
        request.session = round_id;
        // An answer given again changes nothing: the first one was taken.
        exchange(request, [weak = weak_from_this(), serial, id = round_id,
                           answered = std::make_shared<std::atomic<bool>>(false)](
                              const InteractionResult& result) {
            // This request bypasses pump, so in_flight and request_serial do not filter repeated
            // answers; this flag does.
            if (answered->exchange(true)) return;
            const auto state = weak.lock();
            if (!state || !state->current(serial) || state->round_id != id) return;
            if (!result.ok) {
                state->notice = state->shown(kTextCommitUnconfirmed);
                if (state->emit(InteractionEvent::changed, serial))
                    (void)state->emit(InteractionEvent::notice, serial);
                return;
            }
            state->confirmed_at = state->now();
        });
        return;
    }
    // Nothing was delivered, or a message is still set, so there is nothing to commit and the user
    // is only told.
    notice = shown(kTextNotConfirmed);
    if (emit(InteractionEvent::changed, serial)) (void)emit(InteractionEvent::notice, serial);
}

// Asks for context outside pump's queue, so it can run while another request is out. A round that
// is not begun, is ending or has no target gets an empty object at once, as does the local variant
// on a remote round.
void InteractionCore::State::collect(bool voice_context, bool include_non_voice,
                                     std::function<void(nlohmann::json)> callback) {
    if (!callback) return;
    if (!(active && begun && !ending && had_target && (voice_context || !remote_voice))) {
        callback(nlohmann::json::object());
        return;
    }
    InteractionRequest request;
    request.kind = voice_context ? Kind::voice_context : Kind::voice_context_local;
    request.session = round_id;
    // The option travels in just one of two fields. A local call with include_non_voice true sends
    // include_non_voice false and include_non_voice_local true.
    request.include_non_voice = voice_context && include_non_voice;
    request.include_non_voice_local = include_non_voice && !voice_context;
    exchange(request, [weak = weak_from_this(), serial = round_serial, id = round_id,
                       callback = std::move(callback),
                       answered = std::make_shared<std::atomic<bool>>(false)](
                          const InteractionResult& result) {
        if (answered->exchange(true)) return;  // the caller hears one answer
        const auto state = weak.lock();
        // Checked again because the round may have ended or changed since the request. The caller
        // still gets an empty object then, even if the state itself is gone.
        const bool usable = state && state->current(serial) && state->round_id == id &&
                            state->active && !state->ending && state->had_target && result.ok;
        callback(usable ? result.scene : nlohmann::json::object());
    });
}

}  // namespace Tesselink::Asr
