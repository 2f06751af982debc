/*
 * Times the save round trip of a fully populated adventure game against the bare JSON work on the
 * same text. Both benchmarks obtain their game from full_game, which fills it by restoring a
 * hand-built document, and stop with an error if that restore is refused. One then loops through
 * the game's own writer and restorer, the other through dump and parse alone, and both report
 * throughput over the text's size.
 */
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "adventure/content.h"
#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"

namespace {

using nlohmann::json;

// A game whose progress has every member filled: all 100 cards, every
// material and boost card counted, both companions, all eight panels placed.
std::shared_ptr<Tesselink::Adventure::Game> full_game() {
    const auto generated = Tesselink::Adventure::Fixtures::generate_content();
    auto game =
        Tesselink::Adventure::Game::create(generated.document, generated.scene, nullptr, {}, 1);
    json d{{"schemaVersion", 1}, {"projectId", Tesselink::Adventure::kProjectId}};
    // The section is not created first: operator[] on the missing key inserts a null, which
    // becomes an object at the first assignment.
    for (int n = 1; n <= 100; ++n) d["unlockedCards"][Tesselink::Adventure::card_code(n)] = true;
    for (const json& m : generated.document["materials"]) d["materials"][m["id"]] = 987654321;
    for (const auto& [id, card] : generated.document["boostCards"].items())
        d["boostCards"][id] = 12345;
    d["defeatedMonsterCount"] = 45;
    d["battle"] = {{"stage", 321}, {"encounter", 4}, {"deaths", 17}, {"teamCurrentHp", 777}};
    for (const char* panel :
         {"journey", "collection", "crafting", "companions", "stats", "save", "bag", "workbench"})
        d["layout"][panel] = {{"x", 123.25}, {"y", -45.5}};
    // Null tells the callers not to time a game that lacks the intended content.
    if (!game->restore_document(d)) return nullptr;
    return game;
}

// The game's own save path: write_document, then restore_document of it.
void BM_TravelPartyWriteAndRestore(benchmark::State& state) {
    const auto game = full_game();
    if (!game) {
        state.SkipWithError("restore refused");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = game->write_document();
        bytes = text.size();
        if (!game->restore_document(json::parse(text))) state.SkipWithError("restore refused");
    }
    // The last text's size stands for every iteration, which presumes that the round trip keeps
    // the length unchanged.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TravelPartyWriteAndRestore)->Unit(benchmark::kMicrosecond);

// The floor under it: nlohmann's dump and parse of the same document.
void BM_TravelPartyDumpAndParse(benchmark::State& state) {
    const auto game = full_game();
    if (!game) {
        state.SkipWithError("restore refused");
        return;
    }
    // Parsed once before the loop, so building this document is not part of the figure.
    const json document = json::parse(game->write_document());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = document.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(json::parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_TravelPartyDumpAndParse)->Unit(benchmark::kMicrosecond);

}  // namespace
