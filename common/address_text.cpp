/*
 * Decides from character sets and a few fixed openings whether typed text is an address, without
 * parsing it as a URL. One function judges a whole text; the other judges a single further key,
 * first asking whether the text is an address already and otherwise looking for the key that would
 * make it one.
 */
#include "address_text.h"

#include <algorithm>

#include "common/known_domains.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kAddressCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@._+-/:?=&%#~'!$;(),[]*";
constexpr std::string_view kLocalPartCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-'";

// Zero and everything from 0x80 up are refused before the cast, so a wide character cannot be cut
// down to an ASCII one.
bool in_set(std::string_view set, char32_t ch) {
    return ch > 0 && ch < 0x80 && set.find(static_cast<char>(ch)) != std::string_view::npos;
}

bool all_in_set(std::string_view set, std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [set](char c) { return in_set(set, static_cast<unsigned char>(c)); });
}

// "www" leads most typed web addresses, whatever the site.
bool starts_site_name(std::string_view label) {
    return label == "www" || is_known_domain(label);
}

}  // namespace

bool looks_like_address(std::string_view text) {
    if (text.empty() || !all_in_set(kAddressCharacters, text)) return false;
    if (text.find('@') != std::string_view::npos) return true;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        if (starts_site_name(text.substr(0, dot))) return true;
    }
    return (text.size() > 1 && text.starts_with("v-")) ||
           (text.size() >= 5 && text.starts_with("http:")) ||
           (text.size() >= 6 && text.starts_with("https:"));
}

bool continues_address(std::string_view text, char32_t ch) {
    if (ch < 0x21 || ch > 0x7e) return false;
    // Once the text is an address, any address character continues it, so the cases below matter
    // only for the key that starts one.
    if (looks_like_address(text)) return in_set(kAddressCharacters, ch);
    switch (ch) {
        case U'@':
            // The local-part set is narrower than the address set: "a.b" may take the "@", but
            // "a/b" may not.
            return !text.empty() && all_in_set(kLocalPartCharacters, text);
        case U'.':
            return starts_site_name(text);
        case U':':
            return text == "http" || text == "https";
        case U'-':
            return text == "v";
        default:
            return false;
    }
}

}  // namespace Tesselink::Linux
