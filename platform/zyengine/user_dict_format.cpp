/*
 * Turns lists of user words into dictionary images and back, in three layouts: pinyin, stroke and
 * a plain list of records. The first two store text as 16-bit units drawn from one character
 * table. The pinyin writer groups entries by unit length and adds hash indexes, the stroke writer
 * sorts references into buckets computed from the code, and both hand their sections to layout for
 * the common header. Their readers check the frame first and return nullopt when it is broken, but
 * skip a single entry they cannot decode; the plain reader refuses the whole file instead.
 */
#include "platform/zyengine/user_dict_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <set>
#include <unordered_set>

#include "common/utf8.h"
#include "platform/zyengine/dict_file.h"

namespace ZY_W::UserDict {
namespace {

using Dict::append_u16;
using Dict::append_u32;
using Dict::load_u16;
using Dict::load_u32;
using Dict::store_u32;

// These 21 characters take the table indexes 20983 to 21003. The position is the stored value, so
// reordering or inserting here changes the meaning of existing files.
constexpr std::array<char16_t, 21> kCompatChars = {
    0xF92C, 0xF979, 0xF995, 0xF9E7, 0xF9F1, 0xFA0C, 0xFA0D, 0xFA0E, 0xFA0F, 0xFA11, 0xFA13,
    0xFA14, 0xFA18, 0xFA1F, 0xFA20, 0xFA21, 0xFA23, 0xFA24, 0xFA27, 0xFA28, 0xFA29,
};

// Pinyin files store the table index plus one, which keeps 0 free: the reader takes a slot whose
// first unit is 0 as empty. U+3400 to U+4DBF follow the table as 21005 to 27596. Surrogates are in
// no range, so text outside the basic plane is refused.
std::optional<std::uint16_t> char_unit(char16_t c) {
    if (auto i = table_index(c)) return static_cast<std::uint16_t>(*i + 1);
    if (c >= 0x3400 && c <= 0x4DBF) return static_cast<std::uint16_t>(21005 + (c - 0x3400));
    return std::nullopt;
}

// Inverse of char_unit; 0 and values from 27597 up have no character.
std::optional<char16_t> unit_char(std::uint16_t unit) {
    if (unit >= 1 && unit <= 21004) return table_char(static_cast<std::uint16_t>(unit - 1));
    if (unit >= 21005 && unit < 21005 + 0x4DC0 - 0x3400)
        return static_cast<char16_t>(0x3400 + (unit - 21005));
    return std::nullopt;
}

// The 16-bit units of an entry: its syllables, then its characters.
std::optional<std::u16string> entry_units(std::string_view text,
                                          std::span<const Pinyin::SyllableId> syllables) {
    std::u16string chars = Tesselink::Storage::decode_utf8_lossy(text, false);
    // Characters and syllables pair one to one, at most 16 of each, so an entry takes 2 to 32
    // units and its unit length is even. One character without a unit refuses the whole entry, so
    // a text is not stored with gaps.
    if (chars.empty() || chars.size() > 16 || chars.size() != syllables.size()) return std::nullopt;
    std::u16string units;
    for (auto id : syllables) {
        if (id >= Pinyin::syllable_count()) return std::nullopt;
        units.push_back(static_cast<char16_t>(kSyllableUnitBase + id));
    }
    for (char16_t c : chars) {
        auto u = char_unit(c);
        if (!u) return std::nullopt;
        units.push_back(*u);
    }
    return units;
}

// Here length counts units, not bytes. The first half has to be syllables and the second half
// characters, so an odd length is refused. The caller makes sure that 2 * length bytes lie behind
// p, and sets the frequency itself.
std::optional<PinyinEntry> entry_from_units(const std::uint8_t* p, std::size_t length) {
    if (length == 0 || length % 2) return std::nullopt;
    const std::size_t n = length / 2;
    PinyinEntry e;
    std::u16string chars;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t u = load_u16(p + 2 * i);
        if (u < kSyllableUnitBase || std::size_t(u - kSyllableUnitBase) >= Pinyin::syllable_count())
            return std::nullopt;
        e.syllables.push_back(static_cast<Pinyin::SyllableId>(u - kSyllableUnitBase));
    }
    for (std::size_t i = n; i < length; ++i) {
        auto c = unit_char(load_u16(p + 2 * i));
        if (!c) return std::nullopt;
        chars.push_back(*c);
    }
    e.text = Tesselink::Storage::encode_utf8(chars);
    return e;
}

// 32-bit FNV-1a: xor first, then multiply, wrapping modulo 2^32. Bucket numbers in the file depend
// on these exact steps. Bytes are taken as unsigned, so the result does not vary with the sign of
// char.
std::uint32_t fnv1a(std::string_view bytes, std::uint32_t seed) {
    std::uint32_t h = seed;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string units_bytes(const std::u16string& units) {
    std::string out;
    for (char16_t u : units) append_u16(out, u);
    return out;
}

constexpr std::uint32_t kPinyinType = 0x02000001;
constexpr std::uint32_t kVersion = 0x00010002;
constexpr std::uint32_t kBuckets1 = 18279;
// 32 runs of kRun2 buckets, 32 * 446 = 14272, one run for each unit length.
constexpr std::uint32_t kBuckets2 = 14272;
constexpr std::uint32_t kRun2 = 446;
// Marks an empty bucket and the end of a chain; as a section id it marks an unused table row.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct SectionLayout {
    std::uint32_t id;
    std::string bytes;
};

// Lays out a header of header_size bytes, the section table and the sections
// (4-aligned), and writes the common fields.
std::string layout(std::size_t header_size, std::vector<SectionLayout> sections,
                   std::uint32_t magic) {
    const std::uint32_t count = static_cast<std::uint32_t>(sections.size());
    const std::uint32_t table = static_cast<std::uint32_t>(header_size);
    // Section offsets count from base, the first byte after the table, and not from the start of
    // the image.
    const std::uint32_t base = table + 12 * count;
    // Every section is copied once, straight into the image: a large dictionary's
    // image is not built twice.
    std::string records;
    std::size_t body_size = 0;
    for (const auto& s : sections) {
        // Must round exactly as the padding loop below does. Sections of 5 and 3 bytes get offsets
        // 0 and 8 and a body of 11 bytes, with no padding after the last.
        body_size = (body_size + 3) / 4 * 4;
        append_u32(records, s.id);
        append_u32(records, s.id == kNone ? 0 : static_cast<std::uint32_t>(body_size));
        append_u32(records, static_cast<std::uint32_t>(s.bytes.size()));
        body_size += s.bytes.size();
    }
    std::string out(header_size, '\0');
    out.reserve(base + body_size);
    // Taken after reserve, which may move the buffer.
    auto* h = reinterpret_cast<std::uint8_t*>(out.data());
    store_u32(h, magic);
    store_u32(h + 4, static_cast<std::uint32_t>(base + body_size));
    store_u32(h + 8, count);
    store_u32(h + 12, table);
    store_u32(h + 16, base);
    out += records;
    for (auto& s : sections) {
        while ((out.size() - base) % 4) out.push_back('\0');
        out += s.bytes;
        // Frees the bytes once they are copied, so the sections and the image do not both stand in
        // memory in full.
        std::string().swap(s.bytes);
    }
    return out;
}

}  // namespace

// Maps a character to 0 to 21003: U+3007 is 0, U+4E00 to U+9FA5 are 1 to 20902, U+E815 to U+E864
// are 20903 to 20982, and the list above fills the rest. Stroke files store this index as it is,
// pinyin files store it plus one.
std::optional<std::uint16_t> table_index(char16_t c) {
    if (c == 0x3007) return 0;
    if (c >= 0x4E00 && c <= 0x9FA5) return static_cast<std::uint16_t>(1 + (c - 0x4E00));
    if (c >= 0xE815 && c <= 0xE864) return static_cast<std::uint16_t>(20903 + (c - 0xE815));
    for (std::size_t i = 0; i < kCompatChars.size(); ++i)
        if (kCompatChars[i] == c) return static_cast<std::uint16_t>(20983 + i);
    return std::nullopt;
}

// Inverse of table_index. An index past 21003 falls on the last listed character instead of
// reading past the array, so the readers here reject such values before they call.
char16_t table_char(std::uint16_t index) {
    if (index == 0) return 0x3007;
    if (index <= 20902) return static_cast<char16_t>(0x4E00 + index - 1);
    if (index <= 20982) return static_cast<char16_t>(0xE815 + index - 20903);
    return kCompatChars[std::min<std::size_t>(index - 20983, kCompatChars.size() - 1)];
}

// Uses the writer's own conversion, so an entry accepted here is left out of the file's entries
// only when an earlier one has the same units.
bool pinyin_storable(const PinyinEntry& entry) {
    return entry_units(entry.text, entry.syllables).has_value();
}

std::string pinyin_code(const std::vector<Pinyin::SyllableId>& syllables) {
    std::string out;
    for (auto id : syllables) {
        if (!out.empty()) out += '\'';
        out += Pinyin::syllable_spelling(id);
    }
    return out;
}

// Splits at apostrophes and spaces and skips empty pieces, so ni'hao and ni hao give the same two
// ids. An unknown piece, or no piece at all, gives nullopt.
std::optional<std::vector<Pinyin::SyllableId>> parse_pinyin_code(std::string_view code) {
    std::vector<Pinyin::SyllableId> out;
    std::size_t pos = 0;
    while (pos <= code.size()) {
        std::size_t end = code.find_first_of("' ", pos);
        if (end == std::string_view::npos) end = code.size();
        if (end > pos) {
            auto id = Pinyin::find_syllable(code.substr(pos, end - pos));
            if (!id) return std::nullopt;
            out.push_back(*id);
        }
        // Steps over the separator. At the end of the code pos becomes size + 1, which ends the
        // loop although pos == size is still let in.
        pos = end + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string write_pinyin_dictionary(const std::vector<PinyinEntry>& entries,
                                    const std::vector<PinyinEntry>& blocked) {
    std::vector<PinyinEntryView> views;
    views.reserve(entries.size());
    for (const auto& e : entries) views.push_back({e.text, e.syllables, e.frequency});
    return write_pinyin_dictionary_views(views, blocked);
}

// Works in passes: convert, drop repeats, lay out slots by unit length, then index them by hash.
// Entries that cannot be stored are left out without a report. Of equal units the first stays with
// its frequency. Large buffers are released as soon as no later pass needs them, so a new use
// further down has to move the release too.
std::string write_pinyin_dictionary_views(const std::vector<PinyinEntryView>& entries,
                                          const std::vector<PinyinEntry>& blocked) {
    // Every storable entry's units in one arena, in the entries' order, which the check
    // for repeats and the groups by unit length refer to: a large dictionary is written
    // from a few large blocks, none of them an entry's own.
    struct Storable {
        // Counts units into arena. An offset stays good while the arena still grows, which a view
        // or pointer would not.
        std::size_t offset;
        std::uint32_t length;
        std::uint32_t frequency;
    };
    std::u16string arena;
    std::vector<Storable> storable;
    storable.reserve(entries.size());
    for (const auto& e : entries) {
        if (auto units = entry_units(e.text, e.syllables)) {
            storable.push_back(
                {arena.size(), static_cast<std::uint32_t>(units->size()), e.frequency});
            arena += *units;
        }
    }
    const auto units_of = [&](const Storable& entry) {
        return std::u16string_view(arena).substr(entry.offset, entry.length);
    };
    // The first entry of each units, by their hash, open addressed: a slot holds an
    // entry's place plus one (zero: empty).
    std::vector<std::uint32_t> first_of(std::bit_ceil(2 * storable.size() + 2), 0);
    // The table size is a power of two above twice the number of entries, so the mask replaces a
    // modulo and an empty slot ends any search. Five entries give bit_ceil(12) = 16. The reference
    // returned is the matching slot, or the empty one where the units belong, which the caller may
    // fill.
    const auto find_first = [&](std::u16string_view units) -> std::uint32_t& {
        const std::size_t mask = first_of.size() - 1;
        std::size_t at = std::hash<std::u16string_view>{}(units)&mask;
        while (first_of[at] != 0 && units_of(storable[first_of[at] - 1]) != units)
            at = (at + 1) & mask;
        return first_of[at];
    };
    std::array<std::vector<std::uint32_t>, 33> groups;
    for (std::size_t i = 0; i < storable.size(); ++i) {
        std::uint32_t& first = find_first(units_of(storable[i]));
        if (first != 0) continue;
        first = static_cast<std::uint32_t>(i + 1);
        groups[storable[i].length].push_back(static_cast<std::uint32_t>(i));
    }
    std::array<std::vector<std::u16string>, 33> pool;
    std::unordered_set<std::u16string> pool_seen;
    for (const auto& e : blocked) {
        auto units = entry_units(e.text, e.syllables);
        // Nothing is entered in the table here, so blocked texts are compared with the kept
        // entries there and with one another through pool_seen.
        if (!units || find_first(*units) != 0 || !pool_seen.insert(*units).second) continue;
        pool[units->size()].push_back(std::move(*units));
    }
    std::vector<std::uint32_t>().swap(first_of);

    std::string slot_text, slot_groups, freqs, flags, chain1, chain2, pool_text, pool_groups;
    // A slot's bytes are its stretch of slot_text.
    struct Slot {
        std::uint32_t key;
        std::uint32_t offset;
        std::uint32_t length;
    };
    std::vector<Slot> slots;
    // unit_pos counts units and entry_index entries. With two entries of 2 units and three of 4,
    // group 4 starts at unit 4 and entry 2, and the totals end at 16 and 5.
    std::uint32_t unit_pos = 0, entry_index = 0;
    // Empty groups are written too, since the reader finds group L at byte 16 * (L - 1).
    for (std::uint32_t L = 1; L <= 32; ++L) {
        const auto& g = groups[L];
        append_u32(slot_groups, static_cast<std::uint32_t>(g.size()));
        append_u32(slot_groups, static_cast<std::uint32_t>(g.size()));
        append_u32(slot_groups, unit_pos);
        append_u32(slot_groups, entry_index);
        for (std::uint32_t i = 0; i < g.size(); ++i) {
            const Storable& entry = storable[g[i]];
            const std::uint32_t frequency = entry.frequency;
            const auto offset = static_cast<std::uint32_t>(slot_text.size());
            for (const char16_t unit : units_of(entry)) append_u16(slot_text, unit);
            // freqs, flags and slots grow in step, so one entry number addresses all three.
            append_u32(freqs, frequency);
            // A zero frequency still counts as an entry when flagged so.
            flags.push_back(frequency == 0 ? '\x40' : '\0');
            // The key packs the unit length and the place in the group: the second entry of length
            // 4 is 0x04000001. The place must stay below 2^24 to keep clear of the length.
            slots.push_back(Slot{L << 24 | i, offset, L});
        }
        unit_pos += static_cast<std::uint32_t>(g.size() * L);
        entry_index += static_cast<std::uint32_t>(g.size());
    }
    storable = {};
    arena = {};
    groups = {};
    const std::uint32_t v = entry_index;
    std::uint32_t pool_pos = 0;
    // A pool group takes 12 bytes: its start in units, its capacity and its count. No spare room
    // is left, so the last two are equal.
    for (std::uint32_t L = 1; L <= 32; ++L) {
        append_u32(pool_groups, pool_pos);
        append_u32(pool_groups, static_cast<std::uint32_t>(pool[L].size()));
        append_u32(pool_groups, static_cast<std::uint32_t>(pool[L].size()));
        for (const auto& units : pool[L]) pool_text += units_bytes(units);
        pool_pos += static_cast<std::uint32_t>(pool[L].size() * L);
    }
    // Hash indexes: chains keep the order of the entries within a bucket. The
    // first index's order is the order readers list the entries in, so the
    // original entry order decides it.
    auto build_index = [&](std::uint32_t buckets, bool by_length, std::string& heads_out,
                           std::string& chains_out) {
        // All three hold entry numbers: heads and tails by bucket, next by entry. tails serves to
        // append without walking the chain and is not written out.
        std::vector<std::uint32_t> heads(buckets, kNone), tails(buckets, kNone), next(v, kNone);
        // Visit slots in the caller's order, not in slot order.
        for (std::uint32_t e = 0; e < v; ++e) {
            const Slot& s = slots[e];
            const std::string_view bytes =
                std::string_view(slot_text).substr(s.offset, 2 * s.length);
            // The second index gives each unit length its own 446 buckets, so 4 units fall in 1338
            // to 1783. The first spreads the same hash over all its buckets.
            std::uint32_t b = by_length ? (s.length - 1) * kRun2 + fnv1a(bytes, 2166136261u) % kRun2
                                        : fnv1a(bytes, 2166136261u) % buckets;
            if (heads[b] == kNone)
                heads[b] = e;
            else
                next[tails[b]] = e;
            tails[b] = e;
        }
        for (auto h : heads) append_u32(heads_out, h);
        // A chain row is 8 bytes, the slot key and the next entry number, and stands at the place
        // of its own entry.
        for (std::uint32_t e = 0; e < v; ++e) {
            append_u32(chains_out, slots[e].key);
            append_u32(chains_out, next[e]);
        }
    };
    std::string heads1, heads2;
    build_index(kBuckets1, false, heads1, chain1);
    build_index(kBuckets2, true, heads2, chain2);

    slots = {};
    std::vector<SectionLayout> sections;
    // The order here sets the place in the image, while readers go by the id.
    // read_pinyin_dictionary uses 1, 2, 19, 20, 21, 36 and 37. The strings are moved from, so they
    // must not be used below.
    sections.push_back({1, std::move(slot_text)});
    sections.push_back({2, std::move(slot_groups)});
    sections.push_back({19, std::move(freqs)});
    sections.push_back({46, std::move(flags)});
    sections.push_back({36, std::move(pool_text)});
    sections.push_back({44, std::string(4, '\0')});
    sections.push_back({45, std::string(80000, '\0')});
    sections.push_back({22, std::string(4, '\0')});
    sections.push_back({25, std::string(4, '\0')});
    sections.push_back({39, std::string(4, '\0')});
    sections.push_back({49, std::string(56, '\0')});
    sections.push_back({7, std::string(4 * std::size_t(v), '\0')});
    sections.push_back({23, std::string(4, '\0')});
    sections.push_back({20, std::move(heads1)});
    sections.push_back({21, std::move(chain1)});
    sections.push_back({32, std::move(heads2)});
    sections.push_back({33, std::move(chain2)});
    sections.push_back({37, std::move(pool_groups)});
    // 220 bytes is the smallest header the reader accepts. layout fills the first 20 of them, the
    // rest is zero until the stores below.
    std::string out = layout(220, std::move(sections), Dict::kMagicZY);
    auto* h = reinterpret_cast<std::uint8_t*>(out.data());
    store_u32(h + 32, kPinyinType);
    store_u32(h + 36, kVersion);
    store_u32(h + 168, v);
    // The reader takes the entry count from offset 172 and refuses the file unless offset 176
    // holds 32, the number of length groups.
    store_u32(h + 172, v);
    store_u32(h + 176, 32);
    return out;
}

// Slots are decoded by position first, then listed in the order of the first index; what the index
// does not reach follows in slot order. A damaged index therefore changes the order but loses no
// decoded entry. A broken header, section range or group table refuses the file.
std::optional<PinyinImage> read_pinyin_dictionary(const std::uint8_t* data, std::uint64_t size) {
    if (!data || size < 220 || size > Dict::kMaxFileSize) return std::nullopt;
    if (load_u32(data) != Dict::kMagicZY || load_u32(data + 4) != size ||
        load_u32(data + 32) != kPinyinType)
        return std::nullopt;
    const std::uint32_t version = load_u32(data + 36);
    if (version != 0x00000001 && version != 0x00010001 && version != 0x00010002 &&
        version != 0x00020001)
        return std::nullopt;
    // Widened to 64 bits, so sums and products of the file's 32-bit values cannot wrap in the
    // checks below.
    const std::uint64_t w = load_u32(data + 8), s = load_u32(data + 12), u = load_u32(data + 16);
    const std::uint64_t v = load_u32(data + 172);
    // The test of u against s comes before u - s, which would wrap otherwise; the division then
    // refuses a table that runs into the body. The limit on v bounds the arrays allocated from it.
    if (w > 128 || s < 220 || u < s || u > size || (u - s) / 12 < w || v > 1000000 ||
        load_u32(data + 176) != 32)
        return std::nullopt;
    std::map<std::uint32_t, Dict::Section> sections;
    for (std::uint64_t i = 0; i < w; ++i) {
        const std::uint8_t* r = data + s + 12 * i;
        const std::uint64_t off = load_u32(r + 4), len = load_u32(r + 8);
        if (u + off + len > size) return std::nullopt;
        sections[load_u32(r)] = Dict::Section{data + u + off, len};
    }
    // An absent section reads as an empty one, so the size checks below cover both cases.
    auto sec = [&](std::uint32_t id) {
        auto it = sections.find(id);
        return it == sections.end() ? Dict::Section{} : it->second;
    };
    const auto text = sec(1), groups = sec(2), freqs = sec(19), pool = sec(36),
               pool_groups = sec(37), index = sec(20), chains = sec(21);
    if (groups.size < 512 || freqs.size < 4 * v) return std::nullopt;
    PinyinImage image;
    std::vector<PinyinEntry> by_entry(v);
    // Set while an entry is decoded and not yet moved out; clearing it keeps an entry from being
    // listed twice.
    std::vector<char> used(v, 0);
    // A slot key (length << 24 | slot) names entry first_entry[length] + slot
    // while the slot lies within its length's group.
    std::array<std::uint64_t, 33> first_entry{}, group_slots{};
    std::vector<std::uint32_t> owner_key(v, kNone);  // the slot that last filled an entry
    for (std::uint32_t L = 1; L <= 32; ++L) {
        const std::uint8_t* g = groups.data + 16 * (L - 1);
        // b slots, starting at unit c of the text and at entry d. The check that follows bounds
        // the whole group at once, so the loop over the slots needs none.
        const std::uint64_t b = load_u32(g + 4), c = load_u32(g + 8), d = load_u32(g + 12);
        if (d + b > v || 2 * (c + b * L) > text.size) return std::nullopt;
        first_entry[L] = d;
        group_slots[L] = b;
        for (std::uint64_t i = 0; i < b; ++i) {
            const std::uint8_t* p = text.data + 2 * (c + i * L);
            if (load_u16(p) == 0) continue;
            auto e = entry_from_units(p, L);
            if (!e) continue;  // a form this engine does not write
            e->frequency = load_u32(freqs.data + 4 * (d + i));
            by_entry[d + i] = std::move(*e);
            used[d + i] = 1;
            // Groups in a file may overlap and name the same entry. The last slot decoded wins,
            // and its key is kept so that entry_of_key refuses the others.
            owner_key[d + i] = L << 24 | static_cast<std::uint32_t>(i);
        }
    }
    // Key 0x04000001 with group 4 starting at entry 2 gives entry 3. A length or slot out of range
    // gives nullopt, which also keeps the index into owner_key below v.
    const auto entry_of_key = [&](std::uint32_t key) -> std::optional<std::uint32_t> {
        const std::uint32_t L = key >> 24, i = key & 0xFFFFFF;
        if (L < 1 || L > 32 || i >= group_slots[L]) return std::nullopt;
        const auto entry = static_cast<std::uint32_t>(first_entry[L] + i);
        if (owner_key[entry] != key) return std::nullopt;
        return entry;
    };
    // Entries in the order of the first index when it is there and sound.
    image.entries.reserve(v);
    std::vector<char> listed(v, 0);
    // Version 0x00020001 skips the index here and the pool below, so its entries come in slot
    // order.
    if (version != 0x00020001 && index.size >= 4ull * kBuckets1 && chains.size >= 8 * v) {
        for (std::uint32_t bucket = 0; bucket < kBuckets1; ++bucket) {
            std::uint32_t e = load_u32(index.data + 4 * bucket);
            // listed marks chain rows already visited, so a chain that loops or runs into another
            // one ends. e < v keeps the row inside chains.
            while (e != kNone && e < v && !listed[e]) {
                listed[e] = 1;
                const auto entry = entry_of_key(load_u32(chains.data + 8 * std::uint64_t(e)));
                if (entry && used[*entry]) {
                    image.entries.push_back(std::move(by_entry[*entry]));
                    used[*entry] = 0;
                }
                e = load_u32(chains.data + 8 * std::uint64_t(e) + 4);
            }
        }
    }
    for (std::uint64_t e = 0; e < v; ++e)
        if (used[e]) image.entries.push_back(std::move(by_entry[e]));
    if (version != 0x00020001 && pool_groups.size >= 384) {
        for (std::uint32_t L = 1; L <= 32; ++L) {
            const std::uint8_t* g = pool_groups.data + 12 * (L - 1);
            const std::uint64_t start = load_u32(g), cap = load_u32(g + 4), count = load_u32(g + 8);
            // count stays within cap and cap within the section, so the loop reads inside the
            // pool. A blocked text that does not decode is skipped.
            if (count > cap || 2 * (start + cap * L) > pool.size) return std::nullopt;
            for (std::uint64_t k = 0; k < count; ++k)
                if (auto e = entry_from_units(pool.data + 2 * (start + k * L), L))
                    image.blocked.push_back(std::move(*e));
        }
    }
    return image;
}

// The quote follows the second stroke when more come: 0, 1, 2, 3 gives 一丨'丿丶 and 0, 1 gives 一丨.
// Values above 4 are written as the last stroke, which keeps the lookup inside the five
// characters.
std::string stroke_code_text(const std::vector<std::uint8_t>& strokes) {
    static constexpr std::u16string_view kStrokes = u"一丨丿丶乛";
    std::u16string out;
    for (std::size_t i = 0; i < strokes.size(); ++i) {
        if (i == 2) out += u'\'';
        out += kStrokes[std::min<std::uint8_t>(strokes[i], 4)];
    }
    return Tesselink::Storage::encode_utf8(out);
}

// Takes one to four strokes as characters, digits 1 to 5 or letters, mixed freely: 2512 gives 1,
// 4, 0, 1. Quotes are ignored wherever they stand. An unknown character, a fifth stroke or a code
// without strokes gives nullopt.
std::optional<std::vector<std::uint8_t>> parse_stroke_code(std::string_view code) {
    static constexpr std::u16string_view kStrokes = u"一丨丿丶乛";
    static constexpr std::string_view kLetters = "hspnz";
    std::vector<std::uint8_t> out;
    for (char16_t c : Tesselink::Storage::decode_utf8_lossy(code, true)) {
        if (c == u'\'') continue;
        std::size_t s = kStrokes.find(c);
        // The cast to char below needs a value under 0x80; a wider character would be cut down and
        // could match a letter by chance.
        if (s == std::u16string_view::npos && c < 0x80) {
            if (c >= u'1' && c <= u'5')
                s = c - u'1';
            else
                s = kLetters.find(static_cast<char>(c));
        }
        if (s == std::string_view::npos || out.size() == 4) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(s));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

namespace {
constexpr std::uint32_t kMagicBH = 0x00480042;
constexpr std::uint32_t kStrokeType = 0x0B000002;

// Numbers the codes of 1 to 4 strokes from 1 to 780; the lengths start at 1, 6, 31 and 156. Within
// a length the code is a base-5 number whose lowest digit is the first stroke: 0, 1, 2, 3 gives 0
// + 5 + 50 + 375 = 430, bucket 586. A longer code would read past kFirst, so the writer checks the
// length first.
std::uint32_t stroke_bucket(const std::vector<std::uint8_t>& strokes) {
    static constexpr std::uint32_t kFirst[5] = {0, 1, 6, 31, 156};
    std::uint32_t x = 0, scale = 1;
    for (auto s : strokes) {
        x += s * scale;
        scale *= 5;
    }
    return kFirst[strokes.size()] + x;
}

// Inverse of stroke_bucket for 1 to 780: 586 means four strokes, 586 - 156 = 430, and repeated
// division by 5 leaves 0, 1, 2, 3. Bucket 0 belongs to no code and must not be passed.
std::vector<std::uint8_t> bucket_strokes(std::uint32_t j) {
    std::uint32_t n = j < 6 ? 1 : j < 31 ? 2 : j < 156 ? 3 : 4;
    static constexpr std::uint32_t kFirst[5] = {0, 1, 6, 31, 156};
    std::uint32_t x = j - kFirst[n];
    std::vector<std::uint8_t> out;
    for (std::uint32_t m = 0; m < n; ++m, x /= 5) out.push_back(static_cast<std::uint8_t>(x % 5));
    return out;
}
}  // namespace

// Text and frequencies are grouped by character count, while refs lists the entries by stroke
// bucket and buckets tells where a bucket starts in refs. The code itself is not stored: the
// bucket an entry is listed under gives it. Entries that do not fit are left out without a report.
std::string write_stroke_dictionary(const std::vector<StrokeEntry>& entries) {
    struct Item {
        std::vector<std::uint16_t> text;
        std::uint32_t bucket, frequency, length, k = 0;
    };
    std::vector<Item> items;
    std::set<std::pair<std::vector<std::uint16_t>, std::uint32_t>> seen;
    for (const auto& e : entries) {
        if (e.strokes.empty() || e.strokes.size() > 4) continue;
        std::u16string chars = Tesselink::Storage::decode_utf8_lossy(e.text, false);
        if (chars.empty() || chars.size() > 16) continue;
        Item item;
        bool ok = true;
        for (char16_t c : chars) {
            // U+3400 to U+4DBF have no table index, so a word that a pinyin file can hold may be
            // refused here.
            auto i = table_index(c);
            if (!i)
                ok = false;
            else
                item.text.push_back(*i);
        }
        if (!ok) continue;
        item.bucket = stroke_bucket(e.strokes);
        // One word may stand under several codes; of an equal pair of word and code the first
        // stays with its frequency.
        if (!seen.insert({item.text, item.bucket}).second) continue;
        // The reader drops entries of frequency 0, so 0 is raised to 1.
        item.frequency = std::max<std::uint32_t>(e.frequency, 1);
        item.length = static_cast<std::uint32_t>(chars.size());
        items.push_back(std::move(item));
    }
    // Starts at 1 so that an empty dictionary still has one group row; the reader refuses a
    // max_len of 0.
    std::uint32_t max_len = 1;
    for (const auto& i : items) max_len = std::max(max_len, i.length);
    std::string text, groups, freqs;
    std::vector<std::uint32_t> counts(max_len + 1, 0);
    // k is the place among the items of the same length. The loop below writes them in this same
    // order, so k finds both the text and the frequency.
    for (auto& i : items) i.k = counts[i.length]++;
    std::uint32_t text_base = 0, freq_base = 0;
    std::vector<std::uint32_t> freq_bases(max_len + 1, 0);
    for (std::uint32_t L = 1; L <= max_len; ++L) {
        append_u32(groups, counts[L]);
        append_u32(groups, counts[L]);
        append_u32(groups, text_base);
        append_u32(groups, freq_base);
        freq_bases[L] = freq_base;
        for (const auto& i : items)
            if (i.length == L) {
                for (auto u : i.text) append_u16(text, u);
                append_u32(freqs, i.frequency);
            }
        // Text advances by units and frequencies by entries, so the two bases part once words of
        // two characters are written.
        text_base += counts[L] * L;
        freq_base += counts[L];
    }
    if (text.empty()) append_u16(text, 0);
    std::vector<const Item*> order;
    for (const auto& i : items) order.push_back(&i);
    // The stable sort keeps items of one bucket in the caller's order.
    std::stable_sort(order.begin(), order.end(),
                     [](const Item* a, const Item* b) { return a->bucket < b->bucket; });
    std::string refs, buckets;
    for (const Item* i : order) append_u32(refs, i->length << 24 | i->k);
    std::size_t p = 0;
    // A start is the first place in refs whose bucket is j or higher, so an empty bucket has the
    // same start as the next one. Items in buckets 1, 11, 302, 586 and 586 give start 3 for 586
    // and 5 for 587. The 781 starts make the 3124 bytes the reader asks for.
    for (std::uint32_t j = 0; j <= 780; ++j) {
        while (p < order.size() && order[p]->bucket < j) ++p;
        append_u32(buckets, static_cast<std::uint32_t>(j == 0 ? 0 : p));
    }
    std::vector<SectionLayout> sections;
    sections.push_back({1, text});
    sections.push_back({2, groups});
    sections.push_back({3, buckets});
    sections.push_back({4, refs});
    sections.push_back({5, freqs});
    // Six unused rows bring the table to 11 sections, the fewest the reader accepts.
    for (int i = 0; i < 6; ++i) sections.push_back({kNone, {}});
    std::string out = layout(196, std::move(sections), kMagicBH);
    auto* h = reinterpret_cast<std::uint8_t*>(out.data());
    store_u32(h + 32, kStrokeType);
    store_u32(h + 44, static_cast<std::uint32_t>(items.size()));
    store_u32(h + 48, static_cast<std::uint32_t>(items.size()));
    store_u32(h + 52, max_len);
    return out;
}

// Walks the buckets and not the groups, since the bucket number gives an entry its strokes. The
// result is therefore in bucket order, not in the order written. A broken header or section
// refuses the file; a bad reference, text or frequency drops that entry.
std::optional<std::vector<StrokeEntry>> read_stroke_dictionary(const std::uint8_t* data,
                                                               std::uint64_t size) {
    if (!data || size < 196 || size > Dict::kMaxFileSize) return std::nullopt;
    if (load_u32(data) != kMagicBH || load_u32(data + 32) != kStrokeType) return std::nullopt;
    const std::uint64_t count = load_u32(data + 8), table = load_u32(data + 12),
                        base = load_u32(data + 16), entries = load_u32(data + 44),
                        slots = load_u32(data + 48), max_len = load_u32(data + 52);
    if (count < 11 || count > 64 || table < 64 || table + 12 * count > size || base < table ||
        base >= size || max_len < 1 || max_len > 16 || entries > slots)
        return std::nullopt;
    std::map<std::int32_t, Dict::Section> sections;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* r = data + table + 12 * i;
        const auto id = static_cast<std::int32_t>(load_u32(r));
        // An unused row, written as kNone, is skipped before its offset is looked at.
        if (id == -1) continue;
        const std::uint64_t off = load_u32(r + 4), len = load_u32(r + 8);
        if (base + off + len > size) return std::nullopt;
        sections[id] = Dict::Section{data + base + off, len};
    }
    auto sec = [&](std::int32_t id) {
        auto it = sections.find(id);
        return it == sections.end() ? Dict::Section{} : it->second;
    };
    const auto text = sec(1), groups = sec(2), buckets = sec(3), refs = sec(4), freqs = sec(5);
    std::vector<StrokeEntry> out;
    // An empty dictionary is accepted before the contents of its sections are checked.
    if (entries == 0) return out;
    if (text.size == 0 || groups.size < 16 * max_len || buckets.size < 3124 ||
        refs.size < 4 * entries || freqs.size < 4 * slots)
        return std::nullopt;
    // The buckets share the header's entries: ranges that overlap would
    // make a small file decode without bound, so they are refused.
    std::uint64_t visited = 0;
    for (std::uint32_t j = 1; j <= 780; ++j) {
        const std::uint64_t start = load_u32(buckets.data + 4 * j);
        // The last bucket has no follower in the table and ends at the entry count. A range that
        // runs backwards or past the end is skipped before the subtraction below could wrap.
        const std::uint64_t end = j < 780 ? load_u32(buckets.data + 4 * (j + 1)) : entries;
        if (end < start || end > entries) continue;
        visited += end - start;
        if (visited > entries) return std::nullopt;
        for (std::uint64_t p = start; p < end; ++p) {
            const std::uint32_t r = load_u32(refs.data + 4 * p);
            const std::uint32_t L = r >> 24, k = r & 0xFFFFFF;
            if (L == 0 || L > max_len) continue;
            const std::uint8_t* g = groups.data + 16 * (L - 1);
            const std::uint64_t gcount = load_u32(g), tbase = load_u32(g + 8),
                                fbase = load_u32(g + 12);
            if (k >= gcount || 4 * (fbase + k) + 4 > freqs.size) continue;
            const std::uint32_t f = load_u32(freqs.data + 4 * (fbase + k));
            // Byte position of the word: k * L units after the start of its group, two bytes a
            // unit.
            const std::uint64_t at = 2 * (std::uint64_t(k) * L + tbase);
            if (f == 0 || at + 2 * L > text.size) continue;
            std::u16string chars;
            bool ok = true;
            for (std::uint32_t i = 0; i < L; ++i) {
                std::uint16_t u = load_u16(text.data + at + 2 * i);
                // Past the last table index table_char would return the last listed character, so
                // the word is dropped instead.
                if (u > 21003)
                    ok = false;
                else
                    chars.push_back(table_char(u));
            }
            if (!ok) continue;
            out.push_back({Tesselink::Storage::encode_utf8(chars), bucket_strokes(j), f});
        }
    }
    return out;
}

// A record is a 32-bit frequency, two 16-bit byte lengths, then phrase and code without
// terminators. An entry with an empty phrase or a length above 65535 is left out without a report,
// so a caller that counts rows has to check beforehand. Repeats are kept.
std::string write_plain_dictionary(const std::vector<PlainEntry>& entries, std::uint32_t kind) {
    std::string records;
    for (const auto& e : entries) {
        if (e.phrase.empty() || e.phrase.size() > 0xFFFF || e.code.size() > 0xFFFF) continue;
        append_u32(records, e.frequency);
        append_u16(records, static_cast<std::uint16_t>(e.phrase.size()));
        append_u16(records, static_cast<std::uint16_t>(e.code.size()));
        records += e.phrase;
        records += e.code;
    }
    // Wubi user files pass 4 here; the tests hold their size to 4 modulo 8, while base tables are
    // multiples of 8.
    Dict::SectionedWriter writer(kind, kind == Dict::kKindWubiUser ? 4 : 0);
    writer.add(1, records);
    return writer.finish();
}

// Reads records back to back until the section ends. A record cut short or with an empty phrase
// refuses the whole file, while an empty code is accepted.
std::optional<std::vector<PlainEntry>> read_plain_dictionary(const std::uint8_t* data,
                                                             std::uint64_t size,
                                                             std::uint32_t kind) {
    auto view = Dict::parse_sectioned(data, size);
    if (!view || view->kind != kind) return std::nullopt;
    auto s = view->find(1);
    std::vector<PlainEntry> out;
    std::uint64_t p = 0;
    while (p < s.size) {
        // p stays at or below s.size, so the subtraction cannot wrap, and the 8 fixed bytes are
        // known to be there before they are read.
        if (s.size - p < 8) return std::nullopt;
        const std::uint32_t f = load_u32(s.data + p);
        const std::uint64_t pl = load_u16(s.data + p + 4), cl = load_u16(s.data + p + 6);
        p += 8;
        if (pl == 0 || s.size - p < pl + cl) return std::nullopt;
        PlainEntry e;
        e.phrase.assign(reinterpret_cast<const char*>(s.data + p), pl);
        e.code.assign(reinterpret_cast<const char*>(s.data + p + pl), cl);
        e.frequency = f;
        p += pl + cl;
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace ZY_W::UserDict
