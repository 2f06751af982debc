// The input frame, the four candidate lines and the runtime's periodic work.

#include <algorithm>
#include <string>

#include "common/address_text.h"
#include "common/base64.h"
#include "common/hex128.h"
#include "common/utf8.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kSnapshotPrefix = "CANDIDATE_SNAPSHOT:";
constexpr std::string_view kStatePrefix = "CANDIDATE_STATE:";
constexpr std::string_view kLayoutPrefix = "CANDIDATE_LAYOUT:";
constexpr std::string_view kPreeditPrefix = "CANDIDATE_PREEDIT:";
constexpr std::string_view kEnglishModeOn = "ENGLISH_MODE:1";
constexpr std::string_view kEnglishModeOff = "ENGLISH_MODE:0";
constexpr std::string_view kKeyResultPrefix = "KEY_RESULT:";
constexpr std::string_view kKeyResult2Prefix = "KEY_RESULT2:";

constexpr std::size_t kMaxCandidateUnits = 4096;
constexpr std::size_t kMaxPreeditUnits = 8192;
constexpr std::size_t kMaxSnapshotUnits = 65536;

constexpr std::uint32_t kFlagPinned = 1u << 5;
constexpr std::uint32_t kFlagCorrected = 1u << 13;

std::string stamp_of(const NativeInputFrame& frame, Id128 composition_id) {
    std::string stamp = format_hex128(frame.context_id);
    stamp += ':';
    stamp += format_hex128(frame.host_generation);
    stamp += ':';
    stamp += composition_id.is_zero() ? std::string("idle") : format_hex128(composition_id);
    stamp += ':';
    stamp += std::to_string(frame.revision.value());
    return stamp;
}

std::u16string widen(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// A candidate too long for the line keeps its first 4096 units; a surrogate pair that
// the cut would split goes as a whole.
std::u16string_view line_text(std::u16string_view text) {
    if (text.size() <= kMaxCandidateUnits) return text;
    std::size_t cut = kMaxCandidateUnits;
    const char16_t last = text[cut - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --cut;
    return text.substr(0, cut);
}

struct SnapshotFlags {
    Id128 composition_id;
    bool candidate_mode_display = false;
    bool candidate_mode = false;
    bool candidate_letters = false;
    bool candidate_correction = false;
};

std::u16string snapshot_line(const NativeInputFrame& f, const SnapshotFlags& flags) {
    if (f.session_counter == 0 || f.context_id.is_zero() || f.host_generation.is_zero()) return {};
    if (!f.revision.valid() || f.page < 0 || f.page > kMaxPage) return {};
    if (f.page_size < 1 || f.page_size > 9 || f.highlight < 0 || f.highlight >= f.page_size) {
        return {};
    }
    if (f.preedit.size() > kMaxPreeditUnits || f.caret < 0 ||
        static_cast<std::size_t>(f.caret) > f.preedit.size()) {
        return {};
    }
    if (f.composition_state < 0 || f.composition_state > 2) return {};
    if (f.preedit.empty() && f.composition_state != 0) return {};
    if (!f.preedit.empty() && flags.composition_id.is_zero()) return {};

    const std::size_t texts = f.candidate_texts.size();
    const std::size_t first = static_cast<std::size_t>(f.page) * f.page_size;
    const std::size_t count = first < texts ? std::min<std::size_t>(f.page_size, texts - first) : 0;
    const bool letters = flags.candidate_letters && f.letter_selection &&
                         f.composition_state == 0 && !f.preedit.empty() && f.shown && count > 0;
    std::uint32_t correction = 0;
    if (flags.candidate_correction && f.correction_flags.size() == texts) {
        for (std::size_t i = 0; i < count; ++i) {
            if (f.correction_flags[first + i]) correction |= 1u << i;
        }
    }
    const bool mode2 = flags.candidate_mode_display && flags.candidate_mode;
    const int version = correction != 0 ? 4 : letters ? 3 : mode2 ? 2 : 1;

    std::string head(kSnapshotPrefix);
    auto field = [&head](const std::string& value) {
        head += value;
        head += ':';
    };
    head += std::to_string(version);
    head += ':';
    field(std::to_string(f.session_counter));
    field(format_hex128(f.context_id));
    field(format_hex128(f.host_generation));
    field(std::to_string(f.revision.value()));
    field(flags.composition_id.is_zero() ? std::string("idle")
                                         : format_hex128(flags.composition_id));
    field(std::to_string(f.page));
    field(std::to_string(f.page_size));
    field(std::to_string(f.highlight));
    field(std::to_string(f.caret));
    field(f.shown ? "1" : "0");
    field(f.more_pages ? "1" : "0");
    field(base64_encode(Storage::encode_utf8(f.preedit)));
    field(std::to_string(f.name_mode_mode));
    field(std::to_string(f.name_mode_marker));
    field(std::to_string(f.name_mode_key));
    field(f.name_mode_shown ? "1" : "0");
    field(f.name_mode_key_plain ? "1" : "0");
    field(std::to_string(count));
    head += flags.candidate_mode_display ? '1' : '0';

    const bool origins = f.origin_codes.size() == texts;
    const bool pins = f.pinned_flags.size() == texts;
    for (std::size_t i = first; i < first + count; ++i) {
        const std::int32_t origin = origins ? f.origin_codes[i] : 0;
        if (origin < 0 || origin > 4) return {};
        head += ':';
        head += base64_encode(Storage::encode_utf8(line_text(f.candidate_texts[i])));
        head += ':';
        head += std::to_string(origin);
        head += ':';
        head += pins && f.pinned_flags[i] ? '1' : '0';
    }
    if (version == 4) {
        head += ':';
        head += std::to_string(letters ? 3 : mode2 ? f.composition_state : 0);
        head += ':';
        head += std::to_string(correction);
    } else if (version == 2) {
        head += ':';
        head += std::to_string(f.composition_state);
    }
    if (head.size() > kMaxSnapshotUnits) return {};
    return widen(head);
}

}  // namespace

NativeInputFrame NativeHostRuntime::build_input_frame() {
    Impl& s = *impl_;
    NativeInputFrame frame;
    frame.caret_anchor = s.anchor;
    frame.page_size = s.options.page_size;
    if (s.panel_composition) return frame;

    IInputEngine& engine = *s.engine;
    frame.preedit = Storage::decode_utf8_lossy(engine.preedit_text(), false);
    frame.composition_state = engine.composition_state();
    frame.page = s.page;
    frame.highlight = s.highlight;
    frame.caret = std::max(engine.caret_position(), 0);
    const std::size_t n = s.candidates.size();
    frame.candidate_texts.reserve(n);
    frame.origin_codes.reserve(n);
    frame.pinned_flags.reserve(n);
    frame.correction_flags.reserve(n);
    for (const auto& candidate : s.candidates) {
        frame.candidate_texts.push_back(
            Storage::decode_utf8_lossy(candidate.text + trailing_text(candidate), false));
        std::int32_t origin = candidate.kind;
        if (s.cloud && origin != 0) origin = s.cloud->frame_state(origin);
        frame.origin_codes.push_back(origin);
        frame.pinned_flags.push_back((candidate.info & kFlagPinned) != 0);
        frame.correction_flags.push_back((candidate.info & kFlagCorrected) != 0);
    }
    frame.more_pages =
        static_cast<std::int64_t>(s.page + 1) * s.options.page_size < static_cast<std::int64_t>(n);
    frame.shown = s.bridge.active() && !frame.preedit.empty();

    const std::string raw = engine.composition_text();
    frame.letter_selection =
        !s.candidates.empty() && s.options.letter_selection && letter_selection_applies(raw);

    if (frame.shown && !s.english && frame.composition_state == 0) {
        const int mode = engine.name_mode();
        if (mode != 0 && !looks_like_address(raw)) {
            const input_engine::NameModeTrigger trigger{s.options.turn_page_keys,
                                                        s.options.word_by_phrase_keys,
                                                        s.options.second_third_keys};
            const std::uint16_t o = engine.name_mode_key_state(&trigger);
            frame.name_mode_key = static_cast<std::uint8_t>(o & 0xFF);
            if (mode == 1) {
                frame.name_mode_mode = 1;
                frame.name_mode_marker = 1;
                frame.name_mode_shown = 1;
                frame.name_mode_key_plain = o < 256;
            } else if (mode == 2) {
                frame.name_mode_mode = 2;
                frame.name_mode_marker = 2;
                frame.name_mode_shown = 1;
                frame.name_mode_key_plain = true;
            } else {
                frame.name_mode_key_plain = o < 256;
            }
        }
    }

    if (frame.preedit.empty()) {
        s.composition_id = {};
    } else if (s.composition_id.is_zero()) {
        s.composition_id = s.make_identifier();
    }
    return frame;
}

bool NativeHostRuntime::refresh() {
    Impl& s = *impl_;
    const bool english_before = s.english;
    (void)apply_mode_resources();
    if (!s.connection.ready() || s.bound_context().is_zero()) return true;
    if (s.cloud) {
        if (s.panel_composition || letter_candidates_hidden()) {
            s.cloud->cancel(*s.engine);
        } else if (s.cloud->update(*s.engine, s.now())) {
            refill_candidates();
        }
    }
    if (s.english != english_before &&
        !s.send_ascii(s.english ? kEnglishModeOn : kEnglishModeOff)) {
        return false;
    }
    if (!s.bridge.publish_snapshot(build_input_frame())) return false;
    return publish_candidate_state();
}

bool NativeHostRuntime::publish_candidate_state() {
    Impl& s = *impl_;
    const auto& stored = s.bridge.snapshot();
    if (!s.connection.ready() || !stored) return true;
    const NativeInputFrame& frame = *stored;
    const std::string stamp = stamp_of(frame, s.composition_id);
    const std::u16string snapshot = snapshot_line(
        frame, {s.composition_id, s.candidate_mode_display,
                s.connection.has(FrontEndConnection::Capability::candidate_mode),
                s.connection.has(FrontEndConnection::Capability::candidate_letters),
                s.connection.has(FrontEndConnection::Capability::candidate_correction)});
    if (snapshot.empty()) return false;
    if (s.frame_sink) s.frame_sink(frame);
    if (!s.send(snapshot)) return false;
    if (!s.send_ascii(std::string(kStatePrefix) + stamp + (frame.shown ? ":1" : ":0"))) {
        return false;
    }
    int layout = s.options.layout;
    if (s.candidate_mode_display && frame.composition_state != 0 && layout > 3) layout -= 4;
    if (!s.send_ascii(std::string(kLayoutPrefix) + std::to_string(layout))) return false;
    return s.send_ascii(std::string(kPreeditPrefix) + stamp + ":" +
                        base64_encode(Storage::encode_utf8(frame.preedit)) + ":" +
                        std::to_string(frame.caret));
}

std::u16string NativeHostRuntime::format_key_result(const KeyTransaction& transaction,
                                                    bool large) const {
    std::u16string line = widen(large ? kKeyResult2Prefix : kKeyResultPrefix);
    line += widen(std::to_string(transaction.sequence));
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
    if (input_engine::ZyNativeSession* session = s.session) {
        const bool permitted = s.connection.ready() && s.bridge.active() && !s.english &&
                               !s.panel_composition && !s.page_moved && s.page == 0 &&
                               !s.commits.pending() && !s.panel_keys.pending();
        if (session->apply_async_results(permitted)) {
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
    s.commits.delivered(now_ns);
    return s.send_ascii(s.commits.line());
}

std::string NativeHostRuntime::format_panel_key(const NativePanelKey& record) {
    return format_panel_key_line(record);
}

}  // namespace Tesselink::Linux
