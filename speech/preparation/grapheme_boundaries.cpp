/*
 * Finds the extended grapheme clusters of UTF-16 text and shortens text without cutting through
 * one. Each code point is reduced to three Unicode properties, and a walker carries just enough
 * state from the code points before it to decide every boundary in a single forward pass. The
 * prefix and suffix functions search the resulting offsets, so their limits count UTF-16 units,
 * not clusters.
 */
#include <algorithm>

#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Asr {
namespace {

using namespace UnicodeTables;

struct Properties {
    std::uint8_t grapheme_break;
    std::uint8_t conjunct;
    bool pictographic;
};

Properties properties_of(char32_t code_point) {
    // Printable ASCII is Other with no conjunct or pictographic value; a fast exit for
    // the bulk of Latin text.
    if ((code_point >= 0x20 && code_point < 0x7F) || bmp_hint_clear(code_point, kMaySegment))
        return {kGraphemeOther, kConjunctNone, false};
    // The exit above skips these tables, so the hint must be set for every code point that has a
    // value other than the default in one of them.
    return {range_value(grapheme_break, code_point), range_value(indic_conjunct_break, code_point),
            range_value(extended_pictographic, code_point) != 0};
}

bool is_control(std::uint8_t value) {
    return value == kGraphemeCr || value == kGraphemeLf || value == kGraphemeControl;
}

// The extended grapheme cluster rules, fed one code point at a time.
class ClusterWalker {
public:
    // The first code point only sets the state; the boundary before it is added by
    // grapheme_boundaries.
    explicit ClusterWalker(const Properties& first) { advance(first); }

    // Whether a boundary lies between the previous code point and `next`; then steps over
    // `next`.
    bool boundary_before(const Properties& next) {
        // The decision must come before the step, because it reads the state left by the code
        // points before `next`.
        const bool result = decide(next);
        advance(next);
        return result;
    }

private:
    // The first rule that applies wins, so the order matters: CR LF must be kept together before
    // the control rule would split it.
    bool decide(const Properties& next) const {
        const std::uint8_t a = previous_;
        const std::uint8_t b = next.grapheme_break;
        if (a == kGraphemeCr && b == kGraphemeLf) return false;  // GB3
        if (is_control(a) || is_control(b)) return true;         // GB4, GB5
        if (a == kGraphemeL &&
            (b == kGraphemeL || b == kGraphemeV || b == kGraphemeLv || b == kGraphemeLvt))
            return false;  // GB6
        if ((a == kGraphemeLv || a == kGraphemeV) && (b == kGraphemeV || b == kGraphemeT))
            return false;                                                             // GB7
        if ((a == kGraphemeLvt || a == kGraphemeT) && b == kGraphemeT) return false;  // GB8
        if (b == kGraphemeExtend || b == kGraphemeZwj || b == kGraphemeSpacingMark)
            return false;                         // GB9, GB9a
        if (a == kGraphemePrepend) return false;  // GB9b
        // Holds for a Devanagari KA, a virama and then SSA: the virama links the two consonants
        // into one cluster.
        if (next.conjunct == kConjunctConsonant && consonant_ && linker_) return false;  // GB9c
        if (a == kGraphemeZwj && zwj_after_pictographic_ && next.pictographic)
            return false;  // GB11
        // Regional indicators pair up from the left. For four in a row the count is 1, 2 and 3
        // before the second, third and fourth, so only the third starts a new cluster: two flags.
        if (a == kGraphemeRegionalIndicator && b == kGraphemeRegionalIndicator &&
            regional_count_ % 2 == 1)
            return false;  // GB12, GB13
        return true;       // GB999
    }

    void advance(const Properties& next) {
        // Must be set before the run is updated, because the ZWJ itself ends the run below.
        zwj_after_pictographic_ = next.grapheme_break == kGraphemeZwj && pictographic_run_;
        if (next.pictographic) {
            pictographic_run_ = true;
        } else if (next.grapheme_break != kGraphemeExtend) {
            pictographic_run_ = false;
        }
        regional_count_ =
            next.grapheme_break == kGraphemeRegionalIndicator ? regional_count_ + 1 : 0;
        switch (next.conjunct) {
            case kConjunctConsonant:
                consonant_ = true;
                linker_ = false;
                break;
            case kConjunctLinker:
                // A linker counts only once a consonant has been seen.
                linker_ = consonant_;
                break;
            // Extending marks leave both flags alone, so they may stand between the linker and the
            // consonants.
            case kConjunctExtend:
                break;
            default:
                consonant_ = false;
                linker_ = false;
        }
        previous_ = next.grapheme_break;
    }

    std::uint8_t previous_ = kGraphemeOther;
    // Extended_Pictographic followed by Extend only, up to the previous code point.
    bool pictographic_run_ = false;
    // The previous code point is a ZWJ that ends such a run.
    bool zwj_after_pictographic_ = false;
    std::size_t regional_count_ = 0;
    bool consonant_ = false;
    bool linker_ = false;
};

}  // namespace

// Returns offsets in UTF-16 units, from 0 to the text's size; empty text gives the single offset
// 0.
std::vector<std::size_t> grapheme_boundaries(std::u16string_view text) {
    std::vector<std::size_t> boundaries{0};
    if (text.empty()) return boundaries;
    boundaries.reserve(text.size() + 1);
    CodePointAt next = code_point_at(text, 0);
    ClusterWalker walker(properties_of(next.code_point));
    // Steps by one or two units, so a surrogate pair is never split.
    for (std::size_t at = next.units; at < text.size(); at += next.units) {
        next = code_point_at(text, at);
        if (walker.boundary_before(properties_of(next.code_point))) boundaries.push_back(at);
    }
    boundaries.push_back(text.size());
    return boundaries;
}

std::u16string grapheme_prefix(std::u16string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::u16string(text);
    const std::vector<std::size_t> boundaries = grapheme_boundaries(text);
    // Finds the last boundary not above the limit. With boundaries 0, 1, 5, 6 and limit 4 the
    // search stops at 5 and the step back gives 1. Offset 0 is in the list, so there is always an
    // element to step back to. The result is empty if the first cluster is longer than the limit.
    const auto it = std::upper_bound(boundaries.begin(), boundaries.end(), limit);
    return std::u16string(text.substr(0, *std::prev(it)));
}

std::u16string grapheme_suffix(std::u16string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::u16string(text);
    const std::vector<std::size_t> boundaries = grapheme_boundaries(text);
    // Finds the first boundary that leaves at most `limit` units. For 6 units, limit 4 and the
    // same boundaries it looks from 2 on and finds 5, keeping one unit. The early return prevents
    // the subtraction from wrapping, and the closing boundary ensures a hit.
    const auto it = std::lower_bound(boundaries.begin(), boundaries.end(), text.size() - limit);
    return std::u16string(text.substr(*it));
}

}  // namespace Tesselink::Asr
