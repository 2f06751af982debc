#pragma once

// Structural reader of the engine's pinyin user dictionary ("ZY", type
// 0x02000001). Texts stay as the stored bytes (16-bit little-endian units);
// the reader checks every size against the image before reading.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dictionary/user_dictionary_entries.h"

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::uint32_t kPinyinVersionCurrent = 0x0001'0002;
inline constexpr std::uint32_t kPinyinVersionPooled = 0x0002'0001;

struct PinyinIndexRecord {
    std::uint32_t frequency = 0;
    std::uint8_t outside_pool = 0;  // 1 when the text is not a pool text
    friend bool operator==(const PinyinIndexRecord&, const PinyinIndexRecord&) = default;
};

struct PinyinDictionaryImage {
    std::uint32_t version = 0;
    std::uint32_t used_slots = 0;  // the size of `texts`, also when they were left out
    // Both left empty by a parse that was not asked to keep them.
    std::unordered_map<std::string, std::uint32_t> texts;  // every used slot
    std::unordered_set<std::string> active_texts;          // frequency not 0, or flag bit 0x40
    std::unordered_set<std::string> pool_texts;
    std::string pool_bytes;                      // section 36; empty for the pooled version
    std::string pool_table_bytes;                // section 37; empty for the pooled version
    std::vector<PinyinIndexRecord> index_order;  // active slots in first-index order
    // Filled by the staging reader from the engine's snapshot; the parser
    // leaves them empty.
    EntryMap lines;
    EntryMap user_entries;
};

// The reader's working state, shared by the two steps below.
struct PinyinReadState {
    struct Slot {
        std::string_view text;
        std::uint32_t frequency = 0;
        std::uint8_t flag = 0;
        bool used = false;
        int reached_by = 0;  // the bucket section of the last index walk that reached it
    };
    std::string_view image;
    std::uint32_t used_count = 0;
    std::uint32_t slot_count = 0;
    std::array<bool, 128> present{};
    std::array<std::string_view, 128> sections{};
    // Every slot by its entry number (the first entry of its length plus its
    // place), so that a key is found without a table of its own.
    std::vector<Slot> slots;
    std::array<std::uint32_t, 33> first_entry{};  // by length 1 to 32
    std::array<std::uint32_t, 33> slots_of{};     // by length 1 to 32
    bool keep_texts = true;
    std::vector<std::string_view> slot_texts;  // only while the texts are not kept
    PinyinDictionaryImage image_out;

    // The used slot of a key (length << 24 | slot), or null.
    [[nodiscard]] Slot* find_slot(std::uint32_t key) {
        const std::uint32_t length = key >> 24;
        const std::uint32_t place = key & 0xFF'FFFF;
        if (length < 1 || length >= first_entry.size() || place >= slots_of[length]) {
            return nullptr;
        }
        Slot& slot = slots[first_entry[length] + place];
        return slot.used ? &slot : nullptr;
    }
};

// Adds the `length` units at unit `offset` of section 36 to the pool texts;
// false for a unit 0 or above 32,025, an item outside the section, or a text
// already pooled.
[[nodiscard]] bool add_pool_text(PinyinReadState& state, std::uint64_t offset,
                                 std::uint64_t length);

// Walks every chain of a hash index: each entry at most once, each key a used
// slot reached once, and in the end every used slot reached. `records` appends
// the active slots to the index order; without it every key must sit in the
// run of buckets of its length (446 per length).
[[nodiscard]] bool verify_hash_index(PinyinReadState& state, int bucket_section, int chain_section,
                                     std::uint32_t bucket_count, bool records);

// On success moves the image read into `image`; on failure leaves it as it was.
// Without `keep_texts` the slot texts are checked the same way (none twice)
// but the item table and the active texts are left empty, which spares a
// reader that needs neither two hash tables of every text.
[[nodiscard]] bool parse_native_pinyin_dictionary(std::uint64_t size, const std::uint8_t* data,
                                                  PinyinDictionaryImage& image,
                                                  bool keep_texts = true);

}  // namespace Tesselink::Linux::UserDictionary
