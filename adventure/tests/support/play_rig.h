#pragma once

// A shown, loaded game over the generated content whose random draws a test
// scripts, for the journey, battle, input, companion and crafting tests.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adventure/content.h"
#include "adventure/game.h"
#include "adventure/progress_store.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"

namespace Tesselink::Adventure::Testing {

// Storage that answers saves at once and keeps loads for the test to answer.
class HeldStorage : public ProgressStorage {
public:
    std::vector<std::function<void(std::string, std::string)>> loads;
    std::vector<std::string> saves;
    void load(std::function<void(std::string, std::string)> done) override {
        loads.push_back(std::move(done));
    }
    void save(std::string text, bool, std::function<void(std::string)> done) override {
        saves.push_back(std::move(text));
        done("");
    }
};

// The draw that makes random_between(lo, hi) give `value`.
inline std::uint32_t draw_for(std::int32_t lo, std::int32_t hi, std::int32_t value) {
    const std::uint64_t n = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo + 1);
    const std::uint64_t index = static_cast<std::uint64_t>(static_cast<std::int64_t>(value) - lo);
    return static_cast<std::uint32_t>(((index << 32) + n - 1) / n);
}

struct PlayRigOptions {
    bool load_now = true;  // answer the first load with an empty store
    bool mark_texts = false;
    std::function<void(nlohmann::json&)> edit_content;
};

struct PlayRig {
    Fixtures::GeneratedContent content = Fixtures::generate_content();
    std::shared_ptr<HeldStorage> storage = std::make_shared<HeldStorage>();
    std::deque<std::uint32_t> draws;
    // Used once the script runs out: a plain hit, the middle of every range.
    std::uint32_t fallback = 0x80000000u;
    std::size_t drawn = 0;
    std::vector<Event> events;
    std::vector<std::string> texts;       // what passed through the text callback
    std::function<void(Event)> on_event;  // runs inside the game's event callback
    std::shared_ptr<Game> game;
    int surface = 0;

    explicit PlayRig(PlayRigOptions options = {}) {
        // Tracks that lay out again only after an hour of walking, so that the
        // scenery takes no draws in the middle of a script.
        for (auto* tracks :
             {&content.document["map"]["backTracks"], &content.document["map"]["frontTracks"]}) {
            for (auto& track : *tracks) {
                track["duration"] = 3600;
                track["phaseBDelay"] = 0;
            }
        }
        if (options.edit_content) options.edit_content(content.document);
        Game::Callbacks callbacks;
        callbacks.random = [this] {
            ++drawn;
            if (draws.empty()) return fallback;
            const std::uint32_t d = draws.front();
            draws.pop_front();
            return d;
        };
        callbacks.event = [this](Event e) {
            if (e != Event::SaveState) events.push_back(e);
            if (on_event) on_event(e);
        };
        if (options.mark_texts) {
            callbacks.text = [this](const char* built_in) {
                texts.emplace_back(built_in);
                return "<" + std::string(built_in) + ">";
            };
        }
        game = Game::create(content.document, content.scene, storage, callbacks, 1);
        if (options.load_now) answer_load();
        game->set_surface_presence(&surface, true, true);
        events.clear();
        storage->saves.clear();
        drawn = 0;
    }

    void answer_load(const std::string& text = "") {
        if (storage->loads.empty()) return;
        auto done = storage->loads.front();
        storage->loads.clear();
        done(text, "");
    }

    auto& state() { return GameAccess::of(*game); }
    nlohmann::json& progress() { return state().progress; }
    nlohmann::json& battle() { return state().progress["battle"]; }

    void between(std::int32_t lo, std::int32_t hi, std::int32_t value) {
        draws.push_back(draw_for(lo, hi, value));
    }
    // The two draws of random_unit giving exactly `f` (a multiple of 2^-32).
    void unit(double f) {
        draws.push_back(0);
        draws.push_back(static_cast<std::uint32_t>(f * 4294967296.0));
    }
    // A plain hit and a dodge, as the draws of one attack roll.
    void hit() {
        unit(0.5);
        unit(0.5);
    }
    void dodge() { unit(0); }
    void critical() {
        unit(0.5);
        unit(0);
    }
    // Keeps monsters, clouds and the bird away unless a test brings them.
    void quiet() {
        state().journey.spawn_countdown_ms = 1000000000;
        state().journey.cloud_countdown_ms = 1000000000;
        state().journey.bird_countdown_ms = 1000000000;
    }

    // A monster that has reached the party.
    void block(std::int64_t hp, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json monster = {{"hp", hp},      {"maxHp", hp},
                                  {"boss", false}, {"phase", "blocking"},
                                  {"left", 646.0}, {"hitsUntilCounter", 4}};
        monster.update(extra);
        state().battle.monster = std::move(monster);
        state().journey.walk_budget_ms = 0;
    }
    void deploy_all() {
        progress()["unlockedCompanions"] = {{"bearCompanion", true}, {"pigCompanion", true}};
        progress()["companionDeployment"] = {{"bearCompanion", true}, {"pigCompanion", true}};
        game->refresh_team_hp();
    }
};

}  // namespace Tesselink::Adventure::Testing
