/*
 * Turns the raw INI value stored under a "Base/" key into an integer or a text. Both public
 * lookups return the caller's fallback when the key is absent; an entry that is present but
 * unusable gives 0 or an empty text instead. Just a single part outside a list is accepted. It is
 * first tried as one of the wide integer types, whose bytes are read here, and what no special
 * rule claims goes to the shared preference decoder.
 */
#include "engine/zy_snapshot_configuration_source.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/ini_codec.h"
#include "common/ini_variant.h"

namespace Tesselink::input_engine {
namespace {

using Storage::IniValue;

constexpr std::string_view kGroup = "Base/";
constexpr std::string_view kVariantOpen = "@Variant(";
constexpr std::string_view kVariantClose = ")";
constexpr std::size_t kShortestVariant = 14;  // "@Variant(", a type number and ")"

constexpr std::uint32_t kStringType = 10;
constexpr std::uint32_t kByteArrayType = 12;
constexpr std::uint32_t kDoubleType = 6;

// Integer types the preference writer may store that plain variant decoding
// does not know: Qt's long long, short, char, unsigned long long, unsigned
// short, unsigned char and signed char.
struct WideInteger {
    std::uint32_t type;
    std::size_t size;
    bool is_signed;
};
constexpr WideInteger kWideIntegers[] = {
    {129, 8, true},  {130, 2, true},  {131, 1, true}, {132, 8, false},
    {133, 2, false}, {134, 1, false}, {137, 1, true},
};

// The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the bytes
// already shifted in. The bytes 01 02 give 258.
std::uint64_t big_endian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

// The payload between "@Variant(" and ")", when the part is such a token.
std::optional<std::string_view> variant_payload(const IniValue::Part& part) {
    if (part.kind != IniValue::Kind::typed) return std::nullopt;
    const std::string_view token = part.bytes;
    if (!token.starts_with(kVariantOpen) || !token.ends_with(kVariantClose) ||
        token.size() < kVariantOpen.size() + kVariantClose.size()) {
        return std::nullopt;
    }
    return token.substr(kVariantOpen.size(),
                        token.size() - kVariantOpen.size() - kVariantClose.size());
}

std::optional<std::uint32_t> payload_type(std::string_view payload) {
    if (payload.size() < 4) return std::nullopt;
    return static_cast<std::uint32_t>(big_endian(payload.substr(0, 4)));
}

// The type pointer refers to an entry of the static table, so it stays valid after the part is
// gone.
struct WideValue {
    const WideInteger* type;
    std::int64_t value;  // unsigned 64-bit values keep their bits
    unsigned char first_byte;
};

std::optional<WideValue> wide_integer(const IniValue::Part& part) {
    const auto payload = variant_payload(part);
    if (!payload) return std::nullopt;
    const auto type = payload_type(*payload);
    if (!type) return std::nullopt;
    for (const auto& wide : kWideIntegers) {
        if (wide.type != *type) continue;
        // A payload cut short is no wide integer, while bytes beyond the declared width are
        // ignored.
        if (payload->size() < 4 + wide.size) return std::nullopt;
        const std::string_view bytes = payload->substr(4, wide.size);
        std::uint64_t raw = big_endian(bytes);
        // Fills the upper bits of a narrow negative number. For type 130 the bytes FF FE give raw
        // 0xFFFE; sign is 0x8000, so everything above the low 16 bits is set and the result is -2.
        // Eight-byte values already occupy the whole word.
        if (wide.is_signed && wide.size < 8) {
            const std::uint64_t sign = std::uint64_t{1} << (wide.size * 8 - 1);
            if (raw & sign) raw |= ~((sign << 1) - 1);
        }
        return WideValue{&wide, static_cast<std::int64_t>(raw),
                         static_cast<unsigned char>(bytes.front())};
    }
    return std::nullopt;
}

// Wraps instead of clamping: 4294967297 becomes 1, INT64_MAX becomes -1 and INT64_MIN becomes 0.
int low_32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// Trimmed by the given white space; then optional '+', optional '-' and digits
// making up a signed 64-bit number; anything else reads as 0.
template <typename IsSpace>
int integer_of_text(std::u16string_view text, IsSpace is_space) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    const auto number = Storage::parse_ini_integer(text);
    return number ? low_32(*number) : 0;
}

bool is_ascii_space(char16_t unit) {
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20;
}

// Widens each byte to one UTF-16 unit of the same value, with no UTF-8 decoding. Only ASCII white
// space is trimmed here, so a byte A0 makes the number unreadable and the result 0, unlike in
// decoded text, where Unicode spaces are trimmed.
int integer_of_bytes(std::string_view bytes) {
    std::u16string latin1;
    latin1.reserve(bytes.size());
    for (const char byte : bytes) latin1.push_back(static_cast<unsigned char>(byte));
    return integer_of_text(latin1, is_ascii_space);
}

int integer_of_decoded_text(const IniValue::Part& part) {
    const auto scalar = Storage::decode_preference_text(part);
    return scalar ? integer_of_text(scalar->text, Storage::is_unicode_space) : 0;
}

int integer_of_double(std::string_view payload) {
    const std::uint64_t bits = big_endian(payload.substr(4, 8));
    const double x = std::bit_cast<double>(bits);
    if (std::isnan(x)) return 0;
    const double rounded = std::round(x);  // halves away from zero
    // Out-of-range doubles, infinities included, are clamped to 64 bits before the cast, which
    // would otherwise be undefined, and then cut to 32: 1e19 gives -1 and -1e19 gives 0. The lower
    // test is strict because -2^63 itself fits.
    if (rounded >= 0x1p63) return low_32(INT64_MAX);
    if (rounded < -0x1p63) return low_32(INT64_MIN);
    return low_32(static_cast<std::int64_t>(rounded));
}

// Wide integers go first because the general decoder at the end does not know their types.
// Strings, byte arrays and doubles have their own conversions, and the remaining variants take the
// decoder's integer.
int integer_of_part(const IniValue::Part& part) {
    if (const auto wide = wide_integer(part)) return low_32(wide->value);
    if (part.kind == IniValue::Kind::byte_array) return integer_of_bytes(part.bytes);
    if (part.kind == IniValue::Kind::text) return integer_of_decoded_text(part);

    const auto payload = variant_payload(part);
    // The minimum length guarantees four type bytes in the payload, which makes the unchecked
    // dereference on the next line valid.
    if (!payload || part.bytes.size() < kShortestVariant) return 0;
    const std::uint32_t type = *payload_type(*payload);
    if (type == kStringType) return integer_of_decoded_text(part);
    if (type == kByteArrayType && payload->size() >= 8) {
        // The payload is a 4-byte type, a 4-byte length and then the data. A length larger than
        // the data present, such as 0xFFFFFFFF, reads as 0.
        const std::uint64_t count = big_endian(payload->substr(4, 4));
        if (count > payload->size() - 8) return 0;
        return integer_of_bytes(payload->substr(8, static_cast<std::size_t>(count)));
    }
    if (type == kDoubleType && payload->size() >= 12) return integer_of_double(*payload);
    const auto scalar = Storage::decode_preference_text(part);
    return scalar ? scalar->integer : 0;
}

std::u16string ascii_to_utf16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

ZySnapshotConfigurationSource::ZySnapshotConfigurationSource(
    const Storage::PreferenceSnapshot* snapshot)
    : snapshot_(snapshot) {}

int ZySnapshotConfigurationSource::integer(std::string_view name, int fallback) const {
    const IniValue* value = snapshot_->find(std::string(kGroup) + std::string(name));
    if (value == nullptr) return fallback;
    if (value->list || value->parts.size() != 1) return 0;
    return integer_of_part(value->parts.front());
}

std::u16string ZySnapshotConfigurationSource::text(std::string_view name,
                                                   std::u16string_view fallback) const {
    const IniValue* value = snapshot_->find(std::string(kGroup) + std::string(name));
    if (value == nullptr) return std::u16string(fallback);
    if (value->list || value->parts.size() != 1) return {};
    const IniValue::Part& part = value->parts.front();
    if (const auto wide = wide_integer(part)) {
        // One-byte types become the character with that code, not digits: type 131 with byte 0x41
        // gives "A" here, while integer() gives 65.
        if (wide->type->size == 1) return std::u16string(1, wide->first_byte);
        // Undoes the signed storage of WideValue: eight FF bytes of type 132 print as
        // 18446744073709551615 rather than -1.
        if (!wide->type->is_signed) {
            return ascii_to_utf16(std::to_string(static_cast<std::uint64_t>(wide->value)));
        }
        return ascii_to_utf16(std::to_string(wide->value));
    }
    const auto scalar = Storage::decode_preference_text(part);
    return scalar ? scalar->text : std::u16string();
}

}  // namespace Tesselink::input_engine
