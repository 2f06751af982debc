/*
 * Turns lists of entries into complete dictionary images held in strings. A fixture's `build()`
 * makes the payload of each section, `lay_out` joins header, section table and data, and the
 * fixture then patches the header fields of its own format. Numbers go in low byte first; text
 * positions inside a section count 16-bit units, not bytes. A test fills the fixture, calls
 * `build()` and only then uses `where` or `record_of` to bend `image`, because another `build()`
 * writes it anew. Sections refer to one another by position, so the order of entries matters.
 */
#pragma once

// "BH" and "ZY" user dictionary images written byte for byte from their
// layouts, so the readers are checked against the formats rather than
// against the engine's own writer. Every section can be bent afterwards
// through the recorded section offsets.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace UserDictionaryTest {

// Stores the low byte first on any host: 0x11223344 at 0 gives 44 33 22 11. It overwrites and does
// not grow the string, so `at + 4` must not exceed its size.
inline void put32(std::string& out, std::uint64_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<char>(value >> (8 * i));
    }
}
inline void put16(std::string& out, std::uint64_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value);
    out[at + 1] = static_cast<char>(value >> 8);
}
// Grows the string first, because put32 writes only into bytes that are already there.
inline void append32(std::string& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    put32(out, out.size() - 4, value);
}
inline void append16(std::string& out, std::uint16_t value) {
    out.resize(out.size() + 2);
    put16(out, out.size() - 2, value);
}
// Points into the string's own buffer, so the result holds only while the image lives and is not
// resized or reassigned.
inline const std::uint8_t* bytes_of(const std::string& image) {
    return reinterpret_cast<const std::uint8_t*>(image.data());
}

struct Section {
    std::int32_t id;
    std::string bytes;
};

// Header, then the section table, then the sections back to back (each
// padded to 4 bytes). `where` receives each id's absolute offset.
inline std::string lay_out(std::uint32_t header_bytes, std::uint32_t magic,
                           const std::vector<Section>& sections,
                           std::map<std::int32_t, std::uint64_t>& where) {
    // Header bytes not written here stay zero until the caller patches them. The writes below
    // reach byte 19, so `header_bytes` must be at least 20.
    std::string out(header_bytes, '\0');
    put32(out, 0, magic);
    put32(out, 8, static_cast<std::uint32_t>(sections.size()));
    put32(out, 12, header_bytes);
    // The data follows the 12-byte records: a 196-byte header with 11 sections gives 196 + 132 =
    // 328. Offsets in the records count from this base, whereas `where` counts from the start of
    // the file.
    const std::uint64_t base = header_bytes + 12ULL * sections.size();
    put32(out, 16, static_cast<std::uint32_t>(base));
    std::string data;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // A record is id, start and size. The size is the one before padding: a 5-byte section is
        // recorded as 5, although the next one starts 8 bytes further on.
        std::string record;
        append32(record, static_cast<std::uint32_t>(sections[i].id));
        append32(record, static_cast<std::uint32_t>(data.size()));
        append32(record, static_cast<std::uint32_t>(sections[i].bytes.size()));
        // An id that occurs twice keeps its last offset in `where`, as the -1 fillers do.
        out += record;
        where[sections[i].id] = base + data.size();
        data += sections[i].bytes;
        // Rounds up to a multiple of 4: (5 + 3) / 4 * 4 is 8, and 8 stays 8.
        data.resize((data.size() + 3) / 4 * 4, '\0');
    }
    if (data.empty()) {
        data.assign(4, '\0');  // the data base lies inside the file
    }
    return out + data;
}

// ---- "BH" -------------------------------------------------------------------

struct StrokeFixtureEntry {
    std::vector<std::uint16_t> text;  // character indexes
    std::uint32_t frequency = 1;
    std::uint32_t bucket = 1;  // 1 to 780
};

struct StrokeFixture {
    std::vector<StrokeFixtureEntry> entries;
    std::vector<std::vector<std::uint16_t>> excluded;  // items of section 11
    std::uint32_t max_length = 16;
    bool index_sections = true;  // sections 1 to 5
    std::string image;
    std::map<std::int32_t, std::uint64_t> where;  // section id to absolute offset
    // Equals the header size that `build()` passes to lay_out, since the table follows the header
    // directly; the two must change together.
    std::uint64_t table = 196;                    // section table offset

    // Returns the member itself, so a later call changes what an earlier reference shows. `where`
    // gets the new offsets but keeps ids that the later image no longer has.
    const std::string& build() {
        // The ordered map makes lengths ascend, and entries of one length keep their order in
        // `entries`; the position k below depends on both. Pointers instead of values keep two
        // equal entries apart in `reference`.
        std::map<std::uint32_t, std::vector<const StrokeFixtureEntry*>> by_length;
        for (const auto& e : entries) {
            by_length[static_cast<std::uint32_t>(e.text.size())].push_back(&e);
        }
        std::string text, groups(16ULL * max_length, '\0'), frequencies;
        std::map<const StrokeFixtureEntry*, std::uint32_t> reference;
        for (auto& [length, list] : by_length) {
            // A 16-byte record holds count, four zero bytes, first text unit and first frequency.
            // One entry of length 1 and two of length 2 give 2, 0, 1, 1 for length 2. A length out
            // of range has no place in `groups`, but its text and frequencies are still written.
            if (length >= 1 && length <= max_length) {
                put32(groups, 16ULL * (length - 1), static_cast<std::uint32_t>(list.size()));
                put32(groups, 16ULL * (length - 1) + 8,
                      static_cast<std::uint32_t>(text.size() / 2));
                put32(groups, 16ULL * (length - 1) + 12,
                      static_cast<std::uint32_t>(frequencies.size() / 4));
            }
            for (std::uint32_t k = 0; k < list.size(); ++k) {
                for (std::uint16_t unit : list[k]->text) {
                    append16(text, unit);
                }
                append32(frequencies, list[k]->frequency);
                // Length in the top byte, position within that length below it: the second entry
                // of length 3 is 0x03000001.
                reference[list[k]] = length << 24 | k;
            }
        }
        std::vector<const StrokeFixtureEntry*> order;
        for (const auto& e : entries) {
            order.push_back(&e);
        }
        std::stable_sort(order.begin(), order.end(),
                         [](auto* a, auto* b) { return a->bucket < b->bucket; });
        std::string references, buckets;
        for (auto* e : order) {
            append32(references, reference[e]);
        }
        // Value j counts the entries whose bucket is below j, which is where bucket j starts in
        // `references`. Buckets 1, 1 and 3 give 0, 0, 2, 2, 3 and then 3 to the end. Bucket 780
        // has no following value, so the end of the list closes it.
        std::size_t p = 0;
        for (std::uint32_t j = 0; j <= 780; ++j) {
            while (p < order.size() && order[p]->bucket < j) {
                ++p;
            }
            append32(buckets, static_cast<std::uint32_t>(p));
        }
        // 12-byte records: first text unit, then the count twice. Items need 1 to `max_length`
        // units, because the offset 12 * (length - 1) is used unchecked.
        std::string exclusion_groups(12ULL * max_length, '\0'), exclusion_text;
        std::map<std::size_t, std::vector<const std::vector<std::uint16_t>*>> excluded_by_length;
        for (const auto& item : excluded) {
            excluded_by_length[item.size()].push_back(&item);
        }
        for (auto& [length, list] : excluded_by_length) {
            put32(exclusion_groups, 12 * (length - 1),
                  static_cast<std::uint32_t>(exclusion_text.size() / 2));
            put32(exclusion_groups, 12 * (length - 1) + 4, static_cast<std::uint32_t>(list.size()));
            put32(exclusion_groups, 12 * (length - 1) + 8, static_cast<std::uint32_t>(list.size()));
            for (auto* item : list) {
                for (std::uint16_t unit : *item) {
                    append16(exclusion_text, unit);
                }
            }
        }
        if (text.empty()) {
            append16(text, 0);  // section 1 is never empty in a written file
        }
        std::vector<Section> sections;
        if (index_sections) {
            sections = {{1, text}, {2, groups}, {3, buckets}, {4, references}, {5, frequencies}};
        }
        if (!excluded.empty()) {
            sections.push_back({10, exclusion_groups});
            sections.push_back({11, exclusion_text});
        }
        // At most seven sections exist by now, so the table has 11 records whatever the settings,
        // and the data base stays at 328.
        while (sections.size() < 11) {
            sections.push_back({-1, {}});
        }
        image = lay_out(196, 0x0048'0042, sections, where);
        // These fields wait until lay_out has created the header. Offsets 44 and 48 both take the
        // number of entries as listed, so an entry given twice counts as 2.
        put32(image, 32, 0x0B00'0002);
        put32(image, 44, static_cast<std::uint32_t>(entries.size()));
        put32(image, 48, static_cast<std::uint32_t>(entries.size()));
        put32(image, 52, max_length);
        return image;
    }
};

// ---- "ZY" -------------------------------------------------------------------

struct PinyinFixtureSlot {
    std::vector<std::uint16_t> text;  // empty: an empty slot
    std::uint32_t frequency = 1;
    std::uint8_t flag = 0;
};

struct PinyinFixture {
    // 0x00020001 selects the pooled form in `build()`; any other value gets the chained indexes
    // instead.
    std::uint32_t version = 0x0001'0002;
    std::array<std::vector<PinyinFixtureSlot>, 32> groups;  // groups[L - 1]: slots of length L
    std::vector<std::vector<std::uint16_t>> pool;           // pool items
    std::uint32_t index_records = 0;                        // f of section 44
    std::vector<Section> extra;                             // further sections, after the rest
    std::string image;
    std::map<std::int32_t, std::uint64_t> where;
    std::uint32_t slot_count = 0;
    std::uint32_t used_count = 0;

    // The text needs 1 to 32 units: for a longer one `at` throws std::out_of_range, and so it does
    // for an empty one, as 0 - 1 wraps to a huge index. C++17 evaluates the object of a call
    // before its arguments, so the length is read before the text is moved out.
    void add(std::vector<std::uint16_t> text, std::uint32_t frequency = 1, std::uint8_t flag = 0) {
        groups.at(text.size() - 1).push_back({std::move(text), frequency, flag});
    }
    // The slot's default frequency of 1 does not reach the image; `build()` writes 0 for an empty
    // slot.
    void add_empty(std::size_t length) { groups.at(length - 1).push_back({}); }

    // The bucket of entry e in the first index: chains of several entries
    // come from the modulus once there are more than 18,279 slots.
    static std::uint32_t first_bucket(std::uint32_t entry) { return entry % 18'279; }

    const std::string& build() {
        const bool pooled = version == 0x0002'0001;
        std::string text, slot_groups, frequencies, flags;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> used;  // entry, key
        std::uint32_t entry = 0;
        used_count = 0;
        for (std::uint32_t length = 1; length <= 32; ++length) {
            auto& slots = groups[length - 1];
            if (pooled) {
                // The pooled form puts used slots first. This reorders `groups` itself, so a test
                // that indexes it after `build()` sees the new positions.
                std::stable_partition(slots.begin(), slots.end(),
                                      [](const auto& s) { return !s.text.empty(); });
            }
            std::uint32_t used_here = 0;
            for (const auto& s : slots) {
                used_here += s.text.empty() ? 0 : 1;
            }
            // Used slots, all slots, first text unit and first entry number, written even for a
            // length without slots. They must be taken before the loop below extends `text` and
            // `entry`.
            append32(slot_groups, used_here);
            append32(slot_groups, static_cast<std::uint32_t>(slots.size()));
            append32(slot_groups, static_cast<std::uint32_t>(text.size() / 2));
            append32(slot_groups, entry);
            for (std::uint32_t i = 0; i < slots.size(); ++i, ++entry) {
                // An empty slot still takes `length` zero units, which keeps the text of slot i at
                // start + i * length.
                for (std::uint32_t u = 0; u < length; ++u) {
                    append16(text, slots[i].text.empty() ? 0 : slots[i].text[u]);
                }
                append32(frequencies, slots[i].text.empty() ? 0 : slots[i].frequency);
                flags.push_back(static_cast<char>(slots[i].flag));
                if (!slots[i].text.empty()) {
                    // `entry` runs on through all lengths, empty slots included, while i restarts
                    // for each: slot 1 of length 2 has the key 0x02000001.
                    used.emplace_back(entry, length << 24 | i);
                }
            }
            used_count += used_here;
        }
        slot_count = entry;
        if (text.empty()) {
            append16(text, 0);
        }
        std::string pool_text, pool_groups(384, '\0'), pool_header, pool_refs;
        std::map<std::size_t, std::vector<const std::vector<std::uint16_t>*>> pool_by_length;
        for (const auto& item : pool) {
            pool_by_length[item.size()].push_back(&item);
        }
        for (const auto& item : pool) {
            // Length in the top byte and first unit below it, in pool order: items of 2 and 3
            // units give 0x02000000 and 0x03000002.
            append32(pool_refs,
                     static_cast<std::uint32_t>(item.size() << 24 | pool_text.size() / 2));
            for (std::uint16_t unit : item) {
                append16(pool_text, unit);
            }
        }
        if (!pooled) {
            // The form with chains wants the pool text sorted by length, so the text gathered
            // above is dropped and written again. One item of 1 unit and two of 2 units give the
            // starts 0, 1 and 5 for lengths 1, 2 and 3.
            pool_text.clear();
            std::uint64_t start = 0;
            for (std::uint32_t length = 1; length <= 32; ++length) {
                const auto& list = pool_by_length[length];
                put32(pool_groups, 12ULL * (length - 1), static_cast<std::uint32_t>(start));
                put32(pool_groups, 12ULL * (length - 1) + 4,
                      static_cast<std::uint32_t>(list.size()));
                put32(pool_groups, 12ULL * (length - 1) + 8,
                      static_cast<std::uint32_t>(list.size()));
                for (auto* item : list) {
                    for (std::uint16_t unit : *item) {
                        append16(pool_text, unit);
                    }
                }
                start += list.size() * length;
            }
        }
        // Counted before the filler unit goes in, so an empty pool announces 0 units although
        // section 36 holds one.
        append32(pool_header, static_cast<std::uint32_t>(pool_text.size() / 2));
        append32(pool_header, static_cast<std::uint32_t>(pool_text.size() / 2));
        append32(pool_header, static_cast<std::uint32_t>(pool.size()));
        append32(pool_header, static_cast<std::uint32_t>(pool.size()));
        if (pool_text.empty()) {
            append16(pool_text, 0);
        }
        // Chains: later entries of a bucket hang behind earlier ones.
        auto chains = [&](std::uint32_t buckets, auto bucket_of) {
            // A head is the first entry of a bucket; a record is a key and the next entry.
            // 0xFFFFFFFF ends a chain, and the record of an empty slot stays FF throughout.
            std::string heads(4ULL * buckets, '\xFF'), records(8ULL * slot_count, '\xFF');
            std::vector<std::uint32_t> tail(buckets, 0xFFFF'FFFF);
            // Entries 0 and 18,279 share bucket 0 of the first index: the head becomes 0, then
            // record 0 gets 18,279 as its next entry. `tail` saves walking the chain to find its
            // end.
            for (auto [e, key] : used) {
                const std::uint32_t b = bucket_of(e, key);
                put32(records, 8ULL * e, key);
                if (tail[b] == 0xFFFF'FFFF) {
                    put32(heads, 4ULL * b, e);
                } else {
                    put32(records, 8ULL * tail[b] + 4, e);
                }
                tail[b] = e;
            }
            return std::pair{heads, records};
        };
        auto [heads1, chain1] =
            chains(18'279, [](std::uint32_t e, std::uint32_t) { return first_bucket(e); });
        // 446 buckets for each of 32 lengths make 14,272. Slot 450 of length 2 falls into 446 +
        // 450 % 446 = 450.
        auto [heads2, chain2] = chains(14'272, [](std::uint32_t, std::uint32_t key) {
            return ((key >> 24) - 1) * 446 + (key & 0xFF'FFFF) % 446;
        });
        std::string f_section;
        append32(f_section, index_records);
        std::string index_section(
            std::max<std::size_t>(8ULL * index_records, version != 0x0002'0001 ? 80'000 : 0), '\0');
        // Two keys per record, going round the used entries: 2 records over three entries take
        // keys 0, 1, 2, 0. Without used entries the section stays zero and the modulus is not
        // reached.
        for (std::uint32_t i = 0; i < 2 * index_records && !used.empty(); ++i) {
            put32(index_section, 4ULL * i, used[i % used.size()].second);
        }
        std::vector<Section> sections{{1, text},
                                      {2, slot_groups},
                                      {19, frequencies},
                                      {46, flags},
                                      {36, pool_text},
                                      {44, f_section},
                                      {45, index_section},
                                      {22, std::string(4, '\0')},
                                      {25, std::string(4, '\0')},
                                      {39, std::string(4, '\0')},
                                      {49, std::string(56, '\0')}};
        if (pooled) {
            sections.push_back({64, pool_header});
            sections.push_back({65, pool_refs});
        } else {
            sections.push_back({7, std::string(4ULL * slot_count, '\0')});
            sections.push_back({23, std::string(4, '\0')});
            sections.push_back({20, heads1});
            sections.push_back({21, chain1});
            sections.push_back({32, heads2});
            sections.push_back({33, chain2});
            sections.push_back({37, pool_groups});
        }
        // An extra section whose id is already present comes second in the table: `where` then
        // names the extra one, while `record_of` finds the first.
        sections.insert(sections.end(), extra.begin(), extra.end());
        image = lay_out(220, 0x0059'005A, sections, where);
        // The size is known only after the layout. A test that lengthens or cuts the image must
        // patch offset 4 itself if the two are to agree.
        put32(image, 4, static_cast<std::uint32_t>(image.size()));
        put32(image, 32, 0x0200'0001);
        put32(image, 36, version);
        put32(image, 168, used_count);
        put32(image, 172, slot_count);
        put32(image, 176, 32);
        return image;
    }

    // The byte offset of the section table record of `id`.
    [[nodiscard]] std::uint64_t record_of(std::uint32_t id) const {
        const auto* p = bytes_of(image);
        // Steps over 12-byte records from the end of the 220-byte header. Nothing stops it at the
        // end of the table, so the image must be built and must contain the id.
        for (std::uint64_t at = 220;; at += 12) {
            // The top byte is made unsigned before the shift, because as an int it could run into
            // the sign bit.
            const std::uint32_t value = p[at] | p[at + 1] << 8 | p[at + 2] << 16 |
                                        static_cast<std::uint32_t>(p[at + 3]) << 24;
            if (value == id) {
                return at;
            }
        }
    }

    // The byte string of a text as the reader keeps it.
    static std::string key_text(const std::vector<std::uint16_t>& units) {
        std::string out;
        for (std::uint16_t unit : units) {
            append16(out, unit);
        }
        return out;
    }
};

}  // namespace UserDictionaryTest
