#pragma once

// The pinyin syllables the engine knows, in byte order. A syllable's id is its
// position, so every set of syllables sharing a spelling prefix ("zh", "zho") is
// one contiguous id range. Dictionary files record this table and are refused
// when theirs differs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZY_W::Pinyin {

using SyllableId = std::uint16_t;

// Closed range of syllable ids [first, last].
struct IdRange {
    SyllableId first = 0;
    SyllableId last = 0;
    bool operator==(const IdRange&) const = default;
};

[[nodiscard]] std::size_t syllable_count();
[[nodiscard]] std::string_view syllable_spelling(SyllableId id);
[[nodiscard]] std::optional<SyllableId> find_syllable(std::string_view spelling);
// Syllables whose spelling starts with prefix; empty when none does.
[[nodiscard]] std::optional<IdRange> syllables_with_prefix(std::string_view prefix);
// The whole table as one text, syllables separated by spaces (stored in dictionary files).
[[nodiscard]] const std::string& syllable_table_text();

// True for "b" ... "zh", the spellings that can stand alone as an abbreviation.
[[nodiscard]] bool is_initial(std::string_view spelling);
// Splits a syllable into its initial ("" for zero-initial syllables) and final.
[[nodiscard]] std::pair<std::string_view, std::string_view> split_syllable(std::string_view s);

// Fuzzy switches, as the engine's option record carries them.
enum FuzzyFlag : std::uint32_t {
    kFuzzyZZh = 1,
    kFuzzyCCh = 2,
    kFuzzySSh = 4,
    kFuzzyNL = 8,
    kFuzzyFH = 16,
    kFuzzyRL = 32,
    kFuzzyAnAng = 256,
    kFuzzyEnEng = 512,
    kFuzzyInIng = 1024,
    kFuzzyIanIang = 2048,
    kFuzzyUanUang = 4096,
};

// The syllables a typed syllable also stands for under the fuzzy flags, itself first.
[[nodiscard]] std::vector<SyllableId> fuzzy_alternatives(SyllableId id, std::uint32_t flags);

// Correction switches: typing slips that still spell a syllable.
enum CorrectionFlag : std::uint32_t {
    kCorrectGn = 1,   // "gn" for "ng"
    kCorrectMg = 2,   // "mg" for "ng"
    kCorrectNmg = 4,  // "nmg" for "ng"
    kCorrectIou = 8,  // "iou" for "iu"
    kCorrectUei = 16,
    kCorrectUen = 32,
};

// Extra spellings accepted under the correction flags, each with its syllable.
struct Spelling {
    std::string text;
    SyllableId id;
};
[[nodiscard]] std::vector<Spelling> correction_spellings(std::uint32_t flags);

}  // namespace ZY_W::Pinyin
