// Every menu the host composes can be drawn: the frames handed to show_menu render
// into an image with every top-level row at scales 1 and 2.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "skin/tests/support/pinned_fonts.h"
#include "ui/port/menu_renderer.h"
#include "ui/port/menu_scroll.h"
#include "ui/tests/menu_harness.h"

namespace Tesselink::Linux::Testing {
namespace {

// For people to look at; the test does not compare them.
void write_png(const UI::SurfaceImage& image, const std::string& name) {
    const std::filesystem::path dir = TESSELINK_UI_TEST_OUTPUT;
    // The folder is made through the error_code overload, so a failed create does not throw, and
    // the status of the PNG write is not looked at either: a missing picture does not fail the
    // test.
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    // Cairo borrows the pixel buffer instead of copying it, so the image has to outlive the
    // surface; destroying the surface before returning ensures that. Cairo's parameter is
    // non-const, hence the cast, though writing a PNG just reads the pixels.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(image.pixels->data()), CAIRO_FORMAT_ARGB32, image.width,
        image.height, image.stride);
    cairo_surface_write_to_png(surface, (dir / (name + ".png")).c_str());
    cairo_surface_destroy(surface);
}

// Renders the frame as a backend places it: the main panel at its anchor in a full
// HD work area, nothing hovered.
void expect_renders(NativeMenuFrame frame, const std::string& name) {
    ASSERT_FALSE(frame.request.items.empty());
    EXPECT_LE(frame.request.items.size(), NativeMenuFrame::kMaxTopLevelItems);
    const auto rows = static_cast<double>(frame.request.items.size());
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        // The frame is a by-value copy, so overriding its scale does not touch the caller's frame.
        frame.scale = scale;
        UI::MenuScroll state;
        // The expected size is rounded up so that a fraction of a pixel still gets a whole one.
        // Four rows at scale 2 give a height of ceil((4 * kRowHeight + 14) * 2).
        const UI::MenuRect panel{
            frame.request.x, frame.request.y,
            static_cast<std::int32_t>(std::ceil(UI::MenuScroll::kPanelWidth * scale)),
            static_cast<std::int32_t>(std::ceil((rows * UI::MenuScroll::kRowHeight + 14) * scale))};
        state.configure({0, 0, 3840, 2160}, panel, scale);
        const auto image = UI::render_menu(state, frame, frame.shortcut_hints);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, panel.width);
        EXPECT_EQ(image->height, panel.height);
        ASSERT_TRUE(image->pixels);
        // Rows lie stride bytes apart, which may be more than width times four, and write_png
        // walks the buffer by that stride. Both factors are cast first, so the product is computed
        // in size_t.
        EXPECT_EQ(image->pixels->size(), static_cast<std::size_t>(image->stride) *
                                             static_cast<std::size_t>(image->height));
        write_png(*image, name + "_x" + std::to_string(static_cast<int>(scale)));
    }
}

class MenuRender : public ::testing::Test {
protected:
    void SetUp() override { (void)Skin::Fixtures::pin_test_fonts(); }
};

// Ten wirings by two roles by two scales make 40 images, with names such as
// main_no_hints_toolbar_x2. A fresh harness per pair keeps the ports and motion of one case out of
// the next.
TEST_F(MenuRender, EveryComposedMainMenuRendersAtScalesOneAndTwo) {
    struct Case {
        const char* name;
        MenuWiring wiring;
        NativeHostMenu::MotionSnapshot motion;
        std::set<NativePanelKind> unavailable;
    };
    const Case cases[] = {
        {"all_ports", {}, {true, 3, true}, {}},
        {"animation_off", {}, {false, 3, true}, {}},
        {"one_variant", {}, {true, 1, true}, {}},
        {"motion_unknown", {}, {true, 3, false}, {}},
        {"no_toolbar_editor", {}, {true, 3, true}, {5}},
        {"no_panels", {.open_panel = false, .panel_available = false}, {true, 3, true}, {}},
        {"no_motion", {.motion_state = false, .control_motion = false}, {true, 3, true}, {}},
        {"no_controller_entries", {.main_menu_entries = false}, {true, 3, true}, {}},
        {"no_hints", {.shortcut_hint = false}, {true, 3, true}, {}},
        {"required_ports_only", {false, false, false, false, false, false}, {true, 3, true}, {}},
    };
    for (const Case& c : cases) {
        for (const std::uint32_t role :
             {StampedHostIntent::kCandidateWindow, StampedHostIntent::kToolbar}) {
            const std::string name =
                std::string("main_") + c.name + (role == 0 ? "_candidate" : "_toolbar");
            SCOPED_TRACE(name);
            MenuHarness harness(c.wiring);
            // Motion and the unavailable panels have to be in place before open, since the frame
            // drawn below is the one that open hands to the backend.
            harness.motion = c.motion;
            harness.unavailable = c.unavailable;
            harness.menu->open(stamped_intent(role, 1), 40, 60, 1.0, false);
            ASSERT_TRUE(harness.menu->shown());
            expect_renders(harness.last_frame(), name);
        }
    }
}

TEST_F(MenuRender, ContextMenuOfFourEntriesRendersAtScalesOneAndTwo) {
    MenuHarness harness;
    harness.open_context_menu(stamped_intent(0, 1));
    ASSERT_TRUE(harness.menu->shown());
    const NativeMenuFrame frame = harness.last_frame();
    EXPECT_EQ(frame.request.items.size(), 4u);
    expect_renders(frame, "context_menu");
}

}  // namespace
}  // namespace Tesselink::Linux::Testing

// fontconfig's leak suppression for this binary comes with ui/port/tests/surface_probe.cpp.
