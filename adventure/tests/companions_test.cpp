/*
 * Drives a whole game through PlayRig and checks boost cards and the two companions. The tests
 * write straight into the JSON progress and battle state, call a game method, then compare the
 * state, the message or notice, the recorded events and the saves. A defeat counter written by
 * hand affects unlocks when refresh_companions() runs, whereas crafting a card unlocks without a
 * separate call. Refused calls are checked for leaving no trace: progress and events stay as they
 * were.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/content_values.h"
#include "adventure/tests/support/play_rig.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;
using Testing::PlayRig;
using Testing::PlayRigOptions;

const std::vector<Event> kChangedRefresh = {Event::Changed, Event::Refresh};

// Returns a copy of the first entry with this id, or a JSON null when none matches. Reading a
// member of that null gives no usable value, so a missing entry fails the test instead of passing
// unnoticed.
json entry_of(const json& list, const std::string& id) {
    for (const json& entry : list)
        if (entry["id"] == id) return entry;
    return nullptr;
}

// The generated boost-1 costs 10 amber and 5 bramble and gives 1 attack and
// 2 luck per use; here boost-2 costs 7 amber and 3 bramble.
TEST(Companions, BoostCardsListTheirCostAndWhetherItIsCovered) {
    PlayRigOptions options;
    // The assignment replaces the whole cost object, so nothing of the generated boost-2 cost
    // remains. Bramble is written first, but nlohmann's json keeps object keys sorted, so amber
    // still leads in costText.
    options.edit_content = [](json& d) {
        d["boostCards"]["boost-2"]["materials"] = {{"bramble", 3}, {"amber", 7}};
    };
    PlayRig rig(options);
    ASSERT_TRUE(rig.game->content_ok());
    ASSERT_EQ(rig.progress()["materials"].size(), 6u) << "a progress state from the content";
    // These amounts separate the two cards: boost-1 needs 10 and 5 and is one bramble short, while
    // boost-2 needs 7 and 3 and is covered.
    rig.progress()["materials"]["amber"] = 10;
    rig.progress()["materials"]["bramble"] = 4;
    rig.progress()["boostCards"]["boost-3"] = 2;
    const json list = rig.game->boost_card_list();
    ASSERT_EQ(list.size(), 4u);
    std::vector<std::string> ids;
    for (const json& entry : list) ids.push_back(entry["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"boost-1", "boost-2", "boost-3", "boost-4"}));

    const json& first = list[0];
    EXPECT_EQ(first["costText"], "材料1 ×10  材料2 ×5");
    EXPECT_EQ(first["available"], false) << "enough amber, too little bramble";
    EXPECT_EQ(first["count"], 0);
    EXPECT_EQ(first["name"], "加成1") << "the card's own members are kept";
    EXPECT_EQ(list[1]["costText"], "材料1 ×7  材料2 ×3") << "in material id order";
    EXPECT_EQ(list[1]["available"], true) << "10 amber and 4 bramble cover it";
    EXPECT_EQ(list[2]["count"], 2);

    // Amber alone would cover its share here, so the unchanged 10 shows that a partly covered cost
    // takes nothing.
    EXPECT_FALSE(rig.game->use_boost_card("boost-1"));
    EXPECT_EQ(rig.progress()["materials"]["amber"], 10) << "nothing was spent";
    EXPECT_EQ(rig.progress()["materials"]["bramble"], 4);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.storage->saves.empty());
}

TEST(Companions, ABoostSpendsCountsAndHealsThePartyToFull) {
    PlayRig rig;
    // The bramble matches the cost exactly, which counts as covered: 25 - 10 leaves 15 amber and 5
    // - 5 leaves 0 bramble.
    rig.progress()["materials"]["amber"] = 25;
    rig.progress()["materials"]["bramble"] = 5;
    rig.battle()["teamCurrentHp"] = 1;
    ASSERT_TRUE(rig.game->use_boost_card("boost-1"));
    EXPECT_EQ(rig.progress()["materials"]["amber"], 15);
    EXPECT_EQ(rig.progress()["materials"]["bramble"], 0);
    EXPECT_EQ(rig.progress()["boostCards"]["boost-1"], 1);
    EXPECT_EQ(entry_of(rig.game->boost_card_list(), "boost-1")["count"], 1);
    EXPECT_EQ(rig.battle()["teamCurrentHp"], 1000);
    EXPECT_EQ(character_stats(*rig.game, "rabbitTraveler")["atk"], 11);
    EXPECT_EQ(rig.game->message(), "强化成功，团队生命已恢复");
    EXPECT_EQ(rig.storage->saves.size(), 1u);
    EXPECT_EQ(rig.events, std::vector<Event>{Event::Changed});
}

TEST(Companions, BoostsAreRefusedWithoutAnyChange) {
    struct Case {
        const char* name;
        std::string id;
        // Runs after the shared amounts are set, so plenty of material is at hand and the case's
        // own condition has to cause the refusal.
        std::function<void(PlayRig&)> setup;
    };
    const Case cases[] = {
        {"still loading", "boost-1", [](PlayRig& r) { r.state().saves.loaded = false; }},
        {"unknown card", "boost-9", [](PlayRig&) {}},
        {"empty card", "boost-1",
         [](PlayRig& r) { r.state().content["boostCards"]["boost-1"] = json::object(); }},
        {"at the limit", "boost-1",
         [](PlayRig& r) { r.progress()["boostCards"]["boost-1"] = 1000000000; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.progress()["materials"]["amber"] = 100;
        rig.progress()["materials"]["bramble"] = 100;
        rig.battle()["teamCurrentHp"] = 7;
        c.setup(rig);
        // Copied after the setup, so a change made by the case itself does not count as a change
        // made by the refused call.
        const json before = rig.progress();
        EXPECT_FALSE(rig.game->use_boost_card(c.id));
        EXPECT_EQ(rig.progress(), before);
        EXPECT_EQ(rig.game->message(), "");
        EXPECT_TRUE(rig.events.empty());
    }
    // The limit is inclusive: 999999999 + 1 = 1000000000 is stored, while the case above that
    // starts from 1000000000 is refused.
    PlayRig rig;
    rig.progress()["materials"]["amber"] = 100;
    rig.progress()["materials"]["bramble"] = 100;
    rig.progress()["boostCards"]["boost-1"] = 999999999;
    EXPECT_TRUE(rig.game->use_boost_card("boost-1")) << "the billionth use is allowed";
    EXPECT_EQ(rig.progress()["boostCards"]["boost-1"], 1000000000);
}

TEST(Companions, TheThirtiethCollectedCardUnlocksAndDeploysTheBear) {
    PlayRig rig;
    // Replacing the whole object drops any initial cards, so exactly C001 to C029 count and
    // crafting C030 makes the thirtieth.
    json cards = json::object();
    for (int n = 1; n <= 29; ++n) cards[card_code(n)] = true;
    rig.progress()["unlockedCards"] = cards;
    // A recipe takes four materials, so four of each kind cover it even if it repeats one
    // material.
    for (const char* id : {"amber", "bramble", "cinder", "dewdrop", "ember", "fern"})
        rig.progress()["materials"][id] = 4;
    ASSERT_TRUE(rig.game->fill_workbench("C030"));
    const json result = rig.game->craft();
    ASSERT_EQ(result["code"], "CRAFTED");
    EXPECT_EQ(rig.progress()["unlockedCompanions"], json({{"bearCompanion", true}}));
    EXPECT_EQ(rig.progress()["companionDeployment"], json({{"bearCompanion", true}}));
    EXPECT_EQ(rig.game->notice(), "小熊已解锁，上排字母键可让它攻击");
    EXPECT_EQ(rig.battle()["teamMaxHp"], 2000);
    EXPECT_EQ(rig.battle()["teamCurrentHp"], 2000) << "the damage taken, none, is kept";
    const json bear = entry_of(rig.game->companion_list(), "bearCompanion");
    EXPECT_EQ(bear["current"], 30);
    EXPECT_EQ(bear["unlocked"], true);
    EXPECT_EQ(bear["deployed"], true);
}

TEST(Companions, AWithdrawnCompanionStaysWithdrawnUntilDeployedAgain) {
    PlayRig rig;
    rig.progress()["defeatedMonsterCount"] = 30;
    // The counter was written directly, so this call is what unlocks and deploys the pig at 30
    // defeats.
    rig.game->refresh_companions();
    ASSERT_EQ(rig.battle()["teamMaxHp"], 2000);
    // Both get a running attack so that the checks below can tell removing the withdrawn
    // companion's animation from clearing the whole map.
    rig.state().battle.attack_animations["pigCompanion"] = {0, 500};
    rig.state().battle.attack_animations["rabbitTraveler"] = {0, 400};

    ASSERT_TRUE(rig.game->set_companion_deployed("pigCompanion", false));
    EXPECT_EQ(rig.progress()["companionDeployment"]["pigCompanion"], false);
    EXPECT_EQ(rig.battle()["teamMaxHp"], 1000);
    EXPECT_EQ(rig.battle()["teamCurrentHp"], 1000);
    EXPECT_FALSE(rig.state().battle.attack_animations.contains("pigCompanion"));
    EXPECT_TRUE(rig.state().battle.attack_animations.contains("rabbitTraveler"));
    EXPECT_EQ(rig.storage->saves.size(), 1u);
    EXPECT_EQ(rig.events, kChangedRefresh);

    // A later refresh with the condition still met must not deploy the pig again: a stored false
    // is kept, whereas an absent entry is filled in at unlocking.
    rig.progress()["defeatedMonsterCount"] = 31;
    rig.game->refresh_companions();
    EXPECT_EQ(rig.progress()["companionDeployment"]["pigCompanion"], false);
    EXPECT_TRUE(rig.game->set_companion_deployed("pigCompanion", false)) << "stored again";
    ASSERT_TRUE(rig.game->set_companion_deployed("pigCompanion", true));
    EXPECT_EQ(rig.battle()["teamMaxHp"], 2000);
}

TEST(Companions, DeploymentIsRefusedForOthersAndLockedCompanions) {
    // The rabbit is not a companion that can be deployed, both companions are still locked in a
    // new game, and the empty id names nobody. A refusal adds no entry, not even false.
    for (const char* id : {"rabbitTraveler", "bearCompanion", "pigCompanion", ""}) {
        SCOPED_TRACE(id);
        PlayRig rig;
        EXPECT_FALSE(rig.game->set_companion_deployed(id, true));
        EXPECT_EQ(rig.progress()["companionDeployment"], json::object());
        EXPECT_TRUE(rig.events.empty());
        EXPECT_TRUE(rig.storage->saves.empty());
    }
}

TEST(Companions, WithdrawingBelowTheDamageTakenDefeatsTheParty) {
    PlayRig rig;
    rig.quiet();
    rig.deploy_all();
    ASSERT_EQ(rig.battle()["teamMaxHp"], 3000);
    // The damage taken is 3000 - 900 = 2100. Without the bear the maximum is 2000, and 2000 - 2100
    // is below zero, so the withdrawal itself defeats the party and adds one death.
    rig.battle()["teamCurrentHp"] = 900;
    rig.battle()["deaths"] = 2;
    rig.block(500);
    ASSERT_TRUE(rig.game->set_companion_deployed("bearCompanion", false));
    EXPECT_EQ(rig.battle()["deaths"], 3);
    EXPECT_EQ(rig.battle()["teamMaxHp"], 2000);
    EXPECT_EQ(rig.battle()["teamCurrentHp"], 2000) << "healed by the defeat";
    EXPECT_TRUE(rig.game->monster().is_null());
    EXPECT_EQ(rig.state().journey.pending_action, 2);
    EXPECT_EQ(rig.game->notice(), "团队战败，已回到第1关起点");
    EXPECT_EQ(rig.storage->saves.size(), 1u);
}

TEST(Companions, TheListAlwaysHoldsBothWithTheirProgress) {
    struct Case {
        const char* name;
        int cards, defeated;
        bool bear, pig;
    };
    // 29 defeats stay one short of the target, and 40 shows that the current value is not capped
    // at 30.
    const Case cases[] = {{"new game", 0, 0, false, false},
                          {"some progress", 12, 29, false, false},
                          {"pig unlocked", 3, 40, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.progress()["unlockedCards"] = json::object();  // no initial cards
        for (int n = 1; n <= c.cards; ++n) rig.progress()["unlockedCards"][card_code(n)] = true;
        rig.progress()["unlockedCards"]["C099"] = "yes";  // not collected
        rig.progress()["defeatedMonsterCount"] = c.defeated;
        rig.game->refresh_companions();
        const json list = rig.game->companion_list();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0]["id"], "bearCompanion");
        EXPECT_EQ(list[1]["id"], "pigCompanion");
        // Deployed equals unlocked here because nobody has withdrawn a companion: the refresh
        // deploys on unlocking.
        const json want_bear = {{"unlocked", c.bear}, {"deployed", c.bear}, {"current", c.cards}};
        const json want_pig = {{"unlocked", c.pig}, {"deployed", c.pig}, {"current", c.defeated}};
        for (const auto& [entry, want] : {std::pair{list[0], want_bear}, {list[1], want_pig}}) {
            for (const char* key : {"unlocked", "deployed", "current"})
                EXPECT_EQ(entry[key], want[key]) << key;
            EXPECT_EQ(entry["target"], 30);
            // The nine are id, name, condition, keyHint, image, unlocked, deployed, current and
            // target. A new member needs this number raised.
            EXPECT_EQ(entry.size(), 9u) << entry.dump();
            EXPECT_TRUE(
                entry["image"].get<std::string>().starts_with("image://tesselinkskinmedia/"));
        }
        EXPECT_EQ(list[0]["name"], "队员2");
        EXPECT_EQ(list[0]["condition"], "收集30张不同图鉴卡");
        EXPECT_EQ(list[0]["keyHint"], "上排字母 Q～P");
        EXPECT_EQ(list[1]["condition"], "累计击败30只怪物");
        EXPECT_EQ(list[1]["keyHint"], "下排字母 Z～M");
    }
}

}  // namespace
}  // namespace Tesselink::Adventure
