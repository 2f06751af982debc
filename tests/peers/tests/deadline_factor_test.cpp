/*
 * Pins down how a deadline factor is parsed from text and how scaled_deadline applies the factor
 * of the current run to a base time, rounding up to whole milliseconds.
 */
#include "tests/support/deadline_factor.h"

#include <gtest/gtest.h>

namespace Tesselink::Testing {
namespace {

TEST(DeadlineFactor, ANumberFromOneToTwentyScalesAndAnythingElseLeavesDeadlinesAlone) {
    struct Case {
        const char* text;
        double factor;
    };
    // 0.5 and 21 lie outside the range and "3x" has trailing text, so they give 1 like an unset
    // value.
    for (const Case& c :
         {Case{nullptr, 1}, Case{"", 1}, Case{"1", 1}, Case{"3", 3}, Case{"2.5", 2.5},
          Case{"20", 20}, Case{"0.5", 1}, Case{"0", 1}, Case{"-4", 1}, Case{"21", 1}, Case{"3x", 1},
          Case{"x", 1}, Case{"nan", 1}, Case{"inf", 1}, Case{" ", 1}}) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        EXPECT_EQ(parse_deadline_factor(c.text), c.factor);
    }
}

TEST(DeadlineFactor, DeadlinesAreTheBaseTimesTheRunsFactorInWholeMilliseconds) {
    const double factor = deadline_factor();
    EXPECT_GE(factor, 1.0);
    EXPECT_EQ(scaled_deadline(std::chrono::seconds(20)).count(),
              static_cast<std::int64_t>(std::ceil(20000 * factor)));
    // 0.001 ms times a factor of at most 20 is 0.02 ms, which rounds up to 1.
    EXPECT_EQ(scaled_deadline(std::chrono::microseconds(1)).count(), 1) << "never zero";
}

}  // namespace
}  // namespace Tesselink::Testing
