// The handwriting panel as the display backends draw it, through the panel
// renderer at scales 1 and 2, light and dark, written to the test output folder
// for people to look at, with probes of the canvas, the ink and the cells.
#include <gtest/gtest.h>

#include <string>

#include "panels/handwriting/tests/panel_harness.h"
#include "ui/port/panel_renderer.h"
#include "ui/port/tests/surface_probe.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using UI::Testing::opaque;
using UI::Testing::Rgba;

struct Look {
    const char* name;
    bool dark;
    Rgba background;
    Rgba canvas;
    Rgba ink;
    Rgba cell;
};

const Look kLooks[] = {
    {"light", false, opaque(0xF9, 0xF9, 0xFB), opaque(0xEF, 0xF2, 0xF9), opaque(0x11, 0x11, 0x11),
     opaque(0xE4, 0xED, 0xFC)},
    {"dark", true, opaque(0x25, 0x28, 0x30), opaque(0x1C, 0x1F, 0x26), opaque(0xF1, 0xF3, 0xF7),
     opaque(0x39, 0x44, 0x5B)},
};

Rgba at(const UI::SurfaceImage& image, double x, double y, double scale) {
    return UI::Testing::pixel(image, static_cast<std::int32_t>(x * scale),
                              static_cast<std::int32_t>(y * scale));
}

TEST(HandwritingPanelPictures, OpenedAndWithTenCandidates) {
    UI::Testing::pin_fonts();
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.name);
        Testing::PanelHarness h;
        h.control->answer =
            Testing::candidates_of({"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"});
        ASSERT_TRUE(h.open(look.dark));
        ASSERT_TRUE(h.reaches(SessionState::ready));
        const auto draw = [&](const std::string& state, bool inked) {
            for (const double scale : {1.0, 2.0}) {
                SCOPED_TRACE(state + " at " + std::to_string(scale));
                NativePanelFrame frame = h.panel.view();
                frame.scale = scale;
                const auto image = UI::render_panel_surface(frame, 0, 0);
                ASSERT_TRUE(image);
                UI::Testing::write_png(*image, "handwriting_panel_" + state + "_" + look.name +
                                                   "_x" + std::to_string(int(scale)));
                EXPECT_TRUE(UI::Testing::close_to(at(*image, 5, 200, scale), look.background));
                // The canvas, away from the guide lines, the hint and the ink.
                EXPECT_TRUE(UI::Testing::close_to(at(*image, 90, 70, scale), look.canvas));
                EXPECT_TRUE(UI::Testing::close_to(at(*image, 330, 240, scale), look.canvas));
                if (inked) {
                    const PanelPoint& p = frame.strokes.at(0).at(4);
                    EXPECT_TRUE(UI::Testing::close_to(at(*image, p.x, p.y, scale), look.ink))
                        << at(*image, p.x, p.y, scale);
                    // Each cell is filled beside its character; the last one too.
                    for (const double x : {17.0, 14 + 39.0 * 9 + 3}) {
                        EXPECT_TRUE(UI::Testing::close_to(at(*image, x, 303, scale), look.cell))
                            << x;
                    }
                    EXPECT_GT(
                        UI::Testing::count_unlike(*image, int(14 * scale), int(268 * scale),
                                                  int(48 * scale), int(306 * scale), look.cell),
                        0);
                } else {
                    EXPECT_FALSE(UI::Testing::close_to(at(*image, 17, 303, scale), look.cell));
                }
            }
        };
        draw("opened", false);
        h.stroke(120, 300, 150);
        ASSERT_TRUE(h.reaches(SessionState::candidates));
        draw("candidates", true);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
