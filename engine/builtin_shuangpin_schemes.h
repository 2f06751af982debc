#pragma once

#include <string>

namespace Tesselink::input_engine {

// Scheme text of the double-pinyin ids 3-9 and 201-203, the custom-scheme
// template for 10, an empty string for any other id. UTF-8, one mapping a line.
[[nodiscard]] std::string builtin_shuangpin_text(int id);

// The text a user's custom scheme starts from when there is no scheme file.
[[nodiscard]] const char* shuangpin_template_text();

}  // namespace Tesselink::input_engine
