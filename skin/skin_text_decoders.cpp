/*
 * Turns bytes of unknown encoding into UTF-16, with one entry point for each way a text is stored:
 * free-form bytes, a 64-byte narrow field and a wide field. autodetect asks autodetect_utf16
 * first, then looks for the first zero byte to choose between narrow and two-byte readings;
 * Latin-1 is a last resort because it accepts every byte. A U+FFFD in a strict reading is taken as
 * a sign that it failed and another should be tried. make_text_decoders hands the three out as
 * function pointers.
 */
#include "skin/skin_text_decoders.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

#include "skin/archive.h"
#include "skin/icu_text.h"

namespace Tesselink::Linux {
namespace {

using Skin::trim_white_space;
namespace IcuText = Skin::IcuText;

constexpr std::size_t kNarrowFieldWidth = 64;
constexpr char16_t kReplacement = 0xFFFD;

// char may be signed; without the cast 0xFF would read as -1 and spoil the comparisons and shifts.
unsigned char byte_at(std::string_view bytes, std::size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

bool has_replacement(const std::u16string& text) {
    return text.find(kReplacement) != std::u16string::npos;
}

std::u16string widen_latin1(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (const char c : bytes) text.push_back(static_cast<unsigned char>(c));
    return trim_white_space(std::move(text));
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Whole two-byte units in the given order; a leading mark is dropped (U+FFFE
// also swaps the rest); a surrogate without its partner becomes U+FFFD.
std::u16string decode_utf16_units(std::string_view bytes, bool big_endian = false) {
    // Ensures at least one unit, so front() below is valid. An odd last byte is ignored.
    if (bytes.size() < 2) return {};
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned first = byte_at(bytes, i);
        const unsigned second = byte_at(bytes, i + 1);
        units.push_back(
            static_cast<char16_t>(big_endian ? (first << 8) | second : first | (second << 8)));
    }
    if (units.front() == 0xFEFF) {
        units.erase(0, 1);
    } else if (units.front() == 0xFFFE) {
        units.erase(0, 1);
        // A mark read as U+FFFE means the bytes were in the other order: 0x4100 becomes 0x0041.
        for (char16_t& unit : units) unit = static_cast<char16_t>((unit >> 8) | (unit << 8));
    }
    std::u16string text;
    text.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            text.push_back(unit);
            text.push_back(units[++i]);
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            text.push_back(kReplacement);
        } else {
            text.push_back(unit);
        }
    }
    return text;
}

// Strict UTF-8 (one leading U+FEFF dropped), else strict GBK; trimmed.
std::optional<std::u16string> decode_narrow_text(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    if (auto utf8 = IcuText::from_utf8(bytes)) {
        if (!utf8->empty() && utf8->front() == 0xFEFF) utf8->erase(0, 1);
        // Text that is only a mark, or that contains U+FFFD, goes on to GBK.
        if (!utf8->empty() && !has_replacement(*utf8)) return trim_white_space(std::move(*utf8));
    }
    auto gbk = IcuText::convert_strict(bytes, "GBK");
    if (!gbk || gbk->empty() || has_replacement(*gbk)) return std::nullopt;
    return trim_white_space(std::move(*gbk));
}

std::u16string narrow_or_latin1(std::string_view bytes) {
    if (auto text = decode_narrow_text(bytes)) return std::move(*text);
    return widen_latin1(bytes);
}

// Looks at single units, so halves of a surrogate pair pass, while spaces and combining marks do
// not.
bool is_visible(char16_t unit) {
    if (unit == 0 || u_isUWhiteSpace(unit)) return false;
    const auto category = u_charType(unit);
    return category != U_NON_SPACING_MARK && category != U_ENCLOSING_MARK &&
           category != U_COMBINING_SPACING_MARK;
}

bool is_cjk(char16_t unit) {
    return (unit >= 0x3400 && unit <= 0x9FFF) || (unit >= 0xF900 && unit <= 0xFAFF);
}

// m bytes, none of them zero: UTF-16LE when more than one of the first eight
// bytes is printable ASCII, else Latin-1.
std::u16string printable_test(std::string_view bytes) {
    const std::size_t probe = std::min<std::size_t>(bytes.size(), 8);
    const auto printable = std::count_if(bytes.begin(), bytes.begin() + probe, [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b <= 0x7E;
    });
    if (printable > 1) {
        std::u16string text = decode_utf16_units(bytes);
        if (!text.empty()) return trim_white_space(std::move(text));
    }
    return widen_latin1(bytes);
}

// A mark-less UTF-16LE text whose bytes are all non-zero, such as a CJK font name.
std::optional<std::u16string> cjk_units(std::string_view bytes) {
    std::u16string text = decode_utf16_units(bytes);
    if (text.empty() || has_replacement(text)) return std::nullopt;
    const auto cjk = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_cjk));
    // At least half the units, rounded down, must be CJK, and never fewer than one: 5 units need
    // 2, a single unit needs 1.
    if (cjk < std::max<std::size_t>(1, text.size() / 2)) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), is_visible)) return std::nullopt;
    return trim_white_space(std::move(text));
}

// The UTF-16 reading of autodetect: by mark, or by the share of zero bytes in
// the odd or even positions.
std::optional<std::u16string> autodetect_utf16(std::string_view bytes) {
    const std::size_t n = bytes.size();
    bool big_endian = false;
    std::size_t start = 0;
    // Reads two bytes unchecked; autodetect has dealt with shorter input before calling.
    if (byte_at(bytes, 0) == 0xFF && byte_at(bytes, 1) == 0xFE) {
        start = 2;
    } else if (byte_at(bytes, 0) == 0xFE && byte_at(bytes, 1) == 0xFF) {
        big_endian = true;
        start = 2;
    } else {
        std::size_t pairs = 0;
        std::size_t zero_odd = 0;
        std::size_t zero_even = 0;
        for (std::size_t i = 0; i + 1 < n; i += 2) {
            const bool first_zero = byte_at(bytes, i) == 0;
            const bool second_zero = byte_at(bytes, i + 1) == 0;
            // Bytes after the terminator would otherwise sway the shares.
            if (first_zero && second_zero) break;
            ++pairs;
            if (second_zero) ++zero_odd;
            if (first_zero) ++zero_even;
        }
        // "Arial" in UTF-16LE has 5 pairs with 5 zero second bytes and is taken as little-endian.
        // A single letter, 41 00, has only one zero and is turned down; autodetect then reads the
        // 41 as narrow text.
        if (zero_odd >= 2 && 2 * zero_odd >= pairs) {
            big_endian = false;
        } else if (zero_even >= 2 && 2 * zero_even >= pairs) {
            big_endian = true;
        } else {
            return std::nullopt;
        }
    }
    std::size_t end = n;
    for (std::size_t i = start; i + 1 < n; i += 2) {
        // The terminator must fall on a pair boundary. In 41 00 00 4E the two zeros belong to
        // different units, U+0041 and U+4E00, and do not end the text.
        if (byte_at(bytes, i) == 0 && byte_at(bytes, i + 1) == 0) {
            end = i;
            break;
        }
    }
    if (end <= start) return std::nullopt;
    std::u16string text = decode_utf16_units(bytes.substr(start, end - start), big_endian);
    if (text.empty() || has_replacement(text)) return std::nullopt;
    return trim_white_space(std::move(text));
}

std::u16string autodetect(std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n == 0) return {};
    if (n == 1) return byte_at(bytes, 0) == 0 ? std::u16string() : narrow_or_latin1(bytes);
    if (auto text = autodetect_utf16(bytes)) return std::move(*text);

    const std::size_t zero = bytes.find('\0');
    if (zero == std::string_view::npos) {
        if (auto text = decode_narrow_text(bytes)) return std::move(*text);
        // An odd length cannot be whole UTF-16 units, so only an even one goes to printable_test.
        return n % 2 == 1 ? widen_latin1(bytes) : printable_test(bytes);
    }
    if (zero == 0) return {};
    const std::string_view head = bytes.substr(0, zero);
    // A first zero at an odd position leaves a head of odd length, which is read as narrow text.
    if (zero % 2 == 1) return narrow_or_latin1(head);
    // An even head may be CJK text without zero bytes: AE 5F 6F 8F 00 00 has its first zero at 4,
    // and the head reads as U+5FAE U+8F6F. This is tried before GBK, which accepts many of the
    // same byte pairs.
    if (auto text = cjk_units(head)) return std::move(*text);
    if (auto text = decode_narrow_text(head)) return std::move(*text);
    return printable_test(head);
}

std::u16string narrow_field(std::string_view bytes) {
    // A short field is refused whole, even if it holds a terminator.
    if (bytes.size() < kNarrowFieldWidth) return {};
    std::string_view field = bytes.substr(0, kNarrowFieldWidth);
    field = field.substr(0, field.find('\0'));
    return narrow_or_latin1(field);
}

std::size_t count_replacements(const std::u16string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), kReplacement));
}

std::u16string wide_field(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() >= 2) {
        std::size_t end = bytes.size() - bytes.size() % 2;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            if (byte_at(bytes, i) == 0 && byte_at(bytes, i + 1) == 0) {
                end = i;
                break;
            }
        }
        // `end` is 0 when the field opens with a double zero; `narrow` below is then empty too,
        // and so is the result.
        if (end != 0) {
            std::u16string text = decode_utf16_units(bytes.substr(0, end));
            // A U+FFFD, as an unpaired surrogate leaves, suggests the field is not wide after all,
            // so the bytes are read again as narrow text.
            if (!has_replacement(text)) return text;
        }
    }
    const std::string_view narrow = bytes.substr(0, bytes.find('\0'));
    if (narrow.empty()) return {};
    if (auto text = IcuText::from_utf8(narrow)) return std::move(*text);
    std::u16string utf8 = IcuText::convert_substituting(narrow, "UTF-8");
    std::u16string gb18030 = IcuText::convert_substituting(narrow, "GB18030");
    // GB18030 must have strictly fewer replacements; on a tie UTF-8 stands.
    if (!utf8.empty() && count_replacements(gb18030) < count_replacements(utf8)) return gb18030;
    return utf8;
}

}  // namespace

SkinTextDecoders make_text_decoders() {
    return SkinTextDecoders{&autodetect, &narrow_field, &wide_field};
}

}  // namespace Tesselink::Linux
