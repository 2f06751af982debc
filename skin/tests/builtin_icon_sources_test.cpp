/*
 * Checks the table of built-in icons, which maps names to SVG or PNG bytes, at three levels: the
 * raw bytes against a fixed list of formats and sizes, the colours written in the SVG text, and
 * the pixels after decoding. The expected list is walked in step with the map and must therefore
 * stay in the map's name order. The last test gives each icon an id, decodes all of them together,
 * examines the frames of the strips and draws everything onto one picture for a person to look at.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "skin/bitmap_image.h"
#include "skin/builtin_icon_sources.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint64_t kBudget = 16u << 20;

// Reads four bytes, most significant first, as PNG stores its numbers. The caller must have
// checked that at + 4 bytes exist.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t i) {
        // Without the cast to unsigned char, a byte of 0x80 or more could be negative and its sign
        // bits would spill into the other three bytes.
        return std::uint32_t(static_cast<unsigned char>(bytes[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

struct Nominal {
    int width = 0;
    int height = 0;
};

// The size a consumer reads: the SVG root's width and height (which must equal
// its viewBox), or the PNG header's.
Nominal nominal_size(std::string_view bytes) {
    if (bytes.starts_with("<svg")) {
        // Cutting at the first '>' keeps the attributes of child elements out of the search. The
        // text is copied into a named string because the match results point into it.
        const std::string root(bytes.substr(0, bytes.find('>')));
        std::smatch w, h, box;
        // The leading space stops the pattern from matching the end of stroke-width, and the
        // closing quote right after the digits rules out fractions and units.
        if (!std::regex_search(root, w, std::regex(" width=\"([0-9]+)\"")) ||
            !std::regex_search(root, h, std::regex(" height=\"([0-9]+)\"")) ||
            !std::regex_search(root, box, std::regex(" viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")) ||
            w[1] != box[1] || h[1] != box[2]) {
            // A size of 0 × 0 stands for unreadable; no entry of the expected list has it, so the
            // comparison fails.
            return {};
        }
        return {std::stoi(w[1]), std::stoi(h[1])};
    }
    // 33 bytes are the 8-byte signature plus the complete header chunk of 25: length, type, 13
    // bytes of data and checksum. Width is at 8 + 4 + 4 = 16 and height at 20, so both reads stay
    // in range.
    if (bytes.size() < 33 || !bytes.starts_with("\x89PNG\r\n\x1a\n")) return {};
    return {int(be32(bytes, 16)), int(be32(bytes, 20))};
}

struct Entry {
    const char* name;
    bool png;
    int width;
    int height;
};

// Sorted by name, as the map is: a new icon has to be inserted at its sorted place. Widths of
// strips cover all their frames, such as 66 for three frames of 22.
constexpr Entry kTable[] = {
    {"candidate_cloud_dark", false, 16, 16},
    {"candidate_cloud_light", false, 16, 16},
    {"candidate_page_down_dark", true, 48, 20},
    {"candidate_page_down_light", true, 48, 20},
    {"candidate_page_up_dark", true, 48, 20},
    {"candidate_page_up_light", true, 48, 20},
    {"check_off", false, 24, 24},
    {"check_on", false, 24, 24},
    {"chevron", false, 20, 20},
    {"close", false, 24, 24},
    {"radio_off", false, 24, 24},
    {"radio_on", false, 24, 24},
    {"symbol_chevron_next", false, 20, 20},
    {"symbol_chevron_prev", false, 20, 20},
    {"symbol_close", false, 24, 24},
    {"symbol_search", false, 20, 20},
    {"toolbar_caps_lock", false, 24, 24},
    {"toolbar_ch", false, 24, 24},
    {"toolbar_emoji", false, 24, 24},
    {"toolbar_en", false, 24, 24},
    {"toolbar_fan", true, 66, 24},
    {"toolbar_fan_highres", true, 132, 48},
    {"toolbar_full", true, 132, 48},
    {"toolbar_half", false, 24, 24},
    {"toolbar_handwriting", false, 24, 24},
    {"toolbar_jian", false, 24, 24},
    {"toolbar_keyboard", false, 24, 24},
    {"toolbar_logo", false, 24, 24},
    {"toolbar_punctuation_ch", false, 24, 24},
    {"toolbar_punctuation_en", false, 24, 24},
    {"toolbar_quan", false, 24, 24},
    {"toolbar_settings", false, 24, 24},
    {"toolbar_shuang", false, 24, 24},
    {"toolbar_skin", false, 24, 24},
    {"toolbar_voice", false, 24, 24},
    {"toolbar_wubi", false, 24, 24},
    {"toolbox_emoji", false, 20, 20},
    {"toolbox_settings", false, 24, 24},
    {"toolbox_skin", false, 24, 24},
};

TEST(BuiltinIconSources, HoldsTheThirtyNineIconsInNameOrderWithTheirFormatsAndSizes) {
    const auto icons = builtin_icon_sources();
    // An ASSERT, because the loop below advances the map's iterator once per expected entry and
    // would run past the end of a shorter map.
    ASSERT_EQ(icons.size(), std::size(kTable));
    EXPECT_EQ(icons.begin()->first, "candidate_cloud_dark");
    EXPECT_EQ(icons.rbegin()->first, "toolbox_skin");
    auto it = icons.begin();
    for (const Entry& entry : kTable) {
        SCOPED_TRACE(entry.name);
        // Stops at the first wrong name, since one missing or extra icon would shift each later
        // comparison.
        ASSERT_EQ(it->first, entry.name);
        const std::string_view bytes = it->second;
        EXPECT_EQ(bytes.starts_with("<svg"), !entry.png);
        const Nominal size = nominal_size(bytes);
        EXPECT_EQ(size.width, entry.width);
        EXPECT_EQ(size.height, entry.height);
        if (entry.png) {
            // Bytes 24 and 25 of a PNG are the bit depth, 8, and the colour type, 6 for RGB with
            // alpha.
            EXPECT_EQ(bytes.substr(24, 2), std::string_view("\x08\x06", 2)) << "8-bit RGBA";
        }
        ++it;
    }
}

// Compares whole sets, so a missing colour fails as well as an additional one. The comparison is
// case-sensitive: #6aa3f3 would be found by the pattern and rejected.
TEST(BuiltinIconSources, ToolbarGlyphsDrawInTheRecolourableBlueOnly) {
    const std::regex colour("#[0-9A-Fa-f]{6}\\b");
    for (const auto& [name, bytes] : builtin_icon_sources()) {
        if (!bytes.starts_with("<svg") ||
            !(name.starts_with("toolbar_") || name.starts_with("toolbox_"))) {
            continue;
        }
        SCOPED_TRACE(name);
        const std::string text(bytes);
        std::set<std::string> colours;
        for (auto m = std::sregex_iterator(text.begin(), text.end(), colour);
             m != std::sregex_iterator(); ++m) {
            colours.insert(m->str());
        }
        const std::set<std::string> expected = name == "toolbar_logo"
                                                   ? std::set<std::string>{"#6AA3F3", "#F9F9FB"}
                                                   : std::set<std::string>{"#6AA3F3"};
        EXPECT_EQ(colours, expected);
        EXPECT_EQ(text.find("<text"), std::string::npos) << "glyphs are paths";
        // The pattern above sees hexadecimal colours only, so the rgb( notation is ruled out
        // separately.
        EXPECT_EQ(text.find("rgb("), std::string::npos);
    }
}

TEST(BuiltinIconSources, ChevronsShareBytesAndViewsOutliveTheirMap) {
    std::string_view next;
    {
        const auto icons = builtin_icon_sources();
        EXPECT_EQ(icons.at("chevron"), icons.at("symbol_chevron_next"));
        EXPECT_NE(icons.at("chevron"), icons.at("symbol_chevron_prev"));
        // The view is kept beyond the life of the map it came from, which is valid only if the map
        // does not own the bytes.
        next = icons.at("symbol_chevron_next");
    }
    EXPECT_EQ(builtin_icon_sources().at("chevron"), next);
    // Equal addresses from two separate calls show that both maps point at the same storage.
    EXPECT_EQ(builtin_icon_sources().at("symbol_chevron_next").data(), next.data()) << "no copies";
}

// Pixels are stored row by row without padding: in an image 66 wide, (2, 1) is element 68. An id
// that is absent makes at() throw.
std::uint32_t pixel(const NativeBitmaps& table, std::int32_t id, int x, int y) {
    const Image& image = *table.impl().entries.at(id);
    return (*image.argb)[std::size_t(y) * image.width + x];
}

// Every icon decodes at its nominal size and draws something; the strips have
// a distinct image in each frame. Also writes the contact sheet of all of them.
TEST(BuiltinIconSources, EveryIconDecodesAtItsSizeAndDrawsEachFrame) {
    const auto icons = builtin_icon_sources();
    BitmapResources resources;
    std::int32_t id = 1;
    std::map<std::string, std::int32_t> ids;
    for (const auto& [name, bytes] : icons) {
        // Ids run from 1 in name order. The name is recorded before the increment in the next
        // statement, so both maps agree on the id.
        ids[name] = id;
        resources[id++] = bytes;
    }
    auto admission = std::make_shared<Skin::ResourceAdmission>(kBudget);
    const auto table = decode_builtin_icon_resources(resources, kBudget, admission, {});
    ASSERT_NE(table, nullptr);
    for (const Entry& entry : kTable) {
        SCOPED_TRACE(entry.name);
        const std::int32_t icon = ids.at(entry.name);
        ASSERT_EQ(table->pixel_size(icon), std::make_pair(entry.width, entry.height));
        EXPECT_FALSE(table->is_blank(icon));
    }
    struct Strip {
        const char* name;
        int frames;
    } strips[] = {{"candidate_page_down_dark", 4},
                  {"candidate_page_down_light", 4},
                  {"candidate_page_up_dark", 4},
                  {"candidate_page_up_light", 4},
                  {"toolbar_fan", 3},
                  {"toolbar_fan_highres", 3},
                  {"toolbar_full", 3}};
    for (const Strip& strip : strips) {
        SCOPED_TRACE(strip.name);
        const std::int32_t icon = ids.at(strip.name);
        const auto [width, height] = table->pixel_size(icon);
        const int frame = width / strip.frames;
        // The strip has to divide without remainder, as 48 / 4 = 12 and 66 / 3 = 22 do; otherwise
        // the frames would drift from their true edges.
        ASSERT_EQ(frame * strip.frames, width);
        // Equal frames collapse into one element, so the set reaches the number of frames only
        // when no two are alike.
        std::set<std::vector<std::uint32_t>> distinct;
        for (int f = 0; f < strip.frames; ++f) {
            std::vector<std::uint32_t> cell;
            bool inked = false;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < frame; ++x) {
                    cell.push_back(pixel(*table, icon, f * frame + x, y));
                    // The top byte is alpha: a frame counts as drawn once a single pixel is more
                    // than about half opaque.
                    inked = inked || (cell.back() >> 24) > 0x80;
                }
            }
            EXPECT_TRUE(inked) << "frame " << f;
            distinct.insert(cell);
        }
        EXPECT_EQ(distinct.size(), std::size_t(strip.frames));
    }

    // Contact sheet: each icon three times its size on a light and a dark tile.
    constexpr int kCell = 150;
    constexpr int kColumns = 8;
    // Rounds up: 39 icons in 8 columns need (39 + 7) / 8 = 5 rows. Each row is two tiles high,
    // making the sheet 1200 × 1500 pixels.
    const int rows = (int(std::size(kTable)) + kColumns - 1) / kColumns;
    cairo_surface_t* sheet =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kColumns * kCell, rows * kCell * 2);
    cairo_t* cr = cairo_create(sheet);
    int index = 0;
    for (const Entry& entry : kTable) {
        const int x = (index % kColumns) * kCell;
        const int y = (index / kColumns) * kCell * 2;
        for (int tile = 0; tile < 2; ++tile) {
            cairo_rectangle(cr, x, y + tile * kCell, kCell, kCell);
            if (tile == 0) {
                cairo_set_source_rgb(cr, 0.97, 0.97, 0.98);
            } else {
                cairo_set_source_rgb(cr, 0.17, 0.18, 0.2);
            }
            cairo_fill(cr);
            // An icon 48 wide grows to 144 and just fits the 150-pixel tile, but 66 × 3 = 198
            // would not, so wider strips are drawn at their own size.
            const double scale = entry.width > 48 ? 1.0 : 3.0;
            const double w = entry.width * scale;
            const double h = entry.height * scale;
            // Centres the icon in its tile: 24 pixels become 72, leaving a margin of 39 on either
            // side.
            const double left = x + (kCell - w) / 2;
            const double top = y + tile * kCell + (kCell - h) / 2;
            EXPECT_TRUE(table->draw(cr, ids.at(entry.name), 1, 1, 0,
                                    {{float(left), float(top)}, {float(left + w), float(top + h)}},
                                    1.0, 0, false));
        }
        ++index;
    }
    // The context goes first, once drawing is finished; the surface must live on until the picture
    // has been written.
    cairo_destroy(cr);
    const auto dir = std::filesystem::path(TESSELINK_SKIN_TEST_OUTPUT) / "pictures";
    // Creates missing parent directories too and accepts one that already exists, so repeated runs
    // write to the same place.
    std::filesystem::create_directories(dir);
    EXPECT_EQ(cairo_surface_write_to_png(sheet, (dir / "builtin_icons.png").c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(sheet);
}

}  // namespace
}  // namespace Tesselink::Linux
