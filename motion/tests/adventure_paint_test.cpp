/*
 * Checks the adventure's pictures as pixels. The pictures are generated as solid colours numbered
 * by index, so a pixel read back tells which picture was painted there. One test renders the
 * game's layers, turns them into frames and paints them on a canvas; the other runs the snapshot
 * tool and reads the PNG files it wrote. Both take their expected colours from PaintedGame, whose
 * content has to number its pictures just as the painted ones are numbered.
 */
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"
#include "motion/native_scene_media.h"
#include "motion/scene/media_bank.h"
#include "motion/scene/scene_frame_json.h"
#include "motion/scene_frame_painter.h"
#include "motion/tests/support/apng_writer.h"
#include "motion/tests/support/canvas.h"

namespace Tesselink::Linux {
namespace {

using Testing::Canvas;

// Every picture a solid opaque colour of its own, derived from its index.
std::uint32_t colour_of(int index) {
    // The product wraps at 32 bits and its low 24 bits become the colour: index 1 gives
    // 0xFF3779B1, index 2 gives 0xFF6EF362. The factor is odd, so indices below 2^24 do not share
    // a colour. Full alpha keeps them all apart from 0, which stands for nothing painted.
    return 0xFF000000u | static_cast<std::uint32_t>((index * 2654435761u) & 0x00FFFFFFu);
}

std::string solid_png(int width, int height, int index) {
    return Testing::ApngBuilder(static_cast<std::uint32_t>(width),
                                static_cast<std::uint32_t>(height))
        .idat(Testing::solid_data(width, height, colour_of(index)))
        .iend()
        .bytes();
}

// A shown game over solid-coloured pictures with its media decoded, painted
// 1:1 into a 1200-pixel canvas (the 360-unit scene keeps its top rows).
struct PaintedGame {
    // The generator calls solid_png for its pictures, so the index it passes there decides the
    // colour that `colour` later looks up.
    Adventure::Fixtures::GeneratedContent content =
        Adventure::Fixtures::generate_content(solid_png);
    std::shared_ptr<Adventure::Game> game;
    std::shared_ptr<const NativeSceneMedia> media;
    int owner = 0;
    PaintedGame() {
        game = Adventure::Game::create(content.document, content.scene, nullptr, {}, 1);
        game->set_surface_presence(&owner, true, true);
        auto& s = Adventure::GameAccess::of(*game);
        // No timed spawn, cloud or bird and no leftover scenery may cover a probed point; a test
        // adds what it wants to see.
        s.journey.spawn_countdown_ms = s.journey.cloud_countdown_ms = s.journey.bird_countdown_ms =
            1000000000;
        s.journey.scenery = nlohmann::json::array();
        std::string error;
        // A failed decode leaves `media` null and records the error. A test that paints must check
        // it first, because paint() dereferences it.
        media = decode_scene_media(Scene::capture_media({content.scene}, &error), nullptr, &error);
        EXPECT_TRUE(media) << error;
    }
    std::uint32_t colour(const std::string& asset) const {
        // The document maps a picture's path to its index. The path must exist there, since this
        // lookup in a constant document does not add or report a missing key.
        return colour_of(content.document["assets"][asset].get<int>());
    }
    void paint(Canvas& canvas, std::int32_t layer) const {
        // The game's render goes through its JSON form into a frame. Scene width and target
        // rectangle are both 1200 wide, so scene units are canvas pixels and the probes can use
        // node coordinates directly.
        const auto frame = Scene::frame_from_json(game->render(layer, true, false, 1200.0));
        ASSERT_TRUE(
            paint_scene_frame(*media, canvas.cr(), frame, nullptr, {0.f, 0.f}, {1200.f, 360.f}));
    }
};

TEST(AdventureRender, PaintedLayersShowEachSpriteWhereItsNodeStands) {
    PaintedGame painted;
    ASSERT_TRUE(painted.media);
    auto& s = Adventure::GameAccess::of(*painted.game);
    s.battle.monster = {{"left", 646.0}, {"phase", "blocking"}, {"boss", false}, {"hp", 9}};
    s.progress["unlockedCompanions"] = {{"pigCompanion", true}};
    s.progress["companionDeployment"] = {{"pigCompanion", true}};
    s.journey.bird_phase = "perched";
    s.journey.bird_x = 500;
    s.journey.bird_y = 8;
    Canvas canvas(1200);
    // The scenery goes first: each call paints over what the canvas already holds, and the actors
    // have to end up in front of the ground.
    painted.paint(canvas, Adventure::kSceneryLayer);
    painted.paint(canvas, Adventure::kActorLayer);

    struct Probe {
        const char* name;
        int x, y;
        std::uint32_t want;
    };
    // The lead (slot 0) stands at 500…596, 116…244, in front of the bird; the
    // pig (slot 2, scale 0.8) at 260…336.8, 141.6…244; the monster at 646…796,
    // 94…244; the perched bird at 500…560, 204…264 over the ground, which fills
    // 103…272.
    const Probe probes[] = {
        {"lead", 550, 200, painted.colour("characters/rabbitTraveler/stand.png")},
        {"pig", 290, 200, painted.colour("characters/pigCompanion/stand.png")},
        {"monster", 720, 170, painted.colour("monsters/slime/idle-0001.png")},
        {"bird over the ground", 530, 250, painted.colour("wildlife/bird/stand-0001.png")},
        {"ground beside the bird", 580, 250, painted.colour("map/middle.png")},
        {"ground left of the monster", 300, 260, painted.colour("map/middle.png")},
        {"ground right of the monster", 1000, 110, painted.colour("map/middle.png")},
        {"sky above the ground", 300, 50, 0u},
        {"below the ground line", 300, 300, 0u},
    };
    // Exact equality works because the points lie inside solid areas, away from edges. The bird is
    // probed at y 250, just below the lead's feet at 244, as the lead would hide it higher up; x
    // 580 is past the bird's right edge at 560 and shows the ground again.
    for (const auto& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(canvas.at(p.x, p.y), p.want);
    }
}

// The pixel of a PNG the snapshot tool wrote; 0 when it cannot be read.
std::uint32_t png_pixel(const std::filesystem::path& file, int x, int y) {
    // On failure cairo returns a surface in an error state rather than null, so the status can be
    // asked and the surface destroyed in either case.
    cairo_surface_t* png = cairo_image_surface_create_from_png(file.c_str());
    std::uint32_t value = 0;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(png);
        // Rows are a stride apart and a pixel takes 4 bytes: with a stride of 4800, point (310,
        // 110) starts at 110 * 4800 + 310 * 4 = 529240. The caller must keep the point inside the
        // picture.
        std::memcpy(
            &value,
            cairo_image_surface_get_data(png) + y * cairo_image_surface_get_stride(png) + x * 4, 4);
    }
    cairo_surface_destroy(png);
    return value;
}

TEST(AdventureRender, SnapshotToolPaintsEveryNamedMoment) {
    // The process id keeps test programs running at the same time out of each other's folder; what
    // an earlier one with the same id left is removed first.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tesselink-adventure-snapshots-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const std::string tool = TESSELINK_ADVENTURE_SNAPSHOTS;
    ASSERT_EQ(std::system((tool + " " + folder.string()).c_str()), 0);
    // Nothing is painted with it here. It only supplies the colours, which match because the
    // tool's pictures carry the same indices.
    const PaintedGame painted;
    const std::uint32_t monster = painted.colour("monsters/slime/idle-0001.png");
    const std::uint32_t boss = painted.colour("monsters/slime/boss.png");
    const std::uint32_t ground = painted.colour("map/middle.png");
    struct Case {
        const char* file;
        int x, y;
        std::uint32_t want;  // the node standing there
    };
    // The last case expects 0, which png_pixel also returns for a file it cannot read. The earlier
    // probe of the same file wants the monster's colour and so shows that the file is readable.
    const Case cases[] = {
        {"1-marching.png", 310, 110, monster},
        {"2-blocking.png", 660, 230, monster},
        {"3-boss.png", 820, 70, boss},
        {"4-bird-perched.png", 1100, 230, ground},
        {"5-victory-drops.png", 1100, 230, ground},
        {"6-defeat.png", 660, 230, ground},
        {"2-blocking.png", 660, 30, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(std::filesystem::exists(folder / c.file));
        EXPECT_EQ(png_pixel(folder / c.file, c.x, c.y), c.want);
    }
    std::filesystem::remove_all(folder);
    // Called without a folder the tool has to report failure through its exit status; its message
    // is discarded to keep the test output short.
    EXPECT_NE(std::system((tool + " 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace Tesselink::Linux
