// The collection: four workbench slots of materials, recipes matched by the
// multiset of their materials, crafting with its refusals, and the card,
// material and workbench views of the game's panels.

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/game_impl.h"
#include "motion/scene/scene_evaluate.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxCount = 1000000000;
constexpr const char* kCardBackTemplate = "ui/collection-card-backs-v2/card-back-%1.webp";

std::int64_t owned_count(const json& progress, const std::string& id) {
    return json_count(json_member(json_member(progress, "materials"), id), kMaxCount);
}

// A required count: outside the signed 32-bit range it counts 0.
std::int64_t required_count(const json& value) {
    const std::int64_t v = json_int64(value);
    return v < std::numeric_limits<std::int32_t>::min() ||
                   v > std::numeric_limits<std::int32_t>::max()
               ? 0
               : v;
}

// Keeps order and duplicates: fill_workbench puts the ids into the slots as listed, and
// find_recipe needs the repeats for its comparison.
std::vector<std::string> material_ids(const json& recipe) {
    std::vector<std::string> ids;
    for (const json& id : json_array(json_member(recipe, "materialIds")))
        ids.push_back(json_string(id));
    return ids;
}

// The finders return null when nothing matches; an empty object or array counts the same.
bool no_recipe(const json& recipe) {
    return recipe.is_null() || recipe.empty();
}

// The first material the owner has fewer of than `need` asks, if any.
bool short_of(const json& progress, const json& need) {
    // Holding exactly the required count is enough: a need of 2 passes with 2 owned and fails with
    // 1. An empty `need` is never short.
    for (const auto& [id, required] : need.items())
        if (owned_count(progress, id) < required_count(required)) return true;
    return false;
}

// Drops the first character of the card id, so "x07" gives "card-back-07.webp". An id of one
// character or none leaves the number blank.
std::string card_back_asset(const std::string& card_id) {
    return fill_template(kCardBackTemplate, card_id.size() > 1 ? card_id.substr(1) : "");
}

}  // namespace

// Takes the slots by value because it sorts them. Both sides are sorted, so b, a, c, a matches a
// recipe listing a, a, b, c, while the repeats still have to agree. The first matching recipe
// wins, and an empty slot or a slot count other than four gives null.
json find_recipe(const json& content, std::vector<std::string> slots) {
    if (slots.size() != 4 ||
        std::any_of(slots.begin(), slots.end(), [](const std::string& s) { return s.empty(); }))
        return nullptr;
    std::sort(slots.begin(), slots.end());
    for (const json& recipe : json_array(json_member(content, "recipes"))) {
        std::vector<std::string> ids = material_ids(recipe);
        std::sort(ids.begin(), ids.end());
        if (ids == slots) return recipe;
    }
    return nullptr;
}

json find_card_recipe(const json& content, const std::string& card_id) {
    for (const json& recipe : json_array(json_member(content, "recipes"))) {
        const json& id = json_member(recipe, "cardId");
        if (recipe.is_object() && id.is_string() && id.get_ref<const std::string&>() == card_id)
            return recipe;
    }
    return nullptr;
}

// Folds repeated ids into totals: ["a", "b", "a", "a"] becomes {"a": 3, "b": 1}. Without this,
// short_of would check a repeated material one piece at a time and miss a shortage.
json count_materials(const json& ids) {
    json counts = json::object();
    for (const json& element : json_array(ids)) {
        const std::string id = json_string(element);
        counts[id] = static_cast<std::int64_t>(json_whole32_or(json_member(counts, id), 0)) + 1;
    }
    return counts;
}

// The asset table maps a path to a number that the scene turns into a frame's address. A path
// missing from the table gives an empty string, and an entry that is no whole number is passed on
// as -1.
std::string Game::asset_frame_url(const std::string& asset, std::int64_t elapsed_ms) const {
    const json& assets = json_object(json_member(impl_->content, "assets"));
    const auto it = assets.find(asset);
    if (it == assets.end()) return {};
    return Scene::media_frame_url(impl_->scene, json_whole32_or(*it, -1), elapsed_ms);
}

// A refusal reaches the caller as the result and the panel through the stored message and the
// event. Progress is neither changed nor saved.
json Game::reject_craft(std::string_view code, const std::string& message) {
    impl_->collection.message = message;
    emit(Event::Changed);
    return {{"ok", false}, {"code", code}, {"message", message}};
}

// All checks run before the first write, so a refused craft costs nothing and leaves the workbench
// as it was. Their order decides which refusal is reported: a card already collected is named
// before a lack of materials.
json Game::craft() {
    const auto self = hold();
    Impl& m = *impl_;
    if (!m.saves.loaded) return reject_craft("NOT_READY", text("背包正在读取，请稍后再试"));
    if (m.collection.workbench.size() != 4 ||
        std::any_of(m.collection.workbench.begin(), m.collection.workbench.end(),
                    [](const std::string& slot) { return slot.empty(); }))
        return reject_craft("INCOMPLETE", text("请放满四格材料"));
    const json recipe = find_recipe(m.content, m.collection.workbench);
    if (no_recipe(recipe))
        return reject_craft("UNKNOWN_RECIPE", text("这组材料没有对应配方，不会消耗材料"));
    const std::string card = json_string(json_member(recipe, "cardId"));
    if (json_true(json_member(json_member(m.progress, "unlockedCards"), card)))
        return reject_craft("ALREADY_COLLECTED", text("这张卡牌已收集，材料不会消耗"));
    const json need = count_materials(json_member(recipe, "materialIds"));
    if (short_of(m.progress, need))
        return reject_craft("INSUFFICIENT_MATERIALS", text("材料不足，请先通过旅行战斗收集"));

    json owned = json_object(json_member(m.progress, "materials"));
    // Cannot go below zero, because short_of has just compared the same two counts: 5 owned with 2
    // required leaves 3. Materials outside the recipe keep their counts.
    for (const auto& [id, required] : need.items())
        owned[id] = owned_count(m.progress, id) - required_count(required);
    json cards = json_object(json_member(m.progress, "unlockedCards"));
    cards[card] = true;
    m.progress["materials"] = std::move(owned);
    m.progress["unlockedCards"] = std::move(cards);
    // Runs after the new card is in progress, since the number of collected cards is what
    // companion_list reports towards the bear.
    refresh_companions();
    // Empties the slots but keeps all four; clearing the vector itself would make craft and
    // place_material refuse from then on.
    std::fill(m.collection.workbench.begin(), m.collection.workbench.end(), std::string());
    m.collection.message = fill_template(text("合成成功，已收集 %1"), card);
    persist(false);
    notify_all();
    return {{"ok", true}, {"code", "CRAFTED"}, {"cardId", card}, {"message", m.collection.message}};
}

// Puts a material into a slot, or into the first empty one when `slot` is -1. It only reserves:
// the owned count falls in craft, so nothing is saved here.
bool Game::place_material(const std::string& material_id, std::int32_t slot) {
    const auto self = hold();
    Impl& m = *impl_;
    const json& materials = json_member(m.progress, "materials");
    if (!materials.is_object() || !materials.contains(material_id)) return false;
    if (slot == -1) {
        const auto empty =
            std::find(m.collection.workbench.begin(), m.collection.workbench.end(), std::string());
        if (empty == m.collection.workbench.end()) return false;
        slot = static_cast<std::int32_t>(empty - m.collection.workbench.begin());
    }
    // The workbench has its four slots once content is accepted, none before.
    if (slot < 0 || static_cast<std::size_t>(slot) >= m.collection.workbench.size()) return false;
    const auto index = static_cast<std::size_t>(slot);
    // Counts the copies lying in other slots, leaving out the target if it already holds this
    // material. With 2 owned and both placed, a third slot is refused (2 <= 2), but placing it
    // again in one of its own slots passes (2 > 1).
    std::int64_t others =
        std::count(m.collection.workbench.begin(), m.collection.workbench.end(), material_id);
    if (m.collection.workbench[index] == material_id) --others;
    if (owned_count(m.progress, material_id) <= others) return false;
    m.collection.workbench[index] = material_id;
    m.collection.message.clear();
    emit(Event::Changed);
    return true;
}

bool Game::clear_slot(std::int32_t slot) {
    const auto self = hold();
    Impl& m = *impl_;
    // The unsigned cast turns a negative slot into a huge number, -1 into 4294967295, so one
    // comparison rejects both ends. An empty workbench rejects every slot.
    if (static_cast<std::uint32_t>(slot) >= m.collection.workbench.size()) return false;
    m.collection.workbench[static_cast<std::size_t>(slot)].clear();
    emit(Event::Changed);
    return true;
}

// Lays out the card's recipe over whatever was on the workbench without checking what is owned. A
// shortage shows up as "missingMaterials" in workbench_view, and craft refuses it.
bool Game::fill_workbench(const std::string& card_id) {
    const auto self = hold();
    Impl& m = *impl_;
    const json recipe = find_card_recipe(m.content, card_id);
    if (no_recipe(recipe)) return false;
    m.collection.workbench = material_ids(recipe);
    m.collection.message.clear();
    emit(Event::Changed);
    return true;
}

// Each entry is a copy of the content's card with the player's state added, so the content stays
// unchanged. A card without a recipe gets an empty object.
json Game::card_list() const {
    const Impl& m = *impl_;
    json list = json::array();
    for (const json& card : json_array(json_member(m.content, "cards"))) {
        json entry = json_object(card);
        const std::string id = json_string(json_member(card, "id"));
        const json recipe = find_card_recipe(m.content, id);
        entry["collected"] = json_true(json_member(json_member(m.progress, "unlockedCards"), id));
        entry["flipped"] = m.collection.flipped_cards.contains(id);
        entry["image"] = asset_frame_url(card_back_asset(id), 0);
        entry["recipe"] = no_recipe(recipe) ? json::object() : recipe;
        list.push_back(std::move(entry));
    }
    return list;
}

json Game::material_list() const {
    const Impl& m = *impl_;
    json list = json::array();
    for (const json& material : json_array(json_member(m.content, "materials"))) {
        json entry = json_object(material);
        const std::string id = json_string(json_member(material, "id"));
        const std::int64_t count = owned_count(m.progress, id);
        const auto placed = static_cast<std::int64_t>(
            std::count(m.collection.workbench.begin(), m.collection.workbench.end(), id));
        entry["count"] = count;
        // Held at zero because fill_workbench may place more than is owned: 1 owned and 3 placed
        // would otherwise show -2.
        entry["available"] = std::max<std::int64_t>(count - placed, 0);
        entry["image"] = asset_frame_url(json_string(json_member(material, "icon")), 0);
        list.push_back(std::move(entry));
    }
    return list;
}

// Previews what craft would decide, using the same recipe lookup and shortage test. "cardId" and
// "image" are present only when the slots match a recipe; otherwise the flags stay false.
json Game::workbench_view() const {
    const Impl& m = *impl_;
    const auto filled = std::count_if(m.collection.workbench.begin(), m.collection.workbench.end(),
                                      [](const std::string& slot) { return !slot.empty(); });
    json view = {{"filledCount", static_cast<std::int64_t>(filled)},
                 {"canCraft", false},
                 {"collected", false},
                 {"missingMaterials", false}};
    const json recipe = find_recipe(m.content, m.collection.workbench);
    if (no_recipe(recipe)) return view;
    const std::string card = json_string(json_member(recipe, "cardId"));
    const bool collected = json_true(json_member(json_member(m.progress, "unlockedCards"), card));
    const bool missing = short_of(m.progress, count_materials(json_member(recipe, "materialIds")));
    view["cardId"] = card;
    view["image"] = asset_frame_url(card_back_asset(card), 0);
    view["collected"] = collected;
    view["missingMaterials"] = missing;
    // Each condition mirrors one of craft's refusals, so a new refusal there needs its counterpart
    // here.
    view["canCraft"] = m.saves.loaded && !collected && !missing;
    return view;
}

}  // namespace Tesselink::Adventure
