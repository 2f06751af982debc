#include "speech/usage_event.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "speech/usage_event_schema.h"

namespace Tesselink::Vemo {
namespace {

using nlohmann::json;

constexpr std::string_view kKind = "kind";
constexpr std::string_view kAttributes = "attributes";
constexpr std::string_view kSourceComponent = "source_component";
constexpr std::string_view kPurpose = "purpose";
constexpr std::string_view kSchemaVersion = "schema_version";
constexpr std::string_view kPlatform = "platform";
constexpr std::string_view kArch = "arch";
constexpr std::string_view kDurationSeconds = "duration_seconds";
constexpr std::int32_t kPolishDurationKind =
    static_cast<std::int32_t>(EventKind::asr_polish_duration);

// One JSON value with nothing but white space after it, no comments, and no object
// holding one member name twice: the library would keep the last one silently, and
// a sanitiser must not guess which one the producer meant.
std::optional<json> parse_strict(std::string_view text) {
    std::vector<std::vector<std::string>> open;  // member names of each open container
    bool duplicate = false;
    auto watch = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                open.emplace_back();
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case json::parse_event_t::key:
                if (!open.empty() && parsed.is_string()) {
                    auto& names = open.back();
                    const auto& name = parsed.get_ref<const std::string&>();
                    for (const auto& seen : names)
                        if (seen == name) duplicate = true;
                    names.push_back(name);
                }
                break;
            case json::parse_event_t::value:
                break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), watch, false, false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

std::string stamped_arch(std::string_view arch) {
    return arch == "aarch64" ? std::string("arm64") : std::string(arch);
}

std::string string_member(const json& object, std::string_view name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

bool sanitize_usage(std::int32_t kind, const json& attributes, std::string_view platform,
                    std::string_view arch, SanitizedEvent& record) {
    const UsageRow* row = usage_row(kind);
    if (row == nullptr) return false;
    AttributeFilter filter(attributes);
    filter.copy(kSourceComponent, ValueForm::one_of, kSourceComponents);
    if (!row->source_component.empty() &&
        !filter.source_string_is(kSourceComponent, ValueSet(&row->source_component, 1)))
        filter.fail();
    for (const auto& rule : row->rules) {
        filter.apply(rule);
        if (!filter.ok()) return false;
    }
    if (!filter.admitted_all()) return false;
    auto& destination = filter.destination();
    if (!destination.contains(kSchemaVersion)) destination[std::string(kSchemaVersion)] = "1";
    destination[std::string(kPlatform)] = std::string(platform);
    destination[std::string(kArch)] = stamped_arch(arch);
    record.attributes = destination.dump();
    record.operation_id = string_member(destination, "operation_id");
    record.event_date = string_member(destination, "event_date");
    record.stage = string_member(destination, "stage");
    return true;
}

bool has_members(const json& attributes, std::span<const InputMember> members) {
    for (const auto& member : members) {
        const auto found = attributes.find(member.name);
        if (found == attributes.end() || !has_form(*found, member.form, member.set)) return false;
    }
    return true;
}

bool sanitize_input_evaluation(std::int32_t kind, const json& attributes, std::string_view platform,
                               std::string_view arch, SanitizedEvent& record) {
    const InputRow* row = input_row(kind);
    if (row == nullptr) return false;
    if (string_member(attributes, kSourceComponent) != kInputSourceComponent ||
        string_member(attributes, kPurpose) != kInputPurpose)
        return false;
    if (!has_members(attributes, input_common_members()) || !has_members(attributes, row->members))
        return false;
    // Every member of the row is present, so an exact count leaves no room for others.
    if (attributes.size() != row->member_count) return false;
    json normalised = attributes;
    normalised[std::string(kSchemaVersion)] = 1;
    normalised[std::string(kPlatform)] = std::string(platform);
    normalised[std::string(kArch)] = stamped_arch(arch);
    record.attributes = normalised.dump();
    return true;
}

}  // namespace

std::string build_asr_polish_duration_event(std::int64_t milliseconds,
                                            std::string_view schema_version) {
    if (milliseconds < 0) return {};
    json attributes = json::object();
    attributes[std::string(kDurationSeconds)] = static_cast<double>(milliseconds) / 1000.0;
    attributes[std::string(kSourceComponent)] = "asr";
    if (!schema_version.empty())
        attributes[std::string(kSchemaVersion)] = std::string(schema_version);
    json event = json::object();
    event[std::string(kAttributes)] = std::move(attributes);
    event[std::string(kKind)] = kPolishDurationKind;
    return event.dump();
}

std::string asr_polish_duration_event(std::int64_t milliseconds) {
    return build_asr_polish_duration_event(milliseconds, {});
}

std::string asr_polish_duration_event_v2(std::int64_t milliseconds) {
    return build_asr_polish_duration_event(milliseconds, "2");
}

std::optional<SanitizedEvent> sanitize_event(std::string_view event, std::string_view platform,
                                             std::string_view arch) {
    if (event.empty() || event.size() > kMaxEventBytes ||
        event.find('\0') != std::string_view::npos || platform.empty())
        return std::nullopt;
    const auto parsed = parse_strict(event);
    if (!parsed || !parsed->is_object() || parsed->size() != 2) return std::nullopt;
    const auto kind_member = parsed->find(kKind);
    const auto attributes = parsed->find(kAttributes);
    if (kind_member == parsed->end() || attributes == parsed->end() || !attributes->is_object())
        return std::nullopt;
    const auto kind_number = integral_number(*kind_member);
    if (!kind_number || *kind_number < 0 || *kind_number >= kEventKindCount) return std::nullopt;
    const auto kind = static_cast<std::int32_t>(*kind_number);

    SanitizedEvent record;
    record.kind = kind;
    record.name = kEventKindNames[static_cast<std::size_t>(kind)];
    const bool accepted = is_input_evaluation_kind(kind)
                              ? sanitize_input_evaluation(kind, *attributes, platform, arch, record)
                              : sanitize_usage(kind, *attributes, platform, arch, record);
    if (!accepted) return std::nullopt;
    return record;
}

}  // namespace Tesselink::Vemo
