/*
 * Checks which image bytes become a NativeBitmaps table, which are refused before a gdk-pixbuf
 * loader is created, and how memory is charged along the way. Image fixtures go through the skin,
 * built-in icon or motion entry point, and the tests then look at sizes, premultiplied pixels and
 * the admission's counters. A null table means that the whole request was refused, and the charge
 * must then be back where it was. The limits are mostly probed in pairs, one value that just fits
 * and one just past it.
 */
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include <optional>

#include "skin/bitmap_image.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"

namespace Tesselink::Linux {
namespace {

namespace F = Skin::Fixtures;

constexpr std::uint64_t kBudget = 64u << 20;

// Pixels lie row by row without padding, as premultiplied ARGB. The id must be in the table.
std::uint32_t pixel_at(const NativeBitmaps& table, std::int32_t id, int x, int y) {
    const Image& image = *table.impl().entries.at(id);
    return (*image.argb)[std::size_t(y) * image.width + x];
}

// The acTL body announces one frame, so even a single-frame animation has to be refused. The
// explicit length 8 is needed because the literal begins with a NUL, where a plain C string would
// end.
std::string apng() {
    return F::insert_png_chunk(F::solid_png(2, 2, 0xFF00FF00), "acTL",
                               std::string("\0\0\0\1\0\0\0\0", 8));
}

std::string truncated_chunk_png() {
    std::string png = F::solid_png(2, 2, 0xFF00FF00);
    // The 8-byte signature is followed by the big-endian length of IHDR, so index 11 is its lowest
    // byte: 13 becomes 127.
    png[8 + 3] = char(0x7F);  // IHDR claims more bytes than the file has
    return png;
}

// An IHDR with colour type 7, which no PNG has; its CRC is right.
std::string damaged_png() {
    std::string png = F::solid_png(4, 4, 0xFF000000);
    // Offset 25 is the colour type: 8 bytes of signature, 8 of chunk length and type, 8 of width
    // and height, 1 of bit depth.
    png[25] = 7;
    // A PNG CRC covers the chunk type and body, here 4 + 13 = 17 bytes from offset 12, and is
    // stored right behind them at 29. With it correct, only the colour type is left to object to.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    std::string tail;
    F::put_be32(tail, static_cast<std::uint32_t>(crc));
    png.replace(29, 4, tail);
    return png;
}

// A BMP whose header claims more bytes than the data holds.
std::string oversized_bmp(std::size_t field_at) {
    std::string bmp = F::bmp_image(2, 1, {0xABCDEF, 0x010203});
    // Four equal bytes read the same in either byte order, as 2,745,410,467 unsigned. The offsets
    // passed in select the header field: 2 file size, 10 pixel offset, 14 header size, 22 height,
    // 46 number of colours.
    bmp.replace(field_at, 4, "\xA3\xA3\xA3\xA3", 4);
    return bmp;
}

// One input with its expected outcome. The logical size, first pixel and blank flag are compared
// only when the case decodes.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::uint64_t budget;
    bool decodes;
    // False when the bytes must be turned away by screening alone, before a gdk-pixbuf loader
    // exists.
    bool reaches_loader;
    std::pair<int, int> logical{0, 0};
    // Premultiplied ARGB; left unset where the colour does not matter.
    std::optional<std::uint32_t> first_pixel{};
    bool blank = false;
};

TEST(BitmapDecoding, DecodesOrRefusesEachResourceAndReturnsEveryByte) {
    // Some expected values are worked out. RGBA 255, 128, 0, 128 premultiplies to 128, 64, 0 under
    // alpha 128, hence 0x80804000. A density of 7560 per metre is about 192 dpi, so 200 × 100
    // pixels count as 100 × 50, while 5669, about 144 dpi, does not scale. Ten by ten pixels need
    // exactly 400 bytes, eleven by ten need 440.
    const DecodeCase cases[] = {
        {"opaque red PNG", F::solid_png(1, 1, 0xFFFF0000), kBudget, true, true, {1, 1}, 0xFFFF0000},
        {"transparent PNG is blank", F::solid_png(3, 2, 0), kBudget, true, true, {3, 2}, 0u, true},
        {"premultiplied on decode",
         F::rgba_png(1, 1, {255, 128, 0, 128}),
         kBudget,
         true,
         true,
         {1, 1},
         0x80804000},
        {"pHYs 7560 per metre halves the logical size",
         F::insert_png_chunk(F::solid_png(200, 100, 0xFF000000), "pHYs", F::phys_body(7560, 1, 1)),
         kBudget,
         true,
         true,
         {100, 50}},
        {"pHYs 5669 per metre stays 1:1",
         F::insert_png_chunk(F::solid_png(200, 100, 0xFF000000), "pHYs", F::phys_body(5669, 1, 1)),
         kBudget,
         true,
         true,
         {200, 100}},
        {"pHYs without the metre unit is ignored",
         F::insert_png_chunk(F::solid_png(200, 100, 0xFF000000), "pHYs", F::phys_body(7560, 1, 0)),
         kBudget,
         true,
         true,
         {200, 100}},
        {"APNG", apng(), kBudget, false, false},
        {"PNG chunk past the end", truncated_chunk_png(), kBudget, false, false},
        {"one-image GIF",
         F::gif_image(2, 1, 0x123456, 1, true),
         kBudget,
         true,
         true,
         {2, 1},
         0xFF123456},
        {"two-image GIF", F::gif_image(2, 1, 0x123456, 2, true), kBudget, false, false},
        {"GIF without trailer", F::gif_image(2, 1, 0x123456, 1, false), kBudget, false, false},
        {"GIF of 12 bytes", F::gif_image(2, 1, 0, 1, true).substr(0, 12), kBudget, false, false},
        {"BMP", F::bmp_image(2, 1, {0xABCDEF, 0x010203}), kBudget, true, true, {2, 1}, 0xFFABCDEF},
        {"BMP file size past the end", oversized_bmp(2), kBudget, false, false},
        {"BMP pixel offset past the end", oversized_bmp(10), kBudget, false, false},
        {"BMP header size past the end", oversized_bmp(14), kBudget, false, false},
        {"BMP palette of 2^30 colours", oversized_bmp(46), kBudget, false, false},
        {"BMP 8193 rows", oversized_bmp(22).replace(22, 4, "\x01\x20\0\0", 4), kBudget, false,
         false},
        {"8192 x 1", F::solid_png(8192, 1, 0xFF000000), kBudget, true, true, {8192, 1}},
        {"8193 x 1", F::solid_png(8193, 1, 0xFF000000), kBudget, false, false},
        {"10 x 10 in 400 bytes", F::solid_png(10, 10, 0xFF000000), 400, true, true, {10, 10}},
        {"11 x 10 in 400 bytes", F::solid_png(11, 10, 0xFF000000), 400, false, false},
        {"GIF screen of 8193 columns", F::gif_image(2, 1, 0, 1, true).replace(6, 2, "\x01\x20", 2),
         kBudget, false, false},
        {"TIFF", F::tiff_image(), kBudget, false, false},
        {"ICO", F::ico_image(), kBudget, false, false},
        {"XPM", F::xpm_image(), kBudget, false, false},
        {"SVG", F::svg_image(), kBudget, false, false},
        {"five bytes", "GIF89", kBudget, false, false},
        {"damaged PNG body", damaged_png(), kBudget, false, true},
    };
    // Shared by the cases, so usage is compared with a reading taken before each decode rather
    // than with zero.
    auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loader counter is a running total, so only its difference across the call says
        // whether this case created one.
        const std::uint64_t loaders = bitmap_loaders_created();
        const std::uint64_t used = admission->used();
        auto table = decode_bitmap_resources({{5, c.bytes}}, c.budget, admission, {});
        EXPECT_EQ(bitmap_loaders_created() - loaders, c.reaches_loader ? 1u : 0u);
        if (!c.decodes) {
            EXPECT_EQ(table, nullptr);
            // A refusal has to return whatever was reserved on the way, including the damaged
            // PNG's, which fails only after its loader was created.
            EXPECT_EQ(admission->used(), used);
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->logical_size(5), c.logical);
        EXPECT_EQ(table->is_blank(5), c.blank);
        const auto [w, h] = table->pixel_size(5);
        EXPECT_EQ(table->total_bytes(), 4u * w * h);
        // Only the finished pixels, four bytes each, stay charged; the room needed while loading
        // has been given back.
        EXPECT_EQ(admission->used(), used + 4u * w * h);
        if (c.first_pixel) {
            EXPECT_EQ(pixel_at(*table, 5, 0, 0), *c.first_pixel);
        }
        table.reset();
        EXPECT_EQ(admission->used(), used);
    }
}

// The 200 pixels take 800 bytes, and the loader needs as much again while they are copied. A limit
// of 1400 would hold the result but not both at once; 1600 is just enough, which the peak
// confirms.
TEST(BitmapDecoding, NeedsRoomForTheLoaderAndThePixelsAtOnce) {
    const int w = 20, h = 10;
    const std::string png = F::solid_png(w, h, 0xFF000000);
    const std::uint32_t pixels = 4 * w * h;
    auto tight = std::make_shared<Skin::ResourceAdmission>(7 * w * h);
    EXPECT_EQ(decode_bitmap_resources({{1, png}}, kBudget, tight, {}), nullptr);
    EXPECT_EQ(tight->used(), 0u);
    auto enough = std::make_shared<Skin::ResourceAdmission>(8 * w * h);
    auto table = decode_bitmap_resources({{1, png}}, kBudget, enough, {});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(enough->used(), pixels);
    EXPECT_EQ(enough->peak(), 2u * pixels);
}

// A set may hold 128 images, so 129 are refused and removing one makes it pass. One unusable
// member also sinks the good ones around it.
TEST(BitmapDecoding, DecodesASetAllOrNothing) {
    auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
    const std::string good = F::solid_png(4, 4, 0xFF0000FF);
    BitmapResources many;
    std::vector<std::string> keep(129, good);
    for (int id = 0; id < 129; ++id) many[id] = keep[id];
    EXPECT_EQ(decode_bitmap_resources(many, kBudget, admission, {}), nullptr);
    many.erase(128);
    auto full = decode_bitmap_resources(many, kBudget, admission, {});
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->images().size(), 128u);
    full.reset();

    const std::string bad = apng();
    EXPECT_EQ(decode_bitmap_resources({{1, good}, {2, bad}, {3, good}}, kBudget, admission, {}),
              nullptr);
    EXPECT_EQ(admission->used(), 0u);
    // The budget argument has its own ceiling: one byte above 256 MiB is refused even for a tiny
    // image.
    EXPECT_EQ(decode_bitmap_resources({{1, good}}, (256u << 20) + 1, admission, {}), nullptr);
}

// Each image takes 400 bytes. At 799 the first would fit, but the second does not, so there is no
// table at all.
TEST(BitmapDecoding, SpendsTheBudgetAcrossTheSet) {
    const std::string ten = F::solid_png(10, 10, 0xFF000000);
    EXPECT_NE(decode_bitmap_resources({{1, ten}, {2, ten}}, 800, nullptr, {}), nullptr);
    EXPECT_EQ(decode_bitmap_resources({{1, ten}, {2, ten}}, 799, nullptr, {}), nullptr);
}

// A width of 100 splits into 4 frames of 25 pixels or 100 of one pixel, but not into 3. Counts of
// 0 and 129 are refused as well.
TEST(BitmapDecoding, FrameCountsMustDivideTheWidth) {
    const std::string strip = F::solid_png(100, 10, 0xFF000000);
    struct Case {
        std::int32_t frames;
        bool decodes;
    } cases[] = {{4, true}, {3, false}, {0, false}, {129, false}, {100, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        auto table = decode_bitmap_resources({{9, strip}}, kBudget, nullptr, {{9, c.frames}});
        EXPECT_EQ(table != nullptr, c.decodes);
        if (table) {
            EXPECT_EQ(table->impl().entries.at(9)->frames, c.frames);
        }
    }
}

TEST(BitmapDecoding, DecodesJpeg) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 6, 4);
    gdk_pixbuf_fill(pixbuf, 0x808080FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, nullptr));
    g_object_unref(pixbuf);
    const std::string jpeg(buffer, size);
    g_free(buffer);
    auto table = decode_bitmap_resources({{1, jpeg}}, kBudget, nullptr, {});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->pixel_size(1), std::make_pair(6, 4));
    // JPEG is lossy, so the test does not compare colours; it has no alpha channel, so the pixel
    // must come out opaque.
    EXPECT_EQ(pixel_at(*table, 1, 2, 2) >> 24, 0xFFu);
}

// The same SVG fixture is refused by decode_bitmap_resources above; only the entry point for
// built-in icons accepts it.
TEST(BitmapDecoding, BuiltinIconsMayBeSvg) {
    auto table = decode_builtin_icon_resources({{1, F::svg_image()}}, kBudget, nullptr, {});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->pixel_size(1), std::make_pair(4, 4));
    EXPECT_EQ(pixel_at(*table, 1, 1, 1), 0xFFFF0000);
}

TEST(BitmapDecoding, RefusedFormatsAreReadableByGdkPixbufItself) {
    // Proves the refusals above come from screening, not from damaged fixtures.
    for (const std::string& bytes : {F::tiff_image(), F::ico_image(), F::xpm_image()}) {
        SCOPED_TRACE(bytes.substr(0, 4));
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                            bytes.size(), nullptr));
        // Closing tells the loader that the data is complete, and it fails if the image could not
        // be finished.
        EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
        EXPECT_NE(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
        // The loader owns the pixbuf it returned, so it is released only after that check.
        g_object_unref(loader);
        // Not even the program's own icons go through these loaders.
        EXPECT_EQ(decode_builtin_icon_resources({{1, bytes}}, kBudget, nullptr, {}), nullptr);
    }
}

// The gradient runs through many alpha values, from 0.05 to 1, so a rounding slip in the
// premultiplication would change some pixel.
TEST(BitmapDecoding, RoundTripsACairoPictureExactly) {
    const int w = 37, h = 23;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 1, 0.2, 0.1, 0.05);
    cairo_pattern_add_color_stop_rgba(gradient, 0.5, 0.1, 0.8, 0.3, 0.6);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0.3, 0.1, 0.9, 1);
    cairo_set_source(cr, gradient);
    cairo_paint(cr);
    cairo_pattern_destroy(gradient);
    cairo_destroy(cr);
    // Cairo requires a flush before the surface memory is read directly.
    cairo_surface_flush(surface);
    std::vector<std::uint32_t> drawn(std::size_t(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Rows are copied one at a time because cairo may pad them: the stride can exceed the 4 * 37 =
    // 148 bytes of pixels.
    for (int y = 0; y < h; ++y) {
        std::memcpy(&drawn[std::size_t(y) * w], data + y * stride, 4 * std::size_t(w));
    }
    cairo_surface_destroy(surface);

    auto table =
        decode_bitmap_resources({{1, F::png_from_argb(w, h, drawn)}}, kBudget, nullptr, {});
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(*table->impl().entries.at(1)->argb, drawn);
}

TEST(MotionDecoding, TakesAlphaFromTheMaskAndRebuildsDeltaAtlases) {
    // Mask: blue channel carries the alpha.
    const std::string color = F::solid_png(2, 2, 0xFF402010);
    const std::string mask = F::solid_png(2, 2, 0xFF000080);
    auto masked = decode_motion_bitmaps(color, mask, 1u << 20, nullptr, std::nullopt);
    ASSERT_NE(masked, nullptr);
    EXPECT_EQ(masked->images().size(), 1u);
    // The mask's blue value 0x80 becomes alpha, and the colour 40 20 10 (hex) is scaled by 128/255
    // to 20 10 08.
    EXPECT_EQ(pixel_at(*masked, 1, 0, 0), 0x80201008u);
    // A mask whose size differs from the colour image is refused.
    EXPECT_EQ(decode_motion_bitmaps(color, F::solid_png(2, 1, 0xFF000080), 1u << 20, nullptr,
                                    std::nullopt),
              nullptr);

    // 2 columns, 3 frames of 1 × 1: cells 0, 1 | 2, unused. Stored as differences.
    const std::vector<std::uint8_t> stored = {
        10, 20, 30, 40, 1, 2, 3, 4,  // cell 0, cell 1 (delta)
        5,  5,  5,  5,  0, 0, 0, 0,  // cell 2 (delta), padding cell
    };
    const std::string atlas = F::rgba_png(2, 2, stored);
    auto table = decode_motion_bitmaps(atlas, {}, 1u << 20, nullptr, MotionAtlasLayout{1, 1, 2, 3});
    ASSERT_NE(table, nullptr);
    // Adding 127 rounds to the nearest value: 10 at alpha 40 is 400 / 255 = 1.57 and becomes 2.
    auto premultiplied = [](std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
        return a << 24 | ((r * a + 127) / 255) << 16 | ((g * a + 127) / 255) << 8 |
               ((b * a + 127) / 255);
    };
    // Differences add up from cell to cell in straight RGBA, before premultiplying: red goes 10,
    // 10 + 1 = 11, 11 + 5 = 16, and alpha 40, 44, 49.
    EXPECT_EQ(pixel_at(*table, 1, 0, 0), premultiplied(10, 20, 30, 40));
    EXPECT_EQ(pixel_at(*table, 1, 1, 0), premultiplied(11, 22, 33, 44));
    EXPECT_EQ(pixel_at(*table, 1, 0, 1), premultiplied(16, 27, 38, 49));

    // The atlas is 2 × 2 pixels. One column of three frames would need three rows, and two columns
    // of 2-pixel cells a width of 4.
    struct Case {
        const char* name;
        MotionAtlasLayout layout;
    } refused[] = {
        {"three rows needed", {1, 1, 1, 3}},
        {"width not columns times cells", {2, 1, 2, 3}},
        {"no frames", {1, 1, 2, 0}},
        {"65 columns", {1, 1, 65, 3}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_motion_bitmaps(atlas, {}, 1u << 20, nullptr, c.layout), nullptr);
    }
    // A mask cannot be combined with a delta atlas, even where both are accepted alone.
    EXPECT_EQ(decode_motion_bitmaps(atlas, mask, 1u << 20, nullptr, MotionAtlasLayout{1, 1, 2, 3}),
              nullptr);
    // Motion bitmaps have a lower budget ceiling than skin bitmaps: 32 MiB, passed here by one
    // byte.
    EXPECT_EQ(decode_motion_bitmaps(atlas, {}, (32u << 20) + 1, nullptr, std::nullopt), nullptr);
}

}  // namespace
}  // namespace Tesselink::Linux
