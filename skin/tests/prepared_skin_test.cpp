/*
 * Checks how a skin package becomes a PreparedNativeSkin: what is picked, borrowed, refused and
 * charged. Most tests build a package in memory from the fixtures, change one thing, turn it into
 * file bytes, and pass those through snapshot_of and then prepare, which yields a skin or a
 * message. One ResourceAdmission is often shared by both stages, so the file's bytes and the
 * prepared data count against the same limit. Where a test compares usage around a refusal, the
 * snapshot must be made before the first reading and stay alive until the second, because it holds
 * charges of its own.
 */
#include "skin/prepared_skin.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/sha256.h"
#include "skin/bitmap_image.h"
#include "skin/default_prepared_skin.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/skin_file.h"
#include "skin/skin_snapshot.h"
#include "skin/tests/support/candidate_record_writer.h"
#include "skin/tests/support/image_writer.h"
#include "skin/tests/support/skin_package.h"
#include "skin/tests/support/status_bar_writer.h"
#include "skin/tests/support/toolbar_customization_json.h"

namespace Tesselink::Linux {
namespace {

namespace Fx = Skin::Fixtures;
using Json = nlohmann::json;

// Built on first use and shared by the whole test program. Initialization of a function-local
// static is thread-safe, so the test that prepares on several threads can take the reference
// without a lock.
const SkinTextDecoders& decoders() {
    static const SkinTextDecoders value = make_text_decoders();
    return value;
}

// The limit is in bytes and 32 bits wide; the default is 256 << 20 = 268,435,456, or 256 MiB.
// Callers that work out a limit in 64 bits have to narrow it first.
std::shared_ptr<Skin::ResourceAdmission> budget(std::uint32_t limit = 256u << 20) {
    return std::make_shared<Skin::ResourceAdmission>(limit);
}

// The snapshot of a package file admitted to `admission` (unbudgeted when empty).
std::shared_ptr<const Skin::SkinSnapshot> snapshot_of(
    const std::string& file, const std::shared_ptr<Skin::ResourceAdmission>& admission,
    bool dark = false) {
    std::string error;
    // The appearance goes in twice: as 1 or 0 when the file is admitted and as a bool when the
    // snapshot is assembled. The two have to agree.
    auto archive = Skin::admit_skin_file(std::make_shared<const std::string>(file), dark ? 1 : 0,
                                         &error, admission);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one. A failed admission is therefore recorded here with its text, and the
    // caller gets null.
    EXPECT_TRUE(archive) << error;
    if (!archive) return nullptr;
    return assemble_skin_snapshot(std::move(*archive), dark, decoders());
}

// The outcome of one preparation. On a refusal skin is null and error holds the message; on
// success error is empty.
struct Prepared {
    std::shared_ptr<const PreparedNativeSkin> skin;
    std::string error;
};

// The base form of prepare: the snapshot and the admission come from the caller, so a test can
// keep hold of both and measure usage before and after. Either may be null.
Prepared prepare(std::shared_ptr<const Skin::SkinSnapshot> snapshot,
                 std::shared_ptr<Skin::ResourceAdmission> admission,
                 std::span<const std::string_view> themes = {}) {
    Prepared result;
    // The text is filled in beforehand so that a success has to clear it and a refusal has to
    // replace it. With an empty start, a preparation that never touched the string would pass the
    // checks for "".
    result.error = "earlier text";
    result.skin = make_prepared_skin(std::move(snapshot), decoders(), &result.error,
                                     std::move(admission), themes);
    return result;
}

// The package prepared with a budget of its own, which it also admits the file to.
Prepared prepare(const std::string& file, std::uint32_t limit = 256u << 20) {
    // One admission pays for the file and for the preparation, so the limit has to cover both. The
    // skin holds a reference to it, which keeps it alive after this function returns.
    auto admission = budget(limit);
    return prepare(snapshot_of(file, admission), admission);
}

// A toolbar record of `count` buttons in one row, 27 pixels apart. The first eleven take codes 38
// to 48 and later ones take 54; images repeat after 72. With count 12 the last button has code 54,
// x = 6 + 27 * 11 = 303 and image 62 again. The margin is a parameter because the flow layout
// depends on it.
std::string widget_row(std::size_t count, std::uint16_t margin) {
    Fx::StatusBarHeader header;
    header.width = 340;
    header.margin_left = margin;
    std::vector<Fx::StatusBarWidgetSpec> widgets;
    for (std::size_t i = 0; i < count; ++i) {
        Fx::StatusBarWidgetSpec widget;
        widget.code = static_cast<std::uint16_t>(i < 11 ? 38 + i : 54);
        widget.x = static_cast<std::int16_t>(6 + 27 * i);
        widget.y = 6;
        widget.images = {62u + static_cast<std::uint32_t>(i % 11), 0, 0};
        widgets.push_back(widget);
    }
    return Fx::status_bar_record(header, widgets);
}

// A customization document for the flow layout. The preparation reports item lists as bit sets in
// which item n is bit n: {0, 1, 2, 9} gives 1 + 2 + 4 + 0x200 = 0x207, and the default list {0}
// gives 1.
std::string flow_document() {
    return Json{{"schema", "tesselink.toolbar-customization"},
                {"version", 2},
                {"editable", true},
                {"allowLayout", true},
                {"allowColor", true},
                {"allowedItems", {0, 1, 2, 9}},
                {"defaultItems", {0}},
                {"layout", "flow"}}
        .dump();
}

// A customization document for the stage layout. It has no "editable" entry and no default items.
// Its one backplate ties button 38 to a widget of code 100 showing image 90, so a package using it
// has to supply both for the stage to be kept.
std::string stage_document() {
    return Json{{"schema", "tesselink.toolbar-customization"},
                {"version", 1},
                {"stageWidth", 300},
                {"stageHeight", 200},
                {"buttonWidth", 24},
                {"buttonHeight", 24},
                {"columns", 4},
                {"verticalColumns", 2},
                {"gapX", 3},
                {"gapY", 4},
                {"padding", 5},
                {"stageGap", 64},
                {"iconColor", "#3b78dd"},
                {"horizontalPlacement", "below"},
                {"backplates",
                 Json::array({Json{{"controlId", 38}, {"decorationId", 100}, {"resourceId", 90}}})}}
        .dump();
}

// The built-in toolbar's eleven buttons on background 61, then `extra`.
std::string toolbar_with(const std::vector<Fx::StatusBarWidgetSpec>& extra) {
    std::vector<Fx::StatusBarWidgetSpec> widgets;
    for (std::uint16_t i = 0; i < 11; ++i) {
        Fx::StatusBarWidgetSpec widget;
        widget.code = static_cast<std::uint16_t>(38 + i);
        widget.x = static_cast<std::int16_t>(6 + 27 * i);
        widget.y = 6;
        widget.images = {62u + i, 0, 0};
        widgets.push_back(widget);
    }
    widgets.insert(widgets.end(), extra.begin(), extra.end());
    return Fx::status_bar_record(Fx::StatusBarHeader{}, widgets);
}

// An image-only widget: kind 14 sets it apart from a button even when its code is one that a
// button may have. Its y and its size stay at the defaults of the spec.
Fx::StatusBarWidgetSpec image_widget(std::uint16_t code, std::uint32_t image, std::int16_t x) {
    Fx::StatusBarWidgetSpec widget;
    widget.code = code;
    widget.kind = 14;
    widget.x = x;
    widget.images = {image, 0, 0};
    return widget;
}

// The bar's background with one pixel (at 5, 5) of `pixel` on transparent.
std::string background_with(std::uint32_t pixel) {
    // Pixels run row by row, so column 5 of row 5 is index 5 * 302 + 5 = 1515. Passing 0 leaves
    // the whole picture transparent.
    std::vector<std::uint32_t> pixels(302 * 32, 0);
    pixels[5 * 302 + 5] = pixel;
    return Fx::png_from_argb(302, 32, pixels);
}

// The base case, which the other tests vary by one change at a time. The same admission serves the
// snapshot and the preparation, so the skin must come back holding exactly that one.
TEST(PreparedSkin, PreparesAMinimalPackage) {
    auto admission = budget();
    const auto snapshot = snapshot_of(Fx::minimal_skin_package(true).container(), admission);
    const Prepared prepared = prepare(snapshot, admission);
    ASSERT_TRUE(prepared.skin) << prepared.error;
    const PreparedNativeSkin& skin = *prepared.skin;
    EXPECT_EQ(prepared.error, "");
    EXPECT_EQ(skin.admission, admission);
    EXPECT_EQ(skin.source.guid, snapshot->archive.guid);
    EXPECT_EQ(skin.source.payload, snapshot->archive.payload);
    EXPECT_FALSE(skin.builtin);
    EXPECT_FALSE(skin.has_motion);

    EXPECT_EQ(skin.horizontal.metrics.background_id, 9);
    EXPECT_EQ(skin.vertical.metrics.background_id, 10);
    // The image sets are dereferenced below, so their absence must stop the test here.
    ASSERT_TRUE(skin.horizontal.images && skin.vertical.images);
    // The two orientations have transposed sizes, 60 by 40 and 40 by 60, so a mix-up of the
    // horizontal and vertical sets would show.
    EXPECT_EQ(skin.horizontal.images->pixel_size(-1), std::make_pair(60, 40));
    EXPECT_EQ(skin.vertical.images->pixel_size(-1), std::make_pair(40, 60));
    // The fixture asked for with `true` brings split windows, so all four split layouts have to be
    // present. The trace names the index that fails.
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(skin.split_layouts[k]);
        ASSERT_TRUE(skin.split_layouts[k]->item_images.split);
        EXPECT_EQ(skin.split_layouts[k]->images->pixel_size(-2), std::make_pair(50, 30));
    }

    ASSERT_EQ(skin.toolbar_items.size(), 11u);
    ASSERT_EQ(skin.status_bar_widgets.size(), 11u);
    // The first button lies at x = 6 and is 20 pixels wide, which puts its right edge at 26. Item
    // numbers follow the names of the codes and not their distance from 38: the eleventh button,
    // at index 10, is item 9.
    const ToolbarItem& first = skin.toolbar_items[0];
    EXPECT_EQ(first.item, 0);
    EXPECT_EQ(first.widget_code, 38);
    EXPECT_EQ(first.left, 6.0f);
    EXPECT_EQ(first.right, 26.0f);
    EXPECT_EQ(first.bottom, 26.0f);
    EXPECT_TRUE(first.status_icon);
    EXPECT_EQ(first.icon_color, 0x3366CCu);
    EXPECT_EQ(skin.toolbar_items[10].item, 9);  // "toolbox"
    EXPECT_EQ(skin.toolbar_icon_color, 0x3366CCu);

    // The bar's rectangle takes its size from the status bar header, 302 by 32, and its picture
    // from image 61, drawn whole rather than in slices.
    const UI::CandidateImageDraw& bar = skin.status_bar_background;
    EXPECT_EQ(bar.x1, 302.0f);
    EXPECT_EQ(bar.y1, 32.0f);
    EXPECT_EQ(bar.image, 61);
    EXPECT_FALSE(bar.sliced);
    EXPECT_TRUE(bar.nearest);

    // Thirty-nine icons with -100 and -138 as the ends fit one unbroken run, as 100 + 39 - 1 =
    // 138. Being negative, the ids stay apart from the package's resource numbers, which are
    // unsigned 16-bit values.
    ASSERT_EQ(skin.builtin_icon_ids.size(), 39u);
    EXPECT_EQ(skin.builtin_icon_ids.at("candidate_cloud_dark"), -100);
    EXPECT_EQ(skin.builtin_icon_ids.at("toolbox_skin"), -138);
    const std::int32_t fan = skin.builtin_icon_ids.at("toolbar_fan");
    EXPECT_EQ(skin.builtin_icons->pixel_size(fan), std::make_pair(22, 24));
    EXPECT_EQ(skin.builtin_icons->pixel_size(skin.builtin_icon_ids.at("toolbar_fan_highres")),
              std::make_pair(132, 48));
    // Zero stands for "no image chosen". This package has neither a selected image nor marks, so
    // both arrays stay at their zero defaults.
    EXPECT_EQ(skin.selected_images, (std::array<std::int32_t, 6>{}));
    EXPECT_EQ(skin.candidate_marks, (std::array<std::int32_t, 4>{}));
}

// Kinds 0 and 1 take the words of their layout headers, the split kinds those of
// their split record; an alternate kind without a record of its own uses the
// plain one, and a split window made only of default images has none.
TEST(PreparedSkin, RecordWordsAndTextSettingsPerKind) {
    Fx::SkinPackage package = Fx::minimal_skin_package(true);
    Linux::CandidateRecordHeader layout;
    layout.id = 3;
    // The words are read as signed 16-bit values, so 0xFFFF is expected back as -1.
    layout.reserved = 0xFFFF;
    layout.background_id = 9;
    layout.cursor_colour = 0xFF0000FF;
    package.data(0, Fx::layout_resource(layout, {}));
    Linux::SplitLayoutHeader split;
    // Again a signed reading: 0xFFF0 is 65520, and 65520 - 65536 = -16. This value turns up below
    // both as a record word and as the split origin's x.
    split.id = 0xFFF0;
    split.reserved = 4;
    split.panel_image_id = 11;
    split.window_image_id = 12;
    split.cursor_colour = 0xFF00FF00;
    package.data(2, Fx::split_resource(split, {}, {}));
    const Prepared prepared = prepare(package.container());
    ASSERT_TRUE(prepared.skin) << prepared.error;
    const PreparedNativeSkin& skin = *prepared.skin;
    // By index: 0 and 1 are the two layout headers, 2 and 3 the plain split kinds, 4 and 5 their
    // alternates. Resource 2 was replaced and has no separate alternate, so its words {-16, 4}
    // appear at 2 and at 4. The untouched records give {0, 0}.
    const std::array<LayoutPair, 6> words{{{3, -1}, {0, 0}, {-16, 4}, {0, 0}, {-16, 4}, {0, 0}}};
    EXPECT_EQ(skin.record_words, words);
    ASSERT_TRUE(skin.split_layouts[0] && skin.split_layouts[2]);
    EXPECT_EQ(skin.split_layouts[0]->item_images.split->origin_x, -16);
    EXPECT_EQ(skin.split_layouts[0]->item_images.split->origin_y, 4);
    const auto& settings = skin.candidate_settings;
    // Both colours must be present before they are compared. An empty optional differs from a
    // filled one, so the inequality below would otherwise pass with a colour missing.
    ASSERT_TRUE(settings[0].cursor_colour && settings[2].cursor_colour);
    EXPECT_NE(settings[0].cursor_colour, settings[2].cursor_colour);
    // An alternate kind that falls back to the plain record has to take all of its settings from
    // there, not just the words.
    EXPECT_EQ(settings[2], settings[4]);
    EXPECT_EQ(settings[3], settings[5]);
}

TEST(PreparedSkin, ChoosesSelectedImagesAndMarks) {
    // `change` is applied to a fresh minimal package. `selected` has one entry for each of the six
    // kinds and `marks` one for each of the four marks; 0 means none.
    struct Case {
        const char* name;
        std::function<void(Fx::SkinPackage&)> change;
        std::array<std::int32_t, 6> selected;
        std::array<std::int32_t, 4> marks;
    };
    const std::string picture = Fx::solid_png(8, 8, 0xFF102030);
    // Lays out record 5 as six little-endian 32-bit words, 24 bytes in all. The first words name
    // the marks and the sixth names the selected image.
    const auto fixed5 = [](std::array<std::uint32_t, 6> values) {
        std::string bytes;
        for (const auto value : values) bytes += Fx::le32(value);
        return bytes;
    };
    const Case cases[] = {
        {"nothing to choose", [](Fx::SkinPackage&) {}, {}, {}},
        {"image 24 and the default marks",
         [&](Fx::SkinPackage& p) { p.image(24, picture).image(19, picture).image(22, picture); },
         {24, 24, 24, 24, 24, 24},
         {19, 0, 0, 22}},
        {"fixed record 5 picks both",
         [&](Fx::SkinPackage& p) {
             // Image 24 is present but loses to the sixth word, 31. The first word, 30, is taken
             // as the first mark. The second word, 7, is not used, and that mark falls back to
             // image 20. The third, 1000, names nothing and has no fallback image in this package,
             // so it stays 0.
             p.image(24, picture).image(30, picture).image(31, picture).image(20, picture);
             p.data(5, fixed5({30, 7, 1000, 0, 0, 31}));
         },
         {31, 31, 31, 31, 31, 31},
         {30, 20, 0, 0}},
        {"a sixth value that names no image falls back",
         [&](Fx::SkinPackage& p) {
             p.image(24, picture);
             // 65535 names no image of the package, so the selection goes back to 24 just as if
             // there were no record 5. The zero words choose no marks.
             p.data(5, fixed5({0, 0, 0, 0, 0, 65535}));
         },
         {24, 24, 24, 24, 24, 24},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        c.change(package);
        const Prepared prepared = prepare(package.container());
        ASSERT_TRUE(prepared.skin) << prepared.error;
        EXPECT_EQ(prepared.skin->selected_images, c.selected);
        EXPECT_EQ(prepared.skin->candidate_marks, c.marks);
        for (const std::int32_t image : c.selected) {
            if (image == 0) continue;
            // A chosen number is of use only if its image was decoded as well. The pictures added
            // by the cases are all 8 by 8.
            EXPECT_EQ(prepared.skin->images->pixel_size(image), std::make_pair(8, 8));
        }
    }
}

// `change` breaks one thing in a good package, and `message` is the whole text expected for it, so
// a refusal at some other check counts as a failure.
struct FailureCase {
    const char* name;
    std::function<void(Fx::SkinPackage&)> change;
    const char* message;
};

// Besides the message, each case checks that a refusal leaves the admission where it stood,
// however far the preparation had come, since charges for fonts or images already taken must be
// returned.
TEST(PreparedSkin, RefusesBadPackagesWithOneMessageAndReturnsEveryByte) {
    // A bar with a single widget, with the sizes as parameters, so that the bar's limits and the
    // widget's limits can be tested separately.
    const auto status_bar = [](std::int16_t width, std::int16_t height, std::uint16_t widget_width,
                               std::uint16_t widget_height) {
        Fx::StatusBarHeader header;
        header.width = width;
        header.height = height;
        Fx::StatusBarWidgetSpec widget;
        widget.width = widget_width;
        widget.height = widget_height;
        return Fx::status_bar_record(header, {widget});
    };
    // Limits are overstepped by exactly one: 1025 resources against 1024, 201 elements against
    // 200, 8193 pixels against 8192. AcceptsTheLargestSizes covers the other side for the
    // resources and the pixel sizes, so moving one of those limits needs a change in both tests.
    const FailureCase cases[] = {
        {"1025 resources",
         [](Fx::SkinPackage& p) {
             // Numbers start at 1000 to keep clear of those the minimal package uses; a clash
             // would replace a resource instead of adding one, and the count would not grow.
             for (std::uint16_t id = 1000; p.resources().size() < 1025; ++id) p.data(id, "x");
         },
         kPrepareResourceCount},
        {"a duplicate number",
         [](Fx::SkinPackage& p) {
             // append adds a second resource numbered 9, whereas data and image replace the one
             // that has the number.
             p.append({9, 1, Fx::solid_png(4, 4, 0xFF000000)});
         },
         kPrepareDuplicateResource},
        {"201 elements", [](Fx::SkinPackage& p) { p.data(1, Fx::candidate_layout(10, {}, 201)); },
         kPrepareTooManyElements},
        {"no vertical layout", [](Fx::SkinPackage& p) { p.remove(1); }, kPrepareNoLayout},
        {"a split header of 201",
         [](Fx::SkinPackage& p) {
             Linux::SplitLayoutHeader header;
             header.window_count = 201;
             p.data(86, Fx::split_header(header));
         },
         kPrepareTooManySplitElements},
        {"no status bar", [](Fx::SkinPackage& p) { p.remove(6); }, kPrepareNoStatusBar},
        {"a status bar 8193 high",
         [&](Fx::SkinPackage& p) { p.data(6, status_bar(302, 8193, 20, 20)); },
         kPrepareNoStatusBar},
        {"a widget 8193 wide",
         [&](Fx::SkinPackage& p) { p.data(6, status_bar(302, 32, 8193, 20)); }, kPrepareWidgetSize},
        {"a widget 0 high", [&](Fx::SkinPackage& p) { p.data(6, status_bar(302, 32, 20, 0)); },
         kPrepareWidgetSize},
        {"no image 9 for a layout without background",
         [](Fx::SkinPackage& p) { p.remove(9).data(0, Fx::candidate_layout(0)); },
         kPrepareBackgroundMissing},
        {"a background that is data", [](Fx::SkinPackage& p) { p.data(61, "not an image"); },
         kPrepareBackgroundMissing},
        {"an image that does not decode", [](Fx::SkinPackage& p) { p.image(9, "not a png"); },
         kPrepareImagesFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        c.change(package);
        auto admission = budget();
        // The package still has to pass file admission and assembly. What is tested here are
        // refusals by the preparation, not by the steps before it.
        auto snapshot = snapshot_of(package.container(), admission);
        ASSERT_TRUE(snapshot);
        // Read once the snapshot exists, so the file's own charge is part of the figure. The local
        // snapshot lives until the end of the loop body, which keeps that charge in place for the
        // second reading.
        const std::uint64_t before = admission->used();
        Prepared prepared = prepare(snapshot, admission);
        EXPECT_FALSE(prepared.skin);
        EXPECT_EQ(prepared.error, c.message);
        EXPECT_EQ(admission->used(), before);
    }
}

// The accepted side of the limits: 8192 for the bar's width and for both sides of a widget, and
// 1024 resources.
TEST(PreparedSkin, AcceptsTheLargestSizes) {
    Fx::StatusBarHeader header;
    header.width = 8192;
    Fx::StatusBarWidgetSpec widget;
    widget.width = 8192;
    widget.height = 8192;
    Fx::SkinPackage package = Fx::minimal_skin_package(true);
    package.data(6, Fx::status_bar_record(header, {widget}));
    package.image(61, Fx::solid_png(1, 1, 0xFF000000));
    // Fills up to exactly 1024. The status bar and the background are replaced before this, which
    // leaves the count as it was.
    for (std::uint16_t id = 1000; package.resources().size() < 1024; ++id) package.data(id, "x");
    const Prepared prepared = prepare(package.container());
    ASSERT_TRUE(prepared.skin) << prepared.error;
    EXPECT_EQ(prepared.skin->source.resources.size(), 1024u);
    // The widget starts at x = 0, so its right edge equals its width, 8192.
    EXPECT_EQ(prepared.skin->toolbar_items.at(0).right, 8192.0f);
}

TEST(PreparedSkin, RefusesSnapshotsWithoutAPackage) {
    std::string error = "earlier text";
    EXPECT_FALSE(make_prepared_skin(nullptr, decoders(), &error, budget()));
    EXPECT_EQ(error, kPrepareNoSnapshot);
    // The error text is optional: a refusal with a null pointer for it must still just return
    // null.
    EXPECT_FALSE(make_prepared_skin(nullptr, decoders(), nullptr, budget()));

    // The two glass kinds go the package way, and have no package.
    for (const std::int32_t kind : {kBuiltinGlassWindows, kBuiltinLiquidGlassSystem}) {
        SCOPED_TRACE(kind);
        SkinSnapshotSource source = kind;
        auto snapshot = make_skin_snapshot(source, false, nullptr, decoders(), nullptr);
        const Prepared prepared = prepare(std::move(snapshot), budget());
        EXPECT_FALSE(prepared.skin);
        // The message is the same one that 1025 resources give, so the count check refuses a
        // package with no resources as well as one with too many.
        EXPECT_EQ(prepared.error, kPrepareResourceCount);
    }
}

TEST(PreparedSkin, RefusesAnEntryWhoseLengthIsNotItsSize) {
    auto admission = budget();
    const auto snapshot = snapshot_of(Fx::minimal_skin_package(true).container(), admission);
    ASSERT_TRUE(snapshot);
    const std::uint64_t before = admission->used();
    // The snapshot is shared and const, so a copy is altered. The copy is moved into the
    // preparation and is gone by the last check, while the original keeps the charge that `before`
    // includes.
    auto changed = std::make_shared<Skin::SkinSnapshot>(*snapshot);
    // One byte more than the entry holds. The preparation compares the declared length with the
    // actual data, and answers a mismatch with the same message as a duplicate number.
    changed->archive.resources.back().length += 1;
    const Prepared prepared = prepare(std::move(changed), admission);
    EXPECT_FALSE(prepared.skin);
    EXPECT_EQ(prepared.error, kPrepareDuplicateResource);
    EXPECT_EQ(admission->used(), before);
}

// Passing no admission must not change the result. If the payload was paid for by an admission,
// the preparation finds that one and uses it; if there is none anywhere, it goes on without
// charging.
TEST(PreparedSkin, TheSameSkinWithAndWithoutAdmission) {
    auto admission = budget();
    const auto snapshot = snapshot_of(Fx::minimal_skin_package(true).container(), admission);
    const Prepared given = prepare(snapshot, admission);
    const Prepared found = prepare(snapshot, nullptr);
    // Both skins are dereferenced below. The two error texts are joined because either preparation
    // may be the one that failed.
    ASSERT_TRUE(given.skin && found.skin) << given.error << found.error;
    EXPECT_EQ(found.skin->admission, admission);  // the one the payload was paid by
    const PreparedNativeSkin& a = *given.skin;
    const PreparedNativeSkin& b = *found.skin;
    EXPECT_EQ(a.images->images(), b.images->images());
    EXPECT_EQ(a.builtin_icons->images(), b.builtin_icons->images());
    EXPECT_EQ(a.builtin_icon_ids, b.builtin_icon_ids);
    EXPECT_EQ(a.toolbar_items, b.toolbar_items);
    EXPECT_EQ(a.status_bar, b.status_bar);
    EXPECT_EQ(a.status_bar_widgets, b.status_bar_widgets);
    EXPECT_EQ(a.toolbar_customization, b.toolbar_customization);
    EXPECT_EQ(a.toolbar_icon_color, b.toolbar_icon_color);
    EXPECT_EQ(a.candidate_settings, b.candidate_settings);
    EXPECT_EQ(a.record_words, b.record_words);
    EXPECT_EQ(a.selected_images, b.selected_images);
    EXPECT_EQ(a.candidate_marks, b.candidate_marks);
    EXPECT_EQ(a.horizontal.item_images.background_slices,
              b.horizontal.item_images.background_slices);
    // For the split layouts only presence is compared, not content.
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a.split_layouts[k].has_value(), b.split_layouts[k].has_value());
    }

    // Without any admission at all, nothing is charged.
    const auto free_snapshot = snapshot_of(Fx::minimal_skin_package(true).container(), nullptr);
    const Prepared free = prepare(free_snapshot, nullptr);
    ASSERT_TRUE(free.skin) << free.error;
    EXPECT_FALSE(free.skin->admission);
    EXPECT_EQ(free.skin->toolbar_items, a.toolbar_items);
}

TEST(PreparedSkin, SharedIconColourOnlyWhenEveryIconIsOneFlatColour) {
    // Of 400 pixels the first 150 get another colour and 250 keep the package's. That is too mixed
    // to count as one flat colour, yet the item still reports the colour of the 250.
    std::vector<std::uint32_t> two_colours(20 * 20, 0xFF3366CC);
    for (std::size_t i = 0; i < 150; ++i) two_colours[i] = 0xFFCC0000;
    struct Case {
        const char* name;
        std::string icon_63;
        std::optional<std::uint32_t> shared;
        std::optional<std::uint32_t> own;  // of the item showing 63
    };
    // Only image 63 varies. Another flat colour or a mixed icon ends the shared colour. A
    // transparent icon has no colour to disagree with, so the shared one survives and only the
    // item's own is empty.
    const Case cases[] = {
        {"all the same", Fx::solid_png(20, 20, Fx::kPackageIconColour), 0x3366CC, 0x3366CC},
        {"another flat colour", Fx::solid_png(20, 20, 0xFF00AA00), std::nullopt, 0x00AA00},
        {"two colours in one icon", Fx::png_from_argb(20, 20, two_colours), std::nullopt, 0x3366CC},
        {"a transparent icon", Fx::solid_png(20, 20, 0), 0x3366CC, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        package.image(63, c.icon_63);
        const Prepared prepared = prepare(package.container());
        ASSERT_TRUE(prepared.skin) << prepared.error;
        EXPECT_EQ(prepared.skin->toolbar_icon_color, c.shared);
        // Item 1 is the second button, which shows image 63; item 0 shows 62, which no case
        // touches, so its colour must not move.
        EXPECT_EQ(prepared.skin->toolbar_items.at(1).icon_color, c.own);
        EXPECT_EQ(prepared.skin->toolbar_items.at(0).icon_color, 0x3366CCu);
    }
}

// Item numbers come from the widget's code, except that an image-only widget gets none even when
// its code belongs to a button.
TEST(PreparedSkin, NamesToolbarItemsByWidgetCode) {
    std::vector<Fx::StatusBarWidgetSpec> widgets(4);
    widgets[0].code = 42;  // "account"
    widgets[1].code = 54;  // "editStatusBar"
    widgets[2].code = 99;  // no name
    widgets[3].code = 38;
    // Code 38 would be item 0 on a button. The kind is looked at first, so this widget ends up as
    // -2 with image_only set.
    widgets[3].kind = 14;  // image only
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        widgets[i].x = static_cast<std::int16_t>(30 * i);
        widgets[i].images = {90, 0, 0};
    }
    Fx::SkinPackage package = Fx::minimal_skin_package(true);
    package.data(6, Fx::status_bar_record(Fx::StatusBarHeader{}, widgets));
    const Prepared prepared = prepare(package.container());
    ASSERT_TRUE(prepared.skin) << prepared.error;
    const auto& items = prepared.skin->toolbar_items;
    ASSERT_EQ(items.size(), 4u);
    struct Want {
        std::int32_t item;
        bool unnamed;
        bool image_only;
    };
    // -2 stands for two different situations, an unknown code and an image-only widget, and the
    // flags tell them apart. -1 belongs to the named code 54, which therefore isn't marked
    // unnamed.
    const Want want[] = {
        {3, false, false}, {-1, false, false}, {-2, true, false}, {-2, false, true}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].item, want[i].item);
        EXPECT_EQ(items[i].unnamed, want[i].unnamed);
        EXPECT_EQ(items[i].image_only, want[i].image_only);
        EXPECT_FALSE(items[i].status_icon);  // 90 is no status icon resource
    }
}

// A flow document is kept only if the toolbar has exactly twelve buttons and its margins are set.
// Otherwise the customization is reset, but the preparation itself still succeeds.
TEST(PreparedSkin, FlowCustomizationNeedsTwelveButtonsInARow) {
    struct Case {
        const char* name;
        std::size_t widgets;
        std::uint16_t margin;
        bool kept;
    };
    // widget_row gives the first eleven buttons codes 38 to 48 and the twelfth 54. Eleven and
    // thirteen miss the count from either side; the last case has the right count and fails on the
    // margin alone.
    const Case cases[] = {
        {"twelve", 12, 4, true},
        {"eleven", 11, 4, false},
        {"thirteen", 13, 4, false},
        {"twelve without margins", 12, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Image 61 is replaced along with the record, so that the background matches the row's
        // width of 340.
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        package.data(6, widget_row(c.widgets, c.margin))
            .image(61, Fx::solid_png(340, 32, 0xFFFFFFFF));
        package.data(901, flow_document());
        const Prepared prepared = prepare(package.container());
        ASSERT_TRUE(prepared.skin) << prepared.error;
        const auto& customization = prepared.skin->toolbar_customization;
        EXPECT_EQ(customization.editable, c.kept);
        EXPECT_EQ(customization.layout, c.kept ? StaticSkin::kToolbarLayoutFlow : 0);
        // 0x207 is the set of items 0, 1, 2 and 9 from the document. A reset clears the set to 0.
        EXPECT_EQ(customization.allowed_items, c.kept ? 0x207u : 0u);
        EXPECT_EQ(customization.default_items, 1u);  // the document's, kept by a reset
    }
}

// A theme whose guid is on the program's list is made editable and given default items, although
// this test adds no customization document. With an empty list the same file gets neither.
TEST(PreparedSkin, ThemesOfTheProgramGetItsDefaultItems) {
    Fx::SkinPackage package = Fx::minimal_skin_package(true);
    package.data(6, widget_row(12, 4)).image(61, Fx::solid_png(340, 32, 0xFFFFFFFF));
    const std::string zip = package.theme().zip();
    // The cases hold spans over this array, so it has to outlive them.
    const std::string_view ours[] = {Fx::kThemeGuid};
    struct Case {
        const char* name;
        std::span<const std::string_view> themes;
        std::optional<std::uint32_t> default_items;
    };
    // 0x607 has bits 0, 1, 2, 9 and 10 set: 7 + 0x200 + 0x400.
    const Case cases[] = {{"on the list", ours, 0x607}, {"our list, which is empty", {}, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admission = budget();
        const Prepared prepared = prepare(snapshot_of(zip, admission), admission, c.themes);
        ASSERT_TRUE(prepared.skin) << prepared.error;
        const auto& customization = prepared.skin->toolbar_customization;
        EXPECT_EQ(customization.default_items, c.default_items);
        EXPECT_EQ(customization.editable, c.default_items.has_value());
    }
}

TEST(PreparedSkin, StageNeedsATransparentToolbarBackground) {
    struct Case {
        const char* name;
        std::string background;
        std::vector<Fx::StatusBarWidgetSpec> extra;
        bool kept;
    };
    // Code 100 with image 90 is exactly the pair the stage document names; a case without it, or
    // with another image under code 100, loses the stage.
    const auto backplate = image_widget(100, 90, 0);
    // The stage is 300 wide and the widget 20, so x = 280 ends exactly on the edge, 280 + 20 =
    // 300, and is kept, while 281 ends at 301 and is not. For the background, one pixel of alpha 1
    // is enough to refuse, and so is a bitmap without an alpha channel although its pixel values
    // are all 0.
    const Case cases[] = {
        {"transparent", background_with(0), {backplate}, true},
        {"an image inside the stage",
         background_with(0),
         {backplate, image_widget(7, 91, 280)},
         true},
        {"an image past the stage",
         background_with(0),
         {backplate, image_widget(7, 91, 281)},
         false},
        {"a backplate without its widget", background_with(0), {}, false},
        {"a backplate on another image", background_with(0), {image_widget(100, 91, 0)}, false},
        {"one pixel not transparent", background_with(0x01000000), {backplate}, false},
        {"no alpha channel",
         Fx::bmp_image(302, 32, std::vector<std::uint32_t>(302 * 32, 0)),
         {backplate},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        package.image(61, c.background).data(901, stage_document()).data(6, toolbar_with(c.extra));
        package.image(90, Fx::solid_png(20, 20, 0xFF000000));
        package.image(91, Fx::solid_png(20, 20, 0xFF000000));
        const Prepared prepared = prepare(package.container());
        ASSERT_TRUE(prepared.skin) << prepared.error;
        const auto& customization = prepared.skin->toolbar_customization;
        EXPECT_EQ(customization.stage.has_value(), c.kept);
        EXPECT_EQ(customization.backplates.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(customization.icon_color, 0x3B78DDu);  // kept by a reset
    }
}

// A strip layout needs images in the proportions the document states and a toolbar window of at
// most 8192 pixels. A failure resets the layout but neither fails the preparation nor drops the
// default items.
TEST(PreparedSkin, StripCustomizationNeedsItsImagesAspectAndASaneWindow) {
    struct Case {
        const char* name;
        std::string horizontal_image;
        int gap;
        bool kept;
    };
    // The document declares the horizontal strip as 224 by 32, a ratio of 7 to 1. An image of 448
    // by 64 has the same ratio at twice the size and passes; 302 by 32 is about 9.4 to 1 and does
    // not.
    const Case cases[] = {
        {"the strips' own aspect", Fx::solid_png(448, 64, 0xFFFFFFFF), 7, true},
        {"an image of another aspect", Fx::solid_png(302, 32, 0xFFFFFFFF), 7, false},
        // Eleven buttons and ten gaps of 1024: 10,472 pixels across.
        {"a window past 8192", Fx::solid_png(448, 64, 0xFFFFFFFF), 1024, false},
        {"no image", "", 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case because the gap is part of both strips.
        const Json document{{"schema", "tesselink.toolbar-customization"},
                            {"version", 2},
                            {"editable", true},
                            {"allowLayout", true},
                            {"allowColor", true},
                            {"allowedItems", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}},
                            {"defaultItems", {0, 1, 2, 9, 10}},
                            {"layout", "strip"},
                            {"horizontal", Fx::toolbar_strip_json(400, 224, 32, c.gap)},
                            {"vertical", Fx::toolbar_strip_json(401, 32, 224, c.gap)}};
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        package.data(901, document.dump()).image(401, Fx::solid_png(32, 224, 0xFFFFFFFF));
        // An empty string means that image 400 is left out, so the document then names an image
        // the package does not have.
        if (!c.horizontal_image.empty()) package.image(400, c.horizontal_image);
        const Prepared prepared = prepare(package.container());
        ASSERT_TRUE(prepared.skin) << prepared.error;
        const auto& customization = prepared.skin->toolbar_customization;
        EXPECT_EQ(customization.layout, c.kept ? StaticSkin::kToolbarLayoutStrip : 0);
        EXPECT_EQ(customization.horizontal.has_value(), c.kept);
        // Items 0, 1, 2, 9 and 10 as bits, the same whether or not the layout was kept.
        EXPECT_EQ(customization.default_items, 0x607u);
        // Decoded before the check, so kept after a failing one; never when a
        // strip names no image of the package.
        EXPECT_EQ(prepared.skin->images->images().contains(401), !c.horizontal_image.empty());
    }
}

// The one theme whose stage, shipped as not editable, is opened up for editing.
TEST(PreparedSkin, TheStageThemeWithItsMotionBecomesEditable) {
    struct Case {
        const char* name;
        const char* guid;
        bool motion;
        bool editable;
    };
    // Guid and motion are both needed: the second case has only the guid, the third only the
    // motion.
    const Case cases[] = {
        {"the theme with its motion", "D85AF9D8F5C357FCACE5170E320A04A9", true, true},
        {"the theme without motion", "D85AF9D8F5C357FCACE5170E320A04A9", false, false},
        {"another theme", Fx::kThemeGuid, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        package.image(61, background_with(0)).data(901, stage_document());
        package.data(6, toolbar_with({image_widget(100, 90, 0)}));
        package.image(90, Fx::solid_png(20, 20, 0xFF000000));
        // These few bytes are enough for has_motion, so the preparation does not depend on them
        // being a readable motion. The manifest must name the resource too, which is why both are
        // set under the same condition.
        if (c.motion) package.data(900, "motion");
        Fx::ThemeBuilder theme = package.theme();
        theme.manifest()["guid"] = c.guid;
        if (c.motion) theme.manifest()["motionResource"] = 900;
        auto admission = budget();
        const Prepared prepared = prepare(snapshot_of(theme.zip(), admission), admission);
        ASSERT_TRUE(prepared.skin) << prepared.error;
        EXPECT_EQ(prepared.skin->has_motion, c.motion);
        const auto& customization = prepared.skin->toolbar_customization;
        EXPECT_EQ(customization.editable, c.editable);
        // 0x7F7 is items 0 to 10 without item 3: 0x7FF - 0x008.
        EXPECT_EQ(customization.allowed_items, c.editable ? 0x7F7u : 0u);
        EXPECT_EQ(customization.layout, c.editable ? StaticSkin::kToolbarLayoutStage : 0);
        EXPECT_TRUE(customization.stage);  // passes the stage check either way
        // The stage document lists no default items and this call passes no theme list, so there
        // is nothing to fill them from.
        EXPECT_FALSE(customization.default_items);
    }
}

// The glyphs a customization names must be images of the package. If one is missing or is plain
// data, the customization is reset while the skin is still prepared.
TEST(PreparedSkin, CustomizationGlyphsAreDecodedOrTheCustomizationGoes) {
    struct Case {
        const char* name;
        std::int32_t glyph;
        bool kept;
    };
    // Image 300 is put into the package in all four cases. 62 is a toolbar icon that gets decoded
    // anyway, 6 is the status bar record and so no image, and 301 is never added.
    const Case cases[] = {
        {"a glyph of the package", 300, true},
        {"a glyph the skin already shows", 62, true},
        {"a glyph that is data", 6, false},
        {"a glyph the package lacks", 301, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = Json::parse(flow_document());
        // Adds one glyph to a document that would be kept without it, so the outcome depends on
        // the glyph alone.
        document["glyphs"] = {{"voice", c.glyph}};
        Fx::SkinPackage package = Fx::minimal_skin_package(true);
        package.data(6, widget_row(12, 4)).image(61, Fx::solid_png(340, 32, 0xFFFFFFFF));
        package.image(300, Fx::solid_png(24, 24, 0xFFFFFFFF)).data(901, document.dump());
        const Prepared prepared = prepare(package.container());
        ASSERT_TRUE(prepared.skin) << prepared.error;
        const auto& customization = prepared.skin->toolbar_customization;
        EXPECT_EQ(customization.editable, c.kept);
        // Image 300 is decoded only when the document names it; merely being in the package is not
        // enough.
        EXPECT_EQ(prepared.skin->images->images().contains(300), c.kept && c.glyph == 300);
    }
}

// Budget steps after the package's own images: the fonts, the built-in icons
// and the cut of the traditional-script icon each fail on their own.
TEST(PreparedSkin, EachBudgetStepFailsOnItsOwn) {
    // A font file that cannot be opened yields an empty string, and the check below stops the
    // test. The hash in the font record is taken from these same bytes, so the two cannot
    // disagree.
    const std::string font = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_FALSE(font.empty());
    Fx::SkinPackage package = Fx::minimal_skin_package(true);
    package.data(500, font);
    package.data(902, Json{{"schema", "tesselink.skin-fonts"},
                           {"version", 1},
                           {"fonts", Json::array({Json{{"resourceId", 500},
                                                       {"family", "DejaVu Sans Mono"},
                                                       {"sha256", sha256_hex(font)}}})}}
                          .dump());
    const std::string file = package.container();

    // Where each step starts: the package images, then the fonts. The file is
    // admitted unbudgeted, so that only the preparation is charged.
    const auto snapshot = snapshot_of(file, nullptr);
    auto probe = budget();
    std::uint64_t image_bytes = 0;
    // Each image is decoded alone against an admission of its own and the charges are added up,
    // which gives the total the package's images need. The usage is read while the decoded set is
    // still alive, as the charge lasts only as long as the set does.
    for (const auto& resource : package.resources()) {
        if (resource.kind == 0) continue;
        BitmapResources one{{resource.id, resource.data}};
        auto alone = budget();
        const auto decoded = decode_bitmap_resources(one, kPreparedDecodeBudget, alone, {});
        ASSERT_TRUE(decoded);
        image_bytes += alone->used();
    }
    const Prepared whole = prepare(snapshot, probe);
    // Both the skin and its fonts have to be there. If the fonts had been left out, their step
    // would not be charged and the limits worked out below would land on the wrong steps.
    ASSERT_TRUE(whole.skin) << whole.error;
    ASSERT_TRUE(whole.skin->fonts) << whole.skin->font_error;
    const std::uint64_t peak = probe->peak();

    struct Case {
        const char* name;
        std::uint64_t limit;
        const char* message;
    };
    // Each limit runs out in a different step. One byte below the images stops the images; one
    // byte below images plus font stops the font; one byte above that lets the font in and leaves
    // 1 byte for the icons; one byte below the highest use of a full run stops the step that
    // reaches it.
    const Case cases[] = {
        {"images", image_bytes - 1, kPrepareImagesFailed},
        {"fonts", image_bytes + font.size() - 1, kPrepareFontsOverBudget},
        {"built-in icons", image_bytes + font.size() + 1, kPrepareBuiltinIcons},
        {"the traditional-script icon", peak - 1, kPrepareTraditionalIcon},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admission = budget(static_cast<std::uint32_t>(c.limit));
        const Prepared prepared = prepare(snapshot, admission);
        EXPECT_FALSE(prepared.skin);
        EXPECT_EQ(prepared.error, c.message);
        // The file was admitted unbudgeted, so nothing else is charged here and a refusal has to
        // bring the usage back to 0, not merely to an earlier figure.
        EXPECT_EQ(admission->used(), 0u);
    }
}

// Layouts of 200 elements and split records of 2 × 200, every element over
// the same 4 MiB span: the kept elements share the package bytes, so the
// preparation stays within its admission and resident memory barely grows.
TEST(PreparedSkin, AHostilePackageStaysBounded) {
    // 4,194,304 bytes, 4 MiB, the size up to which each resource is filled. The two layouts and
    // four split records list 2 * 200 + 4 * 400 = 2000 elements, so a copy of the span for each
    // would come to nearly 8 GiB.
    constexpr std::size_t kResource = 0x400000;
    // Only the first element brings bytes: one real image element padded with zeros to `span`. The
    // others bring none and instead give offset 0 and length `span`, so all of them cover the
    // first one's data.
    const auto elements = [](std::size_t count, std::size_t span, std::uint16_t type) {
        std::vector<Fx::DirectoryElement> list;
        std::string payload = Fx::image_element({0, 0, 0, 16, 16}, 9, 0, "hostile");
        payload.resize(span, '\0');
        list.emplace_back(0, type, std::move(payload));
        for (std::size_t i = 1; i < count; ++i) {
            list.emplace_back(static_cast<std::uint16_t>(i), type, std::string(), 0u,
                              static_cast<std::uint32_t>(span));
        }
        return list;
    };
    Fx::SkinPackage package = Fx::minimal_skin_package(false);
    // Leaves 48 bytes and 12 for each of the 200 elements in front of the data: 4,194,304 - 2,448
    // = 4,191,856.
    const std::size_t layout_span = kResource - 48 - 200 * 12;
    package.data(0, Fx::candidate_layout(9, elements(200, layout_span, 11)));
    package.data(1, Fx::candidate_layout(10, elements(200, layout_span, 11)));
    // The same for two lists of 200 elements: 4,194,304 - 80 - 4,800 = 4,189,424.
    const std::size_t split_span = kResource - 80 - 400 * 12;
    for (const std::uint16_t number : {2, 3, 4, 86}) {
        Linux::SplitLayoutHeader header;
        header.panel_image_id = 11;
        header.window_image_id = 12;
        auto composition = elements(200, split_span, 11);
        std::vector<Fx::DirectoryElement> candidates;
        // The second list brings no bytes at all; its elements cover the data that the composition
        // list supplies.
        for (std::uint16_t i = 0; i < 200; ++i) {
            candidates.emplace_back(i, 13, std::string(), 0u,
                                    static_cast<std::uint32_t>(split_span));
        }
        package.data(number, Fx::split_resource(header, composition, candidates));
    }
    package.image(11, Fx::solid_png(50, 30, 0xFFFFFFFF))
        .image(12, Fx::solid_png(50, 30, 0xFFFFFFFF));
    // Confirms the two spans above: if the room left for the headers were too small, a resource
    // would grow past 4 MiB.
    for (const auto& resource : package.resources()) ASSERT_LE(resource.data.size(), kResource);
    const std::string file = package.container();

    // Roomy enough to prepare, the file paid by the same admission; then a
    // preparation budget too small for the images, the file admitted unbudgeted.
    constexpr std::uint32_t kRoomy = 64u << 20;
    for (const std::uint32_t limit : {kRoomy, 64u << 10}) {
        SCOPED_TRACE(limit);
        auto admission = budget(limit);
        // With a limit of 64 KiB the file itself would not fit, so it is admitted unbudgeted and
        // the small limit meets only the preparation.
        auto snapshot = snapshot_of(file, limit == kRoomy ? admission : nullptr);
        ASSERT_TRUE(snapshot);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is the highest resident size so far, in KiB on Linux, so the difference is how
        // far the preparation pushed that peak. The bound 96 << 10 KiB is 96 MiB.
        const long resident_before = usage.ru_maxrss;  // KiB
        Prepared prepared = prepare(snapshot, admission);
        getrusage(RUSAGE_SELF, &usage);
        EXPECT_LT(usage.ru_maxrss - resident_before, 96L << 10);
        EXPECT_LE(admission->peak(), limit);
        if (limit == kRoomy) {
            ASSERT_TRUE(prepared.skin) << prepared.error;
            EXPECT_EQ(prepared.skin->horizontal.metrics.background_id, 9);
            EXPECT_EQ(prepared.skin->candidate_records.layouts[0].elements.size(), 200u);
            ASSERT_TRUE(prepared.skin->split_layouts[0]);
        } else {
            EXPECT_FALSE(prepared.skin);
            EXPECT_EQ(prepared.error, kPrepareImagesFailed);
        }
        // The skin and the snapshot both have to go before usage can reach 0: in the roomy case
        // the file's bytes are charged to this admission too, and the kept elements share them.
        prepared.skin.reset();
        snapshot.reset();
        EXPECT_EQ(admission->used(), 0u);
    }
}

TEST(PreparedSkin, PreparesOnSeveralThreadsAtOnce) {
    // The package has no split windows, so each thread has to borrow from the default skin, which
    // makes them meet at its one-time construction.
    const auto snapshot = snapshot_of(Fx::minimal_skin_package(false).container(), nullptr);
    ASSERT_TRUE(snapshot);
    // Sized before the threads start, and each thread writes only its own slot, so no lock is
    // needed.
    std::vector<std::shared_ptr<const PreparedNativeSkin>> skins(4);
    {
        // The inner block joins the threads before the results are read below; a std::thread
        // destroyed while still joinable would end the program.
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < skins.size(); ++i) {
            threads.emplace_back([&skins, &snapshot, i] {
                skins[i] = make_prepared_skin(snapshot, decoders(), nullptr, nullptr);
            });
        }
        for (auto& thread : threads) thread.join();
    }
    for (const auto& skin : skins) {
        ASSERT_TRUE(skin);
        ASSERT_TRUE(skin->split_layouts[2]);
        // One process-wide default skin, built once whoever came first.
        EXPECT_EQ(skin->split_layouts[2]->appearance, skins[0]->split_layouts[2]->appearance);
        EXPECT_EQ(skin->toolbar_items, skins[0]->toolbar_items);
    }
}

// Unlike the two glass kinds that are refused, these built-in kinds can be prepared without a
// package file, in light and in dark. The skin is marked builtin, but it still keeps the admission
// it was given.
TEST(PreparedSkin, BuiltInSnapshotsOfTheDefaultAndPortableGlassSkins) {
    struct Case {
        std::int32_t kind;
        const char* guid;
    };
    const Case cases[] = {{kBuiltinDefaultSkin, ""},
                          {kBuiltinGlassPortable, kBuiltinGlassPortableId}};
    for (const bool dark : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            SkinSnapshotSource source = c.kind;
            auto snapshot = make_skin_snapshot(source, dark, nullptr, decoders(), nullptr);
            auto admission = budget();
            const Prepared prepared = prepare(std::move(snapshot), admission);
            ASSERT_TRUE(prepared.skin) << prepared.error;
            EXPECT_EQ(prepared.error, "");
            EXPECT_TRUE(prepared.skin->builtin);
            EXPECT_EQ(prepared.skin->dark, dark);
            EXPECT_EQ(prepared.skin->source.guid, c.guid);
            EXPECT_EQ(prepared.skin->admission, admission);
            EXPECT_TRUE(prepared.skin->horizontal.appearance);
        }
    }
}

// A package without split windows takes its single-line windows from the
// default skin of its appearance, with its own fonts and selected image.
TEST(PreparedSkin, SingleLineWindowsAreBorrowedFromTheDefaultSkin) {
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "with admission" : "without admission");
        Fx::SkinPackage package = Fx::minimal_skin_package(false);
        package.image(24, Fx::solid_png(30, 20, 0xFFFF0000));
        // Unbudgeted throughout, or the payload's admission would be found.
        auto admission = given ? budget() : nullptr;
        const auto snapshot = snapshot_of(package.container(), admission);
        const Prepared first = prepare(snapshot, admission);
        // The same snapshot is prepared twice so that the image entries of the two skins can be
        // compared at the end.
        const Prepared second = prepare(snapshot, admission);
        ASSERT_TRUE(first.skin && second.skin) << first.error << second.error;
        const PreparedNativeSkin& skin = *first.skin;
        // Kinds 0 and 1 are really missing, not borrowed; only kinds 2 and 3, the horizontal and
        // vertical single-line windows, are filled in from the default skin.
        EXPECT_FALSE(skin.split_layouts[0]);
        EXPECT_FALSE(skin.split_layouts[1]);
        std::shared_ptr<PreparedNativeSkin> slot;
        const auto fallback = make_default_prepared_skin(slot, false, nullptr, nullptr, false);
        ASSERT_TRUE(fallback);
        for (std::size_t j = 0; j < 2; ++j) {
            SCOPED_TRACE(j);
            const auto& borrowed = skin.split_layouts[2 + j];
            ASSERT_TRUE(borrowed);
            const auto& source = j == 0 ? fallback->horizontal : fallback->vertical;
            ASSERT_TRUE(borrowed->appearance && source.appearance);
            // The look and the image layout come from the default skin, while the fonts, both in
            // the layout and in its appearance, are the package's own.
            EXPECT_EQ(borrowed->appearance->surface, source.appearance->surface);
            EXPECT_EQ(borrowed->item_images.image_layout, source.item_images.image_layout);
            EXPECT_EQ(borrowed->fonts, skin.fonts);
            EXPECT_EQ(borrowed->appearance->fonts, skin.fonts);
            ASSERT_TRUE(borrowed->images);
            // The borrowed set holds images of two origins: the package's selected image 24, 30 by
            // 20, next to the default skin's own pictures, which keep their sizes.
            EXPECT_EQ(borrowed->images->pixel_size(24), std::make_pair(30, 20));
            EXPECT_EQ(
                borrowed->images->pixel_size(source.item_images.element_images.slot_0.image_id),
                source.images->pixel_size(source.item_images.element_images.slot_0.image_id));
            // Without an admission both preparations borrow the one process-wide
            // skin; with one, each builds its own.
            const auto& other = second.skin->split_layouts[2 + j];
            const auto cloud = fallback->cloud_icon_id;
            // Checked first because at() throws on a missing key. The cloud icon is an image of
            // the default skin, so whether two preparations hold the same entry shows whether they
            // share that skin.
            ASSERT_TRUE(borrowed->images->images().contains(cloud));
            EXPECT_EQ(borrowed->images->impl().entries.at(cloud) ==
                          other->images->impl().entries.at(cloud),
                      !given);
        }
    }
}

TEST(PreparedSkin, SingleLineWindowsNeedTheirDefaultSkinAndSelectedImage) {
    Fx::SkinPackage package = Fx::minimal_skin_package(false);
    const auto snapshot = snapshot_of(package.container(), nullptr);
    auto probe = budget();
    // The skin is dropped at once, but the admission remembers its peak. One byte less than that
    // peak makes the borrowed default skin the step that no longer fits.
    ASSERT_TRUE(prepare(snapshot, probe).skin);
    {
        auto admission = budget(static_cast<std::uint32_t>(probe->peak() - 1));
        const Prepared prepared = prepare(snapshot, admission);
        EXPECT_FALSE(prepared.skin);
        EXPECT_EQ(prepared.error, kPrepareSingleLineDefault);
        EXPECT_EQ(admission->used(), 0u);
    }

    // A selected image that fits the package's decode but not beside the
    // default skin's images in one set.
    std::shared_ptr<PreparedNativeSkin> slot;
    const auto fallback = make_default_prepared_skin(slot, false, nullptr, nullptr, false);
    ASSERT_TRUE(fallback);
    // What the decode budget leaves beside the default skin's horizontal images. A selected image
    // bigger than this cannot join them in one set.
    const std::uint64_t room = kPreparedDecodeBudget - fallback->horizontal.images->total_bytes();
    // A row is 4096 pixels of 4 bytes, 16,384 bytes, and the extra row takes the image just past
    // the room. With room for 100,000 bytes, 100,000 / 16,384 gives 6, and 7 rows take 114,688.
    const int height = static_cast<int>(room / (4 * 4096) + 1);
    // The image must still fit the package's own decode, with 200,000 bytes to spare for its other
    // images, or the test would fail at an earlier step. The ull suffix makes the product 64 bits
    // wide.
    ASSERT_LE(4096ull * height * 4, kPreparedDecodeBudget - 200000);
    package.image(24, Fx::solid_png(4096, height, 0xFF808080));
    auto admission = budget();
    const Prepared prepared = prepare(snapshot_of(package.container(), nullptr), admission);
    EXPECT_FALSE(prepared.skin);
    EXPECT_EQ(prepared.error, kPrepareSingleLineSelected);
    // The package's images and the default skin had been charged by the time the set overflowed,
    // and all of it has to be returned.
    EXPECT_EQ(admission->used(), 0u);
}

}  // namespace
}  // namespace Tesselink::Linux
