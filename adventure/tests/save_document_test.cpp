/*
 * Checks how a Game takes in a save document and writes one back. A refused document leaves
 * progress() as it was, while an accepted one has its members checked and repaired before
 * write_document() turns them into text. Most tests create the game of a fresh Rig, restore
 * base_document() plus the members under test, and compare progress() with a table. Content is
 * altered before create(), since that call hands it to the game. initial_progress() and
 * normalize_numbers() are tested directly, without a game.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "adventure/content.h"
#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

struct Rig {
    Fixtures::GeneratedContent content = Fixtures::generate_content();
    std::shared_ptr<Game> game;

    // Stays a void method, because ASSERT_TRUE returns from the enclosing function without a
    // value. A failure ends create() alone, and the calling test carries on.
    void create() {
        game = Game::create(content.document, content.scene, nullptr, {}, 3);
        ASSERT_TRUE(game->content_ok());
    }
    // The index has to be below the number of materials: operator[] on a const json array neither
    // checks nor appends.
    std::string material(std::size_t i) const {
        return content.document["materials"][i]["id"].get<std::string>();
    }
};

// The two members without which a document is refused. All others are absent, so a test that
// restores this as it stands sees their fallbacks.
json base_document() {
    return json{{"schemaVersion", 1}, {"projectId", kProjectId}};
}

TEST(SaveDocument, InitialProgressHasTheFourteenMembersFromTheContent) {
    Rig rig;
    const json state = initial_progress(rig.content.document);
    ASSERT_EQ(state.size(), 14u);
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into further macro arguments.
    EXPECT_EQ(state["unlockedCards"], (json{{"C001", true}, {"C002", true}, {"C003", true}}));
    EXPECT_EQ(state["materials"].size(), 6u);
    EXPECT_EQ(state["materials"][rig.material(0)], 0);
    EXPECT_EQ(state["boostCards"],
              (json{{"boost-1", 0}, {"boost-2", 0}, {"boost-3", 0}, {"boost-4", 0}}));
    // These 320 hit points come straight from initial_progress(). Only a created game replaces
    // them with the party's own maximum, as the next test shows.
    EXPECT_EQ(state["battle"], (json{{"stage", 1},
                                     {"encounter", 1},
                                     {"deaths", 0},
                                     {"teamMaxHp", 320},
                                     {"teamCurrentHp", 320}}));
    EXPECT_EQ(state["mapId"], "meadowTrail");
    EXPECT_EQ(state["projectId"], kProjectId);

    // Entries of the wrong kind are skipped and do not fail the call: the string "x" gives no
    // boost card, and of 1 and "C009" only the string unlocks a card.
    json odd = rig.content.document;
    odd["boostCards"] = json::array({"x"});
    odd["initialCards"] = json::array({1, "C009"});
    const json from_odd = initial_progress(odd);
    EXPECT_EQ(from_odd["boostCards"], json::object());
    EXPECT_EQ(from_odd["unlockedCards"], (json{{"C009", true}}));
}

TEST(SaveDocument, CreationAlignsTheTeamHitPointsWithTheParty) {
    Rig rig;
    rig.create();
    // The leader's 100 hp, times ten; the damage (none) is kept.
    EXPECT_EQ(rig.game->progress()["battle"]["teamMaxHp"], 1000);
    EXPECT_EQ(rig.game->progress()["battle"]["teamCurrentHp"], 1000);
}

TEST(SaveDocument, OnlyThisGamesSchemaAndProjectAreAccepted) {
    struct Case {
        const char* name;
        json document;
        bool accepted;
    };
    // The version is compared as a number, so 1 and 1.0 both pass, but the string "1" and the
    // boolean true do not. The project has to match as well, and a document that is no object is
    // refused.
    const Case cases[] = {
        {"1", base_document(), true},
        {"1.0", {{"schemaVersion", 1.0}, {"projectId", kProjectId}}, true},
        {"string 1", {{"schemaVersion", "1"}, {"projectId", kProjectId}}, false},
        {"true", {{"schemaVersion", true}, {"projectId", kProjectId}}, false},
        {"2", {{"schemaVersion", 2}, {"projectId", kProjectId}}, false},
        {"absent", {{"projectId", kProjectId}}, false},
        {"no project", {{"schemaVersion", 1}}, false},
        {"other project", {{"schemaVersion", 1}, {"projectId", "org.example.other"}}, false},
        {"array", json::array({1}), false},
        {"null", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.create();
        // Serves as a marker: the accepted documents have no gameWindowHidden, so a restore that
        // really ran turns it back to false, while a refused one must leave it true.
        rig.game->set_window_hidden(true);
        // Has to be a copy. A reference would follow a change made by the restore, and the
        // comparison for refused documents would then always hold.
        const json before = rig.game->progress();
        EXPECT_EQ(rig.game->restore_document(c.document), c.accepted);
        if (c.accepted)
            EXPECT_EQ(rig.game->progress()["gameWindowHidden"], false);
        else
            EXPECT_EQ(rig.game->progress(), before);
    }
}

TEST(SaveDocument, CountsAreWholeNumbersWithinTheirBounds) {
    struct Case {
        const char* name;
        json value;
        std::int64_t want;
    };
    // A value outside 0 to 10^9 is dropped to 0, not clamped: 1000000001 gives 0, while 1000000000
    // is kept. Fractions are not rounded, so 5.5 gives 0, but 7.0 is whole and gives 7.
    const Case cases[] = {
        {"5.5", 5.5, 0},
        {"-1", -1, 0},
        {"10^9 + 1", 1000000001, 0},
        {"10^9", 1000000000, 1000000000},
        {"7.0", 7.0, 7},
        {"string", "7", 0},
        {"null", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.create();
        json d = base_document();
        // The same value goes into four places, so one table covers them all. The unknown ids
        // carry a valid 5, which shows that they are dropped for their id and not for their count.
        d["materials"] = {{rig.material(0), c.value}, {"unknownMaterial", 5}};
        d["boostCards"] = {{"boost-2", c.value}, {"boost-9", 5}};
        d["defeatedMonsterCount"] = c.value;
        d["spawnCount"] = c.value;
        ASSERT_TRUE(rig.game->restore_document(d));
        // Being const, p cannot gain a member through operator[], so the lookups below do not
        // disturb the final size check.
        const json& p = rig.game->progress();
        EXPECT_EQ(p["materials"][rig.material(0)], c.want);
        // The document does not mention this material, yet it is present with 0: the restored
        // object is filled from the content's ids.
        EXPECT_EQ(p["materials"][rig.material(1)], 0);
        EXPECT_FALSE(p["materials"].contains("unknownMaterial"));
        EXPECT_EQ(p["boostCards"]["boost-2"], c.want);
        EXPECT_FALSE(p["boostCards"].contains("boost-9"));
        EXPECT_EQ(p["spawnCount"], c.want);
        EXPECT_EQ(p["defeatedMonsterCount"], c.want);
        EXPECT_EQ(p.size(), 14u);
    }
}

TEST(SaveDocument, CardsAreUnlockedOnlyByTrueUnderTheirHundredIds) {
    Rig rig;
    rig.create();
    json d = base_document();
    // Each refused entry breaks one rule: C101 lies past C100, C1 lacks the zero padding, and C005
    // and C006 hold the number 1 and the string "true" instead of the boolean.
    d["unlockedCards"] = {{"C004", true}, {"C100", true}, {"C101", true},
                          {"C005", 1},    {"C1", true},   {"C006", "true"}};
    ASSERT_TRUE(rig.game->restore_document(d));
    // C001 to C003 are the content's initial cards and are not carried over.
    EXPECT_EQ(rig.game->progress()["unlockedCards"], (json{{"C004", true}, {"C100", true}}));
}

TEST(SaveDocument, BattleRecordIsRepaired) {
    struct Case {
        const char* name;
        json battle;
        json want;  // the members of the restored record that are checked
    };
    // Stage and encounter fall back to 1 when out of range, so encounter 7 becomes 1 and not 6.
    // Hit points keep the damage and not the ratio: 300 of 320 is 20 damage, which leaves 1000 -
    // 20 = 980. A team at 0 is revived with full hit points at encounter 1 and one more death, 2 +
    // 1 = 3, except that deaths stop at 10^9.
    const Case cases[] = {
        {"stage 0", {{"stage", 0}}, {{"stage", 1}}},
        {"stage 1000001", {{"stage", 1000001}}, {{"stage", 1}}},
        {"stage 1000000", {{"stage", 1000000}}, {{"stage", 1000000}}},
        {"encounter 7", {{"encounter", 7}}, {{"encounter", 1}}},
        {"encounter 6", {{"encounter", 6}}, {{"encounter", 6}}},
        {"deaths -3", {{"deaths", -3}}, {{"deaths", 0}}},
        {"max 0 reads 320, current cut to it",
         {{"teamMaxHp", 0}, {"teamCurrentHp", 500}},
         {{"teamMaxHp", 1000}, {"teamCurrentHp", 1000}}},
        {"damage kept against the party maximum",
         {{"teamMaxHp", 320}, {"teamCurrentHp", 300}},
         {{"teamMaxHp", 1000}, {"teamCurrentHp", 980}}},
        {"revival at 0",
         {{"teamMaxHp", 1000}, {"teamCurrentHp", 0}, {"encounter", 4}, {"deaths", 2}},
         {{"teamCurrentHp", 1000}, {"encounter", 1}, {"deaths", 3}}},
        {"deaths saturate on revival",
         {{"teamMaxHp", 1000}, {"teamCurrentHp", 0}, {"deaths", 1000000000}},
         {{"deaths", 1000000000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.create();
        json d = base_document();
        d["battle"] = c.battle;
        ASSERT_TRUE(rig.game->restore_document(d));
        const json& battle = rig.game->progress()["battle"];
        // Each case supplies only some of the members, so this also shows that the missing ones
        // are filled in.
        EXPECT_EQ(battle.size(), 5u);
        for (const auto& [key, value] : c.want.items()) EXPECT_EQ(battle[key], value) << key;
    }
}

TEST(SaveDocument, HitPointsComeFromThePartyWithoutABattleRecord) {
    struct Case {
        const char* name;
        json party;
        std::int64_t want_current;  // against the party maximum of 1000
    };
    // Only the first two entries can add hit points: the third names a character the game does not
    // know, and the last is an empty slot.
    const json three = json::array({{{"characterId", "rabbitTraveler"}},
                                    {{"characterId", "bearCompanion"}},
                                    {{"characterId", "unknown"}},
                                    {{"characterId", nullptr}}});
    // The party's sum is set against 320, and the damage is then carried over to the maximum of
    // 1000. For 100 + 60 = 160 the damage is 160, which leaves 840; the leader listed twice gives
    // 200, so 120 damage and 880. A sum of 0 is read as no damage.
    const Case cases[] = {
        {"sum of named characters", three, 1000 - 320 + 100 + 60},
        {"repeated entry counts again",
         json::array({{{"characterId", "rabbitTraveler"}}, {{"characterId", "rabbitTraveler"}}}),
         1000 - 320 + 200},
        {"sum 0 counts as full", json::array({{{"characterId", "pigCompanion"}}}), 1000},
        {"no party", nullptr, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.create();
        json d = base_document();
        d["party"] = c.party;
        // The unknown character gets a large 999 on purpose, as counting it would visibly change
        // the first case.
        d["characters"] = {{"rabbitTraveler", {{"currentHp", 100}}},
                           {"bearCompanion", {{"currentHp", 60}}},
                           {"pigCompanion", {{"currentHp", 0}}},
                           {"unknown", {{"currentHp", 999}}}};
        ASSERT_TRUE(rig.game->restore_document(d));
        EXPECT_EQ(rig.game->progress()["battle"]["teamCurrentHp"], c.want_current);
    }
    // This battle record holds no hit points, yet its presence alone rules the party out: the
    // leader's 100 would otherwise have pulled the result below 1000.
    Rig rig;
    rig.create();
    json d = base_document();
    d["battle"] = {{"stage", 2}};
    d["party"] = three;
    d["characters"] = {{"rabbitTraveler", {{"currentHp", 100}}}};
    ASSERT_TRUE(rig.game->restore_document(d));
    EXPECT_EQ(rig.game->progress()["battle"]["teamCurrentHp"], 1000) << "a battle record wins";
}

TEST(SaveDocument, WindowSettingsAndCompanionsTakeTheirFallbacks) {
    struct Case {
        const char* name;
        json members;
        json want;
    };
    // A scaleIndex of 3 or 1.5 falls back to 2, while 0 is valid and must not be taken for a
    // missing value. Companions, like the hidden flag, need a real true, so the pig's 1 does not
    // unlock it. In the last case the deployed pig raises the maximum from 1000 to 2000, so the
    // maximum has to be worked out from the repaired deployment.
    const Case cases[] = {
        {"scale 3", {{"scaleIndex", 3}}, {{"scaleIndex", 2}}},
        {"scale 1.5", {{"scaleIndex", 1.5}}, {{"scaleIndex", 2}}},
        {"scale 0", {{"scaleIndex", 0}}, {{"scaleIndex", 0}}},
        {"hidden 1", {{"gameWindowHidden", 1}}, {{"gameWindowHidden", false}}},
        {"hidden true", {{"gameWindowHidden", true}}, {{"gameWindowHidden", true}}},
        {"companions",
         {{"unlockedCompanions", {{"bearCompanion", true}, {"pigCompanion", 1}, {"cat", true}}},
          {"companionDeployment", {{"bearCompanion", false}, {"pigCompanion", true}}}},
         // The pig is not unlocked, so its deployment entry goes.
         {{"unlockedCompanions", {{"bearCompanion", true}}},
          {"companionDeployment", {{"bearCompanion", false}}}}},
        {"an unlocked companion without an entry is deployed",
         {{"unlockedCompanions", {{"pigCompanion", true}}}},
         {{"companionDeployment", {{"pigCompanion", true}}}, {"battle", {{"teamMaxHp", 2000}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.create();
        json d = base_document();
        d.update(c.members);
        ASSERT_TRUE(rig.game->restore_document(d));
        // For battle only the maximum is compared, because the table gives no other member of it.
        // The other members are compared whole, so a leftover entry such as the cat fails the
        // test.
        for (const auto& [key, value] : c.want.items()) {
            if (key == "battle")
                EXPECT_EQ(rig.game->progress()["battle"]["teamMaxHp"], value["teamMaxHp"]);
            else
                EXPECT_EQ(rig.game->progress()[key], value) << key;
        }
    }
}

// The document has no unlockedCompanions, so both companions can only come from the conditions
// checked during the restore. They are deployed at once and add 1000 each, and the undamaged team
// stays full at 3000.
TEST(SaveDocument, RestoreUnlocksCompanionsByTheirConditions) {
    Rig rig;
    rig.create();
    json d = base_document();
    json cards = json::object();
    for (int n = 1; n <= 30; ++n) cards[card_code(n)] = true;
    d["unlockedCards"] = cards;
    d["defeatedMonsterCount"] = 30;
    ASSERT_TRUE(rig.game->restore_document(d));
    const json& p = rig.game->progress();
    EXPECT_EQ(p["unlockedCompanions"], (json{{"bearCompanion", true}, {"pigCompanion", true}}));
    EXPECT_EQ(p["companionDeployment"], (json{{"bearCompanion", true}, {"pigCompanion", true}}));
    EXPECT_EQ(p["battle"]["teamMaxHp"], 3000);
    EXPECT_EQ(p["battle"]["teamCurrentHp"], 3000);
    EXPECT_EQ(rig.game->notice(), "小猪已解锁，下排字母键可让它攻击") << "the pig's, set last";
    EXPECT_EQ(rig.game->notice_ms(), 4000);
}

TEST(SaveDocument, LayoutKeepsTheEightPanelsWithinBounds) {
    struct Case {
        const char* name;
        json entry;
        std::string panel;
        bool kept;
    };
    // The bounds are inclusive, and a bad entry is dropped whole: 100000.5 is not pulled back to
    // 100000, and a lone x is not completed with a default y.
    const Case cases[] = {
        {"at the bounds", {{"x", 100000}, {"y", -100000}}, "journey", true},
        {"beyond", {{"x", 100000.5}, {"y", 0}}, "journey", false},
        {"bag is a panel", {{"x", 1}, {"y", 2}}, "bag", true},
        {"workbench is a panel", {{"x", 1}, {"y", 2}}, "workbench", true},
        {"unknown panel", {{"x", 1}, {"y", 2}}, "map", false},
        {"one coordinate", {{"x", 1}}, "save", false},
        {"string coordinate", {{"x", "1"}, {"y", 2}}, "save", false},
        {"not an object", json::array({1, 2}), "save", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.create();
        json d = base_document();
        d["layout"] = {{c.panel, c.entry}};
        ASSERT_TRUE(rig.game->restore_document(d));
        const json& layout = rig.game->progress()["layout"];
        EXPECT_EQ(layout.contains(c.panel), c.kept);
        // The table gives its coordinates as integers, so this shows that the restore stores them
        // as floating point.
        if (c.kept) {
            EXPECT_TRUE(layout[c.panel]["x"].is_number_float());
        }
    }

    Rig rig;
    rig.create();
    json d = base_document();
    // The stored 12.0 has to appear as 12 in the text, while 12.25 keeps its fraction. This joins
    // the layout rule above with the number rule of normalize_numbers().
    d["layout"] = {{"stats", {{"x", 12.0}, {"y", 12.25}}}};
    ASSERT_TRUE(rig.game->restore_document(d));
    EXPECT_NE(rig.game->write_document().find("\"stats\":{\"x\":12,\"y\":12.25}"),
              std::string::npos);
}

TEST(SaveDocument, ANewGameWritesTheLeaderAloneInTheParty) {
    Rig rig;
    rig.create();
    const std::string text = rig.game->write_document();
    const json d = json::parse(text);
    // Two more members than the 14 that progress() holds.
    EXPECT_EQ(d.size(), 16u);
    // The party is written with all four slots, an empty one having a null characterId, so a
    // reader can rely on their number and order.
    EXPECT_EQ(d["party"], json::parse(R"([{"characterId":"rabbitTraveler","slotId":"lead"},
        {"characterId":null,"slotId":"leftWing"},{"characterId":null,"slotId":"rightWing"},
        {"characterId":null,"slotId":"rearGuard"}])"));
    // Locked companions are written too, and with full hit points, since the figure follows the
    // state of the team and not who stands in the party.
    EXPECT_EQ(d["characters"], json::parse(R"({
        "bearCompanion":{"currentHp":1000,"fragmentCount":0,"id":"bearCompanion","unlocked":false},
        "pigCompanion":{"currentHp":1000,"fragmentCount":0,"id":"pigCompanion","unlocked":false},
        "rabbitTraveler":{"currentHp":1000,"fragmentCount":0,"id":"rabbitTraveler","unlocked":true}})"));
    // The text is compact, without spaces or line breaks, and its members are in alphabetical
    // order. The call of rfind() from position 0 tests only the start of the text.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(text.rfind("{\"battle\":", 0), 0u);
    EXPECT_LT(text.find("\"party\":"), text.find("\"projectId\":"));
}

TEST(SaveDocument, CharacterHitPointsAreTheirShareOfTheTeam) {
    struct Case {
        std::int64_t team_current;
        std::int64_t bear_hp;
        std::int64_t want;
    };
    // The share is ten times the base hp, multiplied by the team's current hit points over its
    // maximum. For 160 of 320 and hp 20 that is 200 x 1/2 = 100. For 80 of 320 and hp 1 it is 10 x
    // 1/4 = 2.5, which is rounded up to 3.
    const Case cases[] = {{160, 20, 100}, {80, 1, 3}, {320, 20, 200}, {0, 20, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team_current);
        Rig rig;
        // With 32 hp the leader gives a party maximum of 320, the same as in the saved record, so
        // the restore leaves the current hit points alone and the shares are easy to follow.
        rig.content.document["characters"]["rabbitTraveler"]["baseStats"]["hp"] = 32;
        rig.content.document["characters"]["bearCompanion"]["baseStats"]["hp"] = c.bear_hp;
        rig.create();
        json d = base_document();
        d["battle"] = {{"teamMaxHp", 320}, {"teamCurrentHp", c.team_current}};
        ASSERT_TRUE(rig.game->restore_document(d));
        if (c.team_current == 0) continue;  // revived on restore; covered above
        const json written = json::parse(rig.game->write_document());
        EXPECT_EQ(written["characters"]["bearCompanion"]["currentHp"], c.want);
    }
}

TEST(SaveDocument, WholeFloatsUpToTwoToTheFiftyThreeBecomeIntegers) {
    // This is 2^53, the end of the range in which a double can hold every integer.
    const double limit = 9007199254740992.0;
    struct Case {
        const char* name;
        json value;
        bool integer;
    };
    // The next double above 2^53 is 2^53 + 2, a whole number as well, but it stays a float because
    // it lies past the limit. The limit itself counts as inside, on both sides of zero.
    const Case cases[] = {
        {"2^53", limit, true},
        {"-2^53", -limit, true},
        {"next above 2^53", std::nextafter(limit, 1e300), false},
        {"0.5", 0.5, false},
        {"12.0", 12.0, true},
        {"-0.0", -0.0, true},
        {"infinity", std::numeric_limits<double>::infinity(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The value sits in an array inside an object, so the conversion has to reach nested
        // values too.
        const json out = normalize_numbers(json{{"a", json::array({c.value})}});
        EXPECT_EQ(out["a"][0].is_number_integer(), c.integer);
        if (std::isfinite(c.value.get<double>())) {
            // The json library compares integers and floats by value, so this checks only that the
            // amount is unchanged; the check above covers the type.
            EXPECT_EQ(out["a"][0], c.value);
        }
    }
    EXPECT_EQ(normalize_numbers(json{{"s", "1.0"}, {"b", true}}),
              (json{{"s", "1.0"}, {"b", true}}));
}

TEST(SaveDocument, WritingKeepsNonAsciiUnescaped) {
    Rig rig;
    // The arguments are copies of the old ids, made before the call begins, so the document they
    // come from can be rewritten.
    Fixtures::use_materials(rig.content.document,
                            {"蘑菇", rig.material(1), rig.material(2), rig.material(3),
                             rig.material(4), rig.material(5)},
                            Fixtures::material_multisets());
    rig.create();
    const std::string text = rig.game->write_document();
    EXPECT_NE(text.find("\"蘑菇\":0"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);
}

TEST(SaveDocument, WriteRestoreWriteGivesTheSameText) {
    // The first document runs on fallbacks alone, while the second sets values at their bounds, a
    // fractional coordinate and a list of 34 cards.
    const json documents[] = {
        base_document(),
        [] {
            json d = base_document();
            json cards = json::object();
            for (int n = 1; n <= 100; n += 3) cards[card_code(n)] = true;
            d["unlockedCards"] = cards;
            d["boostCards"] = {{"boost-1", 3}, {"boost-4", 1000000000}};
            // Damage is recalculated on every restore. The text can only stay the same if the
            // written teamMaxHp is already the party's maximum, since M - (M - c) is again c.
            d["battle"] = {{"stage", 7}, {"encounter", 6}, {"deaths", 11}, {"teamCurrentHp", 77}};
            d["layout"] = {{"journey", {{"x", -3.75}, {"y", 12.0}}},
                           {"bag", {{"x", 1e5}, {"y", 0}}}};
            d["scaleIndex"] = 1;
            d["gameWindowHidden"] = true;
            d["companionDeployment"] = {{"bearCompanion", false}};
            d["defeatedMonsterCount"] = 45;
            return d;
        }(),
    };
    for (const json& document : documents) {
        Rig rig;
        rig.create();
        ASSERT_TRUE(rig.game->restore_document(document));
        // The input is not compared with this text, because the first restore may repair it. From
        // here on nothing may change.
        const std::string first = rig.game->write_document();
        // Goes into the same game, so a restore has to replace the earlier progress and not add to
        // it.
        ASSERT_TRUE(rig.game->restore_document(json::parse(first)));
        EXPECT_EQ(rig.game->write_document(), first);
    }
}

}  // namespace
}  // namespace Tesselink::Adventure
