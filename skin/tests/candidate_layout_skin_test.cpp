/*
 * Checks the blocks that the candidate window draws from: how they start out, how they are copied
 * and how they are filled from layout metrics. set_layout_metrics stores the metrics in a block,
 * replaces negative image ids that are in use by 0 and repeats the image-related values in the
 * block's item images. collect_layout_image_ids then lists the images that such metrics refer to.
 * For a split layout, make_split_layout_block fills a block in the same way and attaches a split
 * skin holding one part for the composition and one for the candidates.
 */
#include "skin/candidate_layout_skin.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "skin/prepared_native_skin.h"
#include "skin/skin_snapshot.h"

namespace Tesselink::Linux {
namespace {

using Button = UI::CandidateElementImages::Button;
using Item = UI::CandidateElementImages::Item;

// Compares field by field with the state of a new record. Here wide_minimum is the one flag
// expected to be true; the other fields checked are zero, false or empty.
bool is_default(const UI::CandidateItemImages& images) {
    return images.background_width == 0 && !images.has_background && !images.background_mode_flag &&
           images.background_slices == UI::Edges{} && images.background_margins == UI::Edges{} &&
           images.composition_margins == UI::Edges{} && !images.has_composition_margins &&
           images.candidate_margins == UI::Edges{} && !images.has_candidate_margins &&
           images.element_images.items.empty() && !images.element_images.has_sliced &&
           !images.composition_panel && images.wide_minimum && !images.split &&
           !images.image_layout;
}

TEST(CandidateLayoutSkin, NewRecordsHoldTheirDefaults) {
    // A const object without an initializer compiles only if its type has its own default
    // constructor or its members have initial values. The declaration therefore already guards
    // against a plain member being added without a default.
    const UI::CandidateLayoutSkin block;
    EXPECT_TRUE(is_default(block.item_images));
    EXPECT_FALSE(block.fonts);
    EXPECT_FALSE(block.images);

    const PreparedNativeSkin skin;
    EXPECT_FALSE(skin.source.payload);
    for (const auto& layout : skin.split_layouts) EXPECT_FALSE(layout.has_value());
    EXPECT_TRUE(skin.status_bar_widgets.empty());
    EXPECT_FALSE(skin.toolbar_customization.editable);
    EXPECT_FALSE(skin.toolbar_icon_color);
    // Empty braces give an array of zeros, so this requires that no mark is left uninitialized.
    EXPECT_EQ(skin.candidate_marks, (std::array<std::int32_t, 4>{}));
    for (const auto& words : skin.record_words) EXPECT_EQ(words, LayoutPair(0, 0));
    EXPECT_EQ(skin.selected_images, (std::array<std::int32_t, kCandidateLayoutKinds>{}));
    EXPECT_FALSE(skin.has_motion || skin.builtin || skin.dark);
    EXPECT_FALSE(skin.admission);

    const ToolbarItem item;
    EXPECT_EQ(item.item, 0);
    EXPECT_FALSE(item.icon_color);
}

TEST(CandidateSplitLayoutSkin, StartsWithGapThreePlacementOne) {
    const auto split = make_split_layout_skin();
    ASSERT_TRUE(split);
    EXPECT_EQ(split->origin_x, 0);
    EXPECT_EQ(split->origin_y, 0);
    EXPECT_EQ(split->gap, 3);
    EXPECT_EQ(split->placement, 1);
    EXPECT_TRUE(is_default(split->composition));
    EXPECT_TRUE(is_default(split->candidates));
    // Compares handles and not contents: two calls must return separate objects, or changing one
    // layout would also change another.
    EXPECT_NE(make_split_layout_skin(), split);
}

// Numbers, lists and optional values must be independent in the copy, while handles such as split
// keep pointing to the same object. Changing what a handle points to is therefore visible through
// both.
TEST(CandidateSplitLayoutSkin, CopyOwnsItsValuesAndSharesItsHandles) {
    auto inner = make_split_layout_skin();
    auto split = make_split_layout_skin();
    split->origin_x = -10;
    split->origin_y = 4;
    split->gap = 5;
    split->placement = 2;
    split->composition.background_width = 40;
    // The sixth number is the image id, 17, which is used below to tell the original item from the
    // changed copy.
    split->composition.element_images.items.push_back(Item{0, 1, 2, 3, 4, 17, 9});
    split->composition.split = inner;
    split->candidates.image_layout = UI::CandidateImageLayout{.candidate_spacing = 6};

    const auto copy = copy_split_layout_skin(*split);
    ASSERT_TRUE(copy);
    ASSERT_NE(copy, split);
    EXPECT_EQ(copy->origin_x, -10);
    EXPECT_EQ(copy->origin_y, 4);
    EXPECT_EQ(copy->gap, 5);
    EXPECT_EQ(copy->placement, 2);
    EXPECT_EQ(copy->composition.split, inner);  // shared, not copied
    ASSERT_TRUE(copy->candidates.image_layout);
    EXPECT_EQ(copy->candidates.image_layout->candidate_spacing, 6);

    // Changes the copy in three ways: a plain number, an item already in the list and the length
    // of the list. The original must keep 40, 17 and one item, which fails if the list is shared.
    copy->composition.background_width = 99;
    copy->composition.element_images.items[0].image_id = 18;
    copy->composition.element_images.items.push_back(Item{});
    EXPECT_EQ(split->composition.background_width, 40);
    ASSERT_EQ(split->composition.element_images.items.size(), 1u);
    EXPECT_EQ(split->composition.element_images.items[0].image_id, 17);
    EXPECT_EQ(split->composition.split, copy->composition.split);
}

UI::SplitCompositionPanel panel(std::int32_t image) {
    UI::SplitCompositionPanel value;
    value.image_id = image;
    return value;
}

// Mixes negative and positive image ids in slots that count and slots that do not. Slot 1 is not
// marked valid, slot 0 is, and the sliced image is off although it has an id. Edges run from 1 to
// 16 without repeats, so a margin copied to the wrong field is noticed. Tests change the flags
// they need.
UI::CandidateLayoutMetrics metrics_with_images() {
    UI::CandidateLayoutMetrics metrics;
    metrics.background_id = -1;
    metrics.background_slices = {1, 2, 3, 4};
    metrics.background_width = 120;
    metrics.has_background = true;
    metrics.background_mode_flag = true;
    metrics.background_margins = {5, 6, 7, 8};
    metrics.composition_margins = {9, 10, 11, 12};
    metrics.has_composition_margins = true;
    metrics.candidate_margins = {13, 14, 15, 16};
    metrics.has_candidate_margins = true;
    metrics.item_images.items = {Item{.image_id = -5}, Item{.image_id = 30}};
    metrics.item_images.slot_1 = Button{.image_id = -7, .image_id_2 = -8, .image_id_3 = 41};
    metrics.item_images.slot_0 = Button{.image_id = -3, .image_id_2 = 42, .valid = true};
    metrics.item_images.sliced.image_id = -9;
    metrics.item_images.has_sliced = false;
    metrics.split_composition = panel(77);
    return metrics;
}

TEST(CandidateLayoutBlocks, SetLayoutMetricsZeroesNegativeImagesAndCopiesTheHeader) {
    struct Case {
        const char* name;
        bool has_sliced;
        std::int32_t want_sliced;
    };
    // Whether the sliced image is on decides if its id is cleaned. While it is off, -9 stays as it
    // is; once it is on, the id becomes 0.
    const Case cases[] = {{"sliced image off keeps its number", false, -9},
                          {"sliced image on is cleared", true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UI::CandidateLayoutSkin block;
        // These four fields are set to values other than their defaults before the call. Replacing
        // the item images as a whole would lose them.
        const auto inner = make_split_layout_skin();
        block.item_images.split = inner;
        block.item_images.image_layout = UI::CandidateImageLayout{.padding_x = 3};
        block.item_images.composition_panel = panel(5);
        block.item_images.wide_minimum = false;
        auto metrics = metrics_with_images();
        metrics.item_images.has_sliced = c.has_sliced;

        set_layout_metrics(block, std::move(metrics));

        const auto& m = block.metrics;
        // The background id is not cleaned like the item images: -1 is kept.
        EXPECT_EQ(m.background_id, -1);
        ASSERT_EQ(m.item_images.items.size(), 2u);
        EXPECT_EQ(m.item_images.items[0].image_id, 0);
        EXPECT_EQ(m.item_images.items[1].image_id, 30);
        // An invalid slot is never read, so it keeps what it had.
        EXPECT_EQ(m.item_images.slot_1.image_id, -7);
        EXPECT_EQ(m.item_images.slot_1.image_id_2, -8);
        // Slot 0 is valid, so its ids are checked one by one: -3 becomes 0 and the positive 42
        // next to it survives.
        EXPECT_EQ(m.item_images.slot_0.image_id, 0);
        EXPECT_EQ(m.item_images.slot_0.image_id_2, 42);
        EXPECT_EQ(m.item_images.sliced.image_id, c.want_sliced);
        ASSERT_TRUE(m.split_composition);
        // There are two separate panels. The metrics keep theirs, with image 77, and it is not
        // copied over the panel with image 5 that the block's item images already had.
        EXPECT_EQ(m.split_composition->image_id, 77);

        const auto& images = block.item_images;
        EXPECT_EQ(images.background_slices, (UI::Edges{1, 2, 3, 4}));
        EXPECT_EQ(images.background_width, 120);
        EXPECT_TRUE(images.has_background);
        EXPECT_TRUE(images.background_mode_flag);
        EXPECT_EQ(images.background_margins, (UI::Edges{5, 6, 7, 8}));
        EXPECT_EQ(images.composition_margins, (UI::Edges{9, 10, 11, 12}));
        EXPECT_TRUE(images.has_composition_margins);
        EXPECT_EQ(images.candidate_margins, (UI::Edges{13, 14, 15, 16}));
        EXPECT_TRUE(images.has_candidate_margins);
        ASSERT_EQ(images.element_images.items.size(), 2u);
        // The item images hold the cleaned ids, 0 instead of -5, so both places in the block
        // agree.
        EXPECT_EQ(images.element_images.items[0].image_id, 0);
        EXPECT_EQ(images.element_images.slot_0.image_id, 0);
        EXPECT_EQ(images.element_images.sliced.image_id, c.want_sliced);
        // What the metrics do not describe stays as it was.
        EXPECT_EQ(images.split, inner);
        ASSERT_TRUE(images.image_layout);
        EXPECT_EQ(images.image_layout->padding_x, 3);
        ASSERT_TRUE(images.composition_panel);
        EXPECT_EQ(images.composition_panel->image_id, 5);
        EXPECT_FALSE(images.wide_minimum);
    }
}

TEST(CandidateLayoutBlocks, CollectsReferencedAndRequiredImages) {
    struct Case {
        const char* name;
        UI::CandidateLayoutMetrics metrics;
        std::set<std::int32_t> referenced;
        std::set<std::int32_t> required;
    };
    UI::CandidateLayoutMetrics simple;
    simple.background_id = 12;
    simple.item_images.items = {Item{.image_id = 30}};

    // Only positive ids are collected. From the items -5 and 30 just 30 remains, slot 1 adds 41,
    // slot 0 adds 42 and the sliced image 55. A background of 0 adds nothing, and neither does the
    // composition panel with image 77.
    UI::CandidateLayoutMetrics full = metrics_with_images();
    full.background_id = 0;
    full.item_images.slot_1.valid = true;
    full.item_images.has_sliced = true;
    full.item_images.sliced.image_id = 55;

    // The ids stay in place and only the flags are turned off, so slots and sliced image must be
    // skipped because of their flags. The item image 30 has no such flag and is still collected.
    UI::CandidateLayoutMetrics invalid = full;
    invalid.item_images.slot_1.valid = false;
    invalid.item_images.slot_0.valid = false;
    invalid.item_images.has_sliced = false;
    invalid.background_id = -1;

    // A background goes into both sets, while an item image is referenced but not required. In the
    // first case 12 is therefore in both and 30 in one.
    const Case cases[] = {
        {"background and one item", simple, {12, 30}, {12}},
        {"valid slots and an enabled sliced image", full, {30, 41, 42, 55}, {}},
        {"invalid slots and a disabled sliced image", invalid, {30}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sets start with different numbers, which shows that ids are added to what is there
        // and that the two sets are not mixed up. This lets a caller gather the images of several
        // layouts in one pair of sets.
        std::set<std::int32_t> referenced{1000};
        std::set<std::int32_t> required{2000};
        collect_layout_image_ids(referenced, required, c.metrics);
        auto want_referenced = c.referenced;
        want_referenced.insert(1000);
        auto want_required = c.required;
        want_required.insert(2000);
        EXPECT_EQ(referenced, want_referenced);
        EXPECT_EQ(required, want_required);
    }
}

}  // namespace
}  // namespace Tesselink::Linux

namespace Tesselink::Linux {
namespace {

UI::CandidateStyleValue item_element(std::uint16_t id, std::int32_t image_id) {
    UI::CandidateStyleValue value;
    value.id = id;
    value.kind = 5;
    value.item.present = true;
    value.item.rect = {0, 1, 2, 3, 4};
    value.item.image_id = image_id;
    return value;
}

// Id 30 is neither of the ids 3 and 4 that ordinary layouts look for, so margins can only be found
// through the type. The label size of 12 differs from both split labels, which shows if a style is
// taken from the wrong place.
UI::CandidateStyleValue margin_text(std::uint16_t type, std::uint16_t left) {
    UI::CandidateStyleValue value;
    value.id = 30;
    value.type = type;
    value.kind = 1;
    value.text.valid = true;
    value.text.type = type;
    value.text.margin_left = left;
    value.text.margin_top = 2;
    value.text.label.valid = true;
    value.text.label.size = 12;
    return value;
}

// The two parts differ in width, 80 and 200, in label size, 13 and 17, and in their item images,
// so a value from the wrong part stands out. The second candidates item has a negative id, to see
// whether the block cleans it.
Skin::CandidateSplitRecords split_record(std::uint16_t id, std::uint16_t reserved) {
    Skin::CandidateSplitRecords split;
    split.valid = true;
    split.id = id;
    split.reserved = reserved;
    split.composition_image_id = 11;
    split.candidates_image_id = 12;
    split.composition_image = {80, 30, 1, 1, 2, 3, 4, 5, 6, 7, 8, true};
    split.candidates_image = {200, 40, 1, 9, 9, 9, 9, 1, 1, 1, 1, true};
    split.composition_label.valid = true;
    split.composition_label.size = 13;
    split.candidates_label.valid = true;
    split.candidates_label.size = 17;
    split.composition_elements = {item_element(40, 41)};
    split.candidates_elements = {item_element(50, 51), item_element(52, -5)};
    split.composition_texts = {margin_text(7, 4).text};
    split.candidates_texts = {margin_text(8, 6).text};
    return split;
}

TEST(CandidateSplitLayoutSkin, BuildsTheBlockOfASplitRecord) {
    struct Case {
        std::uint16_t id, reserved;
        std::int32_t x, y;
    };
    // The id and reserved words serve as the x and y of the origin and are read as signed 16-bit
    // numbers. 0xFFF6 is 65526, and 65526 - 65536 = -10; 0x8000 gives the lowest value, -32768,
    // and 0x7FFF the highest, 32767.
    const Case cases[] = {{0xFFF6, 5, -10, 5}, {0x7FFF, 0x8000, 32767, -32768}, {0, 0, 0, 0}};
    Skin::CandidateRecords records;
    records.ordinary_label_colour = 0xFF112233;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const Skin::CandidateSplitRecords split = split_record(c.id, c.reserved);
        const UI::CandidateLayoutSkin block = make_split_layout_block(records, split);

        // Built in one call, and compared below with a block filled step by step from the split
        // metrics.
        UI::CandidateLayoutSkin want;
        set_layout_metrics(want, make_split_layout_metrics(records, split));
        EXPECT_EQ(block.metrics.background_id, 12);
        EXPECT_EQ(block.metrics.candidate_style.size, 17);
        EXPECT_EQ(block.item_images.background_width, want.item_images.background_width);
        ASSERT_EQ(block.item_images.element_images.items.size(), 2u);
        EXPECT_EQ(block.item_images.element_images.items[0].image_id, 51);
        // The item with id -5 arrives as 0, as it does after set_layout_metrics.
        EXPECT_EQ(block.item_images.element_images.items[1].image_id, 0);
        EXPECT_FALSE(block.fonts);
        EXPECT_FALSE(block.images);

        ASSERT_TRUE(block.item_images.split);
        const UI::CandidateSplitLayoutSkin& skin = *block.item_images.split;
        EXPECT_EQ(skin.origin_x, c.x);
        EXPECT_EQ(skin.origin_y, c.y);
        // Gap and placement are not taken from the record; they have the starting values of a new
        // split skin.
        EXPECT_EQ(skin.gap, 3);
        EXPECT_EQ(skin.placement, 1);
        // The candidates part is the block's own item images, without the skin.
        EXPECT_EQ(skin.candidates.background_width, 200);
        EXPECT_EQ(skin.candidates.element_images.items.size(), 2u);
        // The candidates part must not lead back to the skin that contains it, since that would
        // form a cycle. The copy of the item images therefore has to be without the split handle.
        EXPECT_FALSE(skin.candidates.split);
        // The composition part is read from the composition image and elements.
        EXPECT_EQ(skin.composition.background_width, 80);
        EXPECT_EQ(skin.composition.background_margins, (UI::Edges{5, 6, 7, 8}));
        ASSERT_EQ(skin.composition.element_images.items.size(), 1u);
        EXPECT_EQ(skin.composition.element_images.items[0].image_id, 41);
        // The composition margins come from the text of type 7, with left 4 and top 2, and are the
        // same in the block and in the composition part. Right and bottom were not set and stay 0.
        EXPECT_EQ(skin.composition.composition_margins, block.item_images.composition_margins);
        EXPECT_EQ(skin.composition.composition_margins, (UI::Edges{4, 2, 0, 0}));
        EXPECT_TRUE(skin.composition.has_composition_margins);
        EXPECT_FALSE(skin.composition.split);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
