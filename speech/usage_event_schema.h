#pragma once

// The schema of usage events: the 33 kinds, the forms an attribute value may take,
// the value sets several kinds share, and for every kind the attributes it admits.
// Constant data and pure functions; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Vemo {

enum class EventKind : std::int32_t {
    service_start = 0,
    ime_active_daily = 1,
    input_active_daily = 2,
    runtime_init_result = 3,
    feature_open = 4,
    asr_start = 5,
    asr_result = 6,
    update_check_result = 7,
    install_start = 8,
    install_result = 9,
    skin_apply_result = 10,
    clipboard_sync_result = 11,
    dictionary_update_result = 12,
    setting_change = 13,
    previous_crash_detected = 14,
    active1 = 15,
    active3 = 16,
    default_state = 17,
    shift = 18,
    user_active = 19,
    clipboard_guide = 20,
    login = 21,
    uninstall_result = 22,
    clipboard_show_num = 23,
    dictionary_trigger = 24,
    state_window_visible = 25,
    windows_on_arm = 26,
    input_update = 27,
    candidate_show = 28,
    candidate_select = 29,
    text_commit = 30,
    settings_start = 31,
    asr_polish_duration = 32,
};

inline constexpr std::int32_t kEventKindCount = 33;

// The kind's name as events and records carry it; indexed by the kind number.
inline constexpr std::array<const char*, kEventKindCount> kEventKindNames = {
    "service_start",
    "ime_active_daily",
    "input_active_daily",
    "runtime_init_result",
    "feature_open",
    "asr_start",
    "asr_result",
    "update_check_result",
    "install_start",
    "install_result",
    "skin_apply_result",
    "clipboard_sync_result",
    "dictionary_update_result",
    "setting_change",
    "previous_crash_detected",
    "active1",
    "active3",
    "default_state",
    "shift",
    "user_active",
    "clipboard_guide",
    "login",
    "uninstall_result",
    "clipboardShowNum",
    "dictionary_trigger",
    "StateWndVisible",
    "windows_on_arm",
    "input_update",
    "candidate_show",
    "candidate_select",
    "text_commit",
    "settings_start",
    "asr_polish_duration",
};

[[nodiscard]] constexpr const char* event_kind_name(EventKind kind) {
    return kEventKindNames[static_cast<std::size_t>(kind)];
}

// Kinds 27 to 30 describe typing activity and carry the user's text; the rest are
// usage kinds. The two families are checked and normalised differently.
[[nodiscard]] constexpr bool is_input_evaluation_kind(std::int32_t kind) {
    return kind >= 27 && kind <= 30;
}

using ValueSet = std::span<const std::string_view>;

inline constexpr std::string_view kSourceComponents[] = {"service", "input_method", "settings",
                                                         "asr", "installer"};
inline constexpr std::string_view kResults[] = {"success", "failed", "cancelled", "timeout"};
inline constexpr std::string_view kErrorCodes[] = {"network",     "permission", "validation",
                                                   "unavailable", "internal",   "unknown"};
inline constexpr std::string_view kDurationBuckets[] = {"<1s", "1-3s", "3-10s", "10-30s", ">=30s"};
inline constexpr std::string_view kEntries[] = {"toolbar", "menu", "shortcut", "other"};
inline constexpr std::string_view kFeatures[] = {"settings", "skin", "clipboard", "symbol"};
inline constexpr std::string_view kSkinSources[] = {"builtin", "online", "local"};

enum class ValueForm {
    one_of,              // a string of the rule's set
    operation_id,        // lower-case hexadecimal, 8-4-4-4-12
    calendar_date,       // YYYY-MM-DD, a real Gregorian day
    version,             // 2 to 4 parts of 1 to 5 digits
    duration,            // a finite number, not negative
    boolean,             // true or false
    count,               // integral, 0 to 100; stored back as an integer
    position,            // integral, 0 to 1000000
    token,               // 1 to 192 of "-.0-9:A-Z_a-z"
    token_or_empty,      // a token, or the empty string
    decimal_identifier,  // 1 to 20 ASCII digits
    text,                // at most 1024 bytes of well-formed UTF-8 without NUL
    non_empty_text,      // a text of at least one byte
    text_list,           // 1 to 16 non-empty texts
};

inline constexpr std::size_t kMaxTokenCharacters = 192;
inline constexpr std::size_t kMaxTextBytes = 1024;
inline constexpr std::size_t kMaxListElements = 16;

[[nodiscard]] bool is_operation_id(std::string_view text);
[[nodiscard]] bool is_calendar_date(std::string_view text);
[[nodiscard]] bool is_version(std::string_view text);
[[nodiscard]] bool is_token(std::string_view text, bool may_be_empty);
[[nodiscard]] bool is_decimal_identifier(std::string_view text);
[[nodiscard]] bool is_event_text(std::string_view text, bool may_be_empty);
// The value of a JSON number when it is integral (5 and 5.0 alike); none otherwise.
[[nodiscard]] std::optional<double> integral_number(const nlohmann::json& value);
// Whether `value` has `form`; `set` is read for ValueForm::one_of only.
[[nodiscard]] bool has_form(const nlohmann::json& value, ValueForm form, ValueSet set = {});

// One rule of a usage kind's row, run in the row's order by AttributeFilter.
struct UsageRule {
    enum class Kind {
        member,             // `name` must be present with `form`
        optional_member,    // `name`, when present, must have `form`
        result_group,       // "result", and "error_code" exactly when failed or timed out
        update_flag,        // "has_update" (boolean) exactly when "result" is "success"
        setting_value,      // "value" from the set that "setting" chooses
        login_result_group  // the result group exactly when "action" is "failed"
    };
    Kind kind;
    std::string_view name = {};
    ValueForm form = ValueForm::one_of;
    ValueSet set = {};
};

struct UsageRow {
    std::string_view source_component;  // the one value allowed; empty: any of the set
    std::span<const UsageRule> rules;   // besides "source_component"
};

// The row of a usage kind; none for the input-evaluation kinds and numbers outside
// 0 to 32.
[[nodiscard]] const UsageRow* usage_row(std::int32_t kind);

// The members every input-evaluation event carries, and each kind's own.
struct InputMember {
    std::string_view name;
    ValueForm form;
    ValueSet set = {};
};
inline constexpr std::string_view kInputSourceComponent = "input_method";
inline constexpr std::string_view kInputPurpose = "input_evaluation";
struct InputRow {
    std::span<const InputMember> members;  // besides the seven common ones
    std::size_t member_count;              // members in all
};
[[nodiscard]] std::span<const InputMember> input_common_members();
// The row of kinds 27 to 30; none for every other number.
[[nodiscard]] const InputRow* input_row(std::int32_t kind);

// Copies admitted members of a usage event's attributes into a fresh object. A rule
// either copies one member (a count rewritten as an integer) or clears the ok flag;
// nothing is ever removed.
class AttributeFilter {
public:
    explicit AttributeFilter(const nlohmann::json& source);

    // Runs one rule of a row.
    void apply(const UsageRule& rule);
    // Copies `name` when it has `form`; clears the flag when it lacks it, or when it
    // is missing and `required`.
    void copy(std::string_view name, ValueForm form, ValueSet set = {}, bool required = true);
    // "result", then "error_code" when the source's result is "failed" or "timeout".
    void copy_result_group();
    void fail() { ok_ = false; }

    [[nodiscard]] bool ok() const { return ok_; }
    // Ok, and every member of the source was admitted by some rule.
    [[nodiscard]] bool admitted_all() const;
    [[nodiscard]] nlohmann::json& destination() { return destination_; }
    // The source's value of `name` when it is a string equal to one of `values`.
    [[nodiscard]] bool source_string_is(std::string_view name, ValueSet values) const;

private:
    const nlohmann::json& source_;
    nlohmann::json destination_ = nlohmann::json::object();
    bool ok_ = true;
};

}  // namespace Tesselink::Vemo
