/*
 * Checks validate_capsule_resource, which turns a table of numbered resources, a JSON document and
 * the PNG images it refers to, into a description and decoded images, or into an error code.
 * Package holds a complete valid look; a test changes one thing in it and calls validate, which
 * fills in the digests, serialises the document and builds the table. The tests cover the accepted
 * result, the error codes, readers with a step missing, and the call without a resource number.
 * The last one covers the small colour, number and key helpers directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "skin/tests/support/image_writer.h"
#include "speech/capsule/capsule_resource.h"
#include "speech/capsule/tests/capsule_png_fixtures.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace CapsuleTesting;
using nlohmann::json;

constexpr std::int32_t kDocumentId = 5;
constexpr char kAuto[] = "auto";  // "sha256" filled in from the referenced bytes

// One palette state with its four required colours. Only the fill varies, so two states can be
// told apart by it; `wave` uses the eight-digit lower-case form, so both lengths and both letter
// cases pass through the palette check.
json state(const char* fill) {
    return {
        {"fill", fill}, {"border", "#102030"}, {"foreground", "#FFFFFF"}, {"wave", "#80ff0000"}};
}

// An image of premultiplied ARGB words, transparent except where `paint` says.
std::string art(int width, int height,
                const std::function<std::uint32_t(int, int)>& paint = nullptr) {
    // Row by row from the top: in an image 88 wide, pixel (1, 1) is word 89.
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            pixels[std::size_t(y * width + x)] = paint ? paint(x, y) : 0;
    }
    return Skin::Fixtures::png_from_argb(width, height, pixels);
}

// A decoration that frames the body but leaves its content rectangle clear.
std::string frame_art(int width, int height, int left, int top, int density) {
    // Turns image pixels back into units of the body before testing them. The content is x 6 to 81
    // and y 4 to 31 of the 88 × 36 body, which leaves margins of 6 and 4. At density 2 with left
    // 20, x = 52 gives 26 - 20 = 6, the first clear column, while x = 51 gives 5 and is painted.
    // Pixels in the insets come out negative or past the far edge, so they are painted too.
    return art(width, height, [=](int x, int y) -> std::uint32_t {
        const int lx = x / density - left;
        const int ly = y / density - top;
        const bool inside = lx >= 6 && lx < 82 && ly >= 4 && ly < 32;
        return inside ? 0u : 0xFF336699u;
    });
}

// A valid input that tests alter through its public fields before calling validate. The map holds
// one entry per id in ascending order, so a repeated id can only be made through `extra`.
struct Package {
    json document;
    std::map<std::int32_t, std::pair<std::int32_t, std::string>> resources;  // id: kind, bytes
    std::vector<CapsuleResourceRef> extra;                                   // appended as is
    std::optional<std::string> document_text;                                // replaces the JSON
    std::string before, after;                                               // around the JSON

    Package() {
        // Leaves out `insets`, `shadow` and the hover and pressed states, which are optional. With
        // zero insets, a decoration has the same 88 × 36 size as the background.
        document = {{"schema", "tesselink.speech-capsule"},
                    {"version", 1},
                    {"palette",
                     {{"normal", state("#539CEE")},
                      {"finishing", state("#90B8E7")},
                      {"error", state("#DE5C4E")}}},
                    {"images",
                     {{"background", {{"resourceId", 10}, {"sha256", kAuto}, {"density", 1}}},
                      {"decorFront", {{"resourceId", 11}, {"sha256", kAuto}, {"density", 1}}},
                      {"decorBack", {{"resourceId", 12}, {"sha256", kAuto}, {"density", 1}}}}}};
        resources[10] = {1, art(88, 36, [](int, int) { return 0x80402010u; })};
        resources[11] = {1, frame_art(88, 36, 0, 0, 1)};
        resources[12] = {1, art(88, 36, [](int, int) { return 0xFF000000u; })};
        // Nothing in the document refers to this one; the duplicate test repeats its id.
        resources[20] = {3, "other"};
    }

    json& image(const char* name) { return document["images"][name]; }

    // Digests are worked out here and not in the constructor, so a test can replace image bytes
    // and still have a matching digest. Without that, a changed image would stop at
    // image_digest_mismatch and not reach the check it is meant for.
    CapsuleResource validate(const CapsuleImageReader& reader = native_capsule_image_reader()) {
        // Some cases remove `images` or make it a string; those documents must go through as they
        // are.
        if (document.contains("images") && document["images"].is_object()) {
            for (auto& [name, entry] : document["images"].items()) {
                // An entry that isn't an object can't be filled in, and a digest that a test wrote
                // itself has to survive, or the wrong-digest cases would be repaired here.
                if (!entry.is_object() || entry.value("sha256", json()) != kAuto) continue;
                const auto found = resources.find(entry.value("resourceId", 0));
                // A reference to an id that isn't in the map gets the digest of no bytes. It is
                // well formed, so the error is about the resource and not about the reference.
                entry["sha256"] = sha256_hex(found == resources.end() ? "" : found->second.second);
            }
        }
        // Comes after the loop because dump() must see the digests. When document_text is set it
        // replaces the whole text, `before` and `after` included.
        resources[kDocumentId] = {0, document_text.value_or(before + document.dump() + after)};
        std::vector<CapsuleResourceRef> table;
        for (const auto& [id, resource] : resources) {
            table.push_back({id, resource.first, resource.second});
        }
        table.insert(table.end(), extra.begin(), extra.end());
        // The empty fallback plays no part here, since the resource number isn't 0.
        return validate_capsule_resource(table, kDocumentId, "", reader);
    }
};

TEST(CapsuleResource, AcceptsAWholeLookAndFillsTheDefaults) {
    Package setup;
    // A state that is given must be kept, in contrast to `hover`, which is left out and has to
    // come back equal to `normal`.
    setup.document["palette"]["pressed"] = state("#000000");
    setup.document["shadow"] = {{"offsetX", -8}, {"blur", 16}, {"opacity", 1}};
    const CapsuleResource resource = setup.validate();
    ASSERT_EQ(resource.error, "");
    const json& d = resource.description;
    EXPECT_EQ(d["valid"], true);
    EXPECT_EQ(d["palette"]["hover"], state("#539CEE"));
    EXPECT_EQ(d["palette"]["pressed"], state("#000000"));
    EXPECT_EQ(d["palette"]["error"], state("#DE5C4E"));
    EXPECT_EQ(d["insets"], json({{"left", 0}, {"top", 0}, {"right", 0}, {"bottom", 0}}));
    // The shadow comes back with just the members that were given: no offsetY is added, whereas
    // missing insets are filled with 0.
    EXPECT_EQ(d["shadow"], json({{"offsetX", -8}, {"blur", 16}, {"opacity", 1}}));
    // The four are `valid`, `palette`, `insets` and `shadow`. The images are returned beside the
    // description, not in it.
    EXPECT_EQ(d.size(), 4u);

    ASSERT_EQ(resource.images.size(), 3u);
    const CapsuleImage& background = resource.images.at("background");
    EXPECT_EQ(background.resource_id, 10);
    EXPECT_EQ(background.density, 1);
    EXPECT_EQ(background.width, 88);
    EXPECT_EQ(background.height, 36);
    // Four bytes per pixel in the order red, green, blue, alpha, with no padding between rows.
    ASSERT_EQ(background.pixels.size(), 88u * 36u * 4u);
    // Premultiplied 0x80402010 from cairo arrives straight.
    EXPECT_NEAR(background.pixels[0], 0x80, 1);
    // Undoing the premultiplication divides by alpha 0x80 = 128: the stored green 0x20 = 32 gives
    // 32 × 255 / 128 = 63.75, near 0x40. Rounding may move a colour by one, hence the tolerance;
    // alpha itself isn't scaled and is compared exactly.
    EXPECT_NEAR(background.pixels[1], 0x40, 1);
    EXPECT_NEAR(background.pixels[2], 0x20, 1);
    EXPECT_EQ(background.pixels[3], 0x80);
}

// A decoration covers the body plus its insets: 88 + 20 + 1 = 109 wide and 36 + 3 + 0 = 39 high,
// times its own density. The background covers the body alone, so at density 2 it is 176 × 72
// whatever the insets are.
TEST(CapsuleResource, DensityAndInsetsSetTheExpectedSizes) {
    Package setup;
    // `right` is written as 1.0 to show that a whole number in floating form is accepted; `bottom`
    // is left out to get its default.
    setup.document["insets"] = {{"left", 20}, {"top", 3}, {"right", 1.0}};
    setup.image("background")["density"] = 2;
    setup.image("decorFront")["density"] = 2;
    setup.resources[10].second = art(176, 72);
    setup.resources[11].second = frame_art(2 * 109, 2 * 39, 20, 3, 2);
    // Pixel (26, 7) is the first one of the content: left 20 + 6 and top 3 + 4. This image stays
    // at density 1 while the other two use 2, so density is taken per image.
    setup.resources[12].second = art(109, 39, [](int x, int y) {
        return x == 26 && y == 7 ? 0xFFFFFFFFu : 0u;  // inside the content: fine behind it
    });
    const CapsuleResource resource = setup.validate();
    ASSERT_EQ(resource.error, "");
    EXPECT_EQ(resource.description["insets"],
              json({{"left", 20}, {"top", 3}, {"right", 1}, {"bottom", 0}}));
    EXPECT_EQ(resource.images.at("decorFront").width, 218);
    EXPECT_EQ(resource.images.at("decorFront").height, 78);
    EXPECT_EQ(resource.images.at("decorBack").width, 109);
    EXPECT_EQ(resource.images.at("background").height, 72);
}

// Each row changes a fresh Package and names the code wanted, or "" where the change must be
// accepted. Those accepted rows mark the near side of a rule, such as version 1.0 beside version
// 2. Where a change could offend several checks, the code also shows which one reports first.
TEST(CapsuleResource, EachBrokenRuleGivesItsCode) {
    // Fully transparent and of the right size for all three images at density 1 without insets, so
    // the rows that damage it fail for the damage alone.
    const std::string png = art(88, 36);
    struct Case {
        const char* name;
        std::function<void(Package&)> mutate;
        const char* want;
    };
    const Case cases[] = {
        {"version 1.0", [](Package& s) { s.document["version"] = 1.0; }, ""},
        {"no images", [](Package& s) { s.document.erase("images"); }, ""},
        {"duplicate ids, neither the document",
         [](Package& s) {
             // The id is already in the table as resource 20. The document uses neither copy, yet
             // the table is still refused.
             s.extra.push_back({20, 3, "again"});
         },
         "duplicate_resource"},
        {"document missing",
         [](Package& s) {
             s.resources.erase(kDocumentId);
             s.document_text = "";
         },
         "invalid_reference"},
        {"document empty", [](Package& s) { s.document_text = ""; }, "invalid_reference"},
        {"document too long", [](Package& s) { s.after = std::string(32768, ' '); },
         "invalid_reference"},
        {"document not JSON", [](Package& s) { s.document_text = "{\"schema\":"; },
         "unsupported_schema"},
        {"content after the document", [](Package& s) { s.after = " {}"; }, "unsupported_schema"},
        {"white space after the document", [](Package& s) { s.after = " \n\t"; }, ""},
        {"a comment", [](Package& s) { s.before = "/* x */"; }, "unsupported_schema"},
        {"an array", [](Package& s) { s.document_text = "[]"; }, "unsupported_schema"},
        {"version 2", [](Package& s) { s.document["version"] = 2; }, "unsupported_schema"},
        {"version \"1\"", [](Package& s) { s.document["version"] = "1"; }, "unsupported_schema"},
        {"no version", [](Package& s) { s.document.erase("version"); }, "unsupported_schema"},
        {"another schema", [](Package& s) { s.document["schema"] = "tesselink.speech-capsule2"; },
         "unsupported_schema"},
        {"an unknown top-level member beats a broken palette",
         [](Package& s) {
             // Two faults at once: the palette is missing as well, but the wanted code is that of
             // the unknown member, which fixes the order of the two checks.
             s.document["extra"] = 1;
             s.document.erase("palette");
         },
         "unsupported_schema"},
        {"no error state", [](Package& s) { s.document["palette"].erase("error"); },
         "invalid_palette"},
        {"an unknown state", [](Package& s) { s.document["palette"]["idle"] = state("#000000"); },
         "invalid_palette"},
        {"three colours", [](Package& s) { s.document["palette"]["normal"].erase("wave"); },
         "invalid_palette"},
        {"a fifth member",
         [](Package& s) { s.document["palette"]["finishing"]["glow"] = "#000000"; },
         "invalid_palette"},
        {"five digits", [](Package& s) { s.document["palette"]["normal"]["fill"] = "#12345"; },
         "invalid_palette"},
        {"seven digits", [](Package& s) { s.document["palette"]["normal"]["fill"] = "#1234567"; },
         "invalid_palette"},
        {"a g", [](Package& s) { s.document["palette"]["error"]["border"] = "#12345g"; },
         "invalid_palette"},
        {"a hover state broken", [](Package& s) { s.document["palette"]["hover"] = 1; },
         "invalid_palette"},
        {"palette not an object", [](Package& s) { s.document["palette"] = json::array(); },
         "invalid_palette"},
        {"left 97",
         [](Package& s) {
             s.document["insets"] = {{"left", 97}};
         },
         "invalid_insets"},
        {"left 1.5",
         [](Package& s) {
             // The fraction is what fails: 1.0 is accepted as an inset in the test above.
             s.document["insets"] = {{"left", 1.5}};
         },
         "invalid_insets"},
        {"left -1",
         [](Package& s) {
             s.document["insets"] = {{"left", -1}};
         },
         "invalid_insets"},
        {"an unknown inset",
         [](Package& s) {
             // The value 1 would do for a known side; the name alone is refused.
             s.document["insets"] = {{"middle", 1}};
         },
         "invalid_insets"},
        {"insets not an object", [](Package& s) { s.document["insets"] = 0; }, "invalid_insets"},
        {"an unknown image", [](Package& s) { s.document["images"]["icon"] = 1; },
         "invalid_images"},
        {"images not an object", [](Package& s) { s.document["images"] = "x"; }, "invalid_images"},
        {"offsetY 8.5",
         [](Package& s) {
             s.document["shadow"] = {{"offsetY", 8.5}};
         },
         "invalid_shadow"},
        {"blur -1",
         [](Package& s) {
             s.document["shadow"] = {{"blur", -1}};
         },
         "invalid_shadow"},
        {"opacity a string",
         [](Package& s) {
             s.document["shadow"] = {{"opacity", "1"}};
         },
         "invalid_shadow"},
        {"shadow colour",
         [](Package& s) {
             s.document["shadow"] = {{"color", "red"}};
         },
         "invalid_shadow"},
        {"an unknown shadow member",
         [](Package& s) {
             s.document["shadow"] = {{"spread", 1}};
         },
         "invalid_shadow"},
        {"digest in upper case",
         [&](Package& s) {
             // The digest of the right bytes, so nothing but the case of its letters is wrong. The
             // code is that of a malformed reference, not of a mismatch.
             std::string digest = sha256_hex(s.resources[10].second);
             for (char& c : digest) c = char(std::toupper(static_cast<unsigned char>(c)));
             // No longer equal to kAuto, so validate leaves it alone.
             s.image("background")["sha256"] = digest;
         },
         "invalid_image_reference"},
        {"density 5", [](Package& s) { s.image("background")["density"] = 5; },
         "invalid_image_reference"},
        {"resource 1000", [](Package& s) { s.image("background")["resourceId"] = 1000; },
         "invalid_image_reference"},
        {"a fourth member", [](Package& s) { s.image("decorBack")["scale"] = 1; },
         "invalid_image_reference"},
        {"no such resource", [](Package& s) { s.image("background")["resourceId"] = 99; },
         "invalid_image_resource"},
        {"not a PNG resource", [](Package& s) { s.resources[10].first = 2; },
         "invalid_image_resource"},
        {"wrong digest",
         [](Package& s) { s.image("background")["sha256"] = sha256_hex("something else"); },
         "image_digest_mismatch"},
        {"APNG",
         [&](Package& s) {
             // acTL is the chunk that marks a PNG as animated. The digest is taken after this
             // change, so the file gets past that check and is refused as a PNG.
             s.resources[10].second =
                 Skin::Fixtures::insert_png_chunk(png, "acTL", std::string(8, '\0'));
         },
         "invalid_png"},
        {"16-bit", [&](Package& s) { s.resources[10].second = with_header_byte(png, 8, 16); },
         "invalid_png"},
        {"trailing bytes", [&](Package& s) { s.resources[10].second = png + "tail"; },
         "invalid_png"},
        {"177 x 72 at density 2",
         [](Package& s) {
             s.image("background")["density"] = 2;
             // One pixel wider than the 176 wanted. Dividing by the density in whole numbers would
             // hide that, as 177 / 2 is 88.
             s.resources[10].second = art(177, 72);
         },
         "image_size_mismatch"},
        {"decoration without its insets",
         [](Package& s) {
             // The decorations now have to be 88 × 37 but are still 88 × 36. The background
             // doesn't count insets and still fits.
             s.document["insets"] = {{"bottom", 1}};
         },
         "image_size_mismatch"},
        {"corrupt IDAT CRC",
         [&](Package& s) { s.resources[10].second = with_broken_crc(png, "IDAT"); },
         "image_decode_failed"},
        {"an unknown critical chunk",
         [&](Package& s) {
             // The capital first letter makes the chunk critical, so a decoder that doesn't know
             // it must give up. The wanted code shows that the failure comes from decoding and not
             // from the earlier PNG check.
             s.resources[10].second = Skin::Fixtures::insert_png_chunk(png, "ZZZZ", "z");
         },
         "image_decode_failed"},
        {"a broken ancillary CRC is passed over",
         [&](Package& s) {
             // The small first letter makes tEXt ancillary. Its bad CRC is tolerated, while the
             // same damage to IDAT fails the decode in a row above.
             s.resources[10].second =
                 with_broken_crc(Skin::Fixtures::insert_png_chunk(png, "tEXt", "k\0v"), "tEXt");
         },
         ""},
        {"an opaque pixel at (6, 4) in decorFront",
         [](Package& s) {
             // The top left pixel of the content. The frame one column to the left or one row up
             // may be painted, as the default decorFront shows.
             s.resources[11].second =
                 art(88, 36, [](int x, int y) { return x == 6 && y == 4 ? 0xFF000000u : 0u; });
         },
         "decoration_obscures_content"},
        {"a faint pixel at (81, 31) in decorFront",
         [](Package& s) {
             // The bottom right pixel of the content, with alpha 1 out of 255: a barely visible
             // pixel already counts as covering it.
             s.resources[11].second =
                 art(88, 36, [](int x, int y) { return x == 81 && y == 31 ? 0x01010101u : 0u; });
         },
         "decoration_obscures_content"},
        {"an opaque pixel at (6, 4) in decorBack",
         [](Package& s) {
             // The same pixel as in the first decorFront row, accepted here because only the front
             // decoration has to leave the content clear.
             s.resources[12].second =
                 art(88, 36, [](int x, int y) { return x == 6 && y == 4 ? 0xFF000000u : 0u; });
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Package setup;
        c.mutate(setup);
        const CapsuleResource resource = setup.validate();
        EXPECT_EQ(resource.error, c.want);
        // A failure must not hand over partial results, even when the fault is found in an image
        // after the palette and insets have passed. The description is then an empty object, not
        // null.
        if (*c.want != '\0') {
            EXPECT_EQ(resource.description, json::object());
            EXPECT_TRUE(resource.images.empty());
        }
    }
}

// A reader is a set of replaceable steps. A step that is null counts as having failed, with the
// code of that step, and isn't called or skipped.
TEST(CapsuleResource, AReaderWithoutAStepFailsThatStep) {
    struct Case {
        const char* name;
        std::function<void(CapsuleImageReader&)> mutate;
        const char* want;
    };
    const Case cases[] = {
        {"no digest", [](CapsuleImageReader& r) { r.digest = nullptr; }, "image_digest_mismatch"},
        {"no probe", [](CapsuleImageReader& r) { r.probe = nullptr; }, "image_size_mismatch"},
        {"no decoder", [](CapsuleImageReader& r) { r.decode = nullptr; }, "image_decode_failed"},
        {"a decoder that gives nothing",
         [](CapsuleImageReader& r) { r.decode = [](std::string_view) { return std::nullopt; }; },
         "image_decode_failed"},
        {"a decoder of the wrong size",
         [](CapsuleImageReader& r) {
             r.decode = [](std::string_view) {
                 // Claims the right 88 × 36 but carries 4 bytes where 88 × 36 × 4 = 12672 are
                 // needed, so the buffer length has to be checked as well as the stated size.
                 return std::optional(DecodedCapsuleImage{88, 36, std::vector<std::uint8_t>(4)});
             };
         },
         "image_decode_failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the complete native reader, so the changed step is the only one that can
        // fail on this valid package.
        CapsuleImageReader reader = native_capsule_image_reader();
        c.mutate(reader);
        Package setup;
        EXPECT_EQ(setup.validate(reader).error, c.want);
    }
}

// Number 0 means that no resource was chosen, and the fallback comes back unchanged as the error.
// With an empty fallback there is no error and still no look, so an empty error alone doesn't
// prove that a description is there.
TEST(CapsuleResource, NoResourceNumberCarriesTheFallback) {
    for (const char* fallback : {"", "invalid_reference"}) {
        SCOPED_TRACE(fallback);
        // The table repeats id 1, which would give duplicate_resource if it were examined; getting
        // the fallback shows that 0 is handled first.
        const CapsuleResource resource = validate_capsule_resource(
            {{1, 0, "{}"}, {1, 0, "{}"}}, 0, fallback, native_capsule_image_reader());
        EXPECT_EQ(resource.error, fallback);
        EXPECT_EQ(resource.description, json::object());
        EXPECT_TRUE(resource.images.empty());
    }
}

TEST(CapsuleResource, ColoursAndNumbers) {
    struct ColourCase {
        const char* text;
        std::optional<std::uint32_t> want;
    };
    // Six digits get alpha 0xFF, and eight digits bring their own alpha in front. "#00000000" must
    // give the value 0, which is different from no value. "#53 9CE" has the length of a valid
    // colour, so it is the space that must be refused.
    const ColourCase colours[] = {
        {"#539CEE", 0xFF539CEEu},   {"#80FF0000", 0x80FF0000u}, {"#abcdef", 0xFFABCDEFu},
        {"#00000000", 0u},          {"539CEE", std::nullopt},   {"#539CE", std::nullopt},
        {"#539CEE0", std::nullopt}, {"#53 9CE", std::nullopt},  {"#539CEG", std::nullopt},
        {"", std::nullopt},         {"#", std::nullopt},
    };
    for (const ColourCase& c : colours) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_capsule_colour(c.text), c.want);
        // On strings the two functions must agree, so text that passes the check can also be
        // parsed.
        EXPECT_EQ(is_capsule_colour(json(c.text)), c.want.has_value());
    }
    // The number has the value of a valid colour, but only a string counts.
    EXPECT_FALSE(is_capsule_colour(json(0xFF539CEE)));

    struct NumberCase {
        const char* name;
        json value;
        bool want;
    };
    // Both ends of the range are included, and whole floating numbers count as integers. `true`
    // and "1" are refused because they aren't JSON numbers, though both could be converted to 1.
    const NumberCase numbers[] = {
        {"1", json(1), true},           {"1.0", json(1.0), true},
        {"0", json(0), true},           {"96 unsigned", json(96u), true},
        {"97", json(97), false},        {"-1", json(-1), false},
        {"1.5", json(1.5), false},      {"huge unsigned", json(~0ull), false},
        {"a string", json("1"), false}, {"true", json(true), false},
        {"null", json(), false},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_integer_in(c.value, 0, 96), c.want);
    }
    EXPECT_TRUE(is_integer_in(json(-8), -8, 8));
    // An unsigned value is held to the upper end even when the lower end is negative: 3 is above
    // 2.
    EXPECT_FALSE(is_integer_in(json(3u), -8, 2));

    EXPECT_TRUE(has_only_keys(json::object(), {"a"}));
    // Listed keys may be missing, as "b" is here; the check only refuses keys outside the list.
    EXPECT_TRUE(has_only_keys(json({{"a", 1}}), {"a", "b"}));
    EXPECT_FALSE(has_only_keys(json({{"c", 1}}), {"a", "b"}));
    // An empty array has no wrong key either, but it isn't an object and so fails, unlike the
    // empty object above.
    EXPECT_FALSE(has_only_keys(json::array(), {"a"}));
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
