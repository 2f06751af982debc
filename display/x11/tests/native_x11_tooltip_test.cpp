/*
 * Checks where a tooltip goes beside its toolbar, and what the X server holds once one is shown,
 * hidden or lost. The placement test is plain arithmetic on place_tooltip and needs no server. The
 * fixture tests render text, hand the image to show() with an item number and a toolbar anchor,
 * then compare the tooltip's own record with what xwininfo, xprop and the request counter report.
 * The window id is copied before hide(), which resets the record's window to 0.
 */
#include "display/x11/native_x11_tooltip.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"
#include "display/x11/tests/x11_popup_fixture.h"
#include "skin/text_image.h"

namespace Tesselink::X11 {
namespace {

using PopupTesting::Geometry;
using PopupTesting::xwininfo;

TEST(TooltipPlacement, AboveTheToolbarWhenThereIsRoomElseBelowAndAlwaysInsideTheArea) {
    // The area spans x 0 to 800 and y 100 to 700. Above means y = 400 - 24 - 4 = 372; with the
    // toolbar at 127 that gives 99, outside the area, so below applies: 127 + 40 + 4 = 171.
    // Clamping gives 800 - 120 = 680 on the right and 700 - 24 = 676 at the bottom.
    const NativeMonitor area{0, 100, 800, 600, 0};
    struct Case {
        const char* name;
        NativeX11TooltipAnchor toolbar;
        std::int32_t offset;
        NativeX11TooltipPoint want;
    };
    // A 120 × 24 tooltip.
    const Case cases[] = {
        {"room above", {200, 400, 40}, 10, {210, 372}},
        {"toolbar at the top of the area: 4 below", {200, 100, 40}, 10, {210, 144}},
        {"exactly height + 4 above: above, at the area's top", {200, 128, 40}, 0, {200, 100}},
        {"one pixel less: below", {200, 127, 40}, 0, {200, 171}},
        {"past the right edge", {750, 400, 40}, 30, {680, 372}},
        {"left of the area", {-50, 400, 40}, 0, {0, 372}},
        {"below would leave the area: its bottom", {200, 110, 590}, 0, {200, 676}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(place_tooltip(c.toolbar, c.offset, 120, 24, area), c.want);
    }
    // A tooltip wider than the area keeps to its left edge.
    EXPECT_EQ(place_tooltip({100, 400, 40}, 0, 900, 24, area), (NativeX11TooltipPoint{0, 372}));
}

class Tooltip : public PopupTesting::PopupFixture {
protected:
    static NativePixelImage text_image(std::u16string_view text) {
        const auto made = Linux::render_text_image(text.size(), text.data(), nullptr, 1.0);
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns an
        // image, so a failed render is recorded here and an empty image goes back.
        EXPECT_TRUE(made.has_value());
        if (!made) return {};
        NativePixelImage image;
        image.width = made->width;
        image.height = made->height;
        image.stride = made->stride;
        image.pixels = std::make_shared<const std::vector<std::uint8_t>>(made->pixels->begin(),
                                                                         made->pixels->end());
        return image;
    }
};

TEST_F(Tooltip, ShowsItsTextAsTitleAboveTheToolbarAndIsGoneOnceHidden) {
    const std::u16string text = u"中英文切换 Shift";
    const NativePixelImage image = text_image(text);
    ASSERT_GT(image.width, 0);
    const NativeX11TooltipAnchor toolbar{400, 500, 40, {1, 2, 3, 4, 5, 6, 7}};
    const NativeMonitor area{0, 0, 1280, 800, 0};
    NativeX11Tooltip tooltip;
    tooltip.show(on(), visual(), depth(), colormap(), 3, Storage::encode_utf8(text), image, 25,
                 toolbar, area);
    const std::uint32_t window = tooltip.window().window;
    EXPECT_EQ(xwininfo(window),
              (Geometry{425, 500 - image.height - 4, image.width, image.height, true}));
    EXPECT_EQ(Peers::program_output(
                  {"xprop", "-id", PopupTesting::hex_id(window), "-notype", "_NET_WM_NAME"}),
              "_NET_WM_NAME = \"中英文切换 Shift\"\n");
    // Both the item and the whole placement have to match: another item, or a change in the last
    // placement element alone, means the tooltip on screen is not the one asked about.
    EXPECT_TRUE(tooltip.shows(3, toolbar.placement));
    EXPECT_FALSE(tooltip.shows(4, toolbar.placement));
    NativeX11Placement moved = toolbar.placement;
    moved[6] = 8;
    EXPECT_FALSE(tooltip.shows(3, moved));

    tooltip.hide();
    EXPECT_EQ(tooltip.item(), -1);
    EXPECT_EQ(tooltip.window().window, 0u);
    EXPECT_EQ(xwininfo(window), std::nullopt);
    tooltip.hide();  // nothing shown: nothing to do
}

TEST_F(Tooltip, AWindowDestroyedByAnotherClientIsForgottenWithoutARequest) {
    const NativePixelImage image = text_image(u"设置");
    NativeX11Tooltip tooltip;
    tooltip.show(on(), visual(), depth(), colormap(), 1, "设置", image, 0, {300, 300, 40, {}},
                 {0, 0, 1280, 800, 0});
    const std::uint32_t window = tooltip.window().window;
    ASSERT_EQ(client().command("destroy " + PopupTesting::hex_id(window)), "ok");
    // Sampled after show() and the foreign destroy, so the comparison covers forget() alone.
    const std::uint64_t before = on().counters().requests;
    tooltip.forget();
    EXPECT_EQ(on().counters().requests, before);
    EXPECT_EQ(tooltip.window().window, 0u);
    EXPECT_FALSE(tooltip.mapped());
    // Hiding a window the server already dropped is no failure either.
    tooltip.show(on(), visual(), depth(), colormap(), 1, "设置", image, 0, {300, 300, 40, {}},
                 {0, 0, 1280, 800, 0});
    ASSERT_EQ(client().command("destroy " + PopupTesting::hex_id(tooltip.window().window)), "ok");
    EXPECT_NO_THROW(tooltip.hide());
    EXPECT_TRUE(on().is_connected());
}

}  // namespace
}  // namespace Tesselink::X11
