// The handwriting panel at full ink (64 strokes, 8192 points): its frame, and one
// pointer move of a stroke in progress near the ink limit, beside a plain copy of
// the same ink.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "panels/handwriting/native_handwriting_panel.h"

namespace {

using namespace Tesselink::Linux;
using namespace std::chrono_literals;

// Loads at once and finds nothing, so the panel keeps taking ink.
class EmptyBackend final : public Handwriting::RecognitionBackend {
public:
    Handwriting::RecognitionStatus load(const Handwriting::ModelInfo&) override {
        return Handwriting::RecognitionStatus::ok;
    }
    Handwriting::RecognitionResult recognize(const Handwriting::RecognitionInput&) override {
        return {};
    }
    void unload() override {}
};

struct Panel {
    Panel()
        : panel(0x0123456789abcdefULL, 0x0fedcba987654321ULL, fixed_model_info(),
                [] { return std::make_unique<EmptyBackend>(); }, {300ms, 60000ms}) {
        Handwriting::Identity target{};
        target[0] = 7;
        if (!panel.open({target, 1, 1}, 1, alive, now, false, 1.0)) return;
        for (int i = 0; i < 20000 && panel.session().state == Handwriting::SessionState::preparing;
             ++i) {
            std::this_thread::sleep_for(100us);
            (void)panel.poll(now);
        }
    }

    NativePanelAction send(std::uint32_t kind, double x, double y) {
        const NativePanelFrame& frame = shown;
        NativePanelEvent event;
        event.kind = kind;
        event.panel_generation = frame.panel_generation;
        event.panel_revision = frame.panel_revision;
        event.x = x;
        event.y = y;
        event.time = ++now;
        return panel.handle_event(event);
    }

    // `strokes` finished strokes of 128 points across the canvas, one row each.
    void draw(int strokes) {
        for (int s = 0; s < strokes; ++s) {
            const double y = 60 + s * 3;
            shown = panel.view();
            (void)send(NativePanelEvent::kPointerPress, 82, y);
            for (int i = 1; i < 127; ++i)
                (void)send(NativePanelEvent::kPointerMotion, 82 + i * 2, y);
            (void)send(NativePanelEvent::kPointerRelease, 338, y);
        }
        shown = panel.view();
    }

    SharedFlag alive = make_shared_flag(true);
    std::uint64_t now = 1000;
    NativeHandwritingPanel panel;
    NativePanelFrame shown;
};

void BM_HandwritingPanelViewAtFullInk(benchmark::State& state) {
    Panel p;
    p.draw(64);
    if (p.panel.session().total_points() != 8192) state.SkipWithError("not at full ink");
    for (auto _ : state) {
        NativePanelFrame frame = p.panel.view();
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_HandwritingPanelViewAtFullInk)->Unit(benchmark::kMicrosecond);

// 62 strokes drawn and a stroke begun: each move adds one point, up to the limit.
void BM_HandwritingPanelPointerMove(benchmark::State& state) {
    Panel p;
    p.draw(62);
    (void)p.send(NativePanelEvent::kPointerPress, 82, 250);
    p.shown = p.panel.view();
    double x = 82;
    for (auto _ : state) {
        x += 0.5;
        NativePanelAction action = p.send(NativePanelEvent::kPointerMotion, x, 250);
        benchmark::DoNotOptimize(action);
    }
    if (p.panel.session().total_points() !=
        7936 + 1 + static_cast<std::uint64_t>(state.iterations())) {
        state.SkipWithError("a move was refused");
    }
}
BENCHMARK(BM_HandwritingPanelPointerMove)->Iterations(250)->Unit(benchmark::kMicrosecond);

void BM_HandwritingPanelInkCopy(benchmark::State& state) {
    Panel p;
    p.draw(64);
    for (auto _ : state) {
        auto copy = p.panel.session().strokes;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_HandwritingPanelInkCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
