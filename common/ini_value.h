#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tesselink::Storage {

// The raw value of one INI entry, split into its comma-separated pieces but not
// yet interpreted. A parsed value always has at least one part.
struct IniValue {
    enum class Kind : std::int32_t {
        text = 0,        // bytes: the unescaped text in UTF-8
        byte_array = 1,  // bytes: the content of a "@ByteArray(" token
        typed = 2,       // bytes: the whole typed token, one byte per character;
                         // empty when the piece could not be encoded
    };
    struct Part {
        Kind kind = Kind::text;
        std::string bytes;
        bool operator==(const Part&) const = default;
    };

    bool list = false;  // a comma outside quotes made this a list of parts
    std::vector<Part> parts;
    std::vector<std::u16string> texts;  // each part as UTF-16, same order as parts

    bool operator==(const IniValue&) const = default;
};

}  // namespace Tesselink::Storage
