// Pictures of the status-bar editor through the panel renderer, at scales 1 and
// 2, written to the test output folder for people to look at, with probes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/native_toolbar_customization.h"
#include "ui/port/panel_renderer.h"
#include "ui/port/tests/surface_probe.h"
#include "ui/tests/toolbar_customization_fixture.h"

namespace Tesselink::Linux {
namespace {

using ::Tesselink::Testing::write_file;
using Testing::ToolbarEditorFixture;
using UI::SurfaceImage;
using UI::Testing::close_to;
using UI::Testing::opaque;
using UI::Testing::pixel;

// Drives a real editor over a config file in a temporary directory, renders its panel frame to an
// image and probes the pixels. The config has to be written before the editor opens, since opening
// loads it; the fixture's settle then applies the result, and the frame is drawn after that,
// except in the one state that shows loading. Rectangles in a frame are in logical units, so
// probes scale them through device() before indexing an image. Swatch colours and cell positions
// are read from the frame that was drawn, which ties the picture to the frame rather than to fixed
// coordinates.
constexpr char kFile[] = "[Skin]\nSkinGUID=0123456789abcdef0123456789abcdef\nStateItemInfo=1543\n";

// Drops the top byte and treats the colour as opaque: 0xFF102030 gives 16, 32, 48.
UI::Testing::Rgba rgba_of(std::uint32_t argb) {
    return opaque(static_cast<int>(argb >> 16 & 0xFF), static_cast<int>(argb >> 8 & 0xFF),
                  static_cast<int>(argb & 0xFF));
}

// Rounds down, so a rectangle's far edge becomes an exclusive pixel bound: 10.5 at scale 1 gives
// 10, at scale 2 gives 21.
std::int32_t device(double logical, double scale) {
    return static_cast<std::int32_t>(std::floor(logical * scale));
}

class ToolbarPicturesTest : public ToolbarEditorFixture {
protected:
    // Uses EXPECT and an early return because gtest's ASSERT macros need a void function; on
    // failure the caller gets an empty image.
    SurfaceImage render(const NativeToolbarCustomization& editor, const std::string& name) {
        auto image = UI::render_panel_surface(editor.frame(), 0, 0);
        EXPECT_TRUE(image.has_value()) << name;
        if (!image) return {};
        UI::Testing::write_png(*image, name);
        return *image;
    }
};

TEST_F(ToolbarPicturesTest, EveryStateAtScalesOneAndTwo) {
    struct State {
        const char* name;
        const char* text;
        bool conflict;  // another writer changes the skin, then a save meets it
        bool loading;
        // False skips the white probe at the card's centre for that state.
        bool card_centre_clear;
    };
    // The bytes C0 AF are not valid UTF-8, which is what makes that file's load fail.
    const State states[] = {
        {"idle", kFile, false, false, true},
        {"custom_colour", "[Skin]\nStateItemColor=-15584170\n", false, false, false},
        {"failed_load", "[Skin]\nStateItemInfo=\xC0\xAF\n", false, false, true},
        {"changed", kFile, true, false, true},
        {"loading", kFile, false, true, true},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const auto& state : states) {
            const std::string name = std::string("toolbar_editor_") + state.name + "_x" +
                                     std::to_string(static_cast<int>(scale));
            SCOPED_TRACE(name);
            ASSERT_TRUE(write_file(config(), state.text));
            NativeToolbarCustomization editor(options());
            if (state.loading) {
                // No settle here: that is where the fixture polls for the result, so the picture
                // is taken with the load not yet applied.
                editor.open(++ticket_, make_shared_flag(true), false, 0, 0, scale);
            } else {
                open_and_settle(editor, scale);
                if (state.conflict) {
                    // The file must change after the load was applied and before the event is
                    // sent, so that the editor still holds the old skin when its job runs. Item
                    // 401 in the frame then shows that the conflict was noticed.
                    ASSERT_TRUE(write_file(config(), "[Skin]\nSkinGUID=\n"));
                    (void)editor.handle_event(activation(editor.frame(), 301));
                    settle(editor);
                    ASSERT_NE(find_item(editor.frame(), 401), nullptr);
                }
            }
            const SurfaceImage image = render(editor, name);
            ASSERT_EQ(image.width, static_cast<std::int32_t>(std::ceil(358 * scale)));
            const PanelRect card = editor.frame().card->rect;
            if (state.card_centre_clear) {
                EXPECT_TRUE(close_to(pixel(image, device(card.x + card.width / 2, scale),
                                           device(card.y + card.height / 2, scale)),
                                     opaque(255, 255, 255)));
            }
            // Corners of the shadow margin are left clear.
            EXPECT_EQ(pixel(image, 0, 0).a, 0);
            // Ten swatches, each probed at its centre against the colour its own frame item
            // carries.
            if (!state.loading && std::string(state.name) == "idle") {
                for (std::int64_t id = 200; id <= 209; ++id) {
                    SCOPED_TRACE(id);
                    const PanelItem* swatch = find_item(editor.frame(), id);
                    ASSERT_NE(swatch, nullptr);
                    const PanelRect& r = swatch->rect;
                    EXPECT_TRUE(close_to(pixel(image, device(r.x + r.width / 2, scale),
                                               device(r.y + r.height / 2, scale)),
                                         rgba_of(*swatch->colour)))
                        << pixel(image, device(r.x + r.width / 2, scale),
                                 device(r.y + r.height / 2, scale));
                }
            }
            // Waiting after the close leaves no job of this editor outstanding when the next state
            // rewrites the same file.
            editor.close();
            settle(editor);
        }
    }
}

// The same cell, shown and hidden: the selection is visible.
TEST_F(ToolbarPicturesTest, ASelectedCellLooksUnlikeAnUnselectedOne) {
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        SurfaceImage images[2];
        PanelRect cell;
        // The values differ by 16, which is 1 << 4, so only the item with code 4, id 100 + 4,
        // changes between the two passes.
        const char* texts[] = {"[Skin]\nStateItemInfo=1543\n", "[Skin]\nStateItemInfo=1559\n"};
        for (int selected = 0; selected < 2; ++selected) {
            ASSERT_TRUE(write_file(config(), texts[selected]));
            NativeToolbarCustomization editor(options());
            open_and_settle(editor, scale);
            const PanelItem* item = find_item(editor.frame(), 104);
            ASSERT_NE(item, nullptr);
            ASSERT_EQ(item->selected, selected == 1);
            cell = item->rect;
            images[selected] = render(editor, std::string("toolbar_editor_cell_") +
                                                  (selected ? "selected" : "unselected") + "_x" +
                                                  std::to_string(static_cast<int>(scale)));
        }
        // Counts pixels in a half-open area that differ by more than a tolerance of 8; both images
        // are read at the same coordinates.
        const auto differing = [&](const PanelRect& area) {
            int count = 0;
            for (std::int32_t y = device(area.y, scale); y < device(area.y + area.height, scale);
                 ++y) {
                for (std::int32_t x = device(area.x, scale); x < device(area.x + area.width, scale);
                     ++x) {
                    if (!close_to(pixel(images[0], x, y), pixel(images[1], x, y), 8)) ++count;
                }
            }
            return count;
        };
        EXPECT_GT(differing(cell), 10);
        // Above the cells the two pictures agree.
        EXPECT_EQ(differing({19, 19, 320, cell.y - 19}), 0);
    }
}

// Each item's name is drawn whole and inside its cell. Its ink is the set of pixels
// that change when that one name is taken out of the frame; and given all the room
// it could want, the name draws exactly the same pixels, so nothing of it was cut
// short or shrunk to an ellipsis.
TEST_F(ToolbarPicturesTest, EveryItemNameIsDrawnWholeInsideItsCell) {
    ASSERT_TRUE(write_file(config(), kFile));
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        NativeToolbarCustomization editor(options());
        open_and_settle(editor, scale);
        const NativePanelFrame& shown = editor.frame();
        const auto whole = UI::render_panel_surface(shown, 0, 0);
        ASSERT_TRUE(whole);
        // Calls each(x, y) for every changed pixel as well as counting them, so one scan can also
        // collect the ink's bounds.
        const auto differing = [&](const SurfaceImage& other, const auto& each) {
            int count = 0;
            for (std::int32_t y = 0; y < whole->height; ++y) {
                for (std::int32_t x = 0; x < whole->width; ++x) {
                    if (close_to(pixel(*whole, x, y), pixel(other, x, y), 8)) continue;
                    ++count;
                    each(x, y);
                }
            }
            return count;
        };
        for (const StatusBarItem& entry : status_bar_items) {
            SCOPED_TRACE(std::string(entry.label));
            NativePanelFrame unnamed = shown;
            NativePanelFrame roomy = shown;
            // Stays zero wide if no item has the id, which the width check after the loop catches.
            PanelRect cell{};
            for (std::size_t i = 0; i < shown.items.size(); ++i) {
                if (shown.items[i].id != 100 + entry.code) continue;
                cell = shown.items[i].rect;
                unnamed.items[i].text.clear();
                unnamed.items[i].detail.clear();
                PanelItem& wide = roomy.items[i];
                const PanelRect at = wide.text_rect.value_or(wide.rect);
                // Widens by 100 on both sides, so the centre stays put: x 40, width 60 becomes x
                // -60, width 260, both centred on 70.
                wide.text_rect = PanelRect{at.x - 100, at.y, at.width + 200, at.height};
            }
            ASSERT_GT(cell.width, 0);
            const auto without = UI::render_panel_surface(unnamed, 0, 0);
            const auto with_room = UI::render_panel_surface(roomy, 0, 0);
            ASSERT_TRUE(without && with_room);

            // Starts inverted, so a name without ink leaves right at -1.
            std::int32_t left = whole->width, right = -1, top = whole->height, bottom = -1;
            (void)differing(*without, [&](std::int32_t x, std::int32_t y) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            });
            ASSERT_GE(right, 0) << "the name left no ink";
            EXPECT_GE(left, device(cell.x, scale));
            EXPECT_GE(top, device(cell.y, scale));
            // right is the last inked column, so this allows one column past the cell: with the
            // edge at 100, ink may reach 100.
            EXPECT_LT(right, device(cell.x + cell.width, scale) + 1);
            EXPECT_LT(bottom, device(cell.y + cell.height, scale) + 1);
            // Every name is Chinese: each of its characters is at least 8 pixels wide.
            std::size_t characters = 0;
            for (const char byte : entry.label) {
                // Counts lead bytes of three-byte UTF-8 sequences; continuation bytes start with
                // binary 10 and don't match.
                if ((static_cast<unsigned char>(byte) & 0xF0) == 0xE0) ++characters;
            }
            // Two characters at scale 2 need at least 8 * 2 * 2 = 32 columns.
            EXPECT_GE(right - left + 1, static_cast<std::int32_t>(8 * characters * scale));
            EXPECT_EQ(differing(*with_room, [](std::int32_t, std::int32_t) {}), 0);
        }
        UI::Testing::write_png(*whole,
                               "toolbar_editor_names_x" + std::to_string(static_cast<int>(scale)));
    }
}

}  // namespace
}  // namespace Tesselink::Linux
