/*
 * Reads loosely typed JSON values and text, answering a wrong type with a stated result. The
 * strict number readers rest on json_int_in_range and json_finite_number and take JSON numbers
 * only, while json_number and json_int also take booleans and numeric strings. Those strings pass
 * through trim_text first, which uses decode_strict and gives an empty text for invalid UTF-8, so
 * they end in the fallback. The lookups return references into the caller's value or to a shared
 * constant, so a result must not outlive the value passed in.
 */
#include "motion/scene/scene_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <vector>

namespace Tesselink::Scene {
namespace {

// Made once and never destroyed, so that references to them stay good until exit.
const nlohmann::json& shared_null() {
    static const auto* const value = new nlohmann::json();
    return *value;
}

const nlohmann::json& shared_empty_object() {
    static const auto* const value = new nlohmann::json(nlohmann::json::object());
    return *value;
}

const nlohmann::json& shared_empty_array() {
    static const auto* const value = new nlohmann::json(nlohmann::json::array());
    return *value;
}

// The digit's value from 0 to 15, or -1 for any other character; hex_bytes filters on the sign.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the double is a whole number in [lo, hi].
bool whole_in(double v, double lo, double hi) {
    return std::isfinite(v) && std::trunc(v) == v && v >= lo && v <= hi;
}

// The code points of strictly valid UTF-8, or nothing.
std::optional<std::vector<char32_t>> decode_strict(std::string_view text) {
    std::vector<char32_t> points;
    // A code point takes at least one byte, so the byte count is enough capacity.
    points.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        char32_t point = lead;
        if (lead >= 0x80) {
            // Leads 0x80 to 0xC1 are refused: they are continuation bytes or could only start an
            // overlong two-byte form. The masks keep the lead byte's payload bits.
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2, point = lead & 0x1F;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3, point = lead & 0x0F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4, point = lead & 0x07;
            } else {
                return std::nullopt;
            }
            if (i + length > text.size()) return std::nullopt;
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) return std::nullopt;
                point = (point << 6) | (next & 0x3F);
            }
            // The lead ranges still admit longer overlong forms, surrogates and values past the
            // last code point, so the finished value is checked. E0 80 80 gives 0, ED A0 80 gives
            // 0xD800 and F4 90 80 80 gives 0x110000; all three are refused.
            if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
                (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
                return std::nullopt;
            }
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Equals the bytes decode_strict consumed for the point only because overlong forms are refused
// there. trim_text depends on this to turn code points back into byte offsets.
std::size_t utf8_length(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

const nlohmann::json& json_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return shared_null();
    const auto found = value.find(name);
    return found == value.end() ? shared_null() : *found;
}

const nlohmann::json& json_object(const nlohmann::json& value) {
    return value.is_object() ? value : shared_empty_object();
}

const nlohmann::json& json_array(const nlohmann::json& value) {
    return value.is_array() ? value : shared_empty_array();
}

std::string json_string(const nlohmann::json& value, std::string_view fallback) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    return std::string(fallback);
}

bool json_int_in_range(const nlohmann::json& value, std::int32_t lo, std::int32_t hi) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            return v >= lo && v <= hi;
        }
        case nlohmann::json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            // The sign of hi is tested before the cast, as a negative hi would become a huge
            // unsigned bound. Once v <= hi holds, v fits a signed 64-bit integer and can be
            // compared with lo.
            return hi >= 0 && v <= static_cast<std::uint64_t>(hi) &&
                   static_cast<std::int64_t>(v) >= lo;
        }
        case nlohmann::json::value_t::number_float:
            return whole_in(value.get<double>(), lo, hi);
        default:
            return false;
    }
}

std::int32_t json_whole_int(const nlohmann::json& value) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    // The range test must come before the casts, since converting a double that does not fit is
    // undefined behaviour. 3.0 gives 3, while 3.5 and 2147483648 give 0. A caller that must tell a
    // real 0 from a refusal needs json_int_in_range.
    if (!json_int_in_range(value, lo, hi)) return 0;
    if (value.is_number_float()) return static_cast<std::int32_t>(value.get<double>());
    if (value.is_number_unsigned()) return static_cast<std::int32_t>(value.get<std::uint64_t>());
    return static_cast<std::int32_t>(value.get<std::int64_t>());
}

bool json_finite_number(const nlohmann::json& value) {
    if (value.is_number_integer()) return true;  // signed and unsigned
    return value.is_number_float() && std::isfinite(value.get<double>());
}

double json_double(const nlohmann::json& value) {
    if (!json_finite_number(value)) return std::numeric_limits<double>::quiet_NaN();
    return value.get<double>();
}

std::string hex_bytes(std::string_view text) {
    std::string digits;
    digits.reserve(text.size() + 1);
    for (const char c : text) {
        if (hex_digit(c) >= 0) digits.push_back(c);
    }
    // Padding in front keeps the digits aligned from the right. "0x1F" leaves the digits 01F,
    // which become 001F and so the two bytes 00 1F.
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<char>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1])));
    }
    return bytes;
}

// Counts in one pass without storing code points, under the same validity rules as decode_strict.
// E2 82 AC is 0x20AC and counts 1; F0 9F 98 80 is 0x1F600 and counts 2, a surrogate pair. The
// first invalid sequence drops the count so far and returns the byte length.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            ++units;
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return text.size();
        }
        if (i + length > text.size()) return text.size();
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = byte(i + k);
            if ((next & 0xC0) != 0x80) return text.size();
            point = (point << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
        const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
        if (overlong || surrogate || point > 0x10FFFF) return text.size();
        units += point >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

std::string trim_text(std::string_view text) {
    const auto points = decode_strict(text);
    if (!points) return {};
    // The text is valid, so the kept part is a byte range of it.
    std::size_t first = 0;
    // Byte offsets run beside the code point indexes. A space, a two-byte letter and U+00A0 take 5
    // bytes: start moves to 1, end to 3, and the letter's 2 bytes remain.
    std::size_t start = 0;
    while (first < points->size() && white_space((*points)[first])) {
        start += utf8_length((*points)[first]);
        ++first;
    }
    std::size_t last = points->size();
    std::size_t end = text.size();
    // Stopping at first matters for text that is all white space: start has already reached the
    // end, so end must stay there for the length to be 0.
    while (last > first && white_space((*points)[last - 1])) {
        end -= utf8_length((*points)[last - 1]);
        --last;
    }
    return std::string(text.substr(start, end - start));
}

double json_number(const nlohmann::json& value, double fallback) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (!value.is_string()) return fallback;
    std::string text = trim_text(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty()) return fallback;
    // The minus sign is set aside for the prefix test, so "-0x10" is refused like "0x10".
    const std::string_view digits = text.front() == '-' ? std::string_view(text).substr(1) : text;
    if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        return fallback;
    }
    // Stream extraction does not read these words, so they are matched by hand, in any letter
    // case.
    if (equals_ignoring_ascii_case(text, "nan") || equals_ignoring_ascii_case(text, "-nan")) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (equals_ignoring_ascii_case(text, "inf")) return std::numeric_limits<double>::infinity();
    if (equals_ignoring_ascii_case(text, "-inf")) return -std::numeric_limits<double>::infinity();
    std::istringstream in(text);
    // A new stream takes the global locale, which could change the decimal separator or accept
    // digit grouping.
    in.imbue(std::locale::classic());
    double number = 0;
    in >> number;
    // Text that is no number fails here, and so does one too large for a double, such as "1e999".
    if (in.fail()) return fallback;
    // Peeking sets the end-of-file flag when nothing is left. In "1.5 2" extraction stops at the
    // inner space, so the fallback is returned.
    in.peek();
    return in.eof() ? number : fallback;
}

std::int32_t json_int(const nlohmann::json& value, std::int32_t fallback) {
    if (!value.is_string()) {
        // For null, an object or an array, json_number hands back the fallback, which a double
        // holds exactly. 2.5 becomes 3 and -2.5 becomes -3; the range is checked before the cast.
        const double x = std::round(json_number(value, fallback));
        if (!std::isfinite(x) || x < -2147483648.0 || x > 2147483647.0) return fallback;
        return static_cast<std::int32_t>(x);
    }
    std::string text = trim_text(value.get_ref<const std::string&>());
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    const std::size_t digits_from = !text.empty() && text.front() == '-' ? 1 : 0;
    // Covers both an empty text and a lone "-".
    if (text.size() == digits_from) return fallback;
    for (std::size_t i = digits_from; i < text.size(); ++i) {
        // Stricter than json_number: the strings "1.0" and "1e3" are numbers there but give the
        // fallback here.
        if (text[i] < '0' || text[i] > '9') return fallback;
    }
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Digits alone can still overflow: "2147483648" makes from_chars report an error and yields
    // the fallback.
    if (error != std::errc() || end != text.data() + text.size()) return fallback;
    return number;
}

std::string json_text(const nlohmann::json& value, std::string_view fallback) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>();
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "true" : "false";
        case nlohmann::json::value_t::number_integer:
            return std::to_string(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_unsigned:
            return std::to_string(static_cast<std::int64_t>(value.get<std::uint64_t>()));
        case nlohmann::json::value_t::number_float: {
            char text[64];
            // Without a precision argument, to_chars writes the fewest digits that read back as
            // the same double, whatever the locale: 0.1 gives "0.1".
            const auto [end, error] = std::to_chars(text, text + sizeof text, value.get<double>(),
                                                    std::chars_format::general);
            if (error != std::errc()) return std::string(fallback);
            return std::string(text, end);
        }
        default:
            return std::string(fallback);
    }
}

}  // namespace Tesselink::Scene
