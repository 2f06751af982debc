#pragma once

// How the descriptor passes read members: text members, whole numbers in a
// range, object and array views. Absent or mistyped members read as empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Motion::Values {

// The member, or null when `object` has none (or is no object).
[[nodiscard]] const nlohmann::json* member(const nlohmann::json& object, std::string_view key);
[[nodiscard]] bool present(const nlohmann::json& object, std::string_view key);
// The member's string, else "".
[[nodiscard]] std::string text(const nlohmann::json& object, std::string_view key);
[[nodiscard]] std::string text(const nlohmann::json& value);
// A JSON number equal to a whole 32-bit value in [low, high], else nothing.
[[nodiscard]] std::optional<std::int32_t> whole(const nlohmann::json& value, std::int32_t low,
                                                std::int32_t high);
[[nodiscard]] std::optional<std::int32_t> whole(const nlohmann::json& object, std::string_view key,
                                                std::int32_t low, std::int32_t high);
// The member when it is an object (an array), else an empty one.
[[nodiscard]] const nlohmann::json& object_view(const nlohmann::json& object, std::string_view key);
[[nodiscard]] const nlohmann::json& array_view(const nlohmann::json& object, std::string_view key);
[[nodiscard]] const nlohmann::json& as_object(const nlohmann::json& value);

}  // namespace Tesselink::Motion::Values
