// The progress state, its save document "travel-party.json", and the party's
// statistics that both the restore and the writer need.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "adventure/content.h"
#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

// Builds, restores and writes the JSON progress state. A fresh state takes its materials, boost
// cards and first cards from the content. A restore starts from such a state and copies in only
// members that pass a check, then stores it before the companion refresh, since that refresh and
// the team hit points it ends with both read the stored progress. The writer copies the progress
// and adds characters and party sections derived from it; a restore looks at those two only when
// the document has no battle record.
constexpr std::int64_t kMaxCount = 1000000000;
constexpr std::int64_t kMaxStage = 1000000;
constexpr std::int64_t kMaxEncounter = 6;
constexpr std::int64_t kDefaultTeamHp = 320;
constexpr std::int32_t kMaxScaleIndex = 2;
constexpr double kMaxPanelCoordinate = 100000;
// A double holds every integer up to this size exactly, so turning one into a 64-bit integer
// changes nothing.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53
constexpr std::int32_t kCardNumbers = 100;
constexpr std::string_view kLeader = "rabbitTraveler";

struct Companion {
    std::string_view id;
    const char* unlock_notice;
};
// Order matters: refresh_companions unlocks index 0 by collected cards and the other entry by
// defeated monsters.
constexpr std::array<Companion, 2> kCompanions = {{
    {"bearCompanion", "小熊已解锁，上排字母键可让它攻击"},
    {"pigCompanion", "小猪已解锁，下排字母键可让它攻击"},
}};
constexpr std::size_t kCompanionCondition = 30;

struct Member {
    std::string_view id;
    std::string_view slot;
};
constexpr std::array<Member, 3> kParty = {{
    {"rabbitTraveler", "lead"},
    {"bearCompanion", "leftWing"},
    {"pigCompanion", "rightWing"},
}};
constexpr std::string_view kEmptySlot = "rearGuard";

constexpr std::array<std::string_view, 8> kPanels = {
    "journey", "collection", "crafting", "companions", "stats", "save", "bag", "workbench"};
constexpr std::array<std::string_view, 4> kStats = {"hp", "atk", "agi", "luck"};

// The type test comes first because reading a non-boolean as bool throws; null, 1 and "true" all
// count as false.
bool is_true(const json& value) {
    return value.is_boolean() && value.get<bool>();
}

json battle_record(std::int64_t hp) {
    return json{
        {"deaths", 0}, {"encounter", 1}, {"stage", 1}, {"teamMaxHp", hp}, {"teamCurrentHp", hp}};
}

// The panel position kept by a restore, or null.
json panel_position(const json& entry) {
    const json& x = json_member(entry, "x");
    const json& y = json_member(entry, "y");
    if (!x.is_number() || !y.is_number()) return nullptr;
    const double px = x.get<double>();
    const double py = y.get<double>();
    // NaN compares false with the limit below, so the range test alone would let it through.
    if (!std::isfinite(px) || !std::isfinite(py)) return nullptr;
    if (std::fabs(px) > kMaxPanelCoordinate || std::fabs(py) > kMaxPanelCoordinate) return nullptr;
    return json{{"x", px}, {"y", py}};
}

}  // namespace

// The material and boost ids seeded here with 0 also decide which counts a restore accepts,
// because it walks these keys and not the document's.
json initial_progress(const json& content) {
    json materials = json::object();
    for (const json& material : json_array(json_member(content, "materials"))) {
        const json& id = json_member(material, "id");
        if (id.is_string()) materials[id.get<std::string>()] = 0;
    }
    json boosts = json::object();
    for (const auto& [id, card] : json_object(json_member(content, "boostCards")).items())
        boosts[id] = 0;
    json cards = json::object();
    for (const json& card : json_array(json_member(content, "initialCards")))
        if (card.is_string()) cards[card.get<std::string>()] = true;
    return json{{"schemaVersion", 1},
                {"projectId", kProjectId},
                {"mapId", "meadowTrail"},
                {"materials", std::move(materials)},
                {"boostCards", std::move(boosts)},
                {"unlockedCards", std::move(cards)},
                {"defeatedMonsterCount", 0},
                {"spawnCount", 0},
                {"unlockedCompanions", json::object()},
                {"companionDeployment", json::object()},
                {"battle", battle_record(kDefaultTeamHp)},
                {"scaleIndex", 2},
                {"gameWindowHidden", false},
                {"layout", json::object()}};
}

// Turns whole-valued floats into integers at any depth, so 3.0 becomes 3 while 2.5 stays. Elements
// are moved down and back to avoid copying whole subtrees.
json normalize_numbers(json value) {
    if (value.is_array() || value.is_object()) {
        for (json& element : value) element = normalize_numbers(std::move(element));
    } else if (value.is_number_float()) {
        const double x = value.get<double>();
        if (std::isfinite(x) && std::trunc(x) == x && std::fabs(x) <= kExactIntegerLimit)
            return json(static_cast<std::int64_t>(x));
    }
    return value;
}

// Starts from a copy of the base stats and adds effect times owned count for each boost card in
// the content, whichever character is asked for. With base atk 10, an effect of 2 and 3 owned
// cards, atk becomes 16.
json character_stats(const Game& game, const std::string& id) {
    const json& content = game.content();
    json result =
        json_object(json_member(json_member(json_member(content, "characters"), id), "baseStats"));
    const json& owned_cards = json_member(game.progress(), "boostCards");
    const json& boosts = json_object(json_member(content, "boostCards"));
    for (const std::string_view stat : kStats) {
        std::int64_t v = json_count(json_member(result, stat), kMaxCount);
        for (const auto& [card_id, card] : boosts.items()) {
            const std::int64_t owned = json_count(json_member(owned_cards, card_id), kMaxCount);
            const std::int64_t e =
                json_count_or(json_member(json_member(card, "effects"), stat), -1, kMaxCount);
            if (e >= 0) v += e * owned;  // at most 10^18 + 10^9: no overflow
            v = std::min(v, kMaxCount);
        }
        result[std::string(stat)] = v;
    }
    return result;
}

// Adds ten times the hp stat of the leader and of each companion that is both unlocked and
// deployed: 20 and 12 give 200 + 120 = 320. The result is at least 1, so it can serve as a
// divisor.
std::int64_t team_max_hp(const Game& game) {
    const auto hp = [&](std::string_view id) {
        return json_count(json_member(character_stats(game, std::string(id)), "hp"), kMaxCount);
    };
    std::int64_t total = 10 * hp(kLeader);
    const json& progress = game.progress();
    for (const Companion& companion : kCompanions) {
        if (is_true(json_member(json_member(progress, "unlockedCompanions"), companion.id)) &&
            is_true(json_member(json_member(progress, "companionDeployment"), companion.id)))
            total = std::min(total + 10 * hp(companion.id), kMaxCount);
    }
    return total <= 0 ? 1 : std::min(total, kMaxCount);
}

// Shifts the current hit points by the same amount as the maximum: 300 of 320 with a new maximum
// of 440 gives 440 + 300 - 320 = 420. Going down, 50 of 440 with a new maximum of 320 would give
// -70 and becomes 0.
void Game::refresh_team_hp() {
    json& progress = impl_->progress;
    if (!progress.is_object()) return;
    json battle = json_object(json_member(progress, "battle"));
    const std::int64_t m = team_max_hp(*this);
    // Without a stored maximum the new one stands in, so nothing shifts; without a stored current
    // value the team counts as full.
    const std::int64_t old_max = json_count_or(json_member(battle, "teamMaxHp"), m, kMaxCount);
    const std::int64_t current =
        json_count_or(json_member(battle, "teamCurrentHp"), old_max, kMaxCount);
    battle["teamCurrentHp"] = std::clamp<std::int64_t>(m + current - old_max, 0, m);
    battle["teamMaxHp"] = m;
    progress["battle"] = std::move(battle);
}

void Game::refresh_companions() {
    json& progress = impl_->progress;
    if (!progress.is_object()) return;
    json unlocked = json_object(json_member(progress, "unlockedCompanions"));
    json deployment = json_object(json_member(progress, "companionDeployment"));
    std::size_t collected = 0;
    for (const json& value : json_object(json_member(progress, "unlockedCards")))
        if (is_true(value)) ++collected;
    const std::int64_t defeated =
        json_count(json_member(progress, "defeatedMonsterCount"), kMaxCount);
    for (std::size_t i = 0; i < kCompanions.size(); ++i) {
        const std::string id(kCompanions[i].id);
        const bool condition = i == 0 ? collected >= kCompanionCondition
                                      : defeated >= static_cast<std::int64_t>(kCompanionCondition);
        // The condition counts only while a companion is locked, so falling below it later takes
        // nothing away, and the notice appears only on the change.
        if (!is_true(json_member(unlocked, id)) && condition) {
            unlocked[id] = true;
            show_notice(text(kCompanions[i].unlock_notice));
        }
        if (is_true(json_member(unlocked, id))) {
            // Tests for presence, not truth, so a stored false survives and only a companion
            // without an entry starts out deployed.
            if (!deployment.contains(id)) deployment[id] = true;
        } else {
            deployment.erase(id);
        }
    }
    progress["unlockedCompanions"] = std::move(unlocked);
    progress["companionDeployment"] = std::move(deployment);
    refresh_team_hp();
}

// Returns false before touching the game if the document isn't an object or its version or project
// id differs. Past those checks, unusable values are replaced or dropped rather than refused.
bool Game::restore_document(const json& d) {
    if (!d.is_object()) return false;
    const json& version = json_member(d, "schemaVersion");
    if (!version.is_number() || version.get<double>() != 1.0) return false;
    if (json_member(d, "projectId") != json(kProjectId)) return false;

    Impl& m = *impl_;
    json s = initial_progress(m.content);
    for (const char* name : {"materials", "boostCards"}) {
        const json& given = json_member(d, name);
        for (auto& [key, count] : s[name].items())
            count = json_count(json_member(given, key), kMaxCount);
    }
    json cards = json::object();
    const json& given_cards = json_member(d, "unlockedCards");
    // Probes the card codes 1 to 100 instead of walking the document, so other keys are dropped.
    // The object starts empty, so the initial cards aren't added back.
    for (std::int32_t n = 1; n <= kCardNumbers; ++n) {
        const std::string id = card_code(n);
        if (is_true(json_member(given_cards, id))) cards[id] = true;
    }
    s["unlockedCards"] = std::move(cards);
    for (const char* name : {"defeatedMonsterCount", "spawnCount"})
        s[name] = json_count(json_member(d, name), kMaxCount);

    json unlocked = json::object();
    json deployment = json::object();
    for (const Companion& companion : kCompanions) {
        const std::string id(companion.id);
        if (is_true(json_member(json_member(d, "unlockedCompanions"), id))) unlocked[id] = true;
        const json& deployed = json_member(json_member(d, "companionDeployment"), id);
        // An explicit false is kept, while a missing entry stays missing so that
        // refresh_companions can fill in its default.
        if (deployed.is_boolean()) deployment[id] = deployed;
    }
    s["unlockedCompanions"] = std::move(unlocked);
    s["companionDeployment"] = std::move(deployment);

    const json& b = json_object(json_member(d, "battle"));
    json& r = s["battle"];
    r["stage"] = std::max<std::int64_t>(1, json_count_or(json_member(b, "stage"), 1, kMaxStage));
    r["encounter"] =
        std::max<std::int64_t>(1, json_count_or(json_member(b, "encounter"), 1, kMaxEncounter));
    r["deaths"] = json_count(json_member(b, "deaths"), kMaxCount);
    std::int64_t max_hp = json_count_or(json_member(b, "teamMaxHp"), kDefaultTeamHp, kMaxCount);
    // Must precede the next read, which uses the maximum as its fallback.
    if (max_hp == 0) max_hp = kDefaultTeamHp;
    std::int64_t current_hp = json_count_or(json_member(b, "teamCurrentHp"), max_hp, kMaxCount);
    // Without a battle record, the current value is the sum of currentHp over the known characters
    // in party slots; 200 and 90 give 290. Empty slots have a null characterId and are skipped. A
    // sum of 0 leaves the team at full strength.
    if (b.empty()) {
        std::int64_t sum = 0;
        for (const json& slot : json_array(json_member(d, "party"))) {
            const json& id = json_member(slot, "characterId");
            if (!id.is_string()) continue;
            const std::string name = id.get<std::string>();
            if (std::none_of(kParty.begin(), kParty.end(),
                             [&](const Member& member) { return member.id == name; }))
                continue;
            // Each term is at most 10^9, and the party array is bounded by the
            // document's 100000 bytes, so the sum stays far inside 64 bits.
            sum += json_count(
                json_member(json_member(json_member(d, "characters"), name), "currentHp"),
                kMaxCount);
        }
        if (sum >= 1) current_hp = sum;
    }
    r["teamMaxHp"] = max_hp;
    r["teamCurrentHp"] = std::min(max_hp, current_hp);

    s["scaleIndex"] = json_count_or(json_member(d, "scaleIndex"), 2, kMaxScaleIndex);
    const json& hidden = json_member(d, "gameWindowHidden");
    s["gameWindowHidden"] = hidden.is_boolean() && hidden.get<bool>();
    json layout = json::object();
    for (const std::string_view panel : kPanels) {
        json position = panel_position(json_member(json_member(d, "layout"), panel));
        if (!position.is_null()) layout[std::string(panel)] = std::move(position);
    }
    s["layout"] = std::move(layout);

    m.progress = std::move(s);
    // Needs the new state already stored. It may unlock companions that the document's own counts
    // earn, and then fits the hit points to the restored team.
    refresh_companions();
    json& battle = m.progress["battle"];
    // Comes after the refresh, which can itself bring the hit points to 0 when the maximum
    // shrinks. A team at 0 restarts at encounter 1 of the same stage with one more death and full
    // hit points.
    if (json_count(json_member(battle, "teamCurrentHp"), kMaxCount) == 0) {
        battle["encounter"] = 1;
        battle["deaths"] =
            std::min(json_count(json_member(battle, "deaths"), kMaxCount) + 1, kMaxCount);
        battle["teamCurrentHp"] = team_max_hp(*this);
    }
    // The running battle, the journey timers and the workbench aren't taken from the document, so
    // they are reset instead of carrying over from the previous game.
    m.battle.monster = nullptr;
    m.battle.popups.clear();
    m.battle.attack_animations.clear();
    m.journey.walk_budget_ms = 0;
    m.journey.action_delay_ms = 0;
    m.journey.pending_action = 0;
    m.journey.spawn_countdown_ms = random_between(8000, 18000);
    m.collection.workbench.assign(4, std::string());
    return true;
}

std::string Game::write_document() const {
    const json& progress = impl_->progress;
    json document = progress;
    const std::int64_t hp_now =
        json_count(json_member(json_member(progress, "battle"), "teamCurrentHp"), kMaxCount);
    const std::int64_t team_max = std::max<std::int64_t>(team_max_hp(*this), 1);
    // One common ratio spreads the team's hit points: at 160 of 320, a member with hp 20 gets 10 *
    // 20 * 0.5 = 100. Each share is rounded on its own, so the shares need not add up to the
    // team's value, which the battle record keeps.
    const double ratio = static_cast<double>(hp_now) / static_cast<double>(team_max);
    json characters = json::object();
    json party = json::array();
    for (const Member& member : kParty) {
        const std::string id(member.id);
        const bool leader = member.id == kLeader;
        const bool unlocked =
            leader || is_true(json_member(json_member(progress, "unlockedCompanions"), id));
        const std::int64_t hp =
            json_count(json_member(character_stats(*this, id), "hp"), kMaxCount);
        // A ratio above 1 only comes from a state no operation makes; keep the
        // rounding inside the 64-bit range all the same.
        const double share = std::min(10.0 * static_cast<double>(hp) * ratio, 9.0e18);
        characters[id] = json{{"id", id},
                              {"unlocked", unlocked},
                              {"fragmentCount", 0},
                              {"currentHp", std::llround(share)}};
        const bool deployed =
            leader || is_true(json_member(json_member(progress, "companionDeployment"), id));
        party.push_back(
            json{{"slotId", member.slot}, {"characterId", deployed ? json(id) : json(nullptr)}});
    }
    party.push_back(json{{"slotId", kEmptySlot}, {"characterId", nullptr}});
    document["characters"] = std::move(characters);
    document["party"] = std::move(party);
    // Compact output with non-ASCII text left unescaped; invalid UTF-8 is replaced by U+FFFD
    // instead of making dump throw.
    return normalize_numbers(std::move(document))
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace Tesselink::Adventure
