#pragma once

// Little-endian integers of the engine's dictionary files, read byte by byte
// so that no alignment is assumed.

#include <cstdint>

namespace Tesselink::Linux::UserDictionary {

[[nodiscard]] inline std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace Tesselink::Linux::UserDictionary
