#pragma once

#include <map>
#include <string>
#include <string_view>

namespace Tesselink::Linux {

// The program's own icons by name: SVG text or an 8-bit RGBA PNG, in the
// program's read-only data. Each call builds a fresh map of views; the bytes
// live as long as the process. Walkers (resource numbering, the built-in digest)
// rely on the map's byte-wise name order.
[[nodiscard]] std::map<std::string, std::string_view> builtin_icon_sources();

}  // namespace Tesselink::Linux
