#pragma once

// The adventure content document "tesselink.skin-adventure": its header and its
// parse limits. Pure; any thread.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Adventure {

// The game's identity, expected in every content document and written into every
// save document.
inline constexpr std::string_view kProjectId = "org.tesselink.adventure.travel-party";
inline constexpr std::string_view kContentSchema = "tesselink.skin-adventure";
inline constexpr std::string_view kContentProfile = "travel-party";
inline constexpr std::size_t kMaxContentBytes = 524288;

// An object whose "schema", "version", "profile" and "projectId" hold the
// game's values ("version" the number 1, written as 1 or 1.0).
[[nodiscard]] bool check_content_header(const nlohmann::json& value);

// The document of 1 … kMaxContentBytes bytes of strict JSON, nested at most as
// deep as scene documents, when its header passes; null otherwise.
[[nodiscard]] nlohmann::json parse_content(std::string_view bytes);

}  // namespace Tesselink::Adventure
