/*
 * Checks Random, which takes 32-bit draws either from a seeded std::mt19937 or from a hook that
 * replaces it, and scales a draw into a range with below().
 */
#include "adventure/random.h"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace Tesselink::Adventure {
namespace {

TEST(AdventureRandom, BelowMapsOneHookedDrawToTheRange) {
    struct Case {
        std::uint32_t hooked;
        std::uint32_t n;
        std::uint32_t expected;
    };
    // Each expected value is hooked * n / 2^32, rounded down: 0x80000000 is half the range, so n =
    // 10 gives 5. The largest draw still stays below n, and n = 0 gives 0.
    const std::vector<Case> cases = {
        {0xFFFFFFFFU, 10, 9}, {0, 10, 0},           {0xFFFFFFFFU, 1, 0},
        {0xFFFFFFFFU, 0, 0},  {0x80000000U, 10, 5}, {0x80000000U, 0xFFFFFFFFU, 0x7FFFFFFFU},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hooked << " below " << c.n);
        int draws = 0;
        Random random(0, [&] {
            ++draws;
            return c.hooked;
        });
        EXPECT_EQ(random.below(c.n), c.expected);
        EXPECT_EQ(draws, 1);  // also for n = 0 and n = 1
    }
}

TEST(AdventureRandom, UnhookedFollowsTheStandardGeneratorSeededThroughASeedSequence) {
    for (const std::int32_t seed : {5, 0, -1}) {
        SCOPED_TRACE(seed);
        Random random(seed);
        // The seed passes through a seed sequence; seeding the generator directly would give other
        // numbers.
        std::seed_seq sequence{seed};
        std::mt19937 reference(sequence);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(random.draw(), reference());
        }
    }
    // The seed matters: seed 5 differs from the generator's default seed.
    Random five(5);
    std::mt19937 default_seeded;
    EXPECT_NE(five.draw(), default_seeded());
}

TEST(AdventureRandom, AHookTakesOverEveryDraw) {
    std::vector<std::uint32_t> script = {7, 3, 0xFFFFFFFFU};
    std::size_t next = 0;
    // The hook has no bounds check, so the script allows three draws, below() included.
    Random random(5, [&] { return script[next++]; });
    EXPECT_EQ(random.draw(), 7U);
    EXPECT_EQ(random.draw(), 3U);
    EXPECT_EQ(random.below(4), 3U);
    EXPECT_EQ(next, 3U);
}

}  // namespace
}  // namespace Tesselink::Adventure
