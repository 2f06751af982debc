#pragma once

// Readers of the members that the owner's storage records share. Internal
// to the owner's storage sources.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Tesselink::Linux::UserDictionary {

// A number member as a whole value: `fallback` when missing, none for a
// number that cannot be one (too large, a fraction). Throws
// OwnerStorageMemberError for a member that is not a number.
[[nodiscard]] std::optional<std::int64_t> integer_member(const nlohmann::json& object,
                                                         std::string_view name,
                                                         std::int64_t fallback);

// An object with "schema_version" 1, this "kind" and this "user_root".
[[nodiscard]] bool record_header_matches(const nlohmann::json& document, std::string_view kind,
                                         const std::filesystem::path& user_root);

// The document, or a discarded value for text that is not JSON.
[[nodiscard]] nlohmann::json parse_without_exceptions(std::string_view text);

}  // namespace Tesselink::Linux::UserDictionary
