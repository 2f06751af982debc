#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"

namespace {

using Tesselink::Adventure::Game;
using Tesselink::Adventure::GameAccess;

// A shown game in the middle of a fight: a blocking monster, 32 popups that
// outlive the run and a bird perched for good.
struct Fight {
    Tesselink::Adventure::Fixtures::GeneratedContent content =
        Tesselink::Adventure::Fixtures::generate_content();
    std::shared_ptr<Game> game;
    int surface = 0;
    Fight() {
        game = Game::create(content.document, content.scene, nullptr, {}, 1);
        game->set_surface_presence(&surface, true, true);
        auto& s = GameAccess::of(*game);
        s.battle.monster = {{"hp", 1000},          {"maxHp", 1000}, {"boss", false},
                            {"phase", "blocking"}, {"left", 646.0}, {"hitsUntilCounter", 4}};
        for (int i = 0; i < 32; ++i) {
            Game::Popup popup;
            popup.text = std::to_string(i);
            popup.duration_ms = 1000000000;
            s.battle.popups.push_back(popup);
        }
        s.journey.bird_phase = "perched";
        s.journey.bird_x = 600;
        s.journey.bird_y = 8;
        s.journey.bird_perch_ms = 1000000000;
        s.journey.spawn_countdown_ms = 1000000000;
        s.journey.cloud_countdown_ms = 1000000000;
    }
};

// One 33 ms time step of the host's timer; "cpu_share_%" is the share of one
// core that 60 simulated seconds of such steps take.
void BM_AdventureAdvanceDuringAFight(benchmark::State& state) {
    Fight fight;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) fight.game->advance(33);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    const double per_step = elapsed.count() / static_cast<double>(state.iterations());
    state.counters["cpu_share_%"] = per_step * (60000.0 / 33.0) / 60.0 * 100.0;
    if (GameAccess::of(*fight.game).battle.popups.size() != 32)
        state.SkipWithError("popups expired");
}
BENCHMARK(BM_AdventureAdvanceDuringAFight)->Unit(benchmark::kMicrosecond);

// The floor beside it: an empty call through the same kind of indirection.
void BM_AdventureEmptyCall(benchmark::State& state) {
    std::function<void(int)> empty = [](int) {};
    for (auto _ : state) {
        empty(33);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AdventureEmptyCall)->Unit(benchmark::kMicrosecond);

}  // namespace
