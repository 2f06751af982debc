#include "utf8.h"

#include <cstdint>

namespace Tesselink::Storage {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_code_point(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

}  // namespace

std::string encode_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (is_high_surrogate(unit)) {
            if (i + 1 == text.size()) break;
            const char16_t next = text[i + 1];
            if (!is_low_surrogate(next)) continue;  // dropped; `next` is converted on its own
            append_code_point(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else if (!is_low_surrogate(unit)) {
            append_code_point(out, unit);
        }
    }
    return out;
}

std::u16string decode_utf8_lossy(std::string_view bytes, bool drop_bom) {
    std::u16string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t cp = 0;
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            out.push_back(kReplacement);  // continuation byte, C0/C1 overlong lead, or F5..FF
            ++i;
            continue;
        }
        // A truncated or broken sequence is replaced once, up to the first byte
        // that cannot continue it; that byte is decoded afresh.
        std::size_t taken = 1;
        while (taken < length && i + taken < n && (p[i + taken] & 0xC0) == 0x80) {
            cp = (cp << 6) | (p[i + taken] & 0x3F);
            ++taken;
        }
        i += taken;
        if (taken < length || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(kReplacement);
            continue;
        }
        append_utf16(out, cp);
    }
    if (drop_bom && !out.empty() && out.front() == 0xFEFF && bytes.size() >= 3 &&
        static_cast<std::uint8_t>(bytes[0]) == 0xEF) {
        out.erase(0, 1);
    }
    return out;
}

}  // namespace Tesselink::Storage
