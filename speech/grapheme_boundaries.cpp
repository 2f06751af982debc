/*
 * Splits UTF-16 text into user-perceived characters with ICU's root-locale iterator and returns
 * the offsets between them. Text too long for 32-bit offsets, or an ICU error, leads to one
 * boundary per code point instead, so the caller gets an ascending list either way.
 */
#include "speech/grapheme_boundaries.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <climits>
#include <memory>

namespace Tesselink::Asr {
namespace {

// One boundary per code point, the fallback when ICU cannot give its iterator.
std::vector<std::size_t> code_point_boundaries(std::u16string_view text) {
    std::vector<std::size_t> boundaries{0};
    for (std::size_t at = 0; at < text.size();) {
        // A lone surrogate counts as one unit. The letter a followed by 0xD83D 0xDE00 gives {0, 1,
        // 3}.
        const bool pair = text[at] >= 0xD800 && text[at] <= 0xDBFF && at + 1 < text.size() &&
                          text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF;
        at += pair ? 2 : 1;
        boundaries.push_back(at);
    }
    return boundaries;
}

}  // namespace

std::vector<std::size_t> grapheme_boundaries(std::u16string_view text) {
    if (text.empty()) return {0};
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return code_point_boundaries(text);
    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        utext_openUChars(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    const std::unique_ptr<UText, UText* (*)(UText*)> owned(utext, utext_close);
    // ICU calls do nothing once status holds an error, so the check below also covers a failed
    // utext_openUChars.
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !iterator) return code_point_boundaries(text);
    iterator->setText(utext, status);
    if (U_FAILURE(status)) return code_point_boundaries(text);
    std::vector<std::size_t> boundaries;
    for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
        boundaries.push_back(static_cast<std::size_t>(at));
    // Callers rely on both ends being present, whatever the iterator returned.
    if (boundaries.empty() || boundaries.front() != 0) boundaries.insert(boundaries.begin(), 0);
    if (boundaries.back() != text.size()) boundaries.push_back(text.size());
    return boundaries;
}

}  // namespace Tesselink::Asr
