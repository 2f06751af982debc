/*
 * Checks how a shuangpin scheme becomes two lookup tables, by_syllable (spelling to key codes) and
 * by_code (key code to spellings), and how typed keys are decoded back into spellings. A scheme
 * comes either from a builtin id, whose items are ignored, or from a scheme text that is parsed,
 * converted to the engine's fixed-width items and passed under id 10. Expected lists are compared
 * element by element, so the order of codes and spellings is part of the contract.
 */
#include "engine/phrase_scheme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/builtin_shuangpin_schemes.h"
#include "engine/shuangpin_scheme_text.h"
#include "engine/zy_encode_items.h"

namespace Tesselink::input_engine {
namespace {

using Spellings = std::vector<std::string>;
using Item = ZY_W::_ZY_PINYIN_SHUANGPIN_ENCODE_ITEM;

// Uses EXPECT because a function that returns a value cannot hold a fatal ASSERT; after a failed
// parse the caller still goes on with the entries read so far.
std::vector<Item> items_of(int id) {
    const auto scheme = parse_shuangpin_scheme(builtin_shuangpin_text(id));
    EXPECT_TRUE(scheme.ok) << scheme.message;
    return make_encode_items(scheme.entries);
}

TEST(PhraseScheme, XiaoheKeysDecodeToSpellings) {
    const PhraseScheme xiaohe = make_phrase_scheme(8, {});
    struct Case {
        const char* keys;
        Spellings want;
    };
    // Separators are dropped before the keys are cut into pairs, so 'n'ihc' becomes ni + hc. Three
    // pairs decode and four do not, although each pair of nihcuiaa is a code by itself. The
    // spellings are combinations of initial and final, not real syllables only: vs gives zhiong as
    // well as zhong.
    const Case cases[] = {
        {"nihc", {"nihao"}},
        {"ni'hc", {"nihao"}},
        {"'n'ihc'", {"nihao"}},
        {"aa", {"a"}},
        {"ui", {"shi"}},
        {"vs", {"zhiong", "zhong"}},
        {"a", {}},
        {"", {}},
        {"''", {}},
        {"nihcui", {"nihaoshi"}},
        {"nihcuiw", {}},  // seven keys
        {"nihcuiaa", {}},
        {"aq", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(decode_shuangpin_keys(xiaohe, c.keys), c.want);
    }
}

TEST(PhraseScheme, SeparatedKeysDecodeSegmentBySegment) {
    const PhraseScheme xiaohe = make_phrase_scheme(8, {});
    struct Case {
        const char* keys;
        Spellings want;
    };
    // Here a separator ends a segment and each segment must be exactly one code, so nihc fails
    // although the test above decodes the same keys. Empty segments are skipped, and vs'ui
    // multiplies two spellings by one.
    const Case cases[] = {
        {"ni'hc", {"nihao"}},
        {"ni''hc'", {"nihao"}},
        {"vs'ui", {"zhiongshi", "zhongshi"}},
        {"nihc", {}},  // one segment that is no code
        {"ni'h", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(decode_separated_shuangpin_keys(xiaohe, c.keys), c.want);
    }
}

TEST(PhraseScheme, CustomItemsGainMissingSingleLetterInitials) {
    std::vector<Item> items = items_of(10);
    const PhraseScheme custom = make_phrase_scheme(10, items);
    // The text of id 10 defines only zh, ch and sh as initials, so ba is found only because b was
    // mapped to itself.
    EXPECT_EQ(custom.by_syllable.at("ba"), (Spellings{"ba"}));
    EXPECT_EQ(custom.by_syllable.at("zhang"), (Spellings{"vg"}));
    EXPECT_EQ(decode_shuangpin_keys(custom, "bapb"), (Spellings{"bapun"}));

    // An initial b typed with p replaces the added identity mapping.
    items.push_back(make_encode_item({"b", "p", kShuangpinInitial}));
    const PhraseScheme moved = make_phrase_scheme(10, items);
    EXPECT_EQ(moved.by_syllable.at("ba"), (Spellings{"pa"}));
    // The key p now stands for both b and p, so pa decodes to two syllables, while ba has lost its
    // only code and disappears as a key.
    EXPECT_EQ(moved.by_code.at("pa"), (Spellings{"ba", "pa"}));
    EXPECT_EQ(moved.by_code.count("ba"), 0u);
}

TEST(PhraseScheme, WholeSyllablesReplaceTheirCombinations) {
    const PhraseScheme daniu = make_phrase_scheme(10, items_of(201));
    // The whole-syllable entry po=pe takes the place of p + o in both directions: po is no longer
    // typed as po, and those keys decode to puo alone. The keys pe keep their ordinary reading
    // next to the new one.
    EXPECT_EQ(daniu.by_syllable.at("po"), (Spellings{"pe"}));
    EXPECT_EQ(daniu.by_code.at("pe"), (Spellings{"pe", "po"}));
    EXPECT_EQ(daniu.by_code.at("po"), (Spellings{"puo"}));
    // sh has two keys, so shi has two codes, in entry order.
    EXPECT_EQ(daniu.by_syllable.at("shi"), (Spellings{"ui", "vi"}));
    EXPECT_EQ(daniu.by_syllable.at("a"), (Spellings{"ea"}));
}

TEST(PhraseScheme, UnknownIdsGiveEmptyMaps) {
    for (int id : {0, 2, 11, 201}) {
        SCOPED_TRACE(id);
        // Valid items do not help an id other than 10: even 201, which has a builtin text, must
        // have its items passed under 10, as in the test above.
        const PhraseScheme scheme = make_phrase_scheme(id, items_of(202));
        EXPECT_TRUE(scheme.by_syllable.empty());
        EXPECT_TRUE(scheme.by_code.empty());
    }
}

TEST(PhraseScheme, BuiltinIdsIgnoreTheItems) {
    const PhraseScheme with_items = make_phrase_scheme(3, items_of(8));
    const PhraseScheme plain = make_phrase_scheme(3, {});
    EXPECT_EQ(with_items.by_syllable, plain.by_syllable);
    EXPECT_EQ(plain.by_syllable.at("zhang"), (Spellings{"ah"}));
}

TEST(PhraseScheme, EncodeItemsCarryAtMostSevenAndThreeBytes) {
    // Text has eight bytes and keys four, the last of each kept zero, so ten letters shrink to
    // seven and four keys to three. The kind is clamped to 0..3: 9 becomes 3 and -4 becomes 0.
    const Item item = make_encode_item({"abcdefghij", "wxyz", 9});
    EXPECT_EQ(std::string(item.text, sizeof(item.text)), std::string("abcdefg\0", 8));
    EXPECT_EQ(std::string(item.keys, sizeof(item.keys)), std::string("wxy\0", 4));
    EXPECT_EQ(item.kind, 3);
    EXPECT_EQ(make_encode_item({"ang", "h", -4}).kind, 0);

    const Item small = make_encode_item({"zh", "v", kShuangpinInitial});
    EXPECT_EQ(std::string(small.text, sizeof(small.text)), std::string("zh\0\0\0\0\0\0", 8));
    EXPECT_EQ(std::string(small.keys, sizeof(small.keys)), std::string("v\0\0\0", 4));

    // Full-width fields from outside are read without a terminator.
    Item full{};
    // Both copies fill their field to the last byte, so a reader that looked for a terminator
    // would run on into the next field.
    std::memcpy(full.text, "zhuangzh", 8);
    std::memcpy(full.keys, "abcd", 4);
    full.kind = kShuangpinWholeSyllable;
    const PhraseScheme scheme = make_phrase_scheme(10, {full});
    EXPECT_EQ(scheme.by_syllable.at("zhuangzh"), (Spellings{"abcd"}));
}

TEST(PhraseScheme, AppendUniqueKeepsFirstOccurrence) {
    Spellings list;
    append_unique(list, "a");
    append_unique(list, "b");
    append_unique(list, "a");
    EXPECT_EQ(list, (Spellings{"a", "b"}));
}

}  // namespace
}  // namespace Tesselink::input_engine
