/*
 * Checks a binary dictionary image in memory and extracts its texts, frequencies and index order.
 * parse_native_pinyin_dictionary validates the header, then read_sections, read_pool and
 * read_slots fill a shared PinyinReadState, and last the index keys or hash chains are checked
 * against the slots. That order matters: section bounds must be known before any table is read,
 * and slots and pool texts must be in place before verify_hash_index looks them up. A failed check
 * returns false and leaves the caller's image as it was.
 */
#include "dictionary/pinyin_dictionary_reader.h"

#include <algorithm>
#include <utility>

#include "dictionary/little_endian.h"

namespace Tesselink::Linux::UserDictionary {
namespace {

constexpr std::uint64_t kHeaderBytes = 220;
constexpr std::uint32_t kAllOnes = 0xFFFF'FFFF;
constexpr std::uint32_t kMaxUnit = 32'025;
constexpr std::uint32_t kMaxLength = 32;
constexpr std::uint32_t kMaxSlots = 1'000'000;
constexpr std::uint32_t kMaxIndexRecords = 10'000;

std::uint32_t load32(std::string_view bytes, std::uint64_t at) {
    return load_le32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
}

// Takes an index in 16-bit units, not bytes, and leaves bounds to the caller. The casts to
// unsigned stop a byte of 0x80 or more from sign-extending into the high bits; bytes 5A 59 give
// 0x595A.
std::uint32_t unit_at(std::string_view bytes, std::uint64_t unit) {
    return static_cast<std::uint8_t>(bytes[2 * unit]) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[2 * unit + 1])) << 8;
}

bool known_version(std::uint32_t version) {
    return version == 0x0000'0001 || version == 0x0001'0001 || version == kPinyinVersionCurrent ||
           version == kPinyinVersionPooled;
}

// Present and at least `bytes` long.
bool has(const PinyinReadState& state, int id, std::uint64_t bytes) {
    return state.present[id] && state.sections[id].size() >= bytes;
}

bool read_sections(PinyinReadState& state, std::uint32_t count, std::uint32_t table,
                   std::uint32_t base) {
    const std::uint64_t size = state.image.size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The caller has shown that count records of 12 bytes fit between table and base, so these
        // three loads stay inside the image.
        const std::uint64_t record = table + 12ULL * i;
        const std::uint32_t id = load32(state.image, record);
        const std::uint32_t offset = load32(state.image, record + 4);
        const std::uint32_t length = load32(state.image, record + 8);
        // The order of the tests matters: id is bounded before it indexes present, and offset
        // before it is subtracted. With size 1000, base 400 and offset 500, a length of up to 100
        // passes.
        if (id >= 128 || state.present[id] || offset % 4 != 0 || offset > size - base ||
            length > size - base - offset) {
            return false;
        }
        state.present[id] = true;
        state.sections[id] = state.image.substr(std::uint64_t{base} + offset, length);
        // Empty sections occupy nothing and may sit anywhere. Listed as a range, one at offset 40
        // would seem to overlap a section covering 0 to 100.
        if (length != 0) {
            ranges.emplace_back(offset, std::uint64_t{offset} + length);
        }
    }
    // Once sorted by start, any overlap shows up between some pair of neighbours, so one pass is
    // enough. Ranges that merely touch are accepted.
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            return false;
        }
    }
    return true;
}

bool read_pool(PinyinReadState& state, std::uint32_t version) {
    const std::string_view pool = state.sections[36];
    if (version == kPinyinVersionPooled) {
        if (!has(state, 64, 16)) {
            return false;
        }
        const std::string_view header = state.sections[64];
        const std::uint32_t used = load32(header, 0);
        const std::uint32_t capacity = load32(header, 4);
        const std::uint32_t items = load32(header, 8);
        const std::uint32_t item_capacity = load32(header, 12);
        // Section 65 must hold its full item capacity, not just the items in use, which also
        // covers the loads in the loop below.
        if (!has(state, 65, 4ULL * item_capacity) || capacity < used ||
            2ULL * capacity > pool.size() || items > item_capacity) {
            return false;
        }
        for (std::uint32_t i = 0; i < items; ++i) {
            const std::uint32_t reference = load32(state.sections[65], 4ULL * i);
            // A reference packs the length in the top 8 bits and the offset, in units, in the low
            // 24: 0x03000010 is 3 units starting at unit 16.
            const std::uint32_t length = reference >> 24;
            const std::uint32_t offset = reference & 0xFF'FFFF;
            if (length < 1 || length > kMaxLength || offset > used || used - offset < length ||
                !add_pool_text(state, offset, length)) {
                return false;
            }
        }
        return true;
    }
    const std::uint64_t v = state.slot_count;
    // The sizes of the index sections 20, 21, 32 and 33 are settled here, before verify_hash_index
    // walks them.
    if (!has(state, 7, 4 * v) || !has(state, 23, 4) || !has(state, 20, 4ULL * 18'279) ||
        !has(state, 21, 8 * v) || !has(state, 32, 4ULL * 14'272) || !has(state, 33, 8 * v) ||
        !has(state, 37, 12ULL * kMaxLength)) {
        return false;
    }
    std::uint64_t previous_end = 0;
    for (std::uint32_t length = 1; length <= kMaxLength; ++length) {
        const std::uint64_t record = 12ULL * (length - 1);
        const std::uint32_t start = load32(state.sections[37], record);
        const std::uint32_t capacity = load32(state.sections[37], record + 4);
        const std::uint32_t count = load32(state.sections[37], record + 8);
        // Computed in 64 bits so that a large capacity cannot wrap. Start 100 with capacity 10 and
        // length 3 ends at unit 130, so the next group may not start below 130; the limit is
        // doubled because the pool is measured in bytes.
        const std::uint64_t end = start + std::uint64_t{capacity} * length;
        if (count > capacity || start < previous_end || 2 * end > pool.size()) {
            return false;
        }
        for (std::uint64_t k = 0; k < count; ++k) {
            if (!add_pool_text(state, start + k * length, length)) {
                return false;
            }
        }
        previous_end = end;
    }
    state.image_out.pool_bytes.assign(pool);
    state.image_out.pool_table_bytes.assign(state.sections[37]);
    return true;
}

bool read_slots(PinyinReadState& state, std::uint32_t version) {
    const std::string_view text = state.sections[1];
    const std::string_view groups = state.sections[2];
    const std::uint32_t v = state.slot_count;
    std::uint64_t previous_end = 0;
    std::uint64_t slot_sum = 0;
    std::uint64_t used_sum = 0;
    auto& out = state.image_out;
    if (state.keep_texts) {
        out.texts.reserve(state.used_count);
        out.active_texts.reserve(state.used_count);
    } else {
        state.slot_texts.reserve(state.used_count);
    }
    state.slots.assign(v, {});
    for (std::uint32_t length = 1; length <= kMaxLength; ++length) {
        const std::uint64_t record = 16ULL * (length - 1);
        const std::uint32_t used = load32(groups, record);
        const std::uint32_t slots = load32(groups, record + 4);
        const std::uint32_t start = load32(groups, record + 8);
        const std::uint32_t first_entry = load32(groups, record + 12);
        const std::uint64_t end = start + std::uint64_t{slots} * length;
        // Entries are numbered straight through the groups: if length 1 has 5 slots, length 2 must
        // start at entry 5. Testing first_entry against v before subtracting keeps the remainder
        // from wrapping.
        if (used > slots || first_entry != slot_sum || first_entry > v || slots > v - first_entry ||
            start < previous_end || 2 * end > text.size()) {
            return false;
        }
        state.first_entry[length] = first_entry;
        state.slots_of[length] = slots;
        std::uint32_t used_here = 0;
        for (std::uint32_t i = 0; i < slots; ++i) {
            const std::uint64_t unit = start + std::uint64_t{i} * length;
            const bool is_used = unit_at(text, unit) != 0;
            // A zero first unit marks an empty slot. In this version the used slots must fill the
            // front of their group; the others may have gaps, and only the number used is compared
            // below.
            if (version == kPinyinVersionPooled && is_used != (i < used)) {
                return false;
            }
            if (!is_used) {
                continue;
            }
            // Every unit is checked, so a zero inside a used slot is refused: a text must fill the
            // whole length of its group.
            for (std::uint32_t u = 0; u < length; ++u) {
                const std::uint32_t value = unit_at(text, unit + u);
                if (value < 1 || value > kMaxUnit) {
                    return false;
                }
            }
            const std::string_view slot_text = text.substr(2 * unit, 2ULL * length);
            const std::uint64_t entry = std::uint64_t{first_entry} + i;
            // The group check keeps entry below v, and the caller has checked that section 19 has
            // four bytes and section 46 one byte per entry.
            const std::uint32_t frequency = load32(state.sections[19], 4 * entry);
            const auto flag = static_cast<std::uint8_t>(state.sections[46][entry]);
            if (!state.keep_texts) {
                state.slot_texts.push_back(slot_text);
            } else if (!out.texts.emplace(std::string(slot_text), frequency).second) {
                // A text found in two slots rejects the whole image; when texts are not kept, the
                // sort at the end does the same job.
                return false;
            } else if (frequency != 0 || (flag & 0x40) != 0) {
                // A text counts as active with a nonzero frequency or with flag bit 0x40, the same
                // test verify_hash_index uses when it fills index_order.
                out.active_texts.emplace(slot_text);
            }
            state.slots[entry] = PinyinReadState::Slot{slot_text, frequency, flag, true};
            ++used_here;
        }
        if (used_here != used) {
            return false;
        }
        previous_end = end;
        slot_sum += slots;
        used_sum += used_here;
    }
    if (slot_sum != v || used_sum != state.used_count) {
        return false;
    }
    if (!state.keep_texts) {
        auto& texts = state.slot_texts;
        std::sort(texts.begin(), texts.end());
        if (std::adjacent_find(texts.begin(), texts.end()) != texts.end()) {
            return false;
        }
    }
    out.used_slots = state.used_count;
    return true;
}

}  // namespace

bool add_pool_text(PinyinReadState& state, std::uint64_t offset, std::uint64_t length) {
    const std::string_view pool = state.sections[36];
    // Compares in whole units, and bounds offset first so that the subtraction cannot wrap.
    if (offset > pool.size() / 2 || pool.size() / 2 - offset < length) {
        return false;
    }
    for (std::uint64_t u = 0; u < length; ++u) {
        const std::uint32_t value = unit_at(pool, offset + u);
        if (value == 0 || value > kMaxUnit) {
            return false;
        }
    }
    // The result of the insertion is returned, so a text already in the pool fails just like a bad
    // range.
    return state.image_out.pool_texts.emplace(pool.substr(2 * offset, 2 * length)).second;
}

bool verify_hash_index(PinyinReadState& state, int bucket_section, int chain_section,
                       std::uint32_t bucket_count, bool records) {
    const std::string_view heads = state.sections[bucket_section];
    const std::string_view chains = state.sections[chain_section];
    const std::uint32_t v = state.slot_count;
    if (heads.size() / 4 < bucket_count || chains.size() / 8 < v) {
        return false;
    }
    std::vector<bool> visited(v, false);
    std::uint64_t reached = 0;
    const auto& pool_texts = state.image_out.pool_texts;
    for (std::uint32_t bucket = 0; bucket < bucket_count; ++bucket) {
        // Each chain entry is 8 bytes, a key and then the next entry, and all ones ends the chain.
        // Marking entries as visited refuses loops and chains that join, so the walk takes at most
        // v steps.
        for (std::uint32_t e = load32(heads, 4ULL * bucket); e != kAllOnes;) {
            if (e >= v || visited[e]) {
                return false;
            }
            visited[e] = true;
            const std::uint32_t key = load32(chains, 8ULL * e);
            PinyinReadState::Slot* slot = state.find_slot(key);
            // The mark is the section number, so a slot is refused if this index reaches it twice,
            // while the marks left by the index on section 20 do not disturb the later one on
            // section 32.
            if (slot == nullptr || slot->reached_by == bucket_section) {
                return false;
            }
            // Buckets come in blocks of 446, and the key's top byte must name its block: bucket
            // 900 gives 900 / 446 + 1 = 3. The 14,272 buckets make exactly 32 blocks.
            if (!records && (key >> 24) != bucket / 446 + 1) {
                return false;
            }
            slot->reached_by = bucket_section;
            ++reached;
            if (records && (slot->frequency != 0 || (slot->flag & 0x40) != 0)) {
                const bool pooled =
                    !pool_texts.empty() && pool_texts.contains(std::string(slot->text));
                // Appended in the order the chains are walked, bucket by bucket, with 0 for a text
                // that is also in the pool and 1 otherwise.
                state.image_out.index_order.push_back(
                    {slot->frequency, static_cast<std::uint8_t>(pooled ? 0 : 1)});
            }
            e = load32(chains, 8ULL * e + 4);
        }
    }
    // No slot is counted twice, so a shortfall means that some used slot is on no chain.
    return reached == state.used_count;
}

bool parse_native_pinyin_dictionary(std::uint64_t size, const std::uint8_t* data,
                                    PinyinDictionaryImage& image, bool keep_texts) {
    // The highest header field read below ends at byte 180, so this minimum covers them all.
    if (size < kHeaderBytes || data == nullptr) {
        return false;
    }
    PinyinReadState state;
    state.keep_texts = keep_texts;
    state.image = std::string_view(reinterpret_cast<const char*>(data), size);
    const std::string_view header = state.image;
    const std::uint32_t count = load32(header, 8);
    const std::uint32_t table = load32(header, 12);
    const std::uint32_t base = load32(header, 16);
    const std::uint32_t version = load32(header, 36);
    state.used_count = load32(header, 168);
    state.slot_count = load32(header, 172);
    // The stored size is 32 bits wide, so an image of 4 GiB or more cannot match. Testing base
    // against table first keeps the difference from wrapping; table 220 and base 580 leave room
    // for 360 / 12 = 30 records.
    if (load32(header, 0) != 0x0059'005A || load32(header, 4) != size || count > 128 ||
        table < kHeaderBytes || table % 4 != 0 || base < table || base > size || base % 4 != 0 ||
        (base - table) / 12 < count || load32(header, 32) != 0x0200'0001 ||
        !known_version(version) || state.used_count > state.slot_count ||
        state.slot_count > kMaxSlots || load32(header, 176) != kMaxLength) {
        return false;
    }
    state.image_out.version = version;
    if (!read_sections(state, count, table, base)) {
        return false;
    }
    const std::uint64_t v = state.slot_count;
    // These minimum sizes let read_slots load without checks of its own. Sections 1 and 36 need
    // only be present, since the ranges that point into them are compared with their real sizes
    // later.
    if (!state.present[1] || !has(state, 2, 16ULL * kMaxLength) || !has(state, 19, 4 * v) ||
        !has(state, 46, v) || !state.present[36] || !has(state, 44, 4) || !has(state, 22, 4) ||
        !has(state, 25, 4) || !has(state, 39, 4) || !has(state, 49, 56)) {
        return false;
    }
    const std::uint32_t records = load32(state.sections[44], 0);
    // A record is two 32-bit keys, 8 bytes. The current version must carry room for all 10,000
    // records, 80,000 bytes, however few are in use.
    if (!state.present[45] || 8ULL * records > state.sections[45].size() ||
        records > kMaxIndexRecords ||
        (version == kPinyinVersionCurrent && state.sections[45].size() < 80'000)) {
        return false;
    }
    if (!read_pool(state, version) || !read_slots(state, version)) {
        return false;
    }
    if (version == kPinyinVersionPooled) {
        // Both keys of each record must lead to a slot; one that does not rejects the image.
        for (std::uint64_t i = 0; i < 2ULL * records; ++i) {
            if (state.find_slot(load32(state.sections[45], 4 * i)) == nullptr) {
                return false;
            }
        }
    } else if (!verify_hash_index(state, 20, 21, 18'279, true) ||
               !verify_hash_index(state, 32, 33, 14'272, false)) {
        return false;
    }
    image = std::move(state.image_out);
    return true;
}

}  // namespace Tesselink::Linux::UserDictionary
