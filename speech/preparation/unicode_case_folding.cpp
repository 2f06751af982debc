/*
 * Folds case one code point at a time in two ways that differ in how they treat surrogates without
 * a partner. Both read with code_point_at and write with append_utf16, so a valid pair is folded
 * as one code point.
 */
#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace Tesselink::Asr::UnicodeTables;

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::u16string PreparationUnicode::fold_case_lossless(std::u16string_view text) const {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const CodePointAt next = code_point_at(text, at);
        // A lone surrogate is copied straight through, so ill-formed input survives unchanged.
        if (next.units == 1 && is_surrogate(next.code_point)) {
            out.push_back(text[at]);
        } else {
            append_utf16(out, fold_code_point(next.code_point));
        }
        at += next.units;
    }
    return out;
}

std::u16string PreparationUnicode::fold_case(std::u16string_view text) const {
    // High surrogates at the very end may be the first half of a pair cut by the caller:
    // they are kept as they are rather than replaced.
    std::size_t end = text.size();
    while (end > 0 && is_high_surrogate(text[end - 1])) --end;
    // The text is nothing but high surrogates, or empty, so there is nothing to fold.
    if (end == 0) return std::u16string(text);
    const std::u16string_view body = text.substr(0, end);

    // Finds the first code point that folding alters, so that text without one is returned as a
    // plain copy. Units before that point are copied as they are, and replacement of lone
    // surrogates starts from there.
    std::size_t first_change = body.size();
    for (std::size_t at = 0; at < body.size();) {
        const CodePointAt next = code_point_at(body, at);
        if (!(next.units == 1 && is_surrogate(next.code_point)) &&
            fold_code_point(next.code_point) != next.code_point) {
            first_change = at;
            break;
        }
        at += next.units;
    }
    if (first_change == body.size()) return std::u16string(text);

    std::u16string out(body.substr(0, first_change));
    out.reserve(text.size());
    for (std::size_t at = first_change; at < body.size();) {
        const CodePointAt next = code_point_at(body, at);
        if (next.units == 1 && is_surrogate(next.code_point)) {
            out.push_back(static_cast<char16_t>(kReplacement));
        } else {
            append_utf16(out, fold_code_point(next.code_point));
        }
        at += next.units;
    }
    // Puts back the high surrogates held off at the end.
    out.append(text.substr(end));
    return out;
}

}  // namespace Tesselink::Linux::Asr
