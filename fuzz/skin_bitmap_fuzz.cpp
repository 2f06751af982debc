#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

// The first byte chooses the decoder:
//   0 decode_bitmap_resources of the rest as one image, byte 1 its frame count
//   1 decode_motion_bitmaps of the rest as a delta atlas, bytes 1-8 its layout
//      (four 16-bit numbers: cell width, cell height, columns, frames)
//   2 decode_motion_bitmaps of the rest split at byte 1 × 64 into colour and mask
// Every table is drawn once, and every byte must be back on the admission after.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink;
    if (size < 2) return 0;
    constexpr std::uint64_t kBudget = 4u << 20;
    auto admission = std::make_shared<Skin::ResourceAdmission>(16u << 20);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::shared_ptr<Linux::NativeBitmaps> table;
    switch (data[0] % 3) {
        case 0: {
            Linux::BitmapFrameCounts frames;
            if (data[1] != 0) frames[3] = data[1];
            table = Linux::decode_bitmap_resources({{3, rest}}, kBudget, admission, frames);
            break;
        }
        case 1: {
            if (rest.size() < 8) return 0;
            auto u16 = [&](std::size_t at) {
                return std::uint32_t(std::uint8_t(rest[at])) << 8 | std::uint8_t(rest[at + 1]);
            };
            const Linux::MotionAtlasLayout layout{u16(0), u16(2), u16(4), u16(6)};
            table = Linux::decode_motion_bitmaps(rest.substr(8), {}, kBudget, admission, layout);
            break;
        }
        default: {
            const std::size_t split = std::min<std::size_t>(rest.size(), std::size_t(data[1]) * 64);
            table = Linux::decode_motion_bitmaps(rest.substr(0, split), rest.substr(split), kBudget,
                                                 admission, std::nullopt);
            break;
        }
    }
    if (table) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
        cairo_t* cr = cairo_create(surface);
        const auto first = table->images().begin()->first;
        (void)table->draw(cr, first, 1, 1, 0, {{0.5f, 0.5f}, {15.5f, 12.f}}, 0.75, 0, false);
        (void)table->dominant_color(first, 4, 4);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    table.reset();
    if (admission->used() != 0) std::abort();
    return 0;
}
