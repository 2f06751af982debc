// Stroke normalisation and the recogniser network over fuzzer drawings: canvas,
// strokes and points from the bytes, as raw floats or as small coordinates. Every
// drawing the normalisation accepts must pass the network's own checks, and
// every answer must be ordered candidates with text and finite scores (the
// network runs when the mode byte's bit 5 is set).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "panels/handwriting/recognizer_network.h"
#include "panels/handwriting/stroke_normalizer.h"
#include "tools/handwriting/model_writer.h"

namespace {

using namespace Tesselink::Linux::Handwriting;
namespace Writer = Tesselink::Tools::Handwriting;

const HandwritingModel& model() {
    static const ModelSlot slot = [] {
        ModelSlot parsed;
        std::string reason;
        const std::string bytes = Writer::built_in_model();
        const std::string vocabulary = Writer::built_in_vocabulary();
        if (!parse_model(parsed, {bytes.data(), bytes.size()},
                         {vocabulary.data(), vocabulary.size()}, reason)) {
            __builtin_trap();
        }
        return parsed;
    }();
    return *slot;
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

float raw_float(FuzzReader& in) {
    const std::uint32_t bits = in.u32();
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

// The built-in model is made and parsed once, before the first input, so that its
// cost is no input's timeout.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)model();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    const std::uint8_t mode = in.byte();
    const bool raw = (mode & 1) != 0;
    const float width = (mode & 2) != 0 ? raw_float(in) : static_cast<float>(in.byte() + 1);
    const float height = (mode & 4) != 0 ? raw_float(in) : static_cast<float>(in.byte() + 1);
    std::vector<std::vector<StrokePoint>> strokes(in.byte() % 70);
    float t = 0;
    for (auto& stroke : strokes) {
        const std::size_t count = in.byte() % 64 + ((mode & 8) != 0 ? in.byte() * 32U : 0U);
        for (std::size_t i = 0; i < count && !in.empty(); ++i) {
            StrokePoint point;
            if (raw) {
                point = {raw_float(in), raw_float(in), raw_float(in), false};
            } else {
                t += static_cast<float>(in.byte() % 20);
                point = {static_cast<float>(in.byte()), static_cast<float>(in.byte()), t, false};
            }
            stroke.push_back(point);
        }
        if (!stroke.empty()) stroke.back().pen_up = (mode & 16) == 0 || in.byte() != 0;
    }
    const auto points = normalize_strokes(strokes, width, height);
    if (!points) return 0;
    check(!points->empty() && points->size() <= kMaxRecognizerPoints && points->back().pen_up);
    std::size_t ends = 0;
    for (std::size_t i = 0; i < points->size(); ++i) {
        const StrokePoint& p = (*points)[i];
        ends += p.pen_up;
        check(p.x >= 0 && p.x <= width && p.y >= 0 && p.y <= height);
        if (i > 0) check(p.t >= (*points)[i - 1].t);
    }
    check(ends == strokes.size());
    // The network is slow under the fuzzer's instrumentation: only when asked.
    if ((mode & 32) == 0) return 0;
    std::string reason;
    const auto candidates = run_recognizer(&model(), *points, 20, reason, width, height);
    // A drawing whose times run up to the largest floats may still overflow the
    // time sum; nothing else that normalisation accepts may be refused.
    check(reason.empty() || (reason == kInputInvalid && std::abs(points->back().t) > 1e30F));
    check(candidates.size() <= 20);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        check(!candidates[i].text.empty() && std::isfinite(candidates[i].score));
        if (i > 0) check(candidates[i - 1].score >= candidates[i].score);
    }
    return 0;
}
