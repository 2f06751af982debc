/*
 * Checks how parsed skin records become the measurements, colours, fonts and image slots that a
 * candidate window is laid out with. Small builders make style elements and placed images by hand,
 * giving most fields different numbers so that a swapped or dropped field shows up in the result.
 * The tests go from colour helpers to whole ordinary layouts, then to schema settings, item images
 * and split layouts, where composition and candidates have separate images. The last test starts
 * from resource bytes instead: these are parsed into the records first, and the metrics are then
 * built from the records alone.
 */
#include "skin/candidate_layout_metrics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/tests/support/candidate_record_writer.h"

namespace Tesselink::Linux {
namespace {

// Margins in record order: top, bottom, left, right.
struct RecordMargins {
    std::uint16_t top = 0, bottom = 0, left = 0, right = 0;
};

// Builds a text element of kind 1. The id and type are written both to the element and to its
// inner text value, so the same builder can fill an element list or, through its text member, the
// text lists of a split record.
UI::CandidateStyleValue text(std::uint16_t id, std::uint16_t type, std::int32_t size,
                             std::uint32_t colour = 0, RecordMargins margins = {}) {
    UI::CandidateStyleValue value;
    value.id = id;
    value.type = type;
    value.kind = 1;
    value.text.valid = true;
    value.text.id = id;
    value.text.type = type;
    value.text.margin_top = margins.top;
    value.text.margin_bottom = margins.bottom;
    value.text.margin_left = margins.left;
    value.text.margin_right = margins.right;
    // The family name encodes the type, which lets a test see which element a style came from. The
    // digit is '0' plus the type, so type 6 gives F6, while type 20 gives 48 + 20 = 68, the letter
    // D, hence FD in the expectations below.
    value.text.label = {true,     u"F" + std::u16string(1, static_cast<char16_t>(u'0' + type)),
                        u"L",     size,
                        size + 1, 1,
                        colour};
    return value;
}

// The kind is a parameter because kinds 2 and 3 both fill an image slot but differ in
// from_image_element. In the rectangle the second number is x and the third is y. The height of
// 60000 does not fit a signed 16-bit number, so it must be carried through as unsigned.
UI::CandidateStyleValue image(std::uint16_t id, int kind, std::int32_t image_id,
                              std::uint32_t colour) {
    UI::CandidateStyleValue value;
    value.id = id;
    value.kind = kind;
    value.image = {true, {7, -4, 5, 300, 60000}, image_id, colour, u""};
    return value;
}

// A button of kind 4 has three images with consecutive ids. With first = 80 they are 80, 81 and
// 82, so checking the first and third ids is enough to notice a mix-up in their order.
UI::CandidateStyleValue button(std::uint16_t id, std::int32_t first) {
    UI::CandidateStyleValue value;
    value.id = id;
    value.kind = 4;
    value.button = {true, {1, 2, 3, 4, 5}, {first, first + 1, first + 2}, 9, u""};
    return value;
}

// Slices are 1 to 4 and margins 5 to 8, so an edge that lands in the wrong place is visible. The
// final true marks the image as placed; without it, no background or width is reported.
ControlImage placed(std::int32_t width, std::uint32_t mode = 1) {
    return {width, 20, mode, 1, 2, 3, 4, 5, 6, 7, 8, true};
}

TEST(CandidateLayoutMetrics, ColourConversions) {
    struct Case {
        std::uint32_t in, argb, swapped;
    };
    // Two rules are told apart here. to_argb exchanges red and blue for each input and fills a
    // zero alpha byte with FF, so 0x000000FF becomes 0xFFFF0000. swap_red_blue leaves alpha as it
    // is and returns values up to 0xFFFF unchanged; 0x10000 is the first one it swaps, giving 1.
    const Case cases[] = {
        {0x000000FF, 0xFFFF0000, 0x000000FF},  // small values are not swapped
        {0x00FFFF, 0xFFFFFF00, 0x00FFFF},     {0x10000, 0xFF000001, 0x00000001},
        {0x11223344, 0x11443322, 0x11443322}, {0x00112233, 0xFF332211, 0x00332211},
        {0x80FF0000, 0x800000FF, 0x800000FF}, {0, 0xFF000000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.in);
        EXPECT_EQ(to_argb(c.in), c.argb);
        EXPECT_EQ(swap_red_blue(c.in), c.swapped);
    }
    // Evaluated at compile time, so swap_red_blue has to stay constexpr. The value is the highest
    // one that is returned unswapped.
    static_assert(swap_red_blue(0xFFFF) == 0xFFFF);
    // Colours written as text are already in alpha, red, green, blue order and are not swapped.
    // Six digits get alpha FF, eight digits bring their own. A missing '#', five digits or a
    // character that is not hexadecimal gives no value.
    EXPECT_EQ(surface_colour_argb(u"#a0B0c0"), 0xFFA0B0C0u);
    EXPECT_EQ(surface_colour_argb(u"#01a0B0c0"), 0x01A0B0C0u);
    EXPECT_EQ(surface_colour_argb(u"#a0B0c"), std::nullopt);
    EXPECT_EQ(surface_colour_argb(u"a0B0c0ff"), std::nullopt);
    EXPECT_EQ(surface_colour_argb(u"#a0B0cx"), std::nullopt);
}

TEST(CandidateLayoutMetrics, Background) {
    struct Case {
        const char* name;
        bool layout_valid;
        std::uint32_t background_id;
        bool vertical;
        std::int32_t want_id;
        bool has_background;
        std::int32_t width;
    };
    // Only the low 16 bits of the id count: 0xFFFF0000 has zero there and falls back to the
    // default slot, and 0x10029 becomes 0x29, which is 41. The default slot is 9 for horizontal
    // and 10 for vertical layouts. An id with no placed image is still reported, with no
    // background and width 0.
    const Case cases[] = {
        {"invalid layout takes slot 9", false, 40, false, 9, true, 90},
        {"invalid vertical layout takes slot 10", false, 40, true, 10, true, 100},
        {"zero id takes the default slot", true, 0xFFFF0000, false, 9, true, 90},
        {"id 11 from its slot", true, 11, false, 11, false, 0},
        {"id 40 without an extra control", true, 40, false, 40, false, 0},
        {"id 41 from extra controls", true, 0x10029, true, 41, true, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Skin::CandidateRecords records;
        // Each control has its own width, so the width in the result tells which control was
        // chosen. Control 10 is also the only one with mode 0, which is why the mode flag is
        // expected to be false just for width 100.
        records.controls[9] = placed(90);
        records.controls[10] = placed(100, 0);
        records.controls[11] = {};  // not placed
        records.extra_controls[41] = placed(41);
        // Both layouts get the same header, so a row behaves alike whichever of them the vertical
        // flag selects.
        for (auto& layout : records.layouts) {
            layout.valid = c.layout_valid;
            layout.header.background_id = c.background_id;
            layout.header.cursor_colour = 0x00332211;
        }
        records.ordinary_label_colour = 0xFF445566;
        const auto metrics = make_layout_metrics(records, c.vertical);
        EXPECT_EQ(metrics.background_id, c.want_id);
        EXPECT_EQ(metrics.has_background, c.has_background);
        EXPECT_EQ(metrics.background_width, c.width);
        if (c.has_background) {
            EXPECT_EQ(metrics.background_slices, (UI::Edges{1, 2, 3, 4}));
            EXPECT_EQ(metrics.background_margins, (UI::Edges{5, 6, 7, 8}));
            EXPECT_EQ(metrics.background_mode_flag, c.width != 100);
        }
        // An invalid layout leaves its header colours at plain 0. A valid one converts them, so
        // even an unset text colour becomes opaque black, 0xFF000000. The label colour belongs to
        // the records and not to the layout, and arrives in both cases.
        EXPECT_EQ(metrics.cursor_colour, c.layout_valid ? 0xFF112233u : 0u);
        EXPECT_EQ(metrics.selected_text_colour, c.layout_valid ? 0xFF000000u : 0u);
        EXPECT_EQ(metrics.label_colour, 0xFF445566u);
        EXPECT_EQ(metrics.preset_value, 24);
        EXPECT_FALSE(metrics.split_composition);
    }
}

TEST(CandidateLayoutMetrics, TextStylesByType) {
    struct Case {
        const char* name;
        std::vector<UI::CandidateStyleValue> elements;
        std::u16string composition, candidate;
    };
    // Type 7 would normally supply the composition style. With its label reset it must be passed
    // over, and type 9 beside it supplies neither style, so both families stay empty.
    auto invalid_label = text(1, 7, 30);
    invalid_label.text.label = {};
    // Types 7 and 20 give the composition style and type 8 the candidate style, while type 6
    // stands in for whichever is missing. Type 6 comes first in these lists and still loses to the
    // specific type, so the choice goes by type and not by position.
    const Case cases[] = {
        {"6 then 7", {text(1, 6, 10), text(2, 7, 11)}, u"F7", u"F6"},
        {"20 before 6", {text(1, 6, 10), text(2, 20, 11)}, u"FD", u"F6"},
        {"8 before 6", {text(1, 6, 10), text(2, 8, 11)}, u"F6", u"F8"},
        {"invalid label skipped", {invalid_label, text(2, 9, 11)}, u"", u""},
        {"none", {}, u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Skin::CandidateRecords records;
        records.layouts[0].valid = true;
        records.layouts[0].elements = c.elements;
        const auto metrics = make_layout_metrics(records, false);
        EXPECT_EQ(metrics.composition_style.family, c.composition);
        EXPECT_EQ(metrics.candidate_style.family, c.candidate);
    }
    // The vertical layout is read from index 1. Its first colour, 0x000000FF, has no alpha and
    // becomes opaque 0xFFFF0000; the second keeps its alpha of 7F, and swapping red and blue does
    // not change pure green.
    Skin::CandidateRecords records;
    records.layouts[1].elements = {text(1, 7, 12, 0x000000FF), text(2, 8, 14, 0x7F00FF00)};
    const auto metrics = make_layout_metrics(records, true);
    EXPECT_EQ(metrics.composition_style, (UI::CandidateFontStyle{u"F7", u"L", 12, 13, true}));
    EXPECT_EQ(metrics.composition_text_colour, 0xFFFF0000u);
    EXPECT_EQ(metrics.candidate_text_colour, 0x7F00FF00u);
    // A label marked invalid yields a default style even though its other fields are filled in.
    EXPECT_EQ(label_text_style({false, u"A", u"B", 3, 4, 1, 5}), UI::CandidateFontStyle{});
}

TEST(CandidateLayoutMetrics, MarginsComeOnlyFromTheirElementIds) {
    // The record's top, bottom, left, right become left, top, right, bottom.
    Skin::CandidateRecords records;
    // Composition margins need id 3 together with type 7, so the element with id 5 is ignored
    // although it comes first and has the same type. Candidate margins need id 4 together with
    // type 8, which the third element fails.
    records.layouts[0].elements = {text(5, 7, 10, 0, {9, 9, 9, 9}), text(3, 7, 10, 0, {1, 2, 3, 4}),
                                   text(4, 6, 10, 0, {8, 8, 8, 8})};
    auto metrics = make_layout_metrics(records, false);
    EXPECT_TRUE(metrics.has_composition_margins);
    EXPECT_EQ(metrics.composition_margins, (UI::Edges{3, 1, 4, 2}));
    EXPECT_FALSE(metrics.has_candidate_margins);  // id 4 but type 6
    // Adding the matching type is enough, even behind the rejected element with the same id. Top
    // 5, bottom 6, left 7, right 8 come out as 7, 5, 8, 6.
    records.layouts[0].elements.push_back(text(4, 8, 10, 0, {5, 6, 7, 8}));
    metrics = make_layout_metrics(records, false);
    EXPECT_EQ(metrics.candidate_margins, (UI::Edges{7, 5, 8, 6}));
}

TEST(CandidateLayoutMetrics, SchemaSettings) {
    struct Case {
        const char* name;
        bool fixed5;
        std::int32_t sixth;
        bool fixed93;
        std::int32_t value;
        std::int32_t want_control, want_selection;
    };
    // The sixth value is taken as a control id from 1 to 999, except 7 and 8, which give 0 like
    // the values outside that range. The selection value is kept from 0 to 1024, and both 5000 and
    // -1 end up as 1024. Without the record each setting is 0.
    const Case cases[] = {
        {"sixth value 7", true, 7, true, 5000, 0, 1024},
        {"sixth value 8", true, 8, true, 1024, 0, 1024},
        {"sixth value 999", true, 999, true, -1, 999, 1024},
        {"sixth value 1000", true, 1000, true, 12, 0, 12},
        {"sixth value 0", true, 0, true, 0, 0, 0},
        {"sixth value 1", true, 1, false, 50, 1, 0},
        {"both absent", false, 5, false, 50, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Skin::CandidateRecords records;
        records.fixed5.present = c.fixed5;
        records.fixed5.values[5] = c.sixth;
        records.fixed93 = {c.fixed93, 0x00112233, c.value, 0};
        UI::CandidateLayoutMetrics metrics;
        // Starting from 77 proves that a missing record resets the selection value to 0 instead of
        // leaving the old one.
        metrics.selection_value = 77;
        apply_schema_settings(metrics, records);
        EXPECT_EQ(metrics.fixed_control_id, c.want_control);
        EXPECT_EQ(metrics.selection_value, c.want_selection);
        EXPECT_EQ(metrics.selected_background_colour, c.fixed93 ? 0x00332211u : 0u);
    }

    // Padding is tied to solid_selected_background, whereas the page button flag is passed on
    // regardless. The same metrics are used for both calls, so the second shows the padding
    // arriving once the flag is set.
    Skin::CandidateRecords records;
    records.padding_x = 8;
    records.padding_y = 3;
    records.page_buttons_in_preedit = true;
    UI::CandidateLayoutMetrics metrics;
    apply_schema_settings(metrics, records);
    EXPECT_EQ(metrics.padding_x, 0);  // only a solid selected background takes paddings
    EXPECT_TRUE(metrics.page_buttons_in_preedit);
    EXPECT_FALSE(metrics.compact_single_line);
    records.solid_selected_background = true;
    apply_schema_settings(metrics, records);
    EXPECT_EQ(metrics.padding_x, 8);
    EXPECT_EQ(metrics.padding_y, 3);
}

TEST(CandidateLayoutMetrics, Surface) {
    using Surface = std::map<std::u16string, Skin::SurfaceValue>;
    // The surface is all or nothing: the four entries must each be present, have the right type
    // and hold an acceptable value. One bad entry clears the whole surface, including the colours
    // that could be read.
    const Surface valid{{u"color", u"#102030"},
                        {u"borderColor", u"#80405060"},
                        {u"selectedColor", u"#AABBCC"},
                        {u"radius", 32.0}};
    struct Case {
        const char* name;
        Surface surface;
        bool has;
    };
    // Replaces one entry in a copy of the valid surface, so a failing case has exactly one cause.
    auto with = [&](const char16_t* name, Skin::SurfaceValue value) {
        Surface s = valid;
        s[name] = std::move(value);
        return s;
    };
    auto without = [&](const char16_t* name) {
        Surface s = valid;
        s.erase(name);
        return s;
    };
    const Case cases[] = {
        {"valid", valid, true},
        {"radius 32.5", with(u"radius", 32.5), false},
        {"radius -1", with(u"radius", -1.0), false},
        {"radius as text", with(u"radius", u"8"), false},
        {"colour as a number", with(u"color", 1.0), false},
        {"border of six characters", with(u"borderColor", u"#10203"), false},
        {"selected colour missing", without(u"selectedColor"), false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Skin::CandidateRecords records;
        records.surface = c.surface;
        UI::CandidateLayoutMetrics metrics;
        // A leftover colour of 1 must be overwritten with 0 when the surface is refused; otherwise
        // metrics that are used again would keep a colour from an earlier skin.
        metrics.surface_colour = 1;
        apply_schema_settings(metrics, records);
        EXPECT_EQ(metrics.has_surface, c.has);
        EXPECT_EQ(metrics.surface_colour, c.has ? 0xFF102030u : 0u);
        EXPECT_EQ(metrics.surface_border_colour, c.has ? 0x80405060u : 0u);
        EXPECT_EQ(metrics.surface_selected_colour, c.has ? 0xFFAABBCCu : 0u);
        EXPECT_EQ(metrics.surface_radius, c.has ? 32 : 0);
    }
}

TEST(CandidateLayoutMetrics, ItemImages) {
    UI::CandidateStyleValue item;
    item.id = 6;
    item.kind = 5;
    item.item = {true, {3, -1, -2, 65535, 4}, 70};
    UI::CandidateStyleValue sliced;
    sliced.id = 2;
    sliced.kind = 6;
    sliced.sliced = {true, {1, 2, 3, 4, 5, 0, 6, 7, 8, 9}, 71, 0x00112233};
    // Just one sliced image is kept, and the later element wins. Its id of 72 and its mode of 0
    // make it recognisable in the result.
    UI::CandidateStyleValue later_sliced = sliced;
    later_sliced.sliced.image_id = 72;
    later_sliced.sliced.slices.mode = 0;
    UI::CandidateStyleValue none;
    none.id = 1;  // kind 0 leaves the slot alone
    // Order matters here: the button follows an image with the same id and takes over its slot,
    // and the element of kind 0 after it must not clear that slot. The image with id 9 matches
    // neither slot 0 nor slot 1 and leaves no trace.
    const auto images =
        collect_item_images({item, image(1, 2, 60, 0x00ABCDEF), button(1, 80), none, sliced,
                             later_sliced, image(0, 3, 61, 0xFF), image(9, 2, 62, 0)});
    ASSERT_EQ(images.items.size(), 1u);
    // Positions are signed and sizes unsigned, so x stays -1 while a width of 65535 does not turn
    // into -1.
    EXPECT_EQ(images.items[0].x, -1);
    EXPECT_EQ(images.items[0].width, 65535);
    EXPECT_EQ(images.items[0].image_id, 70);
    EXPECT_EQ(images.items[0].id, 6);
    // The later button replaced the image element in slot 1.
    EXPECT_TRUE(images.slot_1.valid);
    EXPECT_EQ(images.slot_1.image_id, 80);
    EXPECT_EQ(images.slot_1.image_id_3, 82);
    EXPECT_EQ(images.slot_1.colour, 0u);
    EXPECT_FALSE(images.slot_1.from_image_element);
    EXPECT_TRUE(images.slot_0.valid);
    EXPECT_EQ(images.slot_0.image_id, 61);
    EXPECT_EQ(images.slot_0.y, 5);
    EXPECT_EQ(images.slot_0.height, 60000);
    EXPECT_EQ(images.slot_0.colour, 0xFFu);          // not swapped: not above 0xFFFF
    EXPECT_FALSE(images.slot_0.from_image_element);  // kind 3
    EXPECT_TRUE(images.has_sliced);
    EXPECT_EQ(images.sliced.image_id, 72);
    EXPECT_EQ(images.sliced.colour, 0x00332211u);
    // The last four numbers of the sliced value are margins in the order top, bottom, left, right,
    // so the left one is the third, 8.
    EXPECT_EQ(images.sliced.margin_left, 8);
    EXPECT_EQ(images.sliced.slice_top, 2);
    EXPECT_FALSE(images.sliced.mode_flag);
    EXPECT_TRUE(images.sliced.enabled);
    EXPECT_EQ(images.sliced.draw_kind, 2);

    // With no button behind it, the image keeps slot 1 and is marked as coming from an image
    // element. Its colour lies above 0xFFFF, so red and blue are exchanged.
    const auto image_slot = collect_item_images({image(1, 2, 60, 0x00ABCDEF)});
    EXPECT_TRUE(image_slot.slot_1.from_image_element);
    EXPECT_EQ(image_slot.slot_1.colour, 0x00EFCDABu);
    EXPECT_FALSE(image_slot.slot_0.valid);
    EXPECT_FALSE(image_slot.has_sliced);
}

TEST(CandidateLayoutMetrics, SplitLayout) {
    Skin::CandidateRecords records;
    records.ordinary_label_colour = 0xFF010101;
    records.fixed93 = {true, 0x00AA00BB, 3, 0};
    Skin::CandidateSplitRecords split;
    split.valid = true;
    split.composition_image_id = 11;
    split.candidates_image_id = 12;
    split.cursor_colour = 0x00000011;
    // This field is also read as a control id, so 500 is expected again as split_control_id.
    split.selected_text_colour = 500;
    split.composition_image = placed(70);
    split.candidates_image = {60, 20, 1, 1, 2, 3, 4, 5, 6, 7, 8, false};  // slices did not fit
    // Split records have looser margin rules than ordinary layouts. Id 9 with type 20 is accepted
    // for the composition, and id 4 with type 6 for the candidates, although that pair is refused
    // in an ordinary layout.
    const auto composition_text = text(9, 20, 10, 0x22, {1, 2, 3, 4});
    split.composition_texts = {text(9, 8, 10).text, composition_text.text};
    split.candidates_texts = {text(4, 6, 10, 0, {5, 6, 7, 8}).text};
    split.composition_label = composition_text.text.label;
    split.candidates_label = split.candidates_texts[0].label;
    split.composition_elements = {image(0, 2, 90, 0)};
    split.candidates_elements = {button(1, 91)};

    auto metrics = make_split_layout_metrics(records, split);
    // The main metrics describe the candidates part. Its image was not placed, so background and
    // width are missing, but the margins are still reported for laying out the content.
    EXPECT_EQ(metrics.background_id, 12);
    EXPECT_FALSE(metrics.has_background);
    EXPECT_EQ(metrics.background_width, 0);
    EXPECT_EQ(metrics.background_margins, (UI::Edges{5, 6, 7, 8}));
    EXPECT_EQ(metrics.composition_margins, (UI::Edges{3, 1, 4, 2}));  // type 20, any id
    EXPECT_EQ(metrics.candidate_margins, (UI::Edges{7, 5, 8, 6}));
    EXPECT_EQ(metrics.item_images.slot_1.image_id, 91);
    ASSERT_TRUE(metrics.split_composition);
    // The composition part has its own panel with image, slices, margins and slots. Image 90 from
    // the composition elements belongs here, while button 91 from the candidates elements went to
    // the main item images.
    const auto& panel = *metrics.split_composition;
    EXPECT_EQ(panel.image_id, 11);
    EXPECT_TRUE(panel.has_image);
    EXPECT_EQ(panel.image_width, 70);
    EXPECT_EQ(panel.image_slices, (UI::Edges{1, 2, 3, 4}));
    EXPECT_TRUE(panel.image_mode_flag);
    EXPECT_EQ(panel.text_margins, (UI::Edges{3, 1, 4, 2}));
    EXPECT_TRUE(panel.has_text_margins);
    EXPECT_EQ(panel.item_images.slot_0.image_id, 90);
    EXPECT_EQ(metrics.composition_style.family, u"FD");
    EXPECT_EQ(metrics.composition_text_colour, 0xFF220000u);
    EXPECT_EQ(metrics.candidate_text_colour, 0xFF000000u);
    EXPECT_EQ(metrics.cursor_colour, 0xFF110000u);
    EXPECT_EQ(metrics.label_colour, 0xFF010101u);
    EXPECT_EQ(metrics.selected_background_colour, 0x00BB00AAu);
    EXPECT_EQ(metrics.split_control_id, 500);

    // The same limits apply as for the fixed control id of an ordinary layout: 7, 8, 1000 and 0
    // all mean no control.
    for (const std::uint32_t id : {7u, 8u, 1000u, 0u}) {
        split.selected_text_colour = id;
        EXPECT_EQ(make_split_layout_metrics(records, split).split_control_id, 0) << id;
    }
    // An empty split record still produces a composition panel, only without an image, so callers
    // find the optional filled. The cursor colour stays 0, while the label colour still comes from
    // the shared records.
    split = {};
    metrics = make_split_layout_metrics(records, split);
    EXPECT_EQ(metrics.cursor_colour, 0u);
    EXPECT_EQ(metrics.label_colour, 0xFF010101u);
    EXPECT_TRUE(metrics.split_composition);
    EXPECT_FALSE(metrics.split_composition->has_image);
}

// From the bytes of a skin to the metrics of its horizontal layout.
TEST(CandidateLayoutMetrics, FromTheRecordsOfASkin) {
    using namespace Skin::Fixtures;
    // Gives image 9 a size of 80 by 40. The width of 80 is expected back as the background width.
    CandidateResources resources;
    resources.extent(9, 80, 40);
    CandidateRecordHeader header;
    header.background_id = 9;
    header.image.slice_left = header.image.slice_right = 10;
    header.image.margin_bottom = 6;
    header.selected_label_colour = 0x0000FF;
    // Of the five leading numbers in the text element, the last four are its margins: top 1,
    // bottom 2, left 3, right 4. Id 3 with type 7 makes them the composition margins 3, 1, 4, 2.
    resources.data[0] = layout_resource(
        header, {{3, 7, text_short({0, 1, 2, 3, 4}, {"", "Arial", 0, 15, 0, 0x00CC8844})},
                 {2, 15, sliced_element({}, 33, 0x00010203)}});
    // This colour is text in red, green, blue order, so it only gains alpha FF. The colours in the
    // binary layout have red and blue exchanged as well: 0x00CC8844 becomes 0xFF4488CC.
    resources.data[95] =
        R"({"schema":"tesselink.candidate_labels.v1","ordinaryLabelColor":"#0A0B0C"})";
    Skin::CandidateRecords records;
    parse_candidate_schemas(resources.view(), &records, make_text_decoders());
    const auto metrics = make_layout_metrics(records, false);
    EXPECT_EQ(metrics.background_id, 9);
    EXPECT_TRUE(metrics.has_background);
    EXPECT_EQ(metrics.background_width, 80);
    EXPECT_EQ(metrics.background_slices, (UI::Edges{10, 0, 10, 0}));
    EXPECT_EQ(metrics.background_margins, (UI::Edges{0, 0, 0, 6}));
    EXPECT_EQ(metrics.composition_margins, (UI::Edges{3, 1, 4, 2}));
    EXPECT_EQ(metrics.composition_style, (UI::CandidateFontStyle{u"", u"Arial", 0, 15, false}));
    EXPECT_EQ(metrics.composition_text_colour, 0xFF4488CCu);
    EXPECT_EQ(metrics.selected_label_colour, 0xFFFF0000u);
    EXPECT_EQ(metrics.label_colour, 0xFF0A0B0Cu);
    EXPECT_TRUE(metrics.item_images.has_sliced);
    EXPECT_EQ(metrics.item_images.sliced.colour, 0x00030201u);
}

}  // namespace
}  // namespace Tesselink::Linux
