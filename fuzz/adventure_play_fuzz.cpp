// Playing the adventure over the generated content: fuzzed sequences of
// presence, keys, time steps, crafts, boosts, deployments and restored saves,
// with the random draws taken from the input's tail. After every operation the
// counters stay within 10^9, the party's hit points within 0 … its maximum, the
// monster's within 0 … its own, and at most 32 popups float.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "adventure/content.h"
#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "adventure/tests/support/game_access.h"

namespace {

using nlohmann::json;
using Tesselink::Adventure::Game;
using Tesselink::Adventure::GameAccess;

// Upper limit of the counters. save_from() stores values at or just below it, so that a few
// further gains put the cap to the test.
constexpr std::int64_t kMax = 1000000000;

// Unlike assert, this still aborts in builds that define NDEBUG.
void require(bool holds) {
    if (!holds) std::abort();
}

// The type test comes first because get() throws on a value that is not a number and would
// silently truncate a fraction; 3.0 is therefore rejected.
bool count_in(const json& value, std::int64_t lo, std::int64_t hi) {
    return value.is_number_integer() && value.get<std::int64_t>() >= lo &&
           value.get<std::int64_t>() <= hi;
}

// Reads through const references, where operator[] cannot insert a missing key, so the progress
// document must hold each key named here.
void check(const Game& game) {
    const json& p = game.progress();
    for (const char* name : {"materials", "boostCards"})
        for (const json& v : p[name]) require(count_in(v, 0, kMax));
    require(count_in(p["defeatedMonsterCount"], 0, kMax));
    require(count_in(p["spawnCount"], 0, kMax));
    const json& b = p["battle"];
    require(count_in(b["deaths"], 0, kMax));
    require(count_in(b["stage"], 1, 1000000) && count_in(b["encounter"], 1, 6));
    require(count_in(b["teamMaxHp"], 1, kMax));
    require(count_in(b["teamCurrentHp"], 0, b["teamMaxHp"].get<std::int64_t>()));
    const json& monster = game.monster();
    // Without a monster object there are no hit points to test.
    if (monster.is_object()) {
        require(count_in(monster["maxHp"], 0, kMax));
        require(count_in(monster["hp"], 0, monster["maxHp"].get<std::int64_t>()));
    }
    require(game.popups().size() <= 32);
}

// Two cursors share one buffer: operations read upwards from the front, random draws downwards
// from the end, and the run stops when they meet. With 10 bytes the first draw takes bytes 6 to 9
// and leaves 6 for operations. A changed number of draws thus does not shift the operation bytes
// that follow.
struct Input {
    const std::uint8_t* data;
    std::size_t front = 0;
    std::size_t back;  // draws come from here, going down
    Input(const std::uint8_t* d, std::size_t size) : data(d), back(size) {}
    bool more() const { return front < back; }
    std::uint8_t byte() { return front < back ? data[front++] : 0; }
    // With fewer than four bytes left between the cursors it consumes nothing and returns the
    // middle of the 32-bit range, so the game can go on drawing after the input is used up.
    std::uint32_t draw() {
        if (back < front + 4) return 0x80000000u;
        back -= 4;
        return static_cast<std::uint32_t>(data[back]) << 24 |
               static_cast<std::uint32_t>(data[back + 1]) << 16 |
               static_cast<std::uint32_t>(data[back + 2]) << 8 | data[back + 3];
    }
};

// The modulus at each use must match the table's length: 16 keys, 6 tabs and 7 materials.
const char* const kKeys[] = {"a",     "q",     "z", "s", "w", "1", "semicolon", "bracketleft",
                             "space", "enter", "",  "Q", "p", "m", "backspace", "delete"};
const char* const kTabs[] = {"", "journey", "collection", "crafting", "stats", "bag"};
const char* const kMaterials[] = {"amber", "bramble", "cinder", "dewdrop", "ember", "fern", "x"};

// Builds a save from input bytes, with many counts at the edge of the limit. An odd choice byte
// followed by 5 gives 999999995 of each material, an even one gives 5. The save names no maximum
// for the team's hit points, yet check() demands after the restore that the current ones fit.
json save_from(Input& in) {
    json d{{"schemaVersion", 1}, {"projectId", Tesselink::Adventure::kProjectId}};
    const int cards = in.byte() % 101;
    for (int n = 1; n <= cards; ++n) d["unlockedCards"][Tesselink::Adventure::card_code(n)] = true;
    const std::int64_t owned = in.byte() % 2 ? kMax - in.byte() : in.byte();
    for (const char* id : kMaterials) d["materials"][id] = owned;
    d["boostCards"]["boost-1"] = in.byte() % 2 ? kMax - 1 : in.byte();
    d["defeatedMonsterCount"] = in.byte() % 2 ? kMax - 1 : 29;
    d["spawnCount"] = kMax - in.byte() % 3;
    d["battle"] = {{"stage", 1 + in.byte()},
                   {"encounter", 1 + in.byte() % 6},
                   {"deaths", kMax - in.byte() % 2},
                   {"teamCurrentHp", in.byte()}};
    return d;
}

// Creating a game validates the whole content, far slower than a run; one game
// serves every run and is set back to a new game's state first.
Game& fresh_game(Input*& current) {
    static const auto generated = Tesselink::Adventure::Fixtures::generate_content();
    // The random callback lives as long as the shared game, but an Input lasts for one run, so the
    // callback goes through this pointer. It is null while the game is created, which makes
    // creation independent of the first input.
    static Input* source = nullptr;
    static const auto game = [] {
        Game::Callbacks callbacks;
        callbacks.random = [] { return source ? source->draw() : 0x80000000u; };
        auto created = Game::create(generated.document, generated.scene, nullptr, callbacks, 1);
        require(created->content_ok());
        return created;
    }();
    // Must precede the reset steps: until then the pointer still refers to the previous run's
    // Input, which no longer exists, and a draw would read it.
    source = current;
    auto& s = GameAccess::of(*game);
    // The earlier run registered a surface by the address of a local variable that is gone by now.
    s.presence.clear();
    s.active_surfaces.clear();
    require(game->restore_document(
        {{"schemaVersion", 1}, {"projectId", Tesselink::Adventure::kProjectId}}));
    // Play state is reset field by field after the restore. Any further state that play can change
    // has to be reset here too; otherwise a crash could depend on earlier inputs and not recur
    // from the reported one.
    s.journey.clouds.clear();
    s.journey.bird_phase.clear();
    s.journey.bird_x = s.journey.bird_y = s.journey.bird_start_x = s.journey.bird_start_y = 0;
    s.journey.bird_target_x = s.journey.bird_target_y = s.journey.bird_arc = 0;
    s.journey.bird_elapsed_ms = s.journey.bird_flight_ms = s.journey.bird_perch_ms = 0;
    s.journey.cloud_countdown_ms = game->random_between(6000, 12000);
    s.journey.bird_countdown_ms = game->random_between(10000, 120000);
    s.journey.journey_clock_ms = 0;
    s.journey.play_ms = 0;
    s.journey.last_input_serial = 0;
    s.battle.hit_flash_ms = 0;
    s.panels.notice.clear();
    s.panels.notice_ms = 0;
    s.collection.message.clear();
    s.panels.current_tab.clear();
    s.collection.flipped_cards.clear();
    GameAccess::rebuild(*game, -1);
    return *game;
}

}  // namespace

// An operation takes an op byte and an argument byte, a few read more. The remainder by 14 picks
// the case and higher bits of op act as flags: op 0x11 is 17, so case 3, with 0x10 set and the
// serial bits clear; with argument 8 it commits "space" with serial 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Input* current = &in;
    Game& play = fresh_game(current);
    Game* const game = &play;
    int surface = 0;
    game->set_surface_presence(&surface, true, true);
    std::uint64_t serial = 0;
    while (in.more()) {
        const std::uint8_t op = in.byte();
        const std::uint8_t arg = in.byte();
        switch (op % 14) {
            case 0:
            case 1:
                // Steps run from -16 to 2024 ms, so negative and zero time is covered as well.
                game->advance(static_cast<std::int32_t>(arg) * 8 - 16);
                break;
            case 2:
            case 3:
                // Bit 0x20 issues a new serial, bit 0x40 alone repeats the latest one, and neither
                // sends 0.
                game->handle_input(op & 0x10 ? "commit" : "key", kKeys[arg % 16],
                                   op & 0x20 ? ++serial : (op & 0x40 ? serial : 0));
                break;
            case 4:
                game->handle_input("cancel", "", 0);
                break;
            case 5:
                game->set_surface_presence(&surface, arg & 1, arg & 2);
                break;
            // Codes 0 to 101 reach one past either end of the 1 to 100 that save_from() can
            // unlock.
            case 6:
                (void)game->fill_workbench(Tesselink::Adventure::card_code(arg % 102));
                break;
            // The remainder keeps the sign of the signed byte, so slots run from -5 to 5 and
            // include negative ones.
            case 7:
                (void)game->place_material(kMaterials[arg % 7],
                                           static_cast<std::int8_t>(in.byte()) % 6);
                break;
            case 8:
                (void)game->craft();
                break;
            case 9:
                (void)game->use_boost_card("boost-" + std::to_string(arg % 6));
                break;
            case 10:
                (void)game->set_companion_deployed(arg & 1 ? "bearCompanion" : "pigCompanion",
                                                   arg & 2);
                break;
            case 11:
                (void)game->clear_slot(static_cast<std::int8_t>(arg) % 6);
                break;
            case 12:
                (void)game->select_tab(kTabs[arg % 6]);
                game->set_window_hidden(arg & 0x80);
                break;
            case 13:
                (void)game->restore_document(save_from(in));
                break;
        }
        // Runs after each operation, so a broken limit is caught at the step that caused it. The
        // lists built below are discarded; they are there to expose crashes while reading the new
        // state.
        check(*game);
        (void)game->boost_card_list();
        (void)game->companion_list();
        (void)game->workbench_view();
    }
    return 0;
}
