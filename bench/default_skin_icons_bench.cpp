// The default skin's icons against the decode they cannot avoid: the numbered,
// rewritten and cut icon table beside one decode of the same 37 sources as they
// are (24-pixel SVGs at 24, so the ratio also shows the cost of drawing at 96),
// and the cloud mark, each with and without an admission.
#include <benchmark/benchmark.h>

#include "skin/builtin_icon_sources.h"
#include "skin/candidate_cloud_icon.h"
#include "skin/default_skin_icons.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace {

using namespace Tesselink;

std::shared_ptr<Skin::ResourceAdmission> admission_for(const benchmark::State& state) {
    return state.range(0) ? std::make_shared<Skin::ResourceAdmission>(256u << 20) : nullptr;
}

void BM_DefaultSkinIcons(benchmark::State& state) {
    const auto admission = admission_for(state);
    for (auto _ : state) {
        auto icons = Linux::make_default_skin_icons(admission);
        if (!icons) state.SkipWithError("no icons");
        benchmark::DoNotOptimize(icons);
    }
}
BENCHMARK(BM_DefaultSkinIcons)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeBuiltinIconSourcesAsTheyAre(benchmark::State& state) {
    const auto admission = admission_for(state);
    Linux::BitmapResources resources;
    std::int32_t id = 1;
    for (const auto& [name, bytes] : Linux::builtin_icon_sources()) {
        if (!name.starts_with("candidate_cloud_")) resources[id++] = bytes;
    }
    for (auto _ : state) {
        auto table = Linux::decode_builtin_icon_resources(resources, 0x4000000, admission, {});
        if (!table) state.SkipWithError("no icons");
        benchmark::DoNotOptimize(table);
    }
}
BENCHMARK(BM_DecodeBuiltinIconSourcesAsTheyAre)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CandidateCloudIcon(benchmark::State& state) {
    const auto admission = admission_for(state);
    for (auto _ : state) {
        std::int32_t id = 0;
        auto icon = Linux::make_candidate_cloud_icon(false, admission, id);
        if (!icon) state.SkipWithError("no cloud icon");
        benchmark::DoNotOptimize(icon);
    }
}
BENCHMARK(BM_CandidateCloudIcon)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
