/*
 * Plays single fights on a PlayRig and pins the stats of both sides, the spawn, the attack with
 * its counter, and what victory or defeat changes. A test writes stage, encounter or progress into
 * the rig, places a monster with block() or spawn_monster(), and scripts random draws in the order
 * the game takes them. One call to attack() then carries the hit, a possible counter and the end
 * of the fight, so everything must be in place before it. Results are read back from the game
 * state, popups, events and saves.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/tests/support/play_rig.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;
using Testing::PlayRig;
using Testing::PlayRigOptions;

// An accepted attack raises these two once, in this order, even when it ends the fight. A spawn
// raises Changed alone, and a refused attack raises nothing.
const std::vector<Event> kChangedRefresh = {Event::Changed, Event::Refresh};

// A stage has six encounters, the sixth being the boss, and strength carries on over the stage
// border: 29 hit points for the boss of stage 1, then 30 for the first monster of stage 2. In the
// malformed case the stage is a string and the encounter lies past the boss, so both read as 1.
TEST(Battle, MonsterStatsFollowTheRunningEncounterNumber) {
    struct Case {
        const char* name;
        json stage, encounter;
        json want;
    };
    const Case cases[] = {
        {"stage 1 encounter 1", 1, 1, {{"hp", 18}, {"atk", 5}, {"agi", 10}, {"luck", 10}}},
        {"stage 1 boss", 1, 6, {{"hp", 29}, {"atk", 9}, {"agi", 13}, {"luck", 13}}},
        {"stage 2 encounter 1", 2, 1, {{"hp", 30}, {"atk", 10}, {"agi", 14}, {"luck", 13}}},
        {"malformed reads as stage 1 encounter 1",
         "3",
         7,
         {{"hp", 18}, {"atk", 5}, {"agi", 10}, {"luck", 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.battle()["stage"] = c.stage;
        rig.battle()["encounter"] = c.encounter;
        // The whole object is compared, so a stat added to the monster also has to be added to the
        // cases.
        EXPECT_EQ(monster_stats(*rig.game), c.want);
    }
}

// Uses multiply a card's effect before the cap applies: three of boost-1 and one of boost-2 give
// 10 + 3 * 1 + 1 * 2 = 15 attack and 1 + 4 * 2 = 9 luck. The capped case would reach 4000000010
// attack, more than 32 bits hold, and must stop at 1000000000. Negative and fractional counts add
// nothing.
TEST(Battle, CharacterStatsAddEveryBoostOncePerUseUpToTheCap) {
    struct Case {
        const char* name;
        json uses;
        json want;
    };
    // The generated boost-n gives n attack and 2 luck per use.
    const Case cases[] = {
        {"no boosts", json::object(), {{"hp", 100}, {"atk", 10}, {"agi", 5}, {"luck", 1}}},
        {"three and one",
         {{"boost-1", 3}, {"boost-2", 1}},
         {{"hp", 100}, {"atk", 15}, {"agi", 5}, {"luck", 9}}},
        {"capped",
         {{"boost-4", 1000000000}},
         {{"hp", 100}, {"atk", 1000000000}, {"agi", 5}, {"luck", 1000000000}}},
        {"a malformed use count counts none",
         {{"boost-1", -2}, {"boost-2", 1.5}},
         {{"hp", 100}, {"atk", 10}, {"agi", 5}, {"luck", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.progress()["boostCards"] = c.uses;
        json stats = character_stats(*rig.game, "rabbitTraveler");
        // Only these four stats are compared; other keys in the result would not fail the test.
        for (const char* stat : {"hp", "atk", "agi", "luck"}) EXPECT_EQ(stats[stat], c.want[stat]);
    }
}

// A monster enters with ten times its hit point stat, 18 becoming 180, and its agility sets the
// first counter: four hits at agility 10, one at 78.
TEST(Battle, ASpawnedMonsterMarchesInAndIsSaved) {
    struct Case {
        const char* name;
        int stage, encounter;
        json want;
    };
    const Case cases[] = {
        {"first",
         1,
         1,
         {{"hp", 180},
          {"maxHp", 180},
          {"boss", false},
          {"phase", "marching"},
          {"left", -200},
          {"hitsUntilCounter", 4}}},
        {"boss",
         1,
         6,
         {{"hp", 290},
          {"maxHp", 290},
          {"boss", true},
          {"phase", "marching"},
          {"left", -200},
          {"hitsUntilCounter", 4}}},
        {"agility 78",
         18,
         1,
         {{"hp", 2220},
          {"maxHp", 2220},
          {"boss", false},
          {"phase", "marching"},
          {"left", -200},
          {"hitsUntilCounter", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.battle()["stage"] = c.stage;
        rig.battle()["encounter"] = c.encounter;
        rig.progress()["spawnCount"] = 4;
        // The spawn draws its starting position from this range, and the scripted -200 must come
        // back as the monster's left.
        rig.between(-260, -170, -200);
        rig.game->spawn_monster();
        EXPECT_EQ(rig.game->monster(), c.want);
        EXPECT_EQ(rig.progress()["spawnCount"], 5);
        // Spawning saves at once, so the raised spawn count is on record before the fight begins.
        EXPECT_EQ(rig.storage->saves.size(), 1u);
        EXPECT_EQ(rig.events, std::vector<Event>{Event::Changed});
    }
}

TEST(Battle, AnAttackRollsThenShowsItsResult) {
    struct Case {
        const char* name;
        std::function<void(PlayRig&)> roll;
        std::int64_t hp_after;
        std::string text;
        std::int32_t duration;
        std::int32_t flash;
        // Random numbers consumed by the attack, which shows that no roll is taken needlessly.
        std::size_t draws;
    };
    const Case cases[] = {
        {"plain", [](PlayRig& r) { r.hit(); }, 170, "10", 820, 120, 6},
        {"dodged", [](PlayRig& r) { r.dodge(); }, 180, "闪避", 820, 0, 4},
        {"critical", [](PlayRig& r) { r.critical(); }, 160, "20", 940, 120, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.block(180);
        c.roll(rig);
        // Drawn after the outcome roll: first the popup's dx, then its rise. Swapping the two
        // lines would hand the values to the wrong ranges.
        rig.between(-18, 18, 5);
        rig.between(46, 68, 60);
        EXPECT_TRUE(rig.game->attack("rabbitTraveler"));
        // A fraction costs two draws and each popup range one: a hit takes 2 * 2 + 2 = 6, a dodge
        // 2 + 2 = 4.
        EXPECT_EQ(rig.drawn, c.draws) << "a dodge takes one fraction, a hit two";
        EXPECT_EQ(rig.game->monster()["hp"], c.hp_after);
        // The countdown to the counter drops from 4 to 3 even when the monster dodges.
        EXPECT_EQ(rig.game->monster()["hitsUntilCounter"], 3);
        ASSERT_EQ(rig.game->popups().size(), 1u);
        const Game::Popup& p = rig.game->popups()[0];
        EXPECT_EQ(p.text, c.text);
        EXPECT_EQ(p.image, "");
        EXPECT_EQ(p.x, 75 + 646);
        EXPECT_EQ(p.y, 110);
        EXPECT_EQ(p.dx, 5);
        EXPECT_EQ(p.rise, 60);
        EXPECT_EQ(p.duration_ms, c.duration);
        EXPECT_EQ(rig.state().battle.hit_flash_ms, c.flash) << "no shake without damage";
        EXPECT_EQ(rig.state().battle.attack_animations.at("rabbitTraveler").duration_ms, 400);
        EXPECT_EQ(rig.storage->saves.size(), 1u);
        EXPECT_EQ(rig.events, kChangedRefresh);
    }
}

TEST(Battle, NoAttackWithoutABlockingMonsterOrDuringARespawn) {
    struct Case {
        const char* name;
        std::function<void(PlayRig&)> setup;
    };
    const Case cases[] = {
        {"no monster", [](PlayRig&) {}},
        {"marching",
         [](PlayRig& r) {
             r.block(100, {{"phase", "marching"}});
         }},
        {"respawn pending",
         [](PlayRig& r) {
             // The monster is blocking here, so the pending respawn alone must refuse the attack.
             r.block(100);
             r.state().journey.pending_action = 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        c.setup(rig);
        EXPECT_FALSE(rig.game->attack("rabbitTraveler"));
        // A refusal has to come before the first roll, or it would shift the random sequence for
        // later attacks.
        EXPECT_EQ(rig.drawn, 0u);
        EXPECT_TRUE(rig.events.empty());
        EXPECT_TRUE(rig.storage->saves.empty());
    }
}

TEST(Battle, AgilityDecidesHowOftenTheMonsterStrikesBack) {
    struct Case {
        const char* name;
        int stage, encounter;
        std::vector<int> counters;  // the hits, from 1, after which it struck
    };
    const Case cases[] = {{"agility 10", 1, 1, {4, 8}},
                          {"agility 74", 17, 1, {2, 4, 6, 8}},
                          {"agility 75", 17, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
                          {"agility 78", 18, 1, {1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.battle()["stage"] = c.stage;
        rig.battle()["encounter"] = c.encounter;
        rig.game->spawn_monster();
        // A spawned monster is still marching and could not be attacked. The huge hit points set
        // next keep it alive through all eight hits, since a victory would remove it.
        rig.state().battle.monster["phase"] = "blocking";
        rig.state().battle.monster["hp"] = 1000000;
        const json mon = monster_stats(*rig.game);
        // The name doubles as data: "agility " is eight characters long, so c.name + 8 points at
        // the number.
        ASSERT_EQ(mon["agi"], std::stoi(c.name + 8));
        std::vector<int> struck;
        for (int hit = 1; hit <= 8; ++hit) {
            const auto before = rig.battle()["teamCurrentHp"].get<std::int64_t>();
            ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
            const auto after = rig.battle()["teamCurrentHp"].get<std::int64_t>();
            // A counter is noticed by the party's loss of hit points, which must equal the
            // monster's plain attack, without a critical doubling.
            if (after != before) {
                EXPECT_EQ(before - after, mon["atk"].get<std::int64_t>());
                struck.push_back(hit);
            }
        }
        EXPECT_EQ(struck, c.counters);
    }
}

TEST(Battle, ACounterShowsItsPopupAtTheAttackersSlot) {
    PlayRig rig;
    rig.quiet();
    rig.deploy_all();
    rig.block(1000, {{"hitsUntilCounter", 1}});
    // The first three scripted draws belong to the pig's hit and the next three to the monster's
    // critical counter, because the counter is rolled only after the attack has its popup.
    rig.hit();
    rig.between(-18, 18, 0);
    rig.between(46, 68, 46);
    rig.critical();
    rig.between(-18, 18, 1);
    rig.between(46, 68, 47);
    ASSERT_TRUE(rig.game->attack("pigCompanion"));
    ASSERT_EQ(rig.game->popups().size(), 2u);
    const Game::Popup& counter = rig.game->popups()[1];
    EXPECT_EQ(counter.text, "10") << "the monster's doubled attack of 5";
    EXPECT_TRUE(counter.critical);
    EXPECT_EQ(counter.x, 65 + 260) << "the pig's slot is the third";
    EXPECT_EQ(counter.y, 100);
    EXPECT_EQ(counter.dx, 1);
    EXPECT_EQ(rig.battle()["teamCurrentHp"], 3000 - 10);
    // The counter fell due on this hit and starts again from the four hits of agility 10.
    EXPECT_EQ(rig.game->monster()["hitsUntilCounter"], 4);
    EXPECT_EQ(rig.state().battle.attack_animations.at("pigCompanion").duration_ms, 500);
}

// Defeat keeps the stage but goes back to its first encounter, adds a death and refills the party.
// All of it happens inside the attack, with a single save.
TEST(Battle, ACounterToZeroDefeatsThePartyAndAMonsterReturnsLater) {
    PlayRig rig;
    rig.quiet();
    rig.battle()["stage"] = 2;
    rig.battle()["encounter"] = 4;
    rig.battle()["teamCurrentHp"] = 3;
    rig.battle()["deaths"] = 7;
    rig.block(1000, {{"hitsUntilCounter", 1}});
    ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
    EXPECT_TRUE(rig.game->monster().is_null());
    EXPECT_TRUE(rig.game->popups().empty()) << "not even the two popups of this attack";
    EXPECT_TRUE(rig.state().battle.attack_animations.empty());
    EXPECT_EQ(rig.state().battle.hit_flash_ms, 0);
    EXPECT_EQ(rig.battle()["stage"], 2);
    EXPECT_EQ(rig.battle()["encounter"], 1);
    EXPECT_EQ(rig.battle()["deaths"], 8);
    EXPECT_EQ(rig.battle()["teamCurrentHp"], 1000);
    EXPECT_EQ(rig.state().journey.pending_action, 2);
    EXPECT_EQ(rig.game->notice(), "团队战败，已回到第2关起点");
    EXPECT_EQ(rig.storage->saves.size(), 1u);
    EXPECT_EQ(rig.events, kChangedRefresh);

    // There is walking time to spend, yet the pending respawn holds the party still. The monster
    // returns after exactly 600 ms: not at 599, but one step later.
    rig.state().journey.walk_budget_ms = 260;
    rig.game->advance(599);
    EXPECT_TRUE(rig.game->monster().is_null());
    rig.game->advance(1);
    ASSERT_TRUE(rig.game->monster().is_object());
    EXPECT_EQ(rig.game->monster()["phase"], "marching");
    EXPECT_EQ(rig.state().journey.journey_clock_ms, 0) << "the party did not move";
}

// The list holds at most 32 popups. The attack adds a 33rd, so p0 goes and p1 to p31 stay ahead of
// the new "10".
TEST(Battle, TheOldestOfThirtyTwoPopupsMakesRoom) {
    PlayRig rig;
    rig.quiet();
    for (int i = 0; i < 32; ++i) {
        Game::Popup p;
        p.text = "p" + std::to_string(i);
        p.duration_ms = 100000;
        rig.state().battle.popups.push_back(p);
    }
    rig.block(1000);
    ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
    ASSERT_EQ(rig.game->popups().size(), 32u);
    EXPECT_EQ(rig.game->popups().front().text, "p1");
    EXPECT_EQ(rig.game->popups().back().text, "10");
}

// A spawn count divisible by five gives two drops, any other count here one. Both drops may be the
// same material and then count twice: in the tenth case amber goes from 5 to 7.
TEST(Battle, VictoryDropsMaterialsEveryFifthSpawnTwice) {
    struct Case {
        const char* name;
        int spawn_count;
        std::vector<int> drops;
    };
    const Case cases[] = {{"fifth", 5, {2, 4}}, {"sixth", 6, {3}}, {"tenth", 10, {0, 0}}};
    const char* ids[] = {"amber", "bramble", "cinder", "dewdrop", "ember", "fern"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.progress()["spawnCount"] = c.spawn_count;
        rig.progress()["materials"]["amber"] = 5;
        // Ten hit points against a hit of ten: reaching exactly zero is a victory.
        rig.block(10);
        rig.hit();
        rig.between(-18, 18, 0);
        rig.between(46, 68, 50);
        // Each drop draws its material index and then its dx, before the next drop begins.
        // Deriving dx from the index ties each popup to its own draws.
        for (const int drop : c.drops) {
            rig.between(0, 5, drop);
            rig.between(-80, 80, -80 + drop);
        }
        ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
        EXPECT_TRUE(rig.game->monster().is_null());
        // The damage popup of the winning hit comes first, and the drops follow in the order
        // drawn.
        ASSERT_EQ(rig.game->popups().size(), 1 + c.drops.size());
        json want = {{"amber", 5},   {"bramble", 0}, {"cinder", 0},
                     {"dewdrop", 0}, {"ember", 0},   {"fern", 0}};
        for (std::size_t k = 0; k < c.drops.size(); ++k) {
            const std::string id = ids[c.drops[k]];
            want[id] = want[id].get<int>() + 1;
            const Game::Popup& p = rig.game->popups()[1 + k];
            EXPECT_EQ(p.image, "materials/" + id + ".png");
            EXPECT_EQ(p.text, "");
            EXPECT_EQ(p.x, 75 + 646);
            EXPECT_EQ(p.y, 55);
            EXPECT_EQ(p.dx, -80 + c.drops[k]);
            EXPECT_EQ(p.rise, 80);
            EXPECT_EQ(p.duration_ms, 1500);
        }
        EXPECT_EQ(rig.progress()["materials"], want);
        EXPECT_EQ(rig.progress()["defeatedMonsterCount"], 1);
        EXPECT_EQ(rig.battle()["encounter"], 2);
        EXPECT_EQ(rig.state().journey.pending_action, 1);
        EXPECT_EQ(rig.state().journey.action_delay_ms, 320);
        EXPECT_EQ(rig.game->walk_budget_ms(), 0);
        EXPECT_EQ(rig.storage->saves.size(), 1u);
        EXPECT_EQ(rig.events, kChangedRefresh);
    }
}

// The notice names the stage just passed, not the one now entered.
TEST(Battle, BeatingTheBossAdvancesTheStageAndHealsTheParty) {
    struct Case {
        const char* name;
        json stage;
        json want_stage;
        std::string notice;
    };
    const Case cases[] = {
        {"stage 3", 3, 4, "第3关已通过，团队生命已恢复"},
        {"stage 1", 1, 2, "第1关已通过，团队生命已恢复"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.battle()["stage"] = c.stage;
        rig.battle()["encounter"] = 6;
        rig.battle()["teamCurrentHp"] = 12;
        rig.block(10, {{"boss", true}, {"left", 608.5}});
        ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
        EXPECT_EQ(rig.battle()["stage"], c.want_stage);
        EXPECT_EQ(rig.battle()["encounter"], 1);
        EXPECT_EQ(rig.battle()["teamCurrentHp"], 1000);
        EXPECT_EQ(rig.game->notice(), c.notice);
        EXPECT_EQ(rig.game->notice_ms(), 4000);
        // The popup's offset of 75 into the monster grows by the boss's scale of 1.25, while its
        // left edge is added unscaled: 93.75 + 608.5 = 702.25.
        EXPECT_EQ(rig.game->popups()[0].x, 75 * 1.25 + 608.5);
        EXPECT_EQ(rig.game->popups()[0].y, 130.5);
    }
}

TEST(Battle, TheStageNoticeWinsOverACompanionUnlockedByTheSameVictory) {
    PlayRig rig;
    rig.quiet();
    // The victory makes it 30, which unlocks the pig and deploys it at once.
    rig.progress()["defeatedMonsterCount"] = 29;
    rig.battle()["stage"] = 3;
    rig.battle()["encounter"] = 6;
    rig.battle()["teamCurrentHp"] = 12;
    rig.block(10, {{"boss", true}});
    ASSERT_TRUE(rig.game->attack("rabbitTraveler"));
    EXPECT_EQ(rig.progress()["unlockedCompanions"], json({{"pigCompanion", true}}));
    EXPECT_EQ(rig.progress()["companionDeployment"], json({{"pigCompanion", true}}));
    EXPECT_EQ(rig.battle()["teamMaxHp"], 2000);
    // Healing goes up to the maximum that already counts the pig. Healing before the unlock would
    // leave 1000 of 2000.
    EXPECT_EQ(rig.battle()["teamCurrentHp"], 2000);
    EXPECT_EQ(rig.game->notice(), "第3关已通过，团队生命已恢复");
}

// Each member brings ten times their hit point stat, so 1000 apiece without boosts. A companion
// counts only when both unlocked and deployed.
TEST(Battle, PartyMaximumCountsDeployedCompanionsUpToTheCap) {
    struct Case {
        const char* name;
        json unlocked, deployment, boosts;
        std::int64_t want;
    };
    const Case cases[] = {
        {"leader", json::object(), json::object(), json::object(), 1000},
        {"both",
         {{"bearCompanion", true}, {"pigCompanion", true}},
         {{"bearCompanion", true}, {"pigCompanion", true}},
         json::object(),
         3000},
        {"bear withdrawn",
         {{"bearCompanion", true}, {"pigCompanion", true}},
         {{"bearCompanion", false}, {"pigCompanion", true}},
         json::object(),
         2000},
        {"deployed but locked", json::object(), {{"bearCompanion", true}}, json::object(), 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.progress()["unlockedCompanions"] = c.unlocked;
        rig.progress()["companionDeployment"] = c.deployment;
        EXPECT_EQ(team_max_hp(*rig.game), c.want);
    }
    PlayRig rig;
    rig.progress()["boostCards"] = {{"boost-1", 1}};
    // The cap has to hold twice: 100 + 1000000000 is cut to the cap as a stat, and ten times that
    // is cut again as the party's maximum.
    rig.state().content["boostCards"]["boost-1"]["effects"]["hp"] = 1000000000;
    EXPECT_EQ(character_stats(*rig.game, "rabbitTraveler")["hp"], 1000000000);
    EXPECT_EQ(team_max_hp(*rig.game), 1000000000) << "ten times the capped stat, capped again";
}

}  // namespace
}  // namespace Tesselink::Adventure
