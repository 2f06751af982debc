#pragma once

// Text functions shared by the symbol catalog and the recent-symbols file. Every
// text that comes from a file or from the engine passes through them, so that
// whatever encoding a file or the engine used ends up as checked UTF-8. None of
// them throws for bad input: failures are an empty optional, an empty text or
// false.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Linux {

// The bytes of a regular file, read in one pass whose size and modification time
// must not change under it. None for a link, a non-regular file, a file larger
// than `limit`, a read error or a change during the read; a missing file gives
// the empty text only with `missing_is_empty`.
[[nodiscard]] std::optional<std::string> read_symbol_file(const std::filesystem::path& path,
                                                          std::size_t limit, bool missing_is_empty);

// The UTF-8 text of a file or an engine string: after a UTF-8 byte-order mark
// the rest as it is; strict UTF-8 without NUL bytes as it is, except that UTF-8
// encoded twice through Latin-1 is undone once; anything else read as UTF-16
// (a byte-order mark chooses the byte order, little-endian without one). Empty
// when the input is empty, longer than 4 MiB, or broken UTF-16.
[[nodiscard]] std::string decode_symbol_text(std::string_view bytes);

// Strict UTF-8 (RFC 3629) into code points; false, with `out` unspecified, on
// malformed input.
[[nodiscard]] bool decode_utf8_code_points(std::string_view bytes, std::vector<char32_t>& out);

// Appends one code point of U+0800 or above as three or four UTF-8 bytes.
void append_utf8_code_point(std::string& out, char32_t code_point);

// The text without leading and trailing White_Space; empty for malformed UTF-8.
[[nodiscard]] std::string trim_symbol_text(std::string_view text);

// At most 1024 bytes of strict UTF-8 without U+0000, at most 256 UTF-16 units.
[[nodiscard]] bool is_valid_symbol_text(std::string_view text);

// An engine label or item as trimmed UTF-8, with a leading "<image>" marker (any
// ASCII case) and the space after it taken off.
[[nodiscard]] std::string normalize_symbol_label(std::string_view bytes);

}  // namespace Tesselink::Linux
