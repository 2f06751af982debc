// Boost cards turn materials into lasting stat bonuses; companions join the
// party once their condition holds and can be withdrawn and deployed again.

#include <algorithm>
#include <array>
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

constexpr std::int64_t kMaxCount = 1000000000;
// One target serves both companions. The number is also written out in the condition texts below,
// so the two must change together.
constexpr std::int64_t kCompanionTarget = 30;

struct CompanionText {
    std::string_view id;
    const char* condition;
    const char* key_hint;
};
constexpr std::array<CompanionText, 2> kCompanionTexts = {{
    {"bearCompanion", "收集30张不同图鉴卡", "上排字母 Q～P"},
    {"pigCompanion", "累计击败30只怪物", "下排字母 Z～M"},
}};

std::int64_t count_of(const json& value) {
    return json_count(value, kMaxCount);
}

// A cost amount as shown: a whole number in the signed 32-bit range, else 0.
std::int64_t shown_amount(const json& value) {
    if (!value.is_number()) return 0;
    const double x = value.get<double>();
    // The range is tested before the cast, because converting NaN or an oversized double to an
    // integer is undefined. An amount of 2.5 shows as 0.
    if (!std::isfinite(x) || std::trunc(x) != x || x < std::numeric_limits<std::int32_t>::min() ||
        x > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int64_t>(x);
}

// Falls back to the id when the content has no such material, so a cost line still names
// something.
std::string material_name(const json& content, const std::string& id) {
    for (const json& material : json_array(json_member(content, "materials"))) {
        const json& material_id = json_member(material, "id");
        if (material_id.is_string() && material_id.get_ref<const std::string&>() == id)
            return json_string(json_member(material, "name"));
    }
    return id;
}

// Compares through count_of, the same reading use_boost_card subtracts with, so a cost that passes
// here cannot push a count below zero. An empty cost is always affordable.
bool affordable(const json& cost, const json& owned) {
    for (const auto& [material, amount] : json_object(cost).items())
        if (count_of(json_member(owned, material)) < count_of(amount)) return false;
    return true;
}

}  // namespace

// Lists the cards in the content's key order, each with its use count and a cost text such as "A
// ×2  B ×1". "available" covers the materials only; use_boost_card also requires a loaded save and
// a use count below the cap.
json Game::boost_card_list() const {
    const Impl& m = *impl_;
    const json& uses = json_member(m.progress, "boostCards");
    const json& owned = json_member(m.progress, "materials");
    json list = json::array();
    for (const auto& [id, card] : json_object(json_member(m.content, "boostCards")).items()) {
        json entry = json_object(card);
        const json& cost = json_object(json_member(card, "materials"));
        std::string cost_text;
        for (const auto& [material, amount] : cost.items()) {
            if (!cost_text.empty()) cost_text += "  ";
            cost_text +=
                material_name(m.content, material) + " ×" + std::to_string(shown_amount(amount));
        }
        entry["id"] = id;
        entry["count"] = count_of(json_member(uses, id));
        entry["costText"] = std::move(cost_text);
        entry["available"] = affordable(cost, owned);
        list.push_back(std::move(entry));
    }
    return list;
}

// Pays the cost, raises the card's use count and restores the party's life. Each refusal comes
// before the first write, so false means nothing changed.
bool Game::use_boost_card(const std::string& boost_id) {
    const auto self = hold();
    Impl& m = *impl_;
    if (!m.saves.loaded || !m.progress.is_object()) return false;
    const json& card = json_member(json_member(m.content, "boostCards"), boost_id);
    if (card.is_null() || card.empty()) return false;
    const json& cost = json_object(json_member(card, "materials"));
    if (!affordable(cost, json_member(m.progress, "materials"))) return false;
    const std::int64_t uses =
        count_of(json_member(json_member(m.progress, "boostCards"), boost_id));
    // At the cap the card is refused before payment; otherwise materials would be spent on a use
    // that could not be counted.
    if (uses > kMaxCount - 1) return false;

    json materials = json_object(json_member(m.progress, "materials"));
    for (const auto& [material, amount] : cost.items())
        materials[material] = count_of(json_member(materials, material)) - count_of(amount);
    json boosts = json_object(json_member(m.progress, "boostCards"));
    boosts[boost_id] = uses + 1;
    // Both copies go back before the life calls below, so those run with the raised use count in
    // progress.
    m.progress["materials"] = std::move(materials);
    m.progress["boostCards"] = std::move(boosts);
    refresh_team_hp();
    m.progress["battle"]["teamCurrentHp"] = team_max_hp(*this);
    m.collection.message = text("强化成功，团队生命已恢复");
    persist(false);
    emit(Event::Changed);
    return true;
}

// "unlocked" and "deployed" are read from the saved flags, not worked out from "current" and
// "target", so listing never unlocks anyone.
json Game::companion_list() const {
    const Impl& m = *impl_;
    const json& p = m.progress;
    std::int64_t collected = 0;
    // Counts only entries that are true; a card stored as false does not add to the bear's
    // progress.
    for (const json& value : json_object(json_member(p, "unlockedCards")))
        if (json_true(value)) ++collected;
    json list = json::array();
    for (const CompanionText& companion : kCompanionTexts) {
        const std::string id(companion.id);
        const json& character = json_member(json_member(m.content, "characters"), id);
        const std::string stand =
            json_string(json_member(json_member(character, "sprites"), "stand"));
        list.push_back(
            {{"id", id},
             {"name", json_string(json_member(character, "name"))},
             {"unlocked", json_true(json_member(json_member(p, "unlockedCompanions"), id))},
             {"deployed", json_true(json_member(json_member(p, "companionDeployment"), id))},
             {"target", kCompanionTarget},
             {"current",
              id == "bearCompanion" ? collected : count_of(json_member(p, "defeatedMonsterCount"))},
             {"condition", text(companion.condition)},
             {"keyHint", text(companion.key_hint)},
             {"image", stand.empty() ? std::string() : asset_frame_url(stand, 0)}});
    }
    return list;
}

// Only the two companions can be switched, and only once unlocked; the traveller's id is refused.
// Asking for the state already held still saves and notifies.
bool Game::set_companion_deployed(const std::string& companion_id, bool deployed) {
    const auto self = hold();
    Impl& m = *impl_;
    if (companion_id != "bearCompanion" && companion_id != "pigCompanion") return false;
    if (!json_true(json_member(json_member(m.progress, "unlockedCompanions"), companion_id)))
        return false;
    json deployment = json_object(json_member(m.progress, "companionDeployment"));
    deployment[companion_id] = deployed;
    m.progress["companionDeployment"] = std::move(deployment);
    // Drops any running attack animation, so a withdrawn companion leaves none behind.
    m.battle.attack_animations.erase(companion_id);
    refresh_team_hp();
    // Checked after refresh_team_hp, because the changed party may be left with no life. That
    // counts as a defeat and restarts the stage.
    if (count_of(json_member(json_member(m.progress, "battle"), "teamCurrentHp")) == 0)
        defeat_team();
    persist(false);
    notify_all();
    return true;
}

}  // namespace Tesselink::Adventure
