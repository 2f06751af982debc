/*
 * Seeds the generator and scales its draws, or the hook's, to a range.
 */
#include "adventure/random.h"

#include <utility>

namespace Tesselink::Adventure {

namespace {

std::mt19937 seeded(std::int32_t seed) {
    std::seed_seq sequence{seed};
    return std::mt19937(sequence);
}

}  // namespace

Random::Random(std::int32_t seed, Hook hook) : generator_(seeded(seed)), hook_(std::move(hook)) {}

std::uint32_t Random::draw() {
    if (hook_) {
        return hook_();
    }
    return static_cast<std::uint32_t>(generator_());
}

std::uint32_t Random::below(std::uint32_t n) {
    const std::uint64_t d = draw();
    // Widened to 64 bits, the product cannot overflow: n = 10 and a draw of 2^31 give 5.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(n) * d) >> 32U);
}

}  // namespace Tesselink::Adventure
