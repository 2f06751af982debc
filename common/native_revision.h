#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace Tesselink::Linux {

// The revision number of candidate snapshots and commits. The value 0 is no revision.
class NativeRevision {
public:
    constexpr NativeRevision() = default;

    [[nodiscard]] static constexpr NativeRevision initial() { return NativeRevision(1); }
    [[nodiscard]] static constexpr NativeRevision from_value(std::uint64_t value) {
        return NativeRevision(value);
    }

    [[nodiscard]] constexpr bool valid() const { return value_ != 0; }
    [[nodiscard]] constexpr std::uint64_t value() const { return value_; }

    // Empty for the invalid revision and for the last one (2^64-1).
    [[nodiscard]] constexpr std::optional<NativeRevision> next() const {
        if (!valid() || value_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
        return NativeRevision(value_ + 1);
    }

    // False whenever either revision is invalid.
    [[nodiscard]] constexpr bool newer_than(NativeRevision other) const {
        return valid() && other.valid() && value_ > other.value_;
    }

    friend constexpr bool operator==(NativeRevision, NativeRevision) = default;

private:
    constexpr explicit NativeRevision(std::uint64_t value) : value_(value) {}

    std::uint64_t value_ = 0;
};

}  // namespace Tesselink::Linux
