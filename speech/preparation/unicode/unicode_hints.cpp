/*
 * Condenses the generated Unicode tables into one byte per code unit, whose bits tell callers
 * which table searches may still find something. A clear bit lets them skip the search, so a table
 * entry must never go unmarked here. The array is built on the first call to bmp_hints and shared
 * read-only from then on.
 */
#include <array>

#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Asr::UnicodeTables {
namespace {

std::array<std::uint8_t, 0x10000> build_hints() {
    std::array<std::uint8_t, 0x10000> hints{};
    const auto in_bmp = [](char32_t code_point) { return code_point < 0x10000; };
    for (const auto& entry : combining_classes) {
        if (in_bmp(entry.code_point)) hints[entry.code_point] |= kMayCombine;
    }
    for (const auto& entry : quick_check) {
        if (!in_bmp(entry.code_point)) continue;
        if (entry.nfc != kQuickCheckYes) hints[entry.code_point] |= kMayChangeNfc;
        if (entry.nfkc != kQuickCheckYes) hints[entry.code_point] |= kMayChangeNfkc;
    }
    for (const auto& entry : decompositions) {
        if (in_bmp(entry.code_point)) hints[entry.code_point] |= kMayDecompose;
    }
    for (const auto& entry : case_folding) {
        if (in_bmp(entry.code_point)) hints[entry.code_point] |= kMayFold;
    }
    for (const auto table : {grapheme_break, indic_conjunct_break, extended_pictographic}) {
        for (const auto& range : table) {
            // The BMP test sits in the loop condition so that a range reaching past U+FFFF stops
            // before it indexes beyond the array.
            for (char32_t cp = range.first; cp <= range.last && in_bmp(cp); ++cp) {
                hints[cp] |= kMaySegment;
            }
        }
    }
    return hints;
}

}  // namespace

const std::uint8_t* bmp_hints() {
    static const std::array<std::uint8_t, 0x10000> hints = build_hints();
    return hints.data();
}

}  // namespace Tesselink::Asr::UnicodeTables
