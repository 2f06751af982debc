// The built-in default skin, with and without an admission, beside admitting the
// embedded theme archive (the palette read an admitted build repeats every time);
// BM_DefaultSkinIcons in the same binary is the icon table it is built on.
#include <benchmark/benchmark.h>

#include <string>

#include "skin/builtin_skin_archive.h"
#include "skin/default_prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_file.h"

namespace {

using namespace Tesselink;

std::shared_ptr<Skin::ResourceAdmission> admission_for(const benchmark::State& state) {
    return state.range(0) ? std::make_shared<Skin::ResourceAdmission>(256u << 20) : nullptr;
}

void BM_DefaultPreparedSkin(benchmark::State& state) {
    const auto admission = admission_for(state);
    for (auto _ : state) {
        std::shared_ptr<Linux::PreparedNativeSkin> slot;
        auto skin = Linux::make_default_prepared_skin(slot, false, nullptr,
                                                      std::shared_ptr(admission), false);
        if (!skin) state.SkipWithError("no default skin");
        benchmark::DoNotOptimize(skin);
    }
}
BENCHMARK(BM_DefaultPreparedSkin)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AdmitBuiltinSkinArchive(benchmark::State& state) {
    for (auto _ : state) {
        auto archive =
            Skin::admit_skin_bytes(std::string(Linux::builtin_skin_archive()), 0, nullptr);
        if (!archive) state.SkipWithError("archive refused");
        benchmark::DoNotOptimize(archive);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(Linux::builtin_skin_archive().size()));
}
BENCHMARK(BM_AdmitBuiltinSkinArchive)->Unit(benchmark::kMicrosecond);

}  // namespace
