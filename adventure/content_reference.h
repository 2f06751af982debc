#pragma once

// The reference a skin's motion descriptor makes to its adventure content. Pure;
// any thread.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Tesselink::Adventure {

// The archive resource that holds a skin's adventure content, and its digest.
struct ContentReference {
    std::int32_t resource_id = 0;  // 1 … 999
    std::string sha256;            // 64 lower-case hexadecimal digits
    friend bool operator==(const ContentReference&, const ContentReference&) = default;
};

// The reference of a descriptor root: "adventureResourceId" a whole number in
// 1 … 999 and "adventureSha256" 64 lower-case hexadecimal digits. Nothing when the
// root is no object or either member is absent or malformed; never an error.
[[nodiscard]] std::optional<ContentReference> read_content_reference(
    const nlohmann::json& descriptor);

}  // namespace Tesselink::Adventure
