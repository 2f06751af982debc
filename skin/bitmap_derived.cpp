// Tables shaped out of decoded tables without decoding again: they share the
// Image records of their sources, so only extract_first_cell copies pixels.

#include <cairo.h>

#include <unordered_map>

#include "skin/bitmap_image.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {

namespace {

// Builds new tables from existing ones and reads a dominant colour from one image. The three
// builders share one path: copy the source's Impl, change entries, widths and total_bytes
// together, and hand the copy to make_table. A refused step returns null and drops the copy, so
// the source tables stay as they were. total_bytes counts an image once however many ids point at
// it, which is why the builders compare Image pointers and not ids.
constexpr std::size_t kMaxDerivedEntries = 256;
constexpr std::uint64_t kMaxMergedBytes = 67108864;

std::uint64_t pixel_bytes(const Image& image) {
    return static_cast<std::uint64_t>(image.argb->size()) * 4;
}

// Compares by pointer, so two separate images with equal pixels count as different.
// merge_skin_bitmaps uses this to charge a shared image once.
bool holds_image(const NativeBitmaps::Impl& table, const Image* image) {
    for (const auto& [id, held] : table.entries) {
        if (held.get() == image) return true;
    }
    return false;
}

}  // namespace

// Sources are looked up in base and not in the growing copy, so an alias cannot point at another
// alias added in the same call. total_bytes stays unchanged because no pixels are added.
std::shared_ptr<NativeBitmaps> alias_skin_bitmaps(
    const NativeBitmaps& base, const std::map<std::int32_t, std::int32_t>& aliases) {
    NativeBitmaps::Impl table = base.impl();
    // Aliases that base already holds still count here: 250 entries and 7 aliases are refused even
    // if some of them would add nothing.
    if (table.entries.size() + aliases.size() > kMaxDerivedEntries) return nullptr;
    for (const auto& [alias, source] : aliases) {
        auto found = base.impl().entries.find(source);
        if (found == base.impl().entries.end()) return nullptr;
        // An id that already maps to the same image is skipped; one that maps to a different image
        // refuses the whole call, so an existing entry is not replaced.
        if (auto held = table.entries.find(alias); held != table.entries.end()) {
            if (held->second != found->second) return nullptr;
            continue;
        }
        table.entries[alias] = found->second;
        table.widths[alias] = found->second->width;
    }
    return make_table(std::move(table));
}

std::shared_ptr<NativeBitmaps> merge_skin_bitmaps(const NativeBitmaps& base,
                                                  const NativeBitmaps& other,
                                                  const std::vector<std::int32_t>& ids) {
    NativeBitmaps::Impl table = base.impl();
    for (std::int32_t id : ids) {
        auto found = other.impl().entries.find(id);
        if (found == other.impl().entries.end()) return nullptr;
        if (auto held = table.entries.find(id); held != table.entries.end()) {
            if (held->second != found->second) return nullptr;
            continue;
        }
        // If ids 5 and 6 of other share one 100 × 100 image, adding 5 costs 40,000 bytes and
        // adding 6 costs 0.
        const std::uint64_t cost =
            holds_image(table, found->second.get()) ? 0 : pixel_bytes(*found->second);
        if (table.entries.size() > kMaxDerivedEntries - 1) return nullptr;
        // The first test keeps the unsigned subtraction from wrapping when base is already over
        // the limit.
        if (table.total_bytes > kMaxMergedBytes || kMaxMergedBytes - table.total_bytes < cost) {
            return nullptr;
        }
        table.total_bytes += cost;
        table.entries[id] = found->second;
        table.widths[id] = found->second->width;
    }
    return make_table(std::move(table));
}

// Gives id its top-left cell in place of the whole strip; other ids that share the strip keep it.
std::shared_ptr<NativeBitmaps> extract_first_cell(const NativeBitmaps& source, std::int32_t id,
                                                  std::int32_t columns, std::int32_t rows) {
    auto found = source.impl().entries.find(id);
    if (found == source.impl().entries.end()) return nullptr;
    if (columns < 1 || columns > 128 || rows < 1 || rows > 128) return nullptr;
    const Image& strip = *found->second;
    if (strip.width % columns != 0 || strip.height % rows != 0) return nullptr;
    const std::int32_t cell_width = strip.width / columns;
    const std::int32_t cell_height = strip.height / rows;
    // A zero width or height passes the remainder tests above, so it is caught here.
    if (cell_width < 1 || cell_height < 1) return nullptr;

    std::shared_ptr<Skin::ResourceReservation> reservation;
    const std::uint64_t cell_pixels = std::uint64_t(cell_width) * std::uint64_t(cell_height);
    // Reserving before make_image means a refusal allocates no pixels. The lease then moves into
    // the cell.
    if (!reserve_like(*strip.pixel_owner, cell_pixels, reservation)) return nullptr;
    auto cell = make_image(cell_width, cell_height, std::move(reservation));
    if (!cell) return nullptr;
    // Integer division can reach 0, and draw_sliced divides by the logical size, hence the floor
    // of 1.
    cell->logical_width = std::max(1, strip.logical_width / columns);
    cell->logical_height = std::max(1, strip.logical_height / rows);
    bool blank = true;
    for (std::int32_t r = 0; r < cell_height; ++r) {
        for (std::int32_t c = 0; c < cell_width; ++c) {
            const std::uint32_t pixel =
                (*strip.argb)[std::size_t(r) * std::size_t(strip.width) + std::size_t(c)];
            (*cell->argb)[std::size_t(r) * std::size_t(cell_width) + std::size_t(c)] = pixel;
            blank = blank && (pixel >> 24) == 0;
        }
    }
    cell->blank = blank;
    cairo_surface_mark_dirty(cell->surface);

    NativeBitmaps::Impl table = source.impl();
    bool shared = false;
    // The strip's bytes come off the total only if no other id still holds it. A lone 120 × 20
    // strip cut to 30 × 20 goes from 9,600 to 9,600 + 2,400 - 9,600 = 2,400 bytes.
    for (const auto& [other_id, image] : source.impl().entries) {
        if (other_id != id && image.get() == &strip) shared = true;
    }
    table.total_bytes += pixel_bytes(*cell);
    if (!shared) table.total_bytes -= std::min(table.total_bytes, pixel_bytes(strip));
    table.entries[id] = std::move(cell);
    table.widths[id] = cell_width;
    return make_table(std::move(table));
}

DominantColor NativeBitmaps::dominant_color(std::int32_t id, std::int32_t target_width,
                                            std::int32_t target_height) const {
    auto found = impl_->entries.find(id);
    if (found == impl_->entries.end()) return {};
    const Image& image = *found->second;
    std::int32_t columns = image.width;
    std::int32_t rows = image.height;
    if (target_width > 0 && target_height > 0 && image.width > 0 && image.height > 0) {
        const double aspect = double(image.width) / image.height;
        const double target_aspect = double(target_width) / target_height;
        // An image much wider or taller than its target is read as a strip, and only its first
        // third is counted. For a 30 × 30 target, a 90 × 30 image passes 90 >= 72 and 3 >= 2.2, so
        // 30 columns are scanned.
        if (image.width >= 2.4 * target_width && aspect >= 2.2 * target_aspect) {
            columns = image.width / 3;
        } else if (image.height >= 2.4 * target_height && aspect <= target_aspect / 2.2) {
            rows = image.height / 3;
        }
    }
    if (columns <= 0 || rows <= 0) return {};

    std::unordered_map<std::uint32_t, std::uint64_t> counts;
    std::uint32_t leader = 0;
    std::uint64_t best = 0;
    for (std::int32_t y = 0; y < rows; ++y) {
        for (std::int32_t x = 0; x < columns; ++x) {
            const std::uint32_t pixel =
                (*image.argb)[std::size_t(y) * std::size_t(image.width) + std::size_t(x)];
            const std::uint32_t alpha = pixel >> 24;
            if (alpha < 240) continue;
            std::uint32_t rgb = pixel & 0xFFFFFF;
            // Undoes the premultiplication with rounding: alpha 240 and channel 120 give (30600 +
            // 120) / 240 = 128.
            if (alpha < 255) {
                rgb = 0;
                for (int shift : {0, 8, 16}) {
                    const std::uint32_t c = (pixel >> shift) & 0xFF;
                    rgb |= std::min<std::uint32_t>((c * 255 + alpha / 2) / alpha, 255) << shift;
                }
            }
            const std::uint64_t count = ++counts[rgb];
            // The strict comparison lets the colour that reaches a count first keep the lead on a
            // tie.
            if (count > best) {
                best = count;
                leader = rgb;
            }
        }
    }
    if (best == 0) return {};
    bool uniform = true;
    // Uniform means each counted colour lies within 2 of the leader in each channel. Skipped
    // translucent pixels have no say in it.
    for (const auto& [rgb, count] : counts) {
        for (int shift : {0, 8, 16}) {
            const int a = int((rgb >> shift) & 0xFF);
            const int b = int((leader >> shift) & 0xFF);
            if (std::abs(a - b) > 2) uniform = false;
        }
    }
    return {0xFF000000u | leader, uniform};
}

}  // namespace Tesselink::Linux
