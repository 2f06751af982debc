/*
 * Exercises card crafting through a rig that holds a game, its state, a log of its events and a
 * list of its saves. A test writes recipes, owned counts and workbench slots straight into the
 * state, calls a game method and compares the returned JSON, message, events and saves. Filling
 * slots leaves the owned counts alone; a successful craft() deducts them, records the card,
 * empties the slots and saves. Setup comes before the event log is cleared, so the events compared
 * belong to the call under test.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/tests/support/play_rig.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;
using Testing::PlayRig;
using Testing::PlayRigOptions;

// Events are compared as whole vectors, so an extra event or another order fails. Refused crafts
// and slot changes raise this one; a successful craft raises the longer list below.
const std::vector<Event> kChanged = {Event::Changed};
const std::vector<Event> kChangedRefresh = {Event::Changed, Event::Refresh};

// Accepted content has a recipe for each of its 100 cards; the tests put
// three short ones in the game's copy, so that most cards have none.
// a = amber, b = bramble, c = cinder, d = dewdrop.
const json kRecipes = {
    {{"cardId", "C001"}, {"materialIds", {"amber", "amber", "bramble", "bramble"}}},
    {{"cardId", "C002"}, {"materialIds", {"amber", "amber", "bramble", "cinder"}}},
    {{"cardId", "C003"}, {"materialIds", {"dewdrop", "bramble", "cinder", "amber"}}},
};

// The flag is turned round twice on its way: CraftRig(false) calls loading_if(true), which sets
// load_now to false.
PlayRigOptions loading_if(bool loading) {
    PlayRigOptions options;
    options.load_now = !loading;
    return options;
}

// The recipes are swapped after the base rig is built, so the short list replaces that of content
// which has already been loaded. Collected cards start as an empty object, whatever the base rig
// put there.
struct CraftRig : PlayRig {
    explicit CraftRig(bool load_now = true) : PlayRig(loading_if(!load_now)) {
        state().content["recipes"] = kRecipes;
        progress()["unlockedCards"] = json::object();
    }
    // Sets only the ids it is given; other counts keep their value, so a test can raise one
    // material later.
    void own(json counts) {
        for (auto& [id, n] : counts.items()) progress()["materials"][id] = n;
    }
    // Writes the slots directly, past the ownership limit of place_material() and without an
    // event. That is how tests get slots with unowned materials, or five of them.
    void slots(std::vector<std::string> ids) { state().collection.workbench = std::move(ids); }
};

// Order must not matter on either side: "c a b a" has two amber, one bramble and one cinder, as
// C002 does, and C003's own list is unsorted. The five-slot case contains all of C001, so a subset
// test would wrongly accept it, and an empty slot must not stand for a missing material.
TEST(Crafting, RecipesMatchTheMultisetOfTheSlots) {
    struct Case {
        const char* name;
        std::vector<std::string> slots;
        json card;
    };
    const Case cases[] = {
        {"b a a b", {"bramble", "amber", "amber", "bramble"}, "C001"},
        {"a a b b", {"amber", "amber", "bramble", "bramble"}, "C001"},
        {"a a a b", {"amber", "amber", "amber", "bramble"}, nullptr},
        {"c a b a", {"cinder", "amber", "bramble", "amber"}, "C002"},
        {"listed out of order", {"amber", "bramble", "cinder", "dewdrop"}, "C003"},
        {"three", {"amber", "amber", "bramble"}, nullptr},
        {"one empty", {"amber", "amber", "bramble", ""}, nullptr},
        {"five", {"amber", "amber", "bramble", "bramble", "bramble"}, nullptr},
    };
    CraftRig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json recipe = find_recipe(rig.game->content(), c.slots);
        // No match gives a null recipe. It is checked first because looking up a key in a const
        // null JSON value throws.
        EXPECT_EQ(recipe.is_null() ? json() : recipe["cardId"], c.card);
    }
    // The lookup by card id returns the list in recipe order, so the fourth entry of C002 is still
    // cinder.
    EXPECT_EQ(find_card_recipe(rig.game->content(), "C002")["materialIds"][3], "cinder");
    EXPECT_TRUE(find_card_recipe(rig.game->content(), "C004").is_null());
}

// Entries that are not strings are counted under the empty id rather than dropped: 5 and null
// together give "" a count of 2. Input that is not an array gives an empty object, not null.
TEST(Crafting, MaterialsAreCountedById) {
    struct Case {
        const char* name;
        json ids;
        json want;
    };
    const Case cases[] = {
        {"repeats", {"b", "a", "b", "b"}, {{"a", 1}, {"b", 3}}},
        {"not a string counts as empty", {"a", 5, nullptr}, {{"", 2}, {"a", 1}}},
        {"not an array", 5, json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(count_materials(c.ids), c.want);
    }
}

// Several rows meet two refusals at once, which fixes the order of the checks: loading, incomplete
// slots, unknown recipe, already collected, too few materials. The first row is loading and also
// has an empty slot, yet must say NOT_READY. The collected row owns nothing, yet must say
// ALREADY_COLLECTED. In the last row a collected value of 1 is not true, so the check goes on and
// finds one amber where C001 needs two.
TEST(Crafting, RefusalsComeInOrderAndChangeNothingButTheMessage) {
    struct Case {
        const char* name;
        bool loading;
        std::vector<std::string> slots;
        json owned;
        json collected;
        const char* code;
        const char* message;
    };
    const std::vector<std::string> full = {"amber", "bramble", "amber", "bramble"};
    const json plenty = {{"amber", 9}, {"bramble", 9}};
    const Case cases[] = {
        {"loading",
         true,
         {"amber", "bramble", "amber", ""},
         plenty,
         json::object(),
         "NOT_READY",
         "背包正在读取，请稍后再试"},
        {"loading with four", true, full, plenty, json::object(), "NOT_READY",
         "背包正在读取，请稍后再试"},
        {"three slots",
         false,
         {"amber", "amber", "bramble", ""},
         plenty,
         json::object(),
         "INCOMPLETE",
         "请放满四格材料"},
        {"no recipe",
         false,
         {"amber", "amber", "amber", "bramble"},
         plenty,
         json::object(),
         "UNKNOWN_RECIPE",
         "这组材料没有对应配方，不会消耗材料"},
        {"collected without materials",
         false,
         full,
         json::object(),
         {{"C001", true}},
         "ALREADY_COLLECTED",
         "这张卡牌已收集，材料不会消耗"},
        {"collected is only true",
         false,
         full,
         {{"amber", 1}, {"bramble", 2}},
         {{"C001", 1}},
         "INSUFFICIENT_MATERIALS",
         "材料不足，请先通过旅行战斗收集"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CraftRig rig(!c.loading);
        // In the loading rows the owned and collected values are not written to the progress, so
        // "plenty" has no effect there.
        if (!c.loading) {
            rig.own(c.owned);
            rig.progress()["unlockedCards"] = c.collected;
        }
        rig.slots(c.slots);
        rig.events.clear();
        // A copy, not a reference: compared after craft(), it shows any count or card that a
        // refusal changed.
        const json before = rig.progress();
        const json result = rig.game->craft();
        EXPECT_EQ(result, json({{"ok", false}, {"code", c.code}, {"message", c.message}}));
        EXPECT_EQ(rig.game->message(), c.message);
        // The slots stay as they were, and below no save is written and no Refresh follows
        // Changed.
        EXPECT_EQ(rig.game->workbench(), c.slots);
        EXPECT_EQ(rig.progress(), before);
        EXPECT_TRUE(rig.storage->saves.empty());
        EXPECT_EQ(rig.events, kChanged);
    }
}

// C002 costs two amber, one bramble and one cinder, so 3, 1 and 1 become 1, 0 and 0. Fern is not
// in the recipe and keeps its 2.
TEST(Crafting, ASuccessfulCraftSpendsCollectsEmptiesAndSaves) {
    CraftRig rig;
    rig.own({{"amber", 3}, {"bramble", 1}, {"cinder", 1}, {"fern", 2}});
    rig.slots({"cinder", "amber", "bramble", "amber"});
    const json result = rig.game->craft();
    EXPECT_EQ(result, json({{"ok", true},
                            {"code", "CRAFTED"},
                            {"cardId", "C002"},
                            {"message", "合成成功，已收集 C002"}}));
    EXPECT_EQ(rig.game->message(), "合成成功，已收集 C002");
    // Read after the craft. A material that is used up stays in the object with a count of 0
    // instead of being removed.
    const json& owned = rig.progress()["materials"];
    EXPECT_EQ(owned["amber"], 1);
    EXPECT_EQ(owned["bramble"], 0);
    EXPECT_EQ(owned["cinder"], 0);
    EXPECT_EQ(owned["fern"], 2);
    EXPECT_EQ(rig.progress()["unlockedCards"], json({{"C002", true}}));
    // Emptied slots are four empty strings, not a vector of length zero.
    EXPECT_EQ(rig.game->workbench(), std::vector<std::string>(4));
    ASSERT_EQ(rig.storage->saves.size(), 1u);
    // The saved text already holds the new card, so the save must come after the progress is
    // updated.
    EXPECT_EQ(json::parse(rig.storage->saves[0])["unlockedCards"]["C002"], true);
    EXPECT_EQ(rig.events, kChangedRefresh);
    // The slot check runs before the collected check, so this is INCOMPLETE although C002 is now
    // collected.
    EXPECT_EQ(rig.game->craft()["code"], "INCOMPLETE") << "the slots were emptied";
}

// Slot -1 means the first empty slot. With one amber, the first placement takes slot 0 and the
// next is refused. Placing amber on slot 0 again succeeds, because the unit in the replaced slot
// is not counted against it, while slot 2 would need a second unit. Slots 4 and -2 are out of
// range.
TEST(Crafting, AMaterialTakesAtMostAsManySlotsAsUnitsOwned) {
    CraftRig rig;
    rig.own({{"amber", 1}, {"bramble", 0}});
    struct Step {
        const char* material;
        std::int32_t slot;
        bool placed;
        std::vector<std::string> workbench;
    };
    const Step steps[] = {
        {"amber", -1, true, {"amber", "", "", ""}},   {"amber", -1, false, {"amber", "", "", ""}},
        {"amber", 0, true, {"amber", "", "", ""}},    {"amber", 2, false, {"amber", "", "", ""}},
        {"bramble", 1, false, {"amber", "", "", ""}}, {"unowned", -1, false, {"amber", "", "", ""}},
        {"amber", 4, false, {"amber", "", "", ""}},   {"amber", -2, false, {"amber", "", "", ""}},
    };
    // The steps share one rig, so each starts from the workbench the step before it left.
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.material << " " << s.slot);
        // A known old message tells the two outcomes apart: a placement blanks it, a refusal
        // leaves it and raises no event.
        rig.state().collection.message = "old";
        rig.events.clear();
        EXPECT_EQ(rig.game->place_material(s.material, s.slot), s.placed);
        EXPECT_EQ(rig.game->workbench(), s.workbench);
        EXPECT_EQ(rig.game->message(), s.placed ? "" : "old");
        EXPECT_EQ(rig.events, s.placed ? kChanged : std::vector<Event>{});
    }
    // With four amber owned and one in slot 0, three more placements fill slots 1 to 3. Replacing
    // slot 3 then still works with all four units in use, but -1 finds no empty slot.
    rig.own({{"amber", 4}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.game->place_material("amber", -1));
    EXPECT_FALSE(rig.game->place_material("amber", -1)) << "no empty slot left";
    EXPECT_TRUE(rig.game->place_material("amber", 3));
    EXPECT_TRUE(rig.storage->saves.empty());
}

// Filling from a recipe ignores ownership, unlike place_material(), and puts the materials in
// recipe order. It also blanks the message, which clear_slot() does not.
TEST(Crafting, SlotsAreClearedAndFilledFromACardsRecipe) {
    CraftRig rig;
    rig.state().collection.message = "old";
    EXPECT_TRUE(rig.game->fill_workbench("C003")) << "neither collected nor owned";
    EXPECT_EQ(rig.game->workbench(),
              (std::vector<std::string>{"dewdrop", "bramble", "cinder", "amber"}));
    EXPECT_EQ(rig.game->message(), "");
    // No recipe exists for this card in the short list. The refusal leaves C003's materials in the
    // slots, as the check after clear_slot(3) shows.
    EXPECT_FALSE(rig.game->fill_workbench("C050"));
    rig.state().collection.message = "kept";
    rig.events.clear();
    // Here -1 is just out of range; it has no special meaning as it has in place_material().
    for (const std::int32_t slot : {-1, 4, 1000}) EXPECT_FALSE(rig.game->clear_slot(slot));
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.game->clear_slot(3));
    EXPECT_EQ(rig.game->workbench(),
              (std::vector<std::string>{"dewdrop", "bramble", "cinder", ""}));
    EXPECT_EQ(rig.game->message(), "kept");
    EXPECT_EQ(rig.events, kChanged);
}

// Availability is the owned count less the slots that hold the material, with 0 as the floor. C001
// puts two amber and two bramble in the slots: 1 - 2 gives 0, and 3 - 2 gives 1. The count itself
// stays at what is owned.
TEST(Crafting, TheMaterialListNeverShowsANegativeAvailability) {
    CraftRig rig;
    rig.own({{"amber", 1}, {"bramble", 3}});
    ASSERT_TRUE(rig.game->fill_workbench("C001"));
    const json list = rig.game->material_list();
    // Stops the test on a short list, since reading past the end of a const JSON array is
    // undefined. Materials nobody owns are listed too, with 0 available.
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0]["id"], "amber");
    EXPECT_EQ(list[0]["count"], 1);
    EXPECT_EQ(list[0]["available"], 0) << "two in the slots, one owned";
    EXPECT_EQ(list[1]["count"], 3);
    EXPECT_EQ(list[1]["available"], 1);
    EXPECT_EQ(list[5]["available"], 0);
    EXPECT_EQ(list[0]["name"], "材料1");
    EXPECT_TRUE(list[0]["image"].get<std::string>().starts_with("image://tesselinkskinmedia/"));
}

// With fewer than four slots filled there is no recipe, so the view has no cardId and all its
// flags are false. With a recipe, canCraft needs an uncollected card and enough of each material.
// One bramble where two are needed sets missingMaterials, and so does loading, where nothing
// counts as owned.
TEST(Crafting, TheWorkbenchViewDescribesTheRecipeTheSlotsForm) {
    struct Case {
        const char* name;
        bool loading;
        std::vector<std::string> slots;
        json owned, collected;
        json want;  // without "image"
    };
    const std::vector<std::string> c001 = {"amber", "bramble", "bramble", "amber"};
    const json enough = {{"amber", 2}, {"bramble", 2}};
    const json no_card = {
        {"filledCount", 3}, {"canCraft", false}, {"collected", false}, {"missingMaterials", false}};
    const auto card = [](bool can, bool collected, bool missing) {
        return json{{"filledCount", 4},
                    {"canCraft", can},
                    {"collected", collected},
                    {"missingMaterials", missing},
                    {"cardId", "C001"}};
    };
    const Case cases[] = {
        {"three slots", false, {"amber", "", "bramble", "amber"}, enough, json::object(), no_card},
        {"craftable", false, c001, enough, json::object(), card(true, false, false)},
        {"short",
         false,
         c001,
         {{"amber", 2}, {"bramble", 1}},
         json::object(),
         card(false, false, true)},
        {"collected", false, c001, enough, {{"C001", true}}, card(false, true, false)},
        {"loading", true, c001, nullptr, nullptr, card(false, false, true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CraftRig rig(!c.loading);
        if (!c.loading) {
            rig.own(c.owned);
            rig.progress()["unlockedCards"] = c.collected;
        }
        rig.slots(c.slots);
        json view = rig.game->workbench_view();
        // The image is checked against the asset URL and then removed, so the expected objects
        // need not repeat it.
        if (view.contains("cardId")) {
            EXPECT_EQ(view["image"], rig.game->asset_frame_url(
                                         "ui/collection-card-backs-v2/card-back-001.webp", 0));
            // Without this, two failed lookups would compare equal as empty strings.
            EXPECT_FALSE(view["image"].get<std::string>().empty());
            view.erase("image");
        }
        EXPECT_EQ(view, c.want);
    }
}

// The list holds the cards in content order, so index i is card i + 1: index 6 has back image 007.
// A card without a recipe gets an empty object, not null.
TEST(Crafting, TheCardListReportsCollectionFlipsBacksAndRecipes) {
    CraftRig rig;
    rig.progress()["unlockedCards"] = {{"C002", true}};
    ASSERT_TRUE(rig.game->toggle_card_flip("C002"));
    const json list = rig.game->card_list();
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0]["id"], "C001");
    EXPECT_EQ(list[0]["collected"], false);
    EXPECT_EQ(list[1]["collected"], true);
    EXPECT_EQ(list[1]["flipped"], true);
    EXPECT_EQ(list[2]["flipped"], false);
    EXPECT_EQ(list[1]["recipe"]["cardId"], "C002");
    EXPECT_EQ(list[3]["recipe"], json::object()) << "C004 has no recipe";
    EXPECT_EQ(list[6]["name"], "旅行卡7");
    EXPECT_EQ(list[6]["image"],
              rig.game->asset_frame_url("ui/collection-card-backs-v2/card-back-007.webp", 0));
    // Neighbouring cards must differ, which also catches the case where both images are empty
    // strings.
    EXPECT_NE(list[6]["image"], list[5]["image"]);
}

// The name is looked up in the content's assets to get an index. A name that is absent, an index
// of 1.5 and one far too large each give an empty string instead of a URL.
TEST(Crafting, AssetImagesNeedANamedAssetWithAValidIndex) {
    CraftRig rig;
    EXPECT_TRUE(rig.game->asset_frame_url("materials/amber.png", 0)
                    .starts_with("image://tesselinkskinmedia/"));
    rig.state().content["assets"]["broken"] = 1.5;
    rig.state().content["assets"]["far"] = 999999;
    for (const char* name : {"missing", "broken", "far"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rig.game->asset_frame_url(name, 0), "");
    }
}

// The changed id makes the content fail its check, and the workbench is then a vector of length
// zero. Slots 0 and 3, valid elsewhere, are out of range here and must be refused before they are
// used as an index.
TEST(Crafting, RefusedContentHasAnEmptyWorkbenchThatTakesNothing) {
    PlayRigOptions options;
    options.edit_content = [](json& d) { d["cards"][0]["id"] = "X1"; };
    PlayRig rig(options);
    ASSERT_FALSE(rig.game->content_ok());
    ASSERT_TRUE(rig.game->workbench().empty());
    // Amber is owned, so a refused placement cannot be put down to a lack of units.
    rig.state().progress = {{"materials", {{"amber", 3}}}};  // even with materials
    for (const std::int32_t slot : {-1, 0, 3}) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(rig.game->place_material("amber", slot));
        EXPECT_FALSE(rig.game->clear_slot(slot));
    }
    EXPECT_EQ(rig.game->workbench_view()["filledCount"], 0);
    EXPECT_EQ(rig.game->craft()["code"], "INCOMPLETE");
}

// With mark_texts set, the text callback puts < and > around what it returns, so a text that
// bypasses it shows up without them. The steps below bring up one kind of message after another,
// and the rig records what the callback was given.
TEST(Crafting, EveryShownTextCameThroughTheTextCallback) {
    PlayRigOptions options;
    options.mark_texts = true;
    PlayRig rig(options);
    rig.state().content["recipes"] = kRecipes;
    rig.quiet();
    const auto marked = [](const std::string& text) {
        return text.empty() || (text.starts_with("<") && text.ends_with(">"));
    };
    std::vector<std::string> shown;
    rig.state().collection.workbench = {"amber", "", "", ""};
    shown.push_back(rig.game->craft()["message"]);
    // Enough for both crafts of C001: the first succeeds and the second is refused as already
    // collected, which gives shown[1] and shown[2].
    rig.progress()["materials"]["amber"] = 20;
    rig.progress()["materials"]["bramble"] = 20;
    rig.progress()["unlockedCards"] = json::object();
    ASSERT_TRUE(rig.game->fill_workbench("C001"));
    shown.push_back(rig.game->craft()["message"]);
    ASSERT_TRUE(rig.game->fill_workbench("C001"));
    shown.push_back(rig.game->craft()["message"]);
    ASSERT_TRUE(rig.game->use_boost_card("boost-1"));
    shown.push_back(rig.game->message());
    for (const json& entry : rig.game->companion_list()) {
        shown.push_back(entry["condition"]);
        shown.push_back(entry["keyHint"]);
    }
    rig.block(1000);
    rig.dodge();
    ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
    shown.push_back(rig.game->popups().back().text);
    // One attack beats this boss with 1 health and raises the defeat count from 29 to 30. That
    // sets the unlock notice and then the stage notice, so notice() returns the second.
    rig.battle()["encounter"] = 6;
    rig.progress()["defeatedMonsterCount"] = 29;
    rig.block(1, {{"boss", true}});
    ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
    shown.push_back(rig.game->notice());
    // The next hit triggers the counter, and with 1 team health left it beats the party, which
    // gives the defeat notice.
    rig.block(1000, {{"hitsUntilCounter", 1}});
    rig.battle()["teamCurrentHp"] = 1;
    ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
    shown.push_back(rig.game->notice());
    shown.push_back(rig.game->status_snapshot()["monsterName"]);
    for (const std::string& text : shown) {
        EXPECT_TRUE(marked(text)) << text;
        // marked() lets an empty text pass, so emptiness is checked on its own.
        EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(shown[2], "<这张卡牌已收集，材料不会消耗>");
    EXPECT_EQ(shown[1], "<合成成功，已收集 C001>") << "the template is filled after the text";
    // These are the callback's inputs, so they have no marks and still contain %1. std::search
    // finds them only side by side and in this order.
    const std::vector<std::string> expected_inputs = {"小猪已解锁，下排字母键可让它攻击",
                                                      "第%1关已通过，团队生命已恢复"};
    EXPECT_NE(std::search(rig.texts.begin(), rig.texts.end(), expected_inputs.begin(),
                          expected_inputs.end()),
              rig.texts.end())
        << "the unlock notice, then the stage notice over it";
}

}  // namespace
}  // namespace Tesselink::Adventure
