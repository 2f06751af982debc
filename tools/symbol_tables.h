#pragma once

// The symbol categories compiled into the engine's symbol dictionary: lines of
// the form "\tname" start a category, every other line is one item. The emoji
// categories come from emoji-test.txt.

#include <string>

namespace Tesselink::Tools {

[[nodiscard]] std::string symbol_categories_text();

}  // namespace Tesselink::Tools
