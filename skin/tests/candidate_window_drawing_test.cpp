/*
 * Tests the two stages of drawing a candidate window: candidate_window_inputs resolves a skin, a
 * frame and the settings into an appearance, a block and images, and draw_candidate_window paints
 * such a request into pixels with a layout. Most tests build a small synthetic skin with Skins,
 * vary one setting, and check the resolved inputs, the image or both. The last tests prepare real
 * skins through make_skin_snapshot and make_prepared_skin and judge the finished pixels and draw
 * operations. Fonts must be pinned before anything is measured, so the tests assert kFontsPinned
 * first.
 */
#include "skin/candidate_window_drawing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/utf8.h"
#include "skin/builtin_skin_archive.h"
#include "skin/native_bitmaps.h"
#include "skin/prepared_native_skin.h"
#include "skin/prepared_skin.h"
#include "skin/resource_admission.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/pinned_fonts.h"

namespace Tesselink::Linux {
namespace {

// Set during static initialization, so the fonts are pinned before a test body runs. An empty
// result makes this false and stops each test at its first assertion.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();
// One anchor serves all drawings, so two images never differ because of it.
const CandidateAnchor kAnchor{1, 2, 3, 4, 5, 6, 7};

// Image ids used as keys in block_images and expected back in the icons. The cloud icon is a pair:
// this id and the one below it, -401.
constexpr std::int32_t kMarkImage = 70;
constexpr std::int32_t kCloud = -400;

// Both families get the same size, so a test can compare size and latin_size with one number.
UI::CandidateFontStyle font(std::int32_t size) {
    return {u"微软雅黑", u"Arial", size, size, true};
}

// A package block: no appearance of its own, 16-pixel text, a white window
// background (-1), a mark image and the cloud icon pair.
UI::CandidateLayoutSkin package_block(const std::shared_ptr<NativeBitmaps>& images) {
    UI::CandidateLayoutSkin block;
    block.metrics.candidate_style = font(16);
    block.metrics.composition_style = font(16);
    block.images = images;
    block.item_images.has_background = true;
    return block;
}

// The sizes differ on purpose for the icon checks: a mark is expected at its own 12 by 10 pixels,
// while the 64 by 64 cloud is expected at 16 by 16.
std::shared_ptr<NativeBitmaps> block_images(
    const std::shared_ptr<Skin::ResourceAdmission>& admission) {
    const std::string background = Skin::Fixtures::solid_png(40, 30, 0xFFFFFFFF);
    const std::string mark = Skin::Fixtures::solid_png(12, 10, 0xFF00AA00);
    const std::string cloud = Skin::Fixtures::solid_png(64, 64, 0xFFFFFFFF);
    return decode_bitmap_resources(
        {{-1, background}, {kMarkImage, mark}, {kCloud, cloud}, {kCloud - 1, cloud}}, 1 << 24,
        admission, {});
}

// A package skin and a built-in skin made from the same parts. The admission is a member
// initializer, so it exists before the constructor body hands it to both skins.
struct Skins {
    std::shared_ptr<Skin::ResourceAdmission> admission =
        std::make_shared<Skin::ResourceAdmission>(64u << 20);
    PreparedNativeSkin package;
    PreparedNativeSkin builtin;

    Skins() {
        // Decoded with a null admission, so these images are not charged to the skins' own budget.
        // That lets a test expect used() to be 0 once its drawings are gone.
        const auto images = block_images(nullptr);
        EXPECT_TRUE(images);
        package.horizontal = package_block(images);
        package.vertical = package_block(images);
        package.images = images;
        package.admission = admission;
        package.candidate_marks = {kMarkImage, 0, 999, kCloud};
        package.cloud_icon_id = kCloud;
        // Each window kind gets values that give it away: kind k has radius 10 + k and selection
        // image 100 + k. A radius of 13 in the result therefore means that the values of kind 3
        // were used.
        for (std::size_t k = 0; k < kCandidateLayoutKinds; ++k) {
            package.candidate_settings[k].border_radius = std::int32_t(10 + k);
            package.selected_images[k] = std::int32_t(100 + k);
        }

        // The copy has to come after the package is filled in. Images and admission are shared
        // pointers, so both skins refer to the same objects; only the flag and the two appearances
        // set below differ.
        builtin = package;
        builtin.builtin = true;
        UI::CandidateAppearance appearance;
        for (auto& style : appearance.styles) {
            style.family = u"微软雅黑";
            style.latin_family = u"Arial";
            style.size = style.latin_size = 18;
        }
        appearance.text_size = 18;
        appearance.selected_background = 0;  // the glass draws its own
        builtin.horizontal.appearance = appearance;
        builtin.vertical.appearance = appearance;
    }
};

// Five candidates, with the caret at the end of the five-letter preedit. Labels, icons and help
// lines are left empty, so whatever shows up there was added by candidate_window_inputs.
UI::CandidateFrame nihao() {
    UI::CandidateFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidates = {u"你好", u"拟好", u"你号", u"泥好", u"逆号"};
    return frame;
}

std::optional<NativeCandidateImage> draw(const PreparedNativeSkin& skin,
                                         const UI::CandidateFrame& frame,
                                         const CandidateWindowSettings& settings,
                                         const CandidateImageHook* hook = nullptr,
                                         NativeHighlightGlide* glide = nullptr) {
    // Scale 1.0 keeps layout units and image pixels the same size. Without a glide, no highlight
    // state is carried from one drawing to the next.
    return draw_candidate_window(skin, frame, settings, hook, glide, 1.0, kAnchor);
}

// Reads a pixel as 0xAARRGGBB. The offset is y * stride + 4 * x: with a stride of 160, pixel (3,
// 2) starts at byte 332. The coordinates are not checked, so callers must stay inside the image.
// Copying with memcpy avoids any alignment demand on the buffer.
std::uint32_t pixel(const NativeCandidateImage& image, int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x), 4);
    return p;
}

// Keeps draw order and duplicates, so the size of the result is also the number of texts drawn.
std::vector<std::uint32_t> text_colours(const UI::CandidateLayout& layout) {
    std::vector<std::uint32_t> colours;
    for (const auto& op : layout.draw_ops) {
        if (const auto* text = std::get_if<UI::CandidateTextDraw>(&op))
            colours.push_back(text->colour);
    }
    return colours;
}

TEST(CandidateWindowDrawing, KindsAndSizesOutOfRangeNeverReachThePainter) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    int hook_calls = 0;
    // The hook only counts. Its empty answer does not stop the painter, as the accepted case still
    // has to yield an image. It is passed on by pointer and must outlive the draw calls.
    const CandidateImageHook hook = [&](cairo_t*, const UI::CandidateImageDraw&) {
        ++hook_calls;
        return std::optional<bool>{};
    };
    struct Case {
        const char* name;
        std::int32_t kind;
        std::int32_t font_size;
        bool drawn;
    };
    // The refused values lie just outside what is accepted: kinds run from 0 to 5 and font sizes
    // from 0 to 96. A size above 48 is accepted here and clamped later, as the next test shows.
    const Case cases[] = {
        {"kind 6", 6, 0, false},
        {"kind -1", -1, 0, false},
        {"font size 97", 0, 97, false},
        {"font size -1", 0, -1, false},
        {"kind 5, font size 96", 5, 96, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hook_calls = 0;
        // Taken anew for each case, so that memory used by an earlier case cannot hide or fake a
        // rise.
        const std::uint64_t peak = skins.admission->peak();
        CandidateWindowSettings settings;
        settings.window_kind = c.kind;
        settings.font_size = c.font_size;
        // Both entry points must agree: what the first refuses, the second must not draw.
        EXPECT_EQ(candidate_window_inputs(skins.package, nihao(), settings).has_value(), c.drawn);
        EXPECT_EQ(draw(skins.package, nihao(), settings, &hook).has_value(), c.drawn);
        // The painter asks the hook for the window background and pays for pixels.
        EXPECT_EQ(hook_calls > 0, c.drawn);
        if (!c.drawn) {
            EXPECT_EQ(skins.admission->peak(), peak);
        }
    }
    // The image drawn inside the loop was a temporary, so its memory must have been given back by
    // now.
    EXPECT_EQ(skins.admission->used(), 0u);
}

TEST(CandidateWindowDrawing, FontSizeIsClampedToEightToFortyEight) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    struct Case {
        std::int32_t font_size;
        std::int32_t want;
    };
    // The range is applied to the request: 4 becomes 8 and 60 becomes 48. Zero means no choice and
    // leaves the 16 of the block's fonts. The sizes before it rise, which the height comparison
    // below depends on.
    const Case cases[] = {{4, 8}, {8, 8}, {30, 30}, {48, 48}, {60, 48}, {96, 48}, {0, 16}};
    std::int32_t previous_height = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.font_size);
        CandidateWindowSettings settings;
        settings.font_size = c.font_size;
        const auto in = candidate_window_inputs(skins.package, nihao(), settings);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->appearance.text_size, c.font_size == 0 ? 16 : c.want);
        for (const auto& style : in->appearance.styles) {
            EXPECT_EQ(style.size, c.want);
            EXPECT_EQ(style.latin_size, c.want);
        }
        const auto image = draw(skins.package, nihao(), settings);
        ASSERT_TRUE(image);
        // Equal heights are allowed because 48, 60 and 96 all end up as 48. The closing zero is
        // left out: its 16-pixel text follows a 48-pixel window and may well be lower.
        if (c.font_size != 0 && c.want > 8) {
            EXPECT_GE(image->height, previous_height);
        }
        previous_height = image->height;
    }
}

TEST(CandidateWindowDrawing, BlockAndPerKindValuesByWindowKind) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    // Kind 3 without a vertical split block: the vertical block, one column.
    CandidateWindowSettings three;
    three.window_kind = 3;
    const auto in = candidate_window_inputs(skins.package, nihao(), three);
    ASSERT_TRUE(in);
    // The block is a pointer into the skin itself, not a copy, so the skin must outlive the
    // inputs.
    EXPECT_EQ(in->block, &skins.package.vertical);
    EXPECT_EQ(in->appearance.columns, 1);
    EXPECT_EQ(in->appearance.corner_radius, 13);
    const auto image = draw(skins.package, nihao(), three);
    ASSERT_TRUE(image);
    const auto& rects = image->layout.candidate_rects;
    ASSERT_EQ(rects.size(), 5u);
    // One column means a shared left edge and no vertical overlap; a rectangle may start exactly
    // where the one above ends.
    for (std::size_t i = 1; i < rects.size(); ++i) {
        EXPECT_EQ(rects[i].left, rects[0].left);
        EXPECT_GE(rects[i].top, rects[i - 1].bottom);
    }

    // Kind 4 in digit mode needs its composition: drawn as kind 0.
    CandidateWindowSettings four;
    four.window_kind = 4;
    four.special_mode = 1;
    // Copied after the digit mode is set, so the two requests differ in window kind alone.
    CandidateWindowSettings zero = four;
    zero.window_kind = 0;
    const auto as_four = candidate_window_inputs(skins.package, nihao(), four);
    ASSERT_TRUE(as_four);
    EXPECT_TRUE(as_four->appearance.show_composition);
    // Radius 10 and image 100 belong to kind 0. The fallback must therefore happen before the
    // per-kind values are looked up; otherwise these would be 14 and 104.
    EXPECT_EQ(as_four->appearance.corner_radius, 10);
    EXPECT_EQ(as_four->appearance.selection_image, 100);
    const auto four_image = draw(skins.package, nihao(), four);
    const auto zero_image = draw(skins.package, nihao(), zero);
    ASSERT_TRUE(four_image && zero_image);
    // Dereferencing compares the pixel bytes themselves, not the two pointers.
    EXPECT_EQ(*four_image->pixels, *zero_image->pixels);

    // Kind 4 typing normally is a single line with the values of kind 4.
    four.special_mode = 0;
    const auto reduced = candidate_window_inputs(skins.package, nihao(), four);
    ASSERT_TRUE(reduced);
    EXPECT_FALSE(reduced->appearance.show_composition);
    // Now the values of kind 4 apply, 10 + 4 = 14, and the five candidates share one row, hence
    // five columns.
    EXPECT_EQ(reduced->appearance.corner_radius, 14);
    EXPECT_EQ(reduced->appearance.columns, 5);

    // A split block is used for kind 2 when the skin has one.
    skins.package.split_layouts[0] = package_block(skins.package.images);
    skins.package.split_layouts[0]->item_images.split = make_split_layout_skin();
    CandidateWindowSettings two;
    two.window_kind = 2;
    const auto split = candidate_window_inputs(skins.package, nihao(), two);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->block, &*skins.package.split_layouts[0]);
    ASSERT_TRUE(split->item_images.split);
    // The private copy carries the split metrics; the skin's stays as it was.
    EXPECT_NE(split->item_images.split, skins.package.split_layouts[0]->item_images.split);
    ASSERT_TRUE(split->item_images.split->candidates.image_layout);
    EXPECT_EQ(split->item_images.split->candidates.image_layout->candidate_spacing, 12);
    EXPECT_FALSE(skins.package.split_layouts[0]->item_images.split->candidates.image_layout);
}

TEST(CandidateWindowDrawing, ColourSettingsWithoutAlphaAreOpaque) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    CandidateWindowSettings settings;
    // Engaging the optional is what switches the user settings on. The colour fields are signed,
    // so 0x80654321, which exceeds the largest int32, needs the cast.
    settings.legacy = NativeSkinPreferences{};
    settings.legacy->unselected_colour = 0x00123456;              // no alpha: made opaque
    settings.legacy->selected_colour = std::int32_t(0x80654321);  // alpha kept
    settings.legacy->selected_background_colour = 0x00FF0000;
    settings.legacy->border_radius = 0;
    const auto in = candidate_window_inputs(skins.package, nihao(), settings);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->appearance.text_color, 0xFF123456u);
    EXPECT_EQ(in->appearance.selected_text_color, 0x80654321u);
    EXPECT_EQ(in->appearance.selected_background, 0xFFFF0000u);
    // There is no separate label setting here: the labels follow the unselected text colour.
    EXPECT_EQ(in->appearance.label_color, 0xFF123456u);
    EXPECT_EQ(in->appearance.selection_image, 0);  // a colour replaces the skin's image
    // Zero is a real choice of square corners, not a sign for unset, so it replaces the 10 of kind
    // 0.
    EXPECT_EQ(in->appearance.corner_radius, 0);

    const auto image = draw(skins.package, nihao(), settings);
    ASSERT_TRUE(image);
    const auto colours = text_colours(image->layout);
    EXPECT_NE(std::find(colours.begin(), colours.end(), 0xFF123456u), colours.end());
    EXPECT_NE(std::find(colours.begin(), colours.end(), 0x80654321u), colours.end());
    // The highlighted candidate sits on opaque red.
    const auto& r = image->layout.candidate_rects[0];
    // The rectangles are in image pixels and can be used as coordinates directly. With radius 0
    // the plate fills its corner, so one pixel in from the top left is already pure background,
    // away from the glyphs.
    EXPECT_EQ(pixel(*image, r.left + 1, r.top + 1), 0xFFFF0000u);
}

TEST(CandidateWindowDrawing, DigitModeLabelsAndHelpLines) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    CandidateWindowSettings settings;
    settings.special_mode = 1;
    const auto labelled = candidate_window_inputs(skins.package, nihao(), settings);
    ASSERT_TRUE(labelled);
    // Digits are part of what is typed in this mode, so the candidates carry letters. The help
    // lines stay away because there are candidates to show.
    EXPECT_EQ(labelled->frame.labels,
              (std::vector<std::u16string>{u"a.", u"b.", u"c.", u"d.", u"e."}));
    EXPECT_TRUE(labelled->frame.help_lines.empty());

    struct Case {
        std::u16string preedit;
        std::vector<std::u16string> want;
    };
    // Help appears only for a lone v, and its examples repeat the letter in the case it was typed.
    // The last two rows show that a second letter, or the u of the stroke filter, brings none.
    const Case cases[] = {
        {u"V",
         {u"·数字（如：V123）", u"·日期（如：V2017/1/1）", u"·算式（如：V1+2）",
          u"·函数（如：Vlog(2)）"}},
        {u"v",
         {u"·数字（如：v123）", u"·日期（如：v2017/1/1）", u"·算式（如：v1+2）",
          u"·函数（如：vlog(2)）"}},
        {u"vv", {}},
        {u"u", {}},
    };
    UI::CandidateFrame empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(Storage::encode_utf8(c.preedit));
        empty.preedit = c.preedit;
        // The frame is reused between cases, so the caret has to follow the length of the new
        // preedit.
        empty.caret = std::int32_t(c.preedit.size());
        const auto in = candidate_window_inputs(skins.package, empty, settings);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->frame.help_lines, c.want);
        // Help lines take the whole window: no skin-image metrics.
        EXPECT_EQ(in->item_images.image_layout.has_value(), c.want.empty());
        const auto image = draw(skins.package, empty, settings);
        ASSERT_TRUE(image);
        // The composition, then one text per help line.
        EXPECT_EQ(text_colours(image->layout).size(), 1 + c.want.size());
    }
}

TEST(CandidateWindowDrawing, StrokeFilterKeysAndHelpLine) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    CandidateWindowSettings settings;
    settings.special_mode = 2;
    settings.stroke_variant = true;

    UI::CandidateFrame ab = nihao();
    ab.preedit = u"ab";
    ab.caret = 2;
    const auto untouched = candidate_window_inputs(skins.package, ab, settings);
    ASSERT_TRUE(untouched);
    // A preedit that does not start the stroke filter must pass through unchanged, so the whole
    // frame is compared, not just its tags.
    EXPECT_EQ(untouched->frame, ab);

    UI::CandidateFrame u;
    u.preedit = u"u";
    u.caret = 1;
    const auto in = candidate_window_inputs(skins.package, u, settings);
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->frame.stroke_mode);
    EXPECT_EQ(in->frame.help_lines,
              std::vector<std::u16string>{u"·笔画、拆字输入，如：u'hspn（木），u'rx（像）"});
    // In stroke mode the help line keeps the skin-image metrics.
    EXPECT_TRUE(in->item_images.image_layout);
    const auto image = draw(skins.package, u, settings);
    ASSERT_TRUE(image);
    // Region kind 3 is the same 3 that the tags below carry, and the region value is the tag's
    // key. This follows the five stroke keys from the frame through the layout to the places that
    // can be clicked.
    std::vector<std::int32_t> keys;
    for (const auto& region : image->layout.regions) {
        if (region.kind == 3) keys.push_back(region.value);
    }
    EXPECT_EQ(keys, (std::vector<std::int32_t>{'h', 's', 'p', 'n', 'z'}));
    EXPECT_EQ(in->frame.tags[0], (UI::CandidateTag{u"一 h", 3, 'h'}));
    EXPECT_EQ(in->frame.tags[4], (UI::CandidateTag{u"乛 z", 3, 'z'}));

    // The letter's case carries over into the examples, U'hspn for U. With the variant off there
    // are no key tags, yet the help line remains.
    u.preedit = u"U";
    settings.stroke_variant = false;
    const auto upper = candidate_window_inputs(skins.package, u, settings);
    ASSERT_TRUE(upper);
    EXPECT_TRUE(upper->frame.tags.empty());
    EXPECT_EQ(upper->frame.help_lines,
              std::vector<std::u16string>{u"·笔画、拆字输入，如：U'hspn（木），U'rx（像）"});
}

TEST(CandidateWindowDrawing, HelpLinesDrawTheSplitWindowAsOnePart) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    // Entry 0 of split_layouts is the block used for window kind 2, so this gives the skin a split
    // window that the help lines then have to override.
    skins.package.split_layouts[0] = package_block(skins.package.images);
    skins.package.split_layouts[0]->item_images.split = make_split_layout_skin();
    CandidateWindowSettings settings;
    settings.window_kind = 2;
    settings.special_mode = 1;
    settings.legacy = NativeSkinPreferences{};
    settings.legacy->split_enabled = 1;
    UI::CandidateFrame v;
    v.preedit = u"v";
    v.caret = 1;
    const auto in = candidate_window_inputs(skins.package, v, settings);
    ASSERT_TRUE(in);
    // All three must go together: the split skin, the image metrics and the detached composition
    // each assume a separate composition part.
    EXPECT_FALSE(in->item_images.split);
    EXPECT_FALSE(in->item_images.image_layout);
    EXPECT_FALSE(in->appearance.detached_composition);
    EXPECT_TRUE(draw(skins.package, v, settings));

    // Without help lines the split skin and the detached composition stay.
    const auto typed = candidate_window_inputs(skins.package, nihao(), settings);
    ASSERT_TRUE(typed);
    EXPECT_TRUE(typed->item_images.split);
    EXPECT_TRUE(typed->appearance.detached_composition);
}

TEST(CandidateWindowDrawing, MarkIconsByKind) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    struct Case {
        const char* name;
        std::vector<std::int32_t> kinds;
        std::vector<UI::CandidateIcon> want;
    };
    // Mark kind n stands for entry n - 1 of candidate_marks, which holds 70, 0, 999 and -400. Kind
    // 2 thus names no image, kind 3 names id 999, which was never decoded, and kind 5 is past the
    // end. If no mark applies the icon list stays empty; otherwise it is filled up to one entry
    // per candidate. In the last case the marks sit at positions 5 and 6, beyond the five
    // candidates.
    const Case cases[] = {
        {"kinds 0 and 5 are none", {0, 5}, {}},
        {"mark 1 at its pixel size", {0, 1}, {{}, {kMarkImage, kMarkImage, 12, 10}, {}, {}, {}}},
        {"mark 2 has no image", {2}, {}},
        {"mark 3 names a missing image", {3, 3}, {}},
        {"the cloud mark", {4}, {{kCloud, kCloud - 1, 16, 16}, {}, {}, {}, {}}},
        {"more kinds than candidates", {0, 0, 0, 0, 0, 1, 1}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateWindowSettings settings;
        settings.icon_kinds = c.kinds;
        const auto in = candidate_window_inputs(skins.package, nihao(), settings);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->frame.icons, c.want);
        // The tint entries for the cloud pair do not depend on a cloud mark being shown: they are
        // expected in each case, with only the second image tinted.
        EXPECT_EQ(in->appearance.tinted_images,
                  (std::map<std::int32_t, bool>{{kCloud, false}, {kCloud - 1, true}}));
        EXPECT_TRUE(draw(skins.package, nihao(), settings));
    }
    // A frame's own icons are kept where no mark replaces them.
    UI::CandidateFrame framed = nihao();
    framed.icons = {{5, 5, 1, 1}};
    CandidateWindowSettings settings;
    // Kind 3 has no decoded image, so the first candidate keeps its own icon, while kind 1 gives
    // the second candidate the mark.
    settings.icon_kinds = {3, 1};
    const auto in = candidate_window_inputs(skins.package, framed, settings);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->frame.icons, (std::vector<UI::CandidateIcon>{
                                   {5, 5, 1, 1}, {kMarkImage, kMarkImage, 12, 10}, {}, {}, {}}));
}

TEST(CandidateWindowDrawing, PortableGlassNeedsGlassMotionAHorizontalWindowAndNormalTyping) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    // Written in mixed case because the match must ignore case; the first row below would fail
    // otherwise.
    skins.builtin.source.guid = "Builtin.Glass.PORTABLE";
    skins.builtin.dark = true;
    struct Case {
        const char* name;
        // A plain function pointer is enough, since the lambdas below capture nothing. Each one
        // changes a single condition of a setup that would otherwise show the glass.
        void (*change)(PreparedNativeSkin&, CandidateWindowSettings&);
        bool glass;
    };
    const Case cases[] = {
        {"glass skin with glass motion", [](auto&, auto&) {}, true},
        {"kind 4 typing normally", [](auto&, auto& s) { s.window_kind = 4; }, true},
        {"glass motion off", [](auto&, auto& s) { s.legacy->glass_motion = false; }, false},
        {"no legacy settings", [](auto&, auto& s) { s.legacy.reset(); }, false},
        {"vertical window", [](auto&, auto& s) { s.window_kind = 1; }, false},
        {"digit mode", [](auto&, auto& s) { s.special_mode = 1; }, false},
        {"another built-in skin", [](auto& k, auto&) { k.source.guid = "builtin.default"; }, false},
        {"a package skin", [](auto& k, auto&) { k.builtin = false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, because the change may alter the skin. It runs after the
        // defaults are set, so it can also remove the legacy settings completely.
        PreparedNativeSkin skin = skins.builtin;
        CandidateWindowSettings settings;
        settings.legacy = NativeSkinPreferences{};
        settings.legacy->glass_motion = true;
        settings.legacy->show_selected_background = -1;
        c.change(skin, settings);
        const auto in = candidate_window_inputs(skin, nihao(), settings);
        ASSERT_TRUE(in);
        EXPECT_EQ(in->portable_glass, c.glass);

        // Seeded with made-up state, so that a window without glass has something to clear.
        // Keeping it there would let a later glass window glide from a stale position.
        NativeHighlightGlide glide;
        glide.has_state = true;
        glide.width = 99;
        EXPECT_TRUE(draw(skin, nihao(), settings, nullptr, &glide));
        // Only the glass window keeps the glide; the others forget it.
        EXPECT_EQ(glide.has_state, c.glass);
        if (c.glass && settings.legacy) {
            // Unset selection background: the glass shows its own, radius 8.
            EXPECT_EQ(in->appearance.selected_background, 0x52FFFFFFu);
            // The glass has its own radius in place of the 10 and 14 that the per-kind table holds
            // for kinds 0 and 4.
            EXPECT_EQ(in->appearance.corner_radius, 8);
        }
    }
}

TEST(CandidateWindowDrawing, BuiltinBlocksHideAnUnsetSelectionAndTakeTheGlassPalette) {
    ASSERT_TRUE(kFontsPinned);
    Skins skins;
    CandidateWindowSettings settings;
    const auto plain = candidate_window_inputs(skins.builtin, nihao(), settings);
    ASSERT_TRUE(plain);
    // The table does hold image 100 for kind 0, but a built-in skin does not use it unless the
    // settings ask for a selection.
    EXPECT_EQ(plain->appearance.selection_image, 0);  // built-in, no legacy
    EXPECT_FALSE(plain->item_images.image_layout);    // keeps the native layout

    settings.legacy = NativeSkinPreferences{};
    // The value -1 means that the user has not chosen. Built-in and package skins then part ways:
    // the first hides the selection, the second keeps its own, as the checks below show with the
    // same settings.
    settings.legacy->show_selected_background = -1;
    const auto unset = candidate_window_inputs(skins.builtin, nihao(), settings);
    ASSERT_TRUE(unset);
    EXPECT_EQ(unset->appearance.selected_background, 0u);
    EXPECT_EQ(unset->appearance.selection_image, 0);
    // The package block keeps its own selection when the setting is unset.
    const auto package = candidate_window_inputs(skins.package, nihao(), settings);
    ASSERT_TRUE(package);
    EXPECT_EQ(package->appearance.selection_image, 100);
    EXPECT_NE(package->appearance.selected_background, 0u);

    // Fonts: the Chinese family everywhere, the Latin one for the composition.
    settings.legacy->font_cn = u"文泉驿";
    settings.legacy->font_en = u"DejaVu Serif";
    settings.legacy->font_size = 20;
    const auto fonts = candidate_window_inputs(skins.package, nihao(), settings);
    ASSERT_TRUE(fonts);
    // Style 0 is the composition, where Latin letters are typed. The loop below covers the other
    // styles, whose Latin text takes the Chinese family too.
    EXPECT_EQ(fonts->appearance.styles[0].latin_family, u"DejaVu Serif");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(fonts->appearance.styles[i].family, u"文泉驿");
        EXPECT_EQ(fonts->appearance.styles[i].latin_family, u"文泉驿");
        EXPECT_FALSE(fonts->appearance.styles[i].bold);
    }
}

// Pixels that differ between two drawings of one frame; a size change counts
// every pixel.
std::size_t differing_pixels(const NativeCandidateImage& a, const NativeCandidateImage& b) {
    // Pixels at equal coordinates cannot be compared when the sizes differ. The larger area is
    // returned instead: 100 by 40 against 100 by 50 gives 5000.
    if (a.width != b.width || a.height != b.height) {
        return std::size_t(std::max(a.width * a.height, b.width * b.height));
    }
    std::size_t count = 0;
    for (int y = 0; y < a.height; ++y) {
        // The comparison yields a bool, so each differing pixel adds one.
        for (int x = 0; x < a.width; ++x) count += pixel(a, x, y) != pixel(b, x, y);
    }
    return count;
}

// Takes the two steps that lead from a skin number to a drawable skin. A failure in either is
// reported with its error text and returns null, so callers must assert the result before using
// it.
std::shared_ptr<const PreparedNativeSkin> prepared_builtin(std::int32_t kind, bool dark) {
    const SkinTextDecoders decoders = make_text_decoders();
    SkinSnapshotSource source = kind;
    auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
    std::string error;
    // The snapshot gets its own copy of the shared pointer because the next step needs the same
    // admission again, keeping both steps on one budget. The snapshot itself is moved on and is
    // empty afterwards.
    auto snapshot = make_skin_snapshot(source, dark, &error, decoders, std::shared_ptr(admission));
    EXPECT_TRUE(snapshot) << error;
    if (!snapshot) return nullptr;
    auto skin = make_prepared_skin(std::move(snapshot), decoders, &error, admission);
    EXPECT_TRUE(skin) << error;
    return skin;
}

// Weighted brightness from 0 to 255, taken straight from the stored channels; alpha is ignored.
// Opaque red gives about 54 and white 255. This suits distances between pixels, while
// contrast_ratio linearizes the channels first.
double luminance(std::uint32_t p) {
    return 0.2126 * double((p >> 16) & 0xFF) + 0.7152 * double((p >> 8) & 0xFF) +
           0.0722 * double(p & 0xFF);
}

struct ArrowInk {
    double contrast = 0;  // luminance distance of the strongest ink from the corner
    int spread = 0;       // largest minus smallest channel of that ink
};

// The ink of a page arrow drawn at `op`, taken from the finished image.
ArrowInk arrow_ink(const NativeCandidateImage& image, const UI::CandidateImageDraw& op) {
    // The operation is in layout units and the image starts at the layout's left and top. Edges
    // are scaled, rounded outwards and then shifted: at scale 2, an x0 of 10.25 becomes 20.5, then
    // 20, less left. The ranges are clipped because pixel does no checking.
    const double scale = image.layout.scale;
    const int x0 = int(std::floor(op.x0 * scale)) - image.layout.left;
    const int y0 = int(std::floor(op.y0 * scale)) - image.layout.top;
    const int x1 = std::min(int(std::ceil(op.x1 * scale)) - image.layout.left, image.width);
    const int y1 = std::min(int(std::ceil(op.y1 * scale)) - image.layout.top, image.height);
    // The corner serves as background, which relies on the arrow not reaching into the top left of
    // its own box.
    const std::uint32_t ground = pixel(image, std::max(x0, 0), std::max(y0, 0));
    ArrowInk ink;
    for (int y = std::max(y0, 0); y < y1; ++y) {
        for (int x = std::max(x0, 0); x < x1; ++x) {
            const std::uint32_t p = pixel(image, x, y);
            const double contrast = std::abs(luminance(p) - luminance(ground));
            // Only a strictly stronger pixel replaces the current one. Soft edge pixels lose to
            // the core of the stroke, and an area of one flat colour leaves both fields at 0.
            if (contrast <= ink.contrast) continue;
            const int r = int((p >> 16) & 0xFF), g = int((p >> 8) & 0xFF), b = int(p & 0xFF);
            ink = {contrast, std::max({r, g, b}) - std::min({r, g, b})};
        }
    }
    return ink;
}

// The arrow of a page that does not exist is a dim neutral tone, fainter than
// the working arrow, in both built-in skins and both appearances.
TEST(CandidateWindowDrawing, TheArrowOfAMissingPageIsDim) {
    ASSERT_TRUE(kFontsPinned);
    for (const std::int32_t kind : {kBuiltinDefaultSkin, kBuiltinGlassPortable}) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(kind == kBuiltinDefaultSkin ? "default" : "glass") +
                         (dark ? " dark" : " light"));
            const auto skin = prepared_builtin(kind, dark);
            ASSERT_TRUE(skin);
            UI::CandidateFrame frame = nihao();
            // With no previous page but a next one, a single drawing holds both a missing and a
            // working arrow on the same theme.
            frame.has_previous_page = false;
            frame.has_next_page = true;
            const auto image = draw_candidate_window(*skin, frame, CandidateWindowSettings{},
                                                     nullptr, nullptr, 2.0, kAnchor);
            ASSERT_TRUE(image);
            std::optional<ArrowInk> missing, working;
            for (const auto& op : image->layout.draw_ops) {
                const auto* draw = std::get_if<UI::CandidateImageDraw>(&op);
                // Framed images are the page arrows. Their last frame is the one for a page that
                // does not exist, which is how the two are told apart below.
                if (draw == nullptr || !draw->framed) continue;
                (draw->last_frame ? missing : working) = arrow_ink(*image, *draw);
            }
            ASSERT_TRUE(missing && working);
            // The first limit keeps the second from being met by two invisible arrows. With a
            // working contrast of 80, the missing arrow has to stay under 40.
            EXPECT_GT(working->contrast, 60);
            EXPECT_LT(missing->contrast, working->contrast / 2);
            EXPECT_LT(missing->spread, 24) << "a neutral tone, not a colour";
        }
    }
}

// The candidate Space takes must be visible in both built-in skins, light and
// dark, in every window kind and typing mode, with or without user settings.
TEST(CandidateWindowDrawing, TheHighlightedCandidateIsVisibleInEveryBuiltinWindow) {
    ASSERT_TRUE(kFontsPinned);
    struct SkinCase {
        const char* name;
        std::int32_t kind;
    };
    const SkinCase skins[] = {{"default", kBuiltinDefaultSkin}, {"glass", kBuiltinGlassPortable}};
    struct ModeCase {
        const char* name;
        std::int32_t mode;
        std::u16string preedit;
    };
    const ModeCase modes[] = {
        {"normal typing", 0, u"nihao"}, {"digit mode", 1, u"v12"}, {"stroke filter", 2, u"uhs"}};
    struct SettingsCase {
        const char* name;
        std::optional<NativeSkinPreferences> legacy;
    };
    // Differs from the unset preferences in the glass flag alone, so the glass skin is tried both
    // with and without its special window.
    NativeSkinPreferences motion;
    motion.glass_motion = true;
    const SettingsCase settings_cases[] = {
        {"no user settings", std::nullopt},
        {"settings left unset", NativeSkinPreferences{}},
        {"glass motion on", motion},
    };
    for (const bool dark : {false, true}) {
        for (const auto& skin_case : skins) {
            // Prepared once per skin and appearance and then reused, as the loops inside cover 6
            // kinds, 3 modes and 3 settings, 54 combinations with two drawings each.
            const auto skin = prepared_builtin(skin_case.kind, dark);
            ASSERT_TRUE(skin);
            for (std::int32_t kind = 0; kind < 6; ++kind) {
                for (const auto& mode : modes) {
                    for (const auto& settings_case : settings_cases) {
                        SCOPED_TRACE(std::string(skin_case.name) + (dark ? " dark" : " light") +
                                     ", kind " + std::to_string(kind) + ", " + mode.name + ", " +
                                     settings_case.name);
                        CandidateWindowSettings settings;
                        settings.window_kind = kind;
                        settings.special_mode = mode.mode;
                        settings.legacy = settings_case.legacy;
                        UI::CandidateFrame frame = nihao();
                        frame.preedit = mode.preedit;
                        frame.caret = std::int32_t(mode.preedit.size());
                        frame.highlighted = 0;
                        const auto first = draw(*skin, frame, settings);
                        // Nothing but the highlight changes between the two drawings, so a pixel
                        // that differs is due to it.
                        frame.highlighted = 1;
                        const auto second = draw(*skin, frame, settings);
                        ASSERT_TRUE(first && second);
                        // More than 200 pixels asks for a visible mark, not a slight change at the
                        // edge of a glyph.
                        EXPECT_GT(differing_pixels(*first, *second), 200u);
                    }
                }
            }
        }
    }
}

// The contrast ratio of two opaque colours, from their relative luminance
// (sRGB): 1 for equal colours, 21 for black on white.
double contrast_ratio(std::uint32_t a, std::uint32_t b) {
    const auto relative = [](std::uint32_t p) {
        // Expects the wanted channel in the low byte, hence the shifts in the caller; the mask
        // drops the rest. Dark values use the straight part of the sRGB curve and the others the
        // power: 0x80 is 0.502 and becomes about 0.216.
        const auto channel = [](std::uint32_t v) {
            const double c = double(v & 0xFF) / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(p >> 16) + 0.7152 * channel(p >> 8) + 0.0722 * channel(p);
    };
    // The added 0.05 also keeps the division defined for black. White on black gives 1.05 / 0.05 =
    // 21, and the grey 0x80 on black about 5.3.
    const double la = relative(a) + 0.05;
    const double lb = relative(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

// Our own theme archive drawn as a package skin: text inside the window's
// border, page buttons clear of the candidates, the selected candidate on a
// plate its text reads on.
TEST(CandidateWindowDrawing, TheBuiltinThemeArchiveDrawsInsideItsWindow) {
    ASSERT_TRUE(kFontsPinned);
    const SkinTextDecoders decoders = make_text_decoders();
    for (const bool dark : {false, true}) {
        // A string here, holding the archive, where prepared_builtin gives a number. This sends
        // the theme down the path of a package skin, which the check on builtin below confirms.
        SkinSnapshotSource source = std::string(builtin_skin_archive());
        auto admission = std::make_shared<Skin::ResourceAdmission>(256u << 20);
        std::string error;
        auto snapshot =
            make_skin_snapshot(source, dark, &error, decoders, std::shared_ptr(admission));
        ASSERT_TRUE(snapshot) << error;
        const auto skin = make_prepared_skin(std::move(snapshot), decoders, &error, admission);
        ASSERT_TRUE(skin) << error;
        ASSERT_FALSE(skin->builtin);
        for (std::int32_t kind = 0; kind < 6; ++kind) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + ", kind " + std::to_string(kind));
            CandidateWindowSettings settings;
            settings.window_kind = kind;
            UI::CandidateFrame frame = nihao();
            frame.has_next_page = true;
            constexpr double kScale = 2.0;
            const auto image =
                draw_candidate_window(*skin, frame, settings, nullptr, nullptr, kScale, kAnchor);
            ASSERT_TRUE(image);
            const UI::CandidateLayout& layout = image->layout;
            // Brings an operation into image pixels, the space the candidate rectangles already
            // use: scale, round, then subtract the image's origin. At scale 2, an x0 of 12.25
            // becomes 24.5, rounds to 25 and is then shifted by left.
            const auto device = [&](const UI::CandidateImageDraw& op) {
                return UI::PixelRect{std::int32_t(std::lround(op.x0 * kScale)) - layout.left,
                                     std::int32_t(std::lround(op.y0 * kScale)) - layout.top,
                                     std::int32_t(std::lround(op.x1 * kScale)) - layout.left,
                                     std::int32_t(std::lround(op.y1 * kScale)) - layout.top};
            };
            // The window images: the image operations that hold a text origin.
            std::vector<UI::PixelRect> windows;
            std::vector<UI::PixelRect> arrows;
            for (const auto& op : layout.draw_ops) {
                const auto* draw = std::get_if<UI::CandidateImageDraw>(&op);
                if (draw == nullptr) continue;
                // Tested before sliced, so that a page button is never taken for a window. Images
                // that are none of these, such as plain icons, play no part in the checks.
                if (draw->framed || draw->grid) {
                    arrows.push_back(device(*draw));
                } else if (draw->sliced) {
                    windows.push_back(device(*draw));
                }
            }
            // With no window found, each text and candidate below would fail with a misleading
            // message about borders.
            ASSERT_FALSE(windows.empty());
            for (const auto& op : layout.draw_ops) {
                const auto* text = std::get_if<UI::CandidateTextDraw>(&op);
                if (text == nullptr) continue;
                const int x = int(std::lround(text->x * kScale)) - layout.left;
                const int y = int(std::lround(text->y * kScale)) - layout.top;
                bool inside = false;
                for (const auto& w : windows) {
                    // The side border is 8 layout units, 16 pixels at this scale: in a window from
                    // 0 to 400 a text may start at 16 up to 383. Lying in any one window is
                    // enough, since a kind may draw more than one.
                    inside = inside || (x >= w.left + 8 * kScale && x < w.right - 8 * kScale &&
                                        y >= w.top && y < w.bottom);
                }
                EXPECT_TRUE(inside) << "text at " << x << "," << y << " is on the border";
            }
            for (const auto& rect : layout.candidate_rects) {
                bool within = false;
                for (const auto& w : windows) {
                    // The left edge may touch the window's own, but the right edge must stay clear
                    // of the 16-pixel border.
                    within = within || (rect.left >= w.left && rect.right <= w.right - 8 * kScale);
                }
                EXPECT_TRUE(within) << "a candidate reaches into the right border";
                for (const auto& arrow : arrows) {
                    // Two rectangles are apart when one ends at or before the start of the other
                    // in either direction, so touching edges pass.
                    const bool apart = arrow.right <= rect.left || arrow.left >= rect.right ||
                                       arrow.bottom <= rect.top || arrow.top >= rect.bottom;
                    EXPECT_TRUE(apart) << "a page button over a candidate";
                }
            }
            // Resolved a second time because the image carries the layout, while the selection
            // colours are read from the appearance.
            const auto in = candidate_window_inputs(*skin, frame, settings);
            ASSERT_TRUE(in);
            // The ratio ignores alpha and treats both colours as opaque. It has to exceed 3 on a
            // scale that runs from 1 to 21.
            EXPECT_GT(contrast_ratio(in->appearance.selected_background,
                                     in->appearance.selected_text_color),
                      3.0)
                << "the selected text must read on its plate";
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux
