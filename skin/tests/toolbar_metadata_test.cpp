/*
 * Checks how a skin's JSON customization document becomes a ToolbarMetadata. Builders produce a
 * valid document of each layout and version, a case edits one member, and the dumped text is
 * parsed and compared as a whole with an expected value. Version 2 is strict: a fault in a
 * required part yields empty metadata. Version 1 is lenient: a faulty part is dropped and the rest
 * is kept. toolbar_metadata accepts both versions, while toolbar_metadata_v1 accepts only the
 * older one.
 */
#include "skin/toolbar_metadata.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "skin/tests/support/toolbar_customization_json.h"

namespace Tesselink::StaticSkin {
namespace {

using Json = nlohmann::json;

// The smallest valid version 2 document. The item lists become masks: 0, 1, 2 and 9 give 0x207, 0
// and 9 give 0x201.
Json flow_document() {
    return Json{{"schema", "tesselink.toolbar-customization"},
                {"version", 2},
                {"editable", true},
                {"allowLayout", true},
                {"allowColor", false},
                {"allowedItems", {0, 1, 2, 9}},
                {"defaultItems", {0, 9}},
                {"layout", "flow"}};
}

// Works on a copy and adds the members that both versions use to describe a stage, so the two
// documents share one set of expected values.
Json stage_members(Json document) {
    document["iconColor"] = "#3b78dd";
    document["stageWidth"] = 300;
    document["stageHeight"] = 200;
    document["buttonWidth"] = 24;
    // A double on purpose: a whole number written with a fraction point has to be read as an
    // integer.
    document["buttonHeight"] = 24.0;
    document["columns"] = 4;
    document["verticalColumns"] = 2;
    document["gapX"] = 3;
    document["gapY"] = 4;
    document["padding"] = 5;
    // 64 is the largest gap used here; a case below shows that 65 is refused.
    document["stageGap"] = 64;
    document["horizontalPlacement"] = "below";
    document["backplates"] =
        Json::array({Json{{"controlId", 38}, {"decorationId", 100}, {"resourceId", 7}},
                     Json{{"controlId", 54}, {"decorationId", 65535}, {"resourceId", 999}}});
    return document;
}

Json stage_document() {
    Json document = stage_members(flow_document());
    document["layout"] = "stage";
    return document;
}

// Has no editable flag, layout or allowed items, which belong to version 2. The default items 1
// and 2 give the mask 0x6.
Json v1_document() {
    Json document = stage_members(Json{{"schema", "tesselink.toolbar-customization"}});
    document["version"] = 1;
    document["defaultItems"] = {1, 2};
    return document;
}

ToolbarStage want_stage() {
    ToolbarStage stage;
    stage.stage_width = 300;
    stage.stage_height = 200;
    stage.button_width = 24;
    stage.button_height = 24;
    stage.gap_x = 3;
    stage.gap_y = 4;
    stage.padding = 5;
    stage.stage_gap = 64;
    stage.columns = 4;
    stage.vertical_columns = 2;
    // The number that the placement text "below" is read as.
    stage.placement = 1;
    return stage;
}

const std::vector<ToolbarBackplate> kWantBackplates = {{38, 100, 7}, {54, 65535, 999}};

// The counterpart of flow_document(). Members left untouched have to keep their defaults, since
// whole values are compared.
ToolbarMetadata want_flow() {
    ToolbarMetadata want;
    want.editable = true;
    want.allow_layout = true;
    want.allowed_items = 0x207;
    want.default_items = 0x201;
    want.layout = kToolbarLayoutFlow;
    return want;
}

// Pads a compact document with spaces after its opening brace to `size` bytes.
std::string padded(const Json& document, std::size_t size) {
    std::string text = document.dump();
    // JSON ignores spaces between tokens, so only the length changes. `size` must not be smaller
    // than the compact text, because the subtraction is unsigned and would wrap to a huge count.
    text.insert(1, size - text.size(), ' ');
    return text;
}

std::string nested_arrays(int depth) {
    Json document = flow_document();
    std::string text = document.dump();
    // The closing brace is taken off, a member with the brackets is appended and the brace is put
    // back. The arrays lie inside the root object, which is not counted in `depth`. The reader
    // does not know the member and ignores it, so only the depth matters.
    text.pop_back();
    text += ",\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    return text;
}

TEST(ToolbarMetadata, ReadsVersionTwoDocuments) {
    using Edit = std::function<void(Json&)>;
    struct Case {
        const char* name;
        Edit edit;
        std::function<void(ToolbarMetadata&)> want;  // applied to want_flow(); null: empty
    };
    const auto same = [](ToolbarMetadata&) {};
    // Errors weigh differently. A bad glyph number or a missing permission empties the whole
    // result, whereas a malformed icon colour is ignored in a flow layout, which does not need
    // one. Glyph numbers 1 and 999 are accepted, 0 and 1000 are not.
    const Case cases[] = {
        {"flow", [](Json&) {}, same},
        {"version 2.0", [](Json& d) { d["version"] = 2.0; }, same},
        {"version 3", [](Json& d) { d["version"] = 3; }, nullptr},
        {"version 1.5", [](Json& d) { d["version"] = 1.5; }, nullptr},
        {"version as text", [](Json& d) { d["version"] = "2"; }, nullptr},
        {"no version", [](Json& d) { d.erase("version"); }, nullptr},
        {"another schema", [](Json& d) { d["schema"] = "tesselink.toolbar"; }, nullptr},
        {"editable false", [](Json& d) { d["editable"] = false; }, nullptr},
        {"editable as number", [](Json& d) { d["editable"] = 1; }, nullptr},
        {"no allowColor", [](Json& d) { d.erase("allowColor"); }, nullptr},
        {"no allowLayout", [](Json& d) { d.erase("allowLayout"); }, nullptr},
        {"allowed items hold 3",
         [](Json& d) {
             d["allowedItems"] = {0, 3};
         },
         nullptr},
        {"allowed items repeat",
         [](Json& d) {
             d["allowedItems"] = {0, 1, 1};
         },
         nullptr},
        {"eleven allowed items",
         [](Json& d) { d["allowedItems"] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 10}; }, nullptr},
        {"allowed item 11",
         [](Json& d) {
             d["allowedItems"] = {0, 11};
         },
         nullptr},
        {"allowed item 1.5",
         [](Json& d) {
             d["allowedItems"] = {0, 1.5};
         },
         nullptr},
        {"allowed item as text", [](Json& d) { d["allowedItems"] = {"0"}; }, nullptr},
        {"allowed items not a list", [](Json& d) { d["allowedItems"] = 7; }, nullptr},
        {"no default items", [](Json& d) { d.erase("defaultItems"); }, nullptr},
        {"a default outside the allowed",
         [](Json& d) {
             d["allowedItems"] = {0, 1};
             d["defaultItems"] = {5};
         },
         nullptr},
        {"empty default items", [](Json& d) { d["defaultItems"] = Json::array(); },
         [](ToolbarMetadata& w) { w.default_items = 0; }},
        {"ten allowed items as whole doubles",
         [](Json& d) { d["allowedItems"] = {0.0, 1, 2, 4, 5, 6, 7, 8, 9, 10}; },
         [](ToolbarMetadata& w) { w.allowed_items = 0x7F7; }},
        {"no layout", [](Json& d) { d.erase("layout"); }, nullptr},
        {"another layout", [](Json& d) { d["layout"] = "grid"; }, nullptr},
        {"glyphs",
         [](Json& d) {
             d["glyphs"] = {{"voice", 81}, {"fullWidth", 999}, {"wubi", 1}};
         },
         [](ToolbarMetadata& w) {
             w.voice_glyph = 81;
             w.full_width_glyph = 999;
             w.wubi_glyph = 1;
         }},
        {"glyph voice 0",
         [](Json& d) {
             d["glyphs"] = {{"voice", 0}};
         },
         nullptr},
        {"glyph wubi 1000",
         [](Json& d) {
             d["glyphs"] = {{"wubi", 1000}};
         },
         nullptr},
        {"glyph as text",
         [](Json& d) {
             d["glyphs"] = {{"fullWidth", "81"}};
         },
         nullptr},
        {"glyphs with an unknown key only",
         [](Json& d) {
             d["glyphs"] = {{"mouse", 0}};
         },
         same},
        {"glyphs as a number", [](Json& d) { d["glyphs"] = 5; }, nullptr},
        {"icon colour", [](Json& d) { d["iconColor"] = "#3b78dd"; },
         [](ToolbarMetadata& w) {
             w.icon_color_text = "#3b78dd";
             w.icon_color = 0x3B78DD;
         }},
        {"upper-case icon colour", [](Json& d) { d["iconColor"] = "#ABCDEF"; },
         [](ToolbarMetadata& w) {
             w.icon_color_text = "#ABCDEF";
             w.icon_color = 0xABCDEF;
         }},
        {"six-character icon colour", [](Json& d) { d["iconColor"] = "3b78dd"; }, same},
        {"seven characters without #", [](Json& d) { d["iconColor"] = "x3b78dd"; }, same},
        {"icon colour with a bad digit", [](Json& d) { d["iconColor"] = "#3b78dg"; }, same},
        {"icon colour as number", [](Json& d) { d["iconColor"] = 0x3B78DD; }, same},
        {"root not an object", [](Json& d) { d = Json::array({d}); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = flow_document();
        c.edit(document);
        ToolbarMetadata want;
        // An empty function stands for refusal, and the expected value then stays
        // default-constructed. Otherwise the case adjusts the values of the unedited flow
        // document.
        if (c.want) {
            want = want_flow();
            c.want(want);
        }
        EXPECT_EQ(toolbar_metadata(document.dump()), want);
    }
}

TEST(ToolbarMetadata, BoundsTheDocumentsSizeAndDepth) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Each limit is tested on both sides: 32,768 bytes are 32 KiB and pass, one more does not; 64
    // nested arrays pass, 65 do not. The last two texts show that what was read before a syntax
    // error is not kept.
    const Case cases[] = {
        {"0 bytes", "", false},
        {"32,768 bytes", padded(flow_document(), 32768), true},
        {"32,769 bytes", padded(flow_document(), 32769), false},
        {"64 nested arrays", nested_arrays(64), true},
        {"65 nested arrays", nested_arrays(65), false},
        {"malformed", flow_document().dump() + ",", false},
        {"cut short", flow_document().dump().substr(0, 40), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolbarMetadata got = toolbar_metadata(c.text);
        EXPECT_EQ(got, c.accepted ? want_flow() : ToolbarMetadata{});
    }
    // The older entry point has the same size limit. Here the larger text is refused, although its
    // content is valid.
    EXPECT_EQ(toolbar_metadata_v1(padded(v1_document(), 32769)), ToolbarMetadata{});
    EXPECT_TRUE(toolbar_metadata_v1(padded(v1_document(), 32768)).stage);
}

TEST(ToolbarMetadata, ReadsStripGeometry) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool accepted;
    };
    // Margins must leave at least one pixel: 16 + 16 uses up a width of 32, 15 + 16 leaves one.
    // For the vertical strip, 100 + 124 uses up the height of 224. A fault in either strip refuses
    // the whole document, even if the other one is fine.
    const Case cases[] = {
        {"both strips", [](Json&) {}, true},
        {"left + right = width",
         [](Json& d) {
             d["horizontal"]["width"] = 32;
             d["horizontal"]["left"] = 16;
             d["horizontal"]["right"] = 16;
         },
         false},
        {"left + right one below width",
         [](Json& d) {
             d["horizontal"]["width"] = 32;
             d["horizontal"]["left"] = 15;
             d["horizontal"]["right"] = 16;
         },
         true},
        {"top + bottom = height",
         [](Json& d) {
             d["vertical"]["top"] = 100;
             d["vertical"]["bottom"] = 124;
         },
         false},
        {"no vertical strip", [](Json& d) { d.erase("vertical"); }, false},
        {"strip not an object", [](Json& d) { d["horizontal"] = 1; }, false},
        {"missing gap", [](Json& d) { d["horizontal"].erase("gap"); }, false},
        {"resource 0", [](Json& d) { d["horizontal"]["resourceId"] = 0; }, false},
        {"resource 1000", [](Json& d) { d["horizontal"]["resourceId"] = 1000; }, false},
        {"button 15", [](Json& d) { d["vertical"]["buttonWidth"] = 15; }, false},
        {"button 65", [](Json& d) { d["vertical"]["buttonHeight"] = 65; }, false},
        {"width 1025", [](Json& d) { d["horizontal"]["width"] = 1025; }, false},
        {"width as text", [](Json& d) { d["horizontal"]["width"] = "224"; }, false},
        {"gap as boolean", [](Json& d) { d["horizontal"]["gap"] = true; }, false},
        {"width 224.0", [](Json& d) { d["horizontal"]["width"] = 224.0; }, true},
        {"width 224.5", [](Json& d) { d["horizontal"]["width"] = 224.5; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = flow_document();
        document["layout"] = "strip";
        document["horizontal"] = Skin::Fixtures::toolbar_strip_json(61, 224, 32);
        document["vertical"] = Skin::Fixtures::toolbar_strip_json(886, 32, 224);
        c.edit(document);
        const ToolbarMetadata got = toolbar_metadata(document.dump());
        // Editable is true in the document before the edit and false in empty metadata, so it
        // tells the two outcomes apart.
        EXPECT_EQ(got.editable, c.accepted);
        if (c.accepted) {
            EXPECT_EQ(got.layout, kToolbarLayoutStrip);
            // Both are optionals, so the test has to stop here before it dereferences an empty
            // one.
            ASSERT_TRUE(got.horizontal && got.vertical);
            EXPECT_EQ(got.horizontal->resource_id, 61);
            // The ids differ between the strips, which would reveal that they had been swapped.
            EXPECT_EQ(got.vertical->resource_id, 886);
        } else {
            EXPECT_EQ(got, ToolbarMetadata{});
        }
    }
}

TEST(ToolbarMetadata, ReadsStages) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool accepted;
        std::vector<ToolbarBackplate> backplates;
    };
    // Makes one backplate. Most cases append it to the two valid ones, so control 38 and
    // decoration 100 are already taken and a repeat of either can be tested alone.
    const auto plate = [](int control, int decoration, int resource) {
        return Json{{"controlId", control}, {"decorationId", decoration}, {"resourceId", resource}};
    };
    // In version 2 a stage needs its icon colour and its list of backplates, though the list may
    // be empty. One bad entry refuses the document and is not merely skipped. This is where
    // version 1 behaves differently.
    const Case cases[] = {
        {"stage with two backplates", [](Json&) {}, true, kWantBackplates},
        {"empty backplates", [](Json& d) { d["backplates"] = Json::array(); }, true, {}},
        {"no icon colour", [](Json& d) { d.erase("iconColor"); }, false, {}},
        {"bad icon colour", [](Json& d) { d["iconColor"] = "#12345"; }, false, {}},
        {"placement left", [](Json& d) { d["horizontalPlacement"] = "left"; }, false, {}},
        {"no backplates", [](Json& d) { d.erase("backplates"); }, false, {}},
        {"backplate 42", [&](Json& d) { d["backplates"].push_back(plate(42, 101, 1)); }, false, {}},
        {"backplate 49", [&](Json& d) { d["backplates"].push_back(plate(49, 101, 1)); }, false, {}},
        {"backplate 55", [&](Json& d) { d["backplates"].push_back(plate(55, 101, 1)); }, false, {}},
        {"repeated control",
         [&](Json& d) { d["backplates"].push_back(plate(38, 101, 1)); },
         false,
         {}},
        {"repeated decoration",
         [&](Json& d) { d["backplates"].push_back(plate(39, 100, 1)); },
         false,
         {}},
        {"decoration 99", [&](Json& d) { d["backplates"].push_back(plate(39, 99, 1)); }, false, {}},
        {"backplate not an object", [](Json& d) { d["backplates"].push_back(7); }, false, {}},
        {"twelve backplates",
         [&](Json& d) {
             d["backplates"] = Json::array();
             for (int i = 0; i < 12; ++i) d["backplates"].push_back(plate(38 + i, 200 + i, 1));
         },
         false,
         {}},
        {"columns 12", [](Json& d) { d["columns"] = 12; }, false, {}},
        {"stage gap 65", [](Json& d) { d["stageGap"] = 65; }, false, {}},
        {"no padding", [](Json& d) { d.erase("padding"); }, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = stage_document();
        c.edit(document);
        const ToolbarMetadata got = toolbar_metadata(document.dump());
        if (!c.accepted) {
            EXPECT_EQ(got, ToolbarMetadata{});
            continue;
        }
        // A stage document is the flow document with a stage on top, so the permissions and item
        // masks are expected unchanged.
        ToolbarMetadata want = want_flow();
        want.layout = kToolbarLayoutStage;
        want.stage = want_stage();
        want.backplates = c.backplates;
        want.icon_color_text = "#3b78dd";
        want.icon_color = 0x3B78DD;
        EXPECT_EQ(got, want);
    }
}

TEST(ToolbarMetadata, ReadsVersionOneDocuments) {
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        std::function<void(ToolbarMetadata&)> want;
    };
    const auto full = [](ToolbarMetadata&) {};
    // Parts fail on their own here. A bad item list loses only the items, and a bad backplate or
    // stage size loses the stage together with all backplates but keeps the colour. Without a
    // colour the stage goes too, while the default items stay.
    const Case cases[] = {
        {"stage", [](Json&) {}, full},
        {"version 1.0", [](Json& d) { d["version"] = 1.0; }, full},
        {"default items holding 3",
         [](Json& d) {
             d["defaultItems"] = {0, 3};
         },
         [](ToolbarMetadata& w) { w.default_items.reset(); }},
        {"no icon colour: no stage, the items stay", [](Json& d) { d.erase("iconColor"); },
         [](ToolbarMetadata& w) {
             w.icon_color.reset();
             w.icon_color_text.clear();
             w.stage.reset();
             w.backplates.clear();
         }},
        {"a bad backplate: no stage and no backplates",
         [](Json& d) {
             d["backplates"].push_back(
                 Json{{"controlId", 42}, {"decorationId", 300}, {"resourceId", 1}});
         },
         [](ToolbarMetadata& w) {
             w.stage.reset();
             w.backplates.clear();
         }},
        {"stage width 0", [](Json& d) { d["stageWidth"] = 0; },
         [](ToolbarMetadata& w) {
             w.stage.reset();
             w.backplates.clear();
         }},
        {"version 2 members are not read",
         [](Json& d) {
             d["editable"] = true;
             d["allowLayout"] = true;
             d["allowedItems"] = {0};
             d["layout"] = "flow";
             d["glyphs"] = {{"voice", 5}};
         },
         full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = v1_document();
        c.edit(document);
        // Starts from what the unedited version 1 document gives; the case then takes away what
        // its edit should cost.
        ToolbarMetadata want;
        want.default_items = 0x6;
        want.icon_color_text = "#3b78dd";
        want.icon_color = 0x3B78DD;
        want.stage = want_stage();
        want.backplates = kWantBackplates;
        c.want(want);
        EXPECT_EQ(toolbar_metadata_v1(document.dump()), want);
        // The general entry point has to recognise version 1 and give the same result.
        EXPECT_EQ(toolbar_metadata(document.dump()), want);
    }

    Json version_two = v1_document();
    // Only the number changes, so the refusal is due to the version and not to the members.
    version_two["version"] = 2;
    EXPECT_EQ(toolbar_metadata_v1(version_two.dump()), ToolbarMetadata{});
    Json no_schema = v1_document();
    no_schema.erase("schema");
    EXPECT_EQ(toolbar_metadata_v1(no_schema.dump()), ToolbarMetadata{});
    EXPECT_EQ(toolbar_metadata_v1(""), ToolbarMetadata{});
    // Valid JSON whose root is a list, not an object.
    EXPECT_EQ(toolbar_metadata_v1("[1]"), ToolbarMetadata{});
}

TEST(ToolbarMetadata, ReadsTheDefaultSkinsDocument) {
    // A complete strip document with every item that can be allowed and all three glyphs, to check
    // that the parts are read together as they are alone.
    const Json document{{"schema", "tesselink.toolbar-customization"},
                        {"version", 2},
                        {"editable", true},
                        {"allowLayout", true},
                        {"allowColor", true},
                        {"allowedItems", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}},
                        {"defaultItems", {0, 1, 2, 9, 10}},
                        {"layout", "strip"},
                        {"horizontal", Skin::Fixtures::toolbar_strip_json(61, 224, 32)},
                        {"vertical", Skin::Fixtures::toolbar_strip_json(886, 32, 224)},
                        {"glyphs", {{"voice", 81}, {"fullWidth", 882}, {"wubi", 883}}}};
    ToolbarMetadata want;
    want.editable = true;
    want.allow_layout = true;
    want.allow_color = true;
    want.allowed_items = 0x7F7;
    // Items 0, 1, 2, 9 and 10 are 1 + 2 + 4 + 512 + 1024 = 1543, or 0x607.
    want.default_items = 0x607;
    want.layout = kToolbarLayoutStrip;
    // Filled by position, so the numbers follow the order in which the struct declares its fields;
    // a field added in the middle would shift them.
    want.horizontal = ToolbarStripGeometry{61, 224, 32, 20, 20, 6, 6, 6, 6, 7};
    want.vertical = ToolbarStripGeometry{886, 32, 224, 20, 20, 6, 6, 6, 6, 7};
    want.voice_glyph = 81;
    want.full_width_glyph = 882;
    want.wubi_glyph = 883;
    // Dumped with an indent of 2, so line breaks and spaces between the tokens are read as well.
    EXPECT_EQ(toolbar_metadata(document.dump(2)), want);
}

}  // namespace
}  // namespace Tesselink::StaticSkin
