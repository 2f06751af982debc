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

// Values taken from the front of the fuzzer's input; zeros once it runs out.
class FuzzReader {
public:
    FuzzReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // Up to `count` raw bytes, fewer at the end of the input.
    std::string bytes(std::size_t count) {
        const std::size_t left = size_ - (at_ < size_ ? at_ : size_);
        if (count > left) count = left;
        std::string out(reinterpret_cast<const char*>(data_ + at_), count);
        at_ += count;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};
