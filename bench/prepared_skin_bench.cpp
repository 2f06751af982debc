// Preparing a package skin against the decode it cannot avoid: make_prepared_skin
// of a package that shows 40 images (layouts, toolbar icons, split windows) beside
// decode_bitmap_resources of the same 40 images alone. The difference is the
// cost of the records, the toolbar, the layout skins and the built-in icons.
#include <benchmark/benchmark.h>

#include <vector>

#include "skin/native_bitmaps.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_file.h"
#include "skin/skin_snapshot.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/skin_package.h"

namespace {

using namespace Tesselink;
namespace Fx = Skin::Fixtures;

// The minimal package with its split windows (18 images) and 22 more image items
// in the horizontal layout, every image drawn as skin art.
const Fx::SkinPackage& package() {
    static const Fx::SkinPackage value = [] {
        Fx::SkinPackage p = Fx::minimal_skin_package(true);
        std::vector<Fx::DirectoryElement> items;
        for (std::uint16_t i = 0; i < 22; ++i) {
            const std::int32_t image = 100 + i;
            items.emplace_back(i, 14, Fx::item_element({0, 4, 4, 24, 24}, image));
            p.image(static_cast<std::uint16_t>(image), {});
        }
        p.data(0, Fx::candidate_layout(9, items));
        const int sizes[][2] = {{24, 24},  {32, 32},  {48, 48}, {64, 22},
                                {120, 36}, {356, 94}, {90, 30}, {16, 16}};
        int seed = 0;
        for (auto& resource : p.resources()) {
            if (resource.kind == 0) continue;
            const auto& size = sizes[seed % 8];
            if (resource.id == 61) {
                resource.data = Fx::skin_art_png(302, 32, seed);
            } else if (resource.id >= 62 && resource.id <= 72) {
                resource.data = Fx::skin_art_png(20, 20, seed);
            } else {
                resource.data = Fx::skin_art_png(size[0], size[1], seed);
            }
            ++seed;
        }
        return p;
    }();
    return value;
}

const std::shared_ptr<const Skin::SkinSnapshot>& snapshot() {
    static const auto value = [] {
        auto archive = Skin::admit_skin_bytes(package().container(), 0, nullptr);
        return Linux::assemble_skin_snapshot(std::move(*archive), false,
                                             Linux::make_text_decoders());
    }();
    return value;
}

void BM_PrepareFortyImageSkin(benchmark::State& state) {
    const auto decoders = Linux::make_text_decoders();
    auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
    for (auto _ : state) {
        std::string error;
        auto skin = Linux::make_prepared_skin(snapshot(), decoders, &error, admission);
        if (!skin || skin->images->images().size() != 40) state.SkipWithError("preparation failed");
        benchmark::DoNotOptimize(skin);
    }
}
BENCHMARK(BM_PrepareFortyImageSkin)->Unit(benchmark::kMillisecond);

void BM_DecodeTheSameFortyImages(benchmark::State& state) {
    Linux::BitmapResources resources;
    for (const auto& resource : package().resources()) {
        if (resource.kind != 0) resources[resource.id] = resource.data;
    }
    if (resources.size() != 40) state.SkipWithError("not forty images");
    auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
    for (auto _ : state) {
        auto table =
            Linux::decode_bitmap_resources(resources, Linux::kPreparedDecodeBudget, admission, {});
        if (!table) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_DecodeTheSameFortyImages)->Unit(benchmark::kMillisecond);

}  // namespace
