/*
 * Prepares UTF-8 text for the panel and measures it in UTF-16 units, the unit of all its limits.
 * The preview, display and length functions share one decoder that walks the bytes without
 * converting the whole string, so the first two can stop once their limit is reached. Trimming
 * converts to UTF-16 and back instead.
 */
#include "panels/clipboard/clipboard_panel_text.h"

#include <cstdint>

#include "common/ini_codec.h"
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `at` as the lossy decoder does (an invalid sequence is one
// U+FFFD and moves on by one byte) and advances `at`.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint8_t lead = p[at];
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    const Storage::Utf8Lead shape = Storage::utf8_lead(lead);
    const std::size_t length = shape.length;
    // The length test comes before the second byte is read, so a sequence cut off at the end of
    // the text is invalid rather than read past.
    bool valid = length != 0 && text.size() - at >= length && p[at + 1] >= shape.second_min &&
                 p[at + 1] <= shape.second_max;
    // Keeps the lead byte's payload bits. For E4 BD A0 this is 4, then 0x13D, then 0x4F60.
    char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; valid && k < length; ++k) {
        if ((p[at + k] & 0xC0) != 0x80) valid = false;
        cp = (cp << 6) | (p[at + k] & 0x3F);
    }
    if (!valid) {
        ++at;
        return kReplacement;
    }
    at += length;
    return cp;
}

// Code points from U+10000 up take a surrogate pair.
std::size_t units_of(char32_t cp) {
    return cp >= 0x10000 ? 2 : 1;
}

bool is_space(char32_t cp) {
    // The range test must come first: the cast would cut U+10020 down to U+0020, a space.
    return cp < 0x10000 && Storage::is_unicode_space(static_cast<char16_t>(cp));
}

}  // namespace

// Collapses each run of white space to one space and drops leading and trailing runs, so "  a \n b
// " becomes "a b".
std::string clipboard_preview_text(std::string_view text) {
    std::string out;
    std::size_t units = 0;
    bool pending_space = false;
    std::size_t at = 0;
    while (at < text.size() && units < kClipboardPreviewUnits) {
        const char32_t cp = next_code_point(text, at);
        if (is_space(cp)) {
            // A space is only remembered here and written once a visible character follows; with
            // nothing written yet it is dropped.
            pending_space = units > 0;
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            ++units;
            pending_space = false;
            if (units == kClipboardPreviewUnits) break;
        }
        // A pair that would end past the limit leaves only its high half, which goes.
        if (units + units_of(cp) > kClipboardPreviewUnits) break;
        Storage::append_utf8(out, cp);
        units += units_of(cp);
    }
    return out;
}

std::string clipboard_display_text(std::string_view text, std::size_t units) {
    std::string out;
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = at;
        const char32_t cp = next_code_point(text, next);
        // The ellipsis comes on top of the limit: with 3 units "abcd" gives "abc…", while "abc" is
        // returned whole.
        if (used + units_of(cp) > units) {
            out += "…";
            return out;
        }
        Storage::append_utf8(out, cp);
        used += units_of(cp);
        at = next;
    }
    return out;
}

// Text of white space alone gives an empty string, which is how the editors detect nothing to
// save.
std::string trim_unicode_space(std::string_view text) {
    const std::u16string decoded = Storage::decode_utf8_lossy(text, false);
    std::size_t begin = 0;
    std::size_t end = decoded.size();
    while (begin < end && Storage::is_unicode_space(decoded[begin])) ++begin;
    while (end > begin && Storage::is_unicode_space(decoded[end - 1])) --end;
    return Storage::encode_utf8(std::u16string_view(decoded).substr(begin, end - begin));
}

// Each invalid byte counts as one unit, like the replacement character it decodes to.
std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    std::size_t at = 0;
    while (at < text.size()) units += units_of(next_code_point(text, at));
    return units;
}

bool editor_can_hold(std::string_view text, std::size_t units) {
    // Four bytes never make fewer than one unit, so a longer text cannot fit.
    if (text.size() > units * 4) return false;
    // Malformed text is refused because decoding would replace its bad bytes. With a limit of 2,
    // two four-byte characters pass the size test at 8 bytes but fail here at 4 units.
    return Storage::is_well_formed_utf8(text) && utf16_length(text) <= units;
}

}  // namespace Tesselink::Linux
