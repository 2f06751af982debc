#pragma once

// Deadlines of tests that wait for another thread or process. They are long
// already and only a failure reaches them; under a sanitizer everything runs
// several times slower, so the whole suite's deadlines are multiplied by one
// factor, TESSELINK_TEST_DEADLINE_FACTOR (scripts/test sets it for its ASan and
// TSan stages; unset, empty or not a number from 1 to 20, it is 1).

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace Tesselink::Testing {

inline constexpr const char* kDeadlineFactorVariable = "TESSELINK_TEST_DEADLINE_FACTOR";

// The factor `text` names; 1 for anything but a number from 1 to 20.
[[nodiscard]] inline double parse_deadline_factor(const char* text) {
    if (text == nullptr || *text == '\0') return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 1.0 || value > 20.0)
        return 1.0;
    return value;
}

// The factor of this run, read once.
[[nodiscard]] inline double deadline_factor() {
    static const double factor = parse_deadline_factor(std::getenv(kDeadlineFactorVariable));
    return factor;
}

// `base` times the factor: what a test waits at most for an event.
template <class Rep, class Period>
[[nodiscard]] std::chrono::milliseconds scaled_deadline(std::chrono::duration<Rep, Period> base) {
    const std::chrono::duration<double, std::milli> scaled = base * deadline_factor();
    return std::chrono::ceil<std::chrono::milliseconds>(scaled);
}

}  // namespace Tesselink::Testing
