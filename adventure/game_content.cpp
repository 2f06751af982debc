// The acceptance test of a content document. The rules run in a fixed order and
// the first failing one decides; object members are visited in byte order of
// their names, which is nlohmann's own order.

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adventure/content.h"
#include "adventure/content_values.h"
#include "adventure/game.h"
#include "motion/scene/scene_definition.h"
#include "motion/scene/scene_values.h"

namespace Tesselink::Adventure {
namespace {

using nlohmann::json;

// Checks a parsed content document against fixed limits and against the images of a scene, and
// answers only pass or fail. Game::load_content() builds a Checker and calls run(), which chains
// the section checks with &&, so each check may rely on what the ones before it have proved.
// materials() and cards() gather the accepted ids into two sets, which the recipe, initial card
// and boost card checks consult. Once assets() has tied each name in the asset table to a scene
// image, the later checks need only ask whether a name is in that table. The free helpers above
// the class hold the number, text and effect rules that the sections share.
constexpr std::int64_t kMaxStat = 100000;
constexpr std::int64_t kMaxAssets = 512;
constexpr std::int64_t kMaxImageIndex = 4095;
constexpr std::size_t kMaxTracks = 8;
constexpr std::size_t kMaxTrackAssets = 16;
// counts() takes the required number of characters from this list and characters() looks up each
// name, so adding a name here makes it mandatory in the content.
constexpr std::array<std::string_view, 3> kCharacters = {"rabbitTraveler", "bearCompanion",
                                                         "pigCompanion"};
// Serves two rules: effects may use only these names, in any subset, while the baseStats of a
// character must give all four.
constexpr std::array<std::string_view, 4> kStats = {"hp", "atk", "agi", "luck"};
constexpr std::array<std::string_view, 4> kBuiltInAssets = {
    "wildlife/bird/stand-0001.png", "wildlife/bird/fly-0001.png", "monsters/slime/idle-0001.png",
    "monsters/slime/boss.png"};

bool has(const json& object, std::string_view key) {
    // The is_object() test makes null, an array or a plain value simply have no members. A key
    // that is present with a null value still counts as present.
    return object.is_object() && object.find(key) != object.end();
}

// A number within [lo, hi]; NaN never passes.
bool number_in(const json& value, double lo, double hi) {
    // The type is tested first because get<double>() throws on a value that is not a number.
    if (!value.is_number()) return false;
    const double x = value.get<double>();
    return x >= lo && x <= hi;
}

// A number within [lo, hi], or `fallback` (which the caller knows passes) when
// the value is absent or not a number.
double number_or(const json& value, double fallback) {
    // No range is tested here; callers compare the result with their own limits.
    return value.is_number() ? value.get<double>() : fallback;
}

bool whole_in(const json& value, std::int64_t lo, std::int64_t hi) {
    // The fallback -1 lies below every lo used in these checks, so a value that yields the
    // fallback fails the comparison. The upper limit is handed to json_count_or, and only the
    // lower one is compared here.
    const std::int64_t n = json_count_or(value, -1, hi);
    return n >= lo;
}

// Null passes only when the text is optional. An empty string is likewise refused only when
// required, and a value of another type fails either way. A true result with required set
// therefore proves a non-empty string, which materials() relies on when it extracts the id.
bool text_within(const json& value, std::int64_t max_units, bool required) {
    if (value.is_null()) return !required;
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (required && text.empty()) return false;
    return text_units(text) <= max_units;
}

bool is_asset(const json& assets, const json& name) {
    return name.is_string() && has(assets, name.get_ref<const std::string&>());
}

// Takes one to four known stats with whole values from 0 to 100000: {"hp": 5, "luck": 0} passes,
// while {} and {"hp": 5, "def": 1} fail.
bool effects_ok(const json& effects) {
    if (!effects.is_object() || effects.empty() || effects.size() > kStats.size()) return false;
    for (const auto& [name, value] : effects.items()) {
        if (std::find(kStats.begin(), kStats.end(), name) == kStats.end()) return false;
        if (!whole_in(value, 0, kMaxStat)) return false;
    }
    return true;
}

// A list that may be absent (counting as empty) but is an array when present.
bool optional_array(const json& value) {
    return value.is_null() || value.is_array();
}

// Holds references to the content and the scene pointer, so both must outlive it. Use an object
// for one run only: the id sets are not cleared, and a second run would take every material id for
// a duplicate.
class Checker {
public:
    Checker(const json& content, const std::shared_ptr<const Scene::Definition>& scene)
        : content_(content), scene_(scene) {}

    bool run() {
        // The order carries dependencies. header() rules out a null scene before image() uses it,
        // materials() and cards() fill the id sets before recipes(), initial_cards() and
        // boost_cards() read them, assets() comes before the checks that only look names up, and
        // asset_sizes() comes before map(), whose tracks compute with those sizes.
        return header() && counts() && materials() && cards() && recipes() && initial_cards() &&
               assets() && characters() && asset_sizes() && slots() && material_icons() &&
               card_backs() && map() && boost_cards() && built_in_assets();
    }

private:
    const json& section(std::string_view name) const { return json_member(content_, name); }

    bool header() const { return check_content_header(content_) && scene_ != nullptr; }

    // The exact totals complete later checks. With 100 cards whose ids must be distinct codes for
    // 1 to 100, no number can be missing, and with three characters that must carry the three
    // known names, there is no room for another.
    bool counts() const {
        return json_array(section("cards")).size() == 100 &&
               json_array(section("recipes")).size() == 100 &&
               json_array(section("materials")).size() == 6 &&
               json_object(section("characters")).size() == kCharacters.size();
    }

    bool materials() {
        for (const auto& element : json_array(section("materials"))) {
            const json& material = json_object(element);
            const json& id = json_member(material, "id");
            if (!text_within(id, 32, true)) return false;
            // insert() reports false in second when the id is already there, which rejects a
            // duplicate.
            if (!material_ids_.insert(id.get<std::string>()).second) return false;
            if (!text_within(json_member(material, "name"), 128, false)) return false;
        }
        return true;
    }

    bool cards() {
        for (const auto& element : json_array(section("cards"))) {
            const json& card = json_object(element);
            const json& id_value = json_member(card, "id");
            if (!id_value.is_string()) return false;
            const auto& id = id_value.get_ref<const std::string&>();
            // Must come before substr(1), which throws on an empty string. An id of one character
            // merely gives an empty remainder.
            if (id.empty()) return false;
            const std::int32_t n = Scene::json_int(json(id.substr(1)), 0);
            // The number read after the first character is only a candidate. Comparing the whole
            // id with card_code(n) rejects a wrong first character or any other spelling of the
            // same number. The fallback 0 falls outside 1 to 100 and fails too.
            if (n < 1 || n > 100 || id != card_code(n)) return false;
            if (!card_ids_.insert(id).second) return false;
            if (!text_within(json_member(card, "name"), 128, true)) return false;
            if (!effects_ok(json_member(card, "effects"))) return false;
        }
        return true;
    }

    // Each recipe must make a known card that no earlier recipe makes, so 100 recipes over 100
    // cards leave every card with exactly one. A material may repeat within a recipe: six
    // materials taken four at a time give 126 combinations, enough for 100 different ones.
    bool recipes() const {
        std::set<std::string> crafted;
        // Whole sorted lists, not a joined text: ids may hold any separator.
        std::set<std::vector<std::string>> combinations;
        for (const auto& element : json_array(section("recipes"))) {
            const json& recipe = json_object(element);
            const json& card = json_member(recipe, "cardId");
            if (!card.is_string()) return false;
            const auto& card_id = card.get_ref<const std::string&>();
            if (!card_ids_.contains(card_id) || crafted.contains(card_id)) return false;
            const json& ids = json_member(recipe, "materialIds");
            if (!ids.is_array() || ids.size() != 4) return false;
            std::vector<std::string> combination;
            for (const auto& id : ids) {
                if (!id.is_string() || !material_ids_.contains(id.get_ref<const std::string&>())) {
                    return false;
                }
                combination.push_back(id.get<std::string>());
            }
            // Sorting makes the order of materials irrelevant: b, a, a, c and a, a, b, c both
            // become a, a, b, c, and the second recipe to use them is rejected.
            std::sort(combination.begin(), combination.end());
            if (!combinations.insert(std::move(combination)).second) return false;
            crafted.insert(card_id);
        }
        return true;
    }

    // The list may be absent or empty, and the same id may appear more than once; only membership
    // in card_ids_ is tested.
    bool initial_cards() const {
        const json& initial = section("initialCards");
        if (!optional_array(initial)) return false;
        for (const auto& id : json_array(initial)) {
            if (!id.is_string() || !card_ids_.contains(id.get_ref<const std::string&>())) {
                return false;
            }
        }
        return true;
    }

    bool assets() const {
        const json& assets = section("assets");
        if (!assets.is_object() || assets.empty() ||
            static_cast<std::int64_t>(assets.size()) > kMaxAssets) {
            return false;
        }
        for (const auto& [name, value] : assets.items()) {
            // The value is the index of a scene image. Several names may share one index, since
            // uniqueness is not required.
            if (!whole_in(value, 0, kMaxImageIndex)) return false;
            if (image(name).empty()) return false;
        }
        return true;
    }

    // The media image an asset names; an empty object when there is none.
    json image(const std::string& asset) const {
        // The fallback -1 marks a name without a usable index, which is answered with an empty
        // object before the scene is asked.
        const std::int64_t index =
            json_count_or(json_member(section("assets"), asset), -1, kMaxImageIndex);
        if (index < 0) return json::object();
        const json found = Scene::json_element(scene_, static_cast<int>(index));
        return found.is_object() ? found : json::object();
    }

    bool characters() const {
        const json& assets = section("assets");
        for (const auto name : kCharacters) {
            const json& character = json_member(section("characters"), name);
            if (!character.is_object()) return false;
            // Asking has() instead of testing for null separates two cases: an omitted
            // attackDuration passes, but one given as null is present and fails number_in().
            if (has(character, "attackDuration") &&
                !number_in(json_member(character, "attackDuration"), 1, 10000)) {
                return false;
            }
            const json& size = json_member(character, "size");
            for (const char* side : {"width", "height"}) {
                const json& value = json_member(size, side);
                // Written as !(x > 0) so that NaN fails as well as zero and negative values.
                // number_in() would not do here, because its lower limit is inclusive.
                if (!value.is_number() || !(value.get<double>() > 0) ||
                    value.get<double>() > 1024) {
                    return false;
                }
            }
            if (!text_within(json_member(character, "name"), 128, false)) return false;
            const json& sprites = json_member(character, "sprites");
            for (const char* sprite : {"stand", "walk", "attack"}) {
                if (!is_asset(assets, json_member(sprites, sprite))) return false;
            }
            const json& stats = json_member(character, "baseStats");
            for (const auto stat : kStats) {
                if (!whole_in(json_member(stats, stat), 0, kMaxStat)) return false;
            }
            // The loop above lets any stat be 0; hp alone must be at least 1.
            if (json_count(json_member(stats, "hp"), kMaxStat) < 1) return false;
        }
        return true;
    }

    // Each asset needs a [width, height] pair, in that order, equal to the size its scene image
    // declares. The loop runs over the assets, so extra entries in assetSizes are not looked at.
    bool asset_sizes() const {
        const json& sizes = section("assetSizes");
        for (const auto& [name, value] : json_object(section("assets")).items()) {
            (void)value;
            const json& pair = json_member(sizes, name);
            const json picture = image(name);
            if (!pair.is_array() || pair.size() != 2) return false;
            if (pair[0] != json_member(picture, "width") ||
                pair[1] != json_member(picture, "height")) {
                return false;
            }
        }
        return true;
    }

    // Exactly four slots, each with all three numbers present, because number_in() fails on a
    // missing value.
    bool slots() const {
        const json& slots = section("slots");
        if (!slots.is_array() || slots.size() != 4) return false;
        for (const auto& slot : slots) {
            if (!number_in(json_member(slot, "scale"), 0.1, 4) ||
                !number_in(json_member(slot, "left"), -4096, 4096) ||
                !number_in(json_member(slot, "bottom"), 0, 360)) {
                return false;
            }
        }
        return true;
    }

    // Kept apart from materials(), which runs before the asset table has been checked.
    bool material_icons() const {
        for (const auto& material : json_array(section("materials"))) {
            if (!is_asset(section("assets"), json_member(material, "icon"))) return false;
        }
        return true;
    }

    bool card_backs() const {
        for (std::int32_t n = 1; n <= 100; ++n) {
            std::string digits = std::to_string(n);
            // Pads to three digits: 7 becomes 007, 42 becomes 042 and 100 stays as it is. The
            // count 3 - size cannot wrap around, since n has at most three digits.
            digits.insert(0, 3 - digits.size(), '0');
            const std::string name =
                fill_template("ui/collection-card-backs-v2/card-back-%1.webp", digits);
            if (!has(section("assets"), name)) return false;
        }
        return true;
    }

    bool map() const {
        const json& map = section("map");
        const json& assets = section("assets");
        const json& stage = json_member(map, "stage");
        // Equal limits pin the value, so the stage must be exactly 1200 wide and, below, exactly
        // 169 high.
        if (!number_in(json_member(stage, "width"), 1200, 1200)) return false;
        if (!number_in(json_member(stage, "height"), 169, 169)) return false;
        if (!is_asset(assets, json_member(json_member(map, "middleLayer"), "sprite"))) return false;
        if (!is_asset(assets, json_member(json_member(map, "cloudLayer"), "sprite"))) return false;
        const json& back = json_member(map, "backTracks");
        const json& front = json_member(map, "frontTracks");
        if (!optional_array(back) || !optional_array(front)) return false;
        // The limit applies to both lists together: either may be absent but not both, and 5 back
        // tracks with 4 front tracks make 9, one too many.
        const std::size_t tracks = json_array(back).size() + json_array(front).size();
        if (tracks < 1 || tracks > kMaxTracks) return false;
        for (const json* list : {&back, &front}) {
            for (const auto& track : json_array(*list)) {
                if (!track_ok(track)) return false;
            }
        }
        return true;
    }

    bool track_ok(const json& track) const {
        if (!track.is_object()) return false;
        const json& layout = json_member(track, "layout");
        if (!layout.is_null() && !layout.is_object()) return false;
        const auto within = [](double x, double magnitude) { return std::fabs(x) <= magnitude; };
        for (const char* member : {"startX", "maxX", "spacingAfter"}) {
            // A missing member, or one that is not a number, counts as 0 and passes. Negative
            // values are allowed down to -4096.
            if (!within(number_or(json_member(layout, member), 0), 4096)) return false;
        }
        if (!within(number_or(json_member(track, "phaseBDelay"), 0), 3600)) return false;
        const json& count_min = json_member(layout, "countMin");
        if (!whole_in(count_min, 1, 16)) return false;
        // The accepted countMin becomes the lower limit, so countMin 3 with countMax 2 fails while
        // 3 with 3 passes.
        if (!whole_in(json_member(layout, "countMax"), json_count(count_min, 16), 16)) return false;
        const json& sprites = json_member(track, "assets");
        if (!sprites.is_array() || sprites.empty() || sprites.size() > kMaxTrackAssets)
            return false;
        const json& duration = json_member(track, "duration");
        if (!duration.is_number() || !(duration.get<double>() > 0) ||
            duration.get<double>() > 3600) {
            return false;
        }
        const json& gap_min = json_member(layout, "gapMin");
        // No upper limit is needed here: gapMax must lie between gapMin and 1024, so a gapMin of
        // 2000 leaves no valid gapMax. This test also proves that gapMin is a number before
        // get<double>() reads it in the next one.
        if (!number_in(gap_min, -512, HUGE_VAL)) return false;
        if (!number_in(json_member(layout, "gapMax"), gap_min.get<double>(), 1024)) return false;
        const double scale_min = number_or(json_member(layout, "scaleMin"), 1);
        if (!(scale_min >= 0.1)) return false;
        const double scale_max = number_or(json_member(layout, "scaleMax"), 1);
        // Both scales default to 1, so a scaleMin of 2 or a scaleMax of 0.5 fails when given
        // alone. Keeping scaleMax at 4 or less and no smaller than scaleMin limits scaleMin as
        // well.
        if (!(scale_max <= 4 && scale_max >= scale_min)) return false;
        for (const auto& sprite : sprites) {
            if (!track_asset_ok(sprite)) return false;
        }
        return true;
    }

    bool track_asset_ok(const json& sprite) const {
        const json& name = json_member(sprite, "sprite");
        // Also proves that name is a string, which get_ref() below requires.
        if (!is_asset(section("assets"), name)) return false;
        const json& width = json_member(sprite, "width");
        if (!width.is_number() || !(width.get<double>() > 0) || width.get<double>() > 4096) {
            return false;
        }
        const json& top = json_member(sprite, "top");
        // top is optional; a value that is not a number is passed over rather than rejected.
        if (top.is_number() && !(std::fabs(top.get<double>()) <= 4096)) return false;
        const json& pair = json_member(section("assetSizes"), name.get_ref<const std::string&>());
        // The conditional produces a temporary, and binding it to a const reference keeps it alive
        // until the end of the function.
        const json& w = pair.is_array() && pair.size() == 2 ? pair[0] : json();
        const json& h = pair.is_array() && pair.size() == 2 ? pair[1] : json();
        // The height the image takes when scaled to the track's width. A 100 by 300 image at width
        // 200 gives 300 * 200 / 100 = 600 and passes; a 10 by 900 image at width 50 gives 4500 and
        // fails. Raising the divisor to at least 1 avoids dividing by zero.
        const double drawn = number_or(h, 0) * width.get<double>() / std::max(number_or(w, 1), 1.0);
        return drawn <= 4096;
    }

    // Exactly four entries under any ids, each with an optional name. The cost must list at least
    // one material, need not list them all, and asks for 1 or more of each one listed.
    bool boost_cards() const {
        const json& boosts = section("boostCards");
        if (!boosts.is_object() || boosts.size() != 4) return false;
        for (const auto& [id, value] : boosts.items()) {
            (void)id;
            if (!text_within(json_member(value, "name"), 128, false)) return false;
            const json& costs = json_member(value, "materials");
            const json& effects = json_member(value, "effects");
            if (!costs.is_object() || costs.empty()) return false;
            if (!effects.is_object() || effects.empty() || effects.size() > kStats.size()) {
                return false;
            }
            for (const auto& [material, cost] : costs.items()) {
                if (!material_ids_.contains(material) || !whole_in(cost, 1, kMaxStat)) return false;
            }
            if (!effects_ok(effects)) return false;
        }
        return true;
    }

    // Presence is enough, because assets() has already matched every entry of the table to an
    // image.
    bool built_in_assets() const {
        return std::all_of(kBuiltInAssets.begin(), kBuiltInAssets.end(),
                           [&](std::string_view name) { return has(section("assets"), name); });
    }

    const json& content_;
    const std::shared_ptr<const Scene::Definition>& scene_;
    // Filled by materials() and only read afterwards.
    std::set<std::string, std::less<>> material_ids_;
    // Filled by cards() and only read afterwards.
    std::set<std::string, std::less<>> card_ids_;
};

}  // namespace

bool Game::load_content(const json& content,
                        const std::shared_ptr<const Scene::Definition>& scene) {
    // The temporary Checker lives until the end of this statement, so its references to the
    // arguments stay valid throughout the run. Nothing is stored in the game here, whatever the
    // result.
    return Checker(content, scene).run();
}

}  // namespace Tesselink::Adventure
