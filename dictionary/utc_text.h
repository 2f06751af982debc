#pragma once

// The UTC time text of every dictionary record: "2026-01-02T03:04:05.678Z".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux::DictionaryStorage {

// Milliseconds since 1970-01-01T00:00:00Z, truncated.
[[nodiscard]] std::int64_t now_utc_ms();

// Empty for an absent time or a year outside 1..9999.
[[nodiscard]] std::string format_utc(std::optional<std::int64_t> time_ms);

// Accepts "YYYY-MM-DDTHH:MM:SS", an optional fraction of one to three digits,
// then "Z" or "+HH:MM"/"-HH:MM".
[[nodiscard]] std::optional<std::int64_t> parse_utc(std::string_view text);

}  // namespace Tesselink::Linux::DictionaryStorage
