/*
 * Builds version-4 UUIDs from a replaceable source of random bytes. random_uuid_text does the
 * reading and sets the fixed bits; the other two forms are derived from its 32 digits, so each
 * call draws fresh bytes and an empty text is their failure signal.
 */
#include "common/random_uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>

namespace Tesselink::Linux {

RandomBytesSource kernel_random_bytes() {
    return [](void* buffer, std::size_t size) -> long {
        return static_cast<long>(::getrandom(buffer, size, 0));
    };
}

std::u16string random_uuid_text(const RandomBytesSource& source) {
    if (!source) return {};
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // Asks only for the missing tail: after a read of 10 bytes, the next request is for 6.
        const long got = source(bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        // A count above the request cannot be true of this buffer, so it is treated as a failure.
        if (got <= 0 || static_cast<std::size_t>(got) > bytes.size() - filled) return {};
        filled += static_cast<std::size_t>(got);
    }
    // The high half of byte 6 becomes 4, so 0xA7 turns into 0x47. The top two bits of byte 8
    // become binary 10, so 0xFF turns into 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(32);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::string random_uuid_hyphenated(const RandomBytesSource& source) {
    const std::u16string digits = random_uuid_text(source);
    if (digits.size() != 32) return {};
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The positions count input digits, so the hyphens land at offsets 8, 13, 18 and 23 of the
        // result.
        if (i == 8 || i == 12 || i == 16 || i == 20) text.push_back('-');
        text.push_back(static_cast<char>(digits[i]));
    }
    return text;
}

Id128 random_uuid_id(const RandomBytesSource& source) {
    const std::u16string text = random_uuid_text(source);
    // The version bits keep a generated UUID from being all zeros, so a zero id can stand for
    // failure.
    if (text.empty()) return {};
    return parse_hex128(text).value_or(Id128{});
}

}  // namespace Tesselink::Linux
