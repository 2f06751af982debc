// Battles on the journey: monsters marching in and blocking the way, attacks
// with their counters, drops and stage progress, the party's defeat and the
// floating hit texts.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

// Every stored counter raised here goes through std::min with this cap, so it stops at the cap
// instead of growing past it.
constexpr std::int64_t kMaxCount = 1000000000;
constexpr std::int64_t kMaxStage = 1000000;
constexpr std::int64_t kEncountersPerStage = 6;
constexpr std::size_t kMaxPopups = 32;
constexpr double kBossScale = 1.25;

// Null entry that the drop loop binds `def` to when the draw names no material, so the lookups on
// it need no separate branch.
const json kNoMaterial;

std::int64_t count_of(const json& value) {
    return json_count(value, kMaxCount);
}

bool fits32(std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() &&
           v <= std::numeric_limits<std::int32_t>::max();
}

// A whole number within the signed 32-bit range, else `fallback`.
std::int64_t whole32_or(const json& value, std::int64_t fallback) {
    if (!value.is_number()) return fallback;
    // A zero from json_int64 is believed only if the number itself is zero; a value such as 0.5
    // that came back as 0 gives the fallback.
    const std::int64_t v = json_int64(value);
    const bool whole = v != 0 || value.get<double>() == 0.0;
    return whole && fits32(v) ? v : fallback;
}

// Any id other than the first two maps to the third slot, so an unknown character is not rejected
// here.
std::size_t slot_index(std::string_view id) {
    if (id == "rabbitTraveler") return 0;
    if (id == "bearCompanion") return 1;
    return 2;
}

// Missing, non-numeric or NaN durations become 320. The clamp comes before the cast, so an
// infinite or huge double never reaches the integer conversion: 0.2 rounds to 0 and becomes 1, and
// infinity becomes 10000.
std::int32_t attack_duration(const json& value) {
    if (!value.is_number()) return 320;
    const double d = value.get<double>();
    if (std::isnan(d)) return 320;
    // std::round rounds halves away from zero.
    return static_cast<std::int32_t>(std::clamp(std::round(d), 1.0, 10000.0));
}

// Hits a monster takes before it strikes back, falling by one per 25 agility and never below 1.
// Integer division gives 4 for agility 10, 3 for 25, and 1 from 75 upwards.
std::int64_t counter_default(const json& monster_stats) {
    return std::max<std::int64_t>(1, 4 - count_of(json_member(monster_stats, "agi")) / 25);
}

// At the limit the oldest popup makes room, so the newest hit is shown.
void push_popup(std::vector<Game::Popup>& popups, Game::Popup popup) {
    if (popups.size() >= kMaxPopups) popups.erase(popups.begin());
    popups.push_back(std::move(popup));
}

}  // namespace

// `atk` and `luck` belong to the striker, `agi` to the target. Agility 10 dodges on a first draw
// below 0.01. A dodge returns before the second draw, so the number of random values used depends
// on the outcome. A hit that lands deals at least 1, or at least 2 when critical.
json roll_attack(Game& game, std::int64_t atk, std::int64_t luck, std::int64_t agi) {
    const double f = game.random_unit();
    if (f < static_cast<double>(agi) * 0.001)
        return {{"damage", 0}, {"dodged", true}, {"critical", false}};
    const double g = game.random_unit();
    const bool critical = static_cast<double>(luck) * 0.001 > g;
    const std::int64_t base = std::max<std::int64_t>(atk, 1);
    return {{"damage", critical ? 2 * base : base}, {"dodged", false}, {"critical", critical}};
}

// Derives the stats from stage and encounter alone, so spawn_monster and attack get the same
// figures as long as neither has changed between them.
json monster_stats(const Game& game) {
    const json& battle = json_member(game.progress(), "battle");
    const std::int64_t stage = json_count_or(json_member(battle, "stage"), 1, kMaxStage);
    const std::int64_t encounter =
        json_count_or(json_member(battle, "encounter"), 1, kEncountersPerStage);
    // `n` numbers the encounters across stages from 1, and `q` adds a jump at each sixth one.
    // Stage 1 encounter 1 gives n = 1, q = 0 and hp 18, atk 5, agi 10, luck 10; encounter 6 gives
    // n = 6, q = 1 and hp 29, atk 9, agi 13, luck 13.
    const std::int64_t n = encounter + 6 * stage - 6;
    const std::int64_t q = n / 6;
    return {{"hp", n + 6 * q + 17},
            {"atk", 2 * q + (n - 1) / 2 + 5},
            {"agi", 2 * q + (n - 1) / 3 + 10},
            {"luck", 2 * q + (n - 1) / 4 + 10}};
}

// Replaces the current monster with one for the stored encounter. It starts in phase "marching",
// and attack refuses it until the phase is "blocking".
void Game::spawn_monster() {
    const auto self = hold();
    Impl& m = *impl_;
    if (!m.progress.is_object()) return;
    const json s = monster_stats(*this);
    const json& encounter = json_member(json_member(m.progress, "battle"), "encounter");
    const bool boss = json_count_or(encounter, -1, kEncountersPerStage) == 6;
    // The monster's life is ten times the hp stat, so the first encounter's 18 becomes 180.
    const std::int64_t hp = 10 * count_of(json_member(s, "hp"));
    m.battle.monster = {{"hp", hp},
                        {"maxHp", hp},
                        {"boss", boss},
                        {"phase", "marching"},
                        {"left", random_between(-260, -170)},
                        {"hitsUntilCounter", counter_default(s)}};
    // Attack later reads this count to decide the size of the drop, so it has to rise exactly once
    // per monster.
    m.progress["spawnCount"] =
        std::min(count_of(json_member(m.progress, "spawnCount")) + 1, kMaxCount);
    persist(false);
    emit(Event::Changed);
}

// Serves both directions: the party's hit on the monster and the monster's counter. A dodge shows
// a word instead of a number and, with damage 0, starts no flash.
void Game::add_hit_popup(const json& result, double x, double y) {
    Impl& m = *impl_;
    Popup popup;
    const json& damage = json_member(result, "damage");
    popup.text = json_true(json_member(result, "dodged")) ? text("闪避")
                                                          : std::to_string(json_int64(damage));
    popup.x = x;
    popup.y = y;
    popup.dx = random_between(-18, 18);
    popup.rise = random_between(46, 68);
    popup.critical = json_true(json_member(result, "critical"));
    popup.duration_ms = popup.critical ? 940 : 820;
    push_popup(m.battle.popups, std::move(popup));
    if (json_int64(damage) > 0) m.battle.hit_flash_ms = 120;
}

// Sends the party back to encounter 1 of the same stage with full life and one more death;
// materials and cards stay. It neither saves nor notifies, so the caller must do both afterwards,
// as attack and set_companion_deployed do.
void Game::defeat_team() {
    Impl& m = *impl_;
    if (!m.progress.is_object()) return;
    json battle = json_object(json_member(m.progress, "battle"));
    battle["encounter"] = 1;
    battle["deaths"] = std::min(count_of(json_member(battle, "deaths")) + 1, kMaxCount);
    battle["teamCurrentHp"] = team_max_hp(*this);
    // Has to be read before the next line moves `battle` away.
    const std::int64_t stage = json_int64(json_member(battle, "stage"));
    m.progress["battle"] = std::move(battle);

    m.battle.monster = nullptr;
    // While this action is pending, attack returns false.
    m.journey.pending_action = kRespawnPending;
    m.journey.walk_budget_ms = 0;
    m.journey.action_delay_ms = 600;
    m.battle.attack_animations.clear();
    m.battle.popups.clear();
    m.battle.hit_flash_ms = 0;
    show_notice(fill_template_number(text("团队战败，已回到第%1关起点"),
                                     fits32(stage) ? static_cast<std::int32_t>(stage) : 0));
}

// Resolves one blow: the character's roll, then either the countdown to a counter or the monster's
// defeat with its drops and progress. A refused attack returns false and changes nothing.
bool Game::attack(const std::string& character_id) {
    const auto self = hold();
    Impl& m = *impl_;
    if (!m.progress.is_object() || phase_of(m.battle.monster) != "blocking" ||
        m.journey.pending_action == kRespawnPending)
        return false;
    const json stats = character_stats(*this, character_id);
    const json mon = monster_stats(*this);
    const json result =
        roll_attack(*this, count_of(json_member(stats, "atk")),
                    count_of(json_member(stats, "luck")), count_of(json_member(mon, "agi")));
    const json& character = json_member(json_member(m.content, "characters"), character_id);
    m.battle.attack_animations[character_id] = {
        0, attack_duration(json_member(character, "attackDuration"))};

    const std::int64_t hp = std::max<std::int64_t>(
        count_of(json_member(m.battle.monster, "hp")) - json_int64(json_member(result, "damage")),
        0);
    m.battle.monster["hp"] = hp;
    const double left = number_of(json_member(m.battle.monster, "left"));
    // The boss is drawn larger, so the popup's offset of 75 grows with the scale to 93.75.
    if (json_true(json_member(m.battle.monster, "boss")))
        add_hit_popup(result, 75 * kBossScale + left, 130.5);
    else
        add_hit_popup(result, 75 + left, 110);

    if (hp > 0) {
        const std::int64_t fallback = counter_default(mon);
        const std::int64_t k =
            whole32_or(json_member(m.battle.monster, "hitsUntilCounter"), fallback);
        // With a count of 4, three hits lower it to 1 and the fourth draws the counter. A killing
        // blow never gets here, so a dying monster does not strike back.
        if (k <= 1) {
            const json counter = roll_attack(*this, count_of(json_member(mon, "atk")),
                                             count_of(json_member(mon, "luck")),
                                             count_of(json_member(stats, "agi")));
            const json& slots = json_array(json_member(m.content, "slots"));
            const std::size_t index = slot_index(character_id);
            const double slot_left =
                index < slots.size() ? number_of(json_member(slots[index], "left")) : 0.0;
            add_hit_popup(counter, 65 + slot_left, 100);
            json battle = json_object(json_member(m.progress, "battle"));
            const std::int64_t team_hp =
                std::max<std::int64_t>(count_of(json_member(battle, "teamCurrentHp")) -
                                           json_int64(json_member(counter, "damage")),
                                       0);
            battle["teamCurrentHp"] = team_hp;
            // Stored before defeat_team, which takes its own copy of the battle from progress.
            m.progress["battle"] = std::move(battle);
            // The countdown restarts only while the party lives: defeat_team sets the monster to
            // null, and indexing that would turn it into an object again.
            if (team_hp > 0)
                m.battle.monster["hitsUntilCounter"] = fallback;
            else
                defeat_team();
        } else {
            m.battle.monster["hitsUntilCounter"] = k - 1;
        }
    } else {
        json mats = json_object(json_member(m.progress, "materials"));
        const json& defs = json_array(json_member(m.content, "materials"));
        // Every fifth spawned monster drops two materials, the others one.
        const int drops = count_of(json_member(m.progress, "spawnCount")) % 5 == 0 ? 2 : 1;
        for (int drop = 0; drop < drops; ++drop) {
            const auto kinds = static_cast<std::int32_t>(
                std::min<std::size_t>(defs.size(), std::numeric_limits<std::int32_t>::max()));
            const std::int32_t i = random_between(0, kinds - 1);
            // Accepted content has materials; without any the draws still happen
            // and nothing drops.
            const bool known = i >= 0 && static_cast<std::size_t>(i) < defs.size();
            const json& def = known ? defs[static_cast<std::size_t>(i)] : kNoMaterial;
            const std::string mid = json_string(json_member(def, "id"));
            // Adds to the local copy, so drawing the same material twice counts both.
            if (known) mats[mid] = std::min(count_of(json_member(mats, mid)) + 1, kMaxCount);
            Popup popup;
            popup.image = json_string(json_member(def, "icon"));
            popup.x = 75 + left;
            popup.y = 55;
            popup.dx = random_between(-80, 80);
            popup.rise = 80;
            popup.duration_ms = 1500;
            if (known) push_popup(m.battle.popups, std::move(popup));
        }
        m.progress["materials"] = std::move(mats);
        m.progress["defeatedMonsterCount"] =
            std::min(count_of(json_member(m.progress, "defeatedMonsterCount")) + 1, kMaxCount);
        refresh_companions();

        // Copied after refresh_companions, so that a change it makes to the battle is not
        // overwritten below.
        json battle = json_object(json_member(m.progress, "battle"));
        const std::int64_t encounter = json_int64(json_member(battle, "encounter"));
        // Beating encounter 6 of stage 3 leads to stage 4, encounter 1, with full life. Other wins
        // only advance the encounter and leave the party's life as it is.
        if (fits32(encounter) && encounter == kEncountersPerStage) {
            const std::int64_t stage = json_int64(json_member(battle, "stage"));
            const std::int64_t s = fits32(stage) ? stage : 0;
            // The stage stops at kMaxStage, so clearing the last one repeats it.
            battle["stage"] = s + 1 > kMaxStage - 1 ? kMaxStage : s + 1;
            battle["encounter"] = 1;
            battle["teamCurrentHp"] = team_max_hp(*this);
            show_notice(fill_template_number(text("第%1关已通过，团队生命已恢复"),
                                             static_cast<std::int32_t>(s)));
        } else {
            battle["encounter"] = fits32(encounter) && fits32(encounter + 1) ? encounter + 1 : 1;
        }
        m.progress["battle"] = std::move(battle);
        m.battle.monster = nullptr;
        m.journey.pending_action = kResumeWalking;
        m.journey.walk_budget_ms = 0;
        m.journey.action_delay_ms = 320;
    }
    persist(false);
    notify_all();
    return true;
}

}  // namespace Tesselink::Adventure
