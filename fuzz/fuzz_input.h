#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Turns fuzzer bytes into a UTF-16 line: one unit per byte, except that a byte FF takes
// the next two bytes as one whole unit (high byte first), so that seeds stay readable
// text while every unit remains reachable.
inline std::u16string fuzz_units(const std::uint8_t* data, std::size_t size) {
    std::u16string units;
    units.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            units.push_back(static_cast<char16_t>((data[i + 1] << 8) | data[i + 2]));
            i += 2;
        } else {
            units.push_back(data[i]);
        }
    }
    return units;
}

// An ASCII text as UTF-16, for reading formatted values back.
inline std::u16string wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}
