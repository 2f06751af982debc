#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_value.h"

namespace Tesselink::Storage {

// Read-only view of preferences by key: the section name, a slash and the entry
// name, or the bare entry name in the unnamed General section. Keys compare
// byte by byte. A snapshot nobody changes may be read from any thread.
class PreferenceSnapshot {
public:
    virtual ~PreferenceSnapshot() = default;
    [[nodiscard]] virtual bool valid() const = 0;
    // Null when the key is absent or the document is not valid. The pointer
    // stays valid until the document changes or is destroyed.
    [[nodiscard]] virtual const IniValue* find(std::string_view key) const = 0;
    // Every key in ascending unsigned byte order.
    [[nodiscard]] virtual std::vector<std::string> keys() const = 0;

    // Typed getters, built on find alone. The fallback answers only a missing
    // key; a present value that cannot be read gives "", false or 0.
    [[nodiscard]] std::string string_value(std::string_view key, std::string_view fallback) const;
    [[nodiscard]] bool bool_value(std::string_view key, bool fallback) const;
    // ok (may be null) is false only when a present value failed to parse.
    [[nodiscard]] std::int64_t int64_value(std::string_view key, std::int64_t fallback,
                                           bool* ok = nullptr) const;
    [[nodiscard]] int int32_value(std::string_view key, int fallback) const;

protected:
    PreferenceSnapshot() = default;
    PreferenceSnapshot(const PreferenceSnapshot&) = default;
    PreferenceSnapshot& operator=(const PreferenceSnapshot&) = default;
};

// The decimal integer syntax of preference values: an optional single '+' or
// '-', then ASCII digits to the end, within the signed 64-bit range.
[[nodiscard]] std::optional<std::int64_t> parse_ini_integer(std::u16string_view text);

}  // namespace Tesselink::Storage
