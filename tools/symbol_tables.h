#pragma once

// The symbol and emoji categories compiled into the engine's symbol dictionary:
// lines of the form "\tname" start a category, every other line is one item.

#include <string>

namespace Tesselink::Tools {

[[nodiscard]] std::string symbol_categories_text();
[[nodiscard]] std::string emoji_categories_text();

}  // namespace Tesselink::Tools
