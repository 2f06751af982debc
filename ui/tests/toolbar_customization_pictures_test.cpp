// Pictures of the status-bar editor through the panel renderer, at scales 1 and
// 2, written to the test output folder for people to look at, with probes.

#include <gtest/gtest.h>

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

constexpr char kFile[] = "[Skin]\nSkinGUID=0123456789abcdef0123456789abcdef\nStateItemInfo=1543\n";

UI::Testing::Rgba rgba_of(std::uint32_t argb) {
    return opaque(static_cast<int>(argb >> 16 & 0xFF), static_cast<int>(argb >> 8 & 0xFF),
                  static_cast<int>(argb & 0xFF));
}

std::int32_t device(double logical, double scale) {
    return static_cast<std::int32_t>(std::floor(logical * scale));
}

class ToolbarPicturesTest : public ToolbarEditorFixture {
protected:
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
        bool card_centre_clear;
    };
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
                editor.open(++ticket_, make_shared_flag(true), false, 0, 0, scale);
            } else {
                open_and_settle(editor, scale);
                if (state.conflict) {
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

}  // namespace
}  // namespace Tesselink::Linux
