#pragma once

#include <array>
#include <cstdint>

// The request classes of the offline session's capture queue, by request kind.
namespace Tesselink::Linux::Asr {

struct QueueTraits {
    // Kinds 0 to 10: begin, update, end, finish, finish (second form), close, cancel,
    // heartbeat, commit check, local voice context, voice context.
    static constexpr std::array<int, 11> kClasses = {0, 8, 1, 2, 3, 4, 5, 8, 8, 7, 6};
    // Every kind above 10 (and any negative one) is an ordinary request.
    static constexpr int kOrdinary = 8;

    [[nodiscard]] static constexpr int class_of(std::int32_t kind) {
        return kind >= 0 && kind < static_cast<std::int32_t>(kClasses.size())
                   ? kClasses[static_cast<std::size_t>(kind)]
                   : kOrdinary;
    }
};

}  // namespace Tesselink::Linux::Asr
