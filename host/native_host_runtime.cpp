#include "host/native_host_runtime.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "common/hex128.h"
#include "common/stderr_line.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {

bool system_random_bytes(unsigned char* bytes, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::getrandom(bytes + done, size - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

Id128 random_identifier(const RandomSource& source) {
    unsigned char bytes[16] = {};
    const bool ok = source ? source(bytes, sizeof bytes) : system_random_bytes(bytes, sizeof bytes);
    if (!ok) return {};
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    Id128 id;
    for (int i = 0; i < 8; ++i) id.high = (id.high << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) id.low = (id.low << 8) | bytes[i];
    return id;
}

Id128 random_identifier() {
    return random_identifier(RandomSource{});
}

std::int64_t NativeHostRuntime::Impl::now() const {
    if (options.steady_now) return options.steady_now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t NativeHostRuntime::Impl::send_time(std::int64_t line_ns) const {
    return std::max(line_ns, now());
}

bool NativeHostRuntime::Impl::send(std::u16string_view line) const {
    return send_line(line);
}

bool NativeHostRuntime::Impl::send_ascii(std::string_view line) const {
    // One buffer for every such line: the sender only reads it during the call.
    ascii_line.assign(line.begin(), line.end());
    return send_line(ascii_line);
}

bool NativeHostRuntime::Impl::busy() const {
    return commits.pending() || panel_keys.pending() || keys->tap_pending();
}

bool NativeHostRuntime::Impl::revision_can_advance() const {
    const auto& snapshot = bridge.snapshot();
    return !snapshot || snapshot->revision.next().has_value();
}

Id128 NativeHostRuntime::Impl::make_identifier() const {
    return random_identifier(options.random_source);
}

bool NativeHostRuntime::Impl::reserve_commit_ids() {
    CommitIds ids;
    ids.composition = composition_id.is_zero() ? make_identifier() : composition_id;
    ids.commit = make_identifier();
    ids.request = make_identifier();
    if (ids.composition.is_zero() || ids.commit.is_zero() || ids.request.is_zero()) {
        commits.drop_reserved();
        return false;
    }
    commits.reserve(ids);
    return true;
}

KeyDecisionChain::Ports NativeHostRuntime::Impl::key_chain_ports(NativeHostRuntime& runtime) {
    Impl& s = *this;
    NativeHostRuntime* r = &runtime;
    KeyDecisionChain::Ports ports;
    ports.view = [&s, r] {
        KeyDecisionChain::View view;
        view.english = s.live.flags().english;
        view.full_width = s.live.flags().full_width;
        view.english_punctuation = s.live.flags().english_punctuation;
        view.commit_pending = s.commits.pending();
        if (const auto& frame = s.bridge.snapshot()) {
            view.frame_shown = frame->shown;
            view.frame_composition_state = frame->composition_state;
        }
        view.context_active = s.bridge.active();
        view.page = s.page;
        view.highlight = s.highlight;
        view.on_page = r->candidates_on_page();
        view.page_moved = s.page_moved;
        view.letter_request = s.letter_request;
        view.mode_request_same_context = s.mode_request.record().same_context;
        view.mode_request_full_refresh = s.mode_request.record().full_refresh;
        return view;
    };
    ports.candidates = [&s]() -> const std::vector<input_engine::NativeCandidate>& {
        return s.candidates;
    };
    // Read at each key: the owners replace these slots at any time.
    ports.key_filter = [&s](const KeyTransaction& t) {
        return s.host_key_hook && s.host_key_hook(t);
    };
    ports.host_action = [&s](int action) { return s.host_action && s.host_action(action); };
    ports.toggle_symbol_mode = [r](int which) { return r->toggle_symbol_mode(which); };
    ports.toggle_english_mode = [r] { return r->toggle_english_mode(); };
    ports.apply_mode_toggle = [r](int value) { return r->apply_mode_toggle(value); };
    ports.activate_name_mode = [r](bool second) { return r->activate_name_mode(second); };
    ports.candidates_showing = [r] { return r->candidates_showing(); };
    ports.select_on_page = [r](int offset) { return r->select_candidate_on_page(offset); };
    ports.select_candidate = [r](int index, std::string_view suffix) {
        return r->select_candidate(index, suffix);
    };
    ports.delete_candidate = [r](int index) { return r->delete_candidate(index); };
    ports.unusable_daily_phrase = [r](int index) { return r->is_unusable_daily_phrase(index); };
    ports.turn_page = [r](int delta) { return r->turn_page(delta); };
    ports.move_highlight = [r](int delta) { return r->move_highlight(delta); };
    ports.engine_key_taken = [&s, r](bool text_changed) {
        if (s.page_moved && text_changed) s.page_moved = false;
        s.page = s.highlight = 0;
        s.candidates = r->fetch_candidates(s.options.page_size + 1);
    };
    ports.refill_candidates = [&s, r](bool first_page) {
        if (first_page) s.page = s.highlight = 0;
        r->refill_candidates();
    };
    ports.clear_page_moved = [&s] { s.page_moved = false; };
    ports.letter_selection_applies = [r](std::string_view raw) {
        return r->letter_selection_applies(raw);
    };
    ports.letter_candidates_hidden = [r] { return r->letter_candidates_hidden(); };
    ports.request_letters = [&s, r](const std::string& raw) {
        s.letter_request_input = raw;
        s.letter_request = true;
        r->refill_candidates();
    };
    ports.end_letter_request = [&s] { s.letter_request = false; };
    ports.forget_letter_input = [&s] { s.letter_request_input.clear(); };
    ports.cancel_input = [r](bool drop_mode_request) {
        if (drop_mode_request) r->drop_mode_request();
        r->clear_input();
    };
    ports.stage_commit = [r](std::string_view text, bool keep_form, std::uint32_t replace_before) {
        return r->stage_commit(text, keep_form, replace_before, false);
    };
    ports.reserve_commit_ids = [&s] { return s.reserve_commit_ids(); };
    return ports;
}

void NativeHostRuntime::Impl::emit_motion(std::int32_t kind, std::u32string text) const {
    if (motion) motion(SkinMotionInputEvent{kind, std::move(text)});
}

NativeHostRuntime::NativeHostRuntime(Engine::NativeHostEngine engine, Id128 host_generation,
                                     Id128 host_instance_id, SendLine send_line, Options options)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.engine = std::move(engine.engine);
    s.modes = engine.modes;
    s.dictionaries = engine.dictionaries;
    s.host_generation = host_generation;
    s.host_instance_id = host_instance_id;
    s.send_line = std::move(send_line);
    s.options = std::move(options);
    s.input_epoch = s.options.input_epoch;
    s.live = LiveModes({s.options.english_at_start, s.options.full_width_symbols,
                        s.options.english_punctuation, s.options.traditional_output},
                       {s.options.save_traditional_output, s.options.save_input_mode,
                        s.options.save_full_width_symbols, s.options.save_english_punctuation},
                       s.options.last_mode_sequence);
    s.options.page_size = std::clamp(s.options.page_size, 3, 9);
    s.options.layout = std::clamp(s.options.layout, 0, 5);
    if (s.modes) s.baseline = s.modes->configuration();
    if (s.options.cloud_driver_factory) {
        s.cloud = s.options.cloud_driver_factory(s.options.cloud_wake);
    }
    s.bridge.end_session();
    s.keys = std::make_unique<KeyDecisionChain>(*s.engine, s.options, s.key_chain_ports(*this));
}

NativeHostRuntime::~NativeHostRuntime() {
    // The key chain and the cloud driver act on the engine: release them first.
    impl_->keys.reset();
    impl_->cloud.reset();
    impl_->modes = nullptr;
    impl_->dictionaries = nullptr;
    impl_->engine.reset();
}

void NativeHostRuntime::set_input_frame_sink(std::function<void(const NativeInputFrame&)> sink) {
    impl_->frame_sink = std::move(sink);
}
void NativeHostRuntime::set_motion_input_callback(
    std::function<void(const SkinMotionInputEvent&)> callback) {
    impl_->motion = std::move(callback);
}
void NativeHostRuntime::set_key_filter(std::function<bool(const KeyTransaction&)> filter) {
    impl_->host_key_hook = std::move(filter);
}
void NativeHostRuntime::set_desktop_shortcut_callback(
    std::function<bool(HotkeyLogicalId)> callback) {
    impl_->host_action = std::move(callback);
}
void NativeHostRuntime::set_panel_commit_listener(std::function<void(int)> listener) {
    impl_->panel_commit_listener = std::move(listener);
}
void NativeHostRuntime::set_candidate_window_shown(bool shown) {
    impl_->candidate_mode_display = shown;
}

const std::optional<NativeInputFrame>& NativeHostRuntime::input_frame() const {
    return impl_->bridge.snapshot();
}
bool NativeHostRuntime::panel_composition_active() const {
    return impl_->panel_composition;
}
bool NativeHostRuntime::candidate_window_shown() const {
    return impl_->candidate_mode_display;
}
const HostKeySettings& NativeHostRuntime::key_bindings() const {
    return host_key_settings();
}

void NativeHostRuntime::connect(std::int64_t now_ns) {
    disconnect();
    impl_->connection.saw_line(now_ns);
}

void NativeHostRuntime::Impl::forget_connection_keys(NativeHostRuntime& runtime) {
    Impl& s = *this;
    s.keys->forget_connection();
    s.panel_keys.clear();
    s.panel_target_confirmed = false;
    const ModeResourceRequest::Record& request = s.mode_request.record();
    if (!(request.full_refresh && !request.same_context)) {
        runtime.drop_mode_request();
    }
}

void NativeHostRuntime::Impl::reset_context(NativeHostRuntime& runtime) {
    Impl& s = *this;
    s.keys->forget_connection();
    s.panel_keys.clear();
    s.panel_target_confirmed = false;
    s.commits.clear();
    runtime.clear_input();
    // Last, so that a panel answering the outcome finds the reset state.
    runtime.finish_panel_commit(2);
}

void NativeHostRuntime::disconnect() {
    Impl& s = *impl_;
    s.forget_connection_keys(*this);
    s.emit_motion(SkinMotionInputEvent::kCancel);
    (void)s.bridge.set_active(false);
    s.connection.reset();
    s.context_bound = false;
    s.commits.clear();
    s.last_sequence = 0;
    s.last_line.clear();
    s.last_reply.clear();
    clear_input();
    s.bridge.end_session();
    finish_panel_commit(2);
}

bool NativeHostRuntime::bind_input_context(Id128 context_id) {
    Impl& s = *impl_;
    if (context_id.is_zero() || s.host_generation.is_zero()) return false;
    if (s.context_bound && s.bridge.context_id() == context_id) return true;
    s.forget_connection_keys(*this);
    if (s.context_bound) s.emit_motion(SkinMotionInputEvent::kCancel);
    s.commits.clear();
    s.last_sequence = 0;
    s.last_line.clear();
    s.last_reply.clear();
    clear_input();
    s.bridge.begin_session(context_id, s.host_generation);
    s.anchor = AnchorBody{};
    s.context_bound = true;
    (void)s.bridge.set_active(true);
    finish_panel_commit(2);
    return true;
}

void NativeHostRuntime::clear_input() {
    Impl& s = *impl_;
    s.committing_key = {};
    s.caret_hold = false;
    s.anchor_hold = {};
    s.keys->clear();
    if (s.input_epoch != std::numeric_limits<std::uint64_t>::max()) ++s.input_epoch;
    if (s.cloud) s.cloud->cancel(*s.engine);
    s.engine->reset();
    s.candidates.clear();
    s.panel_composition = false;
    s.panel_candidate_count = 0;
    s.page = s.highlight = 0;
    s.page_moved = false;
    s.letter_request_input.clear();
    s.letter_request = false;
    s.composition_id = {};
    s.commits.drop_reserved();
}

void NativeHostRuntime::cancel_panel_composition() {
    Impl& s = *impl_;
    if (!s.panel_composition) return;
    s.panel_composition = false;
    s.panel_candidate_count = 0;
    s.engine->reset();
}

void NativeHostRuntime::finish_panel_commit(int outcome) {
    Impl& s = *impl_;
    if (!s.panel_commit_waiting) return;
    s.panel_commit_waiting = false;
    // A copy: the listener may replace itself.
    if (const auto listener = s.panel_commit_listener) listener(outcome);
}

bool NativeHostRuntime::panel_target_ready() const {
    const Impl& s = *impl_;
    const auto& snapshot = s.bridge.snapshot();
    // A panel's text would be refused while a commit or a panel key waits for the
    // front end, and would land inside the application's own composition.
    return s.connection.ready() && s.context_bound && s.bridge.active() &&
           s.panel_target_confirmed && !s.commits.pending() && !s.panel_keys.pending() &&
           snapshot && snapshot->preedit.empty();
}

std::optional<std::int64_t> NativeHostRuntime::next_deadline() const {
    const Impl& s = *impl_;
    if (!s.connection.ready()) return std::nullopt;
    std::int64_t earliest = s.connection.last_line_ns() + kLivenessWindowNs + 1;
    if (const auto resend = s.commits.next_resend_ns()) earliest = std::min(earliest, *resend);
    if (const auto resend = s.panel_keys.next_resend_ns()) earliest = std::min(earliest, *resend);
    if (s.cloud) {
        if (const auto armed = s.cloud->armed_deadline()) earliest = std::min(earliest, *armed);
    }
    return earliest;
}

bool NativeHostRuntime::busy() const {
    return impl_->busy();
}

bool NativeHostRuntime::typed_commit_accepted() const {
    return impl_->connection.has(FrontEndConnection::Capability::typed_commit_20k);
}

bool NativeHostRuntime::input_method_active() const {
    return impl_->bridge.active();
}

std::optional<ModeResourceRequest::Record> NativeHostRuntime::pending_mode_request() const {
    return impl_->mode_request.pending();
}

const HostKeySettings& NativeHostRuntime::host_key_settings() const {
    return impl_->options.host_key_settings;
}

const std::string& NativeHostRuntime::pending_commit_line() const {
    return impl_->commits.line();
}

int NativeHostRuntime::offer_personal_phrases(
    std::shared_ptr<const input_engine::ZyNativePersonalPhrases> mapping) {
    Impl& s = *impl_;
    if (!s.dictionaries) return 2;
    if (s.busy()) return 1;
    switch (s.dictionaries->replace_personal_phrases(std::move(mapping))) {
        case Engine::PersonalPhrasesUpdate::applied:
            s.candidates.clear();
            s.page = s.highlight = 0;
            (void)refresh();
            return 0;
        case Engine::PersonalPhrasesUpdate::deferred:
            return 1;
        case Engine::PersonalPhrasesUpdate::refused:
            break;
    }
    return 2;
}

EngineSystemDictionaryApplyResult NativeHostRuntime::apply_system_dictionary(
    const NativeDictionaryPrepared& set) {
    Impl& s = *impl_;
    if (!s.dictionaries)
        return {EngineSystemDictionaryApplyStatus::engine_unavailable, set.generation, {}};
    if (s.busy() || !s.dictionaries->is_idle())
        return {EngineSystemDictionaryApplyStatus::busy, set.generation, {}};
    EngineSystemDictionaryApplyResult result = s.dictionaries->apply_system_dictionaries(set);
    if (result.status == EngineSystemDictionaryApplyStatus::applied) {
        s.candidates.clear();
        s.page = s.highlight = 0;
        (void)refresh();
    }
    return result;
}

void NativeHostRuntime::apply_category_dictionaries() {
    Impl& s = *impl_;
    if (s.busy() || s.panel_composition || !s.dictionaries) return;
    const Engine::CategoryDictionaryUpdate status = s.dictionaries->update_category_dictionaries();
    if (status == Engine::CategoryDictionaryUpdate::applied) {
        s.candidates.clear();
        s.page = s.highlight = 0;
        (void)refresh();
    } else if (status == Engine::CategoryDictionaryUpdate::refused) {
        write_stderr_line(
            "Native Host: category dictionary mapping rejected; previous mapping retained");
    }
}

std::optional<NativeUserDictionarySnapshot> NativeHostRuntime::user_dictionary_snapshot() {
    Impl& s = *impl_;
    if (!s.dictionaries || s.busy() || !s.dictionaries->is_idle()) return std::nullopt;
    NativeUserDictionarySnapshot snapshot = s.dictionaries->save_user_dictionary();
    if (!snapshot.valid) return std::nullopt;
    return snapshot;
}

bool NativeHostRuntime::user_dictionary_matches(const NativeUserDictionarySnapshot& snapshot) {
    Impl& s = *impl_;
    if (!s.dictionaries || s.busy() || !s.dictionaries->is_idle()) return false;
    return same_user_dictionary_files(snapshot, s.dictionaries->user_dictionary_snapshot());
}

NativeUserDictionaryApplyResult NativeHostRuntime::apply_user_dictionary(
    const NativeUserDictionarySnapshot& expected,
    std::shared_ptr<const NativeUserDictionaryPrepared> prepared) {
    Impl& s = *impl_;
    if (!s.dictionaries) return {NativeUserDictionaryApplyStatus::unavailable, {}};
    if (s.busy() || !s.dictionaries->is_idle()) return {NativeUserDictionaryApplyStatus::busy, {}};
    NativeUserDictionaryApplyResult result =
        s.dictionaries->apply_user_dictionary(expected, std::move(prepared));
    if (result.status == NativeUserDictionaryApplyStatus::applied) {
        s.candidates.clear();
        s.page = 0;
        (void)refresh();
    }
    return result;
}

bool NativeHostRuntime::acknowledge_trad_input_save(std::uint64_t sequence, bool saved) {
    return impl_->live.settle(ModeSaveTickets::Mode::traditional, sequence, saved);
}
bool NativeHostRuntime::acknowledge_input_mode_save(std::uint64_t sequence, bool saved) {
    return impl_->live.settle(ModeSaveTickets::Mode::input_mode, sequence, saved);
}
bool NativeHostRuntime::acknowledge_full_width_save(std::uint64_t sequence, bool saved) {
    return impl_->live.settle(ModeSaveTickets::Mode::full_width, sequence, saved);
}
bool NativeHostRuntime::acknowledge_english_symbols_save(std::uint64_t sequence, bool saved) {
    return impl_->live.settle(ModeSaveTickets::Mode::english_symbols, sequence, saved);
}

bool NativeHostRuntime::request_mode_resources(std::uint64_t sequence, std::int32_t kind,
                                               bool same_context, bool full_refresh) {
    Impl& s = *impl_;
    s.mode_request.start({sequence, s.input_epoch, s.bridge.context_id(),
                          s.bridge.session_counter(), kind, same_context, full_refresh});
    if (s.options.request_mode_resources && s.options.request_mode_resources(sequence, kind)) {
        return true;
    }
    s.mode_request.refused();
    return false;
}

void NativeHostRuntime::drop_mode_request() {
    Impl& s = *impl_;
    s.mode_request.drop();
}

}  // namespace Tesselink::Linux
