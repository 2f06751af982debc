/*
 * These tests feed hand-built status bar records to the parser and check the layout it returns. A
 * record is a 36-byte header, an index of 12 bytes per widget and then the widget data. Damage to
 * the header or index fails the whole parse, while an unusable widget record is merely skipped,
 * and a record left with no widget fails too. The later tests follow the order of effects: fields
 * are read, the width may grow in mode 1, anchors are applied against that width, and the widgets
 * are then sorted by position.
 */
#include "skin/status_bar_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/status_bar_writer.h"

namespace Tesselink::Skin {
namespace {

using Fixtures::StatusBarHeader;
using Fixtures::StatusBarWidgetSpec;

// The three image numbers are distinct, so a test can tell which of them a widget kind keeps.
StatusBarWidgetSpec widget(std::uint16_t code, std::uint16_t kind, std::int16_t x, std::int16_t y,
                           std::uint32_t anchor = 0) {
    StatusBarWidgetSpec spec;
    spec.code = code;
    spec.kind = kind;
    spec.x = x;
    spec.y = y;
    spec.anchor = anchor;
    spec.images = {70, 71, 72};
    return spec;
}

struct Parsed {
    bool ok = false;
    StatusBarLayout layout;
    std::string error;
};

// The output fields start with leftovers from an imagined earlier parse. A failure must wipe the
// layout and replace the error, while a success must replace the layout and leave the error text
// as it was.
Parsed parse(const std::string& bytes,
             const Linux::SkinTextDecoders& decoders = Linux::make_text_decoders()) {
    Parsed out;
    // Filled beforehand, so that a failure is seen to zero it.
    out.layout.width = 99;
    out.layout.widgets.resize(2);
    out.error = "earlier text";
    out.ok =
        parse_status_bar_widgets(bytes.size(), bytes.data(), &out.layout, &out.error, decoders);
    return out;
}

std::vector<std::pair<std::int32_t, std::int32_t>> positions(const StatusBarLayout& layout) {
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (const auto& w : layout.widgets) out.emplace_back(w.x, w.y);
    return out;
}

std::vector<std::int32_t> codes(const StatusBarLayout& layout) {
    std::vector<std::int32_t> out;
    for (const auto& w : layout.widgets) out.push_back(w.code);
    return out;
}

// Writes a header that claims count widgets without supplying them, then cuts or zero-fills the
// bytes to size. The claimed count and the real length can thus disagree in a controlled way.
std::string header_only(std::uint32_t count, std::size_t size) {
    std::string bytes = Fixtures::status_bar_record(StatusBarHeader{}, {}, count);
    bytes.resize(size, '\0');
    return bytes;
}

// The cases sit on the edges of the checks, and each names the message it expects, which also
// fixes which check speaks first.
TEST(StatusBarLayout, RefusesRecordsItCannotUse) {
    // One image-button index entry, its record left out of the bytes.
    const std::string index_only =
        Fixtures::status_bar_record(StatusBarHeader{}, {widget(38, 13, 0, 0)}).substr(0, 48);
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    };
    // With 201 entries the index is fully present, so only the count can be at fault. With 200 the
    // count is allowed, but 36 + 2400 - 1 bytes leave the index one byte short. At 48 bytes a
    // single entry fits exactly; its widget data is absent, so the widget is skipped and the
    // message is about having no widgets.
    const Case cases[] = {
        {"35 bytes", header_only(0, 35), kStatusBarTooShort},
        {"no bytes", std::string(), kStatusBarTooShort},
        {"36 bytes and no widgets", header_only(0, 36), kStatusBarNoWidgets},
        {"count 201", header_only(201, 36 + 12 * 201), kStatusBarBadCount},
        {"index one byte past the data", index_only.substr(0, 47), kStatusBarIndexOutOfBounds},
        {"index ending at the data end", index_only, kStatusBarNoWidgets},
        {"count 200 with no room for an index", header_only(200, 36 + 12 * 200 - 1),
         kStatusBarIndexOutOfBounds},
        {"only a kind 12 and a short image button",
         Fixtures::status_bar_record(StatusBarHeader{}, {widget(38, 12, 0, 0),
                                                         [] {
                                                             // One byte below the 92 that an image button needs,
                                                             // so this widget is dropped as well as the kind 12
                                                             // one.
                                                             auto w = widget(39, 13, 0, 0);
                                                             w.record_length = 91;
                                                             return w;
                                                         }()}),
         kStatusBarNoWidgets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = parse(c.bytes);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error, c.message);
        EXPECT_EQ(parsed.layout, StatusBarLayout{});
    }
}

// The error pointer is optional: a failure without one must still clear the layout.
TEST(StatusBarLayout, FailsQuietlyWithoutAMessageOrALayout) {
    const std::string bytes = header_only(0, 35);
    StatusBarLayout layout;
    layout.height = 4;
    EXPECT_FALSE(parse_status_bar_widgets(bytes.size(), bytes.data(), &layout, nullptr,
                                          Linux::make_text_decoders()));
    EXPECT_EQ(layout, StatusBarLayout{});

    // With no layout to fill, even a good record returns false, and the error text stays
    // untouched.
    std::string error = "kept";
    const std::string good = Fixtures::default_status_bar_record();
    EXPECT_FALSE(parse_status_bar_widgets(good.size(), good.data(), nullptr, &error,
                                          Linux::make_text_decoders()));
    EXPECT_EQ(error, "kept");
}

// 200 is the highest count accepted, next to the 201 refused above. The x values all differ, so no
// two widgets share a position.
TEST(StatusBarLayout, AcceptsTheLargestIndex) {
    std::vector<StatusBarWidgetSpec> widgets;
    for (int i = 0; i < 200; ++i)
        widgets.push_back(widget(50, 14, static_cast<std::int16_t>(i), 0));
    const Parsed parsed = parse(Fixtures::status_bar_record(StatusBarHeader{}, widgets));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.layout.widgets.size(), 200u);
    EXPECT_EQ(parsed.error, "earlier text");
}

// Bad widgets are mixed between good ones to show that skipping one does not stop the reading of
// those after it.
TEST(StatusBarLayout, SkipsUnusableWidgetRecordsAndKeepsTheRest) {
    auto short_button = widget(40, 13, 30, 0);
    short_button.record_length = 91;
    // 92 bytes is exactly enough for kind 13, against 91 in the button before it.
    auto exact_button = widget(41, 13, 60, 0);
    exact_button.record_length = 92;
    auto short_image = widget(42, 14, 90, 0);
    short_image.record_length = 15;
    auto past_end = widget(43, 14, 120, 0);
    past_end.offset = 100000;
    // Added in 32 bits to the data start (36 + 12 × 9), this offset would wrap to
    // 0, the header.
    auto wrapping = widget(44, 13, 150, 0);
    wrapping.offset = 0u - (36u + 12u * 9u);
    // The length alone is close to the 32-bit limit, so offset plus length must not be allowed to
    // wrap back into range.
    auto too_long = widget(45, 11, 180, 0);
    too_long.length = 0xFFFFFFF0u;
    const std::vector<StatusBarWidgetSpec> widgets = {widget(38, 12, 0, 0),
                                                      widget(39, 11, 10, 0),
                                                      short_button,
                                                      exact_button,
                                                      short_image,
                                                      past_end,
                                                      wrapping,
                                                      too_long,
                                                      widget(46, 14, 200, 0)};
    const Parsed parsed = parse(Fixtures::status_bar_record(StatusBarHeader{}, widgets));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // All rows are 0 and the x values rise, so the sorted order equals the file order and the list
    // shows just which widgets survived.
    EXPECT_EQ(codes(parsed.layout), (std::vector<std::int32_t>{39, 41, 46}));
}

// The y values rise from widget to widget, so sorting keeps them in the order written and they can
// be compared by index.
TEST(StatusBarLayout, ReadsTheKindsFields) {
    auto multi = widget(38, 11, 1, 2);
    multi.caption = u"中文";
    multi.width = 300;
    // Above 32767, so a height read as a signed 16-bit number would come back negative.
    multi.height = 40000;
    auto button = widget(54, 13, 3, 4);
    button.caption = u"编辑";
    button.anchor = 9;  // behaves as 0
    auto image = widget(49, 14, 5, 6);

    StatusBarHeader header;
    header.mode = 7;
    header.margin_top = 1;
    header.margin_bottom = 2;
    header.margin_left = 3;
    header.margin_right = 4;
    // Negative widths are kept as they are, which shows that the header's width is read as signed.
    header.width = -5;
    header.height = 30;
    // Needs more than 16 bits, so a shortened background number would be noticed.
    header.background = 0x12345;
    const std::string bytes = Fixtures::status_bar_record(header, {multi, button, image});

    const Parsed parsed = parse(bytes);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const StatusBarLayout& layout = parsed.layout;
    EXPECT_EQ(layout.background_resource, 0x12345);
    EXPECT_EQ(layout.width, -5);
    EXPECT_EQ(layout.design_width, -5);
    EXPECT_EQ(layout.height, 30);
    EXPECT_EQ(layout.design_height, 30);
    EXPECT_EQ(layout.mode, 7u);
    EXPECT_EQ(layout.margin_top, 1);
    EXPECT_EQ(layout.margin_bottom, 2);
    EXPECT_EQ(layout.margin_left, 3);
    EXPECT_EQ(layout.margin_right, 4);
    ASSERT_EQ(layout.widgets.size(), 3u);

    // Kind 11 keeps its own size, its caption and only the first image. Kind 13 has a size of 20 ×
    // 20, a caption and all three images. Kind 14 has the same fixed size, one image and no
    // caption. The unknown anchor 9 is stored as read, although positioning treats it as 0.
    const StatusBarWidget want_multi{38, 1, 2, 300, 40000, 0, {70, 0, 0}, u"中文", true, false};
    const StatusBarWidget want_button{54, 3, 4, 20, 20, 9, {70, 71, 72}, u"编辑", false, false};
    const StatusBarWidget want_image{49, 5, 6, 20, 20, 0, {70, 0, 0}, u"", false, true};
    EXPECT_EQ(layout.widgets[0], want_multi);
    EXPECT_EQ(layout.widgets[1], want_button);
    EXPECT_EQ(layout.widgets[2], want_image);

    // Without the caption decoder the captions are empty and nothing else changes.
    Linux::SkinTextDecoders no_captions = Linux::make_text_decoders();
    no_captions.wide_field = nullptr;
    const Parsed bare = parse(bytes, no_captions);
    ASSERT_TRUE(bare.ok);
    EXPECT_EQ(bare.layout.widgets[0].text, u"");
    EXPECT_EQ(bare.layout.widgets[1].text, u"");
    EXPECT_EQ(bare.layout.widgets[1].images, want_button.images);
}

// The anchor counts across and then down: the remainder by 3 picks left, middle or right, and the
// quotient picks top, middle or bottom. Left and top use the offset itself, the middle adds it to
// half the window, and right and bottom subtract it from the full size. Anchor 5 thus gives 301 -
// 6 = 295 and 16 + 6 = 22. Values above 8 act as 0.
TEST(StatusBarLayout, AnchorsAgainstTheWindow) {
    struct Case {
        std::uint32_t anchor;
        std::int32_t x, y;
    };
    // (6, 6) in a 301 × 33 window: the halves 150 and 16 round toward zero.
    const Case cases[] = {{0, 6, 6},    {1, 156, 6},  {2, 295, 6},       {3, 6, 22},
                          {4, 156, 22}, {5, 295, 22}, {6, 6, 27},        {7, 156, 27},
                          {8, 295, 27}, {9, 6, 6},    {0xFFFFFFFF, 6, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        StatusBarHeader header;
        header.width = 301;
        header.height = 33;
        const Parsed parsed =
            parse(Fixtures::status_bar_record(header, {widget(38, 13, 6, 6, c.anchor)}));
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(positions(parsed.layout),
                  (std::vector<std::pair<std::int32_t, std::int32_t>>{{c.x, c.y}}));
    }
    // The default header is 302 × 32, so the bottom right anchor gives 302 - 6 and 32 - 6.
    const Parsed corner =
        parse(Fixtures::status_bar_record(StatusBarHeader{}, {widget(38, 13, 6, 6, 8)}));
    ASSERT_TRUE(corner.ok);
    EXPECT_EQ(positions(corner.layout),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{296, 26}}));
}

// In mode 1 the design width describes a single cell between the margins, and the bar grows to
// hold one cell for each item widget.
TEST(StatusBarLayout, ModeOneWidensByItemCells) {
    // Eight widgets are built but only these five count. An item needs both kind 13 and an item
    // code, which rules out the three added below.
    std::vector<StatusBarWidgetSpec> widgets;
    for (std::uint16_t code : {38, 40, 44, 47, 48}) widgets.push_back(widget(code, 13, 0, 0));
    widgets.push_back(widget(54, 13, 0, 0));  // the edit button
    widgets.push_back(widget(39, 14, 0, 0));  // an image
    widgets.push_back(widget(50, 13, 0, 0));  // no item
    struct Case {
        const char* name;
        std::uint32_t mode;
        std::int16_t design_width;
        std::vector<StatusBarWidgetSpec> widgets;
        std::int32_t width;
    };
    // The cell is 40 - 6 - 6 = 28, so five of them give 12 + 5 × 28 = 152. A design width of 12
    // leaves a cell of 0 and 5 leaves -7; in both cases the width stays as designed. Without an
    // item widget it also stays, instead of shrinking to the margins.
    const Case cases[] = {
        {"five item cells of 28", 1, 40, widgets, 152},
        {"no cell left", 1, 12, widgets, 12},
        {"negative cell", 1, 5, widgets, 5},
        {"no item widget", 1, 40, {widget(54, 13, 0, 0), widget(38, 14, 0, 0)}, 40},
        {"another mode", 2, 40, widgets, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusBarHeader header;
        header.mode = c.mode;
        header.width = c.design_width;
        header.margin_left = 6;
        header.margin_right = 6;
        const Parsed parsed = parse(Fixtures::status_bar_record(header, c.widgets));
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.layout.width, c.width);
        EXPECT_EQ(parsed.layout.design_width, c.design_width);
    }

    // Right anchoring uses the widened width.
    StatusBarHeader header;
    header.mode = 1;
    header.width = 40;
    header.margin_left = 6;
    header.margin_right = 6;
    auto anchored = widgets;
    anchored[0].anchor = 2;
    anchored[0].x = 10;
    // Row 1 sorts this widget behind the others, which are all in row 0, so it can be found at the
    // back.
    anchored[0].y = 1;
    const Parsed parsed = parse(Fixtures::status_bar_record(header, anchored));
    ASSERT_TRUE(parsed.ok);
    // 152 - 10 = 142; against the design width it would be 40 - 10 = 30.
    EXPECT_EQ(parsed.layout.widgets.back().x, 142);
}

// The row decides first: x = 90 in row 0 comes before x = 33 in row 6.
TEST(StatusBarLayout, SortsByRowThenColumnKeepingFileOrderForTies) {
    const Parsed sorted = parse(Fixtures::status_bar_record(
        StatusBarHeader{}, {widget(38, 13, 60, 6), widget(39, 13, 33, 6), widget(40, 13, 90, 0)}));
    ASSERT_TRUE(sorted.ok);
    EXPECT_EQ(positions(sorted.layout),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{90, 0}, {33, 6}, {60, 6}}));

    // Eleven widgets share the position (5, 5), so they keep their order only under a stable sort.
    // The last one written stands one column to the left and must move to the front.
    std::vector<StatusBarWidgetSpec> ties;
    for (std::uint16_t code = 38; code <= 48; ++code) ties.push_back(widget(code, 13, 5, 5));
    ties.push_back(widget(54, 13, 4, 5));
    const Parsed tied = parse(Fixtures::status_bar_record(StatusBarHeader{}, ties));
    ASSERT_TRUE(tied.ok);
    EXPECT_EQ(codes(tied.layout),
              (std::vector<std::int32_t>{54, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48}));
}

TEST(StatusBarLayout, ReadsTheDefaultSkinsToolbar) {
    const Parsed parsed = parse(Fixtures::default_status_bar_record());
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.layout.width, 302);
    EXPECT_EQ(parsed.layout.height, 32);
    EXPECT_EQ(parsed.layout.background_resource, 61);
    ASSERT_EQ(parsed.layout.widgets.size(), 11u);
    for (std::size_t i = 0; i < 11; ++i) {
        SCOPED_TRACE(i);
        const auto& w = parsed.layout.widgets[i];
        // The step is 27 for buttons 20 wide, which leaves 7 between neighbours. The last one
        // starts at 276 and ends at 296, so the right edge keeps the same distance of 6 as the
        // left.
        EXPECT_EQ(w.x, static_cast<std::int32_t>(6 + 27 * i));
        EXPECT_EQ(w.y, 6);
        EXPECT_EQ(w.width, 20);
        EXPECT_EQ(w.height, 20);
        EXPECT_FALSE(w.multi || w.image_only);
    }
}

// Only 38 to 48 and 54 have names. The neighbours of both ranges and a negative code give an empty
// name, not a failure.
TEST(StatusBarLayout, NamesCodesAndStatusIcons) {
    const std::pair<int, const char*> names[] = {{37, ""},
                                                 {38, "inputMode"},
                                                 {39, "halfFull"},
                                                 {40, "punctuation"},
                                                 {41, "softKeyboard"},
                                                 {42, "account"},
                                                 {43, "skinManager"},
                                                 {44, "symbol"},
                                                 {45, "search"},
                                                 {46, "doublePinyin"},
                                                 {47, "simplifiedTraditional"},
                                                 {48, "toolbox"},
                                                 {49, ""},
                                                 {53, ""},
                                                 {54, "editStatusBar"},
                                                 {55, ""},
                                                 {-38, ""}};
    for (const auto& [code, name] : names) {
        SCOPED_TRACE(code);
        EXPECT_EQ(default_toolbar_item_name(code), name);
    }
    // The icon range is 62 to 80 with both ends included, and the sign is not ignored.
    const std::pair<int, bool> icons[] = {{61, false}, {62, true},  {70, true},
                                          {80, true},  {81, false}, {-62, false}};
    for (const auto& [number, want] : icons) {
        SCOPED_TRACE(number);
        EXPECT_EQ(is_status_icon_resource(number), want);
    }
}

}  // namespace
}  // namespace Tesselink::Skin
