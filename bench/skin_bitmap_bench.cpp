// Skin images against the work they cannot avoid: 40 skin-sized PNGs through
// decode_bitmap_resources beside gdk-pixbuf's own decode of the same bytes; a
// 356 × 94 nine-slice drawn at scales 1 and 2 beside one cairo_paint of a
// surface of the same size; a tinted 24 × 24 icon at scale 2 beside one
// cairo_mask of it. The ratio of each pair is the cost of our own checks,
// conversion and rendering.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>
#include <vector>

#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"

namespace {

using namespace Tesselink;

// Skin-art PNGs in sizes from icons to panels.
const std::vector<std::string>& skin_pngs() {
    // Encoded once, on the first call, and kept for the whole run, so both decode benchmarks read
    // the same bytes.
    static const std::vector<std::string> pngs = [] {
        const int sizes[][2] = {{24, 24},  {32, 32},  {48, 48}, {64, 22},
                                {120, 36}, {356, 94}, {90, 30}, {16, 16}};
        std::vector<std::string> out;
        // The eight sizes come round five times, while i itself goes into each image. For example
        // i = 13 takes sizes[5], a 356 × 94 panel.
        for (int i = 0; i < 40; ++i)
            out.push_back(Skin::Fixtures::skin_art_png(sizes[i % 8][0], sizes[i % 8][1], i));
        return out;
    }();
    return pngs;
}

void BM_DecodeSkinBitmaps(benchmark::State& state) {
    Linux::BitmapResources resources;
    // Filling the table here also makes the first call to skin_pngs, so encoding the PNGs stays
    // out of this benchmark's timed loop. The ids are the indexes 0 to 39.
    for (std::size_t i = 0; i < skin_pngs().size(); ++i)
        resources[std::int32_t(i)] = skin_pngs()[i];
    auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
    for (auto _ : state) {
        // The table goes out of scope at the end of each pass, so releasing the decoded images is
        // part of the measured time.
        auto table = Linux::decode_bitmap_resources(resources, 64u << 20, admission, {});
        if (!table) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_DecodeSkinBitmaps)->Unit(benchmark::kMicrosecond);

void BM_GdkPixbufFromStream(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& png : skin_pngs()) {
            // With a null destroy function the stream neither copies nor frees the bytes. They
            // outlive it because skin_pngs keeps them in a static.
            GInputStream* stream =
                g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
            if (pixbuf == nullptr) state.SkipWithError("decode failed");
            benchmark::DoNotOptimize(pixbuf);
            if (pixbuf != nullptr) g_object_unref(pixbuf);
            // Reading does not take over the stream, so it has a reference of its own to drop,
            // whether or not a pixbuf came back.
            g_object_unref(stream);
        }
    }
}
BENCHMARK(BM_GdkPixbufFromStream)->Unit(benchmark::kMicrosecond);

const Linux::NativeBitmaps& panel() {
    // Decoded once, with the panel as image 1 and the icon as image 2; the draw benchmarks use
    // these ids. The encoded strings are static too, so they stay valid whatever the table keeps
    // of them.
    static const auto table = [] {
        static const std::string png = Skin::Fixtures::skin_art_png(356, 94, 3);
        static const std::string icon = Skin::Fixtures::png_from_argb(24, 24, [] {
            std::vector<std::uint32_t> pixels(24 * 24);
            // An opaque black disc on a clear ground. 11.5 is the middle of the indexes 0 to 23,
            // so pixel (11, 2) at distance 9.51 is filled and (11, 1) at 10.51 is not.
            for (int y = 0; y < 24; ++y) {
                for (int x = 0; x < 24; ++x)
                    pixels[y * 24 + x] = std::hypot(x - 11.5, y - 11.5) < 10 ? 0xFF000000 : 0;
            }
            return pixels;
        }());
        return Linux::decode_bitmap_resources({{1, png}, {2, icon}}, 64u << 20, nullptr, {});
    }();
    return *table;
}

// A surface with content, so that cairo cannot skip it as clear.
cairo_surface_t* filled_surface(int width, int height) {
    // The caller owns the returned surface and has to destroy it. Destroying the context below
    // drops only the context's own reference.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 0.3, 0.5, 0.7, 0.8);
    cairo_paint(cr);
    cairo_destroy(cr);
    return surface;
}

// An image surface of the panel's size at a given scale, with a context that draws in unscaled
// units. At scale 2 it has 712 × 188 pixels; ceil keeps the last partly covered pixel at a
// fractional scale.
struct Target {
    explicit Target(double scale)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(std::ceil(356 * scale)),
                                             int(std::ceil(94 * scale)))),
          cr(cairo_create(surface)) {
        cairo_scale(cr, scale, scale);
    }
    ~Target() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Declared before cr because members are initialised in this order and cr is created from the
    // surface.
    cairo_surface_t* surface;
    cairo_t* cr;
};

void BM_DrawSliced(benchmark::State& state) {
    // Benchmark arguments are integers, so they carry twice the scale: 2 gives 1.0 and 4 gives
    // 2.0.
    const double scale = double(state.range(0)) / 2;
    Target target(scale);
    Linux::BitmapPlacement placement;
    placement.x1 = 356;
    placement.y1 = 94;
    placement.image = 1;
    placement.sliced = true;
    placement.nearest = false;
    // The fixed edges take 48 of the 356 units across and 32 of the 94 down, which leaves a middle
    // of 308 × 62.
    placement.slice_left = placement.slice_right = 24;
    placement.slice_top = placement.slice_bottom = 16;
    for (auto _ : state) {
        if (!panel().draw_sliced(target.cr, placement)) state.SkipWithError("draw failed");
        // Finishes any pending drawing within the pass that caused it; the cairo baselines do the
        // same.
        cairo_surface_flush(target.surface);
    }
}
BENCHMARK(BM_DrawSliced)->Arg(2)->Arg(4)->ArgName("scale_x2")->Unit(benchmark::kMicrosecond);

void BM_CairoPaintSameSize(benchmark::State& state) {
    const double scale = double(state.range(0)) / 2;
    Target target(scale);
    // Undoes the scale set by Target. The source already has the scaled size, so this paints pixel
    // for pixel without resampling.
    cairo_identity_matrix(target.cr);
    cairo_surface_t* source =
        filled_surface(int(std::ceil(356 * scale)), int(std::ceil(94 * scale)));
    for (auto _ : state) {
        cairo_set_source_surface(target.cr, source, 0, 0);
        cairo_paint(target.cr);
        cairo_surface_flush(target.surface);
    }
    cairo_surface_destroy(source);
}
BENCHMARK(BM_CairoPaintSameSize)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("scale_x2")
    ->Unit(benchmark::kMicrosecond);

void BM_DrawTintedIcon(benchmark::State& state) {
    Target target(2);
    for (auto _ : state) {
        // At scale 2 the corners (4, 4) and (28, 28) land on device pixels 8 and 56, the same 48 ×
        // 48 area that BM_CairoMaskIcon covers. The tint matches as well: 0x33, 0x66 and 0xCC over
        // 255 are 0.2, 0.4 and 0.8.
        if (!panel().draw_tinted(target.cr, 2, 1, 1, 0, {{4, 4}, {28, 28}}, 2, 0xFF3366CC)) {
            state.SkipWithError("draw failed");
        }
        cairo_surface_flush(target.surface);
    }
}
BENCHMARK(BM_DrawTintedIcon)->Unit(benchmark::kMicrosecond);

void BM_CairoMaskIcon(benchmark::State& state) {
    Target target(2);
    cairo_surface_t* icon = filled_surface(48, 48);
    for (auto _ : state) {
        cairo_set_source_rgb(target.cr, 0.2, 0.4, 0.8);
        // The context still has Target's scale of 2 on the first pass. The mask is 48 × 48 device
        // pixels already, so it is placed at (8, 8) without scaling.
        cairo_identity_matrix(target.cr);
        cairo_mask_surface(target.cr, icon, 8, 8);
        cairo_surface_flush(target.surface);
    }
    cairo_surface_destroy(icon);
}
BENCHMARK(BM_CairoMaskIcon)->Unit(benchmark::kMicrosecond);

}  // namespace
