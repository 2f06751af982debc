#pragma once

// The members of the game, shared by the files that implement its operations.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/random.h"

namespace Tesselink::Adventure {

// The journey's state, never saved: the walk, its delays and countdowns, the
// scenery, the clouds and the visiting bird.
struct JourneyState {
    std::int32_t walk_budget_ms = 0;
    std::int32_t action_delay_ms = 0;
    std::int32_t pending_action = 0;  // 0, kResumeWalking or kRespawnPending
    std::int32_t spawn_countdown_ms = 0;
    std::int32_t cloud_countdown_ms = 0;
    std::int32_t bird_countdown_ms = 0;
    std::int64_t journey_clock_ms = 0;
    std::int64_t play_ms = 0;
    std::uint64_t last_input_serial = 0;
    nlohmann::json scenery = nlohmann::json::array();
    std::vector<Game::Cloud> clouds;
    std::string bird_phase;  // empty, "inbound", "perched" or "fleeing"
    double bird_x = 0;
    double bird_y = 0;  // the lower edge's height above the ground line
    double bird_start_x = 0;
    double bird_start_y = 0;
    double bird_target_x = 0;
    double bird_target_y = 0;
    double bird_arc = 0;
    std::int32_t bird_elapsed_ms = 0;
    std::int32_t bird_flight_ms = 0;
    std::int32_t bird_perch_ms = 0;
};

// The fight on the way, never saved apart from what it writes to the progress.
struct BattleState {
    nlohmann::json monster;  // null: no monster
    std::map<std::string, Game::AttackAnimation> attack_animations;
    std::int32_t hit_flash_ms = 0;
    std::vector<Game::Popup> popups;
};

// The crafting bench and the card album's view, never saved.
struct CollectionState {
    std::vector<std::string> workbench;
    std::string message;
    std::set<std::string> flipped_cards;
};

// Loading and saving the progress.
struct SaveProgress {
    std::shared_ptr<ProgressStorage> storage;  // null: no persistence
    std::string storage_message;
    std::string save_state{kSaveIdle};
    std::uint64_t save_serial = 0;
    std::uint64_t load_serial = 0;  // the newest load asked for; raised when one is given up
    std::string waiting_cause;      // the error that may pass last reported
    bool loaded = true;
    bool load_due = false;  // the stored document is still to be read
    bool save_allowed = false;
    bool preserve_pending = false;
};

// The panels' view, never saved.
struct PanelState {
    std::string current_tab;
    std::string notice;
    std::int32_t notice_ms = 0;
};

struct Game::Impl {
    std::weak_ptr<Game> self;
    nlohmann::json content;
    nlohmann::json progress;  // null until the content is accepted
    std::shared_ptr<const Scene::Definition> scene;
    Random random;
    Callbacks callbacks;
    bool content_ok = false;
    bool closed = false;
    std::uint64_t generation = 0;
    std::map<const void*, bool> presence;  // surface to visible
    std::set<const void*> active_surfaces;

    JourneyState journey;
    BattleState battle;
    CollectionState collection;
    SaveProgress saves;
    PanelState panels;

    Impl(std::int32_t seed, Random::Hook hook) : random(seed, std::move(hook)) {}
};

// What the journey does once its action delay has run out (Impl::pending_action).
inline constexpr std::int32_t kResumeWalking = 1;
inline constexpr std::int32_t kRespawnPending = 2;

// The rules the journey, its battles and its drawing share.
inline bool has_monster(const nlohmann::json& monster) {
    return !monster.is_null() && !monster.empty();
}
inline std::string phase_of(const nlohmann::json& monster) {
    return json_string(json_member(monster, "phase"));
}
inline double number_of(const nlohmann::json& value) {
    return value.is_number() ? value.get<double>() : 0.0;
}

}  // namespace Tesselink::Adventure
