/*
 * Checks the scene documents that Game::render() produces for the actor and scenery layers. A test
 * typically builds a PlayRig, quiets it, writes directly into its state or saved progress, renders
 * one layer and looks up nodes by actor name. The figures assume a scene 1200 units wide and 360
 * high, in which y grows downwards, feet stand on 244 and the ground line is 272. Most tests use
 * the normal mode; the last one covers the wide mode, which has its own rules for width and scale.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/tests/support/play_rig.h"
#include "motion/scene/scene_frame_json.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;
using Testing::PlayRig;
using Testing::PlayRigOptions;

// The node of `actor` in a rendered document, or null.
json node_of(const json& document, const std::string& actor) {
    // The first match is copied out, so the result does not depend on the document staying alive.
    // A missing node gives null, which has to be ruled out before value() reads from it.
    for (const json& node : document["nodes"]) {
        if (node["actor"] == actor) return node;
    }
    return nullptr;
}

// Keeps the order of the nodes, so comparing the result checks the sequence as well as the
// members.
std::vector<std::string> actors_of(const json& document) {
    std::vector<std::string> out;
    for (const json& node : document["nodes"]) out.push_back(node["actor"].get<std::string>());
    return out;
}

// The indexes used in these tests are 0 and 1 for width and height, 2 and 5 for the horizontal and
// vertical scale, 6 and 7 for x and y, 8 for opacity and 11 for the clip width.
double value(const json& node, std::size_t index) {
    return node["values"][index].get<double>();
}

TEST(AdventureRender, OutputDocumentHoldsTheSceneFrameForBothLayers) {
    PlayRig rig;
    rig.quiet();
    for (const std::int32_t layer : {kActorLayer, kSceneryLayer}) {
        SCOPED_TRACE(layer);
        // The arguments are the layer, the animate flag, the wide mode and the requested width.
        const json doc = rig.game->render(layer, true, false, 1200.0);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc["active"], true);
        EXPECT_EQ(doc["nativeScene"], true);
        EXPECT_EQ(doc["source"], "native-scene");
        // The number types are checked separately because JSON comparison treats 1200 and 1200.0
        // as equal.
        EXPECT_TRUE(doc["width"].is_number_float());
        EXPECT_EQ(doc["width"], 1200.0);
        EXPECT_TRUE(doc["height"].is_number_integer());
        EXPECT_EQ(doc["height"], 360);
        ASSERT_FALSE(doc["nodes"].empty());
        // Reads the document back with the scene parser, so a node that the parser would drop or
        // cut short shows up here.
        const Scene::Frame frame = Scene::frame_from_json(doc);
        EXPECT_TRUE(frame.active);
        ASSERT_EQ(frame.nodes.size(), doc["nodes"].size());
        for (const auto& node : frame.nodes) {
            EXPECT_EQ(node.value_count, Scene::kNodeValues) << node.actor;
            EXPECT_FALSE(node.source.empty()) << node.actor;
        }
    }
}

TEST(AdventureRender, OtherLayersAndRefusedContentGiveNull) {
    PlayRig rig;
    for (const std::int32_t layer : {0, 999, 1002, -1000}) {
        SCOPED_TRACE(layer);
        EXPECT_TRUE(rig.game->render(layer, true, false, 1200.0).is_null());
    }
    auto refused = Fixtures::generate_content();
    // A string where an object belongs makes the game refuse the content. Creation still returns a
    // game, but content_ok() is false and rendering gives null rather than an empty frame.
    refused.document["characters"] = "none";
    const auto game = Game::create(refused.document, refused.scene, nullptr, {}, 1);
    ASSERT_FALSE(game->content_ok());
    EXPECT_TRUE(game->render(kActorLayer, true, false, 1200.0).is_null());
    EXPECT_TRUE(game->render(kSceneryLayer, true, false, 1200.0).is_null());
}

// The window scale is 0.5, 0.75 or 1 for the index 0, 1 or 2; any other value tried here, of
// whatever type, falls back to 1. Positions shrink towards x 600 and y 272: x' = (x - 600) * s +
// 600 and y' = (y - 272) * s + 272.
TEST(AdventureRender, ScaleIndexShrinksTowardsTheCentreAndTheGroundLine) {
    struct Case {
        const char* name;
        json index;
        double scale;
    };
    const Case cases[] = {
        {"index 0", 0, 0.5},      {"index 1", 1, 0.75},     {"index 2", 2, 1.0},
        {"index 7", 7, 1.0},      {"a string", "0", 1.0},   {"a fraction", 0.5, 1.0},
        {"absent", nullptr, 1.0}, {"too large", 1e12, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.progress()["scaleIndex"] = c.index;
        // A cloud at scene x 0 (age 0 adds nothing) and the party's lead.
        rig.state().journey.clouds = {{0, 0, 1080}};
        const json land = rig.game->render(kSceneryLayer, false, false, 1200.0);
        const json cloud = node_of(land, "cloud0");
        ASSERT_FALSE(cloud.is_null());
        // A cloud drifts 120 units in 18000 ms, so at age 1080 it is at 7.2. At scale 0.5 that
        // becomes (7.2 - 600) * 0.5 + 600 = 303.6.
        const double x = 1080.0 * 120 / 18000;
        EXPECT_DOUBLE_EQ(value(cloud, 2), c.scale);
        EXPECT_DOUBLE_EQ(value(cloud, 5), c.scale);
        EXPECT_DOUBLE_EQ(value(cloud, 6), (x - 600) * c.scale + 600);

        const json actors = rig.game->render(kActorLayer, false, false, 1200.0);
        // The top of the lead is 244 - 128 = 116 at full scale. Index 0 moves it to (116 - 272) *
        // 0.5 + 272 = 194.
        const json lead = node_of(actors, "rabbitTraveler");
        ASSERT_FALSE(lead.is_null());
        // The lead is 128 units high (slot scale 1) and stands on y 244.
        EXPECT_DOUBLE_EQ(value(lead, 7), (244 - 128 - 272) * c.scale + 272);
    }
    // The worked figures: x 0 lands on 300, y 244 on 258.
    PlayRig rig;
    rig.quiet();
    rig.progress()["scaleIndex"] = 0;
    rig.state().battle.monster = {{"left", 0.0}, {"phase", "blocking"}, {"boss", false}};
    const json monster = node_of(rig.game->render(kActorLayer, false, false, 1200.0), "monster");
    ASSERT_FALSE(monster.is_null());
    // (0 - 600) * 0.5 + 600 = 300. Likewise the top at 94 moves to 183, and half the height, 75,
    // brings the foot to 258.
    EXPECT_DOUBLE_EQ(value(monster, 6), 300);
    // The monster's foot (y 94 + 150 = 244) maps to 258 with its height halved.
    EXPECT_DOUBLE_EQ(value(monster, 7) + 150 * 0.5, 258);
}

TEST(AdventureRender, HiddenFlagEmptiesBothLayersEvenWhileShown) {
    PlayRig rig;
    // Companions, a monster and a cloud give both layers something to draw, so the empty lists
    // below can only come from the hidden flag.
    rig.deploy_all();
    rig.block(50);
    rig.state().journey.clouds = {{10, 5, 4000}};
    rig.progress()["gameWindowHidden"] = true;
    for (const std::int32_t layer : {kActorLayer, kSceneryLayer}) {
        SCOPED_TRACE(layer);
        const json doc = rig.game->render(layer, true, false, 1200.0);
        ASSERT_TRUE(doc.is_object());
        // Hiding gives an active frame without nodes, not the null that refused content gives.
        EXPECT_EQ(doc["active"], true);
        EXPECT_EQ(doc["nodes"], json::array());
    }
    // A truthy value that is not the boolean true does not hide.
    rig.progress()["gameWindowHidden"] = 1;
    EXPECT_FALSE(rig.game->render(kActorLayer, true, false, 1200.0)["nodes"].empty());
}

TEST(AdventureRender, GroundTilesScrollWithTheJourneyClock) {
    struct Case {
        std::int64_t clock;
        double first;
    };
    // A tile moves 1200 units in 14000 ms and then starts over: x = -1200 + (clock mod 14000) *
    // 1200 / 14000. At 21000 the remainder is 7000, which gives -600 again.
    const Case cases[] = {{0, -1200}, {7000, -600}, {14000, -1200}, {3500, -900}, {21000, -600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        PlayRig rig;
        rig.quiet();
        rig.state().journey.journey_clock_ms = c.clock;
        const json doc = rig.game->render(kSceneryLayer, true, false, 1200.0);
        const json g0 = node_of(doc, "ground0");
        const json g1 = node_of(doc, "ground1");
        ASSERT_FALSE(g0.is_null());
        ASSERT_FALSE(g1.is_null());
        // Two tiles are enough: tile 0 starts between -1200 and 0 and tile 1 follows directly, so
        // together they cover 0 to 1200 at any clock.
        EXPECT_TRUE(node_of(doc, "ground2").is_null());
        EXPECT_DOUBLE_EQ(value(g0, 6), c.first);
        EXPECT_DOUBLE_EQ(value(g1, 6), c.first + 1200);
        // The top at 103 and the height of 169 below add up to 272, the ground line.
        EXPECT_DOUBLE_EQ(value(g0, 7), 103);
        EXPECT_DOUBLE_EQ(value(g0, 0), 1200);
        EXPECT_DOUBLE_EQ(value(g0, 1), 169);
        EXPECT_EQ(g0["z"], 4);
    }
}

TEST(AdventureRender, DamageDigitsDodgeWordAndDropsFollowTheirPopup) {
    struct Case {
        const char* name;
        Game::Popup popup;
        std::vector<std::string> actors;
        double w, h;
    };
    // The other popups are copies of this one with a few fields changed, so the position checks
    // below hold for all the cases in the table.
    Game::Popup plain;
    plain.text = "12";
    plain.x = 100;
    plain.y = 60;
    plain.duration_ms = 820;
    Game::Popup critical = plain;
    critical.critical = true;
    critical.duration_ms = 940;
    Game::Popup dodge = plain;
    dodge.text = "闪避";
    Game::Popup drop = plain;
    drop.text.clear();
    // Replaced further down by an icon that the content names, before the drop is drawn.
    drop.image = "materials/" + std::string("herb") + ".png";
    const Case cases[] = {
        {"plain damage", plain, {"damage0-0", "damage0-1"}, 28, 40},
        {"critical damage", critical, {"damage0-0", "damage0-1"}, 34, 48},
        {"dodge", dodge, {"dodge0"}, 100, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.state().battle.popups = {c.popup};
        const json doc = rig.game->render(kActorLayer, true, false, 1200.0);
        const json first = node_of(doc, c.actors[0]);
        ASSERT_FALSE(first.is_null());
        EXPECT_DOUBLE_EQ(value(first, 0), c.w);
        EXPECT_DOUBLE_EQ(value(first, 1), c.h);
        EXPECT_DOUBLE_EQ(value(first, 6), 100);
        // A popup's y counts upwards from the ground line: 60 becomes 272 - 60 = 212.
        EXPECT_DOUBLE_EQ(value(first, 7), 272 - 60);
        EXPECT_DOUBLE_EQ(value(first, 8), 1);
        EXPECT_EQ(first["z"], 8);
        // Only the dodge case lists a single actor. Damage becomes one image per digit, while the
        // dodge word is a single text node with its own font.
        if (c.actors.size() > 1) {
            const json second = node_of(doc, c.actors[1]);
            ASSERT_FALSE(second.is_null());
            // The step is 24 for both digit sizes, less than their widths of 28 and 34, so
            // neighbouring digits overlap.
            EXPECT_DOUBLE_EQ(value(second, 6) - value(first, 6), 24);
            EXPECT_NE(first["source"], second["source"]);
        } else {
            EXPECT_EQ(first["kind"], "text");
            EXPECT_EQ(first["text"], "闪避");
            EXPECT_EQ(first["font"], (json{{"size", 36},
                                           {"color", "#5C848C"},
                                           {"family", ""},
                                           {"weight", 400},
                                           {"align", "left"}}));
        }
    }
    // A drop draws its material's icon at 48 × 48 under "drop<k>", k its index.
    PlayRig rig;
    rig.quiet();
    // Taken from the content because an asset the content does not name would not be drawn.
    const std::string icon = rig.content.document["materials"][0]["icon"];
    drop.image = icon;
    // The drop comes second to show that the number in its name is its place among all popups, not
    // a count of drops.
    rig.state().battle.popups = {plain, drop};
    const json doc = rig.game->render(kActorLayer, true, false, 1200.0);
    const json node = node_of(doc, "drop1");
    ASSERT_FALSE(node.is_null());
    EXPECT_EQ(node["source"], rig.game->asset_frame_url(icon, 0));
    EXPECT_DOUBLE_EQ(value(node, 0), 48);
    // The drop has no text, so it yields no digit nodes.
    EXPECT_TRUE(node_of(doc, "damage1-0").is_null());
}

TEST(AdventureRender, PopupRisesDriftsAndFadesOverItsLife) {
    struct Case {
        std::int32_t elapsed;
        double opacity;
    };
    // Life 800 ms: full until 600, then linear to 0.
    const Case cases[] = {{0, 1}, {400, 1}, {600, 1}, {700, 0.5}, {800, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed);
        PlayRig rig;
        rig.quiet();
        Game::Popup popup;
        popup.text = "7";
        popup.x = 200;
        popup.y = 40;
        popup.dx = 16;
        popup.rise = 60;
        popup.duration_ms = 800;
        popup.elapsed_ms = c.elapsed;
        rig.state().battle.popups = {popup};
        const json node = node_of(rig.game->render(kActorLayer, true, false, 1200.0), "damage0-0");
        // The popup is still drawn when its elapsed time equals its duration, with opacity 0;
        // render() does not remove it.
        ASSERT_FALSE(node.is_null());
        // The share of the life that has passed. The drift is linear in p, while the rise follows
        // a quarter sine, fast at first and slowing towards the end. At 400 ms p is 0.5: x is 208
        // and y is 232 - 0.7071 * 60, about 189.6. At 800 ms they reach 216 and 172.
        const double p = c.elapsed / 800.0;
        EXPECT_NEAR(value(node, 8), c.opacity, 1e-12);
        EXPECT_DOUBLE_EQ(value(node, 6), 200 + 16 * p);
        EXPECT_DOUBLE_EQ(value(node, 7), 272 - 40 - std::sin(p * M_PI / 2) * 60);
    }
}

TEST(AdventureRender, CloudsFadeInAndOutAndDrift) {
    struct Case {
        std::int32_t age;
        double opacity;
    };
    // Opacity climbs to 0.9 over the first 2160 ms, so 1080 gives half of it, 0.45. The end
    // mirrors this: 16920 is 1080 ms before 18000 and gives 0.45 again.
    const Case cases[] = {{0, 0},      {1080, 0.45},  {2160, 0.9},
                          {9000, 0.9}, {16920, 0.45}, {18000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        PlayRig rig;
        rig.quiet();
        // The record holds x, y and age in this order.
        rig.state().journey.clouds = {{300, 20, c.age}};
        const json node = node_of(rig.game->render(kSceneryLayer, true, false, 1200.0), "cloud0");
        ASSERT_FALSE(node.is_null());
        EXPECT_NEAR(value(node, 8), c.opacity, 1e-12);
        // The drift depends on age alone and not on the journey clock: at 9000 ms, half the life,
        // the cloud has moved 60 units to 360.
        EXPECT_DOUBLE_EQ(value(node, 6), 300 + c.age * 120.0 / 18000);
        EXPECT_DOUBLE_EQ(value(node, 7), 123);
        EXPECT_DOUBLE_EQ(value(node, 0), 91);
        EXPECT_DOUBLE_EQ(value(node, 1), 36);
        EXPECT_EQ(node["z"], 1);
    }
}

TEST(AdventureRender, PosesFollowAttackWalkAndTheAnimateFlag) {
    // Gives the URL expected for a pose: the path comes from the rig's content, and t picks the
    // frame if the picture is animated.
    const auto sprite = [](PlayRig& rig, const std::string& id, const char* pose, std::int64_t t) {
        return rig.game->asset_frame_url(
            rig.content.document["characters"][id]["sprites"][pose].get<std::string>(), t);
    };
    // Only the walk picture of the lead is replaced by an animated one, so the same render covers
    // an animated and a single-frame walk.
    PlayRig rig(PlayRigOptions{.edit_content = [](json& doc) {
        doc["characters"]["rabbitTraveler"]["sprites"]["walk"] = "characters/animated-walk.png";
    }});
    rig.quiet();
    rig.deploy_all();
    // Sets up everything that can move at once: a walk in progress, a play clock of 150 ms that
    // picks frames, a hit flash, and an attack of the bear that is 120 ms in.
    rig.state().journey.walk_budget_ms = 500;
    rig.state().journey.play_ms = 150;
    rig.state().battle.hit_flash_ms = 100;
    rig.state().battle.attack_animations["bearCompanion"] = {120, 400};
    // The poses below depend on the game playing, so stop here if the setup did not achieve that.
    ASSERT_TRUE(rig.game->is_playing());

    const json moving = rig.game->render(kActorLayer, true, false, 1200.0);
    const json lead = node_of(moving, "rabbitTraveler");
    ASSERT_FALSE(lead.is_null());
    EXPECT_EQ(lead["source"], rig.game->asset_frame_url("characters/animated-walk.png", 150));
    EXPECT_EQ(lead["animated"], true);
    // The attack wins over the walk and runs on its own time of 120 ms, not on the play clock of
    // 150.
    EXPECT_EQ(node_of(moving, "bearCompanion")["source"],
              sprite(rig, "bearCompanion", "attack", 120));
    EXPECT_EQ(node_of(moving, "pigCompanion")["source"], sprite(rig, "pigCompanion", "walk", 150));
    EXPECT_EQ(node_of(moving, "pigCompanion")["animated"], false);  // a single frame
    // The hit flash shakes every image node by the same amount.
    const double shake = std::sin(150 * 0.18) * 8;
    // The shake comes from the play clock: sin(150 * 0.18) * 8 is about 7.65, which moves the lead
    // from 500 to about 507.65.
    EXPECT_DOUBLE_EQ(value(lead, 6), 500 + shake);

    // The same state without animation: each of the three falls back to the first frame of its
    // stand picture, the attacking bear included, and the shake is gone.
    const json still = rig.game->render(kActorLayer, false, false, 1200.0);
    for (const char* id : {"rabbitTraveler", "bearCompanion", "pigCompanion"}) {
        SCOPED_TRACE(id);
        const json node = node_of(still, id);
        ASSERT_FALSE(node.is_null());
        EXPECT_EQ(node["source"], sprite(rig, id, "stand", 0));
        EXPECT_EQ(node["animated"], false);
    }
    EXPECT_DOUBLE_EQ(value(node_of(still, "rabbitTraveler"), 6), 500);
}

TEST(AdventureRender, PartySlotsScaleAndOnlyDeployedCompanionsAreDrawn) {
    struct Case {
        const char* name;
        json deployment;
        std::vector<std::string> party;
    };
    // Only the boolean true deploys a companion; the number 1 does not. The party is listed in the
    // fixed order lead, bear, pig.
    const Case cases[] = {
        {"alone", json::object(), {"rabbitTraveler"}},
        {"unlocked but not deployed", {{"bearCompanion", false}}, {"rabbitTraveler"}},
        {"the pig only", {{"pigCompanion", true}}, {"rabbitTraveler", "pigCompanion"}},
        {"a truthy number is not deployed", {{"bearCompanion", 1}}, {"rabbitTraveler"}},
        {"both",
         {{"bearCompanion", true}, {"pigCompanion", true}},
         {"rabbitTraveler", "bearCompanion", "pigCompanion"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        // Both are unlocked in every case, so the deployment record alone decides who appears.
        rig.progress()["unlockedCompanions"] = {{"bearCompanion", true}, {"pigCompanion", true}};
        rig.progress()["companionDeployment"] = c.deployment;
        EXPECT_EQ(actors_of(rig.game->render(kActorLayer, true, false, 1200.0)), c.party);
    }
    // Slot 1 scales the bear by 0.9 and places it at left 380, feet on 244.
    PlayRig rig;
    rig.quiet();
    rig.deploy_all();
    const json bear = node_of(rig.game->render(kActorLayer, true, false, 1200.0), "bearCompanion");
    ASSERT_FALSE(bear.is_null());
    // The slot scale goes into the width and height themselves, 86.4 by 115.2, unlike the window
    // scale, which has its own values. The top follows from the feet: 244 - 115.2 = 128.8.
    EXPECT_DOUBLE_EQ(value(bear, 0), 96 * 0.9);
    EXPECT_DOUBLE_EQ(value(bear, 1), 128 * 0.9);
    EXPECT_DOUBLE_EQ(value(bear, 6), 380);
    EXPECT_DOUBLE_EQ(value(bear, 7) + value(bear, 1), 244);
}

TEST(AdventureRender, MonsterBossAndBirdStandWhereTheyShould) {
    PlayRig rig;
    rig.quiet();
    rig.block(30);
    // The phase picks the picture: perched uses the stand sprite and fleeing the fly sprite. An
    // empty phase means there is no bird.
    rig.state().journey.bird_phase = "perched";
    rig.state().journey.bird_x = 500;
    rig.state().journey.bird_y = 8;
    json doc = rig.game->render(kActorLayer, true, false, 1200.0);
    json monster = node_of(doc, "monster");
    ASSERT_FALSE(monster.is_null());
    EXPECT_EQ(monster["source"], rig.game->asset_frame_url("monsters/slime/idle-0001.png", 0));
    EXPECT_DOUBLE_EQ(value(monster, 0), 150);
    EXPECT_DOUBLE_EQ(value(monster, 6), 646);
    EXPECT_DOUBLE_EQ(value(monster, 7), 94);
    const json bird = node_of(doc, "wild-bird");
    ASSERT_FALSE(bird.is_null());
    EXPECT_EQ(bird["source"], rig.game->asset_frame_url("wildlife/bird/stand-0001.png", 0));
    EXPECT_EQ(bird["z"], 4);
    // The height of the bird counts upwards from the ground line, so a larger bird_y gives a
    // smaller y.
    EXPECT_DOUBLE_EQ(value(bird, 7), 272 - 8 - 60);

    rig.state().battle.monster["boss"] = true;
    rig.state().journey.bird_phase = "fleeing";
    doc = rig.game->render(kActorLayer, true, false, 1200.0);
    monster = node_of(doc, "monster");
    EXPECT_EQ(monster["source"], rig.game->asset_frame_url("monsters/slime/boss.png", 0));
    // A boss is 1.25 times as large, 150 * 1.25 = 187.5. Its foot stays on 244, so its top moves
    // up from 94 to 56.5.
    EXPECT_DOUBLE_EQ(value(monster, 0), 187.5);
    EXPECT_DOUBLE_EQ(value(monster, 7) + 187.5, 244);
    EXPECT_EQ(node_of(doc, "wild-bird")["source"],
              rig.game->asset_frame_url("wildlife/bird/fly-0001.png", 0));

    // An empty monster record and no bird draw neither.
    rig.state().battle.monster = json::object();
    rig.state().journey.bird_phase.clear();
    doc = rig.game->render(kActorLayer, true, false, 1200.0);
    EXPECT_TRUE(node_of(doc, "monster").is_null());
    EXPECT_TRUE(node_of(doc, "wild-bird").is_null());
}

TEST(AdventureRender, AssetsTheContentDoesNotNameDrawNothing) {
    PlayRig rig;
    rig.quiet();
    Game::Popup popup;
    popup.text = "4x";  // no digit picture for "x"
    popup.duration_ms = 800;
    rig.state().battle.popups = {popup};
    rig.state().journey.scenery =
        json::array({{{"asset", "missing.png"}, {"x", 0}, {"width", 10}}});
    const json actors = rig.game->render(kActorLayer, true, false, 1200.0);
    // A missing picture costs only its own node: the digit 4 is still drawn and the "x" beside it
    // is skipped.
    EXPECT_FALSE(node_of(actors, "damage0-0").is_null());
    EXPECT_TRUE(node_of(actors, "damage0-1").is_null());
    EXPECT_TRUE(node_of(rig.game->render(kSceneryLayer, true, false, 1200.0), "land0-0").is_null());
}

TEST(AdventureRender, SceneryStripsCycleWithTheirPeriodAndDelay) {
    struct Case {
        const char* name;
        json strip;
        std::int64_t clock;
        double x;
        std::int32_t z;
    };
    // A strip travels 2400 units per period, starting 1200 left of its x: x - 1200 + 2400 * phase.
    // The delay is added to the clock, so 250 of 1000 gives phase 0.25 and 0 - 1200 + 600 = -600.
    // A z that is absent or not a number reads as 0.
    const Case cases[] = {
        {"start of the cycle", {{"period", 1000}, {"x", 50}, {"z", 2}}, 0, 50 - 1200, 2},
        {"half way", {{"period", 1000}, {"x", 50}, {"z", 3}}, 500, 50, 3},
        {"with a delay", {{"period", 1000}, {"delay", 250}, {"x", 0}}, 0, -600, 0},
        {"period below one reads as one",
         {{"period", 0.5}, {"x", 10}, {"z", "2"}},
         12345,
         10 - 1200,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        json strip = c.strip;
        // Fields common to all the cases. The asset has to be one the content names, otherwise the
        // strip would not be drawn at all.
        strip["asset"] = "scenery/tree.png";
        strip["y"] = 90;
        strip["width"] = 64;
        strip["height"] = 160;
        rig.state().journey.scenery = json::array({strip});
        rig.state().journey.journey_clock_ms = c.clock;
        const json node = node_of(rig.game->render(kSceneryLayer, true, false, 1200.0), "land0-0");
        ASSERT_FALSE(node.is_null());
        EXPECT_DOUBLE_EQ(value(node, 6), c.x);
        EXPECT_DOUBLE_EQ(value(node, 7), 90);
        EXPECT_EQ(node["z"], c.z);
    }
}

TEST(AdventureRender, WideModeClampsTheWidthAndCentresTheScene) {
    struct Case {
        const char* name;
        double width;
        double drawn;
        double offset;
    };
    // The width is held between 360 and 16000, and one that is not finite becomes 1200. The scene
    // is centred by (drawn - 1200) / 2, so 3000 gives 900, while a width of 360 gives -420 and
    // cuts off both sides.
    const Case cases[] = {
        {"narrow", 100, 360, -420},
        {"very wide", 20000, 16000, 7400},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 1200, 0},
        {"infinite", std::numeric_limits<double>::infinity(), 1200, 0},
        {"in range", 3000, 3000, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayRig rig;
        rig.quiet();
        rig.progress()["scaleIndex"] = 0;           // ignored in the wide mode
        rig.progress()["gameWindowHidden"] = true;  // likewise
        // Clock 0 puts tile 0 at scene x -1200, which the expected position below relies on.
        rig.state().journey.journey_clock_ms = 0;
        const json doc = rig.game->render(kSceneryLayer, true, true, c.width);
        EXPECT_DOUBLE_EQ(doc["width"].get<double>(), c.drawn);
        const json g0 = node_of(doc, "ground0");
        ASSERT_FALSE(g0.is_null());
        // Tile 0 at scene x -1200 lands at -1200 + offset, unscaled, clipped to the width.
        EXPECT_DOUBLE_EQ(value(g0, 2), 1);
        EXPECT_DOUBLE_EQ(value(g0, 6), -1200 + c.offset);
        EXPECT_DOUBLE_EQ(value(g0, 11), c.drawn);
        // The number of scene widths needed, rounded up. Tiles run from -n to n + 1, so a width of
        // 3000 gives n = 3 and tiles -3 to 4. Tile n + 2 must be absent, which keeps the node
        // count bounded by the clamped width.
        const int n = static_cast<int>(std::ceil(c.drawn / 1200));
        EXPECT_FALSE(node_of(doc, "ground-" + std::to_string(n)).is_null());
        EXPECT_FALSE(node_of(doc, "ground" + std::to_string(n + 1)).is_null());
        EXPECT_TRUE(node_of(doc, "ground" + std::to_string(n + 2)).is_null());
    }
}

}  // namespace
}  // namespace Tesselink::Adventure
