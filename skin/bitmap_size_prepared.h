#pragma once

#include <cstdint>
#include <memory>

#include "skin/resource_admission.h"

// The limits every gdk-pixbuf loader of skin images decodes under, and the
// "size-prepared" handler that enforces them before the loader allocates.
namespace Tesselink::Linux {

struct BitmapDecodeLimits {
    ~BitmapDecodeLimits();
    std::uint64_t budget = 0;  // decoded bytes; a picture may hold budget / 4 pixels
    bool failed = false;       // set once a size was refused; the loader then builds 1 × 1
    std::shared_ptr<Skin::ResourceAdmission> admission;  // null: nothing is reserved
    std::shared_ptr<Skin::ResourceReservation> pixel_reservation;
    std::shared_ptr<Skin::ResourceReservation> loader_reservation;
    std::int32_t max_side = 8192;
};

// Connect to a loader's "size-prepared" signal with a BitmapDecodeLimits as data
// (the arguments are GdkPixbufLoader*, gint, gint, gpointer). Refuses sides that
// are not positive or exceed max_side, and more pixels than budget / 4; with an
// admission it reserves width × height × 4 bytes twice, refusing when either
// reservation fails.
void on_bitmap_size_prepared(void* loader, int width, int height, void* limits);

}  // namespace Tesselink::Linux
