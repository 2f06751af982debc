#include <benchmark/benchmark.h>

#include <array>

#include "skin/candidate_layout_metrics.h"
#include "skin/candidate_records.h"
#include "skin/tests/support/candidate_record_writer.h"

namespace {

using namespace Tesselink;

// The full record parse of one skin variant, as skin preparation runs it: the
// schemas, the four split layouts and the metrics of every layout kind.
// Argument: 1 keeps element bytes (as copies), 0 only points into them.
void BM_CandidateRecordsOfOneVariant(benchmark::State& state) {
    const auto resources = Skin::Fixtures::sample_candidate_resources();
    Linux::ResourceView view = resources.view();
    view.keep_raw = state.range(0) != 0;
    const auto decoders = Linux::make_text_decoders();
    for (auto _ : state) {
        Skin::CandidateRecords records;
        Linux::parse_candidate_schemas(view, &records, decoders);
        std::array<Skin::CandidateSplitRecords, 4> splits;
        for (int i = 0; i < 4; ++i) {
            Linux::read_candidate_split_records(view, i % 2 == 0, &splits[i], i >= 2, decoders);
        }
        auto horizontal = Linux::make_layout_metrics(records, false);
        auto vertical = Linux::make_layout_metrics(records, true);
        benchmark::DoNotOptimize(horizontal);
        benchmark::DoNotOptimize(vertical);
        for (const auto& split : splits) {
            auto metrics = Linux::make_split_layout_metrics(records, split);
            benchmark::DoNotOptimize(metrics);
        }
    }
}
BENCHMARK(BM_CandidateRecordsOfOneVariant)->Arg(0)->Arg(1);

}  // namespace
