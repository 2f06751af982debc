/*
 * Checks read_key_options through a callback that looks keys up in a map and logs each request.
 * The tests compare both the resulting ZyKeyOptions and the exact sequence of keys, because some
 * "Base" keys are requested only when earlier answers call for them. The remaining tests cover
 * defaults, per-field limits and an empty callback.
 */
#include "engine/zy_key_options.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Tesselink::input_engine {
namespace {

// Answers from a map and records every key it was asked for.
struct RecordingReader {
    std::map<std::string, int> values;
    std::vector<std::string> asked;

    KeyOptionReader reader() {
        // The callback captures this, so the RecordingReader must stay alive and in place while
        // the callback is in use. Its log then remains readable after the call.
        return [this](std::string_view key, int fallback) {
            asked.emplace_back(key);
            // The map is searched by std::string, so the view is copied into one first.
            const auto found = values.find(std::string(key));
            return found == values.end() ? fallback : found->second;
        };
    }
};

// Listed in the order of the requests. These come after the "Base" keys whatever the scheme is.
const std::vector<std::string> kKeyEntries = {
    "Key/SwitchChiEngInput", "Key/CommitChiResult",  "Key/EnableFullHalf",
    "Key/TurnPage",          "Key/Select23Item",     "Key/CommitWordByPhrase",
    "Key/QuickDelPhrase",    "Key/NumSelItem",       "Key/NumPadSelItem",
    "Key/FixPosModify",      "Key/ZhinengDunhao",    "Key/ZhinengJuhao",
    "Key/ZhinengAutoBuQi",   "Key/EnableExeSymbol",  "Key/ExeSymbolValue",
    "Key/EnableQuickSwitch", "Key/QuickSwitchValue", "Key/TouchKBDLayout",
    "Key/PageAndEnterAST",   "Key/SelectAndEnterAST"};

// Takes the list by value so that it can be extended without touching the caller's copy.
std::vector<std::string> with_base(std::vector<std::string> base) {
    base.insert(base.end(), kKeyEntries.begin(), kKeyEntries.end());
    return base;
}

TEST(ZyKeyOptions, MissingKeysGiveTheDefaults) {
    RecordingReader source;
    const ZyKeyOptions options = read_key_options(source.reader());
    EXPECT_EQ(options, ZyKeyOptions{});
    EXPECT_FALSE(options.alternate_scheme);
    EXPECT_FALSE(options.character_select);
    EXPECT_EQ(options.switch_chinese_english_key, 16);
    EXPECT_TRUE(options.commit_chinese_result);
    EXPECT_TRUE(options.full_half_switch);
    EXPECT_EQ(options.turn_page_keys, 7);
    EXPECT_EQ(options.select_second_third_keys, 2);
    EXPECT_EQ(options.quick_delete_phrase, 2);
    EXPECT_EQ(options.number_select, 1);
    EXPECT_EQ(options.smart_period, 1);
    EXPECT_EQ(options.exe_symbol_key, 90);
    EXPECT_EQ(options.quick_switch, 1);
    EXPECT_EQ(options.quick_switch_key, 222);
    // Without an alternate scheme type, the character select and input method keys are not
    // requested at all.
    EXPECT_EQ(source.asked, with_base({"Base/SchemeType"}));
}

TEST(ZyKeyOptions, CharacterSelectNeedsAlternatePinyinScheme) {
    struct Case {
        const char* name;
        std::map<std::string, int> values;
        bool alternate, character_select;
        // The conditions are tested in turn and stop at the first that fails. With CharSelect 0,
        // InputMethodType is not requested; with SchemeType 2, neither of the two is, since only 1
        // counts as alternate.
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"alternate pinyin with character select",
         {{"Base/SchemeType", 1}, {"Base/CharSelect", 1}},
         true,
         true,
         {"Base/SchemeType", "Base/CharSelect", "Base/InputMethodType"}},
        {"alternate wubi",
         {{"Base/SchemeType", 1}, {"Base/CharSelect", 1}, {"Base/InputMethodType", 1}},
         true,
         false,
         {"Base/SchemeType", "Base/CharSelect", "Base/InputMethodType"}},
        {"character select off",
         {{"Base/SchemeType", 1}, {"Base/CharSelect", 0}},
         true,
         false,
         {"Base/SchemeType", "Base/CharSelect"}},
        {"scheme type 2",
         {{"Base/SchemeType", 2}, {"Base/CharSelect", 1}},
         false,
         false,
         {"Base/SchemeType"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingReader source{c.values, {}};
        const ZyKeyOptions options = read_key_options(source.reader());
        EXPECT_EQ(options.alternate_scheme, c.alternate);
        EXPECT_EQ(options.character_select, c.character_select);
        EXPECT_EQ(source.asked, with_base(c.asked));
    }
}

TEST(ZyKeyOptions, ValuesAreConvertedAndClamped) {
    struct Case {
        const char* key;
        int value;
        // A member pointer lets one loop check a different field in each row.
        int ZyKeyOptions::*field;
        int want;
    };
    // Limits differ by field. A TurnPage of 15 is kept, but 16 returns to the default 7 instead of
    // stopping at 15. CommitWordByPhrase is held between 0 and 7, so 9 gives 7 and -1 gives 0. The
    // Chinese/English switch key, Select23Item and QuickSwitchValue pass through unchanged, even
    // at -8 or 0.
    const Case cases[] = {
        {"Key/TurnPage", 16, &ZyKeyOptions::turn_page_keys, 7},
        {"Key/TurnPage", 15, &ZyKeyOptions::turn_page_keys, 15},
        {"Key/CommitWordByPhrase", 9, &ZyKeyOptions::commit_word_by_phrase, 7},
        {"Key/CommitWordByPhrase", -1, &ZyKeyOptions::commit_word_by_phrase, 0},
        {"Key/QuickDelPhrase", 5, &ZyKeyOptions::quick_delete_phrase, 2},
        {"Key/FixPosModify", 4, &ZyKeyOptions::fix_position_modifier, 3},
        {"Key/NumPadSelItem", 2, &ZyKeyOptions::numpad_select, 1},
        {"Key/SwitchChiEngInput", 17, &ZyKeyOptions::switch_chinese_english_key, 17},
        {"Key/Select23Item", -8, &ZyKeyOptions::select_second_third_keys, -8},
        {"Key/QuickSwitchValue", 0, &ZyKeyOptions::quick_switch_key, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
        RecordingReader source{{{c.key, c.value}}, {}};
        const ZyKeyOptions options = read_key_options(source.reader());
        EXPECT_EQ(options.*c.field, c.want);
    }

    // Switches are true for any nonzero number tried here, including -1. The two set to 0 are on
    // by default, so this also proves that a stored 0 wins over the default.
    RecordingReader flags{{{"Key/PageAndEnterAST", 5},
                           {"Key/SelectAndEnterAST", -1},
                           {"Key/CommitChiResult", 0},
                           {"Key/EnableFullHalf", 0}},
                          {}};
    const ZyKeyOptions options = read_key_options(flags.reader());
    EXPECT_TRUE(options.page_and_enter);
    EXPECT_TRUE(options.select_and_enter);
    EXPECT_FALSE(options.commit_chinese_result);
    EXPECT_FALSE(options.full_half_switch);
}

TEST(ZyKeyOptions, EmptyReaderIsAProgrammingError) {
    // Calling an empty std::function throws std::bad_function_call, and read_key_options lets that
    // reach the caller instead of returning defaults.
    EXPECT_THROW((void)read_key_options(KeyOptionReader{}), std::bad_function_call);
}

}  // namespace
}  // namespace Tesselink::input_engine
