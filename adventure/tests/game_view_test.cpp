/*
 * Checks what a Game reports and accepts from its view: tab choice, turned cards, panel positions,
 * the hide flag, the status snapshot and whether it counts as playing. A Rig builds a game on
 * generated content, answers the first storage load by hand and drops the events raised so far, so
 * a test sees just what its own calls cause. Tests act through public methods, or put a document
 * in with restore, and compare state, recorded events and the storage's list of saves. The playing
 * test also writes journey fields directly through GameAccess.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/content.h"
#include "adventure/game.h"
#include "adventure/progress_store.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"
#include "adventure/tests/support/play_rig.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

using Testing::HeldStorage;

// The event callback keeps a pointer to this object, so a Rig has to stay where it was built; the
// game in a copy would still write into the first one's events.
struct Rig {
    Fixtures::GeneratedContent content = Fixtures::generate_content();
    std::shared_ptr<HeldStorage> storage = std::make_shared<HeldStorage>();
    std::vector<Event> events;
    std::shared_ptr<Game> game;

    explicit Rig(bool with_storage = true) {
        Game::Callbacks callbacks;
        callbacks.event = [this](Event e) {
            // SaveState is left out of the record, so the exact event lists below do not depend on
            // saving; saves are checked through the storage instead.
            if (e != Event::SaveState) events.push_back(e);
        };
        game = Game::create(content.document, content.scene,
                            with_storage ? storage : std::shared_ptr<HeldStorage>(), callbacks, 1);
        // The storage holds a load callback until someone calls it. Without this answer the game
        // would stay loading and saveReady would stay false.
        if (with_storage && !storage->loads.empty()) {
            storage->loads.front()("", "");
            storage->loads.clear();
        }
        events.clear();
    }
    // The two header fields come first and update lays the members over them, so a member with the
    // same key wins. ASSERT_TRUE leaves just this helper, not the calling test, which runs on
    // after a refused document.
    void restore(json members) {
        json d{{"schemaVersion", 1}, {"projectId", kProjectId}};
        d.update(members);
        ASSERT_TRUE(game->restore_document(d));
    }
};

// Names must match exactly: a capital letter or a trailing space is refused, while the empty name
// is accepted and reported back as it is.
TEST(GameView, OnlyTheSevenTabsAreSelected) {
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {{"", true},         {"journey", true},    {"collection", true},
                          {"crafting", true}, {"companions", true}, {"stats", true},
                          {"save", true},     {"bag", false},       {"workbench", false},
                          {"Journey", false}, {"journey ", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.game->select_tab("stats"));
        ASSERT_TRUE(rig.game->toggle_card_flip("C001"));
        rig.events.clear();
        EXPECT_EQ(rig.game->select_tab(c.name), c.accepted);
        EXPECT_EQ(rig.game->current_tab(), c.accepted ? c.name : "stats");
        // The stats row picks the tab that is already open, and still both events are expected.
        EXPECT_EQ(rig.events, c.accepted ? (std::vector<Event>{Event::Changed, Event::Refresh})
                                         : std::vector<Event>{});
        // Entering the collection from another tab turns the cards back, from 1 to 0. The other
        // names, accepted or not, leave C001 turned over.
        EXPECT_EQ(rig.game->flipped_cards().size(), std::string(c.name) == "collection" ? 0u : 1u);
    }
}

TEST(GameView, FlippedCardsSurviveReselectingTheCollection) {
    Rig rig;
    ASSERT_TRUE(rig.game->select_tab("collection"));
    ASSERT_TRUE(rig.game->toggle_card_flip("C002"));
    // The collection is already open here, so selecting it again must not clear the set the way
    // arriving from another tab does.
    ASSERT_TRUE(rig.game->select_tab("collection"));
    EXPECT_EQ(rig.game->flipped_cards(), std::set<std::string>{"C002"});
}

TEST(GameView, OnlyCollectedCardsTurnOver) {
    Rig rig;
    // The restored map replaces the initial cards instead of adding to them, so C001 is no longer
    // collected. C005 holds the number 1, which must not count like the boolean true.
    rig.restore({{"unlockedCards", {{"C004", true}, {"C005", 1}}}});
    rig.events.clear();
    EXPECT_TRUE(rig.game->toggle_card_flip("C004"));
    // The second call turns the card back, so the set ends empty although both calls succeed and
    // raise one Changed apiece, without a Refresh.
    EXPECT_TRUE(rig.game->toggle_card_flip("C004"));
    EXPECT_TRUE(rig.game->flipped_cards().empty());
    EXPECT_EQ(rig.events, (std::vector<Event>{Event::Changed, Event::Changed}));
    rig.events.clear();
    EXPECT_FALSE(rig.game->toggle_card_flip("C005"));
    EXPECT_FALSE(rig.game->toggle_card_flip("C001")) << "initial cards were not kept";
    EXPECT_TRUE(rig.events.empty());
    EXPECT_TRUE(rig.storage->saves.empty()) << "turning cards over saves nothing";
}

// The bounds are inclusive: 100000 and -100000 are stored, 100000.5 and -100001 are not. A refused
// position is not clamped; the layout stays an empty object.
TEST(GameView, PanelPositionsWithinBoundsAreStoredAndSaved) {
    // NaN compares false with every number, so a check that looks for values beyond the bound
    // would let it through. It needs a row of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::string panel;
        double x, y;
        bool stored;
    };
    const Case cases[] = {
        {"bag at the bounds", "bag", 100000, -100000, true},
        {"journey", "journey", 1.5, 2, true},
        {"beyond", "bag", 100000.5, 0, false},
        {"beyond below", "bag", 0, -100001, false},
        {"NaN", "bag", nan, 0, false},
        {"infinite", "stats", 0, inf, false},
        {"unknown panel", "map", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.game->set_panel_position(c.panel, c.x, c.y);
        const json& layout = rig.game->progress()["layout"];
        if (c.stored) {
            EXPECT_EQ(layout, (json{{c.panel, {{"x", c.x}, {"y", c.y}}}}));
            // The json comparison treats 2 and 2.0 as equal, so the number type is checked
            // separately, also for whole values such as -100000.
            EXPECT_TRUE(layout[c.panel]["y"].is_number_float());
            ASSERT_EQ(rig.storage->saves.size(), 1u);
            EXPECT_EQ(json::parse(rig.storage->saves[0])["layout"], layout);
            EXPECT_EQ(rig.events, std::vector<Event>{Event::Changed});
        } else {
            EXPECT_EQ(layout, json::object());
            EXPECT_TRUE(rig.storage->saves.empty());
            EXPECT_TRUE(rig.events.empty());
        }
    }
}

TEST(GameView, AnActiveSurfaceOverridesTheHideFlag) {
    Rig rig;
    const int surface = 0;
    rig.game->set_window_hidden(true);
    EXPECT_TRUE(rig.game->window_hidden());
    rig.game->set_surface_presence(&surface, true, true);
    EXPECT_FALSE(rig.game->window_hidden());
    // The flag set above was overridden but kept, so the window counts as hidden again without a
    // new set_window_hidden call.
    rig.game->set_surface_presence(&surface, true, false);
    EXPECT_TRUE(rig.game->window_hidden());
    EXPECT_EQ(rig.game->status_snapshot()["collapsed"], true);
}

TEST(GameView, SnapshotOfANewGame) {
    Rig rig;
    // The list is changed before the game is created from it. C001 stands in it twice but counts
    // once, so collectedCount is 2 and not 3.
    rig.content.document["initialCards"] = json::array({"C001", "C002", "C001"});
    rig.game = Game::create(rig.content.document, rig.content.scene, nullptr, {}, 1);
    const json s = rig.game->status_snapshot();
    // The whole object is compared, so a key added to the snapshot or dropped from it fails here
    // too.
    EXPECT_EQ(
        s, (json{{"deaths", 0},
                 {"encounter", 1},
                 {"stage", 1},
                 {"teamCurrentHp", 1000},
                 {"teamMaxHp", 1000},
                 {"collectedCount", 2},
                 {"inventoryTotal", 0},
                 {"partyCount", 1},
                 {"teamAttack", 10},
                 {"teamAgility", 5},
                 {"teamLuck", 1},
                 {"defeatedMonsterCount", 0},
                 {"spawnCount", 0},
                 {"monsterPhase", ""},
                 {"monsterHp", 0},
                 {"monsterMaxHp", 0},
                 {"monsterName", "史莱姆"},
                 {"monsterLeft", 0.0},
                 {"scaleIndex", 2},
                 {"collapsed", false},
                 {"layout", json::object()},
                 {"boostCards", {{"boost-1", 0}, {"boost-2", 0}, {"boost-3", 0}, {"boost-4", 0}}},
                 {"message", ""},
                 {"notice", ""},
                 {"playing", false},
                 {"birdPhase", ""},
                 {"cloudCount", 0u},
                 {"persistent", false},
                 {"saveReady", false},
                 {"loading", false}}));
}

TEST(GameView, SnapshotReadsTheCurrentProgress) {
    Rig rig;
    rig.restore({{"materials",
                  {{rig.content.document["materials"][0]["id"], 7},
                   {rig.content.document["materials"][1]["id"], 1000000000}}},
                 {"boostCards", {{"boost-1", 2}, {"boost-2", 1}}},
                 {"unlockedCompanions", {{"bearCompanion", true}}}});
    const json s = rig.game->status_snapshot();
    EXPECT_EQ(s["inventoryTotal"], 1000000007);
    EXPECT_EQ(s["partyCount"], 2);
    // On top of the new game's 10 attack and 1 luck, a boost-1 card adds 1 and 2, a boost-2 card 2
    // and 2. Two of the first and one of the second make 14 attack and 7 luck.
    EXPECT_EQ(s["teamAttack"], 10 + 2 * 1 + 1 * 2);
    EXPECT_EQ(s["teamLuck"], 1 + 2 * 2 + 1 * 2);
    EXPECT_EQ(s["persistent"], true);
    EXPECT_EQ(s["saveReady"], true);
}

TEST(GameView, SnapshotDuringTheFirstLoadIsLoading) {
    Fixtures::GeneratedContent content = Fixtures::generate_content();
    const auto storage = std::make_shared<HeldStorage>();
    // The game is built without the Rig, which would answer the load at once and hide the loading
    // state.
    const auto game = Game::create(content.document, content.scene, storage, {}, 1);
    EXPECT_EQ(game->status_snapshot()["loading"], true);
    EXPECT_EQ(game->status_snapshot()["saveReady"], false);
    storage->loads.front()("", "");
    EXPECT_EQ(game->status_snapshot()["loading"], false);
    EXPECT_EQ(game->status_snapshot()["saveReady"], true);
}

// The first row meets all the conditions, with -1 as an unlimited budget; the rows that expect
// false change one condition of it apiece. Pending action 1 does not stop play, but 2 does.
TEST(GameView, PlayingNeedsPresenceAVisibleWindowTheJourneyAndAWalkBudget) {
    struct Case {
        const char* name;
        bool visible;
        bool hidden;
        const char* tab;
        std::int32_t walk_budget_ms;
        std::int32_t pending_action;
        bool playing;
    };
    const Case cases[] = {
        {"walking without limit", true, false, "", -1, 0, true},
        {"time left on the journey tab", true, false, "journey", 500, 1, true},
        {"not presented", false, false, "", -1, 0, false},
        {"hidden", true, true, "", -1, 0, false},
        {"another tab", true, false, "stats", -1, 0, false},
        {"no walk budget", true, false, "", 0, 0, false},
        {"respawn pending", true, false, "", -1, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const int surface = 0;
        // Visible but not active, so that the hide flag is not overridden.
        rig.game->set_surface_presence(&surface, c.visible, false);
        rig.game->set_window_hidden(c.hidden);
        ASSERT_TRUE(rig.game->select_tab(c.tab));
        // The two fields are written after the public calls, so that nothing those calls do to the
        // journey can replace the values of the case.
        auto& m = GameAccess::of(*rig.game);
        m.journey.walk_budget_ms = c.walk_budget_ms;
        m.journey.pending_action = c.pending_action;
        EXPECT_EQ(rig.game->is_playing(), c.playing);
        EXPECT_EQ(rig.game->status_snapshot()["playing"], c.playing);
    }
}

}  // namespace
}  // namespace Tesselink::Adventure
