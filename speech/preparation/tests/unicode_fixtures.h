#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Asr::Testing {

// The folder of the Unicode test fixtures the table generator writes.
[[nodiscard]] std::filesystem::path fixture_dir();

// Lines of a fixture without comments and blank lines; fails the test when it is missing.
[[nodiscard]] std::vector<std::string> fixture_lines(std::string_view name);

// "0041 0301" -> UTF-16 text.
[[nodiscard]] std::u16string text_of_hex(std::string_view sequence);

// The fields of a line split at ';'.
[[nodiscard]] std::vector<std::string_view> split_fields(std::string_view line);

// UTF-16 text -> "0041 D800", for messages.
[[nodiscard]] std::string hex_of_text(std::u16string_view text);

}  // namespace Tesselink::Asr::Testing
