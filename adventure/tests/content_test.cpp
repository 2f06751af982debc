/*
 * Checks the rules for adventure content from the smallest part up: reading numbers and text,
 * filling templates, parsing bytes with a size and nesting limit, checking the header, and
 * accepting a whole document. The last step starts from a generated document that passes; a table
 * of edits is applied to fresh copies, one row at a time, and Game::load_content() must accept or
 * refuse the result. Loading also needs the scene, because asset indexes and sizes are compared
 * with its images. Small helpers return references into the document, so an edit reaches the copy
 * being tested.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adventure/content.h"
#include "adventure/content_values.h"
#include "adventure/game.h"
#include "adventure/tests/support/content_generator.h"
#include "motion/scene/media_bank.h"

namespace Tesselink::Adventure {
namespace {

using Fixtures::generate_content;
using nlohmann::json;

// These four members alone are enough for parse_content(). A new object is built on each call, so
// a test can change a member without touching other tests.
json header() {
    return {{"schema", kContentSchema},
            {"version", 1},
            {"profile", kContentProfile},
            {"projectId", kProjectId}};
}

// A text of `units` Chinese characters (three bytes, one unit each).
std::string chinese(int units) {
    std::string text;
    for (int i = 0; i < units; ++i) text += "旅";
    return text;
}

TEST(AdventureContent, NumbersAreReadAsWholeNumbersWithinTheirRange) {
    struct Case {
        const char* name;
        json value;
        std::int64_t max;
        std::int64_t expected;  // -1 means the fallback
    };
    const Case cases[] = {
        {"integer", 5, 10, 5},
        {"zero", 0, 10, 0},
        {"negative zero", -0.0, 10, 0},
        {"the maximum", 10, 10, 10},
        {"over the maximum", 11, 10, -1},
        {"negative", -1, 10, -1},
        {"whole double", 7.0, 10, 7},
        {"fraction", 2.5, 10, -1},
        {"string", "5", 10, -1},
        {"boolean", true, 10, -1},
        {"null", nullptr, 10, -1},
        {"large unsigned", std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::int64_t>::max(), -1},
        {"not finite", std::numeric_limits<double>::infinity(), 10, -1},
        {"not a number", std::nan(""), 10, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted count is zero or more, so a fallback of -1 cannot be mistaken for a value
        // that was read.
        EXPECT_EQ(json_count_or(c.value, -1, c.max), c.expected);
        // json_count() falls back to 0 instead, so here a refused value looks the same as a real
        // zero.
        EXPECT_EQ(json_count(c.value, c.max), c.expected < 0 ? 0 : c.expected);
    }
    // json_int64() also takes negative numbers and has no maximum argument: -12.0 is whole and
    // becomes -12, while -12.5 becomes 0.
    EXPECT_EQ(json_int64(-12.0), -12);
    EXPECT_EQ(json_int64(-12.5), 0);
    // The largest 64-bit signed integer is about 9.22e18, so this whole double does not fit and
    // has to be turned away before a cast, which would be undefined.
    EXPECT_EQ(json_int64(9.3e18), 0);
    // The lowest value has no positive counterpart, so a check that negates the number would
    // overflow on it.
    EXPECT_EQ(json_int64(std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(json_int64("3"), 0);
}

TEST(AdventureContent, TextUnitsCountUtf16OrBytesOfBrokenText) {
    struct Case {
        const char* name;
        std::string text;
        // Valid UTF-8 is measured in UTF-16 units, so a four-byte character counts 2, for its
        // surrogate pair. Broken text is measured in bytes: ab plus the first two bytes of a
        // three-byte character gives 4. Overlong forms, encoded surrogates and values beyond
        // U+10FFFF are broken too, even though their bytes have the right shape.
        std::int64_t expected;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"two-byte", "\xC3\xA9", 1},
        {"three-byte", "旅行", 2},
        {"four-byte counts two", "\xF0\x9F\x98\x80", 2},
        {"overlong two-byte", "\xC0\x80", 2},
        {"overlong three-byte", "\xE0\x80\x80", 3},
        {"surrogate", "\xED\xA0\x80", 3},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 4},
        {"lone continuation", "a\x80", 2},
        {"cut short", "ab\xE6\x97", 4},
        {"bad continuation", "\xE6\x41\x41", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text_units(c.text), c.expected);
    }
}

TEST(AdventureContent, TemplatesFillTheLowestMarkerOnly) {
    struct Case {
        const char* pattern;
        const char* text;
        // Each copy of the lowest marker is filled, so %3-%3 with y gives y-y, while higher
        // markers stay for a later call. In %12 the marker is %1 and the 2 is plain text, so x
        // gives x2. Inserted text is not scanned again within the call, so %1%1 filled with %1
        // ends as %1%1 instead of looping.
        const char* expected;
    };
    const Case cases[] = {
        {"%2 and %1", "x", "%2 and x"},  {"%1%1", "%1", "%1%1"},
        {"no marker", "x", "no marker"}, {"%12", "x", "x2"},
        {"%3-%3", "y", "y-y"},           {"100%", "x", "100%"},
        {"%1-%2", "%2", "%2-%2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(fill_template(c.pattern, c.text), c.expected);
    }
    std::string ids = "%1-%2-%3";
    // Each call fills the next marker: 2-%2-%3, then 2-0-%3, then 2-0-1. The order of the calls
    // decides the place, and inserted text that itself holds a marker would be filled by the next
    // call.
    for (const int n : {2, 0, 1}) ids = fill_template_number(ids, n);
    EXPECT_EQ(ids, "2-0-1");
    EXPECT_EQ(fill_template_number("第%1关", -5), "第-5关");
    // Three digits are a minimum width, not a limit, and no range is checked: 0 and 1234 still
    // give codes, though content accepts C001 to C100.
    EXPECT_EQ(card_code(7), "C007");
    EXPECT_EQ(card_code(100), "C100");
    EXPECT_EQ(card_code(1234), "C1234");
    EXPECT_EQ(card_code(0), "C000");
}

TEST(AdventureContent, ReadingRulesFallBackToSharedValues) {
    const json object = {{"a", 1}, {"list", json::array({"x", 2})}};
    EXPECT_EQ(json_member(object, "a"), 1);
    EXPECT_TRUE(json_member(object, "missing").is_null());
    // Equal addresses show that a missing member and a value that is no object lead to one shared
    // null. A reference into the temporary json(3) would dangle after this statement.
    EXPECT_EQ(&json_member(object, "missing"), &json_member(json(3), "a"));
    EXPECT_TRUE(json_object(json(3)).is_object());
    // The object itself comes back, not a copy, so the reference lives as long as the caller's
    // object.
    EXPECT_EQ(&json_object(object), &object);
    EXPECT_TRUE(json_array(object).is_array());
    EXPECT_TRUE(json_array(object).empty());
    EXPECT_EQ(json_string(json("t"), "f"), "t");
    EXPECT_EQ(json_string(json(1), "f"), "f");
    EXPECT_TRUE(json_contains(object["list"], "x"));
    // Elements are compared with their type: the list holds the number 2, which does not match the
    // text 2.
    EXPECT_FALSE(json_contains(object["list"], "2"));
    // In an object the search is for a key, in an array for an element, and a plain string holds
    // nothing, not even itself.
    EXPECT_TRUE(json_contains(object, "a"));
    EXPECT_FALSE(json_contains(json("a"), "a"));
}

TEST(AdventureContent, ParseContentKeepsItsLimits) {
    // Builds a parsable document of exactly the given size by filling an ignored text member. The
    // size must not be below that of the unfilled text, or the unsigned subtraction wraps round.
    const auto padded = [](std::size_t size) {
        json document = header();
        document["pad"] = "";
        std::string text = document.dump();
        const std::size_t fill = size - text.size();
        // The 7 skips the characters of "pad":" so that the filling lands inside the quotes;
        // dump() writes no spaces, so the search text matches.
        text.insert(text.find("\"pad\":\"") + 7, fill, 'x');
        return text;
    };
    const std::string largest = padded(kMaxContentBytes);
    ASSERT_EQ(largest.size(), kMaxContentBytes);
    json wrong_version = header();
    wrong_version["version"] = "1";
    json float_version = header();
    float_version["version"] = 1.0;
    // Deep nesting inside an ignored member: within the size limit, but its
    // copies and comparisons would recurse once per level.
    json deep_base = header();
    deep_base["ignored"] = 0;
    std::string deep = deep_base.dump();
    // Skips the 10 characters of "ignored": and replaces the single 0 with the brackets. They take
    // 520000 bytes, which leaves 4288 for the rest under the limit of 524288.
    deep.replace(deep.find("\"ignored\":0") + 10, 1,
                 std::string(260000, '[') + std::string(260000, ']'));
    // Without this check the document could be refused for its size, and the nesting limit would
    // go untested.
    ASSERT_LE(deep.size(), kMaxContentBytes);

    struct Case {
        const char* name;
        std::string bytes;
        bool parsed;
    };
    const Case cases[] = {
        {"header only", header().dump(), true},
        {"524288 bytes", largest, true},
        {"524289 bytes", padded(kMaxContentBytes + 1), false},
        {"empty", "", false},
        {"a second value", header().dump() + " {}", false},
        {"a comment", "/* c */" + header().dump(), false},
        {"trailing white space", header().dump() + " \n", true},
        {"version 1.0", float_version.dump(), true},
        {"version \"1\"", wrong_version.dump(), false},
        {"not an object", "[1]", false},
        {"syntax error", "{\"schema\":", false},
        {"260000 nested arrays", deep, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json result = parse_content(c.bytes);
        // parse_content() reports a refusal as a JSON null, whatever the reason.
        EXPECT_EQ(!result.is_null(), c.parsed);
    }
}

TEST(AdventureContent, HeaderNeedsAllFourValues) {
    EXPECT_TRUE(check_content_header(header()));
    for (const char* member : {"schema", "version", "profile", "projectId"}) {
        SCOPED_TRACE(member);
        json missing = header();
        missing.erase(member);
        EXPECT_FALSE(check_content_header(missing));
        json changed = header();
        changed[member] = "other";
        EXPECT_FALSE(check_content_header(changed));
    }
    EXPECT_FALSE(check_content_header(json::array()));
}

TEST(AdventureContent, GeneratedContentPassesAndSurvivesItsOwnText) {
    const auto generated = generate_content();
    EXPECT_TRUE(Game::load_content(generated.document, generated.scene));
    // Writing the document out and reading it back must lose nothing, which also shows that the
    // generated text fits the size limit.
    const json parsed = parse_content(generated.document.dump());
    EXPECT_EQ(parsed, generated.document);
    EXPECT_TRUE(Game::load_content(parsed, generated.scene));
    // Asset indexes and sizes cannot be compared without the scene's images, so a null scene
    // refuses even good content.
    EXPECT_FALSE(Game::load_content(generated.document, nullptr));
}

// The reference points into the document, so callers edit it in place. As with any non-const
// operator[] of this library, a missing object key would be created as null instead of failing.
json& card(json& d, int i) {
    return d["cards"][static_cast<std::size_t>(i)];
}
json& track(json& d) {
    return d["map"]["backTracks"][0];
}
json& layout(json& d) {
    return track(d)["layout"];
}
json& rabbit(json& d) {
    return d["characters"]["rabbitTraveler"];
}

// Renames the first material wherever the document names it.
void first_material(json& d, const std::string& id) {
    std::array<std::string, 6> ids;
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = d["materials"][i]["id"].get<std::string>();
    ids[0] = id;
    // Recipes and boost costs name materials by id. Changing just the list would leave them
    // pointing at an unknown material, and the refusal would come from that rule instead of the
    // one for ids.
    Fixtures::use_materials(d, ids, Fixtures::material_multisets());
}

struct Mutation {
    const char* name;
    // Edits a fresh copy of the accepted document, so a row does not see the edits of other rows.
    std::function<void(json&)> change;
    // The outcome is compared, not its cause, so a refused row proves its rule when the rest of
    // the document stays valid.
    bool accepted;
};

// Rows follow the order of the acceptance test.
const Mutation kMutations[] = {
    // Header and counts.
    {"version 1.0", [](json& d) { d["version"] = 1.0; }, true},
    {"version \"1\"", [](json& d) { d["version"] = "1"; }, false},
    {"wrong project", [](json& d) { d["projectId"] = "org.example"; }, false},
    {"99 cards", [](json& d) { d["cards"].erase(99); }, false},
    {"99 recipes", [](json& d) { d["recipes"].erase(99); }, false},
    {"5 materials", [](json& d) { d["materials"].erase(5); }, false},
    {"a fourth character", [](json& d) { d["characters"]["owl"] = rabbit(d); }, false},
    {"a character renamed",
     [](json& d) {
         // Copy first, then erase: the count stays at three, so the refusal comes from the name.
         d["characters"]["owl"] = rabbit(d);
         d["characters"].erase("rabbitTraveler");
     },
     false},
    // Materials.
    {"material without id", [](json& d) { d["materials"][0].erase("id"); }, false},
    {"empty material id", [](json& d) { first_material(d, ""); }, false},
    {"material id of 32 units", [](json& d) { first_material(d, chinese(32)); }, true},
    {"material id of 33 units", [](json& d) { first_material(d, chinese(33)); }, false},
    {"material id of 33 invalid bytes", [](json& d) { first_material(d, std::string(33, '\xFF')); },
     false},
    {"material id of 32 invalid bytes", [](json& d) { first_material(d, std::string(32, '\xFF')); },
     true},
    {"duplicate material id", [](json& d) { d["materials"][1]["id"] = "amber"; }, false},
    {"empty material name", [](json& d) { d["materials"][0]["name"] = ""; }, true},
    {"absent material name", [](json& d) { d["materials"][0].erase("name"); }, true},
    {"material name of 129 units", [](json& d) { d["materials"][0]["name"] = chinese(129); },
     false},
    {"material name a number", [](json& d) { d["materials"][0]["name"] = 5; }, false},
    // Cards.
    {"card id C1", [](json& d) { card(d, 0)["id"] = "C1"; }, false},
    {"card id C000", [](json& d) { card(d, 0)["id"] = "C000"; }, false},
    {"card id C101", [](json& d) { card(d, 0)["id"] = "C101"; }, false},
    {"card id c001", [](json& d) { card(d, 0)["id"] = "c001"; }, false},
    {"card id C0001", [](json& d) { card(d, 0)["id"] = "C0001"; }, false},
    {"card id empty", [](json& d) { card(d, 0)["id"] = ""; }, false},
    {"card id a number", [](json& d) { card(d, 0)["id"] = 1; }, false},
    {"duplicate card id", [](json& d) { card(d, 1)["id"] = "C001"; }, false},
    {"cards reordered, C100 first", [](json& d) { std::swap(card(d, 0), card(d, 99)); }, true},
    {"card name of 128 units", [](json& d) { card(d, 0)["name"] = chinese(128); }, true},
    {"card name of 129 units", [](json& d) { card(d, 0)["name"] = chinese(129); }, false},
    {"empty card name", [](json& d) { card(d, 0)["name"] = ""; }, false},
    {"absent card name", [](json& d) { card(d, 0).erase("name"); }, false},
    {"empty effects", [](json& d) { card(d, 0)["effects"] = json::object(); }, false},
    {"five effects",
     [](json& d) {
         card(d, 0)["effects"] = {{"hp", 1}, {"atk", 1}, {"agi", 1}, {"luck", 1}, {"mp", 1}};
     },
     false},
    {"four effects",
     [](json& d) {
         card(d, 0)["effects"] = {{"hp", 1}, {"atk", 1}, {"agi", 1}, {"luck", 1}};
     },
     true},
    {"unknown effect",
     [](json& d) {
         // A braced list of name and value pairs becomes a JSON object, so this replaces all
         // effects with a single unknown one.
         card(d, 0)["effects"] = {{"mana", 1}};
     },
     false},
    {"effect over 100000",
     [](json& d) {
         card(d, 0)["effects"] = {{"hp", 100001}};
     },
     false},
    {"effect of 100000",
     [](json& d) {
         card(d, 0)["effects"] = {{"hp", 100000}};
     },
     true},
    // Recipes.
    {"recipe for an unknown card", [](json& d) { d["recipes"][0]["cardId"] = "C777"; }, false},
    {"two recipes for one card", [](json& d) { d["recipes"][1]["cardId"] = "C001"; }, false},
    {"recipe of three materials", [](json& d) { d["recipes"][0]["materialIds"].erase(3); }, false},
    {"recipe with an unknown material", [](json& d) { d["recipes"][0]["materialIds"][0] = "gold"; },
     false},
    {"same multiset in another order",
     [](json& d) {
         d["recipes"][1]["materialIds"] = d["recipes"][0]["materialIds"];
         // The swap changes the order but not the contents. Two recipes with the same four
         // materials are refused in any order, as the materials would no longer decide the card.
         std::swap(d["recipes"][1]["materialIds"][0], d["recipes"][1]["materialIds"][3]);
     },
     false},
    {"a, a, b, c beside c, b, a, a",
     [](json& d) {
         // Sorted, both lists read amber, amber, bramble, cinder, so a repeated material has to be
         // counted and not just found.
         d["recipes"][0]["materialIds"] = {"amber", "amber", "bramble", "cinder"};
         d["recipes"][1]["materialIds"] = {"cinder", "bramble", "amber", "amber"};
     },
     false},
    // Initial cards.
    {"no initial cards", [](json& d) { d.erase("initialCards"); }, true},
    {"empty initial cards", [](json& d) { d["initialCards"] = json::array(); }, true},
    {"a card twice",
     [](json& d) {
         d["initialCards"] = {"C005", "C005"};
     },
     true},
    {"an unknown initial card",
     [](json& d) {
         // One unknown id refuses the list although the first id is good; the row above shows that
         // a repeated id does not.
         d["initialCards"] = {"C005", "C101"};
     },
     false},
    // Assets.
    {"513 assets",
     [](json& d) {
         // The loop ends on the size, not on i, so it works for any number of generated assets
         // below 513.
         for (int i = 0; d["assets"].size() < 513; ++i)
             d["assets"]["extra" + std::to_string(i)] = 0;
     },
     false},
    {"512 assets",
     [](json& d) {
         for (int i = 0; d["assets"].size() < 512; ++i) {
             d["assets"]["extra" + std::to_string(i)] = 0;
             // This row must be accepted, so each extra asset also needs a size pair that matches
             // image 0, which is 48 by 48.
             d["assetSizes"]["extra" + std::to_string(i)] = {48, 48};
         }
     },
     true},
    {"asset index 4096", [](json& d) { d["assets"]["map/cloud.png"] = 4096; }, false},
    {"asset index past the images", [](json& d) { d["assets"]["map/cloud.png"] = 1000; }, false},
    {"asset index a fraction", [](json& d) { d["assets"]["map/cloud.png"] = 1.5; }, false},
    // Characters.
    {"no attack duration", [](json& d) { rabbit(d).erase("attackDuration"); }, true},
    {"attack duration 0.5", [](json& d) { rabbit(d)["attackDuration"] = 0.5; }, false},
    {"attack duration text", [](json& d) { rabbit(d)["attackDuration"] = "400"; }, false},
    {"attack duration null", [](json& d) { rabbit(d)["attackDuration"] = nullptr; }, false},
    {"attack duration 1.5", [](json& d) { rabbit(d)["attackDuration"] = 1.5; }, true},
    {"size width 0", [](json& d) { rabbit(d)["size"]["width"] = 0; }, false},
    {"size height 1025", [](json& d) { rabbit(d)["size"]["height"] = 1025; }, false},
    {"empty character name", [](json& d) { rabbit(d)["name"] = ""; }, true},
    {"character name of 129 units", [](json& d) { rabbit(d)["name"] = chinese(129); }, false},
    {"unknown walk sprite", [](json& d) { rabbit(d)["sprites"]["walk"] = "nothing.png"; }, false},
    {"base hp 0", [](json& d) { rabbit(d)["baseStats"]["hp"] = 0; }, false},
    {"base luck 100001", [](json& d) { rabbit(d)["baseStats"]["luck"] = 100001; }, false},
    {"base agi missing", [](json& d) { rabbit(d)["baseStats"].erase("agi"); }, false},
    // Asset sizes.
    {"size pair 64.0 for a 64 wide image",
     [](json& d) {
         // Pairs are compared by numeric value, so 64.0 equals the image width 64.
         d["assetSizes"]["scenery/tree.png"] = {64.0, 160.0};
     },
     true},
    {"size pair wrong",
     [](json& d) {
         d["assetSizes"]["scenery/tree.png"] = {64, 161};
     },
     false},
    {"size pair of three",
     [](json& d) {
         d["assetSizes"]["scenery/tree.png"] = {64, 160, 1};
     },
     false},
    {"size pair missing", [](json& d) { d["assetSizes"].erase("scenery/tree.png"); }, false},
    {"size for a non-asset", [](json& d) { d["assetSizes"]["nothing"] = "x"; }, true},
    // Slots.
    {"three slots", [](json& d) { d["slots"].erase(3); }, false},
    {"slot left 4096", [](json& d) { d["slots"][0]["left"] = 4096; }, true},
    {"slot left 4097", [](json& d) { d["slots"][0]["left"] = 4097; }, false},
    {"slot without left", [](json& d) { d["slots"][0].erase("left"); }, false},
    {"slot bottom 360.5", [](json& d) { d["slots"][0]["bottom"] = 360.5; }, false},
    {"slot scale 0.05", [](json& d) { d["slots"][0]["scale"] = 0.05; }, false},
    // Material icons and card backs.
    {"unknown material icon", [](json& d) { d["materials"][2]["icon"] = "nothing.png"; }, false},
    {"no card back 100",
     [](json& d) { d["assets"].erase("ui/collection-card-backs-v2/card-back-100.webp"); }, false},
    // Map and tracks.
    {"stage 1200 by 168", [](json& d) { d["map"]["stage"]["height"] = 168; }, false},
    {"stage width 1200.0", [](json& d) { d["map"]["stage"]["width"] = 1200.0; }, true},
    {"unknown middle layer", [](json& d) { d["map"]["middleLayer"]["sprite"] = "x"; }, false},
    {"unknown cloud layer", [](json& d) { d["map"]["cloudLayer"].erase("sprite"); }, false},
    {"no tracks",
     [](json& d) {
         d["map"].erase("backTracks");
         d["map"].erase("frontTracks");
     },
     false},
    {"5 back and 3 front tracks",
     [](json& d) {
         // The generated map has one track in each list, so this gives 1 + 4 = 5 and 1 + 2 = 3.
         // The limit of 8 applies to the sum: the next row has 6 + 3 = 9.
         for (int i = 0; i < 4; ++i) d["map"]["backTracks"].push_back(track(d));
         for (int i = 0; i < 2; ++i) d["map"]["frontTracks"].push_back(track(d));
     },
     true},
    {"9 tracks",
     [](json& d) {
         for (int i = 0; i < 5; ++i) d["map"]["backTracks"].push_back(track(d));
         for (int i = 0; i < 2; ++i) d["map"]["frontTracks"].push_back(track(d));
     },
     false},
    {"front tracks not a list", [](json& d) { d["map"]["frontTracks"] = 1; }, false},
    {"startX 4097", [](json& d) { layout(d)["startX"] = 4097; }, false},
    {"startX a text", [](json& d) { layout(d)["startX"] = "x"; }, true},
    {"phaseBDelay -3601", [](json& d) { track(d)["phaseBDelay"] = -3601; }, false},
    {"no phaseBDelay", [](json& d) { track(d).erase("phaseBDelay"); }, true},
    {"no countMin", [](json& d) { layout(d).erase("countMin"); }, false},
    {"countMax below countMin", [](json& d) { layout(d)["countMin"] = 5; }, false},
    {"countMax 17", [](json& d) { layout(d)["countMax"] = 17; }, false},
    {"no track assets", [](json& d) { track(d)["assets"] = json::array(); }, false},
    {"17 track assets",
     [](json& d) {
         while (track(d)["assets"].size() < 17) track(d)["assets"].push_back(track(d)["assets"][0]);
     },
     false},
    {"no duration", [](json& d) { track(d).erase("duration"); }, false},
    {"duration 0", [](json& d) { track(d)["duration"] = 0; }, false},
    {"duration 3601", [](json& d) { track(d)["duration"] = 3601; }, false},
    {"no gapMin", [](json& d) { layout(d).erase("gapMin"); }, false},
    {"no gapMax", [](json& d) { layout(d).erase("gapMax"); }, false},
    {"gapMin -513", [](json& d) { layout(d)["gapMin"] = -513; }, false},
    {"gapMax below gapMin", [](json& d) { layout(d)["gapMax"] = -30; }, false},
    {"no scaleMin and scaleMax",
     [](json& d) {
         layout(d).erase("scaleMin");
         layout(d).erase("scaleMax");
     },
     true},
    {"scaleMax 4.5", [](json& d) { layout(d)["scaleMax"] = 4.5; }, false},
    {"no layout at all but the required members",
     [](json& d) {
         // Equal ends are allowed for both ranges, so a track may have a fixed item count of 1 and
         // a fixed gap of 0.
         layout(d) = {{"countMin", 1}, {"countMax", 1}, {"gapMin", 0}, {"gapMax", 0}};
     },
     true},
    {"unknown track sprite", [](json& d) { track(d)["assets"][0]["sprite"] = "x"; }, false},
    {"track asset width 0", [](json& d) { track(d)["assets"][0]["width"] = 0; }, false},
    {"track asset top 4097", [](json& d) { track(d)["assets"][0]["top"] = -4097; }, false},
    {"track asset top a text", [](json& d) { track(d)["assets"][0]["top"] = "x"; }, true},
    // 160 × 1638 / 64 = 4095; 160 × 1639 / 64 = 4097.5.
    {"drawn height 4095", [](json& d) { track(d)["assets"][0]["width"] = 1638; }, true},
    {"drawn height 4097.5", [](json& d) { track(d)["assets"][0]["width"] = 1639; }, false},
    // Boost cards.
    {"three boost cards", [](json& d) { d["boostCards"].erase("boost-1"); }, false},
    {"boost cost 0", [](json& d) { d["boostCards"]["boost-1"]["materials"]["amber"] = 0; }, false},
    {"boost cost in an unknown material",
     [](json& d) { d["boostCards"]["boost-1"]["materials"]["gold"] = 5; }, false},
    {"empty boost materials",
     [](json& d) { d["boostCards"]["boost-1"]["materials"] = json::object(); }, false},
    {"empty boost effects", [](json& d) { d["boostCards"]["boost-1"]["effects"] = json::object(); },
     false},
    {"unknown boost effect",
     [](json& d) {
         d["boostCards"]["boost-1"]["effects"] = {{"mp", 1}};
     },
     false},
    {"absent boost name", [](json& d) { d["boostCards"]["boost-1"].erase("name"); }, true},
    // Built-in assets and the untested key groups.
    {"no slime boss", [](json& d) { d["assets"].erase("monsters/slime/boss.png"); }, false},
    {"no bird", [](json& d) { d["assets"].erase("wildlife/bird/fly-0001.png"); }, false},
    {"no key groups", [](json& d) { d.erase("keyGroups"); }, true},
    {"malformed key groups",
     [](json& d) {
         // Key groups do not affect acceptance, so wrong member types here, like the missing
         // member and the plain number in the rows around, all pass.
         d["keyGroups"] = {{"lead", 5}, {"x", nullptr}};
     },
     true},
    {"key groups a number", [](json& d) { d["keyGroups"] = 5; }, true},
};

TEST(AdventureContent, EveryRuleRefusesItsMutation) {
    const auto generated = generate_content();
    for (const auto& mutation : kMutations) {
        SCOPED_TRACE(mutation.name);
        json document = generated.document;
        mutation.change(document);
        EXPECT_EQ(Game::load_content(document, generated.scene), mutation.accepted);
    }
}

TEST(AdventureContent, AnImageMissingFromTheMediaRefusesTheContent) {
    const auto generated = generate_content();
    auto bank = std::make_shared<Scene::Bank>();
    // The images are copied into a new bank, so the generated scene stays whole. The document is
    // untouched too, which leaves the emptied image 3 as the cause of the refusal.
    bank->images = generated.scene->media->images;
    bank->images[3] = json::object();
    auto scene = std::make_shared<Scene::Definition>();
    scene->media = bank;
    EXPECT_FALSE(Game::load_content(generated.document, scene));
}

TEST(AdventureContent, MaterialIdsHoldingTheSeparatorStayDistinct) {
    // {a, a|b, c, d} and {a|a, b, c, d} would join to the same "a|a|b|c|d".
    const std::array<std::string, 6> ids = {"a", "a|b", "c", "d", "a|a", "b"};
    const std::array<int, 4> first = {0, 1, 2, 3};
    // These positions name c, d, a|a and b. Sorted and joined with the separator, first and second
    // both give a|a|b|c|d, though they share only c and d.
    const std::array<int, 4> second = {2, 3, 4, 5};
    std::vector<std::array<int, 4>> sets = {first, second};
    for (const auto& set : Fixtures::material_multisets()) {
        // Both sets are already at the front. Adding them again would make real duplicates, and
        // the content would be refused for a good reason.
        if (set != first && set != second) sets.push_back(set);
    }
    auto generated = generate_content();
    Fixtures::use_materials(generated.document, ids, sets);
    EXPECT_TRUE(Game::load_content(generated.document, generated.scene));
}

}  // namespace
}  // namespace Tesselink::Adventure
