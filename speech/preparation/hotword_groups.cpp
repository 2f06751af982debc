/*
 * Reads stored hotword groups from JSON and merges them with the built-in ones. Reading leaves the
 * switch, scope and application list unset when they are absent, so that resolving can tell a
 * stored override from a missing value. The resolved list has the built-in groups first, in table
 * order, then the acceptable user groups; stored words pass the same normalization in both cases.
 * The variant conversions at the end give the field reading its common rules for JSON types.
 */
#include "speech/preparation/hotword_groups.h"

#include <cmath>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "common/json_values.h"
#include "common/unicode_space.h"
#include "speech/preparation/speech_skills.h"
#include "speech/preparation/speech_unicode.h"
#include "speech/preparation/text_utilities.h"

namespace Tesselink::Asr {
namespace {

constexpr std::u16string_view kDevelopmentWords =
    u"GitHub|GitLab|Git|VS Code|Cursor|Xcode|IntelliJ IDEA|Android Studio|TypeScript|"
    u"JavaScript|Python|Java|Kotlin|Swift|C++|CMake|Qt|QML|React|Vue|Flutter|Node.js|npm|"
    u"pnpm|Docker|Kubernetes|Redis|MySQL|PostgreSQL|SQLite|GraphQL|JSON|YAML|WebSocket|API|"
    u"SDK|HTTP|HTTPS";
constexpr std::u16string_view kAiWords =
    u"OpenAI|ChatGPT|GPT|Claude|Gemini|DeepSeek|Qwen|通义千问|豆包|文心一言|Kimi|智谱|GLM|"
    u"Llama|Mistral|Ollama|Hugging Face|PyTorch|TensorFlow|Transformer|LLM|RAG|MCP|Agent|"
    u"Prompt|Token|Embedding|LoRA|Stable Diffusion|ComfyUI|Whisper|FunASR";

// Keys with this prefix are reserved: a stored group that uses one can override the built-in group
// of that key but never adds a group of its own.
constexpr std::u16string_view kBuiltinPrefix = u"builtin-";
// The key and word limits count UTF-16 units, so a character outside the BMP takes two.
constexpr std::size_t kMaxKeyUnits = 64;
constexpr std::size_t kMaxWordUnits = 64;
constexpr std::size_t kMaxWords = 500;

std::u16string text_of(const nlohmann::json& value) {
    return ini_variant_from_json_scalar(value).text;
}

// A stored switch: any non-zero floating number is on, otherwise the variant's boolean.
bool stored_flag(const nlohmann::json& value) {
    if (value.is_number_float()) return value.get<double>() != 0.0;
    const Storage::IniVariant variant = ini_variant_from_json(value);
    // A value that yields no scalar reads as off.
    return variant.scalar && variant.scalar->boolean;
}

bool is_key_unit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'-';
}

}  // namespace

// Built once, on first use, and kept until the process exits. Resolved entries refer to it by
// position, so the order of the rows matters.
const std::vector<BuiltinHotwordGroup>& builtin_hotword_groups() {
    static const std::vector<BuiltinHotwordGroup> table = {
        {u"builtin-development", "软件开发", split_vocabulary(kDevelopmentWords)},
        {u"builtin-ai", "AI 常用词", split_vocabulary(kAiWords)},
    };
    return table;
}

// Keeps empty pieces and does not trim: "a|b|" gives "a", "b" and an empty piece, and empty text
// gives one empty piece.
std::vector<std::u16string> split_vocabulary(std::u16string_view text) {
    std::vector<std::u16string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find(u'|', start);
        if (bar == std::u16string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, bar - start));
        start = bar + 1;
    }
}

StoredHotwordGroup read_hotword_group(std::u16string key, std::string_view utf8) {
    StoredHotwordGroup group;
    group.key = std::move(key);
    const std::optional<nlohmann::json> document = JsonValues::parse_object_utf8(utf8, false);
    // Unreadable JSON leaves a group with just its key. As a user group it is skipped later,
    // because its id does not match the key.
    if (!document) return group;
    group.id = text_of(member_or_null(*document, "id"));
    group.name = text_of(member_or_null(*document, "name"));
    // Presence is tested first, so that a stored false stays distinct from no stored value.
    if (has_object_member(*document, "enabled"))
        group.enabled = stored_flag(member_or_null(*document, "enabled"));
    if (has_object_member(*document, "scope"))
        group.scope = ini_variant_from_json(member_or_null(*document, "scope")).text;
    if (has_object_member(*document, "apps"))
        group.apps = ini_variant_from_json(member_or_null(*document, "apps")).items;
    group.words_customized = stored_flag(member_or_null(*document, "words_customized"));
    group.words = ini_variant_from_json(member_or_null(*document, "words")).items;
    return group;
}

bool valid_group_key(std::u16string_view key) {
    // One trailing newline is tolerated and not counted. Only the local view is shortened; the
    // caller's key keeps it.
    if (!key.empty() && key.back() == u'\n') key.remove_suffix(1);
    if (key.empty() || key.size() > kMaxKeyUnits) return false;
    for (const char16_t unit : key) {
        if (!is_key_unit(unit)) return false;
    }
    return true;
}

// Status 0 means success, 1 a control or format character, 2 a word that is too long and 3 too
// many words. A failure returns no words at all, so callers never see a partial list.
HotwordWordList normalize_hotword_words(const std::vector<std::u16string>& words,
                                        const PreparationUnicode& unicode,
                                        const ControlOrFormatPredicate& is_control_or_format) {
    // Checked up front, so that a missing predicate is reported even when there are no words to
    // test.
    if (!is_control_or_format)
        throw std::invalid_argument("Unicode control/format facility required");
    HotwordWordList result;
    std::unordered_set<std::u16string> seen;
    for (const std::u16string& word : words) {
        // Looks at the raw word, before white space is collapsed; otherwise a flagged character
        // that also counts as space would vanish unnoticed.
        for (const char16_t unit : word) {
            if (is_control_or_format(unit)) return {1, {}};
        }
        std::u16string collapsed = collapse_unicode_space(unicode.normalize_nfc(word));
        if (collapsed.empty()) continue;
        if (collapsed.size() > kMaxWordUnits) return {2, {}};
        // Duplicates are compared without regard to case and the first spelling stays: "Git"
        // followed by "git" keeps "Git".
        if (!seen.insert(unicode.fold_case(collapsed)).second) continue;
        result.words.push_back(std::move(collapsed));
        // Blank words and duplicates are already gone here, so it is the 501st distinct word that
        // fails the list.
        if (result.words.size() > kMaxWords) return {3, {}};
    }
    return result;
}

std::vector<ResolvedHotwordGroup> resolve_hotword_groups(
    const std::vector<StoredHotwordGroup>& stored_groups, const PreparationUnicode& unicode,
    const ControlOrFormatPredicate& is_control_or_format) {
    std::vector<ResolvedHotwordGroup> result;
    const std::vector<BuiltinHotwordGroup>& builtins = builtin_hotword_groups();
    // Each built-in group gets an entry whether or not a stored group overrides it.
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        ResolvedHotwordGroup entry;
        entry.builtin_index = i;
        entry.builtin = true;
        entry.group.provided = true;
        entry.group.scope = u"global";
        entry.group.words = builtins[i].words;
        // The first stored group with the built-in key wins; the break below ignores later ones.
        for (std::size_t j = 0; j < stored_groups.size(); ++j) {
            const StoredHotwordGroup& stored = stored_groups[j];
            if (stored.key != builtins[i].id) continue;
            entry.user_index = static_cast<std::int64_t>(j);
            if (stored.enabled) entry.group.enabled = *stored.enabled;
            if (stored.scope) entry.group.scope = *stored.scope;
            if (stored.apps) entry.group.apps = *stored.apps;
            if (stored.words_customized) {
                HotwordWordList list =
                    normalize_hotword_words(stored.words, unicode, is_control_or_format);
                // If the customized words are refused, the built-in words stay and the entry is
                // not marked as customized. An empty list is accepted and leaves the group without
                // words.
                if (list.status == 0) {
                    entry.group.words = std::move(list.words);
                    entry.words_customized = true;
                }
            }
            break;
        }
        result.push_back(std::move(entry));
    }
    for (std::size_t j = 0; j < stored_groups.size(); ++j) {
        const StoredHotwordGroup& stored = stored_groups[j];
        if (!valid_group_key(stored.key)) continue;
        if (stored.key.starts_with(kBuiltinPrefix)) continue;
        // The id inside the JSON has to repeat the key the group was stored under.
        if (stored.id != stored.key) continue;
        if (trim_unicode_space(stored.name).empty()) continue;
        HotwordWordList list = normalize_hotword_words(stored.words, unicode, is_control_or_format);
        // One bad word drops the whole user group, which has no default words to fall back on.
        if (list.status != 0) continue;
        ResolvedHotwordGroup entry;
        entry.user_index = static_cast<std::int64_t>(j);
        entry.group.enabled = stored.enabled.value_or(false);
        entry.group.scope = stored.scope.value_or(u"");
        entry.group.apps = stored.apps.value_or(std::vector<std::u16string>{});
        entry.group.words = std::move(list.words);
        result.push_back(std::move(entry));
        // The built-in entries are already in the result, so they count toward the limit too.
        if (result.size() >= kMaxHotwordGroups) break;
    }
    return result;
}

Storage::IniVariant ini_variant_from_json_scalar(const nlohmann::json& value) {
    if (value.is_string()) {
        // Strings in the parsed document hold their UTF-16 units in hex form; one that cannot be
        // decoded becomes empty text.
        return Storage::IniVariant::from_string(
            JsonValues::units_of_hex(value.get_ref<const std::string&>()).value_or(u""));
    }
    if (value.is_boolean()) return Storage::IniVariant::from_bool(value.get<bool>());
    // Must come before the next test: is_number_integer is also true for unsigned values, and
    // those above the signed range would not survive it.
    if (value.is_number_unsigned())
        return Storage::IniVariant::from_integer(value.get<std::uint64_t>(), 0);
    if (value.is_number_integer()) {
        // A negative number is passed on as its two's complement bits: -1 becomes
        // 18446744073709551615.
        return Storage::IniVariant::from_integer(
            static_cast<std::uint64_t>(value.get<std::int64_t>()), 4);
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Within ±9.2e18 the integral value fits a signed 64-bit integer exactly.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.2e18) {
            // Makes 3.0 the integer 3, while 3.5 stays a double. The cast goes through the signed
            // type because converting a negative double straight to an unsigned one is undefined.
            return Storage::IniVariant::from_integer(
                static_cast<std::uint64_t>(static_cast<std::int64_t>(number)), 4);
        }
        return Storage::IniVariant::from_double(number);
    }
    // Null, arrays and objects end here as a default variant.
    return {};
}

Storage::IniVariant ini_variant_from_json(const nlohmann::json& value) {
    if (!value.is_array()) return ini_variant_from_json_scalar(value);
    // An array fills only the items, one for each element in order. An element that is not a
    // scalar adds the text of a default variant instead of being left out.
    Storage::IniVariant list;
    list.items.reserve(value.size());
    for (const nlohmann::json& element : value)
        list.items.push_back(ini_variant_from_json_scalar(element).text);
    return list;
}

}  // namespace Tesselink::Asr
