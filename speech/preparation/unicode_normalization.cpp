/*
 * Normalises UTF-16 text to NFC or NFKC. Text that is ASCII or passes the quick check is copied
 * without further work. Otherwise the part from the last safe starter is decomposed into a list of
 * marks, each run of combining marks is sorted by class, and the list is composed in place and
 * written back as UTF-16. The order matters: composition relies on sorted marks to decide what is
 * blocked. Both forms differ only in the quick check and the decomposition used; they share the
 * composition step.
 */
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/unicode/unicode_lookup.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace Tesselink::Asr::UnicodeTables;

constexpr char32_t kJamoLFirst = 0x1100;
constexpr char32_t kJamoLLast = 0x1112;
constexpr char32_t kJamoVFirst = 0x1161;
constexpr char32_t kJamoVLast = 0x1175;
// One below the first trailing consonant, U+11A8, so that index 0 can stand for a syllable without
// one.
constexpr char32_t kJamoTBase = 0x11A7;
constexpr char32_t kJamoTLast = 0x11C2;
constexpr char32_t kJamoVCount = 21;
constexpr char32_t kJamoTCount = 28;
constexpr char32_t kJamoNCount = kJamoVCount * kJamoTCount;  // 588
// The longest full decomposition of one code point (U+FDFA under NFKD).
constexpr std::size_t kMaxExpansion = 18;

enum class Form { composed, compatibility };

// A code point kept with its combining class, so that sorting and composing need no second lookup.
struct Mark {
    char32_t code_point;
    std::uint8_t combining_class;
};

bool is_ascii(std::u16string_view text) {
    const char16_t* at = text.data();
    const char16_t* const end = at + text.size();
    for (; end - at >= 4; at += 4) {
        // The OR of four units exceeds 0x7F exactly when at least one of them does, so one
        // comparison covers all four.
        if ((at[0] | at[1] | at[2] | at[3]) > 0x7F) return false;
    }
    for (; at < end; ++at) {
        if (*at > 0x7F) return false;
    }
    return true;
}

std::uint8_t quick_check_of(char32_t code_point, Form form) {
    // Below U+00A0 every code point is Yes in both forms.
    if (code_point < 0xA0 ||
        bmp_hint_clear(code_point, form == Form::composed ? kMayChangeNfc : kMayChangeNfkc))
        return kQuickCheckYes;
    const QuickCheckEntry* entry = find_code_point(quick_check, code_point);
    // A code point absent from the table counts as Yes. This matters above the BMP, where there
    // are no hint bits to rule it out beforehand.
    if (!entry) return kQuickCheckYes;
    return form == Form::composed ? entry->nfc : entry->nfkc;
}

// The UTF-16 offset from which the text must be normalised, or npos when it is already
// in the requested form as far as the quick check can tell.
std::size_t normalisation_start(std::u16string_view text, Form form) {
    // Restarting at a starter rather than at the offending code point matters because a mark may
    // reorder with, or compose into, what stands before it. With no starter seen yet, this stays 0
    // and the whole text is processed.
    std::size_t last_starter = 0;
    std::uint8_t previous_class = 0;
    for (std::size_t at = 0; at < text.size();) {
        const CodePointAt next = code_point_at(text, at);
        const std::uint8_t value = combining_class(next.code_point);
        // Marks out of order fail here: class 220 straight after class 230 needs sorting, while
        // equal classes may stay as they are.
        if ((value != 0 && value < previous_class) ||
            quick_check_of(next.code_point, form) != kQuickCheckYes) {
            return last_starter;
        }
        if (value == 0) last_starter = at;
        previous_class = value;
        at += next.units;
    }
    return std::u16string_view::npos;
}

void decompose(char32_t code_point, Form form, std::vector<Mark>& out) {
    if (code_point >= kHangulFirst && code_point <= kHangulLast) {
        // Hangul syllables are split by arithmetic. For U+D55C, s is 10588: 10588 / 588 = 18 gives
        // U+1112, the remainder 4 / 28 = 0 gives U+1161, and 10588 % 28 = 4 gives U+11AB.
        const char32_t s = code_point - kHangulFirst;
        out.push_back({kJamoLFirst + s / kJamoNCount, 0});
        out.push_back({kJamoVFirst + (s % kJamoNCount) / kJamoTCount, 0});
        if (s % kJamoTCount != 0) out.push_back({kJamoTBase + s % kJamoTCount, 0});
        return;
    }
    if (code_point >= 0xA0 && !bmp_hint_clear(code_point, kMayDecompose)) {
        if (const DecompositionEntry* entry = find_code_point(decompositions, code_point)) {
            const std::uint32_t start =
                form == Form::composed ? entry->canonical_start : entry->compatibility_start;
            const std::uint16_t length =
                form == Form::composed ? entry->canonical_length : entry->compatibility_length;
            // A zero length means no mapping in this form, for instance a compatibility-only
            // mapping under NFC, and the code point is then kept as it is.
            if (length != 0) {
                // The parts are not decomposed again, so the table has to hold full
                // decompositions.
                for (const char32_t part : decomposition_code_points.subspan(start, length)) {
                    out.push_back({part, combining_class(part)});
                }
                return;
            }
        }
    }
    out.push_back({code_point, combining_class(code_point)});
}

// Sorts each run of non-starters by class and never moves a mark across a starter. The sort must
// be stable, because the order of marks with equal class is significant.
void reorder(std::vector<Mark>& marks) {
    const auto by_class = [](const Mark& a, const Mark& b) {
        return a.combining_class < b.combining_class;
    };
    for (auto run = marks.begin(); run != marks.end();) {
        if (run->combining_class == 0) {
            ++run;
            continue;
        }
        auto end =
            std::find_if(run, marks.end(), [](const Mark& m) { return m.combining_class == 0; });
        if (!std::is_sorted(run, end, by_class)) std::stable_sort(run, end, by_class);
        run = end;
    }
}

bool compose_pair(char32_t starter, char32_t next, char32_t& composite) {
    if (starter >= kJamoLFirst && starter <= kJamoLLast && next >= kJamoVFirst &&
        next <= kJamoVLast) {
        // The reverse of the split in decompose: U+1112 with U+1161 gives (18 * 21 + 0) * 28 =
        // 10584, which is U+D558. The next branch can then add U+11AB to reach U+D55C.
        composite = kHangulFirst +
                    ((starter - kJamoLFirst) * kJamoVCount + (next - kJamoVFirst)) * kJamoTCount;
        return true;
    }
    // Only a syllable that has no trailing consonant yet, one at a multiple of 28, can take one.
    if (starter >= kHangulFirst && starter <= kHangulLast &&
        (starter - kHangulFirst) % kJamoTCount == 0 && next > kJamoTBase && next <= kJamoTLast) {
        composite = starter + (next - kJamoTBase);
        return true;
    }
    // A code point fits in 21 bits, so each pair has its own key. The search needs the table
    // sorted by this same key.
    const std::uint64_t key = static_cast<std::uint64_t>(starter) << 21 | next;
    const auto it = std::lower_bound(
        compositions.begin(), compositions.end(), key,
        [](const CompositionEntry& entry, std::uint64_t wanted) { return entry.key < wanted; });
    if (it == compositions.end() || it->key != key) return false;
    composite = it->composite;
    return true;
}

// Canonical composition in place.
void compose(std::vector<Mark>& marks) {
    std::size_t written = 0;
    std::size_t starter = 0;
    bool have_starter = false;
    std::uint8_t last_class = 0;
    bool last_was_starter = false;
    for (std::size_t at = 0; at < marks.size(); ++at) {
        const Mark mark = marks[at];
        // Only code points whose NFC quick check is Maybe are second in a composition.
        if (have_starter && (last_was_starter || last_class < mark.combining_class) &&
            !bmp_hint_clear(mark.code_point, kMayChangeNfc)) {
            char32_t composite = 0;
            if (compose_pair(marks[starter].code_point, mark.code_point, composite)) {
                marks[starter].code_point = composite;
                continue;
            }
        }
        // Written never passes at, so this overwrites only entries already read.
        marks[written] = mark;
        last_class = mark.combining_class;
        last_was_starter = mark.combining_class == 0;
        if (mark.combining_class == 0) {
            starter = written;
            have_starter = true;
        }
        ++written;
    }
    marks.resize(written);
}

std::u16string normalize(std::u16string_view text, Form form) {
    if (is_ascii(text)) return std::u16string(text);
    const std::size_t start = normalisation_start(text, form);
    if (start == std::u16string_view::npos) return std::u16string(text);
    const std::u16string_view rest = text.substr(start);
    std::vector<Mark> marks;
    if (rest.size() > marks.max_size()) throw std::length_error("Unicode normalization input");
    // Dividing the limit instead of multiplying the size keeps the check itself from overflowing.
    if (rest.size() > marks.max_size() / kMaxExpansion) {
        throw std::length_error("Unicode normalization expansion");
    }
    marks.reserve(rest.size() + rest.size() / 2);
    for (std::size_t at = 0; at < rest.size();) {
        const CodePointAt next = code_point_at(rest, at);
        decompose(next.code_point, form, marks);
        at += next.units;
    }
    reorder(marks);
    compose(marks);
    std::u16string out(text.substr(0, start));
    out.reserve(start + marks.size() + marks.size() / 4);
    for (const Mark& mark : marks) append_utf16(out, mark.code_point);
    return out;
}

}  // namespace

std::u16string PreparationUnicode::normalize_nfc(std::u16string_view text) const {
    return normalize(text, Form::composed);
}

std::u16string PreparationUnicode::normalize_nfkc(std::u16string_view text) const {
    return normalize(text, Form::compatibility);
}

}  // namespace Tesselink::Linux::Asr
