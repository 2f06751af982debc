#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "speech/usage_event.h"

namespace {

using namespace Tesselink;

// A candidate-show event of exactly 2048 bytes: sixteen candidates sharing the room
// the other members leave (each well under the 1024-byte text limit).
std::string largest_candidate_show() {
    const std::string head =
        R"({"kind":28,"attributes":{"source_component":"input_method","purpose":"input_evaluation",)"
        R"("session_id":"session-0123456789","composition_id":"42","sequence":"7",)"
        R"("input_revision":"3","timestamp_ms":"1700000000000","snapshot_id":"snapshot-1",)"
        R"("first_index":0,"candidates":[)";
    const std::string tail = "]}}";
    const std::size_t room = 2048 - head.size() - tail.size() - 16 * 3 + 1;  // quotes, commas
    std::string list;
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t length = room / 16 + (i < room % 16 ? 1 : 0);
        if (i) list += ',';
        list += '"' + std::string(length, 'x') + '"';
    }
    return head + list + tail;
}

const std::string& event_text(int which) {
    static const std::string builder = Vemo::asr_polish_duration_event(1500);
    static const std::string largest = largest_candidate_show();
    return which == 0 ? builder : largest;
}

// Argument 0: the builder's polish wait event; 1: a 2048-byte kind-28 event.
// Budget: under 50 µs each.
void BM_SanitizeEvent(benchmark::State& state) {
    const std::string& text = event_text(static_cast<int>(state.range(0)));
    if (!Vemo::sanitize_event(text, "linux", "x86_64")) state.SkipWithError("refused");
    for (auto _ : state) {
        auto record = Vemo::sanitize_event(text, "linux", "x86_64");
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SanitizeEvent)->Arg(0)->Arg(1);

// The library's own strict parse of the same texts, without the checks.
void BM_StrictJsonParse(benchmark::State& state) {
    const std::string& text = event_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text, nullptr, false, false);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictJsonParse)->Arg(0)->Arg(1);

}  // namespace
