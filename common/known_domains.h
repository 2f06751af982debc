#pragma once

#include <span>
#include <string_view>

namespace Tesselink::Linux {

// The built-in web-site names, also offered by the engine's web-site completion.
[[nodiscard]] std::span<const std::string_view> known_domains();

// True when `text` is exactly the part before the first "." of our own site's
// name ("www") or of one of known_domains().
[[nodiscard]] bool is_known_domain(std::string_view text);

}  // namespace Tesselink::Linux
