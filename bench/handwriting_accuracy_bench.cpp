// The trained handwriting recogniser beside Zinnia, an open-source online recogniser
// with its Simplified Chinese model, on the same held-out drawings in one run: how
// often the drawn character is the first and among the ten ranked candidates. The
// sets: GB 2312 level 1 and level 2 by the training's normal writer, level 1 by the
// other writer and by the mouse writer (seeds 1 to 5, never used in training), level
// 1 by the second writer, a writer model made apart from the training's, and the
// characters written with a mouse on the real panel and recorded as it received them,
// which no stroke outline made: the tuning part (data/handwriting/hand-drawn.txt), on
// which the lean towards common characters was chosen, and the held-out part
// (hand-drawn-held-out.txt), on which nothing was. Zinnia gets each drawing's ink
// scaled into its square box, as its users feed it; it is counted on the characters its model
// covers. Also how long one character takes, normalisation plus recognition.

#include <benchmark/benchmark.h>
#include <zinnia.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/bench_statistics.h"
#include "panels/handwriting/panel_session.h"
#include "panels/handwriting/recognition_backend.h"
#include "panels/handwriting/stroke_normalizer.h"
#include "tools/handwriting/hand_drawn.h"
#include "tools/handwriting/measuring.h"
#include "tools/handwriting/second_writer.h"
#include "tools/handwriting/synth.h"

namespace {

using namespace Tesselink::Linux::Handwriting;
namespace Synth = Tesselink::Tools::Handwriting;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kModelDir =
    std::filesystem::path(TESSELINK_BUILD_DIR) / "Tesselink" / "handwriting";
constexpr const char* kZinniaModel = "/usr/share/tegaki/models/zinnia/handwriting-zh_CN.model";
constexpr std::uint64_t kHeldOutSeeds = 5;  // seeds 1 to 5
constexpr std::size_t kRanked = 10;
constexpr unsigned kWorkers = 4;
// Zinnia's square box: the side its tools and the tegaki models draw in.
constexpr double kZinniaBox = 300.0;

using Strokes = std::vector<std::vector<StrokePoint>>;

const std::vector<Synth::CharacterStrokes>& medians() {
    static const auto characters = Synth::read_medians(TESSELINK_MEDIANS_FILE);
    if (!characters) std::abort();
    return *characters;
}

std::unique_ptr<RecognitionBackend> loaded_backend() {
    auto backend =
        make_backend_factory(kModelDir / "hw_handwriting.onnx", kModelDir / "vocab_hz.txt")();
    if (backend->load(Tesselink::Linux::fixed_model_info()) != RecognitionStatus::ok) std::abort();
    return backend;
}

// The ranked candidates the panel would show, best first.
std::vector<std::string> ours(RecognitionBackend& backend, const Strokes& strokes) {
    auto points = normalize_strokes(strokes, Synth::kCanvasWidth, Synth::kCanvasHeight);
    if (!points) return {};
    const RecognitionResult result =
        backend.recognize({{}, std::move(*points), Synth::kCanvasWidth, Synth::kCanvasHeight});
    const auto ranked = rank_candidates(result.candidates);
    std::vector<std::string> texts;
    if (ranked) {
        for (const Candidate& c : *ranked) texts.push_back(c.text);
    }
    return texts;
}

struct Zinnia {
    zinnia_recognizer_t* recognizer = zinnia_recognizer_new();
    zinnia_character_t* character = zinnia_character_new();
    bool open = false;

    Zinnia() { open = zinnia_recognizer_open(recognizer, kZinniaModel) != 0; }
    ~Zinnia() {
        zinnia_character_destroy(character);
        zinnia_recognizer_destroy(recognizer);
    }
    Zinnia(const Zinnia&) = delete;
    Zinnia& operator=(const Zinnia&) = delete;

    std::unordered_set<std::string> covered() const {
        std::unordered_set<std::string> out;
        for (std::size_t i = 0; i < zinnia_recognizer_size(recognizer); ++i) {
            out.insert(zinnia_recognizer_value(recognizer, i));
        }
        return out;
    }

    // The ink scaled into the square box, its longer side filling it, centred.
    std::vector<std::string> classify(const Strokes& strokes) {
        double left = 1e9;
        double top = 1e9;
        double right = -1e9;
        double bottom = -1e9;
        for (const auto& stroke : strokes) {
            for (const StrokePoint& p : stroke) {
                left = std::min(left, double{p.x});
                right = std::max(right, double{p.x});
                top = std::min(top, double{p.y});
                bottom = std::max(bottom, double{p.y});
            }
        }
        const double side = std::max({right - left, bottom - top, 1.0});
        const double scale = (kZinniaBox - 1.0) / side;
        const double dx = (kZinniaBox - 1.0 - (right - left) * scale) / 2.0;
        const double dy = (kZinniaBox - 1.0 - (bottom - top) * scale) / 2.0;
        zinnia_character_clear(character);
        zinnia_character_set_width(character, static_cast<std::size_t>(kZinniaBox));
        zinnia_character_set_height(character, static_cast<std::size_t>(kZinniaBox));
        for (std::size_t s = 0; s < strokes.size(); ++s) {
            for (const StrokePoint& p : strokes[s]) {
                zinnia_character_add(character, s,
                                     static_cast<int>(std::lround(dx + (p.x - left) * scale)),
                                     static_cast<int>(std::lround(dy + (p.y - top) * scale)));
            }
        }
        std::vector<std::string> texts;
        zinnia_result_t* result = zinnia_recognizer_classify(recognizer, character, kRanked);
        if (result == nullptr) return texts;
        for (std::size_t i = 0; i < zinnia_result_size(result); ++i) {
            texts.emplace_back(zinnia_result_value(result, i));
        }
        zinnia_result_destroy(result);
        return texts;
    }
};

struct Tally {
    std::size_t drawings = 0;
    std::size_t first = 0;
    std::size_t ranked = 0;

    void add(const std::vector<std::string>& texts, const std::string& expected) {
        ++drawings;
        const auto found = std::find(texts.begin(), texts.end(), expected);
        first += !texts.empty() && texts.front() == expected ? 1 : 0;
        ranked +=
            found != texts.end() && found - texts.begin() < static_cast<long>(kRanked) ? 1 : 0;
    }
    void merge(const Tally& other) {
        drawings += other.drawings;
        first += other.first;
        ranked += other.ranked;
    }
    double top1() const { return drawings ? static_cast<double>(first) / drawings : 0.0; }
    double top10() const { return drawings ? static_cast<double>(ranked) / drawings : 0.0; }
};

// Tallies of ours and Zinnia's on a set of drawings.
struct Measured {
    Tally ours;
    Tally zinnia;
};

// One held-out drawing: the character it shows and its strokes.
struct Drawing {
    std::string text;
    Strokes strokes;
};

// Measures `drawings` on the workers.
Measured measure(const std::vector<Drawing>& drawings) {
    Measured total;
    std::mutex mutex;
    Synth::share_out(drawings.size(), kWorkers, "hw-accuracy", [&](const auto& take) {
        auto backend = loaded_backend();
        Zinnia zinnia;
        const auto covered = zinnia.covered();
        Measured mine;
        for (std::size_t i; take(i);) {
            const Drawing& d = drawings[i];
            mine.ours.add(ours(*backend, d.strokes), d.text);
            if (zinnia.open && covered.contains(d.text)) {
                mine.zinnia.add(zinnia.classify(d.strokes), d.text);
            }
        }
        std::lock_guard lock(mutex);
        total.ours.merge(mine.ours);
        total.zinnia.merge(mine.zinnia);
    });
    return total;
}

using Writer = std::function<Strokes(const Synth::CharacterStrokes&, std::uint64_t)>;

// The held-out seeds of every character of `level` (0: the characters in `only`).
std::vector<Drawing> written(int level, const Writer& writer,
                             const std::vector<std::string>& only = {}) {
    std::vector<Drawing> drawings;
    for (const auto& c : medians()) {
        const bool wanted = level != 0 ? c.level == level
                                       : std::find(only.begin(), only.end(), c.text) != only.end();
        if (!wanted) continue;
        for (std::uint64_t seed = 1; seed <= kHeldOutSeeds; ++seed) {
            drawings.push_back({c.text, writer(c, seed)});
        }
    }
    return drawings;
}

Writer by(const Synth::WriterStyle& style) {
    return [style](const Synth::CharacterStrokes& c, std::uint64_t seed) {
        return Synth::synthesize(c, style, seed);
    };
}

// The characters written with a mouse on the panel, as it received them.
std::vector<Drawing> hand_drawn(const char* file) {
    const auto characters = Synth::read_hand_drawn(file);
    if (!characters || characters->empty()) std::abort();
    std::vector<Drawing> drawings;
    for (const Synth::HandDrawnCharacter& c : *characters) drawings.push_back({c.text, c.strokes});
    return drawings;
}

// Counters in per cent, per set: ours and Zinnia's top-1 and top-10, and the count
// of drawings.
void BM_HandwritingAccuracy(benchmark::State& state) {
    struct Set {
        const char* name;
        std::function<std::vector<Drawing>()> drawings;
    };
    const Set sets[] = {
        {"level1", [] { return written(1, by(Synth::normal_writer())); }},
        {"level2", [] { return written(2, by(Synth::normal_writer())); }},
        {"other_level1", [] { return written(1, by(Synth::other_writer())); }},
        {"mouse_level1", [] { return written(1, by(Synth::mouse_writer())); }},
        {"mouse_basic8",
         [] { return written(0, by(Synth::mouse_writer()), Synth::kGoalCharacters); }},
        {"second_level1", [] { return written(1, Synth::second_writer); }},
        {"hand_drawn_tuning", [] { return hand_drawn(TESSELINK_HAND_DRAWN_FILE); }},
        {"hand_drawn_held_out", [] { return hand_drawn(TESSELINK_HAND_DRAWN_HELD_OUT_FILE); }},
    };
    for (auto _ : state) {
        for (const Set& set : sets) {
            const Measured m = measure(set.drawings());
            const std::string name = set.name;
            state.counters[name + "_top1"] = 100 * m.ours.top1();
            state.counters[name + "_top10"] = 100 * m.ours.top10();
            state.counters[name + "_zinnia_top1"] = 100 * m.zinnia.top1();
            state.counters[name + "_zinnia_top10"] = 100 * m.zinnia.top10();
            state.counters[name + "_zinnia_drawings"] = static_cast<double>(m.zinnia.drawings);
            state.counters[name + "_drawings"] = static_cast<double>(m.ours.drawings);
        }
    }
}
BENCHMARK(BM_HandwritingAccuracy)
    ->Name("HandwritingAccuracy")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The calling thread's CPU time in ms: on a busy machine the wall time also
// counts the time other programs held the core.
double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Counters in ms, one thread: normalisation plus recognition of one held-out
// level 1 drawing (every seventh character, seeds 1 to 5), median and p99 of the
// wall time and of the thread's CPU time, and Zinnia's classification of the
// same drawings with the ratio of the medians.
void BM_HandwritingTime(benchmark::State& state) {
    auto backend = loaded_backend();
    Zinnia zinnia;
    std::vector<Strokes> drawings;
    std::size_t level_one = 0;
    for (const auto& c : medians()) {
        if (c.level != 1 || level_one++ % 7 != 0) continue;
        for (std::uint64_t seed = 1; seed <= kHeldOutSeeds; ++seed) {
            drawings.push_back(Synth::synthesize(c, Synth::normal_writer(), seed));
        }
    }
    std::vector<double> ours_ms;
    std::vector<double> ours_cpu_ms;
    std::vector<double> zinnia_ms;
    std::vector<double> zinnia_cpu_ms;
    for (auto _ : state) {
        for (const Strokes& strokes : drawings) {
            auto start = Clock::now();
            double cpu = thread_cpu_ms();
            benchmark::DoNotOptimize(ours(*backend, strokes));
            ours_cpu_ms.push_back(thread_cpu_ms() - cpu);
            ours_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (!zinnia.open) continue;
            start = Clock::now();
            cpu = thread_cpu_ms();
            benchmark::DoNotOptimize(zinnia.classify(strokes));
            zinnia_cpu_ms.push_back(thread_cpu_ms() - cpu);
            zinnia_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    state.counters["cpu_median_ms"] = Tesselink::Bench::percentile(ours_cpu_ms, 0.5);
    state.counters["cpu_p99_ms"] = Tesselink::Bench::p99(ours_cpu_ms);
    state.counters["zinnia_cpu_median_ms"] = Tesselink::Bench::percentile(zinnia_cpu_ms, 0.5);
    state.counters["zinnia_cpu_p99_ms"] = Tesselink::Bench::p99(zinnia_cpu_ms);
    const double median = Tesselink::Bench::percentile(ours_ms, 0.5);
    const double zinnia_median = Tesselink::Bench::percentile(zinnia_ms, 0.5);
    state.counters["median_ms"] = median;
    state.counters["p99_ms"] = Tesselink::Bench::p99(ours_ms);
    state.counters["zinnia_median_ms"] = zinnia_median;
    state.counters["zinnia_p99_ms"] = Tesselink::Bench::p99(zinnia_ms);
    state.counters["x_zinnia_median"] = zinnia_median > 0 ? median / zinnia_median : 0.0;
    state.counters["drawings"] = static_cast<double>(drawings.size());
}
BENCHMARK(BM_HandwritingTime)->Name("HandwritingTime")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
