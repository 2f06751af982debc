#pragma once

// The random source of the adventure game and of the skin motion runtime: a
// Mersenne twister whose draws a host-supplied hook can take over. One owner's
// thread only.

#include <cstdint>
#include <functional>
#include <random>

namespace Tesselink::Adventure {

class Random {
public:
    using Hook = std::function<std::uint32_t()>;

    explicit Random(std::int32_t seed = 0, Hook hook = {});

    // The hook's value when there is a hook, else the generator's next output.
    [[nodiscard]] std::uint32_t draw();
    // A value in [0, n) from one draw, by multiply-and-shift (no rejection, so
    // slightly uneven for n not a power of two); 0 for n = 0, still one draw.
    [[nodiscard]] std::uint32_t below(std::uint32_t n);

private:
    std::mt19937 generator_;
    Hook hook_;
};

}  // namespace Tesselink::Adventure
