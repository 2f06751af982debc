// Our Unicode services against ICU 72 (Unicode 15.0), in process, on texts made only of
// code points whose relevant properties Unicode has not changed since.
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/tests/unicode_fixtures.h"
#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Asr {
namespace {

using Testing::hex_of_text;
namespace Tables = UnicodeTables;

// Maps ICU's break classes onto the constants of our tables so that both sides can be compared
// with a plain ==. A class without a case here counts as kGraphemeOther.
std::uint8_t icu_grapheme_break(char32_t code_point) {
    switch (u_getIntPropertyValue(static_cast<UChar32>(code_point), UCHAR_GRAPHEME_CLUSTER_BREAK)) {
        case U_GCB_CR:
            return Tables::kGraphemeCr;
        case U_GCB_LF:
            return Tables::kGraphemeLf;
        case U_GCB_CONTROL:
            return Tables::kGraphemeControl;
        case U_GCB_EXTEND:
            return Tables::kGraphemeExtend;
        case U_GCB_ZWJ:
            return Tables::kGraphemeZwj;
        case U_GCB_REGIONAL_INDICATOR:
            return Tables::kGraphemeRegionalIndicator;
        case U_GCB_PREPEND:
            return Tables::kGraphemePrepend;
        case U_GCB_SPACING_MARK:
            return Tables::kGraphemeSpacingMark;
        case U_GCB_L:
            return Tables::kGraphemeL;
        case U_GCB_V:
            return Tables::kGraphemeV;
        case U_GCB_T:
            return Tables::kGraphemeT;
        case U_GCB_LV:
            return Tables::kGraphemeLv;
        case U_GCB_LVT:
            return Tables::kGraphemeLvt;
        default:
            return Tables::kGraphemeOther;
    }
}

// The two smaller pools are subsets of the first: a code point reaches marks or clusters only
// after it has been put in any.
struct Pools {
    std::vector<char32_t> any;       // every eligible code point
    std::vector<char32_t> marks;     // eligible code points that combine or extend
    std::vector<char32_t> clusters;  // Hangul jamo, regional indicators, emoji, ZWJ
    std::size_t left_out = 0;        // assigned in 15.0 but changed since
};

// Built once, on the first call, and then shared by the tests. A code point enters only when the
// tables and ICU agree on its break class, pictographic flag and simple folding, so a mismatch on
// a whole text is not merely a difference between property versions.
const Pools& pools() {
    static const Pools built = [] {
        Pools p;
        for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
            // With surrogates kept out, the texts drawn from the pools are well-formed UTF-16.
            if (Tables::is_surrogate(cp)) continue;
            const UChar32 c = static_cast<UChar32>(cp);
            // Unassigned and private-use code points are skipped without being counted in
            // left_out.
            if (u_charType(c) == U_UNASSIGNED || u_charType(c) == U_PRIVATE_USE_CHAR) continue;
            UVersionInfo age;
            u_charAge(c, age);
            // Only the major version is compared, so a newer ICU cannot bring in characters first
            // assigned in Unicode 16 or later.
            if (age[0] > 15) continue;
            const std::uint8_t ours = Tables::range_value(Tables::grapheme_break, cp);
            const bool pictographic = Tables::range_value(Tables::extended_pictographic, cp) != 0;
            // Linkers are excluded even where all properties agree, because the rule that keeps an
            // Indic conjunct in one cluster came after Unicode 15.0. Without a linker in the text
            // that rule cannot apply.
            const bool linker =
                Tables::range_value(Tables::indic_conjunct_break, cp) == Tables::kConjunctLinker;
            if (linker || ours != icu_grapheme_break(cp) ||
                pictographic !=
                    static_cast<bool>(u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC)) ||
                Tables::fold_code_point(cp) !=
                    static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT))) {
                ++p.left_out;
                continue;
            }
            p.any.push_back(cp);
            // A nonzero combining class matters for the reordering in normalization, the three
            // break classes for cluster boundaries; either is enough.
            if (u_getCombiningClass(c) != 0 || ours == Tables::kGraphemeExtend ||
                ours == Tables::kGraphemeSpacingMark || ours == Tables::kGraphemePrepend)
                p.marks.push_back(cp);
            // These comparisons depend on the numeric order of the constants: ZWJ up to regional
            // indicator must be adjacent, and the Hangul classes must start at kGraphemeL.
            // Renumbering them changes the pool without a compile error.
            if ((ours >= Tables::kGraphemeZwj && ours <= Tables::kGraphemeRegionalIndicator) ||
                ours >= Tables::kGraphemeL || pictographic)
                p.clusters.push_back(cp);
        }
        return p;
    }();
    return built;
}

// Draws 0 to 24 code points, so up to 48 units. Of six equally likely kinds, two pick marks, one
// clusters, one a few common characters and two the full pool; a uniform draw would seldom put
// marks or jamo side by side.
std::u16string random_text(std::mt19937& random) {
    const Pools& p = pools();
    std::uniform_int_distribution<std::size_t> length(0, 24);
    std::uniform_int_distribution<int> kind(0, 5);
    std::u16string text;
    for (std::size_t n = length(random); n > 0; --n) {
        const std::vector<char32_t>* pool = &p.any;
        switch (kind(random)) {
            case 0:
            case 1:
                pool = &p.marks;
                break;
            case 2:
                pool = &p.clusters;
                break;
            case 3:
                // The index stays below the literal's terminator. The continue skips the pool draw
                // below but still counts down n.
                Tables::append_utf16(text, u"aA中 é"[random() % 5]);
                continue;
            default:
                break;
        }
        std::uniform_int_distribution<std::size_t> pick(0, pool->size() - 1);
        Tables::append_utf16(text, (*pool)[pick(random)]);
    }
    return text;
}

// Copies by length, since ICU's buffer need not end in a null, and so that the result outlives the
// temporary that normalize returns.
std::u16string to_u16(const icu::UnicodeString& text) {
    return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

TEST(UnicodeNormalization, AgreesWithIcuOnUnicode15Text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    // These bounds keep the test from passing on next to nothing: a broken table would disagree
    // with ICU widely and shrink the pool or raise left_out.
    ASSERT_GT(pools().any.size(), 140000u);
    ASSERT_LT(pools().left_out, 1000u);
    const Linux::Asr::PreparationUnicode unicode;
    std::mt19937 random(15);
    for (int round = 0; round < 20000; ++round) {
        const std::u16string text = random_text(random);
        const icu::UnicodeString icu_text(text.data(), static_cast<int32_t>(text.size()));
        const std::u16string want_nfc = to_u16(nfc->normalize(icu_text, status));
        const std::u16string want_nfkc = to_u16(nfkc->normalize(icu_text, status));
        // ICU calls do nothing once status holds an error, so one check covers both
        // normalizations.
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_EQ(hex_of_text(unicode.normalize_nfc(text)), hex_of_text(want_nfc))
            << hex_of_text(text);
        ASSERT_EQ(hex_of_text(unicode.normalize_nfkc(text)), hex_of_text(want_nfkc))
            << hex_of_text(text);
    }
}

TEST(SpeechUnicode, FoldsCaseLikeIcuOnUnicode15Text) {
    const Linux::Asr::PreparationUnicode unicode;
    std::mt19937 random(1515);
    for (int round = 0; round < 20000; ++round) {
        const std::u16string text = random_text(random);
        std::u16string want;
        // Folds one code point at a time with the one-to-one mapping, so U+00DF stays as it is and
        // does not become "ss".
        for (std::size_t at = 0; at < text.size();) {
            const auto next = Tables::code_point_at(text, at);
            Tables::append_utf16(
                want, static_cast<char32_t>(
                          u_foldCase(static_cast<UChar32>(next.code_point), U_FOLD_CASE_DEFAULT)));
            at += next.units;
        }
        ASSERT_EQ(hex_of_text(unicode.fold_case(text)), hex_of_text(want)) << hex_of_text(text);
        ASSERT_EQ(hex_of_text(unicode.fold_case_lossless(text)), hex_of_text(want))
            << hex_of_text(text);
    }
}

TEST(GraphemeBoundaries, AgreesWithIcuOnUnicode15Text) {
    UErrorCode status = U_ZERO_ERROR;
    // The caller owns the iterator ICU creates. The root locale keeps language-specific tailoring
    // out of the comparison.
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    std::mt19937 random(29);
    for (int round = 0; round < 20000; ++round) {
        const std::u16string text = random_text(random);
        const icu::UnicodeString icu_text(text.data(), static_cast<int32_t>(text.size()));
        // The iterator refers to icu_text while it runs, so the string has to live through the
        // loop below.
        iterator->setText(icu_text);
        std::vector<std::size_t> want;
        // first() gives 0 and the last boundary is the text length, so "ab" yields 0, 1, 2 and an
        // empty text yields just 0.
        for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
            want.push_back(static_cast<std::size_t>(at));
        ASSERT_EQ(grapheme_boundaries(text), want) << hex_of_text(text);
    }
}

}  // namespace
}  // namespace Tesselink::Asr
