#pragma once

// The checks every report of the shell extension passes before the link looks at it.
// The extension is outside the host: its text is untrusted.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// The envelope of one surface report.
struct ShellEventEnvelope {
    std::string kind;     // "staged", "applied", "retired", "failed", "pointer", "key", "clipboard"
    std::string session;  // 32 hexadecimal digits
    std::string role;     // "candidate", "toolbar", "menu" or "panel"
    std::string event;    // the pointer action; may be empty
    std::uint64_t epoch = 0;  // each of these at least 1
    std::uint64_t ticket = 0;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;

    friend bool operator==(const ShellEventEnvelope&, const ShellEventEnvelope&) = default;
};

// True for exactly 32 characters of "0123456789abcdefABCDEF".
[[nodiscard]] bool is_shell_hex_id(std::string_view text);

// Reads a counter written as decimal digits: 1 to 20 digits, no leading "0", not zero,
// at most 2^64-1. Throws the JSON library's errors when `value` is not an object, the
// key is missing or the member is not a string.
[[nodiscard]] bool read_decimal_member(const nlohmann::json& value, const char* key,
                                       std::uint64_t& out);

// The envelope of a report of at most 278528 bytes; empty for anything else. Never
// throws.
[[nodiscard]] std::optional<ShellEventEnvelope> parse_shell_event(std::size_t length,
                                                                  const char* text) noexcept;

// Parses a whole text strictly (no comments). Throws the JSON library's parse error.
[[nodiscard]] nlohmann::json parse_shell_json(std::string_view text);

// The role number of a role name, or empty.
[[nodiscard]] std::optional<std::uint32_t> shell_role_of(std::string_view name);

}  // namespace Tesselink::Linux
