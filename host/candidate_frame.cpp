/*
 * Builds one input frame from the engine's current composition and the host's candidate list. The
 * preedit and caret come from the engine, paging and highlight from the source, and each candidate
 * adds one entry to four parallel lists. The shown flag is settled before the name-mode indicator,
 * which depends on it.
 */
#include "host/candidate_frame.h"

#include <algorithm>
#include <string>

#include "common/address_text.h"
#include "common/utf8.h"
#include "host/candidate_record.h"

namespace Tesselink::Linux {
namespace {

// Bits of a candidate's info word, tested for each candidate below.
constexpr std::uint32_t kFlagPinned = 1u << 5;
constexpr std::uint32_t kFlagCorrected = 1u << 13;

}  // namespace

NativeInputFrame build_candidate_frame(IInputEngine& engine, const CandidateFrameSource& source) {
    NativeInputFrame frame;
    frame.caret_anchor = source.anchor;
    frame.page_size = source.page_size;
    // Leaves before the engine is asked anything; the frame keeps the anchor and page size, and
    // the rest stays at its defaults.
    if (source.panel_composition) return frame;

    // Static, so that the reference below has an empty list to bind to when the source gives no
    // candidates.
    static const std::vector<input_engine::NativeCandidate> kNone;
    const auto& candidates = source.candidates ? *source.candidates : kNone;
    const IInputEngine::PreeditCaret shown = engine.preedit_and_caret();
    frame.preedit = Storage::decode_utf8_lossy(shown.preedit, false);
    frame.composition_state = engine.composition_state();
    frame.page = source.page;
    frame.highlight = source.highlight;
    frame.caret = std::max(shown.caret, 0);
    const std::size_t n = candidates.size();
    frame.candidate_texts.reserve(n);
    frame.origin_codes.reserve(n);
    frame.pinned_flags.reserve(n);
    frame.correction_flags.reserve(n);
    for (const auto& candidate : candidates) {
        frame.candidate_texts.push_back(
            Storage::decode_utf8_lossy(candidate.text + trailing_text(candidate), false));
        std::int32_t origin = candidate.kind;
        // Origin 0 is never passed to the callback and stays 0.
        if (source.origin && origin != 0) origin = source.origin(origin);
        frame.origin_codes.push_back(origin);
        frame.pinned_flags.push_back((candidate.info & kFlagPinned) != 0);
        frame.correction_flags.push_back((candidate.info & kFlagCorrected) != 0);
    }
    // True when candidates remain past this page: with page 0 of size 5, six candidates give true
    // and five give false.
    frame.more_pages = static_cast<std::int64_t>(source.page + 1) * source.page_size <
                       static_cast<std::int64_t>(n);
    frame.shown = source.context_active && !frame.preedit.empty();

    const std::string raw = engine.composition_text();
    // The order matters: the callback is tested before it is called, since calling an empty
    // std::function throws.
    frame.letter_selection = !candidates.empty() && source.letter_selection &&
                             source.letter_selection_applies &&
                             source.letter_selection_applies(raw);

    if (frame.shown && !source.english && frame.composition_state == 0) {
        const int mode = engine.name_mode();
        if (mode != 0 && !looks_like_address(raw)) {
            const std::uint16_t o = engine.name_mode_key_state(&source.name_mode_trigger);
            // The low byte is the key; a value of 256 or more has something in the high byte, so
            // the key isn't plain. Mode 2 sets plain regardless.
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
    return frame;
}

}  // namespace Tesselink::Linux
