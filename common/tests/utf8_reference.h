/*
 * Converts between UTF-16 and UTF-8, checks both for well-formedness and quotes JSON strings, one
 * code point at a time. Both directions rest on small shared steps: put() writes a scalar value as
 * UTF-8 for the encoder and quote(), and sequence_at() reads one for the decoder and the UTF-8
 * check. Nothing here keeps state between calls.
 */
#pragma once

// Unit-at-a-time forms of the UTF-8 conversions and of JSON string quoting, written
// for clarity only. The tests and fuzz targets hold the real ones, which take whole
// runs at a time, to these.

#include <cstddef>
#include <string>
#include <string_view>

namespace Tesselink::Testing::Utf8Reference {

inline bool is_high(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool is_low(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The caller must pass a scalar value, since neither surrogates nor values above 0x10FFFF are
// checked for. U+4E2D takes the three-byte branch: 4, 0x38 and 0x2D become E4 B8 AD.
inline void put(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// An unpaired surrogate is dropped; a high surrogate as the last unit ends the text.
inline std::string encode_utf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (is_high(unit)) {
            if (i + 1 == text.size()) break;
            // Only the high surrogate is skipped; the next unit is judged afresh, so D83D D83D
            // DE00 still yields the pair's character.
            if (!is_low(text[i + 1])) continue;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            put(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (!is_low(unit)) {
            put(out, unit);
        }
    }
    return out;
}

// The scalar value of the shortest-form sequence at `i` and its length; length 0
// when none starts there.
struct Sequence {
    char32_t value = 0;
    std::size_t length = 0;
};
// `i` must be below the size, because the lead byte is read before any length check.
inline Sequence sequence_at(std::string_view bytes, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead < 0x80) return {lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        // Continuation bytes 80 to BF and the bytes F8 to FF cannot lead a sequence.
        return {};
    }
    // This has to come before the loop, which reads up to `length` bytes. The subtraction cannot
    // wrap as long as `i` is in range.
    if (bytes.size() - i < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {};
        value = (value << 6) | (byte(k) & 0x3F);
    }
    // A value below the minimum for its length is an overlong form: E0 80 AF carries 0x2F, which
    // is less than 0x800. The next check also catches F4 90 80 80, which comes to 0x110000.
    const char32_t shortest_min = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < shortest_min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    return {value, length};
}

// Every byte that begins no scalar value gives one U+FFFD.
inline std::u16string decode_utf8_lossy(std::string_view bytes, bool drop_bom) {
    std::u16string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Sequence s = sequence_at(bytes, i);
        if (s.length == 0) {
            out += u'\uFFFD';
            // Advancing by a single byte lets a valid sequence inside a broken one be found: E4 B8
            // E4 B8 AD gives two replacements and then U+4E2D.
            ++i;
            continue;
        }
        // Only a mark at offset 0 is dropped; a second one right behind it is kept as text.
        if (!(drop_bom && i == 0 && s.value == 0xFEFF)) {
            if (s.value < 0x10000) {
                out += static_cast<char16_t>(s.value);
            } else {
                // For U+1F600 the offset is 0xF600, which splits into 0x3D and 0x200, hence D83D
                // DE00.
                out += static_cast<char16_t>(0xD800 + ((s.value - 0x10000) >> 10));
                out += static_cast<char16_t>(0xDC00 + ((s.value - 0x10000) & 0x3FF));
            }
        }
        i += s.length;
    }
    return out;
}

inline bool is_well_formed_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence s = sequence_at(bytes, i);
        if (s.length == 0) return false;
        i += s.length;
    }
    return true;
}

inline bool is_well_formed_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The low half of a pair is skipped together with its high half, so a low surrogate met
        // here has no partner.
        if (is_low(text[i])) return false;
        if (is_high(text[i])) {
            if (i + 1 == text.size() || !is_low(text[i + 1])) return false;
            ++i;
        }
    }
    return true;
}

// The JSON string literal: short escapes, \u and four lower-case digits for the other
// controls and for unpaired surrogates, everything else as its UTF-8.
inline std::string quote(std::u16string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // `continue` goes on to the next unit of the loop, while `break` only leaves the switch
        // and reaches the code below it.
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
        if (is_high(unit) && i + 1 < text.size() && is_low(text[i + 1])) {
            // The increment inside the expression consumes the low half, so the loop does not
            // visit it again.
            put(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (text[++i] - 0xDC00));
        } else if (unit < 0x20 || is_high(unit) || is_low(unit)) {
            out += "\\u";
            // The shifts 12, 8, 4 and 0 pick the digits from the left, so 0x1F becomes 001f with
            // its zeros kept. A lone surrogate survives in this form, whereas encode_utf8 drops
            // it.
            for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
        } else {
            put(out, unit);
        }
    }
    return out + "\"";
}

}  // namespace Tesselink::Testing::Utf8Reference
