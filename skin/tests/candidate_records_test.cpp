/*
 * Checks the two entry points that turn a skin's data resources and image extents into candidate
 * records: one for controls, layouts and fixed records, the other for split layouts. A test fills
 * a set of resources, passes its view to one of them and compares the result, often as a line of
 * text. Nine-slice insets are valid only if they fit the pixels of their image, so extents are set
 * alongside the records. The last tests run both entry points on one large package with element
 * bytes kept, and watch memory use and the admission budget.
 */
#include "skin/candidate_records.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/container_writer.h"

namespace Tesselink::Linux {
namespace {

using namespace Skin::Fixtures;

// Built on first use and then shared, so the tests do not construct the decoders again for each
// parse.
const SkinTextDecoders& decoders() {
    static const SkinTextDecoders instance = make_text_decoders();
    return instance;
}

// Nine-slice insets of 2 + 2 across: fit any image at least 5 pixels wide.
ImageSlices across(std::uint16_t each, std::uint16_t margin = 0) {
    // Top and bottom stay at their defaults, so the fit depends on the width alone. The top margin
    // is one more than the left so that a mix-up shows: across(2, 5) prints as "s2,0,2,0
    // g5,6,0,0", and a margin of 0 still prints "g0,1".
    ImageSlices slices;
    slices.mode = 1;
    slices.slice_left = each;
    slices.slice_right = each;
    slices.margin_left = margin;
    slices.margin_top = static_cast<std::uint16_t>(margin + 1);
    return slices;
}

Skin::CandidateRecords parse(const CandidateResources& resources) {
    Skin::CandidateRecords records;
    parse_candidate_schemas(resources.view(), &records, decoders());
    return records;
}

Skin::CandidateSplitRecords split(const CandidateResources& resources, bool horizontal,
                                  bool alternate) {
    Skin::CandidateSplitRecords out;
    out.valid = true;  // must be reset
    // The reader takes the output between the two flags, unlike this helper, so swapping the flags
    // would compile without complaint.
    read_candidate_split_records(resources.view(), horizontal, &out, alternate, decoders());
    return out;
}

// Slices and margins print in the order left, top, right, bottom. The size shown is the logical
// one, not the pixel size against which the slices are checked.
std::string describe(const ControlImage& c) {
    std::ostringstream out;
    out << c.logical_width << "x" << c.logical_height << " m" << c.mode << " s" << c.slice_left
        << "," << c.slice_top << "," << c.slice_right << "," << c.slice_bottom << " g"
        << c.margin_left << "," << c.margin_top << "," << c.margin_right << "," << c.margin_bottom
        << (c.valid ? " valid" : " invalid");
    return out.str();
}

// Everything a split record holds, for comparing two of them whole.
std::string describe(const Skin::CandidateSplitRecords& r) {
    // Each label prints its valid flag directly before its Latin size, so "113" means valid with
    // size 13 and "00" an unset label. Colours print in decimal, and the prefixes c and w mark the
    // composition and candidates lists. Of a text or element only the id and its type or kind
    // appear, not the contents.
    std::ostringstream out;
    out << (r.valid ? "valid" : "invalid") << " id " << r.id << "/" << r.reserved << " images "
        << r.composition_image_id << "," << r.candidates_image_id << " colours " << r.cursor_colour
        << "," << r.selected_text_colour << "," << r.selected_label_colour << " ["
        << describe(r.composition_image) << "] [" << describe(r.candidates_image) << "] labels "
        << r.composition_label.valid << r.composition_label.latin_size << ","
        << r.candidates_label.valid << r.candidates_label.latin_size << " texts";
    for (const auto& t : r.composition_texts) out << " c" << t.id << ":" << t.type;
    for (const auto& t : r.candidates_texts) out << " w" << t.id << ":" << t.type;
    out << " elements";
    for (const auto& e : r.composition_elements) out << " c" << e.id << ":" << e.kind;
    for (const auto& e : r.candidates_elements) out << " w" << e.id << ":" << e.kind;
    return out.str();
}

// In a 1x1 image an inset of 1 already uses up the whole axis, so neither two sides, one side nor
// the top alone can fit.
TEST(CandidateRecords, OneByOneExtentsLeaveEveryControlInvalid) {
    CandidateResources resources;
    for (const int id : {9, 10, 11, 12, 13, 14, 15, 40}) resources.extent(id, 1, 1);
    for (const std::uint16_t id : {9, 10, 11, 12, 13, 14, 15, 40}) {
        resources.controls.push_back(control_record(id, across(1)));
        ImageSlices down;
        down.slice_top = 1;
        resources.controls.push_back(control_record(id, down));
        ImageSlices one_side;
        one_side.slice_left = 1;
        resources.controls.push_back(control_record(id, one_side));
    }
    CandidateRecordHeader header;
    header.background_id = 40;
    header.image = across(1);
    resources.data[0] = layout_resource(header, {});
    const auto records = parse(resources);
    for (int id = 0; id < Skin::CandidateRecords::kControlSlots; ++id) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(records.controls[id].valid);
        // Slots 9 to 15 take their logical size from the image extents even when no placement
        // fits. Id 40 has no slot, so without a fitting placement it is left out of extra_controls
        // altogether.
        const bool seeded = id >= 9 && id <= 15;
        EXPECT_EQ(records.controls[id].logical_width, seeded ? 1 : 0);
    }
    EXPECT_TRUE(records.extra_controls.empty());
    // A background that does not fit costs the placement, not the layout itself.
    EXPECT_TRUE(records.layouts[0].valid);
}

// Among several control records with one id, the first that fits its image wins, not the first in
// the list. A slot without one keeps its logical size and stays invalid, while an id kept in
// extra_controls gets an entry only if a record fits.
TEST(CandidateRecords, ControlRecordsFillTheirSlots) {
    struct Case {
        const char* name;
        std::vector<std::string> controls;
        std::string slot_12;   // description of controls[12]
        std::string extra_40;  // "" when absent
    };
    const std::string fits = control_record(12, across(2, 5));
    const std::string fits_too = control_record(12, across(3, 6));
    // 10 + 10 equals the width of 20 and leaves no middle column, so this record is passed over.
    const std::string too_wide = control_record(12, across(10));
    const std::string absent_40 = "";
    const Case cases[] = {
        {"second of two id-12 records fits",
         {too_wide, fits},
         "20x10 m1 s2,0,2,0 g5,6,0,0 valid",
         absent_40},
        {"both fit: the first stays",
         {fits, fits_too},
         "20x10 m1 s2,0,2,0 g5,6,0,0 valid",
         absent_40},
        {"none fits", {too_wide}, "20x10 m0 s0,0,0,0 g0,0,0,0 invalid", absent_40},
        {"short record skipped",
         {fits.substr(0, 47)},
         "20x10 m0 s0,0,0,0 g0,0,0,0 invalid",
         absent_40},
        {"ids 0, 7, 8 and 1000 ignored",
         {control_record(0, across(2)), control_record(7, across(2)), control_record(8, across(2)),
          control_record(1000, across(2))},
         "20x10 m0 s0,0,0,0 g0,0,0,0 invalid",
         absent_40},
        {"other id, first fitting record wins",
         {control_record(40, across(10)), control_record(40, across(2, 1)),
          control_record(40, across(3))},
         "20x10 m0 s0,0,0,0 g0,0,0,0 invalid",
         "20x10 m1 s2,0,2,0 g1,2,0,0 valid"},
        {"id without pixels ignored",
         {control_record(41, across(2))},
         "20x10 m0 s0,0,0,0 g0,0,0,0 invalid",
         absent_40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateResources resources;
        // The ignored ids get usable extents too, so they are refused because of the id and not
        // for want of an image.
        resources.extent(12, 20, 10).extent(40, 20, 10).extent(0, 20, 10).extent(7, 20, 10);
        resources.extent(8, 20, 10).extent(1000, 20, 10);
        // Set directly because the logical and pixel sizes differ here: the logical size is 20x10,
        // but the pixel width is 0.
        resources.extents[41] = {20, 10, 0, 10};
        resources.controls = c.controls;
        const auto records = parse(resources);
        EXPECT_EQ(describe(records.controls[12]), c.slot_12);
        const auto found = records.extra_controls.find(40);
        EXPECT_EQ(found == records.extra_controls.end() ? "" : describe(found->second), c.extra_40);
        if (c.extra_40.empty()) {
            EXPECT_TRUE(records.extra_controls.empty());
        }
        for (int id = 0; id < Skin::CandidateRecords::kControlSlots; ++id) {
            if (id != 12) {
                EXPECT_FALSE(records.controls[id].valid) << id;
            }
        }
    }
}

// Unlike a second control record, a layout background replaces a placement that already fits. This
// applies to the numbered slots and to extra_controls alike.
TEST(CandidateRecords, LayoutBackgroundsReplaceControlRecords) {
    CandidateResources resources;
    resources.extent(9, 30, 30).extent(40, 30, 30);
    resources.controls = {control_record(9, across(2, 1)), control_record(40, across(2, 1))};
    CandidateRecordHeader horizontal;
    horizontal.background_id = 0xABCD0009;  // only the low 16 bits count
    horizontal.image = across(4, 7);
    CandidateRecordHeader vertical;
    vertical.background_id = 40;
    vertical.image = across(5, 8);
    resources.data[0] = layout_resource(horizontal, {});
    resources.data[1] = layout_resource(vertical, {});
    auto records = parse(resources);
    EXPECT_EQ(describe(records.controls[9]), "30x30 m1 s4,0,4,0 g7,8,0,0 valid");
    ASSERT_TRUE(records.extra_controls.contains(40));
    EXPECT_EQ(describe(records.extra_controls.at(40)), "30x30 m1 s5,0,5,0 g8,9,0,0 valid");
    EXPECT_TRUE(records.layouts[0].valid);
    EXPECT_TRUE(records.layouts[1].valid);
    EXPECT_EQ(records.layouts[1].index, 1);

    // A layout image that does not fit leaves the control record's placement.
    horizontal.image = across(20);
    resources.data[0] = layout_resource(horizontal, {});
    records = parse(resources);
    EXPECT_EQ(describe(records.controls[9]), "30x30 m1 s2,0,2,0 g1,2,0,0 valid");
}

TEST(CandidateRecords, FixedRecordsAndTheStyleDocument) {
    // Six 32-bit values make 24 bytes and the record below has 12, so the truncated case cuts each
    // by a single byte.
    const std::string fixed5 = le32(1) + le32(2) + le32(3) + le32(4) + le32(5) + le32(999);
    const std::string fixed93 = le32(0x11223344) + le32(0xFFFFFFFF) + le32(7);
    const std::string doc =
        R"({"schema":"tesselink.candidate_labels.v1","ordinaryLabelColor":"#102030"})";
    struct Case {
        const char* name;
        std::map<int, std::string> data;
        bool fixed5, fixed93;
        std::uint32_t label_colour;
    };
    // Trailing spaces keep the JSON valid, so between 4096 and 4097 bytes nothing but the length
    // decides. In the atlas row, 16 + 24 bytes would be long enough for the record; the magic at
    // the front is what rules it out. A label colour given as #RRGGBB comes out with full alpha,
    // and 0 stands for no colour.
    const Case cases[] = {
        {"all present", {{5, fixed5}, {93, fixed93}, {95, doc}}, true, true, 0xFF102030},
        {"fixed 5 of 23 bytes, fixed 93 of 11",
         {{5, fixed5.substr(0, 23)}, {93, fixed93.substr(0, 11)}},
         false,
         false,
         0},
        {"document of 4096 bytes",
         {{95, doc + std::string(4096 - doc.size(), ' ')}},
         false,
         false,
         0xFF102030},
        {"document of 4097 bytes",
         {{95, doc + std::string(4097 - doc.size(), ' ')}},
         false,
         false,
         0},
        {"fixed 5 as a motion atlas",
         {{5, std::string(kMotionAtlasMagic, 16) + fixed5}},
         false,
         false,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateResources resources;
        resources.data = c.data;
        const auto records = parse(resources);
        EXPECT_EQ(records.fixed5.present, c.fixed5);
        EXPECT_EQ(records.fixed93.present, c.fixed93);
        EXPECT_EQ(records.ordinary_label_colour, c.label_colour);
        if (c.fixed5) {
            EXPECT_EQ(records.fixed5.values, (std::array<std::int32_t, 6>{1, 2, 3, 4, 5, 999}));
        }
        if (c.fixed93) {
            EXPECT_EQ(records.fixed93.colour, 0x11223344u);
            // The stored 0xFFFFFFFF is read as a signed value.
            EXPECT_EQ(records.fixed93.value, -1);
            EXPECT_EQ(records.fixed93.extra, 7);
        }
        EXPECT_FALSE(records.layouts[0].valid);
    }
}

// A horizontal split layout: one composition text (type 7), one untyped
// element, one candidates text (type 8) and an image element.
std::string sample_split(std::uint32_t panel_count_override = 0) {
    // Both image ids stay at 0, so the reader falls back to the default images of the variant, 11
    // and 12 for the plain horizontal one.
    SplitLayoutHeader header;
    header.id = 2;
    header.reserved = 5;
    header.cursor_colour = 0x010203;
    header.panel_image = across(2, 1);
    header.window_image = across(3, 2);
    header.selected_text_colour = 12;
    header.selected_label_colour = 0x0A0B0C;
    // Text elements are entered twice by the reader, in the text list of their half and as kind 1
    // in its element list. The type 16 element has no payload to decode but is still listed, with
    // kind 0, whereas an entry whose span lies outside the resource is not listed.
    std::string bytes = split_resource(
        header, {{3, 7, text_short({}, {"", "", 0, 13, 0, 0})}, {5, 16, "no payload"}},
        {{4, 8, text_short({}, {"", "", 0, 15, 0, 0})},
         {1, 11, image_element({}, 50, 0)},
         {6, 14, item_element({}, 51), 0xFFFFFFF0u, 16}});  // far offset: skipped
    if (panel_count_override != 0) {
        const std::string count = le32(panel_count_override);
        // Only the count stored at byte 36 changes; the directories stay as they were, so the
        // count itself is what gets refused.
        bytes.replace(36, 4, count);
    }
    return bytes;
}

TEST(CandidateRecords, SplitRecordsReadBothDirectories) {
    CandidateResources resources;
    resources.extent(11, 40, 20).extent(12, 60, 30);
    resources.data[2] = sample_split();
    const auto record = split(resources, true, false);
    // The colours are 0x010203 = 66051 and 0x0A0B0C = 658188. Elements keep their directory order,
    // so w4 comes before w1 although its id is higher, and the far entry 6 is missing.
    EXPECT_EQ(describe(record),
              "valid id 2/5 images 11,12 colours 66051,12,658188 [40x20 m1 s2,0,2,0 g1,2,0,0 "
              "valid] [60x30 m1 s3,0,3,0 g2,3,0,0 valid] labels 113,115 texts c3:7 w4:8 "
              "elements c3:1 c5:0 w4:1 w1:2");
}

// The alternate variant needs both its own resource and its own image, 4 and 15 for the horizontal
// one. If either is missing, the result is the plain variant of the same orientation.
TEST(CandidateRecords, AlternateSplitWithoutItsResourceEqualsThePlainOne) {
    CandidateResources resources;
    resources.extent(11, 40, 20).extent(12, 60, 30).extent(13, 40, 20).extent(14, 60, 30);
    resources.data[2] = sample_split();
    resources.data[3] = sample_split();
    for (const bool horizontal : {true, false}) {
        SCOPED_TRACE(horizontal ? "horizontal" : "vertical");
        const auto plain = split(resources, horizontal, false);
        EXPECT_TRUE(plain.valid);
        EXPECT_EQ(describe(split(resources, horizontal, true)), describe(plain));
    }
    // With its own resource but none of its images, the alternate falls back too.
    resources.data[4] = sample_split();
    EXPECT_EQ(describe(split(resources, true, true)), describe(split(resources, true, false)));
    // With image 15 it reads resource 4.
    resources.extent(15, 70, 35);
    resources.data[4] = sample_split();
    EXPECT_EQ(split(resources, true, true).candidates_image_id, 15);
}

TEST(CandidateRecords, SplitRecordEdgeCases) {
    struct Case {
        const char* name;
        std::map<int, std::string> data;
        std::vector<int> images;  // 40x20 each
        bool horizontal, alternate;
        std::string want;
    };
    // Having no resource 2 is not an error as long as the images exist and some data resource is
    // present, even the single byte used here. The record is then valid but empty.
    const std::string empty_lists =
        "valid id 0/0 images 11,12 colours 0,0,0 [40x20 m0 s0,0,0,0 g0,0,0,0 invalid] [40x20 m0 "
        "s0,0,0,0 g0,0,0,0 invalid] labels 00,00 texts elements";
    const std::string invalid =
        "invalid id 0/0 images 0,0 colours 0,0,0 [0x0 m0 s0,0,0,0 g0,0,0,0 invalid] [0x0 m0 "
        "s0,0,0,0 g0,0,0,0 invalid] labels 00,00 texts elements";
    // A count of 201 is refused, while 200 is accepted in the large-package tests. A bad count in
    // the alternate resource makes the result invalid and does not fall back to the plain variant.
    // In the last row, 100 bytes hold the 80-byte header, but the first directory would end at 80
    // + 2 * 12 = 104, so the header fields survive and the lists stay empty.
    const Case cases[] = {
        {"images 11 and 12 without resource 2", {{0, "x"}}, {11, 12}, true, false, empty_lists},
        {"no data resources at all", {}, {11, 12}, true, false, invalid},
        {"no data resources, alternate", {}, {11, 12, 15}, true, true, invalid},
        {"panel count 201", {{2, sample_split(201)}}, {11, 12}, true, false, invalid},
        {"panel count 201 in the alternate",
         {{2, sample_split()}, {4, sample_split(201)}},
         {11, 12, 15},
         true,
         true,
         invalid},
        {"no composition image", {{2, sample_split()}}, {12}, true, false, invalid},
        {"no candidates image", {{2, sample_split()}}, {11}, true, false, invalid},
        {"header shorter than its directories",
         {{2, sample_split().substr(0, 100)}},
         {11, 12},
         true,
         false,
         "valid id 2/5 images 11,12 colours 66051,12,658188 [40x20 m1 s2,0,2,0 g1,2,0,0 valid] "
         "[40x20 m1 s3,0,3,0 g2,3,0,0 valid] labels 00,00 texts elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CandidateResources resources;
        resources.data = c.data;
        for (const int id : c.images) resources.extent(id, 40, 20);
        EXPECT_EQ(describe(split(resources, c.horizontal, c.alternate)), c.want);
    }
}

TEST(CandidateRecords, SplitImagesNamedByTheHeader) {
    SplitLayoutHeader header;
    header.panel_image_id = 0x00010030;  // low 16 bits: 48
    header.window_image_id = 49;
    header.panel_image = across(2);
    header.window_image = across(60);  // 120 of 100 pixels: does not fit
    CandidateResources resources;
    resources.data[3] = split_resource(header, {}, {});
    // The default vertical images 13 and 14 exist as well, so finding 48 and 49 proves that the
    // ids in the header take precedence.
    resources.extent(48, 10, 10).extent(13, 40, 20).extent(14, 40, 20);
    resources.extents[49] = {50, 25, 100, 50};
    auto record = split(resources, false, false);
    EXPECT_TRUE(record.valid);
    EXPECT_EQ(record.composition_image_id, 48);
    EXPECT_EQ(record.candidates_image_id, 49);
    // Slices that do not fit are reset to 0, but mode and margins remain. The inset sum of 120 is
    // compared with the 100 pixels, while the logical width of 50 is what gets printed.
    EXPECT_EQ(describe(record.candidates_image), "50x25 m1 s0,0,0,0 g0,1,0,0 invalid");
    // A named image without pixels keeps its logical size and margins, unsliced.
    resources.extents[49] = {50, 25, 0, 0};
    record = split(resources, false, false);
    EXPECT_EQ(describe(record.candidates_image), "50x25 m1 s0,0,0,0 g0,1,0,0 invalid");
    // A window image id of 0 counts as missing even when image 0 exists.
    header.window_image_id = 0;
    resources.data[3] = split_resource(header, {}, {});
    resources.extent(0, 10, 10);
    EXPECT_EQ(split(resources, false, false).candidates_image_id, 14);
}

// The shared sample variant (seeds and benchmarks use it) reads whole.
TEST(CandidateRecords, TheSampleVariantReadsWhole) {
    const auto resources = sample_candidate_resources();
    const auto records = parse(resources);
    for (int id = 9; id <= 15; ++id) EXPECT_TRUE(records.controls[id].valid) << id;
    EXPECT_TRUE(records.extra_controls.contains(40));
    for (const auto& layout : records.layouts) {
        EXPECT_TRUE(layout.valid);
        ASSERT_EQ(layout.elements.size(), 7u);
        std::vector<int> kinds;
        for (const auto& element : layout.elements) kinds.push_back(element.kind);
        EXPECT_EQ(kinds, (std::vector<int>{1, 1, 1, 2, 4, 5, 6}));
    }
    EXPECT_TRUE(records.fixed5.present && records.fixed93.present);
    EXPECT_EQ(records.surface.size(), 4u);
    // Each pair is horizontal, then alternate. The candidates image id differs between the four
    // variants, so it tells which one was read.
    const std::array<std::pair<bool, bool>, 4> variants = {
        {{true, false}, {false, false}, {true, true}, {false, true}}};
    const std::array<int, 4> candidates_images = {12, 14, 15, 87};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE(i);
        const auto record = split(resources, variants[i].first, variants[i].second);
        EXPECT_TRUE(record.valid);
        EXPECT_EQ(record.candidates_image_id, candidates_images[i]);
        EXPECT_EQ(record.composition_elements.size(), 2u);
        EXPECT_EQ(record.candidates_elements.size(), 3u);
        EXPECT_EQ(record.composition_texts.size(), 1u);
        EXPECT_EQ(record.candidates_texts.size(), 1u);
        EXPECT_TRUE(record.composition_image.valid && record.candidates_image.valid);
    }
}

// A hostile skin: every directory entry of the two layouts and the four split
// layouts points at the same span of almost 4 MiB. Kept element bytes must not
// turn that into gigabytes that no budget sees.
struct HostileSkin {
    static constexpr std::uint64_t kSpan = kCandidateResourceLimit;

    HostileSkin() {
        std::vector<DirectoryElement> layout(200);
        // The 48-byte header and 200 entries of 12 bytes take 2448 bytes, and each entry covers
        // the rest, 4,191,856 bytes up to the very end of the resource.
        for (auto& e : layout) e = {1, 14, "", 0, static_cast<std::uint32_t>(kSpan - 48 - 2400)};
        std::string bytes = layout_resource({}, layout);
        bytes.resize(kSpan, '\x01');
        std::vector<DirectoryElement> half(200);
        // A split header has 80 bytes and the two directories together 400 entries, or 4800 bytes.
        for (auto& e : half) e = {1, 14, "", 0, static_cast<std::uint32_t>(kSpan - 80 - 4800)};
        std::string split_bytes = split_resource({}, half, half);
        split_bytes.resize(kSpan, '\x01');
        // One string of 8 MiB holds both resources back to back. The view's blobs point into it,
        // so it has to live as long as the view is used.
        payload = std::make_shared<const std::string>(bytes + split_bytes);
        const Blob layouts{kSpan, payload->data()};
        const Blob splits{kSpan, payload->data() + kSpan};
        view.data_resources = {{0, layouts}, {1, layouts}, {2, splits},
                               {3, splits},  {4, splits},  {86, splits}};
        for (const int id : {11, 12, 13, 14, 15, 87}) view.image_extents[id] = {8, 8, 8, 8};
        // The payload and admission of the view are left unset, since each test chooses whether
        // bytes can be shared or must be copied.
        view.keep_raw = true;
    }

    // Everything skin preparation reads with kept bytes.
    std::size_t parse_all(Skin::CandidateRecords& records,
                          std::array<Skin::CandidateSplitRecords, 4>& splits) const {
        parse_candidate_schemas(view, &records, decoders());
        std::size_t elements =
            records.layouts[0].elements.size() + records.layouts[1].elements.size();
        for (int i = 0; i < 4; ++i) {
            // Indices 0 to 3 give plain horizontal, plain vertical, alternate horizontal and
            // alternate vertical. With 400 elements each, plus 200 for each of the two layouts,
            // the total is 2000.
            read_candidate_split_records(view, i % 2 == 0, &splits[i], i >= 2, decoders());
            elements +=
                splits[i].composition_elements.size() + splits[i].candidates_elements.size();
        }
        return elements;
    }

    std::shared_ptr<const std::string> payload;
    ResourceView view;
};

std::uint64_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    // The second number in statm is the resident size in pages, hence the multiplication by the
    // page size. If the file cannot be read, the result is 0.
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST(CandidateRecords, KeptBytesOfAHostileSkinShareThePackage) {
    HostileSkin skin;
    auto admission = std::make_shared<Skin::ResourceAdmission>(64u << 20);
    skin.view.payload = skin.payload;
    skin.view.admission = admission;
    // Measured after the fixture is built, so its 8 MiB are part of the baseline and only growth
    // during parsing counts.
    const std::uint64_t before = resident_bytes();
    {
        Skin::CandidateRecords records;
        std::array<Skin::CandidateSplitRecords, 4> splits;
        EXPECT_EQ(skin.parse_all(records, splits), 2000u);
        // Copied, 2,000 elements of almost 4 MiB would be about 8 GiB.
        EXPECT_LT(resident_bytes(), before + (32u << 20));
        for (const auto& element : records.layouts[1].elements) {
            ASSERT_EQ(element.raw_owner.get(), skin.payload.get());
            ASSERT_EQ(element.kind, 5);
        }
        for (const auto& element : splits[3].candidates_elements) {
            ASSERT_EQ(element.raw_owner.get(), skin.payload.get());
        }
        EXPECT_EQ(admission->used(), 0u);
    }
    // The inner scope has to end first: while the records live, their elements hold further
    // references to the payload.
    EXPECT_EQ(skin.payload.use_count(), 2);  // the fixture and its view
}

TEST(CandidateRecords, KeptCopiesOfAHostileSkinAreChargedAndRefused) {
    HostileSkin skin;
    auto admission = std::make_shared<Skin::ResourceAdmission>(16u << 20);
    // This reservation must stay alive to the end of the test. It makes sure that releasing the
    // copies returns just their own bytes and leaves 1000 in use.
    auto held = admission->reserve(1000);
    skin.view.admission = admission;  // no package to share: every kept element is a copy
    {
        Skin::CandidateRecords records;
        std::array<Skin::CandidateSplitRecords, 4> splits;
        // Refused elements remain in the lists with kind 0, so the total matches the shared run.
        EXPECT_EQ(skin.parse_all(records, splits), 2000u);
        std::size_t read = 0;
        for (const auto& layout : records.layouts) {
            for (const auto& element : layout.elements) read += element.kind != 0;
        }
        for (const auto& record : splits) {
            for (const auto& element : record.composition_elements) read += element.kind != 0;
            for (const auto& element : record.candidates_elements) read += element.kind != 0;
        }
        // Four layout copies take 4 * 4,191,856 = 16,767,424 bytes. With the 1000 held, 8,792 of
        // the 16,777,216 remain, far too few for a fifth, so the first layout uses up the budget
        // and 2000 - 4 = 1996 requests are refused.
        EXPECT_EQ(read, 4u);  // what 16 MiB holds; the rest were refused, not read
        EXPECT_LE(admission->peak(), admission->limit());
        EXPECT_EQ(admission->refused(), 1996u);
    }
    EXPECT_EQ(admission->used(), 1000u);
}

}  // namespace
}  // namespace Tesselink::Linux
