/*
 * Reads JSON whose shape is not known in advance. Each reader tests the type before it touches the
 * value and otherwise answers with a shared empty value or a fallback, so lookups can be chained
 * without checks in between. Numbers are taken as doubles and pass a range test before the cast to
 * an integer. The remaining functions measure text in UTF-16 units and build strings from numbered
 * patterns.
 */
#include "adventure/content_values.h"

#include <cmath>
#include <limits>

namespace Tesselink::Adventure {
namespace {

// Built on first use and kept until the program ends, so the references handed out stay valid.
const nlohmann::json& shared_null() {
    static const nlohmann::json value;
    return value;
}

// Step 1, 2 and 4 of number reading: the value as a whole double, if it is one.
bool whole_number(const nlohmann::json& value, double& out) {
    if (!value.is_number()) return false;
    // A double holds whole numbers exactly only up to 2^53: 9007199254740993 is read as
    // 9007199254740992.
    const double x = value.get<double>();
    if (!std::isfinite(x) || x != std::floor(x)) return false;
    out = x;
    return true;
}

}  // namespace

const nlohmann::json& json_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return shared_null();
    const auto found = value.find(key);
    // The result refers into the passed value and must not outlive it. A missing key and a member
    // that holds null look the same to the caller.
    return found == value.end() ? shared_null() : *found;
}

const nlohmann::json& json_object(const nlohmann::json& value) {
    static const nlohmann::json empty = nlohmann::json::object();
    return value.is_object() ? value : empty;
}

const nlohmann::json& json_array(const nlohmann::json& value) {
    static const nlohmann::json empty = nlohmann::json::array();
    return value.is_array() ? value : empty;
}

std::string json_string(const nlohmann::json& value, std::string_view fallback) {
    if (value.is_string()) return value.get_ref<const std::string&>();
    return std::string(fallback);
}

bool json_contains(const nlohmann::json& value, std::string_view text) {
    // A member counts whatever its value is, even null or false.
    if (value.is_object()) return value.find(text) != value.end();
    if (!value.is_array()) return false;
    for (const auto& element : value) {
        if (element.is_string() && element.get_ref<const std::string&>() == text) return true;
    }
    return false;
}

std::int64_t json_count_or(const nlohmann::json& value, std::int64_t fallback, std::int64_t max) {
    double x = 0;
    if (!whole_number(value, x)) return fallback;
    if (x < 0 || x > static_cast<double>(max)) return fallback;
    // max converted to a double may round up past the 64-bit range.
    if (x >= 9223372036854775808.0) return fallback;
    return static_cast<std::int64_t>(x);
}

std::int64_t json_count(const nlohmann::json& value, std::int64_t max) {
    return json_count_or(value, 0, max);
}

bool json_true(const nlohmann::json& value) {
    return value.is_boolean() && value.get<bool>();
}

std::int32_t json_whole32_or(const nlohmann::json& value, std::int32_t fallback) {
    if (!value.is_number()) return fallback;
    const double x = value.get<double>();
    // Both limits fit a double exactly, so the comparison is exact and the cast below stays in
    // range; casting a double outside the range is undefined behaviour.
    if (!std::isfinite(x) || std::trunc(x) != x || x < std::numeric_limits<std::int32_t>::min() ||
        x > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return static_cast<std::int32_t>(x);
}

std::int64_t json_int64(const nlohmann::json& value) {
    double x = 0;
    if (!whole_number(value, x)) return 0;
    // The lower bound is itself a valid value and is let through; the upper one, 2^63, is one past
    // the largest and is not.
    if (x < -9223372036854775808.0 || x >= 9223372036854775808.0) return 0;
    return static_cast<std::int64_t>(x);
}

std::int64_t text_units(std::string_view text) {
    std::int64_t units = 0;
    std::size_t i = 0;
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    while (i < text.size()) {
        const unsigned lead = byte(i);
        if (lead < 0x80) {
            ++units;
            ++i;
            continue;
        }
        std::size_t extra = 0;
        std::uint32_t code = 0;
        // The smallest code point that needs this many bytes. It exposes overlong forms: E0 80 80
        // decodes to 0, which is below 0x800.
        std::uint32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1, code = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2, code = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3, code = lead & 0x07, least = 0x10000;
        } else {
            return static_cast<std::int64_t>(text.size());
        }
        // Cannot wrap below zero, because the loop keeps i below the size.
        if (text.size() - i - 1 < extra) return static_cast<std::int64_t>(text.size());
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned next = byte(i + k);
            if ((next & 0xC0) != 0x80) return static_cast<std::int64_t>(text.size());
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return static_cast<std::int64_t>(text.size());
        }
        // Code points from 0x10000 up take a surrogate pair in UTF-16. C3 A9 gives 0xE9 and counts
        // 1; F0 9F 98 80 gives 0x1F600 and counts 2.
        units += code >= 0x10000 ? 2 : 1;
        i += extra + 1;
    }
    return units;
}

std::string fill_template(std::string_view pattern, std::string_view text) {
    // Only the lowest digit found is filled, so "%2 of %1" with "a" gives "%2 of a" and a further
    // call fills %2. A marker is one digit long: "%10" is %1 followed by a 0.
    for (char digit = '1'; digit <= '9'; ++digit) {
        const char marker[2] = {'%', digit};
        const std::string_view needle(marker, 2);
        std::size_t at = pattern.find(needle);
        if (at == std::string_view::npos) continue;
        std::string out;
        std::size_t from = 0;
        while (at != std::string_view::npos) {
            out.append(pattern.substr(from, at - from));
            out.append(text);
            from = at + needle.size();
            at = pattern.find(needle, from);
        }
        out.append(pattern.substr(from));
        return out;
    }
    return std::string(pattern);
}

std::string fill_template_number(std::string_view pattern, std::int32_t n) {
    return fill_template(pattern, std::to_string(n));
}

std::string card_code(std::int32_t n) {
    std::string digits = std::to_string(n);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    return "C" + digits;
}

}  // namespace Tesselink::Adventure
