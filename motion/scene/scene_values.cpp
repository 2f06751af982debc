#include "motion/scene/scene_values.h"

#include <cmath>
#include <limits>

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
    if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes.push_back(static_cast<char>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1])));
    }
    return bytes;
}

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

}  // namespace Tesselink::Scene
