/*
 * Builds two lookup maps between syllables and the keys that type them, then uses the
 * code-to-syllable map to expand typed keys into every spelling they can stand for. Construction
 * turns entries into fixed-size items, combines initials with finals, lets whole-syllable items
 * override those combinations, and inverts the result. One decoder tries every split of
 * unseparated keys recursively; the other takes the splits from apostrophes. Both only read the
 * finished scheme.
 */
#include "engine/phrase_scheme.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "engine/builtin_shuangpin_schemes.h"
#include "engine/shuangpin_scheme_text.h"
#include "engine/zy_encode_items.h"

namespace Tesselink::input_engine {
namespace {

using Item = ZY_W::_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM;

constexpr std::string_view kSingleLetterInitials = "bpmfdtnlgkhjqxrzcswy";
// Three syllables of at most two keys each.
constexpr std::size_t kMostKeys = 6;
constexpr int kMostPieces = 3;

// Items from outside need not be zero-terminated.
std::string field_text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string item_text(const Item& item) {
    return field_text(item.text, sizeof(item.text));
}
std::string item_keys(const Item& item) {
    return field_text(item.keys, sizeof(item.keys));
}

// Valid for ids 3 to 9 only, since the id is turned into an index without a check: id 3 is table
// 0, id 9 is table 6. The tables are built at the first call and kept for the life of the process.
const std::vector<Item>& builtin_items(int id) {
    static const std::vector<std::vector<Item>> tables = [] {
        std::vector<std::vector<Item>> built;
        for (int scheme = 3; scheme <= 9; ++scheme) {
            built.push_back(
                make_encode_items(parse_shuangpin_scheme(builtin_shuangpin_text(scheme)).entries));
        }
        return built;
    }();
    return tables[static_cast<std::size_t>(id - 3)];
}

// Depth-first search that tries a one-key code before a two-key code at every position. If "a",
// "b" and "ab" are all codes, the keys "ab" yield the spellings of a+b first and those of "ab"
// second.
void split_keys(const PhraseScheme& scheme, std::string_view keys, int pieces,
                const std::string& spelling, std::vector<std::string>& out) {
    if (keys.empty()) {
        append_unique(out, spelling);
        return;
    }
    // Comes after the test for empty keys, so a split that uses up the keys with its third
    // syllable still counts.
    if (pieces == kMostPieces) return;
    for (std::size_t length = 1; length <= 2 && length <= keys.size(); ++length) {
        const auto found = scheme.by_code.find(std::string(keys.substr(0, length)));
        if (found == scheme.by_code.end()) continue;
        for (const auto& syllable : found->second) {
            split_keys(scheme, keys.substr(length), pieces + 1, spelling + syllable, out);
        }
    }
}

}  // namespace

Item make_encode_item(const ShuangpinEntry& entry) {
    Item item{};
    // Copies at most size - 1 bytes into a zeroed item, so the field stays zero-terminated and
    // longer text is cut.
    std::memcpy(item.text, entry.text.data(), std::min(entry.text.size(), sizeof(item.text) - 1));
    std::memcpy(item.keys, entry.code.data(), std::min(entry.code.size(), sizeof(item.keys) - 1));
    item.kind = std::clamp<std::int32_t>(entry.kind, kShuangpinInitial, kShuangpinWholeSyllable);
    return item;
}

std::vector<Item> make_encode_items(const std::vector<ShuangpinEntry>& entries) {
    std::vector<Item> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) items.push_back(make_encode_item(entry));
    return items;
}

PhraseScheme make_phrase_scheme(int id, std::vector<Item> items) {
    PhraseScheme scheme;
    if (id >= 3 && id <= 9) {
        items = builtin_items(id);
    } else if (id == 10) {
        for (char letter : kSingleLetterInitials) {
            const std::string text(1, letter);
            // An initial that the scheme defines keeps its own keys; the letter itself is added
            // only where no such item exists.
            const bool present = std::any_of(items.begin(), items.end(), [&](const Item& item) {
                return item.kind == kShuangpinInitial && item_text(item) == text;
            });
            if (!present) items.push_back(make_encode_item({text, text, kShuangpinInitial}));
        }
    } else {
        return scheme;
    }

    for (const auto& item : items) {
        if (item.kind == kShuangpinZeroInitialSyllable) {
            scheme.by_syllable[item_text(item)].push_back(item_keys(item));
        } else if (item.kind == kShuangpinInitial) {
            const std::string initial_keys = item_keys(item);
            if (initial_keys.empty()) continue;
            for (const auto& final_item : items) {
                if (final_item.kind != kShuangpinFinal) continue;
                const std::string final_keys = item_keys(final_item);
                if (final_keys.empty()) continue;
                // Only the first key of each part is used. An initial "zh" on "v" and a final
                // "ong" on "s" give "zhong" the code "vs". Every initial meets every final,
                // including pairs that are not real syllables.
                scheme.by_syllable[item_text(item) + item_text(final_item)].push_back(
                    std::string{initial_keys.front(), final_keys.front()});
            }
        }
    }
    std::set<std::string> replaced;
    for (const auto& item : items) {
        if (item.kind != kShuangpinWholeSyllable) continue;
        const std::string syllable = item_text(item);
        auto& codes = scheme.by_syllable[syllable];
        // The first whole-syllable item for a syllable discards its combined codes; further items
        // for it add alternatives. This needs a pass of its own after the combinations, or codes
        // added later would survive.
        if (replaced.insert(syllable).second) codes.clear();
        codes.push_back(item_keys(item));
    }
    // Inverts the map. Walking it in key order is what puts the syllables of each code in byte
    // order.
    for (const auto& [syllable, codes] : scheme.by_syllable) {
        for (const auto& code : codes) append_unique(scheme.by_code[code], syllable);
    }
    return scheme;
}

std::vector<std::string> decode_shuangpin_keys(const PhraseScheme& scheme, std::string keys) {
    std::erase(keys, '\'');
    std::vector<std::string> out;
    if (keys.empty() || keys.size() > kMostKeys) return out;
    split_keys(scheme, keys, 0, std::string(), out);
    return out;
}

std::vector<std::string> decode_separated_shuangpin_keys(const PhraseScheme& scheme,
                                                         std::string_view keys) {
    if (keys.empty()) return {};
    // One empty spelling seeds the product; with an empty list the loops below would never produce
    // anything.
    std::vector<std::string> spellings{std::string()};
    while (true) {
        const auto apostrophe = keys.find('\'');
        const auto segment = keys.substr(0, apostrophe);
        // Leading, trailing and doubled apostrophes make empty segments, which are passed over.
        if (!segment.empty()) {
            const auto found = scheme.by_code.find(std::string(segment));
            // One unknown segment voids the whole input, even if the earlier ones were found.
            if (found == scheme.by_code.end()) return {};
            std::vector<std::string> extended;
            // Every spelling so far is extended by every syllable of the segment: two spellings
            // and three syllables give up to six, in that order.
            for (const auto& spelling : spellings) {
                for (const auto& syllable : found->second) {
                    append_unique(extended, spelling + syllable);
                }
            }
            spellings = std::move(extended);
        }
        if (apostrophe == std::string_view::npos) break;
        keys.remove_prefix(apostrophe + 1);
    }
    return spellings;
}

void append_unique(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

PhraseScheme phrase_scheme_of(int id, const std::vector<ShuangpinEntry>& entries) {
    return make_phrase_scheme(id, make_encode_items(entries));
}

}  // namespace Tesselink::input_engine
