/*
 * Feeds one input through toolbar placement, the candidate request, the candidate image and the
 * toolbar image, and aborts when a checked result breaks its bound. Configuration bytes are read
 * first, then the placement values, the frame fields and last the arguments of the composition
 * calls, so moving a read changes what stored inputs mean. The prepared skin is shared between
 * inputs, while presentation and frame are built afresh.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "skin/candidate_frame_composition.h"
#include "skin/native_host_presentation.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/presentation_skins.h"
#include "skin/toolbar_frame_composition.h"

// An input frame with every field from the input (paging values, texts,
// origin codes of any length, name mode, letters, scale) composed in a package
// skin with a configuration from the input; and the toolbar placed beside any
// caret in any work area. A composed page never holds more than the page size,
// and the toolbar always lands inside the area it fits in.
namespace {

using namespace Tesselink;
using namespace Tesselink::Linux;

// Runs during static initialisation, before any input; the entry point aborts if nothing was
// pinned.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

const std::shared_ptr<const PreparedNativeSkin>& skin() {
    static const auto prepared =
        Skin::Fixtures::prepare_presented_skin(Skin::Fixtures::PresentedSkin::package);
    if (!prepared) std::abort();
    return prepared;
}

double scale_of(std::uint8_t byte) {
    // NaN takes the place of 255, so the largest finite scale is 254 / 32 = 7.94.
    if (byte == 0xFF) return std::nan("");
    return byte / 32.0;  // 0 … 7.97, both clamps reached
}

void check_placement(FuzzReader& in, const NativeHostPresentation& presentation) {
    const ToolbarSurface surface{in.i32(), in.i32(), in.i32(), in.i32()};
    const int caret_x = in.i32(), caret_bottom = in.i32(), caret_top = in.i32();
    const double scale = scale_of(in.byte());
    // The mask keeps width and height within 0 to 65535, while x and y may be any 32-bit value.
    const WorkArea area{in.i32(), in.i32(), std::int32_t(in.u32() & 0xFFFF),
                        std::int32_t(in.u32() & 0xFFFF)};
    const auto [x, y] = unpack_toolbar_position(
        presentation.place_toolbar(surface, caret_x, caret_bottom, caret_top, scale, area));
    // Last x at which the surface still fits: area x 100, width 800 and surface width 200 give
    // 700. The sum is 64-bit because x plus width can pass INT32_MAX.
    const std::int64_t right = std::int64_t(area.x) + area.width - surface.width;
    const std::int64_t height = surface.height > 0 ? surface.height : 1;
    const std::int64_t bottom = std::int64_t(area.y) + area.height - height;
    // An area whose far edge passes INT32_MAX is placed but not checked.
    const bool in_range = std::int64_t(area.x) + area.width <= INT32_MAX &&
                          std::int64_t(area.y) + area.height <= INT32_MAX;
    if (in_range && x < area.x) std::abort();
    // The upper bound counts only when the surface fits; one wider than the area must still not
    // start left of it.
    if (in_range && right >= area.x && x > right) std::abort();
    if (in_range && y < area.y) std::abort();
    if (in_range && bottom >= area.y && y > bottom) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!kFontsPinned) std::abort();
    FuzzReader in(data, size);
    NativeHostPresentation presentation = Skin::Fixtures::presentation_of(skin());
    presentation.configuration.window_kind = in.byte() % 8;
    presentation.configuration.font_size = in.byte() % 100;
    presentation.configuration.layout_override = {in.i32(), in.i32()};
    presentation.configuration.status_items = in.i32();
    check_placement(in, presentation);

    NativeInputFrame frame;
    frame.shown = in.byte() != 0;
    frame.page = in.i32();
    frame.page_size = in.i32();
    frame.highlight = in.i32();
    frame.caret = in.i32();
    frame.composition_state = in.byte() % 4;
    frame.name_mode_mode = in.byte() % 4;
    frame.name_mode_key = in.byte() % 12;
    frame.name_mode_shown = in.byte() % 2;
    frame.name_mode_key_plain = in.byte() % 2 != 0;
    frame.letter_selection = in.byte() % 2 != 0;
    frame.more_pages = in.byte() % 2 != 0;
    frame.caret_anchor.scale = scale_of(in.byte());
    const std::size_t count = in.byte() % 64;
    // Half of the selector values give one origin code per text; the others give an independent
    // length, shorter or longer than the texts.
    const std::size_t origins = in.byte() % 2 == 0 ? count : in.byte() % 64;
    for (std::size_t i = 0; i < origins; ++i) frame.origin_codes.push_back(in.byte() % 6);
    const std::string preedit = in.bytes(in.byte() % 24);
    frame.preedit.assign(preedit.begin(), preedit.end());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = in.bytes(in.byte() % 8);
        frame.candidate_texts.push_back(
            fuzz_units(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // The caption must be empty exactly when the mode is 0.
    if (name_mode_caption(frame).empty() != (frame.name_mode_mode == 0)) std::abort();
    const auto request = candidate_frame_request(presentation, frame, 0, 0);
    if (request) {
        // A negative page size fails here even with no candidates, so it must yield no request.
        if (std::int64_t(request->frame.candidates.size()) > frame.page_size) std::abort();
        // Page 2 of size 5 must start at index 10; the 64-bit product cannot wrap.
        if (std::int64_t(request->frame.first_index) !=
            std::int64_t(frame.page) * frame.page_size) {
            std::abort();
        }
        if (!(request->scale >= 0.5 && request->scale <= 4.0) && !std::isnan(request->scale)) {
            std::abort();
        }
    }
    const auto image = compose_candidate_frame(presentation, frame, in.i32(), in.i32(), nullptr);
    // A request without an image is accepted, an image without a request is not. This check also
    // makes the dereference of request below valid.
    if (image && !request) std::abort();
    if (image && image->layout.candidate_rects.size() != request->frame.candidates.size()) {
        std::abort();
    }
    // Nothing is asserted about the result; the call only has to return cleanly.
    const auto toolbar = compose_toolbar_frame(presentation, frame, in.i32(), in.i32(),
                                               in.byte() % 2 != 0, ToolbarState{});
    (void)toolbar;
    return 0;
}
