/*
 * Checks PNG bytes by hand before gdk-pixbuf sees them, then decodes them into straight RGBA. The
 * chunk walk comes first, then the header's type, checksum and size, and the decoder repeats this
 * probe itself, so it does not depend on a caller having probed. The decoded picture must then
 * agree with the size the header promised. Failures come back as false, 0 or an empty optional.
 * The reader object at the end bundles digest, probe and decode as callables without shared state.
 */
#include "speech/capsule/capsule_image_reader.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>
#include <cstring>

#include "common/sha256.h"
#include "skin/bitmap_size_prepared.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kChunkOverhead = 12;  // length, type and CRC

// PNG stores numbers with the high byte first. Each byte is widened before shifting, since a plain
// int shift by 24 could run into the sign bit.
std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Entry n is the remainder after feeding byte n bit by bit, lowest bit first, with the reflected
// CRC-32 polynomial. It is worked out at compile time, so there is no start-up order to mind.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = make_crc_table();

// Covers each early return of the decoder: the loader is closed if that has not happened yet, then
// released.
struct LoaderGuard {
    GdkPixbufLoader* loader = nullptr;
    bool closed = false;
    ~LoaderGuard() {
        if (loader == nullptr) return;
        // A loader must be closed before its last reference goes.
        if (!closed) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
};

std::optional<DecodedCapsuleImage> decode_png(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint64_t size = probe_png_size(bytes.size(), data);
    const std::uint64_t width = size & 0xFFFFFFFFu;
    const std::uint64_t height = size >> 32;
    // A failed probe gives 0 and is turned away here as well. The largest size let through, 2048 ×
    // 2048 × 4, is exactly the byte budget of 16777216.
    if (width < 1 || width > std::uint64_t(kMaxCapsuleImageSide) || height < 1 ||
        height > std::uint64_t(kMaxCapsuleImageSide)) {
        return std::nullopt;
    }

    // Declared before the guard so that it is destroyed after it: the signal handler holds its
    // address, and closing the loader may still use it.
    BitmapDecodeLimits limits;
    limits.budget = kMaxCapsuleImageBytes;
    limits.max_side = kMaxCapsuleImageSide;

    LoaderGuard guard;
    GError* error = nullptr;
    guard.loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (error != nullptr) g_error_free(error);
    if (guard.loader == nullptr) return std::nullopt;
    g_signal_connect(guard.loader, "size-prepared", G_CALLBACK(on_bitmap_size_prepared), &limits);

    error = nullptr;
    const bool written = gdk_pixbuf_loader_write(guard.loader, data, bytes.size(), &error);
    if (error != nullptr) g_error_free(error);
    error = nullptr;
    // Closed before the result is judged, because only closing tells whether the data was
    // complete. The flag keeps the guard from closing it again.
    const bool closed = gdk_pixbuf_loader_close(guard.loader, &error);
    guard.closed = true;
    if (error != nullptr) g_error_free(error);
    // The pixbuf belongs to the loader, so the guard has to live until the pixels are copied.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(guard.loader);
    if (!written || !closed || limits.failed || pixbuf == nullptr) return std::nullopt;

    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // The copy below relies on this: the buffer is sized from the header, and only 8-bit RGB or
    // RGBA rows are understood.
    if (std::uint64_t(gdk_pixbuf_get_width(pixbuf)) != width ||
        std::uint64_t(gdk_pixbuf_get_height(pixbuf)) != height ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
        return std::nullopt;
    }
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
    DecodedCapsuleImage image;
    image.width = std::int32_t(width);
    image.height = std::int32_t(height);
    image.pixels.resize(std::size_t(width * height * 4));
    for (std::uint64_t y = 0; y < height; ++y) {
        // Rows may be padded, so each starts at a multiple of the stride and only its width ×
        // channels bytes are read.
        const guint8* row = source + y * std::uint64_t(stride);
        std::uint8_t* out = image.pixels.data() + y * width * 4;
        if (channels == 4) {
            std::memcpy(out, row, std::size_t(width * 4));
            continue;
        }
        for (std::uint64_t x = 0; x < width; ++x) {
            out[x * 4 + 0] = row[x * 3 + 0];
            out[x * 4 + 1] = row[x * 3 + 1];
            out[x * 4 + 2] = row[x * 3 + 2];
            out[x * 4 + 3] = 255;
        }
    }
    return image;
}

}  // namespace

// The register starts with all bits set and is inverted at the end, so empty input gives 0.
std::uint32_t png_crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = kCrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

bool png_chunks_well_formed(std::size_t size, const std::uint8_t* data) {
    // More than 32 bytes means that the signature and a whole IHDR chunk, 8 + 25 bytes, can be
    // read; the caller's header checks count on it too. Byte 24 is the bit depth.
    if (data == nullptr || size <= 32 || std::memcmp(data, kPngSignature, 8) != 0 ||
        data[24] != 8) {
        return false;
    }
    std::uint64_t offset = 8;
    // The offset never passes the size, so this subtraction cannot wrap.
    while (std::uint64_t(size) - offset >= kChunkOverhead) {
        const std::uint64_t length = load_be32(data + offset);
        // Compares with what is left rather than adding to the offset. For 57 bytes, an IHDR of 13
        // moves the offset from 8 to 33, an empty chunk to 45, and an empty IEND ends at 57, which
        // is accepted.
        if (length > std::uint64_t(size) - offset - kChunkOverhead) return false;
        const std::uint8_t* type = data + offset + 4;
        // This chunk marks an animated PNG.
        if (std::memcmp(type, "acTL", 4) == 0) return false;
        if (std::memcmp(type, "IEND", 4) == 0) {
            return offset + length + kChunkOverhead == std::uint64_t(size);
        }
        offset += length + kChunkOverhead;
    }
    return false;
}

std::uint64_t probe_png_size(std::size_t size, const std::uint8_t* data) {
    // The cheap size test goes first, so oversized data is never walked.
    if (size > kMaxCapsulePngBytes) return 0;
    if (!png_chunks_well_formed(size, data)) return 0;
    if (load_be32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return 0;
    // The checksum covers the type and the 13 data bytes, 17 from offset 12, and is stored right
    // after them at 29.
    if (png_crc32(data + 12, 17) != load_be32(data + 29)) return 0;
    const std::uint64_t width = load_be32(data + 16);
    const std::uint64_t height = load_be32(data + 20);
    // PNG limits both sides to below 2^31. Refusing zero also keeps 0 free to mean failure.
    if (width == 0 || height == 0 || width >= (1u << 31) || height >= (1u << 31)) return 0;
    return width | (height << 32);
}

CapsuleImageReader native_capsule_image_reader() {
    CapsuleImageReader reader;
    reader.digest = [](std::string_view bytes) { return sha256_hex(bytes); };
    reader.probe = [](std::string_view bytes) {
        return probe_png_size(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    };
    reader.decode = decode_png;
    return reader;
}

}  // namespace Tesselink::Linux::Asr
