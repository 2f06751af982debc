#pragma once

#include <cstddef>
#include <span>

namespace Tesselink::Linux {

// One icon compiled into the program; generated at build time from skin/icons
// and the strips drawn by tools/skin_icon_assets.cpp, ordered by name.
struct BuiltinIconData {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};

[[nodiscard]] std::span<const BuiltinIconData> builtin_icon_data();

}  // namespace Tesselink::Linux
