/*
 * Builds the images behind a bitmap table and answers the table's size and memory queries.
 * make_image allocates zeroed pixels and has attach_surface wrap them in a cairo surface without
 * copying; make_table then turns a filled Impl into the shared table. Pixels are jointly owned by
 * the Image and its surface, and they carry their memory reservation with them, so the bytes stay
 * reserved until the last owner lets go.
 */
#include "skin/native_bitmaps.h"

#include <cairo.h>

#include "skin/bitmap_image.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {

namespace {

// The surface's user data: one more owner of its pixels, dropped when cairo
// finally destroys the surface (possibly long after the Image).
const cairo_user_data_key_t kPixelOwnerKey{};

void release_pixel_owner(void* owner) {
    delete static_cast<std::shared_ptr<ImagePixels>*>(owner);
}

}  // namespace

Image::~Image() {
    if (surface != nullptr) cairo_surface_destroy(surface);
}

// The surface points straight into the argb vector, so the vector must not be resized afterwards.
// Rows are packed with no padding: a width of 3 gives a stride of 12 bytes. On failure
// image.surface is left untouched.
bool attach_surface(Image& image) {
    if (!image.pixels || image.width <= 0 || image.height <= 0) return false;
    auto* data = reinterpret_cast<unsigned char*>(image.pixels->argb.data());
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        data, CAIRO_FORMAT_ARGB32, image.width, image.height, 4 * image.width);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    auto* owner = new std::shared_ptr<ImagePixels>(image.pixels);
    if (cairo_surface_set_user_data(surface, &kPixelOwnerKey, owner, release_pixel_owner) !=
        CAIRO_STATUS_SUCCESS) {
        // cairo runs the release callback only for user data it accepted, so a rejected owner has
        // to be deleted here.
        delete owner;
        cairo_surface_destroy(surface);
        return false;
    }
    image.surface = surface;
    return true;
}

std::shared_ptr<Image> make_image(std::int32_t width, std::int32_t height,
                                  std::shared_ptr<Skin::ResourceReservation> reservation) {
    auto image = std::make_shared<Image>();
    image->pixels = std::make_shared<ImagePixels>();
    image->pixels->reservation = std::move(reservation);
    image->pixels->argb.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                               0u);
    image->pixel_owner = image->pixels.get();
    image->argb = &image->pixels->argb;
    image->width = width;
    image->height = height;
    if (!attach_surface(*image)) return nullptr;
    return image;
}

// Reserves 4 bytes per pixel on the admission that `like` was charged to, so 100 pixels ask for
// 400 bytes. Without a reservation on `like` it succeeds and leaves `out` empty; false means the
// admission refused.
bool reserve_like(const ImagePixels& like, std::uint64_t pixels,
                  std::shared_ptr<Skin::ResourceReservation>& out) {
    out.reset();
    if (!like.reservation) return true;
    out = like.reservation->admission->reserve(4 * pixels);
    return out != nullptr;
}

std::shared_ptr<NativeBitmaps> make_table(NativeBitmaps::Impl table) {
    return std::shared_ptr<NativeBitmaps>(
        new NativeBitmaps(std::make_unique<NativeBitmaps::Impl>(std::move(table))));
}

NativeBitmaps::NativeBitmaps(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeBitmaps::~NativeBitmaps() = default;

const std::map<std::int32_t, std::int32_t>& NativeBitmaps::images() const {
    return impl_->widths;
}

std::pair<std::int32_t, std::int32_t> NativeBitmaps::pixel_size(std::int32_t id) const {
    auto found = impl_->entries.find(id);
    if (found == impl_->entries.end()) return {0, 0};
    return {found->second->width, found->second->height};
}

std::pair<std::int32_t, std::int32_t> NativeBitmaps::logical_size(std::int32_t id) const {
    auto found = impl_->entries.find(id);
    if (found == impl_->entries.end()) return {0, 0};
    return {found->second->logical_width, found->second->logical_height};
}

bool NativeBitmaps::is_blank(std::int32_t id) const {
    auto found = impl_->entries.find(id);
    return found != impl_->entries.end() && found->second->blank;
}

std::uint64_t NativeBitmaps::total_bytes() const {
    return impl_->total_bytes;
}

std::map<const void*, std::uint64_t> NativeBitmaps::pixel_buffers() const {
    std::map<const void*, std::uint64_t> buffers;
    for (const auto& [id, image] : impl_->entries) {
        // Keyed by image address, so ids that share one image are counted once. Capacity, not
        // size, is what the vector really holds.
        buffers.emplace(image.get(), static_cast<std::uint64_t>(image->argb->capacity()) * 4);
    }
    return buffers;
}

}  // namespace Tesselink::Linux
