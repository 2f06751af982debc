#pragma once

// Builders of expected IniValues for the preference tests.

#include <initializer_list>
#include <ostream>
#include <string>

#include "common/ini_value.h"
#include "common/utf8.h"

namespace Tesselink::Storage::testing {

inline IniValue::Part text_part(std::string bytes) {
    return {IniValue::Kind::text, std::move(bytes)};
}
inline IniValue::Part bytes_part(std::string bytes) {
    return {IniValue::Kind::byte_array, std::move(bytes)};
}
inline IniValue::Part typed_part(std::string bytes) {
    return {IniValue::Kind::typed, std::move(bytes)};
}

// The UTF-16 text the reader keeps beside each part.
inline std::u16string text_of(const IniValue::Part& part) {
    if (part.kind == IniValue::Kind::text) return decode_utf8_lossy(part.bytes, false);
    std::u16string units;
    for (const char byte : part.bytes) units.push_back(static_cast<unsigned char>(byte));
    return units;
}

inline IniValue value_of(std::initializer_list<IniValue::Part> parts, bool list = false) {
    IniValue v;
    v.list = list;
    for (const auto& part : parts) {
        v.parts.push_back(part);
        v.texts.push_back(text_of(part));
    }
    return v;
}
inline IniValue text_value(std::string bytes) {
    return value_of({text_part(std::move(bytes))});
}

}  // namespace Tesselink::Storage::testing

namespace Tesselink::Storage {

inline void PrintTo(const IniValue& value, std::ostream* out) {
    *out << (value.list ? "list[" : "[");
    for (std::size_t i = 0; i < value.parts.size(); ++i) {
        *out << (i ? ", " : "") << static_cast<int>(value.parts[i].kind) << ":\"";
        for (const char c : value.parts[i].bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F) {
                *out << c;
            } else {
                *out << "\\x"
                     << "0123456789abcdef"[byte >> 4] << "0123456789abcdef"[byte & 15];
            }
        }
        *out << '"';
        if (i < value.texts.size()) *out << "/" << value.texts[i].size() << "u";
    }
    *out << "]";
}

}  // namespace Tesselink::Storage
