// Typed member access and decoding of hex-form trees back to UTF-8 strings.

#include <cmath>
#include <limits>

#include "common/json_hex_digits.h"
#include "common/json_values.h"

namespace Tesselink::Asr::JsonValues {
namespace {

// 2^63 as a double: doubles at or above it do not fit a signed 64-bit integer.
constexpr double kTwoPow63 = 9223372036854775808.0;

// The result points into `value`'s own tree, so it lasts only while that tree lives and the member
// stays in it. A non-object and a missing name both give null. Names are matched in hex form: "id"
// is looked up as "00690064".
const nlohmann::json* find_member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    const auto& members = value.get_ref<const nlohmann::json::object_t&>();
    // Readers look up a dozen names per document: short ones are spelled on the stack.
    constexpr std::size_t kShortName = 32;
    // A longer name would overrun the 128-byte buffer below, so it takes the allocating path
    // through key(). Both paths must spell a name identically, or lookups would depend on its
    // length.
    if (name.size() > kShortName) {
        const auto found = members.find(key(name));
        return found == members.end() ? nullptr : &found->second;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    char spelled[4 * kShortName];
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Where char is signed, a byte from 0x80 up would be negative and index before the digit
        // table.
        const auto c = static_cast<unsigned char>(name[i]);
        spelled[4 * i] = '0';
        spelled[4 * i + 1] = '0';
        spelled[4 * i + 2] = kDigits[c >> 4];
        spelled[4 * i + 3] = kDigits[c & 0xF];
    }
    // The map compares a string_view directly with its keys, so no temporary string is built.
    const auto found = members.find(std::string_view(spelled, 4 * name.size()));
    return found == members.end() ? nullptr : &found->second;
}

// What units_of_hex(hex)->size() gives, without making the units.
std::optional<std::size_t> hex_unit_count(std::string_view hex) {
    // Empty input passes and counts 0 units; "4e2d0041" counts 2.
    if (hex.size() % 4 != 0 ||
        !Hex::all_digits(reinterpret_cast<const unsigned char*>(hex.data()), hex.size())) {
        return std::nullopt;
    }
    return hex.size() / 4;
}

// Judges by value, not by stored kind: 5.0 passes, 5.5 does not. Large 64-bit integers may round
// on the way to double, but never back into the 32-bit range.
bool is_int32_number(const nlohmann::json& value) {
    if (!value.is_number()) return false;
    const auto number = value.get<double>();
    return std::isfinite(number) && std::trunc(number) == number && number >= -2147483648.0 &&
           number <= 2147483647.0;
}

}  // namespace

std::optional<nlohmann::json> decoded(const nlohmann::json& value) {
    return decode_tree(value, 0);
}

// Recursive, one native call per level, which the depth limit bounds. A failure anywhere below
// gives up the whole result, so callers never see a partial tree.
std::optional<nlohmann::json> decode_tree(const nlohmann::json& value, std::uint64_t depth) {
    if (depth > static_cast<std::uint64_t>(kMaxNesting)) return std::nullopt;
    // Allocation failures and library exceptions end as an empty result, through the return after
    // the handler.
    try {
        switch (value.type()) {
            case nlohmann::json::value_t::object: {
                nlohmann::json out = nlohmann::json::object();
                for (const auto& [name, member] : value.items()) {
                    std::optional<std::string> plain_name = utf8_of_hex(name);
                    if (!plain_name) return std::nullopt;
                    std::optional<nlohmann::json> plain = decode_tree(member, depth + 1);
                    if (!plain) return std::nullopt;
                    // Keys are now UTF-8, so members sort by UTF-8 bytes: U+1F600 (d83d de00)
                    // comes before U+FF5E in hex form but after it here. Names differing only in
                    // the case of their hex digits fall together, and the later one wins.
                    out[*plain_name] = std::move(*plain);
                }
                return out;
            }
            case nlohmann::json::value_t::array: {
                nlohmann::json out = nlohmann::json::array();
                for (const auto& element : value) {
                    std::optional<nlohmann::json> plain = decode_tree(element, depth + 1);
                    if (!plain) return std::nullopt;
                    out.push_back(std::move(*plain));
                }
                return out;
            }
            case nlohmann::json::value_t::string: {
                std::optional<std::string> plain = utf8_of_hex(value.get_ref<const std::string&>());
                if (!plain) return std::nullopt;
                return nlohmann::json(std::move(*plain));
            }
            case nlohmann::json::value_t::null:
            case nlohmann::json::value_t::boolean:
            case nlohmann::json::value_t::number_integer:
            case nlohmann::json::value_t::number_unsigned:
            case nlohmann::json::value_t::number_float:
                // Copied as is, so a number keeps its signed, unsigned or floating kind.
                return value;
            case nlohmann::json::value_t::binary:
            case nlohmann::json::value_t::discarded:
                return std::nullopt;
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Unpaired surrogates are kept, unlike in decode_tree. Malformed hex reads as empty, just like a
// missing member.
std::u16string string_member(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* member = find_member(value, name);
    if (!member || !member->is_string()) return {};
    return units_of_hex(member->get_ref<const std::string&>()).value_or(std::u16string());
}

bool bool_member(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* member = find_member(value, name);
    return member && member->is_boolean() && member->get<bool>();
}

std::int32_t int_member(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* member = find_member(value, name);
    if (!member || !member->is_number()) return 0;
    // Truncation comes before the range test, so 2147483647.5 reads as 2147483647 although
    // check_int32_member refuses it; -3.9 reads as -3.
    const double number = std::trunc(member->get<double>());
    // Converting a double outside the range is undefined, so an unchecked member
    // that check_int32_member would refuse reads as 0.
    if (!(number >= -2147483648.0 && number <= 2147483647.0)) return 0;
    return static_cast<std::int32_t>(number);
}

std::int64_t integer_value(const nlohmann::json& value, std::int64_t fallback) {
    // Must come before the is_number_integer test, which is true for unsigned numbers too: 2^63
    // would otherwise turn negative instead of giving the fallback.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(number)
                   : fallback;
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // -2^63 is exact as a double and allowed; the upper bound is strict because the largest
        // signed value has no exact double and would round up to 2^63. So 1e3 gives 1000 and 1.5
        // the fallback.
        const auto number = value.get<double>();
        if (std::isfinite(number) && std::trunc(number) == number && number >= -kTwoPow63 &&
            number < kTwoPow63) {
            return static_cast<std::int64_t>(number);
        }
    }
    return fallback;
}

std::int64_t non_negative_int64(const nlohmann::json& value, std::int64_t fallback) {
    // With -1 as the inner fallback, one test covers both negative numbers and values that are no
    // integer. The caller's fallback is returned unchecked, even if negative.
    const std::int64_t number = integer_value(value, -1);
    return number < 0 ? fallback : number;
}

// The limit counts UTF-16 units, so a character outside the BMP uses two. A member that is present
// but null is refused even when not required.
bool check_string_member(const nlohmann::json& value, std::string_view name, bool required,
                         std::uint64_t max_units) {
    const nlohmann::json* member = find_member(value, name);
    if (!member) return !required;
    if (!member->is_string()) return false;
    // Accepts the same hex as units_of_hex, so string_member reads a member that passed here in
    // full.
    const std::optional<std::size_t> units = hex_unit_count(member->get_ref<const std::string&>());
    if (!units) return false;
    return *units <= max_units && !(required && *units == 0);
}

// An explicit null is refused; only a missing member may stand for false.
bool check_bool_member(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* member = find_member(value, name);
    return !member || member->is_boolean();
}

// A member that passes is whole and in range, so int_member returns it unchanged; a missing one
// passes and reads as 0.
bool check_int32_member(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* member = find_member(value, name);
    return !member || is_int32_number(*member);
}

}  // namespace Tesselink::Asr::JsonValues
