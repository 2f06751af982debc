/*
 * Checks the strips of sprites that the game lays out from its map, two for each track, one per
 * phase. Rig creates a game, puts the test's tracks and asset sizes into it through GameAccess and
 * rebuilds the scenery. A rebuild compares an earlier time with the journey clock and lays out
 * only the strips whose cycle has changed, which relaid() detects by marking the old records. The
 * random callback makes positions predictable: it returns 0 throughout in Rig and follows a
 * scripted list in the last test.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"

namespace Tesselink::Adventure {

namespace {

using nlohmann::json;

// The duration and phase_b are in seconds, while the clock and the period are in milliseconds: 10
// becomes a period of 10000. A null phase_b leaves phaseBDelay out altogether, and both phases
// then change together.
json track(double duration, json layout, json assets, json phase_b = nullptr) {
    json t{{"duration", duration}, {"layout", std::move(layout)}, {"assets", std::move(assets)}};
    if (!phase_b.is_null()) t["phaseBDelay"] = phase_b;
    return t;
}

// Equal ends in both ranges fix the result at one sprite without a gap, whatever is drawn.
json one_per_strip() {
    return {{"startX", 0},   {"maxX", 1200}, {"countMin", 1},
            {"countMax", 1}, {"gapMin", 0},  {"gapMax", 0}};
}

// Without a top the member is left out, not set to 0, because the two differ: a sprite without one
// stands on the ground, while top 0 hangs it near the upper edge.
json box_asset(json top = nullptr) {
    json a{{"sprite", "box.png"}, {"width", 10}};
    if (!top.is_null()) a["top"] = top;
    return json::array({a});
}

// A game whose every draw is 0 (the low end of every range), with its map
// replaced by the given tracks.
struct Rig {
    std::shared_ptr<Game> game;

    Rig(json back, json front, json sizes = {{"box.png", {10, 20}}}) {
        const auto content = Fixtures::generate_content();
        Game::Callbacks callbacks;
        callbacks.random = [] { return 0u; };
        game = Game::create(content.document, content.scene, nullptr, callbacks, 0);
        // A reference into the game, so the assignments below reach it. They come after create(),
        // which has used the generated map, and the rebuild from -1 then replaces every strip with
        // the new tracks' own.
        auto& m = GameAccess::of(*game);
        m.content["map"] = {{"backTracks", std::move(back)}, {"frontTracks", std::move(front)}};
        m.content["assetSizes"] = std::move(sizes);
        GameAccess::rebuild(*game, -1);
    }
    // Gives one key per record in drawing order, so a strip with several sprites appears several
    // times and an empty one not at all.
    std::vector<std::string> strips() const {
        std::vector<std::string> keys;
        for (const json& r : game->scenery()) keys.push_back(r["strip"]);
        return keys;
    }
    // Marks every record so that a strip laid out again shows as unmarked.
    void mark() {
        for (json& r : GameAccess::of(*game).journey.scenery) r["asset"] = "old";
    }
    // The order matters: the old records are marked first, then the clock moves to the new time,
    // because the rebuild compares from with that clock.
    std::vector<std::string> relaid(std::int64_t from, std::int64_t to) {
        mark();
        GameAccess::of(*game).journey.journey_clock_ms = to;
        GameAccess::rebuild(*game, from);
        std::vector<std::string> keys;
        for (const json& r : game->scenery())
            if (r["asset"] != "old") keys.push_back(r["strip"]);
        return keys;
    }
};

TEST(Scenery, EveryTrackAndPhaseHasItsStrip) {
    Rig rig(json::array(
                {track(10, one_per_strip(), box_asset()), track(20, one_per_strip(), box_asset())}),
            json::array({track(5, one_per_strip(), box_asset())}));
    // A key consists of the z value, the index of the track and the phase. Back tracks have z 2
    // and front tracks z 7, and the index starts again at 0 for the front.
    EXPECT_EQ(rig.strips(),
              (std::vector<std::string>{"2-0-0", "2-0-1", "2-1-0", "2-1-1", "7-0-0", "7-0-1"}));
    const json& first = rig.game->scenery()[0];
    EXPECT_EQ(first.size(), 9u);
    EXPECT_EQ(first["period"], 10000.0);
    EXPECT_EQ(first["z"], 2);
    EXPECT_EQ(rig.game->scenery()[4]["z"], 7);
}

TEST(Scenery, PhasesAreLaidOutAgainWhenTheirCycleChanges) {
    struct Case {
        const char* name;
        json phase_b;
        std::int64_t from, to;
        std::vector<std::string> want;
    };
    // Phase 0 changes at multiples of 10000. With a delay of 4, phase 1 changes 4000 later each
    // time, at 4000, 14000 and 24000, and the other phase stays as it was.
    const Case cases[] = {
        {"both phases at 10000", nullptr, 9990, 10010, {"2-0-0", "2-0-1"}},
        {"inside one cycle", nullptr, 10010, 10500, {}},
        {"phase 1 at 4000", 4, 3990, 4010, {"2-0-1"}},
        {"phase 0 at 10000", 4, 9990, 10010, {"2-0-0"}},
        {"phase 1 at 14000", 4, 13990, 14010, {"2-0-1"}},
        {"phase 1 at 24000", 4, 23999, 24000, {"2-0-1"}},
        {"phase 0 at 20000", 4, 19999, 20000, {"2-0-0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(json::array({track(10, one_per_strip(), box_asset(), c.phase_b)}),
                json::array({track(7, one_per_strip(), box_asset())}));
        // The front track's cycles never change across these steps but the
        // first: its records stay where they were.
        const bool front_moves = c.from / 7000 != c.to / 7000;
        // Integer division gives the cycle of the front track. Among these cases only the step
        // from 13990 to 14010 changes it, from 1 to 2, and both front strips then follow the back
        // ones.
        std::vector<std::string> want = c.want;
        if (front_moves) want.insert(want.end(), {"7-0-0", "7-0-1"});
        EXPECT_EQ(rig.relaid(c.from, c.to), want);
        // Left out when the front moves, since a front strip would be last in any case. With
        // nothing laid out again, 7-0-1 keeps its place at the end.
        if (!front_moves) {
            EXPECT_EQ(rig.strips().back(), c.want.empty() ? "7-0-1" : c.want.back())
                << "a strip laid out again moves to the end";
        }
    }
}

TEST(Scenery, SpritesArePlacedWhileTheyFitBeforeMaxX) {
    struct Case {
        const char* name;
        json layout;
        std::vector<double> xs;
    };
    const json three = {{"countMin", 3}, {"countMax", 3}, {"gapMin", 0}, {"gapMax", 0}};
    // Works on a copy of the shared layout, so the changes of one case do not reach the next.
    const auto with = [&](json extra) {
        json l = three;
        l.update(extra);
        return l;
    };
    // The right edge decides, not the start: with maxX 25 the third sprite would begin at 20 but
    // end at 30, so it is left out. With a spacing of 40 the second starts at 10 + 40 = 50 and the
    // third would end at 110, past 100.
    const Case cases[] = {
        {"no maxX counts as 0", with({{"startX", -100}}), {-100, -90, -80}},
        {"nothing fits before 0", with({{"startX", 0}}), {}},
        {"room for two of three", with({{"maxX", 25}}), {0, 10}},
        {"spacing counts", with({{"maxX", 100}, {"spacingAfter", 40}}), {0, 50}},
        {"count 0 places nothing", with({{"maxX", 100}, {"countMin", 0}, {"countMax", 0}}), {}},
        {"count beyond 32 bits is 0",
         with({{"maxX", 100}, {"countMin", 4294967296.0}, {"countMax", 4294967296.0}}),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(json::array({track(10, c.layout, box_asset())}), json::array());
        // Only phase 0 is collected, since phase 1 has the same layout and would repeat the
        // positions.
        std::vector<double> xs;
        for (const json& r : rig.game->scenery())
            if (r["strip"] == "2-0-0") xs.push_back(r["x"]);
        EXPECT_EQ(xs, c.xs);
    }
}

TEST(Scenery, SpritesStandOnTheGroundOrHangFromTheirTop) {
    struct Case {
        const char* name;
        json asset;
        json sizes;
        double scale;
        json want;  // x, y, width, height
    };
    // The height follows the image: 128 wide from 64 x 32 gives 64, or 32 at half scale. Without a
    // top the lower edge rests at 272, so y is 272 - 32 = 240. With a top, the scaled sprite is
    // centred in its unscaled box, x = (128 - 64) / 2 = 32, and keeps the lower edge of that box,
    // 103 + 10 + 64 = 177, which gives y 145.
    const Case cases[] = {
        {"top 0 at scale 1",
         {{"sprite", "box.png"}, {"width", 10}, {"top", 0}},
         {{"box.png", {10, 20}}},
         1,
         {{"x", 0.0}, {"y", 103.0}, {"width", 10.0}, {"height", 20.0}}},
        {"no top at scale 1",
         {{"sprite", "box.png"}, {"width", 10}},
         {{"box.png", {10, 20}}},
         1,
         {{"x", 0.0}, {"y", 252.0}, {"width", 10.0}, {"height", 20.0}}},
        {"64 x 32 drawn 128 wide at half scale",
         {{"sprite", "box.png"}, {"width", 128}},
         {{"box.png", {64, 32}}},
         0.5,
         {{"x", 0.0}, {"y", 240.0}, {"width", 64.0}, {"height", 32.0}}},
        {"top centred in its box at half scale",
         {{"sprite", "box.png"}, {"width", 128}, {"top", 10}},
         {{"box.png", {64, 32}}},
         0.5,
         {{"x", 32.0}, {"y", 103.0 + 10 + 64 - 32}, {"width", 64.0}, {"height", 32.0}}},
        {"a top that is no number counts 0",
         {{"sprite", "box.png"}, {"width", 10}, {"top", "x"}},
         {{"box.png", {10, 20}}},
         1,
         {{"x", 0.0}, {"y", 103.0}, {"width", 10.0}, {"height", 20.0}}},
        {"a width of 1 does not divide",
         {{"sprite", "box.png"}, {"width", 10}},
         {{"box.png", {1, 2}}},
         1,
         {{"x", 0.0}, {"y", 252.0}, {"width", 10.0}, {"height", 20.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Equal scale limits fix the scale, so the drawn zeros have no influence on it.
        const json layout = {{"maxX", 1200},       {"countMin", 1}, {"countMax", 1},
                             {"gapMin", 0},        {"gapMax", 0},   {"scaleMin", c.scale},
                             {"scaleMax", c.scale}};
        Rig rig(json::array({track(10, layout, json::array({c.asset}))}), json::array(), c.sizes);
        ASSERT_GE(rig.game->scenery().size(), 1u);
        const json& r = rig.game->scenery()[0];
        for (const auto& [key, value] : c.want.items()) EXPECT_EQ(r[key], value) << key;
        EXPECT_EQ(r["asset"], "box.png");
        EXPECT_EQ(r["delay"], 0.0);
    }
}

TEST(Scenery, DrawsComeInTheirOrder) {
    // count, then per sprite the asset index, the scale (two draws) and the gap.
    const auto content = Fixtures::generate_content();
    // The callback holds references to these two, so they are declared before the game and outlive
    // it. While the list is empty, creation draws only zeros.
    std::vector<std::uint32_t> draws;
    std::size_t next = 0;
    Game::Callbacks callbacks;
    callbacks.random = [&] { return next < draws.size() ? draws[next++] : 0u; };
    auto game = Game::create(content.document, content.scene, nullptr, callbacks, 0);
    auto& m = GameAccess::of(*game);
    const json layout = {{"maxX", 1200},  {"countMin", 1}, {"countMax", 2}, {"gapMin", 0},
                         {"gapMax", 100}, {"scaleMin", 1}, {"scaleMax", 2}};
    m.content["map"] = {
        {"backTracks", json::array({track(10, layout,
                                          json::array({{{"sprite", "a.png"}, {"width", 10}},
                                                       {{"sprite", "b.png"}, {"width", 10}}}))})},
        {"frontTracks", json::array()}};
    m.content["assetSizes"] = {{"a.png", {10, 10}}, {"b.png", {10, 10}}};
    // The highest draw gives the upper end of a range: count 2, then the second asset, b.png. Two
    // zeros keep the scale at 1, and the last draw makes the gap 100, so the first sprite stands
    // at x 100. The list is then used up, and the second sprite follows with gap 0 at 100 + 10 =
    // 110.
    draws = {0xffffffffu, 0xffffffffu, 0, 0, 0xffffffffu};
    next = 0;
    GameAccess::rebuild(*game, -1);
    ASSERT_GE(game->scenery().size(), 2u);
    const json& first = game->scenery()[0];
    EXPECT_EQ(first["asset"], "b.png");
    EXPECT_EQ(first["width"], 10.0);
    EXPECT_EQ(first["x"], 100.0);
    EXPECT_EQ(game->scenery()[1]["x"], 110.0);
}

}  // namespace
}  // namespace Tesselink::Adventure
