// The candidate layout over frames and styles drawn from the input, inside and
// outside their ranges, with the deterministic test measurer: every result is
// empty or keeps the layout's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "skin/layout_candidates.h"
#include "skin/tests/support/layout_input_generator.h"
#include "skin/tests/support/layout_invariants.h"
#include "skin/tests/support/test_text_measurer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::UI;
    std::size_t at = 0;
    // Takes up to four bytes per call in the machine's byte order. A shorter tail fills only the
    // first bytes of the value and the rest stay 0; once the input is used up, every call returns
    // 0, so the generator can keep asking.
    const std::function<std::uint32_t()> next = [&]() -> std::uint32_t {
        std::uint32_t value = 0;
        const std::size_t take = size - at < 4 ? size - at : 4;
        std::memcpy(&value, data + at, take);
        at += take;
        return value;
    };
    Testing::LayoutInputs in = Testing::make_layout_inputs(next);
    Testing::TestTextMeasurer measurer(in.sizes);
    measurer.set_glyph_box(in.glyph_box);
    if (in.fail_at) measurer.fail_at(*in.fail_at);
    const auto layout = layout_candidates(in.frame, in.style, in.scale, measurer, in.images);
    if (!layout) return 0;
    // An empty string means that no invariant was broken; otherwise the text names the one to
    // print.
    const std::string broken = Testing::broken_layout_invariant(*layout);
    if (!broken.empty()) {
        std::fprintf(stderr, "candidate layout: broken invariant: %s\n", broken.c_str());
        std::abort();
    }
    for (const auto& op : layout->draw_ops) {
        const auto* text = std::get_if<CandidateTextDraw>(&op);
        // A text's run is an index into the calls the measurer recorded, so with three calls only
        // 0, 1 and 2 are valid.
        if (text != nullptr && text->run >= measurer.calls().size()) {
            std::fprintf(stderr, "candidate layout: text names no run\n");
            std::abort();
        }
    }
    return 0;
}
