#pragma once

// Readers of scene JSON values. None of them throws for a value of the wrong
// type; each has a stated result for it. Pure, any thread.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {

// The member's value; one shared null when `value` is no object or has no such member.
[[nodiscard]] const nlohmann::json& json_member(const nlohmann::json& value, std::string_view name);
// `value` when it is an object (array), else one shared empty object (array).
[[nodiscard]] const nlohmann::json& json_object(const nlohmann::json& value);
[[nodiscard]] const nlohmann::json& json_array(const nlohmann::json& value);
// A copy of the string, or of `fallback` when `value` is no string.
[[nodiscard]] std::string json_string(const nlohmann::json& value, std::string_view fallback);
// The value as a signed 32-bit integer when it is a finite whole number in that
// range; else 0.
[[nodiscard]] std::int32_t json_whole_int(const nlohmann::json& value);
// Whether `value` is a finite JSON number without fraction within [lo, hi].
[[nodiscard]] bool json_int_in_range(const nlohmann::json& value, std::int32_t lo, std::int32_t hi);
// Whether `value` is a finite JSON number (of any of the three number types).
[[nodiscard]] bool json_finite_number(const nlohmann::json& value);
// The value of a finite JSON number; NaN otherwise.
[[nodiscard]] double json_double(const nlohmann::json& value);

// The bytes the hexadecimal digits of `text` write: other characters are skipped
// and an odd count of digits reads with a leading "0".
[[nodiscard]] std::string hex_bytes(std::string_view text);
// The number of UTF-16 code units of UTF-8 `text`; its byte count when it is not
// valid UTF-8.
[[nodiscard]] std::size_t utf16_length(std::string_view text);

// ---- Forgiving readers: a number may arrive as a number, a boolean or a string ----

// The value as a double: numbers as they are, booleans as 1 and 0, strings read
// as decimal numbers in the classic locale after trimming white space ("+7",
// "nan", "-inf" included; hexadecimal refused); `fallback` for anything else.
[[nodiscard]] double json_number(const nlohmann::json& value, double fallback);
// The value as a signed 32-bit integer: numbers and booleans rounded half away
// from zero, strings only as plain decimal integers; `fallback` when that fails
// or does not fit.
[[nodiscard]] std::int32_t json_int(const nlohmann::json& value, std::int32_t fallback);
// The value as text: strings as they are, booleans as "true" and "false",
// integers in decimal, doubles in their shortest round-trip form; `fallback`
// for anything else.
[[nodiscard]] std::string json_text(const nlohmann::json& value, std::string_view fallback);

// The text with white space (Unicode White_Space) removed from both ends; empty
// when the text is not strictly valid UTF-8.
[[nodiscard]] std::string trim_text(std::string_view text);

}  // namespace Tesselink::Scene
