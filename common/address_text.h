#pragma once

#include <string_view>

// Whether typed ASCII text is a web or e-mail address, so that the typing engine can
// let it through unconverted.
namespace Tesselink::Linux {

// True for a text made only of address characters that contains "@", or whose part
// before its first "." is "www" or a known domain label, or that starts with "v-",
// "http:" or "https:". The empty text is not an address.
[[nodiscard]] bool looks_like_address(std::string_view text);

// Whether typing `ch` after `text` keeps it an address, or starts one ("user" + "@",
// "github" or "www" + ".", "http" + ":", "v" + "-"). Characters outside 0x21..0x7e never do.
[[nodiscard]] bool continues_address(std::string_view text, char32_t ch);

}  // namespace Tesselink::Linux
