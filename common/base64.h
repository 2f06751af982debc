#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648 section 4), the form byte payloads take in protocol lines.
namespace Tesselink::Linux {

// For base64_decode callers whose field has no byte limit of its own.
inline constexpr std::size_t kNoByteLimit = std::numeric_limits<std::size_t>::max();

// Standard alphabet, "=" padding to a multiple of 4; empty for empty input.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Empty text decodes to no bytes. "=" is accepted only as the final padding of a text
// whose length is a multiple of 4; the text need not be padded, and bits left over at
// its end are ignored, so callers that need the canonical form re-encode and compare.
// Empty on a unit outside the alphabet or when more than `limit` bytes would come out.
[[nodiscard]] std::optional<std::string> base64_decode(std::u16string_view text, std::size_t limit);

}  // namespace Tesselink::Linux
