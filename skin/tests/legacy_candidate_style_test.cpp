/*
 * Builds candidate window resources in memory, parses them into records and checks the style that
 * derive_legacy_candidate_style makes of them. The second argument picks the horizontal or
 * vertical base block, and a valid variant block passed as the third takes the place of the base
 * block. Stored colours come out with their lowest and third bytes swapped, so 0x00FF8000 becomes
 * 0x000080FF. A stored value not above 0xFFFF is no colour: the field stays empty, or turns dark
 * grey for a variant's text roles.
 */
#include "skin/legacy_candidate_style.h"

#include <gtest/gtest.h>

#include "skin/tests/support/candidate_record_writer.h"

namespace Tesselink::Linux {
namespace {

using namespace Skin::Fixtures;

const SkinTextDecoders& decoders() {
    static const SkinTextDecoders instance = make_text_decoders();
    return instance;
}

// The mode is all the tests need to set, because it decides whether a type 15 control is a
// divider: mode 0 is one, mode 1 is not.
ImageSlices line_mode(std::uint32_t mode) {
    ImageSlices slices;
    slices.mode = mode;
    return slices;
}

Skin::CandidateRecords parse(const CandidateResources& resources) {
    Skin::CandidateRecords records;
    parse_candidate_schemas(resources.view(), &records, decoders());
    return records;
}

// Keeps the bits while turning them into a signed 32-bit value, so expectations can be written in
// hex: argb(0xFF333333) is -13421773.
constexpr std::int32_t argb(std::uint32_t colour) {
    return static_cast<std::int32_t>(colour);
}

TEST(DeriveLegacyCandidateStyle, BaseBlockWithoutPreeditRole) {
    CandidateResources resources;
    const FontSpec candidates{
        utf16_field(u"SimSun"), utf16_field(u" Tahoma "), 18, 17, 0, 0x00FF8000};
    // Yields neither a main size nor a colour: 600 is out of range, and 0x00001234 is not above
    // 0xFFFF.
    const FontSpec uncoloured{utf16_field(u"KaiTi"), utf16_field(u""), 600, 12, 0, 0x00001234};
    CandidateRecordHeader header;
    header.cursor_colour = 0x0000FFFF;  // not above 0xFFFF: not a colour
    header.selected_text_colour = 0x00102030;
    // The order of the controls matters: 9 comes before 8, so the names and sizes of 8 win.
    // Control 8 also supplies the unselected text colour, while none of the four has a preedit
    // role.
    resources.data[0] =
        layout_resource(header, {
                                    {9, 7, text_long({0, 0, 0, 100, 20}, {}, uncoloured)},
                                    {8, 8, text_short({}, candidates)},
                                    {2, 15, sliced_element(line_mode(1), 40, 0x00AABBCC)},
                                    {3, 15, sliced_element(line_mode(0), 40, 0x00112233)},
                                });
    const auto records = parse(resources);
    // Several expectations below are for empty fields, which a block that failed to parse would
    // also satisfy, so the test stops here if it is not valid.
    ASSERT_TRUE(records.layouts[0].valid);

    const auto style = derive_legacy_candidate_style(records, false, nullptr);
    EXPECT_EQ(style.preedit_colour, std::nullopt);
    EXPECT_EQ(style.unselected_colour, argb(0x000080FF));
    EXPECT_EQ(style.cursor_colour, std::nullopt);
    EXPECT_EQ(style.selected_colour, argb(0x00302010));
    EXPECT_EQ(style.divider_colour,
              argb(0x00332211));  // the mode 1 line is an image, not a divider
    // The later text control overwrites the earlier's names and size; the
    // out-of-range 600 never counted.
    EXPECT_EQ(style.font_cn, u"SimSun");
    EXPECT_EQ(style.font_en, u"Tahoma");
    EXPECT_EQ(style.font_size, 18);
    EXPECT_EQ(style.second_font_size, 17);
    EXPECT_EQ(style.show_selected_background, false);
    EXPECT_EQ(style.selected_background_colour, std::nullopt);
    EXPECT_EQ(style.border_radius, std::nullopt);
    EXPECT_EQ(style.show_divider_line, true);

    // The vertical block is absent: nothing but the two flags.
    const auto vertical = derive_legacy_candidate_style(records, true, nullptr);
    LegacyCandidateStyle bare;
    bare.show_selected_background = false;
    EXPECT_EQ(vertical, bare);
}

// Control 20 supplies the preedit colour and leaves the unselected one empty. Resource 93 starts
// with the selection background colour, followed by the border radius.
TEST(DeriveLegacyCandidateStyle, PreeditRolesAndSelectionBackground) {
    CandidateResources resources;
    const FontSpec preedit{utf16_field(u"SimHei"), utf16_field(u"Verdana"), 14, 0, 0, 0x00FF8000};
    CandidateRecordHeader header;
    resources.data[1] =
        layout_resource(header, {{20, 6, font_record(preedit) + std::string(4, '\0')}});
    resources.data[93] = le32(0x00F0E0D0) + le32(24) + le32(0);
    const auto records = parse(resources);

    const auto style = derive_legacy_candidate_style(records, true, nullptr);
    EXPECT_EQ(style.preedit_colour, argb(0x000080FF));
    EXPECT_EQ(style.unselected_colour, std::nullopt);
    EXPECT_EQ(style.selected_background_colour, argb(0x00D0E0F0));
    EXPECT_EQ(style.border_radius, 24);
    EXPECT_EQ(style.show_selected_background, true);

    // A selection background alone, without any base block.
    resources.data.erase(1);
    // 0x00001000 is too small to be a colour and is dropped, but the radius of 6 is kept and the
    // background still counts as shown.
    resources.data[93] = le32(0x00001000) + le32(6) + le32(0);
    const auto background_only = derive_legacy_candidate_style(parse(resources), true, nullptr);
    EXPECT_EQ(background_only.selected_background_colour, std::nullopt);
    EXPECT_EQ(background_only.border_radius, 6);
    EXPECT_EQ(background_only.show_selected_background, true);
    EXPECT_EQ(background_only.font_cn, std::nullopt);
}

TEST(DeriveLegacyCandidateStyle, VariantBlockFallsBackToDarkGrey) {
    CandidateResources resources;
    const FontSpec composition{
        utf16_field(u"FangSong"), utf16_field(u"Courier"), 16, 15, 0, 0};  // no colour of its own
    const FontSpec candidates{utf16_field(u"SimSun"), utf16_field(u"Arial"), 20, 0, 0, 0x00FF8000};
    SplitLayoutHeader split;
    split.cursor_colour = 0x00102030;
    split.selected_text_colour = 0x00000001;
    split.panel_image_id = 11;
    split.window_image_id = 12;
    resources.extent(11, 60, 30).extent(12, 60, 120);
    resources.data[2] =
        split_resource(split, {{3, 7, text_long({0, 0, 0, 100, 20}, {}, composition)}},
                       {{8, 8, text_short({}, candidates)},
                        {5, 15, sliced_element(line_mode(0), 40, 0x00445566)}});
    // The base block must not leak into a variant window.
    const FontSpec base_font{utf16_field(u"Base"), utf16_field(u"Base"), 30, 0, 0, 0x00ABCDEF};
    resources.data[0] =
        layout_resource({}, {{6, 6, font_record(base_font) + std::string(4, '\0')}});

    Skin::CandidateSplitRecords variant;
    read_candidate_split_records(resources.view(), true, &variant, false, decoders());
    ASSERT_TRUE(variant.valid);
    const auto style = derive_legacy_candidate_style(parse(resources), false, &variant);
    EXPECT_EQ(style.preedit_colour, argb(0xFF333333));
    EXPECT_EQ(style.unselected_colour, argb(0x000080FF));
    EXPECT_EQ(style.cursor_colour, argb(0x00302010));
    // The stored value 1 is no colour either, but the selected text stays empty here. The dark
    // grey went to the preedit text, whose stored colour is 0.
    EXPECT_EQ(style.selected_colour, std::nullopt);
    EXPECT_EQ(style.divider_colour, argb(0x00665544));
    EXPECT_EQ(style.font_cn, u"SimSun");  // the second description wins
    EXPECT_EQ(style.font_en, u"Arial");
    EXPECT_EQ(style.font_size, 20);
    // A size of 0 does not overwrite: the candidates font has no second size, so the 15 of the
    // composition font survives.
    EXPECT_EQ(style.second_font_size, 15);

    // An invalid variant block means the base block decides.
    variant.valid = false;
    // Control 6 of the base block fills both text roles, so 0x00ABCDEF appears as 0x00EFCDAB in
    // both colours.
    const auto base = derive_legacy_candidate_style(parse(resources), false, &variant);
    EXPECT_EQ(base.preedit_colour, argb(0x00EFCDAB));
    EXPECT_EQ(base.unselected_colour, argb(0x00EFCDAB));
    EXPECT_EQ(base.font_size, 30);
}

TEST(DeriveLegacyCandidateStyle, VariantWithoutDescriptionsButWithTextRoles) {
    Skin::CandidateSplitRecords variant;
    // Nothing is parsed here, so the flag must be set by hand; without it the empty base records
    // would decide.
    variant.valid = true;
    UI::CandidateStyleValue text;
    text.kind = 1;
    text.id = 6;  // a text control with no font description still claims the colour
    variant.composition_elements = {text};
    const auto style = derive_legacy_candidate_style(Skin::CandidateRecords{}, false, &variant);
    EXPECT_EQ(style.preedit_colour, argb(0xFF333333));
    EXPECT_EQ(style.unselected_colour, std::nullopt);

    variant.composition_elements.clear();
    // The same element now sits in the other list, and that alone moves its claim from the preedit
    // to the unselected colour.
    variant.candidates_elements = {text};
    const auto candidates =
        derive_legacy_candidate_style(Skin::CandidateRecords{}, false, &variant);
    EXPECT_EQ(candidates.preedit_colour, std::nullopt);
    EXPECT_EQ(candidates.unselected_colour, argb(0xFF333333));
}

}  // namespace
}  // namespace Tesselink::Linux
