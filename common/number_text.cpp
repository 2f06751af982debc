/*
 * Turns UTF-16 text into integers and reports each failure as an empty optional. The public
 * readers differ in which surrounding text they tolerate, then hand the bare digits to
 * read_digits, which builds an unsigned 64-bit magnitude. The two signed readers hold the sign
 * aside until signed_value joins it to that magnitude and applies the 32-bit range. No state is
 * kept between calls.
 */
#include "number_text.h"

#include <limits>

namespace Tesselink::Linux {
namespace {

bool is_white(char16_t unit) {
    return unit == 32 || (unit >= 9 && unit <= 13);
}

// The part before the first unit 0, without the white space around it.
std::u16string_view trimmed(std::u16string_view text) {
    if (const auto nul = text.find(u'\0'); nul != std::u16string_view::npos) {
        text = text.substr(0, nul);
    }
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
    return text;
}

// Letters are decoded before the base is considered, and the last line then rejects them: 'a'
// becomes 10, which is valid in base 16 but gives -1 in base 10.
int digit_value(char16_t unit, int base) {
    int value = -1;
    if (unit >= u'0' && unit <= u'9') {
        value = unit - u'0';
    } else if (unit >= u'a' && unit <= u'f') {
        value = unit - u'a' + 10;
    } else if (unit >= u'A' && unit <= u'F') {
        value = unit - u'A' + 10;
    }
    return value < base ? value : -1;
}

// One or more digits of the base, nothing else, within 64 bits.
std::optional<std::uint64_t> read_digits(std::u16string_view digits, int base) {
    // Without this, text such as "+" or "0x", whose digits are missing once the prefix is gone,
    // would read as 0.
    if (digits.empty()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char16_t unit : digits) {
        const int digit = digit_value(unit, base);
        if (digit < 0) return std::nullopt;
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. In base 10 with
        // value 1844674407370955161, digit 5 gives exactly 2^64-1 and passes, while digit 6 lowers
        // the quotient by one and fails.
        if (value > (kMax - static_cast<std::uint64_t>(digit)) / static_cast<std::uint64_t>(base)) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<std::int32_t> signed_value(bool negative, std::uint64_t magnitude) {
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int32_t>::max();
    if (negative) {
        // The negative side reaches one further: 2147483648 is accepted with a minus and refused
        // without it. The negation runs in 64 bits because that magnitude does not fit in 32
        // signed bits.
        if (magnitude > kMaxPositive + 1) return std::nullopt;
        return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    }
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int32_t>(magnitude);
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_utf16(std::u16string_view text, int base) {
    if (base != 10 && base != 16) return std::nullopt;
    text = trimmed(text);
    if (!text.empty() && text.front() == u'+') text.remove_prefix(1);
    // Checked after the plus sign is removed, so "+0x1F" reads as 31. In base 10 the prefix stays
    // and its "x" fails as a digit.
    if (base == 16 && text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        text.remove_prefix(2);
    }
    return read_digits(text, base);
}

std::optional<std::int32_t> parse_int32_utf16(std::u16string_view text) {
    text = trimmed(text);
    bool negative = false;
    if (!text.empty() && (text.front() == u'+' || text.front() == u'-')) {
        // The sign must be read before remove_prefix changes front. White space after it is not
        // skipped, so "- 5" fails.
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    const auto magnitude = read_digits(text, 10);
    if (!magnitude) return std::nullopt;
    return signed_value(negative, *magnitude);
}

std::optional<std::int32_t> parse_int32_ascii(std::u16string_view text) {
    for (const char16_t unit : text) {
        // A unit 0 fails the whole text here, where trimmed would merely cut the text at it.
        if (unit < 1 || unit > 127) return std::nullopt;
    }
    bool negative = false;
    if (!text.empty() && text.front() == u'-') {
        negative = true;
        text.remove_prefix(1);
    }
    const auto magnitude = read_digits(text, 10);
    if (!magnitude) return std::nullopt;
    return signed_value(negative, *magnitude);
}

}  // namespace Tesselink::Linux
