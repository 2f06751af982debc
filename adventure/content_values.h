#pragma once

// How the adventure reads its content and progress documents by key, and the
// text templates of its ids, file names and messages. Pure; never throws; any
// thread (the shared fallback values are built once and never change).

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Adventure {

// The member `key` of an object, else a shared null value.
[[nodiscard]] const nlohmann::json& json_member(const nlohmann::json& value, std::string_view key);
// `value` when it is an object, else a shared empty object.
[[nodiscard]] const nlohmann::json& json_object(const nlohmann::json& value);
// `value` when it is an array, else a shared empty array.
[[nodiscard]] const nlohmann::json& json_array(const nlohmann::json& value);
// The text of a JSON string, else `fallback`.
[[nodiscard]] std::string json_string(const nlohmann::json& value, std::string_view fallback = {});
// An array holding the string `text`, or an object with a member `text`.
[[nodiscard]] bool json_contains(const nlohmann::json& value, std::string_view text);
// A whole number 0 … max (finite, no fraction; -0 gives 0), else `fallback`.
[[nodiscard]] std::int64_t json_count_or(const nlohmann::json& value, std::int64_t fallback,
                                         std::int64_t max);
[[nodiscard]] std::int64_t json_count(const nlohmann::json& value, std::int64_t max);
// A whole number in the signed 64-bit range, else 0.
[[nodiscard]] std::int64_t json_int64(const nlohmann::json& value);
// True only for the JSON value true.
[[nodiscard]] bool json_true(const nlohmann::json& value);
// A whole number in the signed 32-bit range (finite, no fraction), else `fallback`.
[[nodiscard]] std::int32_t json_whole32_or(const nlohmann::json& value, std::int32_t fallback);
// UTF-16 code units of strictly valid UTF-8; the length in bytes otherwise.
[[nodiscard]] std::int64_t text_units(std::string_view text);

// Replaces every "%d" of the lowest digit d (1 … 9) that occurs in `pattern`
// by `text`, never inside inserted text.
[[nodiscard]] std::string fill_template(std::string_view pattern, std::string_view text);
[[nodiscard]] std::string fill_template_number(std::string_view pattern, std::int32_t n);
// "C" and n in decimal with at least three digits: 7 gives "C007".
[[nodiscard]] std::string card_code(std::int32_t n);

}  // namespace Tesselink::Adventure
