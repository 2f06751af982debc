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
#include "skin/tests/support/skin_package.h"

namespace {

using namespace Tesselink;
namespace Fx = Skin::Fixtures;

const std::shared_ptr<const Skin::SkinSnapshot>& snapshot() {
    static const auto value = [] {
        auto archive =
            Skin::admit_skin_bytes(Fx::forty_image_skin_package().container(), 0, nullptr);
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
    for (const auto& resource : Fx::forty_image_skin_package().resources()) {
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
