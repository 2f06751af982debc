/*
 * Parses the input as a status bar record and aborts if the outcome breaks the parser's promises.
 * A refusal is checked and ends the run there. An accepted layout is checked as a whole, then
 * widget by widget, with each one compared to its predecessor.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "skin/status_bar_layout.h"

// A refused record leaves the zeroed layout and one of the four messages; an
// accepted one has 1 to 200 widgets in reading order.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Skin;
    static const Tesselink::Linux::SkinTextDecoders decoders =
        Tesselink::Linux::make_text_decoders();
    StatusBarLayout layout;
    std::string error;
    if (!parse_status_bar_widgets(size, reinterpret_cast<const char*>(data), &layout, &error,
                                  decoders)) {
        if (!(layout == StatusBarLayout{})) std::abort();
        if (error != kStatusBarTooShort && error != kStatusBarBadCount &&
            error != kStatusBarIndexOutOfBounds && error != kStatusBarNoWidgets) {
            std::abort();
        }
        return 0;
    }
    if (!error.empty() || layout.widgets.empty() || layout.widgets.size() > 200) std::abort();
    if (layout.design_width < -32768 || layout.design_width > 32767) std::abort();
    // Mode 1 alone may have a width that differs from the design width.
    if (layout.mode != 1 && layout.width != layout.design_width) std::abort();
    for (std::size_t i = 0; i < layout.widgets.size(); ++i) {
        const StatusBarWidget& widget = layout.widgets[i];
        if (widget.multi && widget.image_only) std::abort();
        // An image-only widget has no text and may use only the first image slot.
        if (widget.image_only && (!widget.text.empty() || widget.images[1] || widget.images[2])) {
            std::abort();
        }
        if (widget.width < 0 || widget.width > 0xFFFF || widget.height < 0 ||
            widget.height > 0xFFFF) {
            std::abort();
        }
        if (i > 0) {
            const StatusBarWidget& before = layout.widgets[i - 1];
            // Order is by y, then by x: (90, 3) may come before (5, 10), and two widgets at the
            // same point pass.
            if (before.y > widget.y || (before.y == widget.y && before.x > widget.x)) std::abort();
        }
    }
    return 0;
}
