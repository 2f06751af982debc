#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_value.h"

namespace Tesselink::Storage {

// The scalar interpretation of a value that typed readers use.
struct IniScalar {
    std::u16string text;  // what key-code and flag readers parse; not always the display text
    std::int32_t integer = 0;
    bool boolean = false;
    bool integer_valid = false;  // integer came from a well-formed number
    bool operator==(const IniScalar&) const = default;
};

// Reader state over one "@Variant(" payload (a big-endian variant stream).
struct VariantStream {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::uint64_t items = 0;  // stream items counted so far
    bool scalar_only = true;  // only bool, numbers, character, string and byte array
};

// One INI value part decoded as a typed value. Pure functions of their input;
// malformed input gives an absent result, never an exception.
struct IniVariant {
    std::optional<IniScalar> scalar;  // absent for invalid values, maps, hashes and lists
    std::u16string text;              // display text
    std::string bytes;                // UTF-8 of text, or the raw bytes of a byte array
    std::vector<std::u16string> items;
    std::uint64_t stream_items = 1;  // for "@Variant(" payloads: the items the payload held

    bool operator==(const IniVariant&) const = default;

    // The entry point for one part: text, byte array, "@Invalid()" or a
    // "@Variant(" token. The host's readers pass scalar_only true.
    [[nodiscard]] static std::optional<IniVariant> from_value_part(const IniValue::Part& part,
                                                                   bool scalar_only);
    [[nodiscard]] static IniVariant from_string(std::u16string text);
    [[nodiscard]] static IniVariant from_bytes(std::string_view bytes);
    // type_id 2 writes the low 32 bits signed, 4 the 64 bits signed, any other
    // id the 64 bits unsigned.
    [[nodiscard]] static IniVariant from_integer(std::uint64_t value, std::uint32_t type_id);
    [[nodiscard]] static IniVariant from_bool(bool value);
    [[nodiscard]] static IniVariant from_double(double value);
    // Reads one variant at the stream's position; the top call passes depth 0.
    [[nodiscard]] static std::optional<IniVariant> read_stream(VariantStream& stream, int depth);
};

// A u32 byte length and that many bytes of UTF-16BE; 0xFFFFFFFF is the null
// string and reads as empty.
[[nodiscard]] std::optional<std::u16string> read_stream_string(VariantStream& stream);

// The shortest decimal text that reads back as exactly x, in the form INI and
// JSON numbers use ("0.1", "1e+05", "nan", "-inf"); independent of the locale.
[[nodiscard]] std::string format_double(double x);

// The scalar of one preference part with scalar-only decoding; absent when the
// part gives no variant or a variant without scalar.
[[nodiscard]] std::optional<IniScalar> decode_preference_text(const IniValue::Part& part);

}  // namespace Tesselink::Storage
