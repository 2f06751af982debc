#pragma once

// File layouts of the user dictionaries. The pinyin ("ZY") and stroke ("BH")
// user dictionaries are read byte for byte by the host's own readers, so their
// layouts are fixed; the other user types (English, web and mail addresses, wubi)
// use the engine's sectioned format with one entry list.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zyengine/syllable_table.h"

namespace ZY_W::UserDict {

// A character as a 16-bit unit of the pinyin user dictionary: 1-21004 for the
// table shared with the stroke format (shifted by one), 21005-27596 for CJK
// extension A; syllables follow at kSyllableUnitBase.
inline constexpr std::uint16_t kSyllableUnitBase = 27597;
inline constexpr std::uint16_t kMaxUnit = 32025;

// Index into the 21,004-character table of the stroke format, if the unit is in it.
[[nodiscard]] std::optional<std::uint16_t> table_index(char16_t c);
[[nodiscard]] char16_t table_char(std::uint16_t index);  // index < 21004

struct PinyinEntry {
    std::string text;  // UTF-8
    std::vector<Pinyin::SyllableId> syllables;
    std::uint32_t frequency = 0;
};

// Whether an entry can be stored (every character encodable, one syllable per
// character, 1 to 16 characters).
[[nodiscard]] bool pinyin_storable(const PinyinEntry& entry);

// The pinyin user dictionary image (version 0x00010002). Entries that cannot be
// stored are left out; blocked words go into the text pool.
[[nodiscard]] std::string write_pinyin_dictionary(const std::vector<PinyinEntry>& entries,
                                                  const std::vector<PinyinEntry>& blocked);
// An entry over text and syllables held elsewhere.
struct PinyinEntryView {
    std::string_view text;
    std::span<const Pinyin::SyllableId> syllables;
    std::uint32_t frequency = 0;
};
// The same image from views of the entries, which need not be copied first.
[[nodiscard]] std::string write_pinyin_dictionary_views(const std::vector<PinyinEntryView>& entries,
                                                        const std::vector<PinyinEntry>& blocked);

struct PinyinImage {
    std::vector<PinyinEntry> entries;  // in the order of the file's first index
    std::vector<PinyinEntry> blocked;
};
// nullopt for anything malformed.
[[nodiscard]] std::optional<PinyinImage> read_pinyin_dictionary(const std::uint8_t* data,
                                                                std::uint64_t size);

// The pinyin code of an entry as items carry it: "ni'hao".
[[nodiscard]] std::string pinyin_code(const std::vector<Pinyin::SyllableId>& syllables);
[[nodiscard]] std::optional<std::vector<Pinyin::SyllableId>> parse_pinyin_code(
    std::string_view code);

struct StrokeEntry {
    std::string text;                   // UTF-8
    std::vector<std::uint8_t> strokes;  // 0-4, one to four strokes
    std::uint32_t frequency = 0;
};
[[nodiscard]] std::string write_stroke_dictionary(const std::vector<StrokeEntry>& entries);
[[nodiscard]] std::optional<std::vector<StrokeEntry>> read_stroke_dictionary(
    const std::uint8_t* data, std::uint64_t size);
// Stroke code text: "一丨'丿丶"; parse accepts also digits 1-5 and letters h s p n z.
[[nodiscard]] std::string stroke_code_text(const std::vector<std::uint8_t>& strokes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> parse_stroke_code(std::string_view code);

struct PlainEntry {
    std::string phrase;
    std::string code;
    std::uint32_t frequency = 0;
};
// The wubi user dictionary's size is always 4 more than a multiple of 8, while
// every system dictionary (the wubi base among them) is a multiple of 8: a
// derived user file can never be taken for a copy of its base by its size.
[[nodiscard]] std::string write_plain_dictionary(const std::vector<PlainEntry>& entries,
                                                 std::uint32_t kind);
[[nodiscard]] std::optional<std::vector<PlainEntry>> read_plain_dictionary(const std::uint8_t* data,
                                                                           std::uint64_t size,
                                                                           std::uint32_t kind);

}  // namespace ZY_W::UserDict
