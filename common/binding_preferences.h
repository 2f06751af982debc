#pragma once

#include <cstdint>
#include <string_view>

namespace Tesselink {

// Typed reads of keyboard settings. A missing key gives the caller's fallback;
// a present value that cannot be read gives 0 or false.
class BindingPreferences {
public:
    virtual ~BindingPreferences() = default;
    [[nodiscard]] virtual bool valid() const = 0;
    [[nodiscard]] virtual bool contains(std::string_view key) const = 0;
    [[nodiscard]] virtual int integer(std::string_view key, int fallback) const = 0;
    [[nodiscard]] virtual bool boolean(std::string_view key, bool fallback) const = 0;
    // Like integer, but a text value may also be written in hexadecimal ("0x"),
    // binary ("0b") or octal (a leading 0).
    [[nodiscard]] virtual int key_code(std::string_view key, int fallback) const = 0;
};

}  // namespace Tesselink
