// Menu images: panels, highlight, chevrons, arrows and labels probed at device
// pixels; where the submenu and the preview go inside the work area; the images
// that may not be made.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ui/port/menu_renderer.h"
#include "ui/port/native_menu_frame.h"
#include "ui/port/tests/preview_source.h"
#include "ui/port/tests/surface_probe.h"

namespace Tesselink::UI {
namespace {

using Testing::close_to;
using Testing::count_unlike;
using Testing::eventually;
using Testing::grey;
using Testing::opaque;
using Testing::PreviewSource;
using Testing::Rgba;

constexpr Rgba kWhite = opaque(255, 255, 255);
constexpr Rgba kHighlightFill = opaque(224, 240, 255);
constexpr Rgba kHighlightBorder = opaque(176, 208, 240);
constexpr Rgba kArrow = opaque(77, 112, 145);
const Rgba kBorder = grey(0.8);
const Rgba kText = grey(0.2);

MenuItem entry(std::wstring label, std::uint64_t command) {
    MenuItem made;
    made.label = std::move(label);
    made.command = command;
    return made;
}

// `n` entries "Entry i" (command i + 1); entry `parent` gets `children` children
// (commands 100 + k), each with `preview` when it is set.
Linux::NativeMenuFrame menu(std::size_t n, std::int32_t parent = -1, std::size_t children = 0,
                            MenuPreviewSource preview = {}) {
    Linux::NativeMenuFrame f;
    for (std::size_t i = 0; i < n; ++i) {
        // Commands start at 1 because the preview state uses 0 for nothing wanted.
        f.request.items.push_back(entry(L"Entry " + std::to_wstring(i), i + 1));
    }
    // The default parent of -1 leaves all entries without children. Otherwise `parent` has to be
    // below `n`, as it indexes the list built above.
    if (parent >= 0) {
        for (std::size_t k = 0; k < children; ++k) {
            MenuItem child = entry(L"Skin " + std::to_wstring(k), 100 + k);
            child.preview = preview;
            f.request.items[parent].children.push_back(std::move(child));
        }
    }
    return f;
}

// Places the main panel the way the backends do.
void place(MenuScroll& m, const Linux::NativeMenuFrame& f, MenuRect work, std::int32_t x,
           std::int32_t y, double scale) {
    // A panel is 202 logical pixels wide and has 32 per row plus 14, which is 7 above and 7 below
    // the rows. Four entries at scale 1.5 give 142 × 1.5 = 213 by 303 device pixels. Fractions
    // round up, so the last row is not cut.
    const auto n = double(f.request.items.size());
    m.configure(work,
                {x, y, std::int32_t(std::ceil(202 * scale)),
                 std::int32_t(std::ceil((n * 32 + 14) * scale))},
                scale);
}

// The device pixel of a panel's logical point in the image.
Rgba at(const SurfaceImage& image, const MenuScroll& m, const MenuRect& panel, double lx,
        double ly) {
    // The image begins at the corner of m.bounds, which lies left of the main panel when a submenu
    // or preview opens on that side. Subtracting it turns a screen position into an image
    // position; logical 150 at scale 1.5 is then 225 pixels into the panel.
    return Testing::pixel(image, panel.x - m.bounds.x + std::int32_t(std::floor(lx * m.scale)),
                          panel.y - m.bounds.y + std::int32_t(std::floor(ly * m.scale)));
}

// Pixels of a panel's logical region unlike white.
int marks(const SurfaceImage& image, const MenuScroll& m, const MenuRect& panel, double x0,
          double y0, double x1, double y1) {
    const auto dx = panel.x - m.bounds.x;
    const auto dy = panel.y - m.bounds.y;
    // Rounds the near edges down and the far edges up, so pixels that the region touches in part
    // count too. At scale 1.5 the span 188.5 to 196 becomes pixels 282 to 294.
    return count_unlike(image, dx + std::int32_t(std::floor(x0 * m.scale)),
                        dy + std::int32_t(std::floor(y0 * m.scale)),
                        dx + std::int32_t(std::ceil(x1 * m.scale)),
                        dy + std::int32_t(std::ceil(y1 * m.scale)), kWhite);
}

class MenuRender : public ::testing::Test {
protected:
    // The probes depend on how wide and where text is drawn, so the fonts are fixed before
    // anything is rendered.
    void SetUp() override { Testing::pin_fonts(); }
    void TearDown() override {
        // Preview functions run through gate_ on their own threads, so they have to end before the
        // fixture destroys it.
        gate_.open();
        EXPECT_TRUE(wait_for_menu_preview_jobs(std::chrono::seconds(10)));
    }

    // Renders, lets the preview job finish and renders again, as a backend does
    // after take_preview_result said so.
    std::optional<SurfaceImage> render_with_preview(MenuScroll& m,
                                                    const Linux::NativeMenuFrame& f) {
        // The first render is made for its side effect: it requests the hovered child's preview.
        // Its image is discarded, and the second render draws the picture that has arrived. Empty
        // if a render fails or no redraw is asked for in time.
        if (!render_menu(m, f, f.shortcut_hints)) return std::nullopt;
        if (!eventually([&] { return m.take_preview_result(); })) return std::nullopt;
        return render_menu(m, f, f.shortcut_hints);
    }

    PreviewSource gate_{true};
};

TEST_F(MenuRender, PanelsRowsAndHighlightAtEachScale) {
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        Linux::NativeMenuFrame f = menu(4, 1, 3);
        MenuScroll m;
        place(m, f, {0, 0, 1920, 1080}, 100, 100, scale);
        // Entry 1 has children, but hovering row 2 and leaving open_submenu alone keeps the image
        // to the main panel, so its bounds equal menu_rect.
        m.hovered = 2;  // a row without children: no submenu
        const auto image = render_menu(m, f, {});
        ASSERT_TRUE(image);
        Testing::write_png(*image, "menu_scale_" + std::to_string(int(scale * 10)));
        EXPECT_EQ(m.bounds, m.menu_rect);
        EXPECT_EQ(image->width, m.menu_rect.width);
        EXPECT_EQ(image->height, m.menu_rect.height);
        EXPECT_EQ(image->stride, image->width * 4);
        // Stops here on a mismatch, because the probes below read from this buffer.
        ASSERT_EQ(image->pixels->size(), std::size_t(image->stride) * image->height);

        // Opposite corners are probed, where the rounding leaves the rectangle uncovered.
        EXPECT_EQ(Testing::pixel(*image, 0, 0).a, 0);  // outside the rounded card
        EXPECT_EQ(Testing::pixel(*image, image->width - 1, image->height - 1).a, 0);
        // Row r starts at 7 + 32r, and x = 150 lies to the right of the short labels, so the probe
        // meets the bare card.
        EXPECT_EQ(at(*image, m, m.menu_rect, 150, 7 + 5), kWhite);            // row 0
        EXPECT_EQ(at(*image, m, m.menu_rect, 150, 7 + 32 * 3 + 16), kWhite);  // row 3
        // Row 2 at half its height: 7 + 64 + 16 = 87.
        EXPECT_TRUE(close_to(at(*image, m, m.menu_rect, 150, 7 + 64 + 16), kHighlightFill));
        // The one-device-pixel border: crisp at whole scales, half covered at 1.5.
        const Rgba border = Testing::pixel(*image, std::int32_t(scale), image->height / 2);
        // Alpha is replaced by 255 so that the colour is compared by itself; at scale 1.5 the
        // pixel is only partly covered.
        EXPECT_TRUE(close_to({border.r, border.g, border.b, 255}, kBorder, 3)) << border;
        // At 1.5 the highlight's left edge falls at 7 × 1.5 = 10.5, between two pixels, so no
        // single pixel carries its full colour.
        if (scale != 1.5) {
            EXPECT_EQ(border.a, 255);
            const Rgba edge = Testing::pixel(*image, std::int32_t(7 * scale),
                                             std::int32_t((7 + 64 + 16) * scale));
            EXPECT_TRUE(close_to(edge, kHighlightBorder)) << edge;
        }
        // Text is drawn in the label column, a chevron only beside the parent.
        EXPECT_GT(marks(*image, m, m.menu_rect, 15, 7, 100, 39), 0);
        // The chevron's box runs from 180 to 187 and from 11 to 21 within a row. Row 1 has
        // children and shows marks there, while rows 0 and 3 stay white.
        EXPECT_GT(marks(*image, m, m.menu_rect, 180, 7 + 32 + 11, 187, 7 + 32 + 21), 0);
        EXPECT_EQ(marks(*image, m, m.menu_rect, 180, 7 + 11, 187, 7 + 21), 0);
        EXPECT_EQ(marks(*image, m, m.menu_rect, 180, 7 + 96 + 11, 187, 7 + 96 + 21), 0);
        // The main panel is never scrolled: no arrows.
        EXPECT_EQ(marks(*image, m, m.menu_rect, 188.5, 2.5, 196, 7), 0);
    }
}

// 25 children with ten rows visible give first rows from 0 to 15. An arrow appears at an end only
// if rows are hidden beyond it: at 5, rows 0 to 4 are hidden above and 15 to 24 below.
TEST_F(MenuRender, ScrollArrowsShowOnlyWhereTheSubmenuHasMoreRows) {
    struct Case {
        const char* name;
        std::int32_t first;
        bool up;
        bool down;
    };
    const Case cases[] = {
        {"at the top", 0, false, true},
        {"in the middle", 5, true, true},
        {"at the end", 15, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativeMenuFrame f = menu(3, 0, 25);
        MenuScroll m;
        place(m, f, {0, 0, 1920, 1080}, 100, 100, 2);
        m.hovered = 0;
        m.open_submenu = 0;
        // Set directly instead of scrolling there, so the test depends on the drawing and not on
        // wheel or key handling.
        m.submenu_first = c.first;
        const auto image = render_menu(m, f, {});
        ASSERT_TRUE(image);
        Testing::write_png(*image, std::string("menu_arrows_") + std::to_string(c.first));
        // (10 × 32 + 14) × 2 = 668. The probes for the lower arrow assume ten rows, hence the stop
        // on a mismatch.
        ASSERT_EQ(m.submenu_rect.height, std::int32_t(std::ceil((10 * 32 + 14) * 2.0)));
        // The end of the last row, at 327. The lower arrow sits in the 7 logical pixels below it
        // and the upper one in the 7 above the first row, so neither covers a label.
        const double base = 10 * 32 + 7;
        EXPECT_EQ(marks(*image, m, m.submenu_rect, 188.5, 2.5, 196, 7) > 0, c.up);
        EXPECT_EQ(marks(*image, m, m.submenu_rect, 188.5, base, 196, base + 4.5) > 0, c.down);
        // The up arrow's apex in its colour.
        if (c.up) {
            const Rgba apex = at(*image, m, m.submenu_rect, 192, 3.3);
            // The tolerance is wide because the tip of an arrow covers its pixel only in part,
            // which mixes its colour with the card's.
            EXPECT_TRUE(close_to({apex.r, apex.g, apex.b, 255}, kArrow, 40)) << apex;
        }
        // Submenu rows show their labels; the highlight is off (nothing hovered).
        EXPECT_GT(marks(*image, m, m.submenu_rect, 15, 7, 100, 39), 0);
        EXPECT_EQ(at(*image, m, m.submenu_rect, 150, 7 + 16), kWhite);
    }
}

// The submenu goes right of the menu if its full width fits, otherwise left if it fits there. If
// neither holds, the side with more room wins, the left on a tie, and the rectangle is pushed back
// inside the work area over the menu. Its top lines up with the parent's row and moves up when the
// bottom would stick out.
TEST_F(MenuRender, TheSubmenuGoesWhereTheWorkAreaHasRoom) {
    struct Case {
        const char* name;
        // With a width of 500, the menu at 150 ends at 352 and leaves 150 on the left and 148 on
        // the right. Left wins, and 150 - 202 = -52 is clamped to 0. With 520, the menu at 140
        // leaves 178 on the right, so the submenu moves back from 342 to 520 - 202 = 318.
        MenuRect work;
        std::int32_t x, y;
        std::int32_t parent;
        // For the plain case, x is 100 + 202 = 302 and y is 100 + 7 + 32 = 139 for parent row 1.
        // In a work area 600 high the submenu ends at the bottom: 600 - 334 = 266. In one 200
        // high, five rows fit, 5 × 32 + 14 = 174, and the top is 200 - 174 = 26.
        MenuRect submenu;
        // The smallest rectangle around both panels, which is also the image's size. In the plain
        // case it reaches from y = 100 to 139 + 334 = 473, so it is 373 high.
        MenuRect bounds;
    };
    // Four entries (142 high), the parent with 12 children: 10 rows, 334 high.
    const Case cases[] = {
        {"right of the menu",
         {0, 0, 1920, 1080},
         100,
         100,
         1,
         {302, 139, 202, 334},
         {100, 100, 404, 373}},
        {"left when the right is too small",
         {0, 0, 1920, 1080},
         1700,
         100,
         1,
         {1498, 139, 202, 334},
         {1498, 100, 404, 373}},
        {"neither: the roomier left, clamped inside",
         {0, 0, 500, 1080},
         150,
         100,
         0,
         {0, 107, 202, 334},
         {0, 100, 352, 341}},
        {"neither, equal room: left",
         {0, 0, 504, 1080},
         151,
         100,
         0,
         {0, 107, 202, 334},
         {0, 100, 353, 341}},
        {"neither: the roomier right, clamped over the menu",
         {0, 0, 520, 1080},
         140,
         100,
         0,
         {318, 107, 202, 334},
         {140, 100, 380, 341}},
        {"moved up to end at the work area's bottom",
         {0, 0, 1920, 600},
         100,
         450,
         3,
         {302, 266, 202, 334},
         {100, 266, 404, 334}},
        {"a short work area shows fewer rows",
         {0, 0, 1920, 200},
         100,
         40,
         1,
         {302, 26, 202, 174},
         {100, 26, 404, 174}},
        {"a work area offset on a second monitor",
         {1920, 0, 1280, 1024},
         3000,
         200,
         1,
         {2798, 239, 202, 334},
         {2798, 200, 404, 373}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativeMenuFrame f = menu(4, c.parent, 12);
        MenuScroll m;
        place(m, f, c.work, c.x, c.y, 1);
        m.hovered = c.parent;
        m.open_submenu = c.parent;
        const auto image = render_menu(m, f, {});
        ASSERT_TRUE(image);
        EXPECT_EQ(m.submenu_rect, c.submenu);
        EXPECT_EQ(m.bounds, c.bounds);
        EXPECT_EQ(image->width, c.bounds.width);
        EXPECT_EQ(image->height, c.bounds.height);
        // Submenu card white, and transparent where neither panel lies.
        EXPECT_EQ(at(*image, m, m.submenu_rect, 150, 7 + 16), kWhite);
    }
    // Outside both panels the image is transparent.
    Linux::NativeMenuFrame f = menu(4, 1, 12);
    MenuScroll m;
    place(m, f, {0, 0, 1920, 1080}, 100, 100, 1);
    // open_submenu alone brings the submenu up; no row of the main panel is hovered here.
    m.open_submenu = 1;
    const auto image = render_menu(m, f, {});
    ASSERT_TRUE(image);
    Testing::write_png(*image, "menu_submenu_right");
    // The main panel is 142 high and the submenu starts 202 pixels into the image, so (50, 300)
    // lies inside the bounds but on neither card.
    EXPECT_EQ(Testing::pixel(*image, 50, 300).a, 0);  // below the main panel
}

// The picture keeps its proportions within 260 × 180 logical pixels. 520 × 312 is halved to 260 ×
// 156 by the width, and 300 × 360 to 150 × 180 by the height. At scale 2 the limits double and 520
// × 312 is drawn at its own size.
TEST_F(MenuRender, ThePreviewGoesBesideTheSubmenuSizedToItsLimits) {
    struct Case {
        const char* name;
        std::int32_t menu_x;
        double scale;
        std::int32_t pw, ph;
        bool shown;
        // On the right, x is the submenu's end plus a gap of 6: 100 + 404 + 6 = 510. The top
        // follows the hovered row, 7 + 2 × 32 = 71 below the submenu's top. With the menu at 1500
        // the panels end at 1904 of 1920, so the preview goes to the left at 1500 - 260 - 6 =
        // 1234.
        MenuRect preview;  // when shown
    };
    // Hovered child 2 of entry 1; submenu first row at menu y + 39 × scale.
    const Case cases[] = {
        {"right, by the width limit", 100, 1, 520, 312, true, {510, 139 + 71, 260, 156}},
        {"left when the left has more room",
         1500,
         1,
         520,
         312,
         true,
         {1500 - 260 - 6, 139 + 71, 260, 156}},
        {"by the height limit", 100, 1, 300, 360, true, {510, 139 + 71, 150, 180}},
        {"at scale 2", 100, 2, 520, 312, true, {100 + 808 + 12, 100 + 78 + 142, 520, 312}},
        {"too low to show", 100, 1, 520, 30, false, {}},
        {"too narrow to show", 100, 1, 20, 400, false, {}},
    };
    // The last two pictures shrink to slivers, 520 × 30 to 260 × 15 and 20 × 400 to 9 × 180, and
    // are left out instead of drawn.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativeMenuFrame f = menu(4, 1, 5, gate_.source(c.pw, c.ph, 0xFF336699));
        MenuScroll m;
        place(m, f, {0, 0, 1920, 1080}, c.menu_x, 100, c.scale);
        m.hovered = 1;
        m.open_submenu = 1;
        m.submenu_hovered = 2;
        const auto image = render_with_preview(m, f);
        ASSERT_TRUE(image);
        Testing::write_png(*image, std::string("menu_preview_") + std::to_string(&c - cases));
        const MenuRect sub = m.submenu_rect;
        // Works out the bounds of the two panels without a preview. The top is the menu's, since
        // the submenu starts lower in these cases.
        const MenuRect panels{std::min(m.menu_rect.x, sub.x), m.menu_rect.y,
                              std::max(m.menu_rect.x + m.menu_rect.width, sub.x + sub.width) -
                                  std::min(m.menu_rect.x, sub.x),
                              std::max(m.menu_rect.height, sub.y + sub.height - m.menu_rect.y)};
        if (!c.shown) {
            EXPECT_EQ(m.bounds, panels);  // the image is not widened
            continue;
        }
        // The row is remembered with the picture, so that it can keep its place when another row
        // is hovered.
        EXPECT_TRUE(m.has_shown_preview);
        EXPECT_EQ(m.shown_preview_row, 2);
        const MenuRect p = c.preview;
        EXPECT_EQ(m.bounds.x, std::min(panels.x, p.x));
        EXPECT_EQ(m.bounds.x + m.bounds.width, std::max(panels.x + panels.width, p.x + p.width));
        EXPECT_EQ(m.bounds.y + m.bounds.height, std::max(panels.y + panels.height, p.y + p.height));
        // The picture fills its rectangle and ends there.
        const auto px = p.x - m.bounds.x;
        const auto py = p.y - m.bounds.y;
        // Probes one pixel inside two opposite corners, away from edges where scaling may blend
        // the colour.
        EXPECT_TRUE(close_to(Testing::pixel(*image, px + 1, py + 1), opaque(0x33, 0x66, 0x99)));
        EXPECT_TRUE(close_to(Testing::pixel(*image, px + p.width - 2, py + p.height - 2),
                             opaque(0x33, 0x66, 0x99)));
        // These two points can lie outside the image: with the preview on the left, px is 0 and px
        // - 1 is -1. The checks rely on Testing::pixel giving alpha 0 there.
        EXPECT_EQ(Testing::pixel(*image, px + p.width / 2, py + p.height).a, 0);
        EXPECT_EQ(Testing::pixel(*image, px - 1, py + p.height / 2).a, 0);
    }
}

// The picture has alpha 0 throughout, so the probe sees what is painted beneath it. The backdrop
// follows request.dark.
TEST_F(MenuRender, ATransparentPreviewShowsTheBackdropOfItsAppearance) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Linux::NativeMenuFrame f = menu(4, 1, 5, gate_.source(520, 312, 0x00000000));
        f.request.dark = dark;
        MenuScroll m;
        place(m, f, {0, 0, 1920, 1080}, 100, 100, 1);
        m.open_submenu = 1;
        m.submenu_hovered = 0;
        const auto image = render_with_preview(m, f);
        ASSERT_TRUE(image);
        Testing::write_png(*image, dark ? "menu_preview_dark" : "menu_preview_light");
        // The middle of the preview: it starts at 510 and, for row 0, at 139 + 7 = 146. Half of
        // 260 × 156 is added, and the bounds' corner at (100, 100) is taken off.
        EXPECT_TRUE(close_to(Testing::pixel(*image, 510 - 100 + 130, 139 + 7 - 100 + 78),
                             dark ? grey(0.16) : kWhite));
    }
}

TEST_F(MenuRender, ThePreviewStaysWhileTheNextBuildsAndGoesWithTheRows) {
    // Closed, so child 3's picture cannot arrive before the second render.
    PreviewSource slow(false);
    Linux::NativeMenuFrame f = menu(4, 1, 5, gate_.source(520, 312));
    f.request.items[1].children[3].preview = slow.source(520, 312, 0xFF00FF00);
    f.request.items[1].children[4].preview = nullptr;
    MenuScroll m;
    place(m, f, {0, 0, 1920, 1080}, 100, 100, 1);
    m.open_submenu = 1;
    m.submenu_hovered = 0;
    ASSERT_TRUE(render_with_preview(m, f));
    ASSERT_TRUE(m.has_shown_preview);
    const MenuRect with_preview = m.bounds;

    m.submenu_hovered = 3;  // a child whose preview takes its time
    ASSERT_TRUE(render_menu(m, f, {}));
    EXPECT_TRUE(m.has_shown_preview);
    // Position and picture belong together: moving the old picture to row 3 would show it beside
    // an entry it does not depict, and would change the bounds.
    EXPECT_EQ(m.shown_preview_row, 0);  // the old picture at its old row
    EXPECT_EQ(m.bounds, with_preview);

    // Hovering a child without a preview function withdraws the request and removes the old
    // picture at once. The width returns to the two panels, 2 × 202 = 404.
    m.submenu_hovered = 4;  // no preview here
    ASSERT_TRUE(render_menu(m, f, {}));
    EXPECT_FALSE(m.has_shown_preview);
    EXPECT_EQ(m.preview_state.wanted, 0u);
    EXPECT_EQ(m.bounds.width, 404);
    slow.open();
}

// A picture counts as drawable only if its buffer holds exactly width × height × 4 bytes. One that
// fails this is skipped, and the menu is still drawn.
TEST_F(MenuRender, APictureThatDoesNotHoldItsOwnSizeIsNotDrawn) {
    struct Case {
        const char* name;
        std::int32_t width, height;
        std::size_t bytes;
        bool drawn;
    };
    // For 200 × 100 the right length is 80000 bytes; the next cases have 79200 and 80001. The last
    // buffer matches its size, but its width is past the 32767 pixels that a cairo image surface
    // can have.
    const Case cases[] = {
        {"whole", 200, 100, 200 * 100 * 4, true},
        {"a row short", 200, 100, 200 * 99 * 4, false},
        {"a byte long", 200, 100, 200 * 100 * 4 + 1, false},
        {"no width", 0, 100, 0, false},
        {"negative height", 200, -100, 0, false},
        {"wider than cairo draws", 40000, 1, 40000 * 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = std::make_shared<MenuPreview>();
        picture->width = c.width;
        picture->height = c.height;
        picture->pixels.assign(c.bytes, 0xFF);
        // The children need a preview function although its picture is not the one tested: without
        // it, the render would withdraw the request and drop the result set below.
        Linux::NativeMenuFrame f = menu(4, 1, 5, gate_.source());
        MenuScroll m;
        place(m, f, {0, 0, 1920, 1080}, 100, 100, 1);
        m.open_submenu = 1;
        m.submenu_hovered = 0;
        // As if the job had delivered this picture for the hovered child.
        m.preview_state.wanted = f.request.items[1].children[0].command;
        // `wanted` already holds the hovered child's command, so the request made by the render
        // changes nothing and this picture stays as the result.
        m.preview_state.result = picture;
        const auto image = render_menu(m, f, {});
        ASSERT_TRUE(image);
        // True even for the refused pictures: the field says that a picture is held, while the
        // bounds tell whether it was given room.
        EXPECT_TRUE(m.has_shown_preview);
        EXPECT_EQ(m.bounds.width > 404, c.drawn);
    }
}

// At scale 4 the two panels take 1616 × 2104 pixels, about 13.6 million bytes. A preview would add
// up to 24 + 1040 pixels of width and bring that to about 22.6 million. At scale 2 the panels and
// the preview stay near 5.6 million, and the preview is kept.
TEST_F(MenuRender, AtScale4ThePreviewIsLeftOutSoTheImageCanBeSent) {
    struct Case {
        double scale;
        bool preview;
    };
    for (const Case& c : {Case{4, false}, Case{2, true}}) {
        SCOPED_TRACE(c.scale);
        Linux::NativeMenuFrame f = menu(16, 0, 10, gate_.source(520, 312));
        MenuScroll m;
        place(m, f, {0, 0, 7680, 4320}, 0, 0, c.scale);
        m.open_submenu = 0;
        m.submenu_hovered = 1;
        // The preview is still built at scale 4 and still asks for a redraw, or this helper would
        // give up. It is left out when the image is laid out.
        const auto image = render_with_preview(m, f);
        ASSERT_TRUE(image);
        // Multiplied in 64 bits, so the check itself cannot overflow for a large image.
        EXPECT_LE(std::uint64_t(image->stride) * image->height, kMaxSurfaceBytes);
        EXPECT_LE(image->width, kMaxMenuImageSide);
        EXPECT_LE(image->height, kMaxMenuImageSide);
        // Both panels are equally wide and stand side by side, so more width than this can only
        // come from the preview.
        const std::int32_t panels_width = 2 * m.menu_rect.width;
        EXPECT_EQ(image->width > panels_width, c.preview);
        if (c.scale == 2) Testing::write_png(*image, "menu_16_rows_preview_scale_20");
    }
}

TEST_F(MenuRender, MenusThatMayNotBeShownGiveNoImage) {
    struct Case {
        const char* name;
        std::size_t entries;
        double scale;
        // wchar_t has 32 bits on Linux, so a label can carry values that are no characters: a lone
        // surrogate, 0xD800, or 0x110000, one past the last code point.
        std::wstring first_label;
        std::int32_t menu_width;
    };
    // Comparisons with a NaN are false, so a range check written as "too small or too large" would
    // let it through.
    const double nan = std::nan("");
    const Case cases[] = {
        {"no entries", 0, 1, L"x", 202},
        {"17 entries", 17, 1, L"x", 202},
        {"scale 4.5", 3, 4.5, L"x", 202},
        {"scale 0.4", 3, 0.4, L"x", 202},
        {"scale not a number", 3, nan, L"x", 202},
        {"an empty label", 3, 1, L"", 202},
        {"a label that is no Unicode", 3, 1, std::wstring(1, wchar_t(0xD800)), 202},
        {"a label past U+10FFFF", 3, 1, std::wstring(1, wchar_t(0x110000)), 202},
        {"an empty menu rectangle", 3, 1, L"x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativeMenuFrame f = menu(c.entries);
        if (!f.request.items.empty()) f.request.items[0].label = c.first_label;
        MenuScroll m;
        // Configured directly instead of through place, which would convert a NaN size to an
        // integer, and that is undefined. The rectangle stays the same, so the scale cases test
        // the scale alone.
        m.configure({0, 0, 1920, 1080}, {10, 10, c.menu_width, 200}, c.scale);
        EXPECT_FALSE(render_menu(m, f, {}));
    }
    // 16 entries are fine.
    Linux::NativeMenuFrame f = menu(16);
    MenuScroll m;
    place(m, f, {0, 0, 1920, 1080}, 10, 10, 1);
    EXPECT_TRUE(render_menu(m, f, {}));
    // A menu rectangle no surface could carry is refused too.
    m.configure({0, 0, 1920, 1080}, {0, 0, 5000, 5000}, 1);
    // The same 16 entries were drawn just before, so the rectangle is the reason: 5000 × 5000 × 4
    // is 100 million bytes.
    EXPECT_FALSE(render_menu(m, f, {}));
}

// Without a hint, a label that is too long loses its end and gets three dots. With a hint, label
// and hint are squeezed to the column's width, so both stay complete and no dots appear.
TEST_F(MenuRender, LongLabelsAreCutWithDotsAndHintedOnesSqueezed) {
    const double top = 7;
    // At scale 1 the three dots are the pixels (176, 179, 182; row top + 22).
    auto dots = [&](const SurfaceImage& image, const MenuScroll& m) {
        int n = 0;
        // Compares for the exact text colour, which works because at scale 1 each dot fills one
        // whole pixel. The comparison adds 0 or 1.
        for (double x : {176.0, 179.0, 182.0}) n += at(image, m, m.menu_rect, x, top + 22) == kText;
        return n;
    };
    struct Case {
        const char* name;
        std::wstring label;
        std::u16string hint;
        int dots;
        bool text_to_edge;  // text reaches the end of the label column
    };
    // The zero-width spaces add code points but no width. One more of them makes 129, so that
    // label is cut for its count alone and not for its width.
    const std::wstring narrow = L"A" + std::wstring(127, wchar_t(0x200B));  // fits easily
    const Case cases[] = {
        {"128 code points that fit", narrow, u"", 0, false},
        {"129 code points that fit are cut", narrow + L"\u200B", u"", 3, false},
        {"too wide is cut", L"Preferences and more preferences and more", u"", 3, false},
        {"too wide with a hint is squeezed", L"Preferences", u"Ctrl+Alt+Shift+F12 and more", 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Linux::NativeMenuFrame f = menu(2);
        f.request.items[0].label = c.label;
        // One hint per entry in the order of the entries; an empty string stands for none.
        f.shortcut_hints = {c.hint, u""};
        MenuScroll m;
        place(m, f, {0, 0, 1920, 1080}, 0, 0, 1);
        const auto image = render_menu(m, f, f.shortcut_hints);
        ASSERT_TRUE(image);
        Testing::write_png(*image, std::string("menu_label_") + std::to_string(&c - cases));
        EXPECT_EQ(dots(*image, m), c.dots);
        const int near_edge = marks(*image, m, m.menu_rect, 176, top, 186, top + 32);
        if (c.dots == 3) {
            // Exactly three marked pixels means that the dots are there and that no part of the
            // cut label reaches x = 176.
            EXPECT_EQ(near_edge, 3);  // only the dots right of the cut
        }
        if (c.text_to_edge) {
            // More marks than three dots could make: the squeezed text itself fills the end of the
            // column.
            EXPECT_GT(near_edge, 3);
        }
        // The label column ends at 186, and row 0 has no chevron, so the card stays blank up to
        // its border whichever way the label was shortened.
        EXPECT_EQ(marks(*image, m, m.menu_rect, 186, top, 195, top + 32), 0);
    }
}

}  // namespace
}  // namespace Tesselink::UI
