#pragma once

// The longest texts a front end inserts in one commit: a plain commit, and a
// large ("2" form) one, which only front ends that announce it take. A text
// past the large limits can never be committed anywhere.

#include <cstddef>

namespace Tesselink::Linux {

inline constexpr std::size_t kPlainCommitBytes = 32768;
inline constexpr std::size_t kLargeCommitBytes = 60000;
inline constexpr std::size_t kLargeCommitUnits = 20000;

}  // namespace Tesselink::Linux
