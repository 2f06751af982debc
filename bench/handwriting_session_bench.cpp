// The handwriting session at full ink (64 strokes, 8192 points): building the
// recognition request, and a burst of withdraw and submit to the worker as the
// panel sends it after every stroke, beside a plain copy of the same strokes.

#include <benchmark/benchmark.h>

#include "panels/handwriting/panel_session.h"
#include "panels/handwriting/recognizer_worker.h"

namespace {

using namespace Tesselink::Linux::Handwriting;
using namespace std::chrono_literals;

Identity identity_of(std::uint8_t value) {
    Identity id{};
    id[15] = value;
    return id;
}

// A prepared session holding 64 strokes of 128 points.
PanelSession full_session() {
    PanelSession session(identity_of(1));
    (void)session.begin({identity_of(7), 1, true},
                        {"model", std::string(64, 'a'), std::string(64, 'b'), "features"}, 800,
                        600);
    (void)session.apply_prepared(session.key, true);
    float t = 0;
    for (int s = 0; s < 64; ++s) {
        (void)session.pen_down(1, {10, 10 + static_cast<float>(s) * 9, t, false});
        for (int i = 1; i < 127; ++i) {
            (void)session.pen_move(1, {10 + static_cast<float>(i) * 6,
                                       10 + static_cast<float>(s) * 9, t += 10, false});
        }
        (void)session.pen_up(1, {790, 10 + static_cast<float>(s) * 9, t += 10, false});
    }
    return session;
}

void BM_HandwritingMakeRecognitionRequest(benchmark::State& state) {
    const PanelSession session = full_session();
    if (session.total_points() != 8192) state.SkipWithError("the session is not at full ink");
    for (auto _ : state) {
        auto request = session.make_recognition_request();
        benchmark::DoNotOptimize(request);
    }
}
BENCHMARK(BM_HandwritingMakeRecognitionRequest)->Unit(benchmark::kMicrosecond);

void BM_HandwritingPlainStrokeCopy(benchmark::State& state) {
    const PanelSession session = full_session();
    for (auto _ : state) {
        auto copy = session.strokes;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_HandwritingPlainStrokeCopy)->Unit(benchmark::kMicrosecond);

// No backend ever loads, so the worker only stores and drops the requests.
void BM_HandwritingSubmitWithdrawBurst(benchmark::State& state) {
    PanelSession session = full_session();
    Worker worker([] { return std::unique_ptr<RecognitionBackend>(); }, {300ms, 60000ms});
    worker.open(session.key);
    SessionKey key = session.key;
    for (auto _ : state) {
        ++key.stroke_revision;
        if (!worker.withdraw(key)) state.SkipWithError("withdraw refused");
        auto request = session.make_recognition_request();
        request->key = key;
        if (!worker.submit(std::move(*request))) state.SkipWithError("submit refused");
    }
}
BENCHMARK(BM_HandwritingSubmitWithdrawBurst)->Unit(benchmark::kMicrosecond);

}  // namespace
