/*
 * Sends events, key names and serials to handle_input() and checks who attacks, how long the party
 * walks and which serial is kept. Input is dropped first if the game is not on view, then if its
 * serial is old; only after that does the kind of event count. In a fight the key name becomes a
 * key code that is looked up in the groups of the deployed party members. Away from a fight any
 * key sets the walk budget to 260 ms.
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

// Which party members have attacked, by their running attack animations.
std::vector<std::string> attackers(PlayRig& rig) {
    // An attack is listed only while its animation is in the state, so read this before time moves
    // past it.
    std::vector<std::string> ids;
    for (const auto& [id, animation] : rig.state().battle.attack_animations) ids.push_back(id);
    return ids;
}

// A null argument removes keyGroups from the content altogether; any other value replaces it, even
// one of the wrong type.
PlayRigOptions groups(json key_groups) {
    PlayRigOptions options;
    // Captured by value, because the rig runs the lambda after this function has returned and its
    // parameter is gone.
    options.edit_content = [key_groups](json& d) {
        if (key_groups.is_null())
            d.erase("keyGroups");
        else
            d["keyGroups"] = key_groups;
    };
    return options;
}

// The lead group belongs to rabbitTraveler, the left wing to bearCompanion and the right wing to
// pigCompanion. KeyA is in both wings on purpose, for the test of shared keys.
const json kGroups = {{"lead", {"KeyQ", "KeyW"}},
                      {"leftWing", {"Digit1", "KeyA", "Minus"}},
                      {"rightWing", {"Semicolon", "BracketLeft", "KeyA", "Backspace"}}};

// Names arrive in lower case and are turned into codes: "q" matches KeyQ, "1" matches Digit1 and
// "bracketleft" matches BracketLeft. "Q", "KeyQ" and "Semicolon" match nothing, so a name that is
// already spelled as a code is not accepted.
TEST(GameInput, KeyNamesBecomeKeyCodesOfTheGroups) {
    struct Case {
        const char* key;
        std::vector<std::string> attacker;
    };
    const Case cases[] = {
        {"q", {"rabbitTraveler"}},
        {"w", {"rabbitTraveler"}},
        {"Q", {}},
        {"1", {"bearCompanion"}},
        {"minus", {"bearCompanion"}},
        {"semicolon", {"pigCompanion"}},
        {"bracketleft", {"pigCompanion"}},
        {"backspace", {"pigCompanion"}},
        {"space", {}},
        {"enter", {}},
        {"", {}},
        {"KeyQ", {}},
        {"Semicolon", {}},
        {"qq", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new rig for each key, as an earlier attack animation would still be listed.
        PlayRig rig(groups(kGroups));
        rig.quiet();
        rig.deploy_all();
        rig.block(1000);
        rig.game->handle_input("key", c.key, 0);
        EXPECT_EQ(attackers(rig), c.attacker);
        EXPECT_EQ(rig.game->walk_budget_ms(), 0) << "keys never walk during a fight";
        EXPECT_EQ(rig.events.empty(), c.attacker.empty()) << "a key that matches no slot is silent";
    }
}

// The left wing is tried before the right, and a slot that is not deployed is passed over, so with
// the bear withdrawn the same key goes to the pig. One key never makes both attack. The input is a
// "commit", which attacks just as "key" does.
TEST(GameInput, AKeyOfTwoGroupsGoesToTheFirstDeployedSlot) {
    struct Case {
        const char* name;
        bool bear, pig;
        std::vector<std::string> attacker;
    };
    const Case cases[] = {{"both", true, true, {"bearCompanion"}},
                          {"pig only", false, true, {"pigCompanion"}},
                          {"bear only", true, false, {"bearCompanion"}},
                          {"neither", false, false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig(groups(kGroups));
        rig.quiet();
        rig.deploy_all();
        rig.progress()["companionDeployment"] = {{"bearCompanion", c.bear},
                                                 {"pigCompanion", c.pig}};
        rig.block(1000);
        rig.game->handle_input("commit", "a", 0);
        EXPECT_EQ(attackers(rig), c.attacker);
    }
}

// Deployment must be exactly true: the number 1 counts as not deployed. The key is then silent,
// with no attack, no damage and no event.
TEST(GameInput, AnUndeployedCompanionsKeysDoNothing) {
    struct Case {
        const char* name;
        json unlocked, deployment;
    };
    const Case cases[] = {
        {"locked", json::object(), json::object()},
        {"withdrawn", {{"bearCompanion", true}}, {{"bearCompanion", false}}},
        {"deployment not a boolean", {{"bearCompanion", true}}, {{"bearCompanion", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig(groups(kGroups));
        rig.quiet();
        rig.block(1000);
        rig.progress()["unlockedCompanions"] = c.unlocked;
        rig.progress()["companionDeployment"] = c.deployment;
        rig.game->handle_input("key", "1", 0);
        EXPECT_TRUE(attackers(rig).empty());
        EXPECT_EQ(rig.game->monster()["hp"], 1000);
        EXPECT_TRUE(rig.events.empty());
    }
}

// Serial 7 is taken once; a second 7 and a later 3 are dropped. Zero is accepted each time and
// leaves the last serial at 7. The unknown event with 9 does nothing but is still recorded, so the
// key with 9 after it is dropped as a repeat.
TEST(GameInput, SerialsAboveTheLastAreAcceptedAndZeroAlways) {
    PlayRig rig;
    rig.quiet();
    struct Step {
        const char* event;
        std::uint64_t serial;
        bool walks;
        std::uint64_t last;
    };
    const Step steps[] = {{"key", 7, true, 7},  {"key", 7, false, 7},    {"key", 3, false, 7},
                          {"key", 0, true, 7},  {"key", 0, true, 7},     {"other", 9, false, 9},
                          {"key", 9, false, 9}, {"commit", 10, true, 10}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.event << " " << s.serial);
        // Reset for each step, or the 260 from an earlier key would hide a dropped one.
        rig.state().journey.walk_budget_ms = 0;
        rig.events.clear();
        rig.game->handle_input(s.event, "x", s.serial);
        EXPECT_EQ(rig.game->walk_budget_ms(), s.walks ? 260 : 0);
        EXPECT_EQ(rig.state().journey.last_input_serial, s.last);
        EXPECT_EQ(rig.events, s.walks ? std::vector<Event>{Event::Refresh} : std::vector<Event>{});
    }
}

// The budget is set and not summed, so three keys in a row give 260. With 60 ms left after 200,
// adding would give 320. A monster that is still marching is not yet a fight, so keys walk and
// nobody attacks.
TEST(GameInput, AnyKeyAwayFromAFightWalks260MillisecondsAgain) {
    struct Case {
        const char* name;
        bool marching;
    };
    const Case cases[] = {{"no monster", false}, {"a marching monster", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        if (c.marching) rig.block(100, {{"phase", "marching"}, {"left", -200}});
        for (const char* key : {"space", "", "a"}) rig.game->handle_input("key", key, 0);
        EXPECT_EQ(rig.game->walk_budget_ms(), 260) << "not 780";
        rig.game->advance(200);
        rig.game->handle_input("commit", "enter", 0);
        EXPECT_EQ(rig.game->walk_budget_ms(), 260) << "set, not added";
        EXPECT_TRUE(attackers(rig).empty());
    }
}

// The counter falls on the first hit and the team has 1 health, so this key ends in defeat and a
// pending action. Until that is carried out, keys neither attack nor walk, but cancel still works.
TEST(GameInput, CancelStopsThePartyEvenDuringTheDefeatDelay) {
    PlayRig rig;
    rig.quiet();
    rig.block(1000, {{"hitsUntilCounter", 1}});
    rig.battle()["teamCurrentHp"] = 1;
    rig.game->handle_input("key", "q", 0);
    ASSERT_EQ(rig.state().journey.pending_action, 2) << "the counter beat the party";
    rig.events.clear();
    rig.game->handle_input("key", "a", 0);
    rig.game->handle_input("commit", "q", 0);
    EXPECT_EQ(rig.game->walk_budget_ms(), 0);
    EXPECT_TRUE(rig.events.empty());
    // Set by hand, since keys can no longer start a walk or an attack here; cancel then has both
    // to clear, with a single Refresh.
    rig.state().journey.walk_budget_ms = 100;
    rig.state().battle.attack_animations["rabbitTraveler"] = {0, 320};
    rig.game->handle_input("cancel", "", 0);
    EXPECT_EQ(rig.game->walk_budget_ms(), 0);
    EXPECT_TRUE(rig.state().battle.attack_animations.empty());
    EXPECT_EQ(rig.events, std::vector<Event>{Event::Refresh});
}

TEST(GameInput, NothingWhileAnotherTabIsShownOrTheWindowIsHidden) {
    struct Case {
        const char* name;
        std::function<void(PlayRig&)> setup;
    };
    // A failed ASSERT inside a setup leaves only the lambda, not the test around it.
    const Case cases[] = {
        {"collection tab", [](PlayRig& r) { ASSERT_TRUE(r.game->select_tab("collection")); }},
        {"hidden window",
         [](PlayRig& r) {
             r.game->set_surface_presence(&r.surface, true, false);
             r.game->set_window_hidden(true);
         }},
        {"not shown", [](PlayRig& r) { r.game->set_surface_presence(&r.surface, false, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        c.setup(rig);
        // The setup calls may raise events of their own, so the log is emptied after them.
        rig.events.clear();
        for (const char* event : {"key", "commit", "cancel"}) rig.game->handle_input(event, "q", 5);
        EXPECT_EQ(rig.game->walk_budget_ms(), 0);
        // Visibility is checked before the serial is stored, so input that arrives out of view
        // does not use up its number.
        EXPECT_EQ(rig.state().journey.last_input_serial, 0u) << "the serial is not recorded";
        EXPECT_TRUE(rig.events.empty());
    }
    PlayRig rig;
    ASSERT_TRUE(rig.game->select_tab("journey"));
    rig.game->handle_input("key", "q", 5);
    EXPECT_EQ(rig.game->walk_budget_ms(), 260) << "the journey tab is the game itself";
}

// Each group falls back on its own when it is missing or is not an array: the lead gets the middle
// letter row, the left wing the top row and the right wing the bottom row. In lead_only the lead
// is given, so "1" attacks and "a" no longer does, while the wings keep their default rows. If
// keyGroups is no object at all, each group takes its default.
TEST(GameInput, ContentWithoutKeyGroupsAttacksWithTheHintedRows) {
    struct Case {
        const char* name;
        json key_groups;
        const char* key;
        std::vector<std::string> attacker;
    };
    const json lead_only = {{"lead", {"Digit1"}}, {"leftWing", 5}};
    const Case cases[] = {
        {"middle row", nullptr, "a", {"rabbitTraveler"}},
        {"middle row end", nullptr, "l", {"rabbitTraveler"}},
        {"top row", nullptr, "q", {"bearCompanion"}},
        {"top row end", nullptr, "p", {"bearCompanion"}},
        {"bottom row", nullptr, "z", {"pigCompanion"}},
        {"bottom row end", nullptr, "m", {"pigCompanion"}},
        {"no default digits", nullptr, "1", {}},
        {"not an object", 7, "a", {"rabbitTraveler"}},
        {"a given group is used exactly", lead_only, "a", {}},
        {"a given group attacks", lead_only, "1", {"rabbitTraveler"}},
        {"a group that is no array", lead_only, "q", {"bearCompanion"}},
        {"a missing group", lead_only, "z", {"pigCompanion"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig(groups(c.key_groups));
        // Content without usable key groups must still be accepted, or the attacks below would
        // prove nothing.
        ASSERT_TRUE(rig.game->content_ok());
        rig.quiet();
        rig.deploy_all();
        rig.block(1000);
        rig.game->handle_input("key", c.key, 0);
        EXPECT_EQ(attackers(rig), c.attacker);
    }
}

// Plays from spawn to defeat with default keys alone. The countdown of 1 ms makes the monster
// appear on the first advance, and it is checked to be an object before its phase is read.
TEST(GameInput, WithoutKeyGroupsTheFirstMonsterCanBeBeaten) {
    PlayRig rig(groups(nullptr));
    rig.quiet();
    rig.state().journey.walk_budget_ms = -1;
    rig.state().journey.spawn_countdown_ms = 1;
    rig.game->advance(1);
    ASSERT_TRUE(rig.game->monster().is_object());
    // The limit of 12 seconds makes a monster that never arrives fail the next check instead of
    // looping for ever.
    for (int i = 0; i < 12 && rig.game->monster()["phase"] == "marching"; ++i)
        rig.game->advance(1000);
    ASSERT_EQ(rig.game->monster()["phase"], "blocking");
    // Serial 0 lets the same key be repeated. The monster must be blocking by now, as keys would
    // otherwise walk instead of attack.
    for (int i = 0; i < 18; ++i) rig.game->handle_input("key", "s", 0);
    EXPECT_TRUE(rig.game->monster().is_null());
    EXPECT_EQ(rig.progress()["defeatedMonsterCount"], 1);
}

}  // namespace
}  // namespace Tesselink::Adventure
