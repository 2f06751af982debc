/*
 * Writes the JSON text of the polish wait event and reduces an incoming event text to a checked,
 * normalised record. Checking starts in sanitize_event, which tests the raw text, parses it into a
 * tree without duplicate names and reads the kind number. The kind then selects one of two paths:
 * usage kinds are copied attribute by attribute through an AttributeFilter, while input-evaluation
 * kinds are matched as a whole and passed on. Both paths finish their checks before they stamp the
 * platform, architecture and schema version, because those checks count members. Any failure ends
 * in an empty optional, without a reason.
 */
#include "speech/usage_event.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "speech/usage_event_schema.h"

namespace Tesselink::Vemo {
namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// Builds the tree of one JSON text and refuses an object that holds one member name
// twice: the library's own parser would keep the last one silently, and a sanitiser
// must not guess which one the producer meant.
class StrictTreeBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // The parser calls these handlers in text order, and a false result stops the parse. Scalars
    // are placed at once, while objects and arrays are placed empty and then filled through the
    // stack.
    bool null() { return add(json(nullptr)); }
    bool boolean(bool value) { return add(json(value)); }
    bool number_integer(number_integer_t value) { return add(json(value)); }
    bool number_unsigned(number_unsigned_t value) { return add(json(value)); }
    bool number_float(number_float_t value, const string_t&) { return add(json(value)); }
    bool string(string_t& value) { return add(json(std::move(value))); }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(json::object()); }
    bool key(string_t& name) {
        auto& object = *stack_.back();
        // Indexing below creates the member as null before its value arrives, so a second use of
        // the name is found here even if the first value was null.
        if (object.contains(name)) return false;
        slot_ = &object[std::move(name)];
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    // Moves the tree out, so it is meant for one call after a successful parse.
    json take() { return std::move(root_); }

private:
    // Places a value where the parse stands: the root, the member just named, or the
    // end of the open array.
    json* place(json value) {
        // The stack is empty just for the outermost value, since a container stays on it until its
        // end handler runs.
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        auto& container = *stack_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *slot_ = std::move(value);
        // The slot was set by the key handler just before this value. A nested object may
        // overwrite it, which does no harm because the outer member has already been filled.
        return slot_;
    }
    bool add(json value) {
        place(std::move(value));
        return true;
    }
    bool open(json container) {
        stack_.push_back(place(std::move(container)));
        return true;
    }

    json root_;
    // Open containers, innermost last, as pointers into the tree under root_. They stay valid
    // because only the innermost one grows: an array that reallocates moves just its closed
    // elements, and a parent is untouched until its child is popped.
    std::vector<json*> stack_;
    json* slot_ = nullptr;
};

// One JSON value with nothing but white space after it, no comments, no member name
// twice in one object.
std::optional<json> parse_strict(std::string_view text) {
    StrictTreeBuilder builder;
    // The result is false for a syntax error and for a handler that refused, so a half-built tree
    // is dropped with the builder.
    if (!json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true,
                         false))
        return std::nullopt;
    return builder.take();
}

std::string stamped_arch(std::string_view arch) {
    return arch == "aarch64" ? std::string("arm64") : std::string(arch);
}

// An absent member and one that is not a string both give an empty string, so callers cannot tell
// these cases apart.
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
    // A row with an empty source_component accepts any listed component. Otherwise the value must
    // match exactly, so kind 32 needs "asr". The failure is remembered by the filter, which also
    // covers rows without rules: admitted_all reports it.
    if (!row->source_component.empty() &&
        !filter.source_string_is(kSourceComponent, ValueSet(&row->source_component, 1)))
        filter.fail();
    for (const auto& rule : row->rules) {
        filter.apply(rule);
        if (!filter.ok()) return false;
    }
    // This must come before the stamping below, which adds members and would upset the count. It
    // also means that a producer cannot supply "platform" or "arch" itself, since no rule copies
    // them.
    if (!filter.admitted_all()) return false;
    auto& destination = filter.destination();
    // Kind 32 may bring its own version "2"; otherwise the string "1" is written. An
    // input-evaluation event gets the number 1 instead.
    if (!destination.contains(kSchemaVersion)) destination[std::string(kSchemaVersion)] = "1";
    destination[std::string(kPlatform)] = std::string(platform);
    destination[std::string(kArch)] = stamped_arch(arch);
    record.attributes = destination.dump();
    record.operation_id = string_member(destination, "operation_id");
    record.event_date = string_member(destination, "event_date");
    record.stage = string_member(destination, "stage");
    return true;
}

// Checks presence and form but ignores additional members; the caller's count deals with those.
bool has_members(const json& attributes, std::span<const InputMember> members) {
    for (const auto& member : members) {
        const auto found = attributes.find(member.name);
        if (found == attributes.end() || !has_form(*found, member.form, member.set)) return false;
    }
    return true;
}

bool sanitize_input_evaluation(std::int32_t kind, json& attributes, std::string_view platform,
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
    // Moving empties the caller's attributes, so it waits until no check can fail any more. The
    // record's operation_id, event_date and stage stay empty on this path.
    json normalised = std::move(attributes);  // passed on unchanged
    normalised[std::string(kSchemaVersion)] = 1;
    normalised[std::string(kPlatform)] = std::string(platform);
    normalised[std::string(kArch)] = stamped_arch(arch);
    record.attributes = normalised.dump();
    return true;
}

}  // namespace

std::string build_asr_polish_duration_event(std::int64_t milliseconds,
                                            std::string_view schema_version) {
    // Zero is a valid wait and gives 0.0.
    if (milliseconds < 0) return {};
    json attributes = json::object();
    attributes[std::string(kDurationSeconds)] = static_cast<double>(milliseconds) / 1000.0;
    attributes[std::string(kSourceComponent)] = "asr";
    // Leaving the member out lets sanitize_event stamp "1". If it is present, sanitize_event
    // accepts just "2" for this kind, so an explicit "1" would be refused.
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
    // The JSON parser would skip a leading byte-order mark, which is no part of JSON.
    if (event.empty() || event.size() > kMaxEventBytes ||
        event.find('\0') != std::string_view::npos || event.starts_with(kByteOrderMark) ||
        platform.empty())
        return std::nullopt;
    auto parsed = parse_strict(event);
    // With names known to be unique, a size of two plus both lookups below proves that there is no
    // third member.
    if (!parsed || !parsed->is_object() || parsed->size() != 2) return std::nullopt;
    const auto kind_member = parsed->find(kKind);
    const auto attributes = parsed->find(kAttributes);
    if (kind_member == parsed->end() || attributes == parsed->end() || !attributes->is_object())
        return std::nullopt;
    // The number may be written as 32 or 32.0, but 32.5 and "32" are refused. The range test
    // precedes the cast because the value is a double that might not fit, and because it later
    // indexes the name table.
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
