#pragma once

// Usage event texts: the builder of the polish wait event the speech program
// reports, and the sanitiser that checks any event against its kind's schema
// (speech/usage_event_schema.h) and normalises it. Free functions without state;
// any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Vemo {

inline constexpr std::size_t kMaxEventBytes = 2048;

// The event of kind 32 for a polish wait of `milliseconds`: compact JSON,
// {"attributes":{"duration_seconds":S,"source_component":"asr"},"kind":32}, with S
// the wait in seconds as a floating-point number (1500 gives 1.5, 2000 gives 2.0),
// and "schema_version" among the attributes when `schema_version` is not empty.
// Empty for a negative duration. Throws nlohmann::json::type_error only when
// `schema_version` is not valid UTF-8.
[[nodiscard]] std::string build_asr_polish_duration_event(std::int64_t milliseconds,
                                                          std::string_view schema_version);
// The event without a schema version: what the speech program reports.
[[nodiscard]] std::string asr_polish_duration_event(std::int64_t milliseconds);
// The event with the schema version "2".
[[nodiscard]] std::string asr_polish_duration_event_v2(std::int64_t milliseconds);

// An accepted event.
struct SanitizedEvent {
    std::int32_t kind = 0;
    const char* name = nullptr;  // the kind's name (static)
    // The normalised attributes as compact JSON, members in byte order: what the
    // kind admits, plus "schema_version", "platform" and "arch".
    std::string attributes;
    std::string operation_id;  // the accepted "operation_id", or empty
    std::string event_date;    // the accepted "event_date", or empty
    std::string stage;         // the accepted "stage", or empty
};

// Checks one event text against its kind's schema. None for anything the schema
// does not admit: more than 2048 bytes, a NUL, anything but one strict JSON object
// with exactly "kind" and "attributes" (duplicate member names included), or
// attributes outside the kind's rules; also when `platform` is empty. `platform`
// and `arch` ("aarch64" is written "arm64") are stamped into the attributes. Throws
// nlohmann::json::type_error only when `platform` or `arch` is not valid UTF-8.
[[nodiscard]] std::optional<SanitizedEvent> sanitize_event(std::string_view event,
                                                           std::string_view platform,
                                                           std::string_view arch);

}  // namespace Tesselink::Vemo
