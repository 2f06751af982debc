#include "fields.h"

#include <algorithm>
#include <limits>

namespace Tesselink::Linux {

std::vector<std::u16string_view> split_fields(std::u16string_view text) {
    return *split_fields(text, std::numeric_limits<std::size_t>::max());
}

std::optional<std::vector<std::u16string_view>> split_fields(std::u16string_view text,
                                                             std::size_t max_fields) {
    // Counted first, so that a long line fills one allocation.
    const auto colons = static_cast<std::size_t>(std::count(text.begin(), text.end(), u':'));
    if (colons >= max_fields) return std::nullopt;
    std::vector<std::u16string_view> fields;
    fields.reserve(colons + 1);
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = text.find(u':', start);
        if (colon == std::u16string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
}

std::u16string widen(std::string_view bytes) {
    std::u16string units(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        units[i] = static_cast<char16_t>(b < 0x80 ? b : 0xFF00 | b);
    }
    return units;
}

}  // namespace Tesselink::Linux
