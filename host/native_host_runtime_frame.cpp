// The input frame with its composition id, the four candidate lines and the runtime's
// periodic work.

#include <string>

#include "host/candidate_frame.h"
#include "host/candidate_lines.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kEnglishModeOn = "ENGLISH_MODE:1";
constexpr std::string_view kEnglishModeOff = "ENGLISH_MODE:0";
constexpr std::string_view kKeyResultPrefix = "KEY_RESULT:";
constexpr std::string_view kKeyResult2Prefix = "KEY_RESULT2:";

}  // namespace

NativeInputFrame NativeHostRuntime::build_input_frame() {
    Impl& s = *impl_;
    CandidateFrameSource source;
    source.anchor = s.anchor;
    source.page_size = s.options.page_size;
    source.panel_composition = s.panel_composition;
    source.candidates = &s.candidates;
    source.page = s.page;
    source.highlight = s.highlight;
    source.context_active = s.bridge.active();
    source.english = s.live.flags().english;
    source.letter_selection = s.options.letter_selection;
    source.letter_selection_applies = [this](std::string_view raw) {
        return letter_selection_applies(raw);
    };
    source.name_mode_trigger = {s.options.turn_page_keys, s.options.word_by_phrase_keys,
                                s.options.second_third_keys};
    if (s.cloud) {
        source.origin = [&s](std::int32_t kind) { return s.cloud->frame_state(kind); };
    }
    NativeInputFrame frame = build_candidate_frame(*s.engine, source);
    if (s.panel_composition) return frame;
    // The composition keeps one id from its first preedit until it ends.
    if (frame.preedit.empty()) {
        s.composition_id = {};
    } else if (s.composition_id.is_zero()) {
        s.composition_id = s.make_identifier();
    }
    return frame;
}

bool NativeHostRuntime::refresh() {
    return refresh_state(false);
}

bool NativeHostRuntime::refresh_state(bool keep_unchanged) {
    Impl& s = *impl_;
    const bool english_before = s.live.flags().english;
    (void)apply_mode_resources();
    if (!s.connection.ready() || s.bound_context().is_zero()) return true;
    if (s.cloud) {
        if (s.panel_composition || letter_candidates_hidden()) {
            s.cloud->cancel(*s.engine);
        } else if (s.cloud->update(*s.engine, s.now())) {
            refill_candidates();
        }
    }
    if (s.live.flags().english != english_before &&
        !s.send_ascii(s.live.flags().english ? kEnglishModeOn : kEnglishModeOff)) {
        return false;
    }
    NativeInputFrame frame = build_input_frame();
    // Only once the held snapshot went out whole, with the same lines' options and
    // beside the same modes, does an equal frame leave nothing to tell.
    if (keep_unchanged && s.published && *s.published == s.publication()) {
        switch (s.bridge.store_changed_snapshot(std::move(frame))) {
            case NativeBridgeState::Stored::unchanged:
                return true;
            case NativeBridgeState::Stored::refused:
                return false;
            case NativeBridgeState::Stored::stored:
                return publish_candidate_state();
        }
    }
    if (!s.bridge.store_snapshot(std::move(frame))) return false;
    return publish_candidate_state();
}

CandidateLineOptions NativeHostRuntime::Impl::candidate_line_options() const {
    return {composition_id,
            candidate_mode_display,
            connection.has(FrontEndConnection::Capability::candidate_mode),
            connection.has(FrontEndConnection::Capability::candidate_letters),
            connection.has(FrontEndConnection::Capability::candidate_correction),
            options.layout};
}

NativeHostRuntime::Impl::Publication NativeHostRuntime::Impl::publication() const {
    const auto& stored = bridge.snapshot();
    return {stored ? stored->revision : NativeRevision{}, candidate_line_options(),
            live.status(engine->scheme()), bridge.active()};
}

bool NativeHostRuntime::publish_candidate_state() {
    Impl& s = *impl_;
    s.published.reset();
    const auto& stored = s.bridge.snapshot();
    if (!s.connection.ready() || !stored) return true;
    const NativeInputFrame& frame = *stored;
    const auto lines = format_candidate_lines(frame, s.candidate_line_options());
    if (!lines) return false;
    const Impl::Publication sent = s.publication();
    if (s.frame_sink) s.frame_sink(frame);
    const bool whole = s.send(lines->snapshot) && s.send_ascii(lines->state) &&
                       s.send_ascii(lines->layout) && s.send_ascii(lines->preedit);
    // A sink that published again meanwhile recorded its own publication.
    if (whole && s.bridge.snapshot() && s.bridge.snapshot()->revision == sent.revision) {
        s.published = sent;
    }
    return whole;
}

std::u16string NativeHostRuntime::format_key_result(const KeyTransaction& transaction,
                                                    bool large) const {
    const std::string_view prefix = large ? kKeyResult2Prefix : kKeyResultPrefix;
    const std::string number = std::to_string(transaction.sequence);
    std::u16string line;
    line.reserve(prefix.size() + number.size() + 1 + transaction.context_text.size() + 3);
    line.append(prefix.begin(), prefix.end());
    line.append(number.begin(), number.end());
    line += u':';
    line += transaction.context_text;
    return line;
}

bool NativeHostRuntime::refresh_cloud(std::int64_t now_ns, bool apply) {
    Impl& s = *impl_;
    if (!s.cloud || s.panel_composition || letter_candidates_hidden()) return false;
    const bool applied = apply && s.cloud->apply_results(*s.engine);
    const bool updated = s.cloud->update(*s.engine, now_ns);
    if (applied || updated) {
        (void)s.cloud->poll(*s.engine, now_ns);
        refill_candidates();
        return true;
    }
    if (s.cloud->poll(*s.engine, now_ns)) {
        refill_candidates();
        return true;
    }
    return false;
}

bool NativeHostRuntime::tick(std::int64_t now_ns) {
    Impl& s = *impl_;
    apply_category_dictionaries();
    if (Engine::IEngineDictionaries* dictionaries = s.dictionaries) {
        const bool permitted = s.connection.ready() && s.bridge.active() &&
                               !s.live.flags().english && !s.panel_composition && !s.page_moved &&
                               s.page == 0 && !s.commits.pending() && !s.panel_keys.pending();
        if (dictionaries->apply_async_results(permitted)) {
            refill_candidates();
            if (!refresh()) return false;
        }
    }
    if (refresh_cloud(now_ns, true) && !refresh()) return false;
    if (!s.panel_composition && s.engine->poll_async_candidates()) {
        s.candidates = fetch_candidates((s.page + 1) * s.options.page_size + 1);
        if (static_cast<std::int64_t>(s.page) * s.options.page_size >=
            static_cast<std::int64_t>(s.candidates.size())) {
            s.page = 0;
        }
        s.highlight = 0;
        if (!refresh()) return false;
    }
    if (!s.connection.ready()) return true;
    if (now_ns - s.connection.last_line_ns() > kLivenessWindowNs) return false;
    switch (s.panel_keys.due(now_ns)) {
        case PanelKeyExchange::Due::expired:
            return false;
        case PanelKeyExchange::Due::resend:
            return s.send_ascii(format_panel_key(s.panel_keys.record()));
        case PanelKeyExchange::Due::none:
            break;
    }
    switch (s.commits.due(now_ns)) {
        case CommitStager::Due::expired:
            return false;
        case CommitStager::Due::resend:
            return s.send_ascii(s.commits.line());
        case CommitStager::Due::none:
            break;
    }
    return true;
}

bool NativeHostRuntime::send_pending_commit(std::int64_t now_ns) {
    Impl& s = *impl_;
    if (!s.commits.pending()) return false;
    s.commits.delivered(s.send_time(now_ns));
    return s.send_ascii(s.commits.line());
}

std::string NativeHostRuntime::format_panel_key(const NativePanelKey& record) {
    return format_panel_key_line(record);
}

}  // namespace Tesselink::Linux
