// Where panels opened from the toolbar stand: above or below it, beside it when
// neither holds them, and, wherever the toolbar is, never over it once the display
// backend has pulled the window into the work area.

#include "ui/port/panel_toolbar_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace Tesselink::UI {
namespace {

// A panel of `width` x `height` whose card has the rule `slot`.
Linux::NativePanelFrame panel(double width, double height, Linux::NativePanelToolbarSlot slot,
                              double scale = 1) {
    Linux::NativePanelFrame frame;
    frame.width = width;
    frame.height = height;
    frame.scale = scale;
    frame.origin = {7, 9};
    frame.toolbar_slot = slot;
    return frame;
}

// A card inside a shadow margin, placed with its right edge on the toolbar's, as the
// status-bar editor and the toolbox are.
Linux::NativePanelFrame editor() {
    return panel(358, 419, {{10, 10, 338, 399}, 4, 1, 0});
}
// The whole panel centred by the toolbar within a margin, as the symbols are.
Linux::NativePanelFrame symbols() {
    return panel(570, 374, {{0, 0, 570, 374}, 4, 2, 12});
}
// A panel without a card: the whole of it kept 4 from the toolbar.
Linux::NativePanelFrame keyboard() {
    return panel(740, 288, {{0, 0, 740, 288}, 4, 0, 0});
}

std::optional<PanelPlacement> place(const Linux::NativePanelFrame& frame, ToolbarBox toolbar,
                                    MenuRect area) {
    return place_panel_frame(frame, frame.scale, toolbar,
                             [area](std::int32_t, std::int32_t) { return area; });
}

TEST(PanelToolbarPlacement, AboveBelowThenBesideTheToolbarThenClamped) {
    const MenuRect screen{0, 0, 1280, 800};
    struct Case {
        const char* name;
        Linux::NativePanelFrame frame;
        ToolbarBox toolbar;
        MenuRect area;
        Linux::NativePanelScreenPoint want;
    };
    const Case cases[] = {
        // The window's bottom on the toolbar's top: the card would end 4 above it, but
        // the margin below the card would cover the toolbar.
        {"card above the toolbar in the corner", editor(), {981, 768, 299, 32}, screen, {932, 349}},
        {"card below the toolbar at the top", editor(), {0, 0, 299, 32}, screen, {-49, 32}},
        // Neither above (380 < 419) nor below (388 < 419): the left has more room; the
        // card 4 from the toolbar, the window clear of it, level with its middle.
        {"card beside, on the left, mid-screen", editor(), {610, 380, 299, 32}, screen, {252, 187}},
        {"card beside, on the right, near the left edge",
         editor(),
         {100, 380, 299, 32},
         screen,
         {399, 187}},
        {"card beside, on the left, near the right edge",
         editor(),
         {900, 380, 299, 32},
         screen,
         {542, 187}},
        {"card beside at scale 2",
         panel(358, 419, {{10, 10, 338, 399}, 4, 1, 0}, 2),
         {1100, 760, 598, 64},
         MenuRect{0, 0, 2560, 1600},
         {384, 373}},
        // A small screen: the side with more room is too narrow as well.
        {"card where no side holds it: below, for the backend to clamp",
         editor(),
         {170, 224, 299, 32},
         MenuRect{0, 0, 640, 480},
         {121, 256}},
        {"centred above the toolbar", symbols(), {981, 768, 299, 32}, screen, {846, 390}},
        {"centred, below a toolbar at the top", symbols(), {500, 0, 299, 32}, screen, {365, 36}},
        // Inside the margin of 12 neither above (2 < 12) nor below (790 > 788) holds it.
        {"centred beside, on the left, mid-screen",
         symbols(),
         {610, 380, 299, 32},
         screen,
         {36, 209}},
        {"centred beside, on the right", symbols(), {60, 380, 299, 32}, screen, {363, 209}},
        {"centred where no side holds it",
         symbols(),
         {362, 224, 299, 32},
         MenuRect{0, 0, 1024, 480},
         {227, 260}},
        {"whole panel above", keyboard(), {981, 768, 299, 32}, screen, {540, 476}},
        {"whole panel beside, on the right",
         keyboard(),
         {0, 284, 299, 32},
         MenuRect{0, 0, 1280, 600},
         {303, 156}},
        {"whole panel where no side holds it",
         keyboard(),
         {400, 284, 299, 32},
         MenuRect{0, 0, 1280, 600},
         {-41, 320}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = place(c.frame, c.toolbar, c.area);
        ASSERT_TRUE(placed);
        EXPECT_EQ(std::pair(placed->origin.x, placed->origin.y), std::pair(c.want.x, c.want.y));
    }
}

// `value` pulled into the work area the way the display backends pull a window.
std::int64_t clamp_axis(std::int64_t value, std::int64_t origin, std::int64_t length,
                        std::int64_t size) {
    return value < origin ? origin : std::min(value, origin + length - size);
}

TEST(PanelToolbarPlacement, NoWindowCoversTheToolbarWhereverItStands) {
    struct Panel {
        const char* name;
        Linux::NativePanelFrame frame;
    };
    const Panel panels[] = {
        {"editor", editor()},
        {"symbols", symbols()},
        {"keyboard", keyboard()},
        {"toolbox", panel(86, 138, {{13, 13, 60, 112}, 4, 0, 0})},
        {"handwriting", panel(480, 380, {{0, 0, 480, 380}, 4, 0, 0})},
        {"editor at scale 1.5", panel(358, 419, {{10, 10, 338, 399}, 4, 1, 0}, 1.5)},
    };
    const MenuRect screens[] = {
        {0, 0, 1280, 800}, {0, 0, 1024, 600}, {0, 0, 800, 600}, {100, 40, 1366, 728}};
    constexpr std::int32_t kToolbarWidth = 299;
    constexpr std::int32_t kToolbarHeight = 32;
    // More than any gap, margin or shadow of the panels above.
    constexpr std::int64_t kSlack = 32;
    for (const Panel& p : panels) {
        SCOPED_TRACE(p.name);
        const std::int64_t w = static_cast<std::int64_t>(std::ceil(p.frame.width * p.frame.scale));
        const std::int64_t h = static_cast<std::int64_t>(std::ceil(p.frame.height * p.frame.scale));
        for (const MenuRect& screen : screens) {
            for (std::int32_t ty = screen.y; ty + kToolbarHeight <= screen.y + screen.height;
                 ty += 23) {
                for (std::int32_t tx = screen.x; tx + kToolbarWidth <= screen.x + screen.width;
                     tx += 41) {
                    const ToolbarBox t{tx, ty, kToolbarWidth, kToolbarHeight};
                    const bool room = ty - screen.y >= h + kSlack ||
                                      screen.y + screen.height - (ty + t.height) >= h + kSlack ||
                                      tx - screen.x >= w + kSlack ||
                                      screen.x + screen.width - (tx + t.width) >= w + kSlack;
                    if (!room) continue;
                    const auto placed = place(p.frame, t, screen);
                    ASSERT_TRUE(placed);
                    const MenuRect& area = placed->work_area;
                    const std::int64_t x = clamp_axis(placed->origin.x, area.x, area.width, w);
                    const std::int64_t y = clamp_axis(placed->origin.y, area.y, area.height, h);
                    const bool covers =
                        x < tx + t.width && x + w > tx && y < ty + t.height && y + h > ty;
                    EXPECT_FALSE(covers)
                        << w << "x" << h << "+" << x << "+" << y << " over the toolbar at +" << tx
                        << "+" << ty << " on " << screen.width << "x" << screen.height;
                    if (covers) return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace Tesselink::UI
