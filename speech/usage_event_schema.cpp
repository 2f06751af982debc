/*
 * Defines what each event kind may carry and tests JSON values against it. Constant tables give
 * every usage kind a list of rules and every input-evaluation kind a list of members, and has_form
 * maps the form named there to a check on one value. For usage kinds, AttributeFilter runs the
 * rules and copies accepted members from a source object to a destination. Its failure flag is
 * never cleared here, and a final size comparison catches members that no rule took. The tables
 * are tied together by position, so kind numbers, settings and their value sets must keep their
 * order.
 */
#include "speech/usage_event_schema.h"

#include <algorithm>
#include <cmath>

namespace Tesselink::Vemo {
namespace {

using Rule = UsageRule;
using Kind = UsageRule::Kind;
using Form = ValueForm;

// Compares with the ASCII range directly, so the result does not depend on the locale and a
// negative char is simply no digit.
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Upper-case digits are refused, which leaves one spelling for each identifier.
constexpr bool is_lower_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f');
}

constexpr bool is_token_character(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
           c == '.' || c == ':' || c == '_';
}

// The comparison is exact, including case. An empty set matches nothing, so a one_of rule without
// a set would refuse every value.
bool in_set(std::string_view text, ValueSet set) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// The caller must have checked that the text holds digits alone. It is used for at most four of
// them, so the int cannot overflow.
int digits_value(std::string_view digits) {
    int value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

// Walks the text one character at a time: the lead byte fixes the length and the range of the
// second byte. For E2 82 AC the lead gives length 3, both following bytes lie in 80 to BF, and the
// walk moves on by three. Lead bytes 80 to C1 and F5 to FF fall through to the refusal.
bool is_well_formed_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Limits for the byte after the lead, narrowed below for four lead bytes.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;   // overlong below U+0800
            if (lead == 0xed) high = 0x9f;  // U+D800 to U+DFFF
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;   // overlong below U+10000
            if (lead == 0xf4) high = 0x8f;  // above U+10FFFF
        } else {
            return false;
        }
        // A character cut off by the end of the text is refused before its missing bytes are read.
        // The subtraction cannot wrap, because i is below the size here.
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            // Just the second byte has the narrowed range. ED A0 80 fails at k = 1, since A0 is
            // above 9F, while later bytes may be anything from 80 to BF.
            const unsigned char min = k == 1 ? low : 0x80;
            const unsigned char max = k == 1 ? high : 0xbf;
            if (next < min || next > max) return false;
        }
        i += length;
    }
    return true;
}

// The view points into the string held by the JSON value and must not outlive it or a change to
// it.
std::optional<std::string_view> string_of(const nlohmann::json& value) {
    if (!value.is_string()) return std::nullopt;
    return std::string_view(value.get_ref<const std::string&>());
}

// Both bounds are inclusive, and a whole number written as a float counts: with a maximum of 100,
// 100.0 passes and 100.5 does not.
bool integral_in(const nlohmann::json& value, double max) {
    const auto number = integral_number(value);
    return number && *number >= 0 && *number <= max;
}

// Usage rows, in the order their rules run.
constexpr std::string_view kRuntimeStages[] = {"runtime", "engine"};
constexpr std::string_view kAsrStages[] = {"permission", "capture", "recognition", "delivery"};
constexpr std::string_view kTriggers[] = {"auto", "manual"};
constexpr std::string_view kOperations[] = {"install", "upgrade"};
constexpr std::string_view kInstallStages[] = {"validate", "copy", "register", "verify"};
constexpr std::string_view kDirections[] = {"upload", "download"};
constexpr std::string_view kDictionaryStages[] = {"download", "validate", "publish", "apply"};
// The index of a setting here selects its entry in kSettingValues. A name added only to this list
// would be refused, because the search runs over the length of the other table.
constexpr std::string_view kSettings[] = {"layout", "simplified_traditional", "clipboard_sync",
                                          "speech_shortcut"};
constexpr std::string_view kStates[] = {"default", "other"};
constexpr std::string_view kShiftActions[] = {"on", "off"};
constexpr std::string_view kGuideActions[] = {"show", "open"};
constexpr std::string_view kLoginActions[] = {"success", "out", "failed"};
constexpr std::string_view kPolishSchemaVersions[] = {"2"};

constexpr Rule kDailyRules[] = {{Kind::member, "event_date", Form::calendar_date}};
// A result_group rule carries no name, since copy_result_group supplies "result" and "error_code"
// itself. The other entries are required members.
constexpr Rule kRuntimeInitRules[] = {
    {Kind::result_group},
    {Kind::member, "duration_bucket", Form::one_of, kDurationBuckets},
    {Kind::member, "stage", Form::one_of, kRuntimeStages},
};
constexpr Rule kFeatureOpenRules[] = {
    {Kind::member, "feature", Form::one_of, kFeatures},
    {Kind::member, "entry", Form::one_of, kEntries},
};
constexpr Rule kAsrStartRules[] = {
    {Kind::member, "operation_id", Form::operation_id},
    {Kind::member, "entry", Form::one_of, kEntries},
};
constexpr Rule kAsrResultRules[] = {
    {Kind::member, "operation_id", Form::operation_id},
    {Kind::result_group},
    {Kind::member, "duration_bucket", Form::one_of, kDurationBuckets},
    {Kind::member, "started", Form::boolean},
    {Kind::member, "stage", Form::one_of, kAsrStages},
};
// "has_update" is required when "result" is "success". With any other result it is not copied, so
// its presence makes the final count fail.
constexpr Rule kUpdateCheckRules[] = {
    {Kind::result_group},
    {Kind::member, "duration_bucket", Form::one_of, kDurationBuckets},
    {Kind::member, "trigger", Form::one_of, kTriggers},
    {Kind::update_flag, "has_update", Form::boolean},
};
constexpr Rule kInstallStartRules[] = {
    {Kind::member, "operation_id", Form::operation_id},
    {Kind::member, "operation", Form::one_of, kOperations},
};
constexpr Rule kInstallResultRules[] = {
    {Kind::member, "operation_id", Form::operation_id},
    {Kind::member, "operation", Form::one_of, kOperations},
    {Kind::result_group},
    {Kind::member, "duration_bucket", Form::one_of, kDurationBuckets},
    {Kind::member, "stage", Form::one_of, kInstallStages},
};
constexpr Rule kSkinApplyRules[] = {
    {Kind::member, "operation_id", Form::operation_id},
    {Kind::result_group},
    {Kind::member, "skin_source", Form::one_of, kSkinSources},
};
constexpr Rule kClipboardSyncRules[] = {
    {Kind::member, "operation_id", Form::operation_id},
    {Kind::result_group},
    {Kind::member, "direction", Form::one_of, kDirections},
};
constexpr Rule kDictionaryUpdateRules[] = {
    {Kind::member, "operation_id", Form::operation_id},
    {Kind::result_group},
    {Kind::member, "duration_bucket", Form::one_of, kDurationBuckets},
    {Kind::member, "stage", Form::one_of, kDictionaryStages},
};
constexpr Rule kSettingChangeRules[] = {
    {Kind::member, "setting", Form::one_of, kSettings},
    {Kind::setting_value, "value"},
};
// "component" shares its value set with "source_component" but is a separate member, and the two
// need not be equal.
constexpr Rule kCrashRules[] = {
    {Kind::member, "component", Form::one_of, kSourceComponents},
    {Kind::member, "previous_version", Form::version},
};
constexpr Rule kDefaultStateRules[] = {{Kind::member, "state", Form::one_of, kStates}};
constexpr Rule kShiftRules[] = {{Kind::member, "action", Form::one_of, kShiftActions}};
constexpr Rule kGuideRules[] = {{Kind::member, "action", Form::one_of, kGuideActions}};
// The second rule acts just for the action "failed"; a "result" beside "success" or "out" is left
// over and refuses the event.
constexpr Rule kLoginRules[] = {
    {Kind::member, "action", Form::one_of, kLoginActions},
    {Kind::login_result_group},
};
constexpr Rule kResultGroupRules[] = {{Kind::result_group}};
// A count is a whole number from 0 to 100.
constexpr Rule kCountRules[] = {{Kind::member, "count", Form::count}};
constexpr Rule kTriggerRules[] = {{Kind::member, "trigger", Form::one_of, kTriggers}};
constexpr Rule kEnabledRules[] = {{Kind::member, "enabled", Form::boolean}};
constexpr Rule kSettingsStartRules[] = {{Kind::member, "duration_seconds", Form::duration}};
// The version may be absent, but if it is present it must be the string "2".
constexpr Rule kPolishDurationRules[] = {
    {Kind::member, "duration_seconds", Form::duration},
    {Kind::optional_member, "schema_version", Form::one_of, kPolishSchemaVersions},
};

// Indexed by kind number; the input-evaluation kinds 27 to 30 have no usage row.
constexpr std::array<std::optional<UsageRow>, kEventKindCount> kUsageRows = {
    UsageRow{"service", {}},                    // 0 service_start
    UsageRow{"input_method", kDailyRules},      // 1 ime_active_daily
    UsageRow{"input_method", kDailyRules},      // 2 input_active_daily
    UsageRow{{}, kRuntimeInitRules},            // 3
    UsageRow{{}, kFeatureOpenRules},            // 4
    UsageRow{{}, kAsrStartRules},               // 5
    UsageRow{{}, kAsrResultRules},              // 6
    UsageRow{{}, kUpdateCheckRules},            // 7
    UsageRow{{}, kInstallStartRules},           // 8
    UsageRow{{}, kInstallResultRules},          // 9
    UsageRow{{}, kSkinApplyRules},              // 10
    UsageRow{{}, kClipboardSyncRules},          // 11
    UsageRow{{}, kDictionaryUpdateRules},       // 12
    UsageRow{{}, kSettingChangeRules},          // 13
    UsageRow{{}, kCrashRules},                  // 14
    UsageRow{{}, {}},                           // 15 active1
    UsageRow{{}, {}},                           // 16 active3
    UsageRow{{}, kDefaultStateRules},           // 17
    UsageRow{{}, kShiftRules},                  // 18
    UsageRow{{}, {}},                           // 19 user_active
    UsageRow{{}, kGuideRules},                  // 20
    UsageRow{{}, kLoginRules},                  // 21
    UsageRow{{}, kResultGroupRules},            // 22
    UsageRow{{}, kCountRules},                  // 23
    UsageRow{{}, kTriggerRules},                // 24
    UsageRow{{}, kEnabledRules},                // 25
    UsageRow{{}, kEnabledRules},                // 26
    std::nullopt,                               // 27
    std::nullopt,                               // 28
    std::nullopt,                               // 29
    std::nullopt,                               // 30
    UsageRow{"settings", kSettingsStartRules},  // 31
    UsageRow{"asr", kPolishDurationRules},      // 32
};

// What "value" may be for each "setting", in the order of kSettings.
constexpr std::string_view kLayoutValues[] = {"horizontal", "vertical"};
constexpr std::string_view kScriptValues[] = {"simplified", "traditional"};
constexpr std::string_view kSyncValues[] = {"enabled", "disabled"};
constexpr std::string_view kShortcutValues[] = {"configured", "disabled"};
constexpr std::array<ValueSet, 4> kSettingValues = {kLayoutValues, kScriptValues, kSyncValues,
                                                    kShortcutValues};

constexpr std::string_view kSelectMethods[] = {"keyboard", "mouse", "other"};
// Required in each input-evaluation event. The numbers travel as strings of digits, so a JSON
// number is refused here.
constexpr InputMember kInputCommonMembers[] = {
    {"session_id", Form::token},
    {"composition_id", Form::decimal_identifier},
    {"sequence", Form::decimal_identifier},
    {"input_revision", Form::decimal_identifier},
    {"timestamp_ms", Form::decimal_identifier},
};
// Both members must be present but may be empty strings.
constexpr InputMember kInputUpdateMembers[] = {
    {"input", Form::text},
    {"preedit", Form::text},
};
constexpr InputMember kCandidateShowMembers[] = {
    {"snapshot_id", Form::token},
    {"first_index", Form::position},
    {"candidates", Form::text_list},
};
constexpr InputMember kCandidateSelectMembers[] = {
    {"snapshot_id", Form::token},
    {"index", Form::position},
    {"selected_text", Form::non_empty_text},
    {"method", Form::one_of, kSelectMethods},
};
// "snapshot_id" may be an empty string but may not be left out.
constexpr InputMember kTextCommitMembers[] = {
    {"snapshot_id", Form::token_or_empty},
    {"commit_id", Form::token},
    {"text", Form::non_empty_text},
};
// Row 0 belongs to kind 27 and row 3 to kind 30. The second value is the exact size of the
// attributes object: two members checked by the sanitiser, the five common ones and the row's own,
// so 2 + 5 + 4 = 11 for the third row. It must change together with the member lists.
constexpr std::array<InputRow, 4> kInputRows = {
    InputRow{kInputUpdateMembers, 9},
    InputRow{kCandidateShowMembers, 10},
    InputRow{kCandidateSelectMembers, 11},
    InputRow{kTextCommitMembers, 10},
};

}  // namespace

// Accepts groups of 8, 4, 4, 4 and 12 lower-case hexadecimal digits joined by dashes. No digit has
// a fixed value, so the text with zero in every digit place passes too.
bool is_operation_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_lower_hex(text[i])) return false;
    }
    return true;
}

bool is_calendar_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    // The digits must be checked before digits_value runs, which does not check them itself.
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!is_digit(text[i])) return false;
    const int year = digits_value(text.substr(0, 4));
    const int month = digits_value(text.substr(5, 2));
    const int day = digits_value(text.substr(8, 2));
    // The month has to be in range before it indexes the table of days. Year 0000 is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1) return false;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2024-02-29 and 2000-02-29 are accepted; 1900-02-29 is not, because 1900 divides by 100 but
    // not by 400.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = month == 2 && leap ? 29 : kDays[month - 1];
    return day <= days;
}

// Cuts off one part per turn at the next dot. "1.2.30" gives three parts and passes, "7" gives one
// and fails, and "1." fails because the part after the dot is empty. Leading zeros are accepted.
bool is_version(std::string_view text) {
    std::size_t parts = 0;
    for (;;) {
        const auto dot = text.find('.');
        // Without a further dot the position is npos, and substr then takes the whole rest as the
        // last part.
        const auto part = text.substr(0, dot);
        if (part.empty() || part.size() > 5 || !std::all_of(part.begin(), part.end(), is_digit))
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts >= 2 && parts <= 4;
}

bool is_token(std::string_view text, bool may_be_empty) {
    if (text.empty()) return may_be_empty;
    return text.size() <= kMaxTokenCharacters &&
           std::all_of(text.begin(), text.end(), is_token_character);
}

// Only the length and the digits are checked, not the value. Twenty digits are enough for the
// largest unsigned 64-bit number, but twenty nines pass as well.
bool is_decimal_identifier(std::string_view text) {
    return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), is_digit);
}

bool is_event_text(std::string_view text, bool may_be_empty) {
    if (text.empty()) return may_be_empty;
    return text.size() <= kMaxTextBytes && text.find('\0') == std::string_view::npos &&
           is_well_formed_utf8(text);
}

// Gives the value of a whole number however it was written: 3 and 3.0 both give 3, while 3.5 and
// non-numbers give none. Integers beyond 2^53 may be rounded, which does not matter to the callers
// here, as their bounds are far smaller.
std::optional<double> integral_number(const nlohmann::json& value) {
    // The unsigned test comes first because the library's is_number_integer is also true for
    // unsigned values, and a large one would not fit the signed type.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number) return number;
    }
    return std::nullopt;
}

// The set is read for one_of alone. A value of the wrong JSON type is refused, not converted:
// "true" is no boolean and "5" is no count.
bool has_form(const nlohmann::json& value, ValueForm form, ValueSet set) {
    switch (form) {
        case Form::one_of: {
            const auto text = string_of(value);
            return text && in_set(*text, set);
        }
        case Form::operation_id: {
            const auto text = string_of(value);
            return text && is_operation_id(*text);
        }
        case Form::calendar_date: {
            const auto text = string_of(value);
            return text && is_calendar_date(*text);
        }
        case Form::version: {
            const auto text = string_of(value);
            return text && is_version(*text);
        }
        // Fractions are allowed and there is no upper limit. Negative and non-finite numbers are
        // refused.
        case Form::duration:
            if (value.is_number_unsigned()) return true;
            if (value.is_number_integer()) return value.get<std::int64_t>() >= 0;
            if (value.is_number_float()) {
                const double number = value.get<double>();
                return std::isfinite(number) && number >= 0;
            }
            return false;
        case Form::boolean:
            return value.is_boolean();
        case Form::count:
            return integral_in(value, 100);
        case Form::position:
            return integral_in(value, 1000000);
        case Form::token:
        case Form::token_or_empty: {
            const auto text = string_of(value);
            return text && is_token(*text, form == Form::token_or_empty);
        }
        case Form::decimal_identifier: {
            const auto text = string_of(value);
            return text && is_decimal_identifier(*text);
        }
        case Form::text:
        case Form::non_empty_text: {
            const auto text = string_of(value);
            return text && is_event_text(*text, form == Form::text);
        }
        case Form::text_list:
            // An empty list is refused, as is one with any element that is not a non-empty text.
            // The recursion goes one level deep, because an element cannot itself be a list.
            if (!value.is_array() || value.empty() || value.size() > kMaxListElements) return false;
            return std::all_of(value.begin(), value.end(), [](const nlohmann::json& element) {
                return has_form(element, Form::non_empty_text);
            });
    }
    return false;
}

// Returns null for a number out of range and for the kinds without a usage row. Other results
// point into the constant table and stay valid for the whole run.
const UsageRow* usage_row(std::int32_t kind) {
    if (kind < 0 || kind >= kEventKindCount) return nullptr;
    const auto& row = kUsageRows[static_cast<std::size_t>(kind)];
    return row ? &*row : nullptr;
}

std::span<const InputMember> input_common_members() {
    return kInputCommonMembers;
}

const InputRow* input_row(std::int32_t kind) {
    if (!is_input_evaluation_kind(kind)) return nullptr;
    // The subtraction maps kinds 27 to 30 to rows 0 to 3, so it relies on the kind test above to
    // keep the index in range.
    return &kInputRows[static_cast<std::size_t>(kind - 27)];
}

AttributeFilter::AttributeFilter(const nlohmann::json& source) : source_(source) {}

// Moves one member to the destination if it has the right form. Being absent is a failure just for
// a required member, but a wrong form fails for an optional one too. Failing leaves the
// destination without the member and sets the flag that ok and admitted_all depend on.
void AttributeFilter::copy(std::string_view name, ValueForm form, ValueSet set, bool required) {
    const auto found = source_.find(name);
    if (found == source_.end()) {
        if (required) ok_ = false;
        return;
    }
    if (!has_form(*found, form, set)) {
        ok_ = false;
        return;
    }
    auto& target = destination_[std::string(name)];
    // A count is rewritten as an integer, so 5.0 comes out as 5. has_form has already accepted it
    // as whole, so the optional holds a value. Other forms keep their spelling type, and a
    // duration of 2.0 stays a float.
    if (form == Form::count)
        target = static_cast<std::int64_t>(*integral_number(*found));
    else
        target = *found;
}

void AttributeFilter::copy_result_group() {
    copy("result", Form::one_of, kResults);
    static constexpr std::string_view kFailures[] = {"failed", "timeout"};
    // "error_code" is required after "failed" or "timeout". With another result it is not copied,
    // and admitted_all then refuses an event that has it.
    if (source_string_is("result", kFailures)) copy("error_code", Form::one_of, kErrorCodes);
}

// Conditional rules look at the source, not at what has been copied, so they do not depend on an
// earlier rule having run.
void AttributeFilter::apply(const UsageRule& rule) {
    switch (rule.kind) {
        case Kind::member:
            copy(rule.name, rule.form, rule.set);
            return;
        case Kind::optional_member:
            copy(rule.name, rule.form, rule.set, false);
            return;
        case Kind::result_group:
            copy_result_group();
            return;
        case Kind::update_flag: {
            static constexpr std::string_view kSuccess[] = {"success"};
            if (source_string_is("result", kSuccess)) copy(rule.name, rule.form);
            return;
        }
        case Kind::setting_value:
            // Finds the setting by position and takes the value set at the same index. For
            // "clipboard_sync" i is 2, so "value" must be "enabled" or "disabled".
            for (std::size_t i = 0; i < kSettingValues.size(); ++i) {
                if (source_string_is("setting", ValueSet(&kSettings[i], 1))) {
                    copy(rule.name, Form::one_of, kSettingValues[i]);
                    return;
                }
            }
            // Reached when "setting" is absent, is not a string or has no entry in the table.
            ok_ = false;
            return;
        case Kind::login_result_group: {
            static constexpr std::string_view kFailed[] = {"failed"};
            if (source_string_is("action", kFailed)) copy_result_group();
            return;
        }
    }
}

bool AttributeFilter::admitted_all() const {
    // Each destination member was copied under its own source name, so equal sizes mean that
    // nothing in the source was left over. This holds only until the caller adds members to the
    // destination.
    return ok_ && destination_.size() == source_.size();
}

// An absent member or one of another type gives false without failing the filter, so a condition
// can be tested before the member itself is checked.
bool AttributeFilter::source_string_is(std::string_view name, ValueSet values) const {
    const auto found = source_.find(name);
    if (found == source_.end()) return false;
    const auto text = string_of(*found);
    return text && in_set(*text, values);
}

}  // namespace Tesselink::Vemo
