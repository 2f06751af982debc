#include "utf8.h"

#include "common/utf16_lanes.h"

#include <cstdint>
#include <cstring>

namespace Tesselink::Storage {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A three-byte sequence at `i` whose lead allows any continuation as its second
// byte (all but E0 and ED), so it needs no range check: most of the BMP, Han included.
inline bool is_plain_three_byte(const std::uint8_t* p, std::size_t i, std::size_t n) {
    const std::uint8_t lead = p[i];
    return n - i >= 3 && ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) &&
           (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80;
}

// Both conversions write into a buffer sized for the longest result and cut it
// to length at the end: they run for every candidate text of every key.
char* put_utf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

std::string encode_utf8(std::u16string_view text) {
    // A unit takes at most three bytes; a surrogate pair, two units, takes four.
    std::string out(text.size() * 3, '\0');
    char* const start = out.data();
    char* at = start;
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char16_t unit = p[i];
        if (unit < 0x80) {
            // Stream texts run to hundreds of kilobytes: ASCII goes four units at a time.
            while (n - i >= 4) {
                std::uint64_t word = 0;
                std::memcpy(&word, p + i, sizeof word);
                if ((word & 0xFF80FF80FF80FF80ull) != 0) break;
                at[0] = static_cast<char>(p[i]);
                at[1] = static_cast<char>(p[i + 1]);
                at[2] = static_cast<char>(p[i + 2]);
                at[3] = static_cast<char>(p[i + 3]);
                at += 4;
                i += 4;
            }
            while (i < n && p[i] < 0x80) *at++ = static_cast<char>(p[i++]);
            continue;
        }
        if (unit < 0x800) {
            at[0] = static_cast<char>(0xC0 | (unit >> 6));
            at[1] = static_cast<char>(0x80 | (unit & 0x3F));
            at += 2;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            at[0] = static_cast<char>(0xE0 | (unit >> 12));
            at[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            at[2] = static_cast<char>(0x80 | (unit & 0x3F));
            at += 3;
        } else if (is_high_surrogate(unit)) {
            if (i + 1 == n) break;
            const char16_t next = p[i + 1];
            if (is_low_surrogate(next)) {
                at = put_utf8(at, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00));
                ++i;
            }
            // Otherwise dropped; `next` is converted on its own.
        }
        ++i;
    }
    out.resize(static_cast<std::size_t>(at - start));
    return out;
}

std::u16string decode_utf8_lossy(std::string_view bytes, bool drop_bom) {
    // Never more units than bytes: a four-byte sequence gives two units, any
    // other byte at most one.
    std::u16string out(bytes.size(), u'\0');
    char16_t* const start = out.data();
    char16_t* at = start;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = drop_bom && bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        if (lead < 0x80) {
            // ASCII eight bytes at a time.
            while (n - i >= 8) {
                std::uint64_t word = 0;
                std::memcpy(&word, p + i, sizeof word);
                if ((word & 0x8080808080808080ull) != 0) break;
                for (int k = 0; k < 8; ++k) at[k] = p[i + k];
                at += 8;
                i += 8;
            }
            while (i < n && p[i] < 0x80) *at++ = p[i++];
            continue;
        }
        if (is_plain_three_byte(p, i, n)) {
            // Han text is runs of these.
            do {
                *at++ = static_cast<char16_t>(((p[i] & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) |
                                              (p[i + 2] & 0x3F));
                i += 3;
            } while (i < n && is_plain_three_byte(p, i, n));
            continue;
        }
        const Utf8Lead shape = utf8_lead(lead);
        const std::size_t length = shape.length;
        char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        bool valid = length != 0 && i + length <= n && p[i + 1] >= shape.second_min &&
                     p[i + 1] <= shape.second_max;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (!valid) {
            // One replacement per byte stepped over; what follows is read again as a lead.
            *at++ = kReplacement;
            ++i;
            continue;
        }
        if (cp < 0x10000) {
            *at++ = static_cast<char16_t>(cp);
        } else {
            const char32_t above = cp - 0x10000;
            *at++ = static_cast<char16_t>(0xD800 + (above >> 10));
            *at++ = static_cast<char16_t>(0xDC00 + (above & 0x3FF));
        }
        i += length;
    }
    out.resize(static_cast<std::size_t>(at - start));
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, static_cast<std::size_t>(put_utf8(bytes, cp) - bytes));
}

Utf8Lead utf8_lead(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0xFF};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead >= 0xE0 && lead <= 0xEF)
        return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
                static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
    if (lead >= 0xF0 && lead <= 0xF4)
        return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
                static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
    return {};
}

bool is_well_formed_utf16(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Request texts are checked whole: four units without a surrogate, the usual
        // case, are stepped over as the 16-bit lanes of one word.
        while (text.size() - i >= 4 &&
               Utf16Lanes::some_lane_surrogate(Utf16Lanes::lanes_at(text.data() + i)) == 0) {
            i += 4;
        }
        if (i == text.size()) break;
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

bool is_well_formed_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            // Renderers check every text on every redraw: step over ASCII eight bytes
            // at a time.
            std::uint64_t word = 0;
            while (n - i >= sizeof word) {
                std::memcpy(&word, p + i, sizeof word);
                if ((word & 0x8080808080808080ull) != 0) break;
                i += sizeof word;
            }
            while (i < n && p[i] < 0x80) ++i;
            continue;
        }
        if (is_plain_three_byte(p, i, n)) {
            i += 3;
            continue;
        }
        const Utf8Lead shape = utf8_lead(p[i]);
        if (shape.length == 1) {
            ++i;
            continue;
        }
        if (shape.length == 0 || n - i < shape.length) return false;
        if (p[i + 1] < shape.second_min || p[i + 1] > shape.second_max) return false;
        for (std::size_t k = 2; k < shape.length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += shape.length;
    }
    return true;
}

std::string cut_utf8(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // A well-formed sequence has at most three continuation bytes.
    for (int step = 0;
         step < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++step) {
        --end;
    }
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end = limit;
    text.resize(end);
    return text;
}

}  // namespace Tesselink::Storage
