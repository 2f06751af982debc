// adventure-snapshots <folder>: plays a scripted adventure over the generated
// content (solid-coloured pictures, a fixed random sequence) and paints the
// scenery layer, then the actor layer, into one 1200 x 360 PNG per named moment:
// marching, blocking with popups, boss, bird perched, victory drops, defeat.
// For a person to look at what the toolbar shows.

#include <cairo.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"
#include "common/stderr_line.h"
#include "motion/native_scene_media.h"
#include "motion/scene/media_bank.h"
#include "motion/scene/scene_frame_json.h"
#include "motion/scene_frame_painter.h"
#include "motion/tests/support/apng_writer.h"

namespace {

using Tesselink::Adventure::Game;
using Tesselink::Adventure::GameAccess;

// Gives each index its own flat colour. The multiplication wraps at 32 bits and spreads
// neighbouring indices apart; the top byte is forced to FF. Index 0 gives 0xFF000000 and index 1
// gives 0xFF3779B1.
std::string solid_png(int width, int height, int index) {
    const std::uint32_t colour =
        0xFF000000u | ((static_cast<std::uint32_t>(index) * 2654435761u) & 0x00FFFFFFu);
    return Tesselink::Linux::Testing::ApngBuilder(static_cast<std::uint32_t>(width),
                                                  static_cast<std::uint32_t>(height))
        .idat(Tesselink::Linux::Testing::solid_data(width, height, colour))
        .iend()
        .bytes();
}

// start() must succeed before the other methods are called, since they dereference `game` and
// `media`. The random callback keeps `this`, so a session has to stay where it was built while its
// game lives.
struct Session {
    Tesselink::Adventure::Fixtures::GeneratedContent content =
        Tesselink::Adventure::Fixtures::generate_content(solid_png);
    std::shared_ptr<const Tesselink::Linux::NativeSceneMedia> media;
    std::shared_ptr<Game> game;
    // State of the fixed sequence, and also its latest value: each call multiplies, adds and wraps
    // at 32 bits, so the first number handed out is 87628868. Another seed would change the
    // pictures.
    std::uint32_t draw = 12345;
    // Only its address is used, to tell the game which surface is present.
    int owner = 0;
    int moment = 0;

    bool start() {
        Game::Callbacks callbacks;
        // A fixed sequence, so that every run paints the same pictures.
        callbacks.random = [this] { return draw = draw * 1664525u + 1013904223u; };
        game = Game::create(content.document, content.scene, nullptr, callbacks, 1);
        if (!game->content_ok()) return false;
        game->set_surface_presence(&owner, true, true);
        std::string error;
        media = Tesselink::Linux::decode_scene_media(
            Tesselink::Scene::capture_media({content.scene}, &error), nullptr, &error);
        return media != nullptr;
    }
    auto& state() { return GameAccess::of(*game); }
    // Advances the game in steps of 33 and, when a key is given, sends it on every fourth step
    // starting with the first. play(20, "a") sends the key five times and advances 660.
    void play(int steps, const char* key = nullptr) {
        for (int i = 0; i < steps; ++i) {
            if (key != nullptr && i % 4 == 0) game->handle_input("key", key, 0);
            game->advance(33);
        }
    }
    // Both layers go onto one surface, scenery first so that the actors cover it. `ok` stands last
    // in each condition, so a failed layer does not keep the next one from being painted or the
    // file from being written. `moment` is raised before use, which makes the first file
    // 1-marching.png.
    bool snapshot(const std::filesystem::path& folder, const char* name) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1200, 360);
        cairo_t* cr = cairo_create(surface);
        bool ok = true;
        for (const std::int32_t layer :
             {Tesselink::Adventure::kSceneryLayer, Tesselink::Adventure::kActorLayer}) {
            const auto frame =
                Tesselink::Scene::frame_from_json(game->render(layer, true, false, 1200.0));
            ok = Tesselink::Linux::paint_scene_frame(*media, cr, frame, nullptr, {0.f, 0.f},
                                                     {1200.f, 360.f}) &&
                 ok;
        }
        cairo_destroy(cr);
        const std::string path =
            (folder / (std::to_string(++moment) + "-" + name + ".png")).string();
        ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS && ok;
        cairo_surface_destroy(surface);
        if (!ok) Tesselink::write_stderr_line("adventure-snapshots: cannot paint " + path);
        return ok;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        Tesselink::write_stderr_line("usage: adventure-snapshots <folder>");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories also returns false for a folder that already exists, so the error code
    // and the second check decide instead of its result.
    if (error || !std::filesystem::is_directory(folder)) {
        Tesselink::write_stderr_line("adventure-snapshots: cannot make " + folder.string());
        return 1;
    }
    Session s;
    if (!s.start()) {
        Tesselink::write_stderr_line("adventure-snapshots: the generated content was refused");
        return 1;
    }
    auto& m = s.state();
    // Both companions are unlocked and deployed before refresh_team_hp, so that the refresh works
    // from the full team.
    m.progress["unlockedCompanions"] = {{"bearCompanion", true}, {"pigCompanion", true}};
    m.progress["companionDeployment"] = {{"bearCompanion", true}, {"pigCompanion", true}};
    s.game->refresh_team_hp();
    // A countdown of 0 makes its event due at once; 1000000000 puts it far beyond the few hundred
    // steps played here, which keeps the bird out of the early pictures.
    m.journey.cloud_countdown_ms = 0;
    m.journey.bird_countdown_ms = 1000000000;
    m.journey.spawn_countdown_ms = 0;
    bool ok = true;

    s.play(20, "a");  // a monster marches in while the party walks
    // The place is set by hand, so the picture does not depend on how far the monster has walked.
    m.battle.monster["left"] = 300.0;
    ok = s.snapshot(folder, "marching") && ok;

    m.battle.monster["left"] = 646.0;
    m.battle.monster["phase"] = "blocking";
    // Enough health that the six attacks below do not use up the monster before the blocking and
    // boss pictures.
    m.battle.monster["hp"] = 1000000;
    m.battle.monster["maxHp"] = 1000000;
    for (int i = 0; i < 6; ++i) {
        (void)s.game->attack("rabbitTraveler");
        s.play(3);
    }
    ok = s.snapshot(folder, "blocking") && ok;

    m.battle.monster["boss"] = true;
    // The boss picture reuses the same monster with no step in between; without this the popups of
    // the last attacks would still be in it.
    m.battle.popups.clear();
    ok = s.snapshot(folder, "boss") && ok;

    m.battle.monster = nullptr;
    m.journey.spawn_countdown_ms = 1000000000;
    m.journey.bird_countdown_ms = 0;
    // The phase is checked before each step, so the loop stops as soon as the bird perches. After
    // 200 steps the picture is taken anyway.
    for (int i = 0; i < 200 && m.journey.bird_phase != "perched"; ++i) s.play(1);
    ok = s.snapshot(folder, "bird-perched") && ok;

    m.journey.bird_phase.clear();
    m.journey.bird_countdown_ms = 1000000000;
    // One point of health is left, so that the single attack below wins the fight, and the eight
    // steps after it give the drops time to show.
    m.battle.monster = {{"hp", 1},       {"maxHp", 1},
                        {"boss", false}, {"phase", "blocking"},
                        {"left", 646.0}, {"hitsUntilCounter", 4}};
    (void)s.game->attack("rabbitTraveler");
    s.play(8);
    ok = s.snapshot(folder, "victory-drops") && ok;

    s.game->defeat_team();
    s.play(3);
    ok = s.snapshot(folder, "defeat") && ok;
    return ok ? 0 : 1;
}
