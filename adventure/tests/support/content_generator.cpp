/*
 * Builds a content document as JSON together with the pictures it names, then compiles a one-node
 * scene whose media hold those pictures. Pictures are numbered in the order they are added, and
 * the document's asset table stores these numbers, so the picture list, the asset table and the
 * size table must grow in step. Recipes and boost cards are derived from a list of six material
 * ids. The same two helpers serve both the first build and a later renaming, so ids and the
 * entries that refer to them stay consistent.
 */
#include "adventure/tests/support/content_generator.h"

#include <atomic>
#include <map>

#include "adventure/content.h"
#include "adventure/content_values.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace Tesselink::Adventure::Fixtures {
namespace {

using nlohmann::json;

// Multisets refer to materials by position in this array, so reordering it changes which materials
// each recipe takes.
const std::array<std::string, 6> kMaterials = {"amber",   "bramble", "cinder",
                                               "dewdrop", "ember",   "fern"};
// The ids also form the sprite paths. The play rig and the render benchmark name the last two as
// literals, so a rename has to reach them too.
const std::array<std::string, 3> kCharacters = {"rabbitTraveler", "bearCompanion", "pigCompanion"};

// Pads with zeros on the left: 7 gives "007", 100 gives "100". n must be 0 to 999, because with
// four digits the unsigned 3 - size() wraps to a huge count.
std::string three_digits(int n) {
    std::string digits = std::to_string(n);
    digits.insert(0, 3 - digits.size(), '0');
    return digits;
}

// Card n takes multisets[n - 1], so at least 100 entries are needed and at() throws on a shorter
// list or on a position outside 0 to 5. With the sets of material_multisets(), card 1 takes {0, 0,
// 0, 0}, four times the first id, and card 100 takes {2, 2, 4, 5}: cinder twice, ember and fern.
json recipes_over(const std::array<std::string, 6>& ids,
                  const std::vector<std::array<int, 4>>& multisets) {
    json recipes = json::array();
    for (int n = 1; n <= 100; ++n) {
        const auto& set = multisets.at(static_cast<std::size_t>(n - 1));
        json materials = json::array();
        // A repeated position is pushed again, so the list always has four entries and its repeats
        // carry the quantity.
        for (const int index : set) materials.push_back(ids.at(static_cast<std::size_t>(index)));
        recipes.push_back({{"cardId", card_code(n)}, {"materialIds", std::move(materials)}});
    }
    return recipes;
}

// Card n + 1 pairs neighbouring ids: boost-1 gets 10 of ids[0] and 5 of ids[1], boost-4 gets 40 of
// ids[3] and 5 of ids[4]. The last id is in no boost card. The ids are object keys here, so
// neighbours must differ.
json boost_cards(const std::array<std::string, 6>& ids) {
    json boosts = json::object();
    for (int n = 0; n < 4; ++n) {
        boosts["boost-" + std::to_string(n + 1)] = {
            {"name", "加成" + std::to_string(n + 1)},
            {"materials",
             {{ids.at(static_cast<std::size_t>(n)), 10 * (n + 1)},
              {ids.at(static_cast<std::size_t>(n + 1)), 5}}},
            {"effects", {{"atk", n + 1}, {"luck", 2}}}};
    }
    return boosts;
}

}  // namespace

// Each loop starts at the index of the loop around it, so a quadruple never falls and no two are
// permutations of each other. Six values taken four at a time with repetition give 9 choose 4 =
// 126 sets, from {0, 0, 0, 0} to {5, 5, 5, 5}, which leaves 26 beyond the 100 that recipes need.
std::vector<std::array<int, 4>> material_multisets() {
    std::vector<std::array<int, 4>> sets;
    for (int a = 0; a < 6; ++a) {
        for (int b = a; b < 6; ++b) {
            for (int c = b; c < 6; ++c) {
                for (int d = c; d < 6; ++d) sets.push_back({a, b, c, d});
            }
        }
    }
    return sets;
}

GeneratedContent generate_content() {
    // An empty function tests false in the other overload, which then keeps the bytes that
    // png_media made.
    return generate_content(ImageBytes{});
}

GeneratedContent generate_content(const ImageBytes& image) {
    std::vector<std::string> asset_names;
    std::vector<Scene::Fixtures::MediaImage> images;
    json assets = json::object();
    json sizes = json::object();
    // Enters one picture in all three tables and returns its name, so that a call can stand inside
    // a JSON literal. Use each name once: a second call would add another picture and point the
    // name at that one.
    const auto add_asset = [&](const std::string& name, int width, int height) {
        // Read before the push, so it is the position the new picture will have.
        const int index = static_cast<int>(images.size());
        images.push_back(Scene::Fixtures::png_media(width, height));
        // Replaces just the file bytes; whatever else png_media set in the entry stays.
        if (image) images.back().bytes = image(width, height, index);
        assets[name] = index;
        sizes[name] = {width, height};
        return name;
    };

    json document = {{"schema", kContentSchema},
                     {"version", 1},
                     {"profile", kContentProfile},
                     {"projectId", kProjectId}};

    json materials = json::array();
    for (std::size_t i = 0; i < kMaterials.size(); ++i) {
        materials.push_back({{"id", kMaterials[i]},
                             {"name", "材料" + std::to_string(i + 1)},
                             {"icon", add_asset("materials/" + kMaterials[i] + ".png", 48, 48)}});
    }

    json cards = json::array();
    static constexpr std::array<const char*, 4> kStats = {"hp", "atk", "agi", "luck"};
    for (int n = 1; n <= 100; ++n) {
        // The stat cycles with n: card 1 has atk 1, card 2 agi 2, card 3 luck 3, card 4 hp 4.
        json effects = {{kStats[static_cast<std::size_t>(n % 4)], n}};
        // Adds a second stat to most multiples of three, as card 3 has luck 3 and hp 30. On
        // multiples of twelve hp is already there and is overwritten: card 12 ends with hp 120,
        // not 12.
        if (n % 3 == 0) effects["hp"] = 10 * n;
        cards.push_back(
            {{"id", card_code(n)}, {"name", "旅行卡" + std::to_string(n)}, {"effects", effects}});
        // The six material icons hold indices 0 to 5, so the back of card n has index n + 5.
        add_asset("ui/collection-card-backs-v2/card-back-" + three_digits(n) + ".webp", 120, 168);
    }

    json characters = json::object();
    for (std::size_t i = 0; i < kCharacters.size(); ++i) {
        const std::string& name = kCharacters[i];
        json sprites = json::object();
        for (const char* pose : {"stand", "walk", "attack"}) {
            sprites[pose] = add_asset("characters/" + name + "/" + pose + ".png", 96, 128);
        }
        // The durations differ by character: 400, 450 and 500. The size repeats the 96 by 128 of
        // the sprites added above.
        characters[name] = {{"attackDuration", 400 + 50 * static_cast<int>(i)},
                            {"size", {{"width", 96}, {"height", 128}}},
                            {"name", "队员" + std::to_string(i + 1)},
                            {"sprites", std::move(sprites)},
                            {"baseStats", {{"hp", 100}, {"atk", 10}, {"agi", 5}, {"luck", 1}}}};
    }

    // The lead in front, 50 units short of where a monster stops (646), and the
    // wings behind it: a battle shows the party beside its monster.
    json slots = json::array();
    for (int i = 0; i < 4; ++i) {
        // Slot 0 spans 500 to 596 with a 96 wide sprite at scale 1, which is the 50 short of 646.
        // Slot 3 ends at scale 0.7, left 140 and bottom 60.
        slots.push_back({{"scale", 1.0 - 0.1 * i}, {"left", 500 - 120 * i}, {"bottom", 20 * i}});
    }

    const std::string middle = add_asset("map/middle.png", 1200, 169);
    const std::string cloud = add_asset("map/cloud.png", 1200, 80);
    const std::string tree = add_asset("scenery/tree.png", 64, 160);
    const std::string rock = add_asset("scenery/rock.png", 40, 24);
    // The second phase is delayed by half the duration: 15 for the tree's 30, 6.25 for the rock's
    // 12.5.
    const auto track = [](const std::string& sprite, double duration) {
        return json{{"duration", duration},
                    {"phaseBDelay", duration / 2},
                    {"assets", json::array({{{"sprite", sprite}, {"width", 64}, {"top", 12}}})},
                    {"layout",
                     {{"startX", 0},
                      {"maxX", 1200},
                      {"spacingAfter", 16},
                      {"countMin", 1},
                      {"countMax", 4},
                      {"gapMin", -20},
                      {"gapMax", 120},
                      {"scaleMin", 0.8},
                      {"scaleMax", 1.2}}}};
    };
    const json map = {{"stage", {{"width", 1200}, {"height", 169}}},
                      {"middleLayer", {{"sprite", middle}}},
                      {"cloudLayer", {{"sprite", cloud}}},
                      {"backTracks", json::array({track(tree, 30)})},
                      {"frontTracks", json::array({track(rock, 12.5)})}};

    for (const char* name : {"wildlife/bird/stand-0001.png", "wildlife/bird/fly-0001.png",
                             "monsters/slime/idle-0001.png", "monsters/slime/boss.png"}) {
        add_asset(name, 80, 64);
    }
    for (char digit = '0'; digit <= '9'; ++digit) {
        add_asset(std::string("ui/damage-digits/") + digit + ".png", 28, 40);
    }
    // A two-frame walk for the tests of animated sprites; no character uses it.
    const int walk_index = static_cast<int>(images.size());
    // Pushed by hand because add_asset has no parameter for the frame list. Index, name and size
    // must therefore be entered here in the same way. With an image callback the picture is made
    // without that list, since its bytes are replaced by a single painted one.
    images.push_back(image ? Scene::Fixtures::png_media(96, 128)
                           : Scene::Fixtures::png_media(96, 128, {100, 100}));
    if (image) images.back().bytes = image(96, 128, walk_index);
    assets["characters/animated-walk.png"] = walk_index;
    sizes["characters/animated-walk.png"] = {96, 128};

    document["materials"] = std::move(materials);
    document["cards"] = std::move(cards);
    document["recipes"] = recipes_over(kMaterials, material_multisets());
    document["characters"] = std::move(characters);
    document["initialCards"] = json::array({"C001", "C002", "C003"});
    // add_asset writes to both tables by reference, so no asset may be added once they are moved
    // from.
    document["assets"] = std::move(assets);
    document["assetSizes"] = std::move(sizes);
    document["slots"] = std::move(slots);
    document["map"] = map;
    document["boostCards"] = boost_cards(kMaterials);
    document["keyGroups"] = {{"lead", json::array({"KeyQ", "KeyW"})},
                             {"leftWing", json::array({"Digit1"})},
                             {"rightWing", json::array({"Semicolon"})}};

    // The scene through the archive compile path, so that its media bank is the
    // one the host would open for the skin.
    const std::string media = Scene::Fixtures::media_container(images);
    const std::string container = Scene::Fixtures::scene_container(
        Scene::Fixtures::scene_document(
            json::array(
                {Scene::Fixtures::node("image", json::array({Scene::Fixtures::keyframe(0, 0)}))}))
            .dump());
    Scene::Fixtures::MemoryArchive archive;
    // The reference passed to the compile below is built from these same two strings, so the
    // archive must hold them unchanged.
    archive.put(1, container);
    archive.put(2, media);
    static std::atomic<int> generation{0};
    // The counter gives each call its own identity, and being atomic it does so across threads as
    // well.
    const std::string identity = "adventure-content-" + std::to_string(++generation);
    auto scene =
        Scene::compile_from_archive(Scene::Fixtures::scene_reference(container, media), identity,
                                    archive.reader(), Scene::Fixtures::sha256_port(), nullptr);
    // The fields are filled by position, and the last two are both strings, so swapping them would
    // still compile.
    return {std::move(document), std::move(scene), container, media};
}

// Only the ids change. Names and icons stay, so a renamed material still points at its old picture
// and the asset tables need no update. Recipes and boost cards are replaced whole, which discards
// edits a test made to them earlier.
void use_materials(json& document, const std::array<std::string, 6>& ids,
                   const std::vector<std::array<int, 4>>& multisets) {
    json& materials = document["materials"];
    for (std::size_t i = 0; i < ids.size(); ++i) materials[i]["id"] = ids[i];
    document["recipes"] = recipes_over(ids, multisets);
    document["boostCards"] = boost_cards(ids);
}

}  // namespace Tesselink::Adventure::Fixtures
