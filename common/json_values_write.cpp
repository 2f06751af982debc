// The bounded compact writer of hex-form trees, and string quoting.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/ini_variant.h"
#include "common/json_hex_digits.h"
#include "common/json_values.h"
#include "common/utf8.h"

namespace Tesselink::Asr::JsonValues {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_unit_escape(std::string& out, char16_t unit) {
    out += "\\u";
    out.push_back(kHexDigits[(unit >> 12) & 0xF]);
    out.push_back(kHexDigits[(unit >> 8) & 0xF]);
    out.push_back(kHexDigits[(unit >> 4) & 0xF]);
    out.push_back(kHexDigits[unit & 0xF]);
}

bool append_fitting(WriterState& state, std::string_view piece) {
    if (piece.size() > state.limits.max_bytes -
                           std::min<std::uint64_t>(state.output.size(), state.limits.max_bytes)) {
        return false;
    }
    state.output.append(piece);
    return true;
}

// The unit at `index` of hex whose length is a multiple of 4; -1 when a digit is not
// a hex digit.
int unit_at(std::string_view hex, std::size_t index) {
    return Hex::unit_at(reinterpret_cast<const unsigned char*>(hex.data()) + 4 * index);
}

bool is_lower_hex(std::string_view hex) {
    if (hex.size() % 4 != 0) return false;
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// What quote(units_of_hex(hex)) appends, read straight from the hex form; false for
// text that is not hex. A piece that does not fit is refused after it is written,
// which fails the whole text as append_fitting would.
bool append_quoted_hex(WriterState& state, std::string_view hex) {
    if (hex.size() % 4 != 0) return false;
    std::string& out = state.output;
    const std::size_t count = hex.size() / 4;
    const std::size_t start = out.size();
    out.reserve(start + count + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < count; ++i) {
        const int value = unit_at(hex, i);
        if (value < 0) {
            out.resize(start);
            return false;
        }
        const auto unit = static_cast<char16_t>(value);
        if (unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\') {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        switch (unit) {
            case u'"':
                out += "\\\"";
                continue;
            case u'\\':
                out += "\\\\";
                continue;
            case 8:
                out += "\\b";
                continue;
            case 12:
                out += "\\f";
                continue;
            case 10:
                out += "\\n";
                continue;
            case 13:
                out += "\\r";
                continue;
            case 9:
                out += "\\t";
                continue;
            default:
                break;
        }
        if (unit < 0x20) {
            append_unit_escape(out, unit);
        } else if (is_high_surrogate(unit) && i + 1 < count && unit_at(hex, i + 1) >= 0 &&
                   is_low_surrogate(static_cast<char16_t>(unit_at(hex, i + 1)))) {
            const auto low = static_cast<char16_t>(unit_at(hex, ++i));
            Storage::append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_unit_escape(out, unit);
        } else {
            Storage::append_utf8(out, unit);
        }
    }
    out.push_back('"');
    return out.size() <= state.limits.max_bytes;
}

// Members in the map's order when every name is lower-case hex: four digits a unit
// of a fixed width sort as the units do.
bool write_members_in_order(WriterState& state, const nlohmann::json& value, std::uint64_t depth) {
    bool first = true;
    for (const auto& [name, member] : value.items()) {
        if (!first && !append_fitting(state, ",")) return false;
        first = false;
        if (!append_quoted_hex(state, name) || !append_fitting(state, ":")) return false;
        if (!write_value(state, member, depth + 1)) return false;
    }
    return true;
}

bool write_number(WriterState& state, const nlohmann::json& value) {
    constexpr auto kMaxSigned =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= kMaxSigned) return append_fitting(state, std::to_string(number));
        return append_fitting(state, Storage::format_double(static_cast<double>(number)));
    }
    if (value.is_number_integer()) {
        return append_fitting(state, std::to_string(value.get<std::int64_t>()));
    }
    const auto number = value.get<double>();
    if (!std::isfinite(number)) return append_fitting(state, "null");
    const std::int64_t integral = integer_value(value, 0);
    if (static_cast<double>(integral) == number) {
        return append_fitting(state, std::to_string(integral));
    }
    return append_fitting(state, Storage::format_double(number));
}

bool write_container(WriterState& state, const nlohmann::json& value, std::uint64_t depth) {
    const std::uint64_t left = state.limits.max_values - state.values;
    if (left < value.size() || state.output.size() >= state.limits.max_bytes) return false;
    const bool object = value.is_object();
    if (!append_fitting(state, object ? "{" : "[")) return false;
    bool lower_names = object;
    if (object) {
        for (const auto& [name, member] : value.items()) {
            if (!is_lower_hex(name)) {
                lower_names = false;
                break;
            }
        }
    }
    if (lower_names) {
        if (!write_members_in_order(state, value, depth)) return false;
    } else if (object) {
        std::vector<std::pair<std::u16string, const nlohmann::json*>> members;
        members.reserve(value.size());
        for (const auto& [name, member] : value.items()) {
            std::optional<std::u16string> units = units_of_hex(name);
            if (!units) return false;
            members.emplace_back(std::move(*units), &member);
        }
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        bool first = true;
        for (const auto& [name, member] : members) {
            if (!first && !append_fitting(state, ",")) return false;
            first = false;
            if (!append_fitting(state, quote(name)) || !append_fitting(state, ":")) return false;
            if (!write_value(state, *member, depth + 1)) return false;
        }
    } else {
        bool first = true;
        for (const auto& element : value) {
            if (!first && !append_fitting(state, ",")) return false;
            first = false;
            if (!write_value(state, element, depth + 1)) return false;
        }
    }
    return append_fitting(state, object ? "}" : "]");
}

}  // namespace

std::string quote(std::u16string_view text) {
    // Written in one pass into a buffer that holds every unit at three bytes; only
    // \u escapes, six bytes for one unit, can make it grow.
    std::string out(text.size() * 3 + 8, '\0');
    char* at = out.data();
    const auto room = [&out, &at](std::size_t bytes) {
        const auto used = static_cast<std::size_t>(at - out.data());
        if (out.size() - used < bytes) {
            out.resize(out.size() * 2 + bytes);
            at = out.data() + used;
        }
    };
    const auto put_escape = [&at](char16_t unit) {
        at[0] = '\\';
        at[1] = 'u';
        at[2] = kHexDigits[(unit >> 12) & 0xF];
        at[3] = kHexDigits[(unit >> 8) & 0xF];
        at[4] = kHexDigits[(unit >> 4) & 0xF];
        at[5] = kHexDigits[unit & 0xF];
        at += 6;
    };
    *at++ = '"';
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Room for this unit's longest form and the closing quote.
        room(7);
        const char16_t unit = text[i];
        if (unit >= 0x20 && unit < 0x80) {
            if (unit == u'"' || unit == u'\\') *at++ = '\\';
            *at++ = static_cast<char>(unit);
            continue;
        }
        if (unit < 0x20) {
            char short_form = 0;
            switch (unit) {
                case 8:
                    short_form = 'b';
                    break;
                case 12:
                    short_form = 'f';
                    break;
                case 10:
                    short_form = 'n';
                    break;
                case 13:
                    short_form = 'r';
                    break;
                case 9:
                    short_form = 't';
                    break;
                default:
                    break;
            }
            if (short_form != 0) {
                at[0] = '\\';
                at[1] = short_form;
                at += 2;
            } else {
                put_escape(unit);
            }
        } else if (unit < 0x800) {
            at[0] = static_cast<char>(0xC0 | (unit >> 6));
            at[1] = static_cast<char>(0x80 | (unit & 0x3F));
            at += 2;
        } else if (!is_high_surrogate(unit) && !is_low_surrogate(unit)) {
            at[0] = static_cast<char>(0xE0 | (unit >> 12));
            at[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            at[2] = static_cast<char>(0x80 | (unit & 0x3F));
            at += 3;
        } else if (is_high_surrogate(unit) && i + 1 < n && is_low_surrogate(text[i + 1])) {
            const char32_t cp = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[++i] - 0xDC00);
            at[0] = static_cast<char>(0xF0 | (cp >> 18));
            at[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            at[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            at[3] = static_cast<char>(0x80 | (cp & 0x3F));
            at += 4;
        } else {
            put_escape(unit);
        }
    }
    *at++ = '"';
    out.resize(static_cast<std::size_t>(at - out.data()));
    return out;
}

std::optional<std::string> string_array_text(const std::vector<std::u16string>& items,
                                             std::uint64_t max_bytes) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += quote(items[i]);
        if (out.size() >= max_bytes) return std::nullopt;  // the "]" would not fit
    }
    out.push_back(']');
    if (out.size() > max_bytes) return std::nullopt;
    return out;
}

std::optional<std::string> serialize(const nlohmann::json& value, const SerializeLimits& limits) {
    WriterState state{limits, {}, 0};
    try {
        if (!write_value(state, value, 0)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return std::move(state.output);
}

bool write_value(WriterState& state, const nlohmann::json& value, std::uint64_t depth) {
    if (depth > state.limits.max_depth) return false;
    if (state.values >= state.limits.max_values) return false;
    ++state.values;
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return append_fitting(state, "null");
        case nlohmann::json::value_t::boolean:
            return append_fitting(state, value.get<bool>() ? "true" : "false");
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return write_number(state, value);
        case nlohmann::json::value_t::string: {
            return append_quoted_hex(state, value.get_ref<const std::string&>());
        }
        case nlohmann::json::value_t::object:
        case nlohmann::json::value_t::array:
            return write_container(state, value, depth);
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
            return false;
    }
    return false;
}

}  // namespace Tesselink::Asr::JsonValues
