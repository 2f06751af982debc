#include "common/utf8.h"

#include <benchmark/benchmark.h>

namespace {

void BM_EncodeUtf8Han(benchmark::State& state) {
    const std::u16string text(4096, u'\u4e2d');
    for (auto _ : state) benchmark::DoNotOptimize(Tesselink::Storage::encode_utf8(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_EncodeUtf8Han);

}  // namespace
