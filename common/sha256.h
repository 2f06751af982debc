#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// SHA-256 of `size` bytes at `data` (null is allowed when size is 0), as exactly
// 64 lower-case hexadecimal digits. Never fails.
[[nodiscard]] std::string sha256_hex(const void* data, std::size_t size);

[[nodiscard]] inline std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(bytes.data(), bytes.size());
}

// The same digest as its 32 raw bytes.
[[nodiscard]] std::string sha256_raw(const void* data, std::size_t size);

[[nodiscard]] inline std::string sha256_raw(std::string_view bytes) {
    return sha256_raw(bytes.data(), bytes.size());
}

}  // namespace Tesselink::Linux
