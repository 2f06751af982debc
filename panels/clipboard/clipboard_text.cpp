/*
 * Sorts a text into link, number or plain text, and cuts link-like tokens out of longer content.
 * Classifying decodes the whole text to UTF-16 and tests the stricter shapes first, with plain
 * text as the fallback. Extraction never decodes: it walks the raw bytes, jumps from token to
 * token and looks bytes up in a class table built at compile time. The two paths share no mutable
 * state.
 */
#include "panels/clipboard/clipboard_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "common/ini_codec.h"

namespace Tesselink::Linux {
namespace {

// How far the scan goes between two questions to the keep-going check.
constexpr std::size_t kCheckBytes = 16384;

bool told_to_stop(const std::function<bool()>& keep_going) {
    if (!keep_going) return false;
    try {
        return !keep_going();
    } catch (...) {
        return true;
    }
}

// The zero of every run of ten decimal digits in the Basic Multilingual Plane.
constexpr std::array<char16_t, 37> kZeroDigits = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6,
    0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0,
    0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
    0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};

bool is_decimal_digit(char16_t unit) {
    // The table must stay ascending for this search. The entry before `above` is the nearest zero
    // at or below the unit: 0x0037 finds 0x0030 and is 7 away, a digit, while 0x003A is 10 away
    // and is not.
    const auto above = std::upper_bound(kZeroDigits.begin(), kZeroDigits.end(), unit);
    if (above == kZeroDigits.begin()) return false;
    return unit - *(above - 1) <= 9;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `text` is folded, so `prefix` must already be lower case.
bool starts_with_folded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

bool is_link(std::string_view text, const std::u16string& units) {
    if (!starts_with_folded(text, "http://") && !starts_with_folded(text, "https://") &&
        !starts_with_folded(text, "ftp://")) {
        return false;
    }
    const std::size_t host = text.find("://") + 3;
    if (host >= text.size()) return false;
    if (text.find_first_of("/?#", host) == host) return false;
    return std::none_of(units.begin(), units.end(), Storage::is_unicode_space);
}

bool is_number(std::u16string_view units) {
    if (!units.empty() && units.front() == u'-') units.remove_prefix(1);
    // A lone "-" is empty by now and "5." ends in a dot, so both fail; ".5" and "-1.5" pass.
    if (units.empty() || units.back() == u'.') return false;
    bool dot = false;
    bool digit = false;
    for (const char16_t unit : units) {
        if (unit == u'.') {
            if (dot) return false;
            dot = true;
        } else if (is_decimal_digit(unit)) {
            digit = true;
        } else {
            return false;
        }
    }
    return digit;
}

constexpr bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_alnum(char c) {
    return is_letter(c) || (c >= '0' && c <= '9');
}
// Byte classes by table: the scan asks for every byte of texts up to megabytes.
constexpr std::uint8_t kUrlByte = 1;
constexpr std::uint8_t kWordByte = 2;
// Bytes from 0x80 up keep class 0, so any non-ASCII character ends a token. The word bytes are a
// subset of the URL bytes; "/" and "," count only inside a URL.
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const char byte = static_cast<char>(c);
        if (is_alnum(byte)) classes[c] = kUrlByte | kWordByte;
    }
    for (const char c : std::string_view("-._~:/?#@!$&'()*+,;=%")) {
        classes[static_cast<unsigned char>(c)] |= kUrlByte;
    }
    for (const char c : std::string_view("?:-_.=@+%&")) {
        classes[static_cast<unsigned char>(c)] |= kWordByte;
    }
    return classes;
}();
bool is_url_byte(char c) {
    return (kByteClasses[static_cast<unsigned char>(c)] & kUrlByte) != 0;
}
bool is_word_byte(char c) {
    return (kByteClasses[static_cast<unsigned char>(c)] & kWordByte) != 0;
}

// Where a URL's body starts when one begins at `i`.
std::optional<std::size_t> url_body(std::string_view text, std::size_t i) {
    std::size_t j = i;
    while (j < text.size() && is_letter(text[j])) ++j;
    if (j > i && text.substr(j, 3) == "://") return j + 3;
    if (text.substr(i, 4) == "www.") return i + 4;
    return std::nullopt;
}

}  // namespace

std::int32_t classify_clipboard_text(std::string_view text) {
    // Malformed UTF-8 is plain text, even behind a valid link prefix.
    const std::optional<std::u16string> units = Storage::decode_utf8(text);
    if (!units) return kClipboardCategoryText;
    if (is_link(text, *units)) return kClipboardCategoryLink;
    if (is_number(*units)) return kClipboardCategoryNumber;
    return kClipboardCategoryText;
}

std::vector<std::string_view> extract_clipboard_links(std::string_view content,
                                                      const std::function<bool()>& keep_going) {
    std::vector<std::string_view> links;
    std::unordered_set<std::string_view> seen;
    std::size_t next_check = kCheckBytes;
    std::size_t i = 0;
    while (i < content.size()) {
        if (i >= next_check) {
            if (told_to_stop(keep_going)) return links;
            // Counted from where the scan stands, so a token spanning several intervals leads to
            // one question, not a burst.
            next_check = i + kCheckBytes;
        }
        std::size_t end = i;
        const auto body = url_body(content, i);
        if (body && *body < content.size() && is_url_byte(content[*body])) {
            end = *body;
            while (end < content.size() && is_url_byte(content[end])) ++end;
        } else {
            while (end < content.size() && is_word_byte(content[end])) ++end;
            if (end - i <= 3) {
                ++i;
                continue;
            }
        }
        // This can only hold for the first token, so no links are lost by returning an empty list.
        if (i == 0 && end == content.size()) return {};
        const std::string_view token = content.substr(i, end - i);
        if (token.size() > 3 && seen.insert(token).second) links.push_back(token);
        i = end;
    }
    return links;
}

}  // namespace Tesselink::Linux
