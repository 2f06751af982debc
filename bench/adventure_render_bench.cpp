/*
 * Times the drawing of the adventure scene into an in-memory cairo surface. A shared fixture sets
 * up a game, its decoded pictures and the surface. A step then advances the game, renders the
 * scenery and actor layers to JSON, turns each into a frame and paints them in that order. One
 * benchmark does all of this on each step, one paints only when the game asks, and one repeats the
 * painting alone as a floor. Samples are timed by hand so that percentiles can be reported.
 */
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"
#include "motion/native_scene_media.h"
#include "motion/scene/media_bank.h"
#include "motion/scene/scene_frame_json.h"
#include "motion/scene_frame_painter.h"
#include "motion/tests/support/apng_writer.h"

namespace {

using Tesselink::Adventure::Game;
using Tesselink::Adventure::GameAccess;
using Tesselink::Adventure::kActorLayer;
using Tesselink::Adventure::kSceneryLayer;

constexpr int kScale = 2;

// Real pictures, each a solid colour, so that painting decodes and blends.
std::string solid_png(int width, int height, int index) {
    // Spreads the index over the low 24 bits and sets alpha to opaque: index 0 gives 0xFF000000,
    // index 1 gives 0xFF3779B1. The multiplier is odd, so indices below 2^24 give different
    // colours.
    const std::uint32_t colour =
        0xFF000000u | ((static_cast<std::uint32_t>(index) * 2654435761u) & 0x00FFFFFFu);
    return Tesselink::Linux::Testing::ApngBuilder(static_cast<std::uint32_t>(width),
                                                  static_cast<std::uint32_t>(height))
        .idat(Tesselink::Linux::Testing::solid_data(width, height, colour))
        .iend()
        .bytes();
}

// A shown game walking into a fight: the whole party, a blocking monster, 16
// damage popups, a perched bird and three clouds, painted at scale 2 into the
// toolbar's 1200 × 360 scene.
struct Presented {
    Tesselink::Adventure::Fixtures::GeneratedContent content =
        Tesselink::Adventure::Fixtures::generate_content(solid_png);
    std::shared_ptr<Game> game;
    std::shared_ptr<const Tesselink::Linux::NativeSceneMedia> media;
    // Must stay declared before the context, since members are initialised in order of declaration
    // and the context is created from it.
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200 * kScale, 360 * kScale);
    cairo_t* cr = cairo_create(surface);
    // The game is handed its address; the value is not read here.
    int owner = 0;

    Presented() {
        game = Game::create(content.document, content.scene, nullptr, {}, 1);
        game->set_surface_presence(&owner, true, true);
        // The scene is written straight into the game's state instead of being played up to, so
        // each run starts from the same picture.
        auto& s = GameAccess::of(*game);
        s.progress["unlockedCompanions"] = {{"bearCompanion", true}, {"pigCompanion", true}};
        s.progress["companionDeployment"] = {{"bearCompanion", true}, {"pigCompanion", true}};
        s.battle.monster = {{"hp", 1000},          {"maxHp", 1000}, {"boss", false},
                            {"phase", "blocking"}, {"left", 646.0}, {"hitsUntilCounter", 4}};
        // Texts 100 to 115, placed at x 600 to 720. A duration of 1000000000 ms lasts about 30
        // million steps of 33 ms, so the popups are still there at the end of a run.
        for (int i = 0; i < 16; ++i) {
            Game::Popup popup;
            popup.text = std::to_string(100 + i);
            popup.x = 600 + i * 8;
            popup.y = 60;
            popup.duration_ms = 1000000000;
            s.battle.popups.push_back(popup);
        }
        s.journey.clouds = {{100, 10, 4000}, {500, 20, 8000}, {900, 5, 12000}};
        s.journey.bird_phase = "perched";
        s.journey.bird_x = 600;
        s.journey.bird_y = 8;
        s.journey.bird_perch_ms = 1000000000;
        s.journey.spawn_countdown_ms = 1000000000;
        s.journey.cloud_countdown_ms = 1000000000;
        std::string error;
        // Decoding happens once, outside any timing. The error text is dropped, so each benchmark
        // tests media for null before it paints.
        media = Tesselink::Linux::decode_scene_media(
            Tesselink::Scene::capture_media({content.scene}, &error), nullptr, &error);
    }
    // Both are raw cairo handles owned by this object, so it must not be copied.
    ~Presented() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    // Needs non-null media. The target is 2400 by 720 pixels, the whole surface.
    bool paint(const Tesselink::Scene::Frame& frame) {
        return Tesselink::Linux::paint_scene_frame(*media, cr, frame, nullptr, {0.f, 0.f},
                                                   {1200.f * kScale, 360.f * kScale});
    }
};

// Sorts the samples in place, so their order in time is lost. With 200 samples p50 is the element
// at 100 and p99 the one at 198; a single sample serves as both. Without samples no counters are
// set.
void report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// One presented 33 ms step as the host makes it: the time step, both layers'
// documents, their frames and both paints. "cpu_share_%" is the share of one
// core that 60 s of steps every 33 ms take.
void BM_AdventurePresentedStep(benchmark::State& state) {
    Presented p;
    if (!p.media) return state.SkipWithError("no media");
    std::vector<double> us;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        p.game->advance(33);
        const auto land =
            Tesselink::Scene::frame_from_json(p.game->render(kSceneryLayer, true, false, 1200.0));
        const auto actors =
            Tesselink::Scene::frame_from_json(p.game->render(kActorLayer, true, false, 1200.0));
        // The scenery goes first so that the actors are painted over it. A failed paint ends the
        // benchmark without a report.
        if (!p.paint(land) || !p.paint(actors)) return state.SkipWithError("paint failed");
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        us.push_back(took.count());
        total += took.count();
    }
    report(state, us);
    // Mean microseconds to seconds, times about 30.3 steps a second, as a percentage: a mean of
    // 330 µs gives 1 %.
    state.counters["cpu_share_%"] =
        total / static_cast<double>(us.size()) * 1e-6 * (1000.0 / 33.0) * 100.0;
}
BENCHMARK(BM_AdventurePresentedStep)->Unit(benchmark::kMicrosecond);

// The idle toolbar: the lead standing while two clouds drift, stepped every 33 ms
// as the host steps it, with both layers rendered and painted only when the step
// asked for a repaint. "repaints_%" is the share of steps that did.
void BM_AdventureStandingStep(benchmark::State& state) {
    Presented p;
    if (!p.media) return state.SkipWithError("no media");
    auto& s = GameAccess::of(*p.game);
    // Turns the fight of the fixture into an idle scene by removing companions, monster, popups
    // and bird.
    s.progress["companionDeployment"] = nlohmann::json::object();
    s.battle.monster = nullptr;
    s.battle.popups.clear();
    s.journey.bird_phase.clear();
    // The fixture leaves this countdown alone because its bird is already perched. With the bird
    // gone it must be long, or a new one could arrive during the run.
    s.journey.bird_countdown_ms = 1000000000;
    s.journey.clouds = {{100, 10, 4000}, {500, 20, 8000}};
    bool asked = false;
    s.callbacks.event = [&](Tesselink::Adventure::Event e) {
        // Keeps an earlier Refresh when another event follows in the same step.
        asked = asked || e == Tesselink::Adventure::Event::Refresh;
    };
    std::vector<double> us;
    double total = 0;
    std::int64_t repaints = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Cleared before advance, which is where the step's events are expected, so a request does
        // not carry over from the step before.
        asked = false;
        p.game->advance(33);
        if (asked) {
            ++repaints;
            const auto land = Tesselink::Scene::frame_from_json(
                p.game->render(kSceneryLayer, true, false, 1200.0));
            const auto actors =
                Tesselink::Scene::frame_from_json(p.game->render(kActorLayer, true, false, 1200.0));
            if (!p.paint(land) || !p.paint(actors)) return state.SkipWithError("paint failed");
        }
        // Clouds that age out are replaced, so that two always drift.
        for (auto& cloud : s.journey.clouds)
            if (cloud.age_ms > 14000) cloud.age_ms = 4000;
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        // Steps without a repaint are recorded too, so when fewer than half repaint, p50 describes
        // a step that painted nothing.
        us.push_back(took.count());
        total += took.count();
    }
    report(state, us);
    // 50 repaints in 200 steps give 25.
    state.counters["repaints_%"] =
        100.0 * static_cast<double>(repaints) / static_cast<double>(us.size());
    state.counters["cpu_share_%"] =
        total / static_cast<double>(us.size()) * 1e-6 * (1000.0 / 33.0) * 100.0;
}
BENCHMARK(BM_AdventureStandingStep)->Unit(benchmark::kMicrosecond);

// The floor beside it: painting the same two frames, kept from one render.
void BM_AdventurePaintCachedFrames(benchmark::State& state) {
    Presented p;
    if (!p.media) return state.SkipWithError("no media");
    // Rendered once from the fixture's starting state, with no advance, so the loop below times no
    // game step, JSON or frame conversion.
    const auto land =
        Tesselink::Scene::frame_from_json(p.game->render(kSceneryLayer, true, false, 1200.0));
    const auto actors =
        Tesselink::Scene::frame_from_json(p.game->render(kActorLayer, true, false, 1200.0));
    std::vector<double> us;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!p.paint(land) || !p.paint(actors)) return state.SkipWithError("paint failed");
        const std::chrono::duration<double, std::micro> took =
            std::chrono::steady_clock::now() - start;
        us.push_back(took.count());
    }
    report(state, us);
}
BENCHMARK(BM_AdventurePaintCachedFrames)->Unit(benchmark::kMicrosecond);

}  // namespace
