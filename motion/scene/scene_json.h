#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {

// Objects and arrays may enclose a parse event at most this deep.
inline constexpr int kMaxJsonDepth = 1024;

// Exactly one JSON value in strict grammar (no comments, nothing but white space
// after it) nested at most kMaxJsonDepth deep; null for anything else. Never throws.
[[nodiscard]] nlohmann::json parse(std::string_view text);

}  // namespace Tesselink::Scene
