/*
 * Builds the key options by asking the reader for one preference at a time. Fallbacks come mostly
 * from a default-constructed ZyKeyOptions, so its initialisers also decide what a missing key
 * gives. Some numbers are clamped to a range, while others, key codes among them, are passed on as
 * read.
 */
#include "engine/zy_key_options.h"

#include <algorithm>

namespace Tesselink::input_engine {

ZyKeyOptions read_key_options(const KeyOptionReader& reader) {
    ZyKeyOptions o;
    const ZyKeyOptions defaults;
    // CharSelect and InputMethodType matter only for the alternate scheme, so
    // they are not even read otherwise.
    o.alternate_scheme = reader("Base/SchemeType", 0) == 1;
    // The && skips the CharSelect read outside the alternate scheme, and character_select then
    // keeps its default of false. It becomes true only with SchemeType 1, a non-zero CharSelect
    // and InputMethodType 0.
    if (o.alternate_scheme && reader("Base/CharSelect", 0) != 0) {
        o.character_select = reader("Base/InputMethodType", 0) == 0;
    }

    o.switch_chinese_english_key =
        reader("Key/SwitchChiEngInput", defaults.switch_chinese_english_key);
    o.commit_chinese_result = reader("Key/CommitChiResult", 1) != 0;
    o.full_half_switch = reader("Key/EnableFullHalf", 1) != 0;
    o.turn_page_keys = reader("Key/TurnPage", defaults.turn_page_keys);
    // A stored 16 is treated as 7, the default; other values pass unchanged, with no range check.
    if (o.turn_page_keys == 16) o.turn_page_keys = 7;
    o.select_second_third_keys = reader("Key/Select23Item", defaults.select_second_third_keys);
    // Values outside the range move to its nearer end: 9 becomes 7 and -1 becomes 0.
    o.commit_word_by_phrase =
        std::clamp(reader("Key/CommitWordByPhrase", defaults.commit_word_by_phrase), 0, 7);
    o.quick_delete_phrase =
        std::clamp(reader("Key/QuickDelPhrase", defaults.quick_delete_phrase), 0, 2);
    o.number_select = reader("Key/NumSelItem", defaults.number_select);
    o.numpad_select = std::clamp(reader("Key/NumPadSelItem", defaults.numpad_select), 0, 1);
    o.fix_position_modifier =
        std::clamp(reader("Key/FixPosModify", defaults.fix_position_modifier), 0, 3);
    o.smart_enumeration_comma = reader("Key/ZhinengDunhao", defaults.smart_enumeration_comma);
    o.smart_period = reader("Key/ZhinengJuhao", defaults.smart_period);
    o.smart_auto_complete = reader("Key/ZhinengAutoBuQi", defaults.smart_auto_complete);
    o.exe_symbol = reader("Key/EnableExeSymbol", defaults.exe_symbol);
    o.exe_symbol_key = reader("Key/ExeSymbolValue", defaults.exe_symbol_key);
    o.quick_switch = reader("Key/EnableQuickSwitch", defaults.quick_switch);
    o.quick_switch_key = reader("Key/QuickSwitchValue", defaults.quick_switch_key);
    o.touch_keyboard_layout = reader("Key/TouchKBDLayout", defaults.touch_keyboard_layout);
    o.page_and_enter = reader("Key/PageAndEnterAST", 0) != 0;
    o.select_and_enter = reader("Key/SelectAndEnterAST", 0) != 0;
    return o;
}

}  // namespace Tesselink::input_engine
