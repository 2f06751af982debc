// hw-measure WEIGHTS MEDIANS FREQUENCIES TUNING [HELD_OUT] [--leans A,B,...]
// Chooses the model's lean towards common characters and measures it. For each
// lean weight (0, 0.2, ... 1.2 by default) the trained WEIGHTS are expanded with
// that lean and recognise, as the panel ranks them, the mouse-drawn characters of
// TUNING (data/handwriting/hand-drawn.txt) and synthetic drawings: every seventh
// character by the normal, the other and the mouse writer, seeds 6 and 7, which
// neither training nor the benchmark draws. It prints per lean how often the drawn
// character comes first and among the ten shown, in all and for each of 一 二 三 十
// 口 人 大 中, then the chosen lean: the most first places on TUNING among the leans
// whose synthetic first places are within one point of the best lean's there.
// HELD_OUT (data/handwriting/hand-drawn-held-out.txt) is only measured, never
// chosen on. With --flips it then lists the drawings of TUNING whose first
// candidate the chosen lean changed from that of no lean, by their place among the
// file's drawings of their character; with --list every drawing of TUNING with its
// first six candidates under the chosen lean.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/stderr_line.h"
#include "panels/handwriting/handwriting_model.h"
#include "panels/handwriting/panel_session.h"
#include "panels/handwriting/recognizer_network.h"
#include "panels/handwriting/stroke_normalizer.h"
#include "tools/handwriting/hand_drawn.h"
#include "tools/handwriting/measuring.h"
#include "tools/handwriting/model_writer.h"
#include "tools/handwriting/synth.h"
#include "tools/handwriting/trained_model.h"

namespace {

using namespace Tesselink::Tools::Handwriting;
namespace Recogniser = Tesselink::Linux::Handwriting;

constexpr unsigned kWorkers = 4;
constexpr std::size_t kShown = 10;
constexpr double kSyntheticSlack = 1.0;  // points of per cent

struct Drawing {
    std::string text;
    std::vector<std::vector<Recogniser::StrokePoint>> strokes;
};

struct Tally {
    std::size_t drawings = 0;
    std::size_t first = 0;
    std::size_t shown = 0;
    std::map<std::string, std::pair<std::size_t, std::size_t>> basic;  // first, drawings

    [[nodiscard]] double first_share() const {
        return drawings ? 100.0 * static_cast<double>(first) / static_cast<double>(drawings) : 0.0;
    }
};

// The ranked texts the panel would show, best first.
std::vector<std::string> recognise(const Recogniser::HandwritingModel& model,
                                   const Drawing& drawing) {
    const auto points = Recogniser::normalize_strokes(drawing.strokes, kCanvasWidth, kCanvasHeight);
    if (!points) return {};
    std::string reason;
    const auto candidates = Recogniser::run_recognizer(&model, *points, Recogniser::kMaxCandidates,
                                                       reason, kCanvasWidth, kCanvasHeight);
    const auto ranked = Recogniser::rank_candidates(candidates);
    std::vector<std::string> texts;
    if (ranked) {
        for (const auto& c : *ranked) texts.push_back(c.text);
    }
    return texts;
}

Tally measure(const Recogniser::HandwritingModel& model, const std::vector<Drawing>& drawings) {
    Tally total;
    std::mutex mutex;
    share_out(drawings.size(), kWorkers, "hw-measure", [&](const auto& take) {
        for (std::size_t i; take(i);) {
            const Drawing& d = drawings[i];
            const auto texts = recognise(model, d);
            const bool first = !texts.empty() && texts.front() == d.text;
            const auto found = std::find(texts.begin(), texts.end(), d.text);
            std::lock_guard lock(mutex);
            ++total.drawings;
            total.first += first ? 1 : 0;
            total.shown += found != texts.end() && found - texts.begin() < long{kShown} ? 1 : 0;
            if (std::find(kGoalCharacters.begin(), kGoalCharacters.end(), d.text) !=
                kGoalCharacters.end()) {
                auto& [won, of] = total.basic[d.text];
                won += first ? 1 : 0;
                ++of;
            }
        }
    });
    return total;
}

void print(float lean, const char* part, const Tally& t) {
    std::string line = "lean " + std::to_string(lean).substr(0, 4) + " " + part + ": first " +
                       std::to_string(t.first) + "/" + std::to_string(t.drawings) + ", shown " +
                       std::to_string(t.shown) + "/" + std::to_string(t.drawings);
    for (const std::string& c : kGoalCharacters) {
        const auto found = t.basic.find(c);
        if (found == t.basic.end()) continue;
        line += "  " + c + " " + std::to_string(found->second.first) + "/" +
                std::to_string(found->second.second);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::optional<std::vector<Drawing>> hand_drawn(const std::filesystem::path& path) {
    const auto characters = read_hand_drawn(path);
    if (!characters) return std::nullopt;
    std::vector<Drawing> drawings;
    for (const HandDrawnCharacter& c : *characters) drawings.push_back({c.text, c.strokes});
    return drawings;
}

std::optional<std::vector<float>> parse_leans(std::string_view text) {
    std::vector<float> leans;
    while (!text.empty()) {
        const std::size_t comma = std::min(text.find(','), text.size());
        float value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + comma, value);
        if (error != std::errc() || end != text.data() + comma || value < 0) return std::nullopt;
        leans.push_back(value);
        text.remove_prefix(std::min(comma + 1, text.size()));
    }
    if (leans.empty()) return std::nullopt;
    return leans;
}

int usage() {
    Tesselink::write_stderr_line(
        "usage: hw-measure WEIGHTS MEDIANS FREQUENCIES TUNING [HELD_OUT] [--leans A,B,...] "
        "[--flips] [--list]");
    return 64;
}

// The model of `weights` with the lean `lean`, or nothing with `error` set.
Recogniser::ModelSlot leaning_model(const std::string& weights, const std::string& frequencies,
                                    const std::vector<std::string>& texts, float lean,
                                    std::string& error) {
    const auto shifts = prior_shifts(frequencies, texts, error, lean);
    const auto tensors = shifts ? trained_tensors(weights, texts, *shifts, error) : std::nullopt;
    Recogniser::ModelSlot slot;
    if (!tensors) return slot;
    const std::string model = model_bytes(*tensors);
    const std::string vocabulary = built_in_vocabulary();
    if (!Recogniser::parse_model(slot, model, vocabulary, error)) slot.reset();
    return slot;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    std::vector<float> leans = {0.0F, 0.2F, 0.4F, 0.6F, 0.8F, 1.0F, 1.2F};
    bool flips = false;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--flips" || arg == "--list") {
            (arg == "--flips" ? flips : list) = true;
        } else if (arg == "--leans" && i + 1 < argc) {
            const auto parsed = parse_leans(argv[++i]);
            if (!parsed) return usage();
            leans = *parsed;
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.size() != 4 && files.size() != 5) return usage();
    const auto weights = read_file(files[0]);
    const auto characters = read_medians(files[1]);
    const auto frequencies = read_file(files[2]);
    const auto tuning = hand_drawn(files[3]);
    const auto held_out = files.size() == 5 ? hand_drawn(files[4]) : std::vector<Drawing>{};
    if (!weights || !characters || !frequencies || !tuning || !held_out) {
        Tesselink::write_stderr_line(
            "hw-measure: cannot read the weights, medians, frequencies "
            "or drawings");
        return 1;
    }
    std::vector<std::string> texts;
    for (const CharacterStrokes& c : *characters) texts.push_back(c.text);
    std::vector<Drawing> synthetic;
    for (std::size_t i = 0; i < characters->size(); i += 7) {
        for (const WriterStyle& style : {normal_writer(), other_writer(), mouse_writer()}) {
            for (std::uint64_t seed = 6; seed <= 7; ++seed) {
                synthetic.push_back(
                    {(*characters)[i].text, synthesize((*characters)[i], style, seed)});
            }
        }
    }

    struct Result {
        float lean = 0;
        Tally tuning;
        Tally synthetic;
    };
    std::vector<Result> results;
    for (const float lean : leans) {
        std::string error;
        const Recogniser::ModelSlot slot =
            leaning_model(*weights, *frequencies, texts, lean, error);
        if (!slot) {
            Tesselink::write_stderr_line("hw-measure: cannot build the model (" + error + ")");
            return 1;
        }
        Result result{lean, measure(*slot, *tuning), measure(*slot, synthetic)};
        print(lean, "tuning", result.tuning);
        print(lean, "synthetic", result.synthetic);
        if (!held_out->empty()) print(lean, "held-out", measure(*slot, *held_out));
        results.push_back(std::move(result));
    }
    double best_synthetic = 0;
    for (const Result& r : results)
        best_synthetic = std::max(best_synthetic, r.synthetic.first_share());
    const Result* chosen = nullptr;
    for (const Result& r : results) {
        if (r.synthetic.first_share() + kSyntheticSlack < best_synthetic) continue;
        if (!chosen || r.tuning.first > chosen->tuning.first) chosen = &r;
    }
    std::printf("chosen lean: %s\n", std::to_string(chosen->lean).substr(0, 4).c_str());
    if (!flips && !list) return 0;
    std::string error;
    const auto plain = leaning_model(*weights, *frequencies, texts, 0.0F, error);
    const auto leaning = leaning_model(*weights, *frequencies, texts, chosen->lean, error);
    if (!plain || !leaning) return 1;
    std::map<std::string, int> seen;
    for (const Drawing& d : *tuning) {
        const int place = seen[d.text]++;
        const auto before = recognise(*plain, d);
        const auto after = recognise(*leaning, d);
        const std::string was = before.empty() ? "-" : before.front();
        const std::string now = after.empty() ? "-" : after.front();
        if (flips && was != now) {
            std::printf("flip %s %d: %s -> %s\n", d.text.c_str(), place, was.c_str(), now.c_str());
        }
        if (list) {
            std::string shown;
            for (std::size_t k = 0; k < after.size() && k < 6; ++k) shown += " " + after[k];
            std::printf("drawing %s %d (%zu strokes):%s\n", d.text.c_str(), place, d.strokes.size(),
                        shown.c_str());
        }
    }
    return 0;
}
