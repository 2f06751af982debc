#include "common/ini_codec.h"

#include <stdexcept>

#include "common/utf8.h"

namespace Tesselink::Storage {

std::optional<std::u16string> decode_utf8(std::string_view bytes) {
    // Well-formed text is where the lossy decoder replaces nothing.
    if (!is_well_formed_utf8(bytes)) return std::nullopt;
    return decode_utf8_lossy(bytes, false);
}

std::u16string ini_decode_utf8(std::string_view bytes, IniUtf8Mode mode) {
    if (mode == IniUtf8Mode::replace) return decode_utf8_lossy(bytes, false);
    auto text = decode_utf8(bytes);
    if (!text) throw std::invalid_argument("INI UTF8");
    return std::move(*text);
}

std::string ini_encode_utf8(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                throw std::invalid_argument("INI UTF16");
            }
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            throw std::invalid_argument("INI UTF16");
        }
    }
    return encode_utf8(text);
}

std::string ini_fold_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_unicode_space(char16_t unit) {
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 ||
           unit == 0x1680 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 ||
           unit == 0x2029 || unit == 0x202F || unit == 0x205F || unit == 0x3000;
}

IniCodec standard_ini_codec(IniUtf8Mode mode) {
    IniCodec codec;
    codec.decode = [mode](std::string_view bytes) { return ini_decode_utf8(bytes, mode); };
    codec.encode = [](std::u16string_view text) { return ini_encode_utf8(text); };
    codec.fold_case = [](std::string_view text) { return ini_fold_case(text); };
    codec.is_space = [](char16_t unit) { return is_unicode_space(unit); };
    return codec;
}

}  // namespace Tesselink::Storage
