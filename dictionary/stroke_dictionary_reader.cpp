/*
 * Turns an in-memory stroke dictionary image into (word, code) entries. Parsing runs in stages,
 * each relying on the one before: header fields, the section table, the excluded words, then the
 * buckets, whose number alone yields the stroke code. A bucket gives a range of references, a
 * reference gives a length group and an index, and these locate the word's characters and its
 * frequency. Offsets come from the file, so they are summed in 64 bits and tested against their
 * section before use. The final count must match the header, otherwise the whole parse fails.
 */
#include "dictionary/stroke_dictionary_reader.h"

#include <array>
#include <unordered_set>

#include "dictionary/little_endian.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

constexpr std::uint64_t kHeaderBytes = 196;
constexpr std::uint32_t kAllOnes = 0xFFFF'FFFF;
constexpr std::uint32_t kStrokeType = 0x0B00'0002;
// 5 + 25 + 125 + 625 codes of one to four strokes give buckets 1 to 780.
constexpr std::uint32_t kLastBucket = 780;

constexpr std::array<char16_t, 21> kCompatibilityTail{
    0xF92C, 0xF979, 0xF995, 0xF9E7, 0xF9F1, 0xFA0C, 0xFA0D, 0xFA0E, 0xFA0F, 0xFA11, 0xFA13,
    0xFA14, 0xFA18, 0xFA1F, 0xFA20, 0xFA21, 0xFA23, 0xFA24, 0xFA27, 0xFA28, 0xFA29};

std::uint32_t load32(const std::uint8_t* p) {
    return load_le32(p);
}

// Returns false so that a failed check can clear the map, set the message and leave the parser in
// one statement.
bool fail(EntryMap& entries, std::string& error, std::string message) {
    entries.clear();
    error = std::move(message);
    return false;
}

}  // namespace

char16_t stroke_table_char(std::uint32_t index) {
    if (index == 0) {
        return 0x3007;
    }
    // Indexes 1 to 20,902 run from U+4E00 to U+9FA5, and the next 80 run from U+E815 to U+E864.
    if (index <= 20'902) {
        return static_cast<char16_t>(0x4E00 + index - 1);
    }
    if (index <= 20'982) {
        return static_cast<char16_t>(0xE815 + index - 20'903);
    }
    // The last 21 indexes, 20,983 to 21,003, pick from the table; `at` throws beyond them, so
    // callers test against kStrokeCharacterCount first.
    return kCompatibilityTail.at(index - 20'983);
}

std::u16string stroke_code_text(const std::uint8_t* strokes, std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
        // Runs only when a third stroke follows, so codes of one or two strokes carry no
        // apostrophe.
        if (i == 2) {
            text.push_back(u'\'');
        }
        text.push_back(kStrokeAlphabet[strokes[i] % 5]);
    }
    return text;
}

std::u16string stroke_bucket_code(std::uint32_t bucket) {
    // Rows of 5, 25, 125 and 625 buckets; the first stroke is the least
    // significant base-5 digit of the position within the row.
    std::uint32_t first = 1;
    std::size_t strokes = 1;
    // Moves `first` to the start of the row that holds the bucket: the rows begin at 1, 6, 31 and
    // 156. Bucket 0 is outside them and would wrap the subtraction below.
    for (std::uint32_t width = 5; strokes < 4 && bucket >= first + width; width *= 5) {
        first += width;
        ++strokes;
    }
    std::array<std::uint8_t, 4> code{};
    std::uint32_t x = bucket - first;
    for (std::size_t m = 0; m < strokes; ++m) {
        // Bucket 37 is in the row from 31, so x is 6: digits 1, 1, 0, which reads 丨丨'一.
        code[m] = static_cast<std::uint8_t>(x % 5);
        x /= 5;
    }
    return stroke_code_text(code.data(), strokes);
}

SectionExtent find_section(const SectionMap& sections, std::int32_t id) {
    auto it = sections.find(id);
    return it == sections.end() ? SectionExtent{} : it->second;
}

// All ones doubles as the failure mark, so a four-byte word that really holds 0xFFFFFFFF looks the
// same as one out of range, and the parser skips both.
std::uint32_t read_section_word(std::string_view image, std::uint32_t data_base,
                                SectionExtent section, std::uint64_t position, unsigned width) {
    // 64-bit sums: an offset near 2^32 must not wrap back inside the image.
    if (position >= section.length || section.length - position < width) {
        return kAllOnes;
    }
    const std::uint64_t at = std::uint64_t{data_base} + section.offset + position;
    if (at + width > image.size()) {
        return kAllOnes;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(image.data()) + at;
    if (width == 2) {
        return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
    }
    return load32(p);
}

bool parse_native_stroke_dictionary(std::uint64_t size, const std::uint8_t* data, EntryMap& entries,
                                    std::uint32_t& decoded, std::string& error) {
    entries.clear();
    decoded = 0;
    // This minimum also covers the header reads below, of which the last ends at byte 56.
    if (size < kHeaderBytes || data == nullptr) {
        return fail(entries, error, "BH 原生词库长度不足");
    }
    const std::string_view image(reinterpret_cast<const char*>(data), size);
    if (load32(data) != 0x0048'0042 || load32(data + 32) != kStrokeType) {
        return fail(entries, error, "BH 原生词库头标识或类型错误");
    }
    const std::uint32_t section_count = load32(data + 8);
    const std::uint32_t table_offset = load32(data + 12);
    const std::uint32_t data_base = load32(data + 16);
    const std::uint32_t entry_count = load32(data + 44);
    const std::uint32_t slot_count = load32(data + 48);
    const std::uint32_t max_length = load32(data + 52);
    if (section_count < 11 || section_count > 64 || table_offset < 64 ||
        std::uint64_t{table_offset} + 12ULL * section_count > size || data_base < table_offset ||
        data_base >= size || max_length < 1 || max_length > 16 || entry_count > slot_count) {
        return fail(entries, error, "BH 原生词库头字段无效");
    }

    SectionMap sections;
    for (std::uint32_t i = 0; i < section_count; ++i) {
        const std::uint8_t* record = data + table_offset + 12ULL * i;
        const auto id = static_cast<std::int32_t>(load32(record));
        // Records with id -1 are skipped before their extent is tested, so whatever they hold
        // cannot fail the parse.
        if (id == -1) {
            continue;
        }
        const SectionExtent extent{load32(record + 4), load32(record + 8)};
        // Once each extent lies inside the image, the later `substr` calls need only test against
        // the section.
        if (std::uint64_t{data_base} + extent.offset + extent.length > size) {
            return fail(entries, error,
                        "BH 原生词库区段越界：" + std::to_string(static_cast<std::uint32_t>(id)));
        }
        // A repeated id overwrites the earlier extent.
        sections[id] = extent;
    }

    const SectionExtent words = find_section(sections, 1);
    const SectionExtent groups = find_section(sections, 2);
    const SectionExtent buckets = find_section(sections, 3);
    const SectionExtent references = find_section(sections, 4);
    const SectionExtent frequencies = find_section(sections, 5);
    const SectionExtent exclusion_groups = find_section(sections, 10);
    const SectionExtent exclusion_text = find_section(sections, 11);
    if (words.length == 0 || groups.length < 16ULL * max_length ||
        buckets.length < 4ULL * (kLastBucket + 1) || references.length < 4ULL * entry_count ||
        frequencies.length < 4ULL * slot_count) {
        // A dictionary with no entries may lack its index sections and still parses, to an empty
        // map.
        if (entry_count == 0) {
            return true;
        }
        return fail(entries, error, "BH 原生词库索引区段不完整");
    }

    auto word = [&](SectionExtent section, std::uint64_t position) {
        return read_section_word(image, data_base, section, position, 4);
    };

    // Views into the image: exclusion items are compared byte for byte.
    std::unordered_set<std::string_view> excluded;
    for (std::uint32_t length = 1; length <= max_length; ++length) {
        // Each length has a 12-byte record of first, capacity and count; without section 10 the
        // words read as all ones and the length is skipped.
        const std::uint64_t record = 12ULL * (length - 1);
        const std::uint32_t first = word(exclusion_groups, record);
        const std::uint32_t capacity = word(exclusion_groups, record + 4);
        const std::uint32_t count = word(exclusion_groups, record + 8);
        if (first == kAllOnes || capacity == kAllOnes || count == kAllOnes || capacity < count ||
            count == 0) {
            continue;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t begin = 2 * (std::uint64_t{first} + i * length);
            // Stops at the first item that leaves the section, so a huge count cannot prolong the
            // loop past the data held.
            if (begin > exclusion_text.length || exclusion_text.length - begin < 2ULL * length) {
                break;
            }
            excluded.emplace(image.substr(data_base + std::uint64_t{exclusion_text.offset} + begin,
                                          2ULL * length));
        }
    }

    // The buckets share the header's entries: ranges that overlap would
    // make a small file decode without bound, so they are refused.
    std::uint64_t visited = 0;
    for (std::uint32_t bucket = 1; bucket <= kLastBucket; ++bucket) {
        const std::uint32_t start = word(buckets, 4ULL * bucket);
        // The last bucket has no successor in the table, so the entry count closes its range.
        const std::uint32_t end =
            bucket < kLastBucket ? word(buckets, 4ULL * (bucket + 1)) : entry_count;
        if (start == kAllOnes || end == kAllOnes || end < start || end > entry_count ||
            start == end) {
            continue;
        }
        visited += end - start;
        if (visited > entry_count) {
            return fail(entries, error, "BH 原生词库的笔画分组相互重叠");
        }
        const std::u16string code = stroke_bucket_code(bucket);
        for (std::uint32_t p = start; p < end; ++p) {
            const std::uint32_t reference = word(references, 4ULL * p);
            if (reference == kAllOnes) {
                continue;
            }
            // The top byte is the word length and the low 24 bits its index in that length's
            // group: 0x02000005 is the sixth two-character word, whose text begins 10 characters
            // after `text_base`.
            const std::uint32_t length = reference >> 24;
            const std::uint32_t k = reference & 0xFF'FFFF;
            if (length == 0 || length > max_length) {
                continue;
            }
            const std::uint64_t record = 16ULL * (length - 1);
            const std::uint32_t count = word(groups, record);
            const std::uint32_t text_base = word(groups, record + 8);
            const std::uint32_t frequency_base = word(groups, record + 12);
            if (count == kAllOnes || text_base == kAllOnes || frequency_base == kAllOnes ||
                k >= count) {
                continue;
            }
            const std::uint32_t frequency =
                word(frequencies, 4 * (std::uint64_t{frequency_base} + k));
            if (frequency == 0 || frequency == kAllOnes) {
                continue;
            }
            const std::uint64_t begin = 2 * (std::uint64_t{k} * length + text_base);
            if (begin > words.length || words.length - begin < 2ULL * length) {
                continue;
            }
            const std::string_view text =
                image.substr(data_base + std::uint64_t{words.offset} + begin, 2ULL * length);
            if (excluded.contains(text)) {
                continue;
            }
            std::u16string decoded_word;
            decoded_word.reserve(length);
            bool known = true;
            for (std::uint32_t u = 0; u < length; ++u) {
                const std::uint32_t index =
                    static_cast<std::uint8_t>(text[2 * u]) |
                    static_cast<std::uint32_t>(static_cast<std::uint8_t>(text[2 * u + 1])) << 8;
                // Guards the table lookup; one unknown index drops the whole word.
                if (index >= kStrokeCharacterCount) {
                    known = false;
                    break;
                }
                decoded_word.push_back(stroke_table_char(index));
            }
            if (!known) {
                continue;
            }
            ++decoded;
            insert_keeping_max(entries, EntryKey{std::move(decoded_word), code}, frequency);
        }
    }

    // Each skipped range or reference leaves `decoded` short, and the overlap check keeps it from
    // exceeding the header count, so equality means nothing was passed over.
    if (entry_count != 0 && entry_count != decoded) {
        entries.clear();
        error = "BH 原生词库包含无法枚举的条目（头部 " + std::to_string(entry_count) + "，解析到 " +
                std::to_string(decoded) + "）";
        return false;
    }
    return true;
}

}  // namespace Tesselink::Linux::UserDictionary
