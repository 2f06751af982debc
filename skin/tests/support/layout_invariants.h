#pragma once

#include <string>

#include "skin/candidate_layout.h"

namespace Tesselink::UI::Testing {

// What every successful candidate layout keeps: a surface of 1 to 16 MiB, every
// non-empty rectangle inside it and every empty one all zeros, the window
// background as the first box and first operation, a highlight index that names
// a rounded rectangle. Empty when all hold, else the first one broken.
[[nodiscard]] std::string broken_layout_invariant(const CandidateLayout& layout);

}  // namespace Tesselink::UI::Testing
