#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "skin/candidate_frame.h"
#include "skin/candidate_layout_skin.h"
#include "skin/candidate_layout_style.h"

namespace Tesselink::UI::Testing {

// One call of the layout, drawn from a source of numbers: values mostly inside
// their ranges, often on an edge, sometimes far outside.
struct LayoutInputs {
    CandidateFrame frame;
    CandidateLayoutStyle style{};
    std::unique_ptr<CandidateItemImages> block;  // style.metrics points here, or is null
    std::map<int, int> images;
    double scale = 1.0;
    std::array<float, 9> sizes{};  // of the test measurer
    bool glyph_box = false;
    std::optional<std::size_t> fail_at;  // the measure call that fails
};

// `next` gives any 32-bit number (a random engine, or the fuzzer's bytes).
[[nodiscard]] LayoutInputs make_layout_inputs(const std::function<std::uint32_t()>& next);

}  // namespace Tesselink::UI::Testing
