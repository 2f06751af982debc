#pragma once

// JSON through nlohmann::json without losing a UTF-16 code unit: every string of a
// tree made here, member names included, holds the "hex form" of its UTF-16 units
// (four lower-case hex digits per unit, e.g. "4e2d" for U+4E2D). Because the digits
// have a fixed width, the library's byte-ordered object map keeps members in
// UTF-16 code-unit order of their names.
//
// Every function is pure and may run on any thread. None of them throws for bad
// input: a refused text or tree gives an empty optional, empty text, false or 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Asr::JsonValues {

// The kind the root of a parsed document must have.
enum class RootKind { Object, Array };

// Objects and arrays may be nested this deep below the root (the root is at depth 0).
inline constexpr int kMaxNesting = 1024;

// ---- Hex form ----

[[nodiscard]] std::string hex_of(std::u16string_view units);
// 0-9 for the digits, 10-15 for a-f and A-F, -1 for anything else.
[[nodiscard]] int hex_digit_value(char c);
// Empty when the length is not a multiple of 4 or a character is not a hex digit.
[[nodiscard]] std::optional<std::u16string> units_of_hex(std::string_view hex);
// Also empty when a surrogate is not part of a proper pair.
[[nodiscard]] std::optional<std::string> utf8_of_hex(std::string_view hex);
// Hex form of an ASCII member name, one unit per byte. Every member lookup uses it.
[[nodiscard]] std::string key(std::string_view ascii_name);

// ---- Parsing ----
// Standard JSON plus a few leniencies: any escaped ASCII character stands for itself
// ("\q" is "q"), numbers such as ".5", "-.5", "5." and "5.e3", raw unpaired
// surrogates inside strings are dropped. Refused: numbers that overflow a double or
// underflow to zero, non-ASCII outside strings (a leading byte-order mark included),
// nesting deeper than kMaxNesting. With strip_bom, a raw U+FEFF that starts a string
// literal written without escapes is removed. Integers become unsigned 64-bit when
// not negative, signed 64-bit when negative, doubles when they do not fit.

[[nodiscard]] std::optional<nlohmann::json> parse_document(std::u16string_view text, bool strip_bom,
                                                           RootKind root);
[[nodiscard]] std::optional<nlohmann::json> parse_object(std::u16string_view text, bool strip_bom);
// Strict UTF-8 (invalid sequences refuse the whole text); one leading byte-order mark
// of the bytes is skipped before parsing.
[[nodiscard]] std::optional<nlohmann::json> parse_object_utf8(std::string_view bytes,
                                                              bool strip_bom);
[[nodiscard]] std::optional<nlohmann::json> parse_array_utf8(std::string_view bytes,
                                                             bool strip_bom);

// ---- Writing ----

struct SerializeLimits {
    std::uint64_t max_bytes = 0;   // the output may not be longer
    std::uint64_t max_values = 0;  // objects, arrays and scalars, the root included, names not
    std::uint64_t max_depth = 0;   // deepest level of a value; the root is level 0
};

// The state of one serialize call; write_value is its recursive step.
struct WriterState {
    SerializeLimits limits;
    std::string output;
    std::uint64_t values = 0;
};

// UTF-8 JSON string literal of UTF-16 text, quotes included. Unpaired surrogates and
// control characters are written as \u escapes, so no unit is lost.
[[nodiscard]] std::string quote(std::u16string_view text);
// A JSON array of the strings, or nothing when it would be longer than max_bytes.
[[nodiscard]] std::optional<std::string> string_array_text(const std::vector<std::u16string>& items,
                                                           std::uint64_t max_bytes);
// Compact UTF-8 JSON of a hex-form tree, members sorted by UTF-16 units of their
// names. Nothing when the complete text would break a limit; never a truncated text.
[[nodiscard]] std::optional<std::string> serialize(const nlohmann::json& value,
                                                   const SerializeLimits& limits);
[[nodiscard]] bool write_value(WriterState& state, const nlohmann::json& value,
                               std::uint64_t depth);

// ---- Decoding to plain UTF-8 strings ----

// An ordinary tree with UTF-8 names and strings; nothing when a name or string is not
// valid hex or holds an unpaired surrogate, or a value lies deeper than kMaxNesting.
[[nodiscard]] std::optional<nlohmann::json> decoded(const nlohmann::json& value);
[[nodiscard]] std::optional<nlohmann::json> decode_tree(const nlohmann::json& value,
                                                        std::uint64_t depth);

// ---- Members ----
// A value that is not an object has no members. The getters never fail: a missing
// member or one of the wrong kind reads as empty, false or 0. Readers call the
// check_ functions first so that a wrong kind is refused rather than read as empty.

[[nodiscard]] std::u16string string_member(const nlohmann::json& value, std::string_view name);
[[nodiscard]] bool bool_member(const nlohmann::json& value, std::string_view name);
// The number truncated toward zero; 0 when missing, not a number, or outside the
// 32-bit range (check_int32_member refuses those).
[[nodiscard]] std::int32_t int_member(const nlohmann::json& value, std::string_view name);
// Integers of both kinds, and doubles that are finite, integral and within 64 bits;
// the fallback for every other value.
[[nodiscard]] std::int64_t integer_value(const nlohmann::json& value, std::int64_t fallback);
// integer_value when that is not negative; the fallback for a negative number too.
[[nodiscard]] std::int64_t non_negative_int64(const nlohmann::json& value, std::int64_t fallback);

// True when missing and not required, or a string of at most max_units UTF-16 units
// that is not empty when required.
[[nodiscard]] bool check_string_member(const nlohmann::json& value, std::string_view name,
                                       bool required, std::uint64_t max_units);
[[nodiscard]] bool check_bool_member(const nlohmann::json& value, std::string_view name);
// True when missing, or a number that is finite, integral and within the 32-bit range.
[[nodiscard]] bool check_int32_member(const nlohmann::json& value, std::string_view name);

}  // namespace Tesselink::Asr::JsonValues
