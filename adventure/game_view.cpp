// How the game is shown: tabs, turned cards, panel positions, the hide flag,
// the playing test and the status snapshot.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

// Passed to json_count as the limit for each count in the snapshot.
constexpr std::int64_t kMaxCount = 1000000000;
constexpr double kMaxPanelCoordinate = 100000;
constexpr std::array<std::string_view, 7> kTabs = {
    "", "journey", "collection", "crafting", "companions", "stats", "save"};
constexpr std::array<std::string_view, 8> kPanels = {
    "journey", "collection", "crafting", "companions", "stats", "save", "bag", "workbench"};

// A whole number within the signed 32-bit range, else `fallback`.
std::int64_t int32_or(const json& value, std::int64_t fallback) {
    // Every 32-bit integer has an exact double, so the whole-number and range tests below are
    // exact and the final cast cannot overflow: 3.0 gives 3, while 2.5 and NaN give the fallback.
    if (!value.is_number()) return fallback;
    const double x = value.get<double>();
    if (!std::isfinite(x) || std::trunc(x) != x) return fallback;
    if (x < std::numeric_limits<std::int32_t>::min() ||
        x > std::numeric_limits<std::int32_t>::max())
        return fallback;
    return static_cast<std::int64_t>(x);
}

// The match is exact, including case. kTabs holds the empty string, so an empty name passes here
// as a tab of its own; kPanels does not.
bool listed(const auto& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool Game::select_tab(const std::string& name) {
    // Held to the end of the method, past notify_all, so the object outlives the notification.
    const auto self = impl_->self.lock();
    if (!listed(kTabs, name)) return false;
    Impl& m = *impl_;
    // Cards turn back only on entering the collection from another tab; selecting it again keeps
    // them. The test needs the old current_tab, so it must come before the assignment.
    if (name == "collection" && m.panels.current_tab != name) m.collection.flipped_cards.clear();
    m.panels.current_tab = name;
    // A zero budget makes is_playing false, so any accepted selection stops the walk, even of the
    // tab already shown.
    m.journey.walk_budget_ms = 0;
    notify_all();
    return true;
}

bool Game::toggle_card_flip(const std::string& card_id) {
    const auto self = impl_->self.lock();
    Impl& m = *impl_;
    // Only a card whose unlocked entry is true can be turned; otherwise nothing changes and no
    // event goes out.
    if (!json_true(json_member(json_object(json_member(m.progress, "unlockedCards")), card_id)))
        return false;
    // erase returns how many entries it removed: 0 means the card was not turned, so it is
    // inserted instead.
    if (!m.collection.flipped_cards.erase(card_id)) m.collection.flipped_cards.insert(card_id);
    emit(Event::Changed);
    return true;
}

void Game::set_panel_position(const std::string& name, double x, double y) {
    const auto self = impl_->self.lock();
    // The object test must come before the subscript below, which would turn a null progress into
    // an object and throws on other types.
    if (!listed(kPanels, name) || !impl_->progress.is_object()) return;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    // A position out of range is refused whole, not clamped; exactly 100000 still passes.
    if (std::fabs(x) > kMaxPanelCoordinate || std::fabs(y) > kMaxPanelCoordinate) return;
    json& layout = impl_->progress["layout"];
    // The subscript creates a missing layout as null, so this line covers both a missing and a
    // malformed one.
    if (!layout.is_object()) layout = json::object();
    layout[name] = json{{"x", x}, {"y", y}};
    persist(false);
    emit(Event::Changed);
}

// The stored flag hides the game only while no surface is active; one active surface overrides it.
bool Game::window_hidden() const {
    return json_true(json_member(impl_->progress, "gameWindowHidden")) &&
           impl_->active_surfaces.empty();
}

// The budget is tested against zero, not for being positive, because a negative one means walking
// without a limit.
bool Game::is_playing() const {
    const Impl& m = *impl_;
    return presented() && !window_hidden() &&
           (m.panels.current_tab.empty() || m.panels.current_tab == "journey") &&
           m.journey.walk_budget_ms != 0 && m.journey.pending_action != kRespawnPending;
}

json Game::status_snapshot() const {
    const Impl& m = *impl_;
    const json& p = m.progress;
    const json& battle = json_member(p, "battle");
    // Starts from a copy of the saved battle object; the assignments below overwrite keys of the
    // same name.
    json s = battle.is_object() ? battle : json::object();

    std::int64_t collected = 0;
    for (const json& value : json_object(json_member(p, "unlockedCards")))
        if (json_true(value)) ++collected;
    std::int64_t inventory = 0;  // at most 10^9 per material, far inside 64 bits
    for (const json& value : json_object(json_member(p, "materials")))
        inventory += json_count(value, kMaxCount);
    // Starts at one for the traveler, who needs no deployment entry; both companions deployed give
    // 3.
    std::int64_t party = 1;
    for (const char* id : {"bearCompanion", "pigCompanion"})
        if (json_true(json_member(json_member(p, "companionDeployment"), id))) ++party;
    // The three team figures below all come from this one call, made for the traveler.
    const json stats = character_stats(*this, "rabbitTraveler");
    const json& monster = m.battle.monster;
    const json& phase = json_member(monster, "phase");
    const json& left = json_member(monster, "left");
    const json& hidden = json_member(p, "gameWindowHidden");

    s["collectedCount"] = collected;
    s["inventoryTotal"] = inventory;
    s["partyCount"] = party;
    s["teamAttack"] = json_count(json_member(stats, "atk"), kMaxCount);
    s["teamAgility"] = json_count(json_member(stats, "agi"), kMaxCount);
    s["teamLuck"] = json_count(json_member(stats, "luck"), kMaxCount);
    s["defeatedMonsterCount"] = json_count(json_member(p, "defeatedMonsterCount"), kMaxCount);
    s["spawnCount"] = json_count(json_member(p, "spawnCount"), kMaxCount);
    // The type is tested first because get<std::string> throws on any other JSON type.
    s["monsterPhase"] = phase.is_string() ? phase.get<std::string>() : std::string();
    s["monsterHp"] = json_count(json_member(monster, "hp"), kMaxCount);
    s["monsterMaxHp"] = json_count(json_member(monster, "maxHp"), kMaxCount);
    s["monsterName"] = text(json_true(json_member(monster, "boss")) ? "史莱姆首领" : "史莱姆");
    s["monsterLeft"] = left.is_number() ? left.get<double>() : 0.0;
    // Any 32-bit whole number passes through, not just known indices; render draws everything but
    // 0 and 1 at full scale.
    s["scaleIndex"] = int32_or(json_member(p, "scaleIndex"), 2);
    // This is the raw flag, so it can be true while window_hidden is false because a surface is
    // active.
    s["collapsed"] = json_true(hidden);
    s["layout"] = json_member(p, "layout");
    s["boostCards"] = json_member(p, "boostCards");
    s["message"] = m.collection.message;
    s["notice"] = m.panels.notice;
    s["playing"] = is_playing();
    s["birdPhase"] = m.journey.bird_phase;
    s["cloudCount"] = static_cast<std::uint64_t>(m.journey.clouds.size());
    s["persistent"] = m.saves.storage != nullptr;
    s["saveReady"] = m.saves.save_allowed;
    s["loading"] = !m.saves.loaded;
    return s;
}

// The reference points into the live state, so a later select_tab changes what the caller sees;
// copy it to keep the old value.
const std::string& Game::current_tab() const {
    return impl_->panels.current_tab;
}
const std::set<std::string>& Game::flipped_cards() const {
    return impl_->collection.flipped_cards;
}

}  // namespace Tesselink::Adventure
