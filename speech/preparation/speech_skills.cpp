/*
 * Turns the bytes of a skill catalog into SpeechSkill records, or into nothing as soon as one rule
 * fails. parse_speech_skill_catalog checks the document's frame, lines up pointers to the entries
 * with the clean-up skill first, and passes them one by one to read_skill. A set of ids travels
 * along with those calls, so a later entry can be refused for repeating an earlier one. The parsed
 * document holds its strings in hex form, so names are converted by member_key before a lookup and
 * values by text_of before a test. Only the icon and the colour are lenient: a bad one is replaced
 * by a default.
 */
#include "speech/preparation/speech_skills.h"

#include <algorithm>
#include <set>

#include "common/json_values.h"
#include "common/unicode_space.h"
#include "common/utf8.h"

namespace Tesselink::Asr {
namespace {

// The limits count UTF-16 units, not characters, so a character outside the Basic Multilingual
// Plane uses two. kMaxExampleUnits bounds both the original text and the text of each result
// section.
constexpr std::size_t kMaxSkills = 128;
constexpr std::size_t kMaxIdUnits = 64;
constexpr std::size_t kMaxTitleUnits = 80;
constexpr std::size_t kMaxDescriptionUnits = 500;
constexpr std::size_t kMaxExampleUnits = 8000;
constexpr std::size_t kMaxTags = 6;
constexpr std::size_t kMaxTagUnits = 32;
constexpr std::size_t kMaxSections = 20;
constexpr std::size_t kMaxLabelUnits = 80;
constexpr std::u16string_view kDefaultIcon = u"skill_vibe.svg";
constexpr std::u16string_view kDefaultColor = u"#4F8CFF";

constexpr std::string_view kSchemaVersion = "schema_version";
constexpr std::string_view kTextCleanup = "text_cleanup";
constexpr std::string_view kItems = "items";
constexpr std::string_view kId = "id";
constexpr std::string_view kTitle = "title";
constexpr std::string_view kDescription = "description";
constexpr std::string_view kOriginal = "original";
constexpr std::string_view kDefaultEnabled = "default_enabled";
constexpr std::string_view kTags = "tags";
constexpr std::string_view kResult = "result";
constexpr std::string_view kAvailable = "available";
constexpr std::string_view kUnavailableReason = "unavailable_reason";
constexpr std::string_view kIcon = "icon";
constexpr std::string_view kColor = "color";

// Gives nothing for a value that is no string, so callers can tell a missing or mistyped member
// from an empty text.
std::optional<std::u16string> text_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return JsonValues::units_of_hex(value.get_ref<const std::string&>());
}

bool non_blank(std::u16string_view text) {
    return !trim_unicode_space(text).empty();
}

// Patterns disregard one final line feed.
std::u16string_view without_final_line_feed(std::u16string_view text) {
    // Only the local view shrinks: the caller's string keeps its line feed. One is dropped, so a
    // text ending in two still fails the character tests.
    if (!text.empty() && text.back() == u'\n') text.remove_suffix(1);
    return text;
}

bool is_lower(char16_t c) {
    return c >= u'a' && c <= u'z';
}
bool is_digit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool is_letter(char16_t c) {
    return is_lower(c) || (c >= u'A' && c <= u'Z');
}
bool is_hex(char16_t c) {
    return is_digit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// A lower-case letter, then lower-case letters and digits with single inner hyphens.
bool is_skill_id(std::u16string_view id) {
    id = without_final_line_feed(id);
    // Testing both ends here leaves the loop only doubled hyphens to find, and lets it start at 1
    // so that id[i - 1] exists. "a-1" passes, "a-" fails here and "a--b" fails at i = 2.
    if (id.empty() || !is_lower(id.front()) || id.back() == u'-') return false;
    for (std::size_t i = 1; i < id.size(); ++i) {
        const char16_t c = id[i];
        if (c == u'-') {
            if (id[i - 1] == u'-') return false;
        } else if (!is_lower(c) && !is_digit(c)) {
            return false;
        }
    }
    return true;
}

// A letter, then letters, digits and underscores, then ".svg" or ".png".
bool is_icon_name(std::u16string_view icon) {
    icon = without_final_line_feed(icon);
    // Five units are one stem letter plus the four of the suffix, so stem.front() below has
    // something to read. "a.svg" passes and ".svg" does not.
    if (icon.size() < 5) return false;
    const std::u16string_view suffix = icon.substr(icon.size() - 4);
    if (suffix != u".svg" && suffix != u".png") return false;
    const std::u16string_view stem = icon.substr(0, icon.size() - 4);
    if (!is_letter(stem.front())) return false;
    // The stem admits no dot or slash, so a name cannot carry a path or a second extension:
    // "a.b.svg" is refused.
    for (const char16_t c : stem) {
        if (!is_letter(c) && !is_digit(c) && c != u'_') return false;
    }
    return true;
}

bool is_color(std::u16string_view color) {
    color = without_final_line_feed(color);
    // A hash and exactly six hex digits; the short form "#FFF" is refused.
    if (color.size() != 7 || color.front() != u'#') return false;
    for (const char16_t c : color.substr(1)) {
        if (!is_hex(c)) return false;
    }
    return true;
}

// Reads one entry, required members first. seen_ids gains the id only when the whole entry is
// accepted.
std::optional<SpeechSkill> read_skill(const nlohmann::json& item,
                                      std::set<std::u16string>& seen_ids) {
    if (!item.is_object()) return std::nullopt;
    SpeechSkill skill;
    // The order matters: read_required_text fills skill.id, which the two tests after it then look
    // at.
    if (!read_required_text(item, kId, kMaxIdUnits, skill.id) || !is_skill_id(skill.id) ||
        seen_ids.contains(skill.id))
        return std::nullopt;
    if (!read_required_text(item, kTitle, kMaxTitleUnits, skill.title) ||
        !read_required_text(item, kDescription, kMaxDescriptionUnits, skill.description) ||
        !read_required_text(item, kOriginal, kMaxExampleUnits, skill.original))
        return std::nullopt;
    // A missing member comes back as null, so the type tests below refuse missing and mistyped
    // members alike.
    const nlohmann::json& default_enabled = member_or_null(item, kDefaultEnabled);
    const nlohmann::json& tags = member_or_null(item, kTags);
    const nlohmann::json& result = member_or_null(item, kResult);
    if (!default_enabled.is_boolean()) return std::nullopt;
    if (!tags.is_array() || tags.size() > kMaxTags) return std::nullopt;
    if (!result.is_array() || result.empty() || result.size() > kMaxSections) return std::nullopt;
    skill.default_enabled = default_enabled.get<bool>();
    // Absence is allowed and leaves the skill unavailable, but a member that is present must be a
    // boolean; an explicit null refuses the entry.
    if (has_object_member(item, kAvailable)) {
        const nlohmann::json& available = member_or_null(item, kAvailable);
        if (!available.is_boolean()) return std::nullopt;
        skill.available = available.get<bool>();
    }
    if (has_object_member(item, kUnavailableReason)) {
        std::optional<std::u16string> reason = text_of(member_or_null(item, kUnavailableReason));
        if (!reason) return std::nullopt;
        skill.unavailable_reason = std::move(*reason);
    }
    // A missing or non-string icon becomes "", which is_icon_name refuses, so one test covers all
    // the ways to reach the default. The colour works the same way.
    skill.icon = text_of(member_or_null(item, kIcon)).value_or(u"");
    if (!is_icon_name(skill.icon)) skill.icon = kDefaultIcon;
    skill.color = text_of(member_or_null(item, kColor)).value_or(u"");
    if (!is_color(skill.color)) skill.color = kDefaultColor;
    // string_list reads a non-string tag as "", which the blank test then refuses.
    skill.tags = string_list(tags);
    for (const std::u16string& tag : skill.tags) {
        if (!non_blank(tag) || tag.size() > kMaxTagUnits) return std::nullopt;
    }
    for (const nlohmann::json& section : result) {
        if (!section.is_array() || section.size() != 2) return std::nullopt;
        std::optional<std::u16string> label = text_of(section[0]);
        std::optional<std::u16string> text = text_of(section[1]);
        // The label may be blank and is only bounded in length, while the text must have visible
        // content.
        if (!label || !text || label->size() > kMaxLabelUnits || !non_blank(*text) ||
            text->size() > kMaxExampleUnits)
            return std::nullopt;
        skill.result.push_back({std::move(*label), std::move(*text)});
    }
    seen_ids.insert(skill.id);
    return skill;
}

}  // namespace

namespace {

// An ASCII name maps one byte to one unit; any other name is decoded from UTF-8, with
// U+FFFD for invalid sequences.
std::string member_key(std::string_view name) {
    // The cast is needed where char is signed: a byte such as 0xC3 would otherwise be negative and
    // pass as ASCII.
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? JsonValues::key(name)
                 : JsonValues::hex_of(Storage::decode_utf8_lossy(name, false));
}

}  // namespace

const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view name) {
    // Static, so that the returned reference stays valid after the call. Any other result points
    // into `value` and must not outlive it.
    static const nlohmann::json null_value;
    if (!value.is_object()) return null_value;
    const auto it = value.find(member_key(name));
    return it == value.end() ? null_value : *it;
}

bool has_object_member(const nlohmann::json& value, std::string_view name) {
    return value.is_object() && value.contains(member_key(name));
}

bool read_required_text(const nlohmann::json& object, std::string_view name, std::size_t max_units,
                        std::u16string& out) {
    std::optional<std::u16string> text = text_of(member_or_null(object, name));
    if (!text) return false;
    // Assigned before the checks, so a blank or overlong text still replaces `out` although the
    // result is false. The length is that of the untrimmed text.
    out = std::move(*text);
    return non_blank(out) && out.size() <= max_units;
}

std::vector<std::u16string> string_list(const nlohmann::json& value) {
    std::vector<std::u16string> out;
    if (!value.is_array()) return out;
    out.reserve(value.size());
    // Keeps one output per element, so positions match the input: ["a", 1] gives "a" and "".
    for (const nlohmann::json& element : value) out.push_back(text_of(element).value_or(u""));
    return out;
}

std::optional<std::vector<SpeechSkill>> parse_speech_skill_catalog(std::string_view utf8) {
    const std::optional<nlohmann::json> document = JsonValues::parse_object_utf8(utf8, false);
    if (!document) return std::nullopt;
    const nlohmann::json& schema = member_or_null(*document, kSchemaVersion);
    // Compared as a double, so 1 and 1.0 are both accepted and 1.5 is not.
    if (!schema.is_number() || schema.get<double>() != 1.0) return std::nullopt;
    const nlohmann::json& items = member_or_null(*document, kItems);
    if (!items.is_array() || items.size() > kMaxSkills) return std::nullopt;

    // Pointers avoid copying JSON values; they stay valid because `document` is const and lives
    // until the function returns.
    std::vector<const nlohmann::json*> entries;
    entries.reserve(items.size() + 1);
    if (has_object_member(*document, kTextCleanup)) {
        const nlohmann::json& cleanup = member_or_null(*document, kTextCleanup);
        // A missing id gives an empty optional, which differs from the expected id and so fails
        // too. The clean-up entry counts towards the limit of 128, leaving room for 127 items.
        if (!cleanup.is_object() || text_of(member_or_null(cleanup, kId)) != kTextCleanupSkillId ||
            items.size() > kMaxSkills - 1)
            return std::nullopt;
        entries.push_back(&cleanup);
    }
    for (const nlohmann::json& item : items) entries.push_back(&item);

    std::vector<SpeechSkill> catalog;
    catalog.reserve(entries.size());
    // Shared by all entries, the clean-up skill included, so an item that repeats its id refuses
    // the catalog.
    std::set<std::u16string> seen_ids;
    for (const nlohmann::json* entry : entries) {
        std::optional<SpeechSkill> skill = read_skill(*entry, seen_ids);
        if (!skill) return std::nullopt;
        catalog.push_back(std::move(*skill));
    }
    // With an empty item list and no clean-up entry this is an empty catalog, which is a valid
    // result and differs from nothing.
    return catalog;
}

}  // namespace Tesselink::Asr
