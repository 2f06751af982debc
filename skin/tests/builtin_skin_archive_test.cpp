/*
 * Checks the skin archive built into the program from four sides: its raw zip entries and
 * manifest, its admission as a theme, the snapshot made from it, and its decoded pictures. The
 * bytes come from builtin_skin_archive() in each test but the last, which looks at the menu
 * preview PNGs instead. The tests share two lists of resource numbers, from which they derive both
 * the expected entry names and the expected counts. No state passes between tests, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "skin/builtin_skin_archive.h"
#include "skin/default_skin_palette.h"
#include "skin/native_bitmaps.h"
#include "skin/skin_file.h"
#include "skin/skin_snapshot.h"
#include "skin/skin_text_decoders.h"
#include "skin/theme_zip.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;

// These ten numbers and the 31 image numbers below must be present in both appearances. The totals
// in the tests follow from them: 10 + 31 = 41 resources per appearance, and 2 * 41 + 1 manifest =
// 83 zip entries. A number added here therefore also changes those two literals.
constexpr int kDataResources[] = {0, 1, 2, 3, 4, 6, 86, 93, 95, 901};
constexpr int kImageResources[] = {9,  10, 11, 12, 13, 14, 15, 16, 17, 61, 62, 63, 64,  65,  66, 67,
                                   68, 69, 72, 73, 75, 76, 77, 78, 79, 80, 81, 87, 882, 883, 886};

// Reads four bytes at the given offset, most significant first, as PNG stores its integers. There
// is no bounds check, so the caller must ensure that at + 4 does not pass the end.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) {
        // The step through unsigned char matters where char is signed: a byte of 0x89 would
        // otherwise widen to 0xFFFFFF89 and spoil the higher bytes when the parts are joined.
        return std::uint32_t(static_cast<unsigned char>(bytes[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The four IHDR values the tests compare; the CRC and the pixel data are not looked at.
struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;  // 2 RGB, 6 RGBA
};

// Gives nothing unless the bytes start with the PNG signature followed by an IHDR chunk, so
// callers must test the result before reading it.
std::optional<PngHeader> png_header(std::string_view bytes) {
    // A signature of 8 bytes, a chunk length of 4, a type of 4, 13 bytes of IHDR data and a CRC of
    // 4 make 33. Passing this size test first is what keeps the fixed offsets below, up to 25,
    // within the bytes.
    if (bytes.size() < 33 || !bytes.starts_with("\x89PNG\r\n\x1a\n") ||
        bytes.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    // IHDR data starts at 8 + 4 + 4 = 16: width at 16, height at 20, then one byte each for bit
    // depth and colour type.
    return PngHeader{be32(bytes, 16), be32(bytes, 20), static_cast<unsigned char>(bytes[24]),
                     static_cast<unsigned char>(bytes[25])};
}

// Builds the entry name with the number padded to three digits: folder light and number 9 as a PNG
// give light/resource_009.png, while 901 as data gives light/resource_901.data.
std::string resource_path(const char* folder, int number, bool png) {
    char name[40];
    std::snprintf(name, sizeof name, "%s/resource_%03d.%s", folder, number, png ? "png" : "data");
    return name;
}

// Takes the route from archive bytes to snapshot in one call, with an owned copy of the bytes as
// source. A reported error fails the test but does not stop it here, so callers assert the pointer
// before they use it.
std::shared_ptr<const Skin::SkinSnapshot> snapshot_of(bool dark) {
    SkinSnapshotSource source = std::string(builtin_skin_archive());
    std::string error;
    auto snapshot = make_skin_snapshot(source, dark, &error, make_text_decoders(), nullptr);
    EXPECT_EQ(error, "");
    return snapshot;
}

TEST(BuiltinSkinArchive, IsAStoredZipOfTheManifestAndBothAppearances) {
    const std::string_view archive = builtin_skin_archive();
    std::vector<Skin::ZipEntry> entries;
    Skin::ZipError error;
    ASSERT_TRUE(Skin::read_theme_zip(archive.size(), archive.data(), &entries, &error, 1u << 30))
        << error.code;
    // One manifest plus 41 resources for each of two appearances. This has to be an assertion,
    // because entries[0] is read next and would not exist in an empty list.
    ASSERT_EQ(entries.size(), 83u);
    EXPECT_EQ(entries[0].name, "theme.json");

    // A set ignores the order of the entries after the manifest. It would also hide a repeated
    // name, but the count above rules that out: 83 entries can only match 83 distinct names if
    // none occurs twice.
    std::set<std::string> names;
    for (const auto& entry : entries) names.emplace(entry.name);
    std::set<std::string> want = {"theme.json"};
    for (const char* folder : {"light", "dark"}) {
        for (const int n : kDataResources) want.insert(resource_path(folder, n, false));
        for (const int n : kImageResources) want.insert(resource_path(folder, n, true));
    }
    EXPECT_EQ(names, want);

    // Relies on the manifest being the first entry, as checked above. The comparison is between
    // parsed values, so key order and spacing in the file are free, but a missing, changed or
    // additional key fails.
    const json manifest = json::parse(entries[0].data);
    const json expected = {
        {"schema", "tesselink.skin-theme"},
        {"version", 2},
        {"guid", "6DE56851446D52CDA1559DBF4A7D3397"},
        {"name", "Tesselink默认皮肤"},
        {"author", "Tesselink输入法"},
        {"createDate", "2026-10-11"},
        {"revision", 3},
        {"updateDate", "2026-10-13"},
        {"description", "默认皮肤；浅色与深色外观。"},
        {"variants", {{"light", "light"}, {"dark", "dark"}}},
    };
    EXPECT_EQ(manifest, expected);
}

TEST(BuiltinSkinArchive, IsAdmittedAsAThemeInBothAppearances) {
    // The number selects the variant: 0 must yield light and 1 must yield dark, with the same
    // guid, name and other manifest texts in both.
    for (const int appearance : {0, 1}) {
        SCOPED_TRACE(appearance);
        std::string error;
        const auto archive =
            Skin::admit_skin_bytes(std::string(builtin_skin_archive()), appearance, &error);
        ASSERT_TRUE(archive) << error;
        EXPECT_TRUE(archive->is_theme);
        EXPECT_EQ(archive->variant, appearance == 1 ? "dark" : "light");
        EXPECT_EQ(archive->guid, "6DE56851446D52CDA1559DBF4A7D3397");
        EXPECT_EQ(archive->name, "Tesselink默认皮肤");
        EXPECT_EQ(archive->author, "Tesselink输入法");
        EXPECT_EQ(archive->create_date, "2026-10-11");
        EXPECT_EQ(archive->description, "默认皮肤；浅色与深色外观。");
        EXPECT_EQ(archive->motion_resource, 0);
        // With 41 resources in the list and 10 + 31 distinct ids expected in the two sets, no id
        // can appear twice within a kind.
        ASSERT_EQ(archive->resources.size(), 41u);
        std::set<int> data;
        std::set<int> images;
        // Kind 0 is collected as data and anything else as an image; kind 1 must also carry a
        // readable PNG header.
        for (const auto& resource : archive->resources) {
            (resource.kind == 0 ? data : images).insert(resource.id);
            if (resource.kind == 1) {
                EXPECT_TRUE(png_header(resource.data)) << resource.id;
            }
        }
        EXPECT_EQ(data, std::set<int>(std::begin(kDataResources), std::end(kDataResources)));
        EXPECT_EQ(images, std::set<int>(std::begin(kImageResources), std::end(kImageResources)));
    }
}

TEST(BuiltinSkinArchive, SnapshotReadsEveryRecordOfBothAppearances) {
    // The two colours use different byte orders. The light selection 0xFFFCF0E8 is stored with
    // blue above green above red, so it stands for the ARGB value 0xFFE8F0FC; the label colours
    // are already ARGB and need no swap.
    struct Case {
        bool dark;
        std::uint32_t ordinary_label;  // ARGB
        std::uint32_t selection;       // 0xAABBGGRR, as stored
    } cases[] = {{false, 0xFF3B78DD, 0xFFFCF0E8}, {true, 0xFFA1A1A6, 0xFF4A3F3A}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark);
        const auto snapshot = snapshot_of(c.dark);
        ASSERT_TRUE(snapshot);
        EXPECT_FALSE(snapshot->builtin);
        EXPECT_EQ(snapshot->archive.variant, c.dark ? "dark" : "light");

        const auto& records = snapshot->candidate_records;
        // The two layouts differ in their background picture, 9 for the first and 10 for the
        // second, and both must have five elements with a kind other than 0.
        for (const int kind : {0, 1}) {
            SCOPED_TRACE(kind);
            const auto& layout = records.layouts[kind];
            ASSERT_TRUE(layout.valid);
            EXPECT_EQ(layout.header.background_id, kind == 0 ? 9u : 10u);
            ASSERT_EQ(layout.elements.size(), 5u);
            for (const auto& element : layout.elements) EXPECT_NE(element.kind, 0) << element.id;
        }
        for (const auto& split : snapshot->split_records) EXPECT_TRUE(split.valid);
        EXPECT_TRUE(records.fixed93.present);
        EXPECT_EQ(records.fixed93.colour, c.selection);
        EXPECT_EQ(records.ordinary_label_colour, c.ordinary_label);

        // The optional status bar is dereferenced on the next line, so its absence has to end the
        // test here.
        ASSERT_TRUE(snapshot->status_bar);
        const auto& bar = *snapshot->status_bar;
        EXPECT_EQ(bar.width, 302);
        EXPECT_EQ(bar.height, 32);
        EXPECT_EQ(bar.background_resource, 61);
        ASSERT_EQ(bar.widgets.size(), 11u);
        // The widgets form an even row: codes run from 38 to 48 and each x is 27 further on, 20 of
        // width plus a gap of 7. The last starts at 6 + 27 * 10 = 276 and ends at 296, which
        // leaves the same margin of 6 before the bar's width of 302.
        for (std::size_t i = 0; i < bar.widgets.size(); ++i) {
            const auto& widget = bar.widgets[i];
            EXPECT_EQ(widget.code, static_cast<int>(38 + i));
            EXPECT_EQ(widget.x, static_cast<int>(6 + 27 * i));
            EXPECT_EQ(widget.y, 6);
            EXPECT_EQ(widget.width, 20);
            EXPECT_EQ(widget.height, 20);
            EXPECT_FALSE(widget.multi || widget.image_only);
            EXPECT_NE(widget.images[0], 0u);
        }

        // The whole metadata value is compared at once, so fields not set here must keep their
        // defaults in the snapshot too.
        StaticSkin::ToolbarMetadata want;
        want.editable = want.allow_layout = want.allow_color = true;
        // 0x7F7 sets bits 0 to 10 except bit 3. The default items 0x607, bits 0, 1, 2, 9 and 10,
        // are a subset of it, and a change to either mask should keep that so.
        want.allowed_items = 0x7F7;
        want.default_items = 0x607;
        want.layout = StaticSkin::kToolbarLayoutStrip;
        // The strips swap 224 and 32 between them and share the remaining geometry. For the
        // vertical one, 32 by 224 is also the pixel size that picture 886 decodes to in a later
        // test.
        want.horizontal = StaticSkin::ToolbarStripGeometry{61, 224, 32, 20, 20, 6, 6, 6, 6, 7};
        want.vertical = StaticSkin::ToolbarStripGeometry{886, 32, 224, 20, 20, 6, 6, 6, 6, 7};
        want.voice_glyph = 81;
        want.full_width_glyph = 882;
        want.wubi_glyph = 883;
        EXPECT_EQ(snapshot->toolbar_customization, want);
    }
}

// Guards two copies of the same colours: the palette in resource 95 of the archive and the seeds
// used when no palette is passed. Changing one without the other fails here, for both appearances.
TEST(BuiltinSkinArchive, PalettesEqualTheSeedColours) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        const auto snapshot = snapshot_of(dark);
        ASSERT_TRUE(snapshot);
        const auto style = snapshot->view.data_resources.find(95);
        ASSERT_NE(style, snapshot->view.data_resources.end());
        // Parsing with exceptions turned off yields a discarded value on bad text, so malformed
        // data shows up as a failed check and not as a thrown exception.
        const json document = json::parse(style->second.view(), nullptr, false);
        const json* palette = default_palette_of(document);
        ASSERT_NE(palette, nullptr);
        // The empty default makes a missing key fail the comparison.
        EXPECT_EQ(palette->value("selectedBackground", ""), "#00000000");
        const auto from_archive = default_skin_colours(palette, dark, false);
        // A null palette selects the seed colours alone, which makes this the reference side of
        // the comparisons.
        const auto seeds = default_skin_colours(nullptr, dark, false);
        EXPECT_EQ(from_archive.surface, seeds.surface);
        EXPECT_EQ(from_archive.border, seeds.border);
        EXPECT_EQ(from_archive.divider, seeds.divider);
        EXPECT_EQ(from_archive.preedit, seeds.preedit);
        EXPECT_EQ(from_archive.body, seeds.body);
        EXPECT_EQ(from_archive.selected, seeds.selected);
        EXPECT_EQ(from_archive.cursor, seeds.cursor);
        EXPECT_EQ(from_archive.selected_background, seeds.selected_background);
    }
}

// Goes beyond the header check: the pictures of appearance 0 must be 8-bit RGBA and must all
// survive the decoder.
TEST(BuiltinSkinArchive, EveryImageDecodesAsAnRgbaPng) {
    const auto archive = Skin::admit_skin_bytes(std::string(builtin_skin_archive()), 0, nullptr);
    ASSERT_TRUE(archive);
    BitmapResources images;
    for (const auto& resource : archive->resources) {
        if (resource.kind == 0) continue;
        const auto header = png_header(resource.data);
        ASSERT_TRUE(header) << resource.id;
        EXPECT_EQ(header->bit_depth, 8) << resource.id;
        EXPECT_EQ(header->colour_type, 6) << resource.id;
        images[resource.id] = resource.data;
    }
    const auto decoded = decode_bitmap_resources(images, 64u << 20, nullptr, {});
    ASSERT_TRUE(decoded);
    // Equal counts show that the decoder dropped no picture; a sample of five is then checked for
    // its exact pixel size.
    EXPECT_EQ(decoded->images().size(), images.size());
    struct Size {
        int id, width, height;
    } sizes[] = {{9, 120, 56}, {61, 302, 32}, {886, 32, 224}, {81, 20, 20}, {16, 12, 20}};
    for (const auto& s : sizes) {
        EXPECT_EQ(decoded->pixel_size(s.id), std::make_pair(s.width, s.height)) << s.id;
    }
}

// Each preview has its own size and colour type: the first is RGBA, the second plain RGB without
// alpha.
TEST(BuiltinSkinArchive, MenuPreviewPicturesOfTheTwoBuiltInSkins) {
    struct Case {
        const char* id;
        std::uint32_t width;
        std::uint32_t height;
        int colour_type;
    } cases[] = {{"", 640, 384, 6}, {"builtin.glass.portable", 550, 330, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto header = png_header(builtin_menu_preview_png(c.id));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
        EXPECT_EQ(header->bit_depth, 8);
        EXPECT_EQ(header->colour_type, c.colour_type);
    }
    // Previews are looked up by the ids above and not by the guid in the archive's manifest, which
    // finds nothing.
    EXPECT_TRUE(builtin_menu_preview_png("6DE56851446D52CDA1559DBF4A7D3397").empty());
}

}  // namespace
}  // namespace Tesselink::Linux
