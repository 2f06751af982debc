#include "base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 128> make_values() {
    std::array<std::int8_t, 128> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return values;
}
constexpr auto kValues = make_values();

// A "=" at `position` is padding only where it completes the last quantum of a
// text whose length is a multiple of 4.
bool valid_padding(std::u16string_view text, std::size_t position) {
    if (text.size() % 4 != 0) return false;
    switch (position % 4) {
        case 2:
            return position + 2 == text.size() && text[position + 1] == u'=';
        case 3:
            return position + 1 == text.size();
        default:
            return false;
    }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* at = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t chunk = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                    (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                    std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        *at++ = kAlphabet[(chunk >> 18) & 0x3F];
        *at++ = kAlphabet[(chunk >> 12) & 0x3F];
        *at++ = kAlphabet[(chunk >> 6) & 0x3F];
        *at++ = kAlphabet[chunk & 0x3F];
    }
    // The padding is already in place.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t chunk = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        if (rest == 2) chunk |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
        *at++ = kAlphabet[(chunk >> 18) & 0x3F];
        *at++ = kAlphabet[(chunk >> 12) & 0x3F];
        if (rest == 2) *at = kAlphabet[(chunk >> 6) & 0x3F];
    }
    return out;
}

std::optional<std::string> base64_decode(std::u16string_view text, std::size_t limit) {
    std::string out;
    if (text.empty()) return out;
    out.reserve(std::min(text.size() / 4 * 3 + 2, limit));
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == u'=') {
            if (!valid_padding(text, i)) return std::nullopt;
            break;
        }
        if (unit >= kValues.size() || kValues[unit] < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(kValues[unit]);
        held += 6;
        if (held >= 8) {
            held -= 8;
            if (out.size() == limit) return std::nullopt;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

}  // namespace Tesselink::Linux
