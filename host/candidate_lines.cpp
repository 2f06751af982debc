/*
 * Formats an input frame as the four text lines a front end reads: snapshot, state, layout and
 * preedit. The snapshot comes first because its checks decide whether the frame may be described
 * at all; an empty snapshot means refusal and stops the rest. The state and preedit lines share a
 * stamp made of the context, generation, composition and revision, the same values the snapshot
 * carries, so the lines can be matched to each other. Ids and the encoded preedit are formatted
 * once and reused.
 */
#include "host/candidate_lines.h"

#include <algorithm>

#include "common/base64.h"
#include "common/fields.h"
#include "common/hex128.h"
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kSnapshotPrefix = "CANDIDATE_SNAPSHOT:";
constexpr std::string_view kStatePrefix = "CANDIDATE_STATE:";
constexpr std::string_view kLayoutPrefix = "CANDIDATE_LAYOUT:";
constexpr std::string_view kPreeditPrefix = "CANDIDATE_PREEDIT:";

constexpr std::size_t kMaxCandidateUnits = 4096;
constexpr std::size_t kMaxPreeditUnits = 8192;
constexpr std::size_t kMaxSnapshotUnits = 65536;

// The three ids and the encoded preedit that two lines each carry, formatted once.
struct SharedFields {
    std::string context;
    std::string generation;
    std::string composition;
    std::string preedit;
};

SharedFields shared_fields(const NativeInputFrame& frame, Id128 composition_id) {
    return {format_hex128(frame.context_id), format_hex128(frame.host_generation),
            composition_id.is_zero() ? std::string("idle") : format_hex128(composition_id),
            base64_encode(Storage::encode_utf8(frame.preedit))};
}

// Both users put this between their prefix and their own fields, so its order of parts is part of
// the line format.
std::string stamp_of(const NativeInputFrame& frame, const SharedFields& shared) {
    std::string stamp = shared.context;
    stamp += ':';
    stamp += shared.generation;
    stamp += ':';
    stamp += shared.composition;
    stamp += ':';
    stamp += std::to_string(frame.revision.value());
    return stamp;
}

// A candidate too long for the line keeps its first 4096 units; a surrogate pair that
// the cut would split goes as a whole.
std::u16string_view line_text(std::u16string_view text) {
    if (text.size() <= kMaxCandidateUnits) return text;
    std::size_t cut = kMaxCandidateUnits;
    const char16_t last = text[cut - 1];
    // A high surrogate in the last kept place has its partner beyond the cut, so 4095 units
    // remain.
    if (last >= 0xD800 && last <= 0xDBFF) --cut;
    return text.substr(0, cut);
}

std::u16string snapshot_line(const NativeInputFrame& f, const CandidateLineOptions& flags,
                             const SharedFields& shared) {
    if (f.session_counter == 0 || f.context_id.is_zero() || f.host_generation.is_zero()) return {};
    if (!f.revision.valid() || f.page < 0 || f.page > kMaxPage) return {};
    // The highlight is held below the page size, not below the number of candidates on the page:
    // highlight 4 passes with page size 5 and two candidates.
    if (f.page_size < 1 || f.page_size > 9 || f.highlight < 0 || f.highlight >= f.page_size) {
        return {};
    }
    // The caret counts UTF-16 units of the preedit and may stand just after the last one. The
    // negative test must come before the cast to an unsigned type.
    if (f.preedit.size() > kMaxPreeditUnits || f.caret < 0 ||
        static_cast<std::size_t>(f.caret) > f.preedit.size()) {
        return {};
    }
    if (f.composition_state < 0 || f.composition_state > 2) return {};
    if (f.preedit.empty() && f.composition_state != 0) return {};
    if (!f.preedit.empty() && flags.composition_id.is_zero()) return {};

    const std::size_t texts = f.candidate_texts.size();
    const std::size_t first = static_cast<std::size_t>(f.page) * f.page_size;
    // The last page may be short and a page past the end is empty: with 7 texts and page size 5,
    // page 1 starts at 5 and has 2, while page 2 starts at 10 and has 0.
    const std::size_t count = first < texts ? std::min<std::size_t>(f.page_size, texts - first) : 0;
    const bool letters = flags.candidate_letters && f.letter_selection &&
                         f.composition_state == 0 && !f.preedit.empty() && f.shown && count > 0;
    std::uint32_t correction = 0;
    // A flag list of another length than the texts can't be matched to them by index, so it is
    // ignored.
    if (flags.candidate_correction && f.correction_flags.size() == texts) {
        for (std::size_t i = 0; i < count; ++i) {
            // Bits count from the first candidate of the page, not of the list: on page 1 of size
            // 5, corrected candidates 5 and 7 set bits 0 and 2, giving 5.
            if (f.correction_flags[first + i]) correction |= 1u << i;
        }
    }
    const bool mode2 = flags.window_alternative_mode && flags.candidate_mode;
    // The highest form that applies wins, and a set correction bit outranks the others. Without
    // one, a front end that announced corrections still gets version 1, 2 or 3.
    const int version = correction != 0 ? 4 : letters ? 3 : mode2 ? 2 : 1;

    std::string head(kSnapshotPrefix);
    auto field = [&head](const std::string& value) {
        head += value;
        head += ':';
    };
    head += std::to_string(version);
    head += ':';
    field(std::to_string(f.session_counter));
    field(shared.context);
    field(shared.generation);
    field(std::to_string(f.revision.value()));
    field(shared.composition);
    field(std::to_string(f.page));
    field(std::to_string(f.page_size));
    field(std::to_string(f.highlight));
    field(std::to_string(f.caret));
    field(f.shown ? "1" : "0");
    field(f.more_pages ? "1" : "0");
    field(shared.preedit);
    field(std::to_string(f.name_mode_mode));
    field(std::to_string(f.name_mode_marker));
    field(std::to_string(f.name_mode_key));
    field(f.name_mode_shown ? "1" : "0");
    field(f.name_mode_key_plain ? "1" : "0");
    field(std::to_string(count));
    // Written without the closing colon that field() adds, because every part after it starts with
    // its own.
    head += flags.window_alternative_mode ? '1' : '0';

    const bool origins = f.origin_codes.size() == texts;
    const bool pins = f.pinned_flags.size() == texts;
    for (std::size_t i = first; i < first + count; ++i) {
        const std::int32_t origin = origins ? f.origin_codes[i] : 0;
        // One origin outside 0 to 4 drops the whole line, not just that candidate. Missing origins
        // count as 0.
        if (origin < 0 || origin > 4) return {};
        head += ':';
        head += base64_encode(Storage::encode_utf8(line_text(f.candidate_texts[i])));
        head += ':';
        head += std::to_string(origin);
        head += ':';
        head += pins && f.pinned_flags[i] ? '1' : '0';
    }
    // Version 4 has to carry what versions 2 and 3 would have said as well. Letters are written as
    // 3, which no composition state uses since those end at 2. Version 3 says it by its number
    // alone and adds no field.
    if (version == 4) {
        head += ':';
        head += std::to_string(letters ? 3 : mode2 ? f.composition_state : 0);
        head += ':';
        head += std::to_string(correction);
    } else if (version == 2) {
        head += ':';
        head += std::to_string(f.composition_state);
    }
    // The line holds only ASCII here, digits, hexadecimal, Base64 and fixed words, so its bytes
    // equal the UTF-16 units it widens to.
    if (head.size() > kMaxSnapshotUnits) return {};
    return widen(head);
}

}  // namespace

std::optional<CandidateLineSet> format_candidate_lines(const NativeInputFrame& frame,
                                                       const CandidateLineOptions& options) {
    CandidateLineSet lines;
    const SharedFields shared = shared_fields(frame, options.composition_id);
    lines.snapshot = snapshot_line(frame, options, shared);
    if (lines.snapshot.empty()) return std::nullopt;
    const std::string stamp = stamp_of(frame, shared);
    lines.state = std::string(kStatePrefix) + stamp + (frame.shown ? ":1" : ":0");
    std::int32_t layout = options.layout;
    // During a composition with a non-zero state in alternative mode, layouts 4 and 5 go out as 0
    // and 1; 0 to 3 are sent unchanged.
    if (options.window_alternative_mode && frame.composition_state != 0 && layout > 3) layout -= 4;
    lines.layout = std::string(kLayoutPrefix) + std::to_string(layout);
    lines.preedit = std::string(kPreeditPrefix) + stamp + ":" + shared.preedit + ":" +
                    std::to_string(frame.caret);
    return lines;
}

}  // namespace Tesselink::Linux
