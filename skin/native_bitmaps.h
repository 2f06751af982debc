#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "skin/bitmap_placement.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Skin {
class ResourceAdmission;
}

namespace Tesselink::Linux {

// Cells and size of a delta-coded motion atlas: every cell after the first is
// stored as its byte-wise difference from the one before.
struct MotionAtlasLayout {
    std::uint32_t cell_width = 0;
    std::uint32_t cell_height = 0;
    std::uint32_t columns = 0;
    std::uint32_t frame_count = 0;
};

// The most common opaque colour of an image region.
struct DominantColor {
    std::optional<std::uint32_t> color;  // ARGB, alpha always 0xFF
    bool uniform = false;                // every counted colour within 2 of it
    bool operator==(const DominantColor&) const = default;
};

struct BitmapPoint {
    float x = 0;
    float y = 0;
};

// A rectangle as its minimum and maximum corner.
struct BitmapRect {
    BitmapPoint min;
    BitmapPoint max;
};

using BitmapResources = std::map<std::int32_t, std::string_view>;
using BitmapFrameCounts = std::map<std::int32_t, std::int32_t>;

// Decoded skin images keyed by resource id: premultiplied ARGB32 pixels, each
// wrapped in a cairo image surface once. Immutable after its builder returns,
// so it may be read and drawn from any thread without locking. Images are
// shared between tables derived from one another.
class NativeBitmaps {
public:
    struct Impl;
    explicit NativeBitmaps(std::unique_ptr<Impl> impl);
    ~NativeBitmaps();
    NativeBitmaps(const NativeBitmaps&) = delete;
    NativeBitmaps& operator=(const NativeBitmaps&) = delete;

    // Resource id to pixel width; exactly the ids present.
    [[nodiscard]] const std::map<std::int32_t, std::int32_t>& images() const;
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> pixel_size(std::int32_t id) const;
    [[nodiscard]] std::pair<std::int32_t, std::int32_t> logical_size(std::int32_t id) const;
    [[nodiscard]] bool is_blank(std::int32_t id) const;
    [[nodiscard]] std::uint64_t total_bytes() const;
    // One entry per distinct image: its address and the bytes its pixels take.
    [[nodiscard]] std::map<const void*, std::uint64_t> pixel_buffers() const;

    // One cell of a grid of columns × rows equal cells. The tint's low 32 bits are
    // an ARGB colour, applied when bits 32-39 are not 0. False when nothing could
    // be drawn; the context's state is left as it was.
    [[nodiscard]] bool draw(cairo_t* cr, std::int32_t id, std::int32_t columns, std::int32_t rows,
                            std::int32_t index, BitmapRect destination, double opacity,
                            std::uint64_t tint, bool nearest) const;
    // Frame, grid cell, nine-slice or whole image, as the placement says.
    [[nodiscard]] bool draw_sliced(cairo_t* cr, const BitmapPlacement& placement) const;
    // One cell as a silhouette in `tint` (ARGB, not premultiplied), sampled at
    // `scale` (0.5 to 4) times the destination size.
    [[nodiscard]] bool draw_tinted(cairo_t* cr, std::int32_t id, std::int32_t columns,
                                   std::int32_t rows, std::int32_t index, BitmapRect destination,
                                   double scale, std::uint32_t tint) const;
    [[nodiscard]] DominantColor dominant_color(std::int32_t id, std::int32_t target_width,
                                               std::int32_t target_height) const;

    [[nodiscard]] const Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Each builder returns a new table or, on any failure, an empty pointer; every
// byte reserved on the admission for a failed call is returned.

// A skin's images, all or nothing: at most 128, each at most 16 MiB of PNG, GIF,
// BMP or JPEG, together at most `budget` pixel bytes (itself at most 256 MiB).
// A frame count must divide its image's width.
[[nodiscard]] std::shared_ptr<NativeBitmaps> decode_bitmap_resources(
    const BitmapResources& resources, std::uint64_t budget,
    const std::shared_ptr<Skin::ResourceAdmission>& admission,
    const BitmapFrameCounts& frame_counts);

// The program's own icons: as decode_bitmap_resources, and SVG text is accepted
// too. Never for package bytes.
[[nodiscard]] std::shared_ptr<NativeBitmaps> decode_builtin_icon_resources(
    const BitmapResources& resources, std::uint64_t budget,
    const std::shared_ptr<Skin::ResourceAdmission>& admission,
    const BitmapFrameCounts& frame_counts);

// One motion atlas under id 1; `alpha` (when not empty) supplies the alpha of
// every pixel from its blue channel. A layout means the atlas is delta-coded.
[[nodiscard]] std::shared_ptr<NativeBitmaps> decode_motion_bitmaps(
    std::string_view color, std::string_view alpha, std::uint64_t budget,
    const std::shared_ptr<Skin::ResourceAdmission>& admission,
    const std::optional<MotionAtlasLayout>& layout);

// One cell of the atlas of a decode_motion_bitmaps table, bilinear.
[[nodiscard]] bool draw_motion_bitmap(const NativeBitmaps& table, cairo_t* cr, std::int32_t columns,
                                      std::int32_t rows, std::int32_t index,
                                      BitmapRect destination);

// Derived tables share the images of their sources.
[[nodiscard]] std::shared_ptr<NativeBitmaps> alias_skin_bitmaps(
    const NativeBitmaps& base, const std::map<std::int32_t, std::int32_t>& aliases);
[[nodiscard]] std::shared_ptr<NativeBitmaps> merge_skin_bitmaps(
    const NativeBitmaps& base, const NativeBitmaps& other, const std::vector<std::int32_t>& ids);
// Replaces the image of `id` by its top-left cell of columns × rows.
[[nodiscard]] std::shared_ptr<NativeBitmaps> extract_first_cell(const NativeBitmaps& source,
                                                                std::int32_t id,
                                                                std::int32_t columns,
                                                                std::int32_t rows);

}  // namespace Tesselink::Linux
