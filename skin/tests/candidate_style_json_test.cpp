/*
 * Checks how read_candidate_style_json turns a JSON text into fields of Skin::CandidateRecords.
 * The helpers style and surface build documents, the reader writes into a records object, and
 * settings prints that object as one line, so a single string comparison shows a change in any
 * printed field. The first test starts from fresh records for each document. The second feeds
 * several documents to one prefilled object to see what survives.
 */
#include "skin/candidate_style_json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace Tesselink::Linux {
namespace {

// Every setting the document may change, in one line.
std::string settings(const Skin::CandidateRecords& r) {
    // Only the label colour is printed in hex; std::dec comes straight after it so that the
    // paddings stay decimal. The char16_t strings are narrowed unit by unit, which keeps the text
    // intact only for ASCII values such as those used here.
    std::ostringstream out;
    out << std::hex << "label " << r.ordinary_label_colour << std::dec << " material "
        << std::string(r.native_material.begin(), r.native_material.end()) << " solid "
        << r.solid_selected_background << " preedit " << r.page_buttons_in_preedit << " compact "
        << r.compact_single_line << " padding " << r.padding_x << "," << r.padding_y << " surface";
    for (const auto& [name, value] : r.surface) {
        out << " " << std::string(name.begin(), name.end()) << "=";
        // A surface value is either text or a double; std::get would throw for anything else. A
        // double of 32 prints as "32", so "32" and "32.0" in a document give the same line.
        if (const auto* text = std::get_if<std::u16string>(&value)) {
            out << std::string(text->begin(), text->end());
        } else {
            out << std::get<double>(value);
        }
    }
    return out.str();
}

// What settings prints for untouched records. The two spaces after "material" surround an empty
// string, and nothing follows "surface" while that map is empty.
const std::string kDefaults = "label 0 material  solid 0 preedit 0 compact 0 padding 0,0 surface";

// The members go in after the schema, so a non-empty argument must begin with its own comma. An
// empty one gives a valid document that sets nothing.
std::string style(const std::string& members) {
    return R"({"schema":"tesselink.candidate_style.v1")" + members + "}";
}

// The arguments are raw JSON, quotes included, which lets a case pass "8" as a string where a
// number belongs.
std::string surface(const std::string& color, const std::string& border,
                    const std::string& selected, const std::string& radius) {
    return R"(,"macosSurface":{"color":)" + color + R"(,"borderColor":)" + border +
           R"(,"selectedColor":)" + selected + R"(,"radius":)" + radius + "}";
}

TEST(CandidateStyleJson, DocumentsToSettings) {
    // Names appear in the order the map yields them, not in document order. Colour text keeps the
    // letter case it was written in.
    const std::string valid_surface =
        "label 0 material  solid 0 preedit 0 compact 0 padding 0,0 surface borderColor=#11223344 "
        "color=#A0b0C0 radius=32 selectedColor=#000000";
    struct Case {
        const char* name;
        std::string document;
        std::string want;
    };
    // The limits sit between neighbouring cases: padding 12 is taken and 13 is not, radius 32 is
    // taken and 33 is not. One bad or absent surface member leaves the whole surface empty, while
    // a bad padding leaves the other fields alone. The truncated text is cut at 60 characters,
    // just before the quote that closes the name ordinaryLabelColor.
    const Case cases[] = {
        {"labels schema, mixed-case colour",
         R"({"schema":"tesselink.candidate_labels.v1","ordinaryLabelColor":"#aBcDeF"})",
         "label ffabcdef material  solid 0 preedit 0 compact 0 padding 0,0 surface"},
        {"labels schema, colour with alpha",
         R"({"schema":"tesselink.candidate_labels.v1","ordinaryLabelColor":"#80aBcDeF"})",
         kDefaults},
        {"labels schema, bad digit",
         R"({"schema":"tesselink.candidate_labels.v1","ordinaryLabelColor":"#abcdeg"})", kDefaults},
        {"labels schema ignores style members",
         R"({"schema":"tesselink.candidate_labels.v1","paddingX":4,"selectedBackground":"solid",)"
         R"("macosSurface":{"color":"#000000","borderColor":"#000000","selectedColor":"#000000",)"
         R"("radius":1}})",
         kDefaults},
        {"unknown schema",
         R"({"schema":"tesselink.candidate_style.v2","ordinaryLabelColor":"#010203"})", kDefaults},
        {"schema not a string", R"({"schema":1,"ordinaryLabelColor":"#010203"})", kDefaults},
        {"not an object", R"(["tesselink.candidate_style.v1"])", kDefaults},
        {"truncated", style(R"(,"ordinaryLabelColor":"#010203")").substr(0, 60), kDefaults},
        {"comment refused",
         R"({"schema":"tesselink.candidate_style.v1", /* note */ "ordinaryLabelColor":"#010203"})",
         kDefaults},
        {"style schema, every flag",
         style(R"(,"ordinaryLabelColor":"#010203","nativeMaterial":"mica",)"
               R"("selectedBackground":"solid","pageButtonsInPreedit":true,)"
               R"("compactSingleLine":true,"paddingX":12.0,"paddingY":13)"),
         "label ff010203 material mica solid 1 preedit 1 compact 1 padding 12,0 surface"},
        {"other material, capital S, number flag",
         style(R"(,"nativeMaterial":"Mica","selectedBackground":"Solid",)"
               R"("pageButtonsInPreedit":1,"compactSingleLine":"true")"),
         kDefaults},
        {"paddings 2.5 and -1", style(R"(,"paddingX":2.5,"paddingY":-1)"), kDefaults},
        {"padding as a string", style(R"(,"paddingX":"4","paddingY":0)"), kDefaults},
        {"paddings 0 and 7", style(R"(,"paddingX":0,"paddingY":7)"),
         "label 0 material  solid 0 preedit 0 compact 0 padding 0,7 surface"},
        {"padding inside the surface does not count", style(R"(,"macosSurface":{"paddingX":3})"),
         kDefaults},
        {"valid surface", style(surface(R"("#A0b0C0")", R"("#11223344")", R"("#000000")", "32")),
         valid_surface},
        {"radius 32.0", style(surface(R"("#A0b0C0")", R"("#11223344")", R"("#000000")", "32.0")),
         valid_surface},
        {"radius 32.5", style(surface(R"("#A0b0C0")", R"("#11223344")", R"("#000000")", "32.5")),
         kDefaults},
        {"radius -1", style(surface(R"("#A0b0C0")", R"("#11223344")", R"("#000000")", "-1")),
         kDefaults},
        {"radius 33", style(surface(R"("#A0b0C0")", R"("#11223344")", R"("#000000")", "33")),
         kDefaults},
        {"radius as a string",
         style(surface(R"("#A0b0C0")", R"("#11223344")", R"("#000000")", R"("8")")), kDefaults},
        {"border colour of six characters",
         style(surface(R"("#A0b0C0")", R"("#11223")", R"("#000000")", "8")), kDefaults},
        {"colour without the hash",
         style(surface(R"("A0b0C0FF")", R"("#112233")", R"("#000000")", "8")), kDefaults},
        {"surface member missing", style(R"(,"macosSurface":{"color":"#000000","radius":1})"),
         kDefaults},
        {"surface not an object", style(R"(,"macosSurface":[1])"), kDefaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Skin::CandidateRecords records;
        read_candidate_style_json(c.document.size(), c.document.data(), records);
        EXPECT_EQ(settings(records), c.want);
    }
}

// Settings a document does not name keep what they had; a bad document changes nothing.
TEST(CandidateStyleJson, LeavesUntouchedWhatTheDocumentDoesNotSet) {
    Skin::CandidateRecords records;
    records.ordinary_label_colour = 0xFF123456;
    records.native_material = u"mica";
    records.surface[u"radius"] = 4.0;
    // The label colour ahead of the stray comma is well formed, so this fails if the reader
    // applies members before it knows that the whole text parses.
    const std::string bad = style(R"(,"ordinaryLabelColor":"#010203",)");  // trailing comma
    read_candidate_style_json(bad.size(), bad.data(), records);
    const std::string kept = settings(records);
    EXPECT_EQ(kept,
              "label ff123456 material mica solid 0 preedit 0 compact 0 padding 0,0 surface "
              "radius=4");
    const std::string plain = style("");
    read_candidate_style_json(plain.size(), plain.data(), records);
    EXPECT_EQ(settings(records), kept);
    // No bytes and a null pointer: the reader has to return without touching the data or the
    // records.
    read_candidate_style_json(0, nullptr, records);
    EXPECT_EQ(settings(records), kept);
}

}  // namespace
}  // namespace Tesselink::Linux
