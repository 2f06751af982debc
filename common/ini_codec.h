#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Tesselink::Storage {

// The text conversions an INI document is built with. decode, encode, fold_case
// and is_space are required; a document missing one never parses.
struct IniCodec {
    // File bytes to text; may throw std::invalid_argument.
    std::function<std::u16string(std::string_view)> decode;
    // Text to UTF-8; throws std::invalid_argument for text it cannot encode.
    std::function<std::string(std::u16string_view)> encode;
    // Case folding applied before a boolean is compared.
    std::function<std::string(std::string_view)> fold_case;
    // White space trimmed around integers of read-only documents.
    std::function<bool(char16_t)> is_space;
    // Optional: replaces decode where text is checked for faithfulness and
    // where byte arrays are turned into text.
    std::function<std::u16string(std::string_view)> decode_bytes;
};

// How the standard decode treats bytes that are not UTF-8.
enum class IniUtf8Mode : std::int32_t {
    strict = 0,   // the first malformed sequence throws "INI UTF8"
    replace = 1,  // each malformed sequence reads as U+FFFD
};

// Throws std::invalid_argument("INI UTF8") in strict mode for malformed input.
[[nodiscard]] std::u16string ini_decode_utf8(std::string_view bytes, IniUtf8Mode mode);
// Throws std::invalid_argument("INI UTF16") for an unpaired surrogate; then
// nothing is produced.
[[nodiscard]] std::string ini_encode_utf8(std::u16string_view text);
// ASCII A-Z lowered; every other byte unchanged.
[[nodiscard]] std::string ini_fold_case(std::string_view text);
// The White_Space property within the Basic Multilingual Plane.
[[nodiscard]] bool is_unicode_space(char16_t unit);

// The codec of read-only documents: the four functions above, no decode_bytes.
[[nodiscard]] IniCodec standard_ini_codec(IniUtf8Mode mode);

// Strict UTF-8 decoding: empty for malformed input (overlong forms, surrogates,
// values above U+10FFFF, truncated or stray bytes). A byte-order mark and
// U+0000 stay.
[[nodiscard]] std::optional<std::u16string> decode_utf8(std::string_view bytes);

}  // namespace Tesselink::Storage
