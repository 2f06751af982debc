/*
 * Runs a voice input round: start resets the round's fields, update replaces its text, complete
 * and finish bring it to its end, and cancel or dismiss drop it. InteractionCore mostly forwards
 * to a shared State, which holds the data and talks to the host through ports. A port may call
 * back in and end or replace the round, so a method saves round_serial where it has more to do
 * afterwards and stops when the serial has moved on. Timer callbacks carry a generation number as
 * well.
 */
#include "speech/interaction/interaction_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include "common/utf8.h"
#include "speech/interaction/interaction_state.h"
#include "speech/interaction/interaction_texts.h"

namespace Tesselink::Asr {
namespace {

// Default round identifiers: "speech-1", "speech-2", ... for the whole process.
std::atomic<std::uint64_t> round_counter{0};

constexpr int kHeartbeatMs = 2000;
constexpr std::size_t kMaxLearningUnits = 4096;

// The slot in timer_generation, so each timer can be made void without touching the other.
std::size_t timer_index(InteractionTimer timer) {
    return timer == InteractionTimer::final_result ? 0 : 1;
}

}  // namespace

// label reads the member ports, because ports_in has been moved from by then. This needs ports to
// be declared before label.
InteractionCore::State::State(InteractionPorts ports_in)
    : ports(std::move(ports_in)), label(ports.label) {}

// Returns true only if the round is current both before and after the handler ran. Callers must
// touch the round no further on false, since the handler may have cancelled it or started another.
bool InteractionCore::State::emit(InteractionEvent event, std::uint64_t serial,
                                  const std::u16string& payload) {
    if (!current(serial)) return false;
    if (ports.on_event) ports.on_event(event, payload);
    return current(serial);
}

void InteractionCore::State::trace(const char* name, std::int32_t value, std::int64_t elapsed_ms,
                                   bool flag, std::string detail) {
    if (!ports.on_trace) return;
    InteractionTrace entry;
    entry.name = name;
    entry.round_id = round_id;
    entry.value = value;
    entry.request_serial = request_serial;
    entry.text_length = text.size();
    entry.confirmed_length = std::max<std::int64_t>(confirmed_length, 0);
    entry.elapsed_ms = elapsed_ms;
    entry.had_target = had_target;
    entry.flag = flag;
    entry.detail = std::move(detail);
    try {
        ports.on_trace(entry);
    } catch (...) {
        // Tracing never changes the round.
    }
}

// Only differences between two readings mean anything, as the steady clock has no fixed starting
// point.
std::int64_t InteractionCore::State::now() const {
    if (ports.now_ms) return ports.now_ms();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Without a text port the key itself is shown.
std::u16string InteractionCore::State::shown(const char* key) const {
    if (ports.text_for) return ports.text_for(key);
    return Storage::decode_utf8_lossy(key, false);
}

void InteractionCore::State::arm(InteractionTimer timer, int ms) {
    // Raised even when no timer port exists, so an earlier callback of the same timer becomes void
    // in any case.
    const std::uint64_t generation = ++timer_generation[timer_index(timer)];
    // A weak pointer, so that a pending timer does not keep the state alive after the core is
    // gone.
    const std::weak_ptr<State> weak = weak_from_this();
    if (!ports.start_timer) return;
    ports.start_timer(timer, ms, [weak, generation, serial = round_serial, timer] {
        const auto state = weak.lock();
        if (!state || !state->current(serial) ||
            state->timer_generation[timer_index(timer)] != generation)
            return;
        state->timer_fired(timer);
    });
}

void InteractionCore::State::disarm(InteractionTimer timer) {
    // Raised before the port call, so a callback the host has already queued does nothing when it
    // runs.
    ++timer_generation[timer_index(timer)];
    if (ports.stop_timer) ports.stop_timer(timer);
}

void InteractionCore::State::timer_fired(InteractionTimer timer) {
    if (timer == InteractionTimer::final_result) {
        trace("final_timeout");
        // No final text came in time, so the round completes with the text it already has.
        complete(std::nullopt);
        return;
    }
    if (!active) return;
    // Saved before pump, which may end the round or let another begin; the heartbeat is armed
    // again only for the same active round.
    const std::uint64_t serial = round_serial;
    heartbeat_due = true;
    pump();
    if (current(serial) && active) arm(InteractionTimer::heartbeat, kHeartbeatMs);
}

bool InteractionCore::State::start(bool remote, std::optional<std::int32_t> mode) {
    if (closed || active) {
        trace("start_ignored");
        return false;
    }
    // Raised before anything else changes, so callbacks that carry the former round's serial fail
    // their check.
    const std::uint64_t serial = ++round_serial;
    disarm(InteractionTimer::final_result);
    disarm(InteractionTimer::heartbeat);
    final_timeout_ms = 6000;
    // Stopping the timers called out through a port, which may have begun another round.
    if (!current(serial)) return false;

    if (ports.make_round_id) {
        round_id = ports.make_round_id();
    } else {
        round_id = Storage::decode_utf8_lossy("speech-" + std::to_string(++round_counter), false);
    }
    text.clear();
    message.clear();
    clipboard_text.clear();
    notice.clear();
    learning_raw.clear();
    target_app_name.clear();
    target_app_id.clear();
    caret.reset();
    pre_edit_text.reset();
    editable = true;
    learning_final = false;
    notice_shown = false;
    learning_stage = 0;
    // Extras are reset here, so set_extras and set_extra_b count for a round only when called
    // after start.
    extra_b = nlohmann::json::array();
    extra_a = extra_b;
    extra_count = 1;
    confirmed_length = 0;
    delivery_mode = mode;
    completed = had_target = begun = in_flight = update_pending = finishing = false;
    end_acknowledged = ending = capture_announced = failure_reported = close_pending = false;
    result_final = finish_requested = finish_acknowledged = deferred_finish_allowed = false;
    target_lost = target_missing = false;
    // A remote round without a delivery mode starts deferred; in other rounds update can turn this
    // on later.
    deferred = remote && !mode;

    // The hint fields are not reset, so a hint given before start is used here and stays for later
    // rounds. With a known hint of no focus, a local round holds its text and a remote one does
    // not.
    if (!hint_present || !hint_known) {
        focus_known = hold_text = input_focus = false;
    } else {
        focus_known = true;
        input_focus = hint_value;
        hold_text = remote ? false : !hint_value;
    }

    delivered = confirm_pending = confirm_again = confirm_sent = false;
    confirmed_at.reset();
    remote_voice = remote;
    // Set before the first event, so a handler that asks already sees an active round.
    active = true;
    trace("started");

    if (!emit(InteractionEvent::activity, serial) || !emit(InteractionEvent::changed, serial))
        return false;
    // A hint of unknown focus also counts as present. The flag matters later: report_failure
    // ignores a round without it, and complete does so unless the round is already ending.
    if (!remote && hint_present) {
        capture_announced = true;
        if (!emit(InteractionEvent::capture, serial) || !active) return false;
    }
    pump();
    // A round that already ended inside (a refused begin with quit_on_begin_failure)
    // did not start, whatever its events said.
    return current(serial) && active;
}

// Takes the whole text so far, not an addition. Once the caret is set, local edits are merged in
// and no part counts as confirmed.
void InteractionCore::State::update(std::u16string incoming, std::int32_t length, bool defer) {
    if (!active || finishing) return;
    if (caret) {
        merge_incoming(incoming);
        length = 0;
    } else if (!remote_voice || !delivery_mode) {
        // A confirmed prefix locks the text: move_caret refuses while editable is false, and only
        // the next start sets it again.
        if (length > 0) editable = false;
    } else {
        length = 0;
    }
    // Once deferred, the round stays so through later updates; an empty text cannot turn it on.
    const bool new_deferred = deferred || (defer && !incoming.empty());
    // A length of 12 for a text of 5 units becomes 5, and -1 becomes 0.
    const auto clamped = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(incoming.size())));
    // A repeated result stops here, without an event or another pump.
    if (incoming == text && clamped == confirmed_length && new_deferred == deferred) return;
    text = std::move(incoming);
    confirmed_length = clamped;
    deferred = new_deferred;
    update_pending = true;
    if (emit(InteractionEvent::changed)) pump();
}

// Without a final text the present one is kept. A final text passes through merge_incoming first,
// so local edits survive it.
void InteractionCore::State::complete(std::optional<std::u16string> final_text) {
    if (!active || finishing || !(capture_announced || ending)) return;
    const std::uint64_t serial = round_serial;
    if (final_text) {
        merge_incoming(*final_text);
        text = std::move(*final_text);
        confirmed_length = 0;
    }
    disarm(InteractionTimer::final_result);
    // Set before the events go out, so an update or a second complete from a handler is ignored.
    finishing = true;
    // A remote round without a mode is not completed yet unless a confirmation is pending; until
    // then awaiting_commit_key can report it.
    completed = remote_voice ? (delivery_mode.has_value() || confirm_pending) : true;
    // When the result arrives before the round began to end, capture is still to be stopped, so
    // the event is sent from here.
    if (!ending) {
        result_final = true;
        ending = true;
        if (!emit(InteractionEvent::stop_capture, serial)) return;
    }
    if (emit(InteractionEvent::changed, serial)) pump();
}

void InteractionCore::State::finish() {
    if (!active) return;
    // With this option on, a round that has a message but no text is cancelled instead of
    // finished.
    if (cancel_on_message_only && !message.empty() && text.empty()) {
        cancel();
        return;
    }
    finish_requested = true;
    if (deferred_finish_allowed && !text.empty() && deferred) {
        // settle may end the round, so finish_deferred runs only if the serial is unchanged.
        const std::uint64_t serial = round_serial;
        settle();
        if (current(serial)) finish_deferred();
        return;
    }
    settle();
}

void InteractionCore::State::report_failure(std::u16string text_in) {
    if (!active || !capture_announced || end_acknowledged) return;
    // A failure that comes while the round is already ending still replaces the message but does
    // not set the flag.
    if (!ending) failure_reported = true;
    message = std::move(text_in);
    if (emit(InteractionEvent::changed)) settle();
}

// Also applies to a remote round that is no longer active but still waits for its confirmation.
void InteractionCore::State::cancel() {
    if (closed || !(active || remote_voice)) return;
    // Taken before the fields are cleared, because the discarded event and the cancel request must
    // name the old round.
    const std::u16string old_id = round_id;
    const InteractionExchange exchange_port = ports.exchange;
    const std::uint64_t serial = ++round_serial;
    disarm(InteractionTimer::final_result);
    disarm(InteractionTimer::heartbeat);
    active = completed = in_flight = false;
    round_id.clear();
    text.clear();
    clipboard_text.clear();
    message.clear();
    notice.clear();
    learning_raw.clear();
    delivered = confirm_pending = confirm_again = confirm_sent = false;
    confirmed_at.reset();
    remote_voice = false;
    caret.reset();
    pre_edit_text.reset();
    // The events go out in this order, and the chain stops as soon as a handler makes the serial
    // stale.
    if (emit(InteractionEvent::changed, serial) && emit(InteractionEvent::activity, serial) &&
        emit(InteractionEvent::cancelled, serial))
        (void)emit(InteractionEvent::discarded, serial, old_id);
    // Sent even when the event chain broke off, using only the local copies, so a round begun by a
    // handler is not affected.
    if (exchange_port) {
        InteractionRequest request;
        request.kind = Kind::cancel;
        request.session = old_id;
        exchange_port(request, [](const InteractionResult&) {});
    }
}

void InteractionCore::State::dismiss() {
    if (active) {
        cancel();
        return;
    }
    if (closed || !remote_voice) return;
    delivered = confirm_pending = confirm_again = confirm_sent = remote_voice = false;
    // Makes replies and timers that carry the old serial void.
    ++round_serial;
    confirmed_at.reset();
    round_id.clear();
    // Only the notice that asks for another press is removed; a different notice stays.
    if (notice == shown(kTextDeliveredPressAgain)) notice.clear();
    (void)emit(InteractionEvent::changed);
}

void InteractionCore::State::arm_final_timeout(int ms, int clamp) {
    if (!active || finishing) return;
    // The wait is limited first and then gets 2000 ms on top. A request of 45000 gives 32000 with
    // the 30000 limit of restart_timeout and 12000 with the 10000 limit of extend_timeout; a
    // negative one gives 2000.
    final_timeout_ms = std::clamp(ms, 0, clamp) + 2000;
    arm(InteractionTimer::final_result, final_timeout_ms);
}

InteractionCore::InteractionCore(InteractionPorts ports)
    : state_(std::make_shared<State>(std::move(ports))) {}

// A callback that has locked the weak pointer can keep the state alive past this point, so it is
// marked closed and both timer generations are raised before the host is told to stop.
InteractionCore::~InteractionCore() {
    state_->closed = true;
    ++state_->timer_generation[0];
    ++state_->timer_generation[1];
    if (state_->ports.stop_timer) {
        state_->ports.stop_timer(InteractionTimer::final_result);
        state_->ports.stop_timer(InteractionTimer::heartbeat);
    }
}

bool InteractionCore::start(std::optional<std::int32_t> delivery_mode) {
    return state_->start(false, delivery_mode);
}

bool InteractionCore::start_remote(std::optional<std::int32_t> delivery_mode) {
    return state_->start(true, delivery_mode);
}

void InteractionCore::update(std::u16string text, std::int32_t confirmed_length, bool defer) {
    state_->update(std::move(text), confirmed_length, defer);
}

void InteractionCore::complete(std::optional<std::u16string> final_text) {
    state_->complete(std::move(final_text));
}

void InteractionCore::finish() {
    state_->finish();
}

void InteractionCore::report_failure(std::u16string message) {
    state_->report_failure(std::move(message));
}

void InteractionCore::cancel() {
    state_->cancel();
}

void InteractionCore::dismiss() {
    state_->dismiss();
}

void InteractionCore::confirm_remote() {
    state_->confirm_remote();
}

void InteractionCore::collect_context(bool include_non_voice,
                                      std::function<void(nlohmann::json)> callback) {
    state_->collect(true, include_non_voice, std::move(callback));
}

void InteractionCore::collect_context_local(bool include_non_voice,
                                            std::function<void(nlohmann::json)> callback) {
    state_->collect(false, include_non_voice, std::move(callback));
}

void InteractionCore::restart_timeout(int ms) {
    state_->arm_final_timeout(ms, 30000);
}

void InteractionCore::extend_timeout(int ms) {
    state_->arm_final_timeout(ms, 10000);
}

void InteractionCore::set_timeout(int ms) {
    if (!state_->active || state_->finishing) return;
    // Zero or less switches the final timeout off, whereas restart_timeout and extend_timeout
    // would still arm it with 2000 ms. A value of 5000 arms 7000.
    if (ms <= 0) {
        state_->disarm(InteractionTimer::final_result);
        return;
    }
    state_->final_timeout_ms = std::min(ms, 30000) + 2000;
    state_->arm(InteractionTimer::final_result, state_->final_timeout_ms);
}

void InteractionCore::set_label(std::u16string label) {
    if (label == state_->label) return;
    state_->label = std::move(label);
    (void)state_->emit(InteractionEvent::changed);
}

void InteractionCore::set_label_position(bool present, int a, int b) {
    state_->label_a = present ? a : 0;
    state_->label_b = present ? b : 0;
    // Read before format_label runs, so the event is dropped if that port changes the round.
    const std::uint64_t serial = state_->round_serial;
    state_->label = present && state_->ports.format_label
                        ? state_->ports.format_label(state_->label_a, state_->label_b)
                        : std::u16string();
    (void)state_->emit(InteractionEvent::changed, serial);
}

void InteractionCore::set_learning(std::u16string raw, bool final, int stage) {
    auto& state = *state_;
    if (!state.active || state.finishing) return;
    // Text over 4096 units is dropped whole, not cut. With no text left, the final flag becomes
    // false and the stage 0, whatever was passed.
    state.learning_raw = raw.size() > kMaxLearningUnits ? std::u16string() : std::move(raw);
    state.learning_final = final && !state.learning_raw.empty();
    const bool staged = (stage >= 1 && stage <= 3) && !state.learning_raw.empty() && final;
    state.learning_stage = staged ? stage : 0;
}

void InteractionCore::set_extras(nlohmann::json a, nlohmann::json b, int count) {
    state_->extra_a = std::move(a);
    state_->extra_b = std::move(b);
    state_->extra_count = count;
}

void InteractionCore::set_extra_b(nlohmann::json b) {
    state_->extra_b = std::move(b);
}

void InteractionCore::set_correction_probe(std::function<bool()> probe) {
    state_->correction_probe = std::move(probe);
}

void InteractionCore::set_input_focus_hint(bool has_focus) {
    state_->hint_present = true;
    state_->hint_known = true;
    state_->hint_value = has_focus;
}

// Differs from giving no hint: start still announces capture early for a local round, but makes no
// statement about focus.
void InteractionCore::set_input_focus_unknown() {
    state_->hint_present = true;
    state_->hint_known = false;
}

void InteractionCore::set_quit_on_begin_failure(bool on) {
    state_->quit_on_begin_failure = on;
}

void InteractionCore::set_cancel_on_message_only(bool on) {
    state_->cancel_on_message_only = on;
}

void InteractionCore::finish_deferred_now() {
    state_->finish_deferred();
}

void InteractionCore::allow_deferred_finish() {
    if (!state_->active) return;
    // Lasts until the next start clears it. It also lets a later finish call finish_deferred for
    // deferred text.
    state_->deferred_finish_allowed = true;
    state_->finish_deferred();
}

bool InteractionCore::move_caret(int kind) {
    return state_->move_caret(kind);
}

void InteractionCore::show_voice_correction_notice(const std::u16string& round_id,
                                                   const std::string& reason) {
    state_->show_correction_notice(round_id, reason);
}

void InteractionCore::announce_clipboard_copy() {
    state_->announce_clipboard_copy();
}

void InteractionCore::set_notice(std::u16string notice) {
    state_->set_notice(std::move(notice));
}

std::u16string InteractionCore::status_text() const {
    return state_->status_text();
}

bool InteractionCore::active() const {
    return state_->active;
}
bool InteractionCore::completed() const {
    return state_->completed;
}
bool InteractionCore::remote_voice() const {
    return state_->remote_voice;
}
bool InteractionCore::had_target() const {
    return state_->had_target;
}
bool InteractionCore::input_focus() const {
    return state_->input_focus;
}
std::u16string InteractionCore::round_id() const {
    return state_->round_id;
}
std::u16string InteractionCore::text() const {
    return state_->text;
}
std::u16string InteractionCore::message() const {
    return state_->message;
}
std::u16string InteractionCore::notice() const {
    return state_->notice;
}
std::u16string InteractionCore::label() const {
    return state_->label;
}
int InteractionCore::label_position_a() const {
    return state_->label_a;
}
int InteractionCore::label_position_b() const {
    return state_->label_b;
}
std::u16string InteractionCore::target_app_name() const {
    // The stored name is not cleared by cancel, so it is hidden once the round is no longer
    // active.
    return state_->active ? state_->target_app_name : std::u16string();
}
std::u16string InteractionCore::target_app_id() const {
    return state_->active ? state_->target_app_id : std::u16string();
}

std::u16string InteractionCore::confirmed_text() const {
    // unconfirmed_text uses the same clamp, so the two parts together give the text again. With
    // "hello world" and length 5 they are "hello" and " world".
    const auto length = static_cast<std::size_t>(std::clamp<std::int64_t>(
        state_->confirmed_length, 0, static_cast<std::int64_t>(state_->text.size())));
    return state_->text.substr(0, length);
}

std::u16string InteractionCore::unconfirmed_text() const {
    const auto length = static_cast<std::size_t>(std::clamp<std::int64_t>(
        state_->confirmed_length, 0, static_cast<std::int64_t>(state_->text.size())));
    return state_->text.substr(length);
}

bool InteractionCore::edited() const {
    // True after a deletion, not after a mere caret move, since only a deletion saves the copy.
    return state_->pre_edit_text.has_value();
}

bool InteractionCore::text_held() const {
    const auto& s = *state_;
    if (s.text.empty()) return false;
    // An unset mode is not equal to 1, so it holds the text only together with deferred.
    return s.target_missing || s.delivery_mode == 1 || s.target_lost || s.hold_text ||
           (!s.delivery_mode && s.deferred);
}

bool InteractionCore::awaiting_commit_key() const {
    const auto& s = *state_;
    // The recognised text is final here but not yet confirmed; awaiting_enter covers the later
    // stage, after the round is inactive and its text was delivered.
    return s.active && s.remote_voice && !s.delivery_mode && s.finishing && !s.end_acknowledged &&
           !s.confirm_pending;
}

bool InteractionCore::awaiting_enter() const {
    const auto& s = *state_;
    return !s.active && s.remote_voice && !s.delivery_mode && s.delivered && !s.confirm_sent &&
           !s.round_id.empty() && s.message.empty();
}

bool InteractionCore::busy() const {
    const auto& s = *state_;
    if (s.active) return true;
    if (!s.remote_voice || s.delivery_mode) return false;
    // A remote round without a mode stays busy for 1000 ms after its confirmation. Confirmed at
    // 5000, it is busy at 5999 and free at 6000.
    return !s.confirm_sent || !s.confirmed_at || s.now() - *s.confirmed_at < 1000;
}

std::optional<std::int64_t> InteractionCore::caret() const {
    // Empty after start and cancel; move_caret takes an empty caret as the end of the text.
    return state_->caret;
}

}  // namespace Tesselink::Asr
