// The candidate window and the toolbar on a real X server: staged unseen, swapped
// in under one grab, and what the screen then shows.

#include <gtest/gtest.h>

#include <cstring>

#include "display/x11/native_surface_drawing.h"
#include "display/x11/native_x11_panel_placement.h"
#include "display/x11/tests/x11_present_fixture.h"

namespace Tesselink::X11::PresentTesting {
namespace {

std::uint32_t image_pixel(const Linux::NativeCandidateImage& image, std::int32_t x,
                          std::int32_t y) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x),
                4);
    return pixel;
}

struct Probe {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t rgb = 0;
};

// In `rect` of the image: the colour that covers the most painted pixels (the
// cell's fill) and the painted pixel furthest from it (the text's ink). Without a
// compositor the screen shows a painted pixel's premultiplied colour as it is.
std::pair<Probe, Probe> fill_and_ink(const Linux::NativeCandidateImage& image,
                                     const UI::PixelRect& rect) {
    std::map<std::uint32_t, int> counts;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y)
        for (std::int32_t x = rect.left; x < rect.right; ++x)
            if (const std::uint32_t p = image_pixel(image, x, y); (p >> 24) != 0)
                ++counts[p & 0xffffff];
    std::uint32_t fill = 0;
    int most = 0;
    for (const auto& [colour, count] : counts)
        if (count > most) std::tie(fill, most) = std::pair{colour, count};
    const auto distance = [](std::uint32_t a, std::uint32_t b) {
        int sum = 0;
        for (int shift : {0, 8, 16})
            sum += std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff));
        return sum;
    };
    Probe fill_probe, ink_probe;
    int furthest = -1;
    bool fill_found = false;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y)
        for (std::int32_t x = rect.left; x < rect.right; ++x) {
            const std::uint32_t p = image_pixel(image, x, y);
            if ((p >> 24) == 0) continue;
            if (!fill_found && (p & 0xffffff) == fill) {
                fill_probe = {x, y, fill};
                fill_found = true;
            }
            if (const int d = distance(p & 0xffffff, fill); d > furthest) {
                furthest = d;
                ink_probe = {x, y, p & 0xffffff};
            }
        }
    return {fill_probe, ink_probe};
}

TEST_F(X11Present, AStagedPairIsFilledUnseenThenSwappedInUnderOneGrab) {
    ASSERT_NO_FATAL_FAILURE(begin());
    const Fx::PresentedSkin skins[] = {Fx::PresentedSkin::builtin_light, Fx::PresentedSkin::glass,
                                       Fx::PresentedSkin::package};
    for (std::size_t i = 0; i < std::size(skins); ++i) {
        SCOPED_TRACE(Fx::presented_skin_name(skins[i]));
        const std::uint64_t generation = i + 1;
        const Linux::NativeInputFrame frame = nihao_frame(10 + i);
        const auto made = publication_for(generation, 100 + i, frame, skins[i]);
        ASSERT_NO_FATAL_FAILURE(stage(made));

        // Both windows exist, filled but not shown.
        for (const char* title : {kCandidateTitle, kToolbarTitle}) {
            std::vector<ShownWindow> unmapped;
            for (const ShownWindow& window : windows(title))
                if (!window.mapped) unmapped.push_back(window);
            ASSERT_EQ(unmapped.size(), 1u) << title;
            EXPECT_EQ(map_state(unmapped[0].id), "IsUnMapped") << title;
        }

        const auto before = backend_->counters();
        const std::size_t from = seen();
        ASSERT_NO_FATAL_FAILURE(swap_in(made));
        const auto after = backend_->counters();
        EXPECT_EQ(after.server_grabs, before.server_grabs + 1);
        EXPECT_EQ(after.swap_round_trips, 1u);
        // Shown as drawn, then the pair it replaced is released role by role.
        if (i > 0) {
            ASSERT_TRUE(wait_event(
                from, surface(NativeSkinBackendEvent::kSurfaceReleased, generation - 1, 1)));
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> surfaces;  // kind, role
        const Events now = recorder_.events();
        for (std::size_t e = from; e < now.size(); ++e) {
            if (now[e].kind == NativeSkinBackendEvent::kDisplay) continue;
            surfaces.emplace_back(now[e].kind, now[e].role);
            if (now[e].kind == NativeSkinBackendEvent::kApplied) {
                EXPECT_FALSE(now[e].hidden);
                EXPECT_EQ(now[e].generation, generation);
                EXPECT_TRUE(Linux::flag_set(now[e].resource));
            }
            if (now[e].kind == NativeSkinBackendEvent::kSurfaceReleased) {
                EXPECT_EQ(now[e].generation, generation - 1);
                EXPECT_FALSE(Linux::flag_set(now[e].resource));
            }
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
            {NativeSkinBackendEvent::kApplied, 0}, {NativeSkinBackendEvent::kApplied, 1}};
        if (i > 0) {
            want.emplace_back(NativeSkinBackendEvent::kSurfaceReleased, 0);
            want.emplace_back(NativeSkinBackendEvent::kSurfaceReleased, 1);
        }
        EXPECT_EQ(surfaces, want);

        // One candidate window and one toolbar on screen.
        const auto candidate = shown(kCandidateTitle);
        const auto toolbar = shown(kToolbarTitle);
        ASSERT_TRUE(candidate);
        ASSERT_TRUE(toolbar);
        EXPECT_EQ(map_state(candidate->id), "IsViewable");
        EXPECT_EQ(windows(kCandidateTitle).size(), 1u);
        // The toolbar rests in the bottom right corner, 16 pixels in.
        EXPECT_EQ(toolbar->x, 1920 - toolbar->width - 16);
        EXPECT_EQ(toolbar->y, 1080 - toolbar->height - 16);
        // The candidate window opens just below the caret.
        EXPECT_LE(std::abs(candidate->x - 300), 64);
        EXPECT_GE(candidate->y, 400);
        EXPECT_LE(candidate->y, 420 + 64);

        // The screen shows the highlighted cell of 你好 as composed, fill and text.
        Linux::NativeHighlightGlide glide;
        const auto expected =
            Linux::compose_candidate_frame(*made->presentation, frame, 0, 0, &glide);
        ASSERT_TRUE(expected);
        ASSERT_EQ(candidate->width, expected->width);
        ASSERT_EQ(candidate->height, expected->height);
        const auto [fill, ink] = fill_and_ink(*expected, expected->layout.candidate_rects.at(0));
        EXPECT_NE(fill.rgb, ink.rgb);
        const auto screen = Peers::dump_root();
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->rgb(candidate->x + fill.x, candidate->y + fill.y), fill.rgb);
        EXPECT_EQ(screen->rgb(candidate->x + ink.x, candidate->y + ink.y), ink.rgb);
    }
}

TEST(ToolbarOrigin, RestsInTheLastMonitorsCornerInsideTheWorkArea) {
    struct Case {
        const char* name;
        std::optional<std::pair<std::int32_t, std::int32_t>> dragged;
        std::array<std::int32_t, 4> work;
        std::pair<std::int32_t, std::int32_t> want;
    };
    const Case cases[] = {
        {"corner of a full monitor", std::nullopt, {0, 0, 1920, 1080}, {1604, 1024}},
        {"above a bottom panel", std::nullopt, {0, 0, 1920, 1040}, {1604, 1000}},
        {"dragged inside", std::pair{100, 200}, {0, 0, 1920, 1080}, {100, 200}},
        {"dragged past the right edge", std::pair{1900, 1070}, {0, 0, 1920, 1080}, {1620, 1040}},
        {"dragged above the top", std::pair{-50, -50}, {0, 0, 1920, 1080}, {0, 0}},
        {"work area narrower than the image", std::nullopt, {10, 0, 200, 1080}, {10, 1024}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::pair<std::int32_t, std::int32_t> asked{-1, -1};
        const auto origin = toolbar_origin(c.dragged, 0, 0, 1920, 1080, 300, 40,
                                           [&](std::int32_t x, std::int32_t y) {
                                               asked = {x, y};
                                               return c.work;
                                           });
        EXPECT_EQ(origin, c.want);
        EXPECT_EQ(asked, c.dragged.value_or(std::pair{1604, 1024}));
    }
}

TEST(KeyboardClearOrigin, MovesToTheNearestFreeSideAboveWinningATie) {
    const std::array<std::int32_t, 4> work{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::pair<std::int32_t, std::int32_t> origin;
        std::array<std::int32_t, 4> keyboard;
        std::pair<std::int32_t, std::int32_t> want;
    };
    // A 200 x 100 candidate window.
    const Case cases[] = {
        {"clear of the keyboard", {100, 100}, {600, 600, 400, 200}, {100, 100}},
        {"top edge over the keyboard: above is nearest",
         {700, 580},
         {600, 600, 400, 200},
         {700, 500}},
        {"bottom edge over the keyboard: below is nearest",
         {700, 760},
         {600, 600, 400, 200},
         {700, 800}},
        {"in the middle: above and below tie, above wins",
         {700, 650},
         {600, 600, 400, 200},
         {700, 500}},
        {"no room above: below", {700, 0}, {600, 50, 400, 200}, {700, 250}},
        {"left edge inside: right is nearest", {950, 650}, {600, 300, 400, 700}, {1000, 650}},
        {"no side fits: unchanged", {10, 10}, {0, 0, 1920, 1080}, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyboard_clear_origin(c.origin, 200, 100, c.keyboard, work), c.want);
    }
    // A work area smaller than the window leaves it where it was.
    EXPECT_EQ(keyboard_clear_origin({700, 650}, 200, 100, {600, 600, 400, 200}, {0, 0, 150, 1080}),
              (std::pair{700, 650}));
}

}  // namespace
}  // namespace Tesselink::X11::PresentTesting

namespace Tesselink::X11::PresentTesting {
namespace {

TEST(PanelPlacement, OpensByTheToolbarOrWhereTheFrameAsks) {
    // The toolbar: 300 x 40 in the bottom right corner of a 1920 x 1080 monitor.
    const ToolbarBox toolbar{1604, 1024, 300, 40};
    const UI::MenuRect monitor{0, 0, 1920, 1080};
    struct Case {
        const char* name;
        std::optional<Linux::NativePanelToolbarSlot> slot;
        bool toolbar_shown;
        double scale;
        std::optional<PanelPlacement> want;
    };
    const Linux::NativePanelToolbarSlot beside{{20, 4, 32, 32}, 8, 1, 0};
    const Linux::NativePanelToolbarSlot centred{{0, 0, 0, 0}, 8, 2, 10};
    const Case cases[] = {
        {"its own position", std::nullopt, true, 1, PanelPlacement{{100, 200}, monitor}},
        // x = right edge - round(s (a + c)); the slot would end 8 above the toolbar
        // at y = 980, but the 380 pixels of window below it would cover the toolbar.
        {"beside, above the slot", beside, true, 1, PanelPlacement{{1852, 644}, monitor}},
        {"beside at scale 2", beside, true, 2, PanelPlacement{{1800, 264}, monitor}},
        {"beside without a toolbar: dropped", beside, false, 1, std::nullopt},
        // 480 x 380 centred above the toolbar, inside the work area inset by 10.
        {"centred above", centred, true, 1,
         PanelPlacement{{1514, 636}, UI::MenuRect{10, 10, 1900, 1060}}},
        {"centred without a toolbar: its own position, inset area", centred, false, 1,
         PanelPlacement{{100, 200}, UI::MenuRect{10, 10, 1900, 1060}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativePanelFrame frame;
        frame.origin = {100, 200};
        frame.scale = c.scale;
        frame.toolbar_slot = c.slot;
        const auto placed =
            place_panel_frame(frame, c.toolbar_shown ? std::optional(toolbar) : std::nullopt,
                              [&](std::int32_t, std::int32_t) { return monitor; });
        ASSERT_EQ(placed.has_value(), c.want.has_value());
        if (!placed) continue;
        EXPECT_EQ(placed->origin, c.want->origin);
        EXPECT_EQ(placed->work_area, c.want->work_area);
    }
    // Centred above a toolbar at the top edge goes below it instead.
    Linux::NativePanelFrame frame;
    frame.toolbar_slot = centred;
    const auto below = place_panel_frame(frame, ToolbarBox{800, 20, 300, 40},
                                         [&](std::int32_t, std::int32_t) { return monitor; });
    ASSERT_TRUE(below);
    EXPECT_EQ(below->origin, (Linux::NativePanelScreenPoint{710, 68}));

    // A card inside a shadow margin wider than its gap: the card keeps its gap where
    // the window can stand clear of the toolbar, the window never covers it.
    Linux::NativePanelFrame toolbox;
    toolbox.width = 86;
    toolbox.height = 138;
    toolbox.toolbar_slot = Linux::NativePanelToolbarSlot{{13, 13, 60, 112}, 4, 0, 0};
    struct CardCase {
        const char* name;
        ToolbarBox toolbar;
        double scale;
        Linux::NativePanelScreenPoint want;
    };
    const CardCase card_cases[] = {
        // The card's right edge on the toolbar's, the window's bottom on its top.
        {"above", toolbar, 1, {1904 - 73, 1024 - 138}},
        {"above at scale 2", toolbar, 2, {1904 - 146, 1024 - 276}},
        // Below a toolbar at the top: the window's top on the toolbar's bottom.
        {"below", ToolbarBox{0, 0, 165, 32}, 1, {165 - 73, 32}},
        {"below at scale 2", ToolbarBox{0, 0, 330, 64}, 2, {330 - 146, 64}},
    };
    for (const CardCase& c : card_cases) {
        SCOPED_TRACE(c.name);
        toolbox.scale = c.scale;
        const auto placed = place_panel_frame(toolbox, c.toolbar,
                                              [&](std::int32_t, std::int32_t) { return monitor; });
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->origin, c.want);
    }
}

TEST(PanelAvoid, TheCaretUnlessTheFocusedWindowDoesNotHoldIt) {
    const UI::MenuRect work{0, 0, 1920, 1080};
    const ScreenCaret caret{true, 300.4, 400.2, 300.4, 420.7, 1, 1};
    const FocusRect holding{100, 100, 800, 600, true};
    const FocusRect elsewhere{1000, 100, 400, 300, true};
    struct Case {
        const char* name;
        ScreenCaret caret;
        FocusRect focused;
        PanelAvoid want;
    };
    const Case cases[] = {
        {"caret inside the focused window", caret, holding, {UI::MenuRect{300, 400, 1, 21}, 12}},
        {"caret outside it: the window", caret, elsewhere, {UI::MenuRect{1000, 100, 400, 300}, 6}},
        {"no focused window: the caret", caret, FocusRect{}, {UI::MenuRect{300, 400, 1, 21}, 12}},
        {"no caret: the window", ScreenCaret{}, holding, {UI::MenuRect{100, 100, 800, 600}, 6}},
        {"neither", ScreenCaret{}, FocusRect{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelAvoid avoid = panel_avoid(c.caret, 2.0, work, c.focused, 1.0);
        EXPECT_EQ(avoid.rect, c.want.rect);
        EXPECT_EQ(avoid.margin, c.want.margin);
    }
}

}  // namespace
}  // namespace Tesselink::X11::PresentTesting
