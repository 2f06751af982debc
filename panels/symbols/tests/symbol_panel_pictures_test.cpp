// The symbol panel as the display backends draw it: the opened panel and a pinyin
// search, through the panel renderer at scales 1 and 2, written to the
// test output folder for people to look at, with a probe that the grid has ink.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "panels/symbols/tests/symbol_panel_fixture.h"
#include "ui/port/panel_renderer.h"
#include "ui/port/tests/surface_probe.h"

namespace Tesselink::Linux::SymbolPanelTesting {
namespace {

using UI::SurfaceImage;

// Pixels of a logical rectangle that differ from its first pixel: text and cell
// fills drawn there.
int ink_in(const SurfaceImage& image, const PanelRect& r, double scale) {
    const auto x0 = static_cast<std::int32_t>(r.x * scale);
    const auto y0 = static_cast<std::int32_t>(r.y * scale);
    const UI::Testing::Rgba ground = UI::Testing::pixel(image, x0, y0);
    int n = 0;
    for (std::int32_t y = y0; y < static_cast<std::int32_t>((r.y + r.height) * scale); ++y) {
        for (std::int32_t x = x0; x < static_cast<std::int32_t>((r.x + r.width) * scale); ++x) {
            if (!UI::Testing::close_to(UI::Testing::pixel(image, x, y), ground, 24)) ++n;
        }
    }
    return n;
}

TEST(SymbolPanelPictures, OpenedAndSearched) {
    pin_fonts();
    Tesselink::Testing::TempDir home;
    PanelHarness h(built_paths(home.path() / "symbol" / "Tesselink-symbol-v1.ini"));
    ASSERT_TRUE(h.open_ready(1));
    const auto draw = [&](const std::string& name) {
        for (const double scale : {1.0, 2.0}) {
            NativePanelFrame frame = h.view();
            frame.scale = scale;
            const auto image = UI::render_panel_surface(frame, 0, 0);
            ASSERT_TRUE(image.has_value()) << name;
            UI::Testing::write_png(
                *image, "symbol_panel_" + name + "_x" + std::to_string(static_cast<int>(scale)));
            // Cells of the first grid row carry their symbols.
            const PanelItem* cell = nullptr;
            for (const PanelItem& item : frame.items) {
                if (item.id >= 10000) {
                    cell = &item;
                    break;
                }
            }
            ASSERT_TRUE(cell) << name;
            EXPECT_GT(ink_in(*image, cell->rect, scale), 0) << name << " at " << scale;
        }
    };
    draw("opened");
    (void)h.type("xiao");
    draw("search_xiao");
}

// Pixels of a logical rectangle in a strong colour: a colour emoji's, never a grey
// box of hex digits.
int colourful_in(const SurfaceImage& image, const PanelRect& r, double scale) {
    int n = 0;
    for (auto y = static_cast<std::int32_t>(r.y * scale);
         y < static_cast<std::int32_t>((r.y + r.height) * scale); ++y) {
        for (auto x = static_cast<std::int32_t>(r.x * scale);
             x < static_cast<std::int32_t>((r.x + r.width) * scale); ++x) {
            const UI::Testing::Rgba p = UI::Testing::pixel(image, x, y);
            if (std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 80) ++n;
        }
    }
    return n;
}

TEST(SymbolPanelPictures, EmojiShowInColour) {
    pin_fonts();
    Tesselink::Testing::TempDir home;
    PanelHarness h(built_paths(home.path() / "symbol" / "Tesselink-symbol-v1.ini"));
    ASSERT_TRUE(h.open_ready(1));
    (void)h.type("xiao");
    NativePanelFrame frame = h.view();
    frame.scale = 2;
    const auto image = UI::render_panel_surface(frame, 0, 0);
    ASSERT_TRUE(image.has_value());
    UI::Testing::write_png(*image, "symbol_panel_emoji_x2");
    int emoji = 0;
    for (const PanelItem& item : frame.items) {
        // Cells whose symbol starts in the emoji planes (U+1F000 onwards).
        if (item.id < 10000 || item.text.size() < 4 || item.text.compare(0, 2, "\xF0\x9F") != 0) {
            continue;
        }
        ++emoji;
        EXPECT_GT(colourful_in(*image, item.rect, 2), 20) << item.text;
    }
    EXPECT_GT(emoji, 0) << "the search shows no emoji";
}

}  // namespace
}  // namespace Tesselink::Linux::SymbolPanelTesting
