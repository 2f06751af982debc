/*
 * Turns stored preference entries into one ZyConfiguration. Values pass through two small readers
 * that supply the default for a missing entry, and are then kept as read, clamped, or combined
 * into derived fields such as scheme_kind, fuzzy_flags and english_symbols. Order matters where
 * one entry sets the default or meaning of another, so the raw values are held in locals. The wubi
 * options are gathered last and normalised as one block.
 */
#include "engine/zy_configuration.h"

#include <algorithm>

#include "engine/engine_options.h"

namespace Tesselink::input_engine {

ZyConfiguration load_configuration(const ZyConfigurationSource& source) {
    ZyConfiguration c;
    const auto read = [&source](std::string_view name, int fallback) {
        return source.integer(name, fallback);
    };
    const auto read_flag = [&read](std::string_view name, bool fallback) {
        // Any non-zero integer is true. An unreadable entry arrives as 0, so it gives false even
        // where the fallback is true.
        return read(name, fallback ? 1 : 0) != 0;
    };

    const int raw_input_method_type = read("InputMethodType", 0);
    c.input_method_type = std::clamp(raw_input_method_type, 0, 1);
    const int pinyin_type = read("PinyinType", 0);
    if (raw_input_method_type > 0) {
        // Wubi takes precedence, whatever PinyinType holds.
        c.scheme_kind = 3;
    } else {
        // Any positive PinyinType means double pinyin: 1 and 5 both give 2, while 0 and -1 give 0.
        c.scheme_kind = pinyin_type <= 0 ? 0 : 2;
    }
    c.shuangpin_type = read("ShuangPinType", 3);
    // Going to an index and back replaces an unknown type with a known one, while shuangpin_type
    // keeps the stored number.
    c.shuangpin_scheme_id = shuangpin_type_at(shuangpin_type_index(c.shuangpin_type));
    c.shuangpin_super_jianpin = read_flag("ShuangPinSuperJianpinEnable", false);
    c.shuangpin_use_quanpin = read_flag("ShuangPinUseQuanpinEnable", false);
    c.shuangpin_show_quanpin = read_flag("ShuangPinShowQuanPinCompString", false);
    c.assist_code = read_flag("ShuangPinAssistCodeEnable", false);
    c.assist_code_id = read("ShuangPinAssistCodeID", 0);
    c.assist_code_mode = std::clamp(read("ShuangPinAssistCodeMode", 0), 0, 2);
    const int exchange = read("ShuangPinAssistCodeExchangeCand", 0);
    c.assist_code_exchange_candidates = exchange != 0;
    const int phrase_first = read("ShuangPinAssistCodePhraseFirst", 0);
    c.assist_code_phrase_first = phrase_first != 0;
    c.assist_code_show_tip = read_flag("ShuangpinAssistCodeShowTip", false);
    const int match_start =
        read("ShuangPinAssistCodeMatchStartPos", (exchange != 0 || phrase_first != 0) ? 2 : 1);
    // An out-of-range position falls back to 1, not to the nearest end: 7 gives 1, not 5. This
    // holds even when the default for a missing entry is 2.
    c.assist_code_match_start = (match_start >= 1 && match_start <= 5) ? match_start : 1;
    c.assist_code_match_show_count = read("ShuangPinAssistCodeMatchShowCnt", -1);
    // Only the exact text "one" sets this; a missing entry and an unreadable one both give false.
    c.assist_code_builtin_one = source.text("ShuangPinAssistCodeBuiltinMode", u"one_two") == u"one";
    c.pinyin_correct = read_flag("PinyinCorrect", true);
    // The bit set is clamped, not masked: 64 becomes 63, which turns on all six bits, and -1
    // becomes 0.
    c.pinyin_correct_rule = std::clamp(read("PinyinCorrentRule", 63), 0, 63);
    c.fuzzy_value = std::clamp(read("FuzzyValue", 0), 0, 2047);
    c.fuzzy_flags = 0;
    for (int bit = 0; bit < fuzzy_flag_count(); ++bit) {
        // The position of a stored bit selects an engine flag, whose value may differ. A
        // fuzzy_value of 5 (binary 101) combines the flags at positions 0 and 2.
        if ((c.fuzzy_value >> bit) & 1)
            c.fuzzy_flags |= static_cast<std::uint32_t>(fuzzy_flag_at(bit));
    }
    c.english_association = read_flag("EnableEnglishAssociation", true);
    c.chinese_english_mix = read_flag("EnableChineseEnglishMix", true);
    c.fuzzy_tip = read_flag("EnableFuzzyTip", false);
    c.fuzzy_smart = read_flag("EnableFuzzySmart", false);
    c.association = read_flag("EnableAssn", true);
    c.association_count = std::clamp(read("AssnNum", 2), 1, 3);
    c.association_position = std::clamp(read("AssnPos", 2), 2, 5);
    c.association_length = std::clamp(read("AssnLen", 4), 3, 5);
    c.cloud = read_flag("EnableCloud", true);
    c.neural_candidates = read_flag("EnableNeuralCandidates", true);
    c.scheme_type = std::clamp(read("SchemeType", 0), 0, 1);
    c.name_mode = read_flag("EnableNameMode", false);
    c.name_mode_value = read("NameModeValue", 0);
    c.adjust_frequency = read_flag("AdjustFreq", true);
    c.save_new_phrase = read_flag("SaveNewPhrase", false);
    c.adjust_context = read_flag("AdjustContext", true);
    c.special_phrases = read_flag("EnableSpecPhrase", true);
    const int raw_language = read("InitLanguage", 0);
    c.initial_language = std::clamp(raw_language, 0, 1);
    c.initial_full_width_symbol = std::clamp(read("InitFullWidthSymbol", 0), 0, 1);
    c.english_symbols_under_chinese = read_flag("UseEngSymbolUnderChi", false);
    // Needs the two fields set just above. With InitLanguage 1, the width setting decides: 0 gives
    // true and 1 gives false. With InitLanguage 0, UseEngSymbolUnderChi decides.
    c.english_symbols =
        raw_language > 0 ? c.initial_full_width_symbol == 0 : c.english_symbols_under_chinese;
    // The sense is inverted: the entry asks for traditional output, so 0 or less gives true and 1
    // or more gives false.
    c.simplified_output = std::clamp(read("InitTradInput", 0), 0, 1) == 0;

    ZyWubiSettings& w = c.wubi_settings;
    w.wubi_encode_scheme = read("WubiEncodeScheme", 86);
    w.wubi_use_gbk_all = read_flag("WubiUseGBKAll", true);
    w.wubi_mixed_mode = read_flag("WubiMixedMode", true);
    w.wubi_temporary_pinyin = read_flag("WubiTemporaryPinyin", false);
    w.wubi_adjust_frequency = read_flag("WubiAdjustFrequency", false);
    w.wubi_four_code_unique_commit = read_flag("WubiFourCodeUniqueCommit", true);
    w.wubi_five_code_commit = read_flag("WubiFiveCodeCommit", false);
    w.wubi_encode_suggest = read_flag("WubiEncodeSuggest", true);
    w.wubi_clear_empty_after_four = read_flag("WubiClearEmptyAfterFour", false);
    w.wubi_single_character_only = read_flag("WubiSingleCharacterOnly", false);
    w.wubi_phrase_requires_full_code = read_flag("WubiPhraseRequiresFullCode", false);
    // Must follow the last wubi read, since an option set after it would miss normalisation.
    w = normalise_wubi_options(w);
    return c;
}

}  // namespace Tesselink::input_engine
