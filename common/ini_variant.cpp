#include "common/ini_variant.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "common/ini_codec.h"
#include "common/preference_snapshot.h"
#include "common/utf8.h"

namespace Tesselink::Storage {
namespace {

constexpr std::size_t kMaxPartBytes = 0x80000;
constexpr int kMaxDepth = 16;
constexpr std::uint64_t kMaxItems = 0x4000;
constexpr std::string_view kInvalidToken = "@Invalid()";
constexpr std::string_view kVariantToken = "@Variant(";
constexpr std::uint32_t kNullLength = 0xFFFFFFFF;

enum TypeId : std::uint32_t {
    kInvalid = 0,
    kBool = 1,
    kInt32 = 2,
    kUInt32 = 3,
    kInt64 = 4,
    kUInt64 = 5,
    kDouble = 6,
    kChar = 7,
    kMap = 8,
    kList = 9,
    kString = 10,
    kStringList = 11,
    kByteArray = 12,
    kHash = 28,
};

// Rule I: digits with an optional sign, ASCII white space around them, cut at
// the first U+0000; the low 32 bits of a signed 64-bit value.
std::optional<std::int32_t> integer_of(std::u16string_view text) {
    text = text.substr(0, text.find(u'\0'));
    const auto space = [](char16_t unit) { return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    const auto value = parse_ini_integer(text);
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
}

// Rule B: false for "", "0" and "false" in any ASCII case; nothing trimmed.
bool boolean_of(std::u16string_view text) {
    if (text.empty() || text == u"0") return false;
    if (text.size() != 5) return true;
    constexpr std::u16string_view kFalse = u"false";
    for (std::size_t i = 0; i < 5; ++i) {
        char16_t unit = text[i];
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
        if (unit != kFalse[i]) return true;
    }
    return false;
}

std::u16string ascii_units(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

std::u16string latin1_view(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) out.push_back(static_cast<unsigned char>(byte));
    return out;
}

// Rule D: NaN is 0, values beyond the 64-bit range saturate, others round
// half away from zero; the low 32 bits of the result.
std::int32_t integer_of_double(double x) {
    if (std::isnan(x)) return 0;
    std::int64_t wide = 0;
    if (x >= 0x1p63) {
        wide = std::numeric_limits<std::int64_t>::max();
    } else if (x <= -0x1p63) {
        wide = std::numeric_limits<std::int64_t>::min();
    } else {
        wide = std::llround(x);
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

std::string general_notation(double x, int precision) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general, precision);
    return std::string(buffer, result.ptr);
}

bool take(VariantStream& stream, std::size_t count, const unsigned char*& at) {
    if (stream.size - stream.position < count) return false;
    at = stream.data + stream.position;
    stream.position += count;
    return true;
}

std::optional<std::uint64_t> read_be(VariantStream& stream, std::size_t count) {
    const unsigned char* at = nullptr;
    if (!take(stream, count, at)) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | at[i];
    return value;
}

bool scalar_type(std::uint32_t id) {
    return (id >= kBool && id <= kChar) || id == kString || id == kByteArray;
}

std::optional<IniVariant> read_container(VariantStream& stream, std::uint32_t id, int depth) {
    const auto count = read_be(stream, 4);
    if (!count || *count > kMaxItems - stream.items) return std::nullopt;
    IniVariant result;
    for (std::uint64_t i = 0; i < *count; ++i) {
        if (id == kMap || id == kHash) {
            if (!read_stream_string(stream)) return std::nullopt;
            if (!IniVariant::read_stream(stream, depth + 1)) return std::nullopt;
        } else if (id == kList) {
            auto element = IniVariant::read_stream(stream, depth + 1);
            if (!element) return std::nullopt;
            result.items.push_back(std::move(element->text));
        } else {
            if (++stream.items > kMaxItems) return std::nullopt;
            auto text = read_stream_string(stream);
            if (!text) return std::nullopt;
            result.items.push_back(std::move(*text));
        }
    }
    if (id == kStringList && result.items.size() == 1) result.text = result.items.front();
    return result;
}

}  // namespace

IniVariant IniVariant::from_string(std::u16string text) {
    IniVariant v;
    const auto integer = integer_of(text);
    v.scalar = IniScalar{text, integer.value_or(0), boolean_of(text), integer.has_value()};
    v.bytes = encode_utf8(text);
    v.items.push_back(text);
    v.text = std::move(text);
    return v;
}

IniVariant IniVariant::from_bytes(std::string_view bytes) {
    IniVariant v;
    const std::u16string latin1 = latin1_view(bytes);
    const auto integer = integer_of(latin1);
    std::u16string text = decode_utf8_lossy(bytes, true);
    v.scalar = IniScalar{text, integer.value_or(0), boolean_of(latin1), integer.has_value()};
    v.text = std::move(text);
    v.bytes = std::string(bytes);
    return v;
}

IniVariant IniVariant::from_integer(std::uint64_t value, std::uint32_t type_id) {
    std::string decimal;
    if (type_id == kInt32) {
        decimal = std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    } else if (type_id == kInt64) {
        decimal = std::to_string(static_cast<std::int64_t>(value));
    } else {
        decimal = std::to_string(value);
    }
    IniVariant v;
    const std::u16string text = ascii_units(decimal);
    v.scalar = IniScalar{text, static_cast<std::int32_t>(static_cast<std::uint32_t>(value)),
                         value != 0, true};
    v.text = text;
    v.bytes = std::move(decimal);
    return v;
}

IniVariant IniVariant::from_bool(bool value) {
    IniVariant v;
    const std::string_view word = value ? "true" : "false";
    v.scalar = IniScalar{ascii_units(word), value ? 1 : 0, value, true};
    v.text = ascii_units(word);
    v.bytes = std::string(word);
    return v;
}

IniVariant IniVariant::from_double(double value) {
    IniVariant v;
    const std::string shown = format_double(value);
    v.scalar = IniScalar{ascii_units(general_notation(value, 17)), integer_of_double(value),
                         value >= 0.5 || value <= -0.5, !std::isnan(value)};
    v.text = ascii_units(shown);
    v.bytes = shown;
    return v;
}

std::optional<IniVariant> IniVariant::read_stream(VariantStream& stream, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (++stream.items > kMaxItems) return std::nullopt;
    const auto id64 = read_be(stream, 4);
    if (!id64) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(*id64);
    if (stream.scalar_only && !scalar_type(id)) return std::nullopt;
    switch (id) {
        case kBool: {
            const auto byte = read_be(stream, 1);
            if (!byte) return std::nullopt;
            return from_bool(*byte != 0);
        }
        case kInt32:
        case kUInt32: {
            const auto value = read_be(stream, 4);
            if (!value) return std::nullopt;
            return from_integer(*value, id);
        }
        case kInt64:
        case kUInt64: {
            const auto value = read_be(stream, 8);
            if (!value) return std::nullopt;
            return from_integer(*value, id);
        }
        case kDouble: {
            const auto value = read_be(stream, 8);
            if (!value) return std::nullopt;
            return from_double(std::bit_cast<double>(*value));
        }
        case kChar: {
            const auto value = read_be(stream, 2);
            if (!value) return std::nullopt;
            const auto unit = static_cast<char16_t>(*value);
            IniVariant v;
            v.scalar = IniScalar{std::u16string(1, unit), unit, unit != 0, true};
            v.text = std::u16string(1, unit);
            return v;
        }
        case kString: {
            auto text = read_stream_string(stream);
            if (!text) return std::nullopt;
            return from_string(std::move(*text));
        }
        case kByteArray: {
            const auto length = read_be(stream, 4);
            if (!length) return std::nullopt;
            if (*length == kNullLength) return from_bytes({});
            const unsigned char* at = nullptr;
            if (!take(stream, static_cast<std::size_t>(*length), at)) return std::nullopt;
            return from_bytes(std::string_view(reinterpret_cast<const char*>(at),
                                               static_cast<std::size_t>(*length)));
        }
        case kInvalid:
            if (!read_stream_string(stream)) return std::nullopt;
            return IniVariant{};
        case kMap:
        case kList:
        case kStringList:
        case kHash:
            return read_container(stream, id, depth);
        default:
            return std::nullopt;
    }
}

std::optional<std::u16string> read_stream_string(VariantStream& stream) {
    const auto length = read_be(stream, 4);
    if (!length) return std::nullopt;
    if (*length == kNullLength) return std::u16string{};
    if (*length % 2 != 0) return std::nullopt;
    const unsigned char* at = nullptr;
    if (!take(stream, static_cast<std::size_t>(*length), at)) return std::nullopt;
    std::u16string text(static_cast<std::size_t>(*length / 2), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>((at[2 * i] << 8) | at[2 * i + 1]);
    }
    return text;
}

std::optional<IniVariant> IniVariant::from_value_part(const IniValue::Part& part,
                                                      bool scalar_only) {
    if (part.bytes.size() > kMaxPartBytes) return std::nullopt;
    switch (part.kind) {
        case IniValue::Kind::text: {
            auto text = decode_utf8(part.bytes);
            if (!text) return std::nullopt;
            return from_string(std::move(*text));
        }
        case IniValue::Kind::byte_array:
            return from_bytes(part.bytes);
        case IniValue::Kind::typed:
            break;
    }
    const std::string_view token = part.bytes;
    if (token == kInvalidToken) return IniVariant{};
    if (token.size() < kVariantToken.size() + 5 || !token.starts_with(kVariantToken) ||
        !token.ends_with(')')) {
        return std::nullopt;
    }
    const std::string_view payload =
        token.substr(kVariantToken.size(), token.size() - kVariantToken.size() - 1);
    VariantStream stream;
    stream.data = reinterpret_cast<const unsigned char*>(payload.data());
    stream.size = payload.size();
    stream.scalar_only = scalar_only;
    auto variant = read_stream(stream, 0);
    if (!variant) return std::nullopt;
    // Scalar readers ignore what follows the value; a general reader must
    // account for every byte.
    if (!scalar_only && stream.position != stream.size) return std::nullopt;
    variant->stream_items = stream.items;
    return variant;
}

std::optional<IniScalar> decode_preference_text(const IniValue::Part& part) {
    auto variant = IniVariant::from_value_part(part, true);
    if (!variant) return std::nullopt;
    return std::move(variant->scalar);
}

std::string format_double(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    if (x == 0) return "0";
    std::string written;
    for (int precision = 1; precision <= 17; ++precision) {
        written = general_notation(x, precision);
        double back = 0;
        const auto parsed = std::from_chars(written.data(), written.data() + written.size(), back);
        if (parsed.ec == std::errc{} && back == x) break;
    }
    // Value = 0.D * 10^E.
    std::string_view text = written;
    const bool negative = text.front() == '-';
    if (negative) text.remove_prefix(1);
    std::string digits;
    long exponent = 0;
    long before_point = 0;
    bool seen_point = false;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] == '.') {
            seen_point = true;
            continue;
        }
        digits.push_back(text[i]);
        if (!seen_point) ++before_point;
    }
    if (i < text.size()) {
        long written_exponent = 0;
        std::string_view rest = text.substr(i + 1);
        if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
        std::from_chars(rest.data(), rest.data() + rest.size(), written_exponent);
        exponent = written_exponent;
    }
    exponent += before_point;
    std::size_t lead = 0;
    while (lead + 1 < digits.size() && digits[lead] == '0') ++lead;
    digits.erase(0, lead);
    exponent -= static_cast<long>(lead);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    const long length = static_cast<long>(digits.size());
    std::string fixed;
    if (exponent <= 0) {
        fixed.assign("0.").append(static_cast<std::size_t>(-exponent), '0').append(digits);
    } else if (exponent < length) {
        fixed = digits;
        fixed.insert(static_cast<std::size_t>(exponent), 1, '.');
    } else {
        fixed = digits;
        fixed.append(static_cast<std::size_t>(exponent - length), '0');
    }
    std::string scientific(1, digits.front());
    if (digits.size() > 1) scientific.append(1, '.').append(digits, 1);
    const long power = exponent - 1;
    scientific += power < 0 ? "e-" : "e+";
    const long magnitude = power < 0 ? -power : power;
    if (magnitude < 10) scientific.push_back('0');
    scientific += std::to_string(magnitude);
    std::string out = negative ? "-" : "";
    out += scientific.size() < fixed.size() ? scientific : fixed;
    return out;
}

}  // namespace Tesselink::Storage
