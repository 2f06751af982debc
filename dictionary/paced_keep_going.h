#pragma once

// A keep-going predicate for long loops that ask before every line: the
// cheap part (flags, clocks) is asked every time, the costly part (paths
// resolved, files hashed) at most once per period. A no from either is kept.

#include <chrono>
#include <functional>

namespace Tesselink::Linux::UserDictionary {

inline constexpr std::chrono::milliseconds kCostlyCheckPeriod{200};

// Asks `costly` on the first call and again once `period` has passed since it
// was last asked. The predicate and its copies share one state and are meant
// for one thread.
[[nodiscard]] std::function<bool()> paced_keep_going(
    std::function<bool()> cheap, std::function<bool()> costly,
    std::chrono::milliseconds period = kCostlyCheckPeriod);

}  // namespace Tesselink::Linux::UserDictionary
