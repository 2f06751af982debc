// Decoding of skin images into NativeBitmaps tables: the bytes are screened
// before any gdk-pixbuf loader sees them, and every pixel buffer (the loader's
// and ours) is paid for on the skin's admission before it is allocated.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "skin/bitmap_image.h"
#include "skin/bitmap_size_prepared.h"
#include "skin/byte_order.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {

namespace {

using Skin::load_be32;
using Skin::load_le16;
using Skin::load_le32;

constexpr std::int32_t kMaxSide = 8192;
constexpr std::size_t kMaxBitmapResources = 128;
constexpr std::uint64_t kMaxBitmapBudget = 268435456;
constexpr std::uint64_t kMaxResourceBytes = 16777216;
constexpr std::uint64_t kMaxMotionBytes = 33554432;
constexpr std::uint64_t kMaxAtlasPixelBytes = 33554432;
constexpr double kInchesPerMetre = 39.37007874015748;

// Rises only when a loader is really created, so data refused by the screening leaves it
// unchanged.
std::atomic<std::uint64_t> loaders_created{0};

const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(std::string_view bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kPngSignature, 8) == 0;
}

// An APNG would decode as its first frame only; a chunk running past the end
// means the data is damaged. Both are refused here.
bool png_passes(std::string_view bytes) {
    // Eight signature bytes and the twelve bytes of an empty chunk make 20. Shorter data has no
    // chunk to inspect and is left to the loader.
    if (bytes.size() < 20) return true;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t size = bytes.size();
    std::uint64_t offset = 8;
    while (offset + 12 <= size) {
        const std::uint64_t length = load_be32(data + offset);
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. The loop
        // condition keeps this subtraction from wrapping. With a 13-byte IHDR at offset 8 the next
        // chunk starts at 33.
        if (length > size - 12 - offset) return false;
        if (std::memcmp(data + offset + 4, "acTL", 4) == 0) return false;
        offset += length + 12;
    }
    return true;
}

// Skips a run of sub-blocks starting at `pos`; false when the data ends first.
bool skip_gif_sub_blocks(const unsigned char* data, std::uint64_t size, std::uint64_t& pos) {
    // A sub-block is a length byte followed by that many bytes, and length 0 ends the run. On
    // success pos is the byte after that terminator, which must exist because a trailer has yet to
    // follow.
    for (;;) {
        if (pos >= size) return false;
        const std::uint64_t length = data[pos++];
        if (length == 0) return pos < size;
        if (length > size - pos) return false;
        pos += length;
        if (pos >= size) return false;
    }
}

// Exactly one image and a trailer: an animated GIF is refused before decoding.
bool gif_passes(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t size = bytes.size();
    // The 6-byte signature and 7-byte screen descriptor take 13 bytes, which also covers the flags
    // read at offset 10.
    if (size <= 12) return false;
    std::uint64_t pos = 13;
    if ((data[10] & 0x80) != 0) {
        // Three bytes per colour for 2^(n+1) colours: n = 7 gives 3 << 8 = 768 bytes.
        const std::uint64_t table = std::uint64_t{3} << ((data[10] & 7) + 1);
        if (table > size - 13) return false;
        pos += table;
    }
    if (pos >= size) return false;
    bool seen_image = false;
    while (pos < size) {
        const unsigned char block = data[pos];
        if (block == 0x3B) return seen_image;
        if (block == 0x21) {
            pos += 1;
            if (pos >= size) return false;
            pos += 1;  // label
            if (!skip_gif_sub_blocks(data, size, pos)) return false;
        } else if (block == 0x2C) {
            if (seen_image) return false;
            if (size - pos - 1 <= 8) return false;
            const unsigned char packed = data[pos + 9];
            pos += 10;
            if ((packed & 0x80) != 0) {
                const std::uint64_t table = std::uint64_t{3} << ((packed & 7) + 1);
                if (table > size - pos) return false;
                pos += table;
            }
            if (pos >= size) return false;
            pos += 1;  // LZW minimum code size
            if (pos >= size) return false;
            if (!skip_gif_sub_blocks(data, size, pos)) return false;
            seen_image = true;
        } else {
            return false;
        }
    }
    return false;
}

// gdk-pixbuf's BMP loader sizes its buffers from header fields (offsets, the
// palette) before it announces any image size, so a few bytes could make it
// allocate gigabytes: the header must describe a picture the data can hold.
bool bmp_passes(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t size = bytes.size();
    // A 14-byte file header plus the smallest picture header, 12 bytes. The reads for larger
    // headers reach offset 49 and are covered by the later check that 14 + header_size, then at
    // least 54, fits.
    if (size < 26) return false;
    const std::uint64_t file_size = load_le32(data + 2);
    const std::uint64_t pixel_offset = load_le32(data + 10);
    const std::uint64_t header_size = load_le32(data + 14);
    if (file_size > size || pixel_offset > size) return false;
    switch (header_size) {
        case 12:
        case 40:
        case 52:
        case 56:
        case 64:
        case 108:
        case 124:
            break;
        default:
            return false;
    }
    if (14 + header_size > size || pixel_offset < 14 + header_size) return false;
    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0, depth = 0, compression = 0, palette = 0;
    if (header_size == 12) {
        width = load_le16(data + 18);
        height = load_le16(data + 20);
        planes = load_le16(data + 22);
        depth = load_le16(data + 24);
    } else {
        // Sizes are signed here, a negative height meaning rows stored top down. Widening to 64
        // bits lets the sign be removed below even from the lowest 32-bit value.
        width = static_cast<std::int32_t>(load_le32(data + 18));
        height = static_cast<std::int32_t>(load_le32(data + 22));
        planes = load_le16(data + 26);
        depth = load_le16(data + 28);
        compression = load_le32(data + 30);
        palette = load_le32(data + 46);
    }
    // Compression 0 to 3 is uncompressed, RLE8, RLE4 and bit fields; embedded JPEG or PNG has
    // higher numbers. The 12-byte header has neither a compression nor a palette field, so both
    // stay 0 and pass.
    if (planes != 1 || compression > 3 || palette > 256) return false;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        return false;
    }
    width = width < 0 ? -width : width;
    height = height < 0 ? -height : height;
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide;
}

bool looks_like_svg(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == ' ' || bytes[start] == '\t' ||
                                    bytes[start] == '\r' || bytes[start] == '\n')) {
        ++start;
    }
    const std::string_view head = bytes.substr(start, 5);
    return head == "<?xml" || head.substr(0, 4) == "<svg";
}

// The picture size a PNG, GIF or BMP header declares. Loaders allocate some
// buffers from it before they announce the size, so it is checked first.
std::optional<std::pair<std::uint64_t, std::uint64_t>> declared_size(std::string_view bytes,
                                                                     const char* format) {
    // Must follow a successful screen_format, whose checks guarantee that the GIF and BMP offsets
    // read here exist. JPEG and SVG yield no size, so on_bitmap_size_prepared is the first to
    // check theirs.
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::string_view kind = format;
    if (kind == "png" && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
        return std::make_pair(std::uint64_t{load_be32(data + 16)},
                              std::uint64_t{load_be32(data + 20)});
    }
    if (kind == "gif")
        return std::make_pair(std::uint64_t{load_le16(data + 6)},
                              std::uint64_t{load_le16(data + 8)});
    if (kind == "bmp") {
        if (load_le32(data + 14) == 12) {
            return std::make_pair(std::uint64_t{load_le16(data + 18)},
                                  std::uint64_t{load_le16(data + 20)});
        }
        const std::int64_t w = static_cast<std::int32_t>(load_le32(data + 18));
        const std::int64_t h = static_cast<std::int32_t>(load_le32(data + 22));
        return std::make_pair(std::uint64_t(w < 0 ? -w : w), std::uint64_t(h < 0 ? -h : h));
    }
    return std::nullopt;
}

// The gdk-pixbuf loader for these bytes, or null when they are refused. Only
// the formats a skin may carry get a loader; the other installed loaders (ICO,
// TIFF, XPM, ...) never see package bytes.
const char* screen_format(std::string_view bytes, bool allow_svg) {
    // The signature settles the format, so a PNG that fails its checks is not tried as anything
    // else.
    if (is_png(bytes)) return png_passes(bytes) ? "png" : nullptr;
    if (bytes.size() >= 6 && bytes.substr(0, 4) == "GIF8") {
        const std::string_view version = bytes.substr(4, 2);
        if (version != "7a" && version != "9a") return nullptr;
        return gif_passes(bytes) ? "gif" : nullptr;
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") return bmp_passes(bytes) ? "bmp" : nullptr;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 &&
        static_cast<unsigned char>(bytes[2]) == 0xFF) {
        return "jpeg";
    }
    if (allow_svg && looks_like_svg(bytes)) return "svg";
    return nullptr;
}

// Returns the horizontal dots per inch, or 0 when unknown. For a PNG the first pHYs chunk given in
// metres wins over the loader's x-dpi option.
double density_of(std::string_view bytes, GdkPixbuf* pixbuf) {
    double dpi = 0;
    if (const gchar* option = gdk_pixbuf_get_option(pixbuf, "x-dpi"))
        dpi = std::strtod(option, nullptr);
    if (!is_png(bytes)) return dpi;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint64_t size = bytes.size();
    std::uint64_t offset = 8;
    while (offset + 12 <= size) {
        const std::uint64_t length = load_be32(data + offset);
        if (length > size - 12 - offset) break;
        // The data is x and y pixels per unit, 4 bytes each, and a unit byte, where 1 means metre.
        // A stored 7559 gives 7559 / 39.37, about 192 dpi.
        if (length == 9 && std::memcmp(data + offset + 4, "pHYs", 4) == 0 &&
            data[offset + 8 + 8] == 1) {
            return load_be32(data + offset + 8) / kInchesPerMetre;
        }
        offset += length + 12;
    }
    return dpi;
}

// Rebuilds every cell from its stored difference to the cell before it.
bool rebuild_delta_atlas(guchar* pixels, std::uint64_t byte_length, std::uint64_t stride,
                         std::int32_t width, std::int32_t height, const MotionAtlasLayout& layout) {
    const std::uint64_t w = static_cast<std::uint64_t>(width);
    const std::uint64_t h = static_cast<std::uint64_t>(height);
    if (width < 1 || width > kMaxSide || pixels == nullptr || height < 1 || height > kMaxSide) {
        return false;
    }
    if (w * h * 4 > kMaxAtlasPixelBytes) return false;
    if (layout.cell_width < 1 || layout.cell_width > 8192 || layout.cell_height < 1 ||
        layout.cell_height > 8192 || layout.frame_count < 1 || layout.frame_count > 4096 ||
        layout.columns < 1 || layout.columns > 64) {
        return false;
    }
    // Rounds up so that a partly filled last row counts: 10 frames in 4 columns give (10 + 3) / 4
    // = 3 rows. The picture must then match the grid exactly.
    const std::uint64_t rows =
        (std::uint64_t{layout.frame_count} + layout.columns - 1) / layout.columns;
    if (w != std::uint64_t{layout.cell_width} * layout.columns) return false;
    if (h != std::uint64_t{layout.cell_height} * rows) return false;
    // Ensures that the subtraction below cannot wrap and that stride is not 0. The next line then
    // tests (h - 1) * stride + 4 * w <= byte_length in a form that cannot overflow.
    if (std::min(byte_length, stride) < 4 * w) return false;
    if ((byte_length - 4 * w) / stride < h - 1) return false;
    // With 4 columns of 10 × 20 cells and a stride of 160, frame 5 is in row 1, column 1 and
    // starts at 20 * 160 + 40 = 3240.
    auto cell_start = [&](std::uint64_t i) {
        return (i / layout.columns) * layout.cell_height * stride +
               (i % layout.columns) * layout.cell_width * 4;
    };
    const std::uint64_t row_bytes = 4 * std::uint64_t{layout.cell_width};
    // Cell 0 is stored whole. The cells must be rebuilt in ascending order, because each sum needs
    // the finished pixels of the one before.
    for (std::uint64_t i = 1; i < layout.frame_count; ++i) {
        const std::uint64_t previous = cell_start(i - 1);
        const std::uint64_t current = cell_start(i);
        for (std::uint64_t r = 0; r < layout.cell_height; ++r) {
            const guchar* from = pixels + previous + r * stride;
            guchar* to = pixels + current + r * stride;
            // Bytes wrap modulo 256, alpha included: a stored 10 after 250 becomes 4.
            for (std::uint64_t b = 0; b < row_bytes; ++b) to[b] = guchar(to[b] + from[b]);
        }
    }
    return true;
}

// Owns one reference to a loader and closes the loader before releasing it, unless decode_image
// has done so already. reset clears the pointer, so the destructor may run after an explicit
// reset. The pixbuf taken from the loader is borrowed and goes away with it.
struct LoaderGuard {
    ~LoaderGuard() { reset(); }
    void reset() {
        if (loader == nullptr) return;
        if (!closed) {
            GError* error = nullptr;
            gdk_pixbuf_loader_close(loader, &error);
            if (error != nullptr) g_error_free(error);
        }
        g_object_unref(loader);
        loader = nullptr;
    }
    GdkPixbufLoader* loader = nullptr;
    bool closed = false;
};

// Input for one decode_image call. budget limits decoded pixels at 4 bytes each, while max_size
// limits the encoded bytes. The view and the two raw pointers are borrowed and must stay valid
// during the call.
struct DecodeRequest {
    std::string_view bytes;
    std::uint64_t budget = 0;
    std::shared_ptr<Skin::ResourceAdmission> admission;
    const Image* alpha_source = nullptr;
    std::uint64_t max_size = 0;
    const MotionAtlasLayout* layout = nullptr;
    bool allow_svg = false;
};

// Screens the bytes, lets gdk-pixbuf decode them with the size callback guarding the allocation,
// and copies the result into premultiplied ARGB. A failed step returns null, and the local guard
// and limits then release the loader and its leases. The cheap header checks come first, so data
// they refuse creates no loader.
std::shared_ptr<Image> decode_image(const DecodeRequest& request) {
    const std::string_view bytes = request.bytes;
    if (bytes.empty() || bytes.size() > request.max_size) return nullptr;
    const char* format = screen_format(bytes, request.allow_svg);
    if (format == nullptr) return nullptr;
    if (const auto size = declared_size(bytes, format)) {
        const auto [w, h] = *size;
        // The sides are tested before the product, which therefore cannot overflow. A budget of
        // 40000 bytes allows 10000 pixels, such as 100 × 100.
        if (w < 1 || h < 1 || w > std::uint64_t(kMaxSide) || h > std::uint64_t(kMaxSide) ||
            w * h > request.budget / 4) {
            return nullptr;
        }
    }

    // Must be declared before guard and so be destroyed after it: the signal handler holds its
    // address, and the loader's lease must outlast the loader.
    BitmapDecodeLimits limits;
    limits.budget = request.budget;
    limits.admission = request.admission;

    LoaderGuard guard;
    GError* error = nullptr;
    guard.loader = gdk_pixbuf_loader_new_with_type(format, &error);
    if (error != nullptr) g_error_free(error);
    if (guard.loader == nullptr) return nullptr;
    loaders_created.fetch_add(1);
    g_signal_connect(guard.loader, "size-prepared", G_CALLBACK(on_bitmap_size_prepared), &limits);

    error = nullptr;
    const bool written = gdk_pixbuf_loader_write(
        guard.loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    if (error != nullptr) g_error_free(error);
    error = nullptr;
    const bool closed = gdk_pixbuf_loader_close(guard.loader, &error);
    // Set even if closing failed, so that the guard does not close the loader again.
    guard.closed = true;
    if (error != nullptr) g_error_free(error);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(guard.loader);
    GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(guard.loader);
    // A refused size still decodes, as a 1 × 1 picture, so success of the loader alone is not
    // enough and limits.failed has to be checked.
    if (!written || !closed || limits.failed || pixbuf == nullptr) return nullptr;
    if (animation != nullptr && !gdk_pixbuf_animation_is_static_image(animation)) return nullptr;
    // A loader that never announced its size has pixels nobody paid for.
    if (limits.admission && !limits.pixel_reservation) return nullptr;

    auto image = std::make_shared<Image>();
    image->pixels = std::make_shared<ImagePixels>();
    // Moves the lease for our copy into the pixels it pays for; the loader's lease stays in
    // limits.
    image->pixels->reservation = std::move(limits.pixel_reservation);
    image->pixel_owner = image->pixels.get();
    image->argb = &image->pixels->argb;
    image->width = gdk_pixbuf_get_width(pixbuf);
    image->height = gdk_pixbuf_get_height(pixbuf);
    const Image* alpha = request.alpha_source;
    // The copy loop reads the mask at the colour picture's coordinates, so the sizes must be
    // equal.
    if (alpha != nullptr && (image->width != alpha->width || image->height != alpha->height)) {
        return nullptr;
    }
    if (image->width <= 0 || image->height <= 0) return nullptr;
    const std::uint64_t n = std::uint64_t(image->width) * std::uint64_t(image->height);
    // Checks the decoded size again, as it need not be the one in the header. The lease is then
    // compared too, since it was taken for the announced size.
    if (n == 0 || n > request.budget / 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        return nullptr;
    }
    if (image->pixels->reservation && image->pixels->reservation->bytes < 4 * n) return nullptr;

    const double dpi = density_of(bytes, pixbuf);
    double scale = 1;
    // Densities below 188 dpi count as scale 1. From there on the scale is rounded to a whole
    // number: 192 / 96 gives 2 and 240 / 96 = 2.5 gives 3. At scale 2 a width of 301 becomes 151.
    if (std::isfinite(dpi) && dpi >= 188) scale = std::floor(dpi / 96 + 0.5);
    image->logical_width = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::floor(image->width / scale + 0.5)));
    image->logical_height = std::max<std::int32_t>(
        1, static_cast<std::int32_t>(std::floor(image->height / scale + 0.5)));

    image->pixels->argb.assign(n, 0u);
    const guchar* source = nullptr;
    guchar* writable = nullptr;
    if (request.layout != nullptr) {
        // The atlas is rebuilt in place and needs writable pixels; other pictures are only read.
        writable = gdk_pixbuf_get_pixels(pixbuf);
        source = writable;
    } else {
        source = gdk_pixbuf_read_pixels(pixbuf);
    }
    const std::uint64_t stride = static_cast<std::uint64_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (channels != 3 && channels != 4) return nullptr;
    const std::uint64_t byte_length = gdk_pixbuf_get_byte_length(pixbuf);
    if (request.layout != nullptr) {
        if (channels != 4 || alpha != nullptr) return nullptr;
        if (!rebuild_delta_atlas(writable, byte_length, stride, image->width, image->height,
                                 *request.layout)) {
            return nullptr;
        }
    }
    if (source == nullptr) return nullptr;
    // The last row of a pixbuf may be shorter than the stride.
    const std::uint64_t row_bytes = std::uint64_t(image->width) * channels;
    if (byte_length < (std::uint64_t(image->height) - 1) * stride + row_bytes) return nullptr;

    bool blank = true;
    std::uint32_t* out = image->pixels->argb.data();
    const std::uint64_t w = static_cast<std::uint64_t>(image->width);
    for (std::uint64_t y = 0; y < std::uint64_t(image->height); ++y) {
        const guchar* row = source + y * stride;
        for (std::uint64_t x = 0; x < w; ++x) {
            const guchar* p = row + x * channels;
            std::uint32_t a = channels == 4 ? p[3] : 255;
            // The mask was decoded to premultiplied ARGB by an earlier call; its lowest byte,
            // blue, serves as alpha, even if this picture has its own.
            if (alpha != nullptr) a = (*alpha->argb)[y * w + x] & 0xFF;
            // Premultiplies with rounding to nearest: 201 at alpha 128 gives (25728 + 127) / 255 =
            // 101, where plain division would give 100.
            const std::uint32_t r = (p[0] * a + 127) / 255;
            const std::uint32_t g = (p[1] * a + 127) / 255;
            const std::uint32_t b = (p[2] * a + 127) / 255;
            out[y * w + x] = a << 24 | r << 16 | g << 8 | b;
            blank = blank && a == 0;
        }
    }
    image->blank = blank;

    // The loader must go before its lease, otherwise the budget would offer bytes that are still
    // in use. pixbuf, source and writable must not be used from here on.
    guard.reset();
    limits.loader_reservation.reset();

    if (!attach_surface(*image)) return nullptr;
    return image;
}

// All or nothing: one refused resource or bad frame count returns null for the whole set. The
// images share a single budget, which shrinks with each one decoded.
std::shared_ptr<NativeBitmaps> decode_set(const BitmapResources& resources, std::uint64_t budget,
                                          const std::shared_ptr<Skin::ResourceAdmission>& admission,
                                          const BitmapFrameCounts& frame_counts, bool allow_svg) {
    if (resources.size() > kMaxBitmapResources || budget > kMaxBitmapBudget) return nullptr;
    NativeBitmaps::Impl table;
    std::uint64_t remaining = budget;
    for (const auto& [id, bytes] : resources) {
        DecodeRequest request;
        request.bytes = bytes;
        request.budget = remaining;
        request.admission = admission;
        request.max_size = kMaxResourceBytes;
        request.allow_svg = allow_svg;
        auto image = decode_image(request);
        if (!image) return nullptr;
        if (auto frames = frame_counts.find(id); frames != frame_counts.end()) {
            const std::int32_t f = frames->second;
            // Frames split the width evenly: 120 pixels make 4 frames of 30, but not 7.
            if (f < 1 || f > 128 || image->width % f != 0) return nullptr;
            image->frames = f;
        }
        const std::uint64_t pixel_bytes =
            4 * std::uint64_t(image->width) * std::uint64_t(image->height);
        table.total_bytes += pixel_bytes;
        // A 10 × 10 image takes 400 bytes, leaving 600 of 1000 for the next ones. decode_image has
        // already held it to remaining; the minimum keeps the unsigned value from wrapping
        // regardless.
        remaining -= std::min(remaining, pixel_bytes);
        table.widths[id] = image->width;
        table.entries[id] = std::move(image);
    }
    return make_table(std::move(table));
}

}  // namespace

// Gives both leases back before letting go of the admission they came from.
BitmapDecodeLimits::~BitmapDecodeLimits() {
    loader_reservation.reset();
    pixel_reservation.reset();
    admission.reset();
}

// Runs inside the loader's write or close call, once the size is known but before the pixels are
// allocated. It cannot return an error, so it reports refusal through limits->failed, which
// decode_image checks after closing.
void on_bitmap_size_prepared(void* loader_data, int width, int height, void* data) {
    auto* loader = static_cast<GdkPixbufLoader*>(loader_data);
    auto* limits = static_cast<BitmapDecodeLimits*>(data);
    if (limits->failed) return;
    auto refuse = [&] {
        limits->failed = true;
        // The loader then builds a 1 × 1 picture instead of the refused size.
        gdk_pixbuf_loader_set_size(loader, 1, 1);
    };
    if (width <= 0 || height <= 0 || std::max(width, height) > limits->max_side) return refuse();
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (pixels > limits->budget / 4) return refuse();
    if (!limits->admission) return;
    const std::uint64_t bytes = 4 * pixels;
    // The loader's pixbuf and our ARGB copy exist at the same time, so each gets a lease. A 100 ×
    // 50 picture takes 20000 bytes twice.
    limits->pixel_reservation = limits->admission->reserve(bytes);
    if (limits->pixel_reservation) {
        limits->loader_reservation = limits->admission->reserve(bytes);
    } else {
        limits->loader_reservation.reset();
    }
    // Both leases or neither: a single one is returned at once, so a refused picture charges
    // nothing while decoding goes on.
    if (!limits->pixel_reservation || !limits->loader_reservation) {
        limits->pixel_reservation.reset();
        limits->loader_reservation.reset();
        refuse();
    }
}

// Counts for the whole process and is not reset, so compare two readings.
std::uint64_t bitmap_loaders_created() {
    return loaders_created.load();
}

// Refuses SVG; decode_builtin_icon_resources below differs only in accepting it.
std::shared_ptr<NativeBitmaps> decode_bitmap_resources(
    const BitmapResources& resources, std::uint64_t budget,
    const std::shared_ptr<Skin::ResourceAdmission>& admission,
    const BitmapFrameCounts& frame_counts) {
    return decode_set(resources, budget, admission, frame_counts, false);
}

std::shared_ptr<NativeBitmaps> decode_builtin_icon_resources(
    const BitmapResources& resources, std::uint64_t budget,
    const std::shared_ptr<Skin::ResourceAdmission>& admission,
    const BitmapFrameCounts& frame_counts) {
    return decode_set(resources, budget, admission, frame_counts, true);
}

// Decodes an optional mask, then the colour picture with that mask as its alpha, and stores the
// result under id 1. An empty alpha means no mask. A delta atlas must carry its own alpha, so a
// layout together with a mask is refused.
std::shared_ptr<NativeBitmaps> decode_motion_bitmaps(
    std::string_view color, std::string_view alpha, std::uint64_t budget,
    const std::shared_ptr<Skin::ResourceAdmission>& admission,
    const std::optional<MotionAtlasLayout>& layout) {
    if (budget > kMaxMotionBytes || (layout && !alpha.empty())) return nullptr;
    std::shared_ptr<Image> mask;
    if (!alpha.empty()) {
        DecodeRequest request;
        request.bytes = alpha;
        request.budget = budget;
        request.admission = admission;
        request.max_size = kMaxMotionBytes;
        mask = decode_image(request);
        if (!mask) return nullptr;
    }
    DecodeRequest request;
    request.bytes = color;
    request.budget = budget;
    request.admission = admission;
    // Borrowed, or null without a mask, so mask must live until decode_image returns.
    request.alpha_source = mask.get();
    request.max_size = kMaxMotionBytes;
    request.layout = layout ? &*layout : nullptr;
    auto image = decode_image(request);
    if (!image) return nullptr;
    // The alpha is already copied, so the mask can go before the table is built.
    mask.reset();
    NativeBitmaps::Impl table;
    table.total_bytes = 4 * std::uint64_t(image->width) * std::uint64_t(image->height);
    table.widths[1] = image->width;
    table.entries[1] = std::move(image);
    return make_table(std::move(table));
}

}  // namespace Tesselink::Linux
