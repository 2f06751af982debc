/*
 * Paints candidate windows into memory and checks the returned layout and pixels, along with the
 * smaller steps that lead there: completing text styles, building the layout style, adding the
 * shadow margin, choosing a stride and drawing single operations. Most whole-window tests start
 * from appearance_of() and nihao(), change a value or two, go through paint() and read the result
 * with pixel(). Layout coordinates are logical units, while images and candidate rectangles are in
 * device pixels, and device() converts between them. Fonts are pinned while globals are
 * initialised, because text widths decide where everything lands. Several tests also save pictures
 * to look at.
 */
#include "skin/candidate_painter.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "skin/candidate_layout_skin.h"
#include "skin/candidate_painter_steps.h"
#include "skin/layout_candidates.h"
#include "skin/native_bitmaps.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/pinned_fonts.h"
#include "skin/tests/support/surface_probe.h"

namespace Tesselink::Linux {
namespace {

using Skin::Fixtures::ProbeSurface;

// As a global, this pins the fonts during start-up, before a test body measures text. The first
// test asserts that the returned list was not empty, so a missing font set shows up there and not
// only as odd widths later.
const bool kFontsPinned = !Skin::Fixtures::pin_test_fonts().empty();

// These three are compared directly with raw ARGB32 words. That works because they are opaque:
// premultiplying by an alpha of 0xFF leaves the colour channels as they are.
constexpr std::uint32_t kSurface = 0xFFFAFAFA;
constexpr std::uint32_t kBorder = 0xFFDADADA;
constexpr std::uint32_t kHighlight = 0xFF3684F8;
// Seven different numbers, so a swapped or dropped field makes the anchor comparison in
// PaintedWindowProbes fail.
const CandidateAnchor kAnchor{11, 12, 13, 14, 15, 16, 17};
const CandidateImageHook kNoHook;

// All styles get the same font pair, so tests that change one style differ from the rest only in
// what they set. Style sizes are left at their defaults.
UI::CandidateAppearance appearance_of(std::int32_t text_size = 16) {
    UI::CandidateAppearance a;
    a.text_size = text_size;
    for (auto& style : a.styles) {
        style.family = u"微软雅黑";
        style.latin_family = u"Arial";
    }
    return a;
}

// The caret stands at 5, behind the last of the five letters. The highlighted index counts from
// zero, so the default of 1 marks the second candidate.
UI::CandidateFrame nihao(std::int32_t highlighted = 1) {
    UI::CandidateFrame frame;
    frame.preedit = u"nihao";
    frame.caret = 5;
    frame.candidates = {u"你好", u"拟好", u"你号", u"泥好", u"逆号"};
    frame.highlighted = highlighted;
    return frame;
}

// Fixes the anchor and passes no hook; a test that needs a hook calls paint_candidate_image
// directly. An empty result means that nothing was painted.
std::optional<NativeCandidateImage> paint(
    const UI::CandidateFrame& frame, const UI::CandidateAppearance& appearance, double scale = 1,
    const std::shared_ptr<NativeBitmaps>& bitmaps = nullptr,
    const UI::CandidateItemImages* block = nullptr,
    const std::shared_ptr<Skin::ResourceAdmission>& admission = nullptr,
    NativeHighlightGlide* glide = nullptr, std::int64_t now = 0) {
    return paint_candidate_image(frame, appearance, bitmaps, block, admission, scale, kAnchor,
                                 kNoHook, glide, now);
}

// Rows are stride bytes apart, and the pixel is copied out as one native-endian 32-bit word, the
// way Cairo stores ARGB32. The coordinates are not checked, so callers must stay within the
// image's width and height.
std::uint32_t pixel(const NativeCandidateImage& image, int x, int y) {
    std::uint32_t p;
    std::memcpy(&p, image.pixels->data() + std::size_t(y) * image.stride + 4 * std::size_t(x), 4);
    return p;
}

// Logical (x, y) of the image's display list as a device pixel.
std::pair<int, int> device(const NativeCandidateImage& image, double x, double y) {
    // The layout's left and top are already device pixels, so the scale applies to x and y first
    // and the origin is subtracted afterwards. With scale 2 and left -3, x = 1.5 becomes 3 + 3 =
    // pixel 6.
    const double s = image.layout.scale;
    return {int(std::floor(x * s - image.layout.left)), int(std::floor(y * s - image.layout.top))};
}

// Each row changes one input of an accepted baseline, and most limits are tried on both sides,
// such as 0.5 and 0.49 for the scale. This pins down whether a limit itself is still allowed.
TEST(CandidatePainter, InputsOutOfRangePaintNothing) {
    ASSERT_TRUE(kFontsPinned);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*change)(UI::CandidateAppearance&, double&);
        bool painted;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Static because a lambda without captures may still name a static local. NaN needs its own
    // row: it compares false with everything, so a check written as "below 0.5 or above 4" would
    // let it through.
    static double nan_scale = nan;
    const Case cases[] = {
        {"defaults", [](auto&, double&) {}, true},
        {"scale 0.5", [](auto&, double& s) { s = 0.5; }, true},
        {"scale 4", [](auto&, double& s) { s = 4; }, true},
        {"scale 0.49", [](auto&, double& s) { s = 0.49; }, false},
        {"scale 4.01", [](auto&, double& s) { s = 4.01; }, false},
        {"scale NaN", [](auto&, double& s) { s = nan_scale; }, false},
        {"scale infinity", [](auto&, double& s) { s = std::numeric_limits<double>::infinity(); },
         false},
        {"text size 8", [](auto& a, double&) { a.text_size = 8; }, true},
        {"text size 7", [](auto& a, double&) { a.text_size = 7; }, false},
        {"text size 96", [](auto& a, double&) { a.text_size = 96; }, true},
        {"text size 97", [](auto& a, double&) { a.text_size = 97; }, false},
        {"secondary size 64", [](auto& a, double&) { a.secondary_size = 64; }, true},
        {"secondary size 65", [](auto& a, double&) { a.secondary_size = 65; }, false},
        {"secondary size -1", [](auto& a, double&) { a.secondary_size = -1; }, false},
        {"columns 0", [](auto& a, double&) { a.columns = 0; }, false},
        {"columns 9", [](auto& a, double&) { a.columns = 9; }, true},
        {"columns 10", [](auto& a, double&) { a.columns = 10; }, false},
        {"style size 96", [](auto& a, double&) { a.styles[4].size = 96; }, true},
        {"style size 97", [](auto& a, double&) { a.styles[4].size = 97; }, false},
        {"style size -1", [](auto& a, double&) { a.styles[0].size = -1; }, false},
        {"latin size 97", [](auto& a, double&) { a.styles[8].latin_size = 97; }, false},
        {"family of 1024 units", [](auto& a, double&) { a.styles[2].family.assign(1024, u'字'); },
         true},
        {"family of 1025 units", [](auto& a, double&) { a.styles[2].family.assign(1025, u'字'); },
         false},
        {"latin family of 1025 units",
         [](auto& a, double&) { a.styles[7].latin_family.assign(1025, u'A'); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built afresh for each row, so one row's change cannot leak into the next.
        UI::CandidateAppearance a = appearance_of();
        double scale = 1;
        c.change(a, scale);
        EXPECT_EQ(paint(nihao(), a, scale).has_value(), c.painted);
    }
}

// A size of 0 means "take it from elsewhere". The main size falls back to the text size, and the
// Latin size falls back to the style's own completed size, so the main size has to be settled
// first.
TEST(CandidatePainter, StylesAreCompletedAndStrokeKeysGetSmallerSizes) {
    UI::CandidateAppearance a = appearance_of(18);
    a.styles[3].size = 0;
    a.styles[3].latin_size = 0;
    a.styles[5].size = 0;
    a.styles[5].latin_size = 12;
    // This style tells the two fallbacks apart: its Latin size must become 30, the style's size,
    // and not 18, the text size.
    a.styles[1].size = 30;
    a.styles[1].latin_size = 0;
    const auto plain = painter_text_styles(a, false);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)[3].size, 18);
    EXPECT_EQ((*plain)[3].latin_size, 18);
    EXPECT_EQ((*plain)[5].size, 18);
    EXPECT_EQ((*plain)[5].latin_size, 12);
    EXPECT_EQ((*plain)[1].size, 30);
    EXPECT_EQ((*plain)[1].latin_size, 30);

    struct Case {
        std::int32_t size;
        std::int32_t style6;
        std::int32_t style8;
    };
    // In stroke mode styles 6 and 8 are derived from style 2. The rows fit 0.7 and 0.6 of its size
    // with floors of 11 and 10: 20 gives 14 and 12, while 14 gives 9.8 and 8.4, which are raised
    // to 11 and 10.
    const Case cases[] = {{14, 11, 10}, {20, 14, 12}, {8, 11, 10}, {40, 28, 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        UI::CandidateAppearance stroke = appearance_of();
        stroke.styles[2].size = c.size;
        // Must have no effect: the derived styles use one computed size for both scripts, so the 9
        // may not appear in the results.
        stroke.styles[2].latin_size = 9;
        stroke.styles[2].bold = true;
        const auto styles = painter_text_styles(stroke, true);
        ASSERT_TRUE(styles);
        EXPECT_EQ((*styles)[6].size, c.style6);
        EXPECT_EQ((*styles)[6].latin_size, c.style6);
        EXPECT_EQ((*styles)[8].size, c.style8);
        EXPECT_EQ((*styles)[8].latin_size, c.style8);
        EXPECT_TRUE((*styles)[6].bold);
        EXPECT_EQ((*styles)[6].family, u"微软雅黑");
        // Style 7 lies between the two derived ones and keeps the plain text size.
        EXPECT_EQ((*styles)[7].size, 16);
    }
}

// The inputs are mostly distinct, so a value copied to the wrong field is noticed. Fields the test
// never sets, such as the background and border colours, show the defaults.
TEST(CandidatePainter, LayoutStyleComesFromTheAppearance) {
    UI::CandidateAppearance a = appearance_of(17);
    a.secondary_size = 5;
    a.preedit_color = 0x80123456;
    a.label_color = 0xFF000009;
    a.cursor_color = 0xFF00000A;
    a.corner_radius = 7;
    a.selection_image = 33;
    a.stroke_key_metrics = {65, 66};
    a.columns = 7;
    const UI::CandidateItemImages block;
    UI::CandidateFrame frame = nihao();

    const UI::CandidateLayoutStyle plain = painter_layout_style(a, frame, &block);
    EXPECT_EQ(plain.text_size, 17);
    EXPECT_EQ(plain.secondary_size, 5);
    EXPECT_EQ(plain.background, kSurface);
    EXPECT_EQ(plain.border_colour, kBorder);
    EXPECT_EQ(plain.composition_colour, 0x80123456u);
    EXPECT_EQ(plain.highlight_colour, kHighlight);
    EXPECT_EQ(plain.columns, 7);
    // Compares addresses: the style points at the caller's block and does not copy it, so the
    // block has to outlive the style.
    EXPECT_EQ(plain.metrics, &block);
    EXPECT_TRUE(plain.show_composition);
    EXPECT_TRUE(plain.numbered_labels);
    EXPECT_TRUE(plain.has_label_colour);
    EXPECT_EQ(plain.label_colour, 0xFF000009u);
    // No highlight label colour was set, so its flag stays off while the flags for the label and
    // caret colours are on.
    EXPECT_FALSE(plain.has_highlight_label_colour);
    EXPECT_TRUE(plain.has_caret_colour);
    EXPECT_EQ(plain.candidate_panel_placement, 1);
    EXPECT_EQ(plain.highlight_radius, 7U);
    EXPECT_EQ(plain.caret_width, 1.0F);
    EXPECT_TRUE(plain.window_border);
    EXPECT_EQ(plain.annotation_style, 3U);
    EXPECT_EQ(plain.help_line_spacing, 3.0F);
    EXPECT_EQ(plain.selected_tag, 0);
    EXPECT_EQ(plain.tag_highlight, 0xFFEFF2F9u);
    EXPECT_EQ(plain.tag_pressed, 0xFFDCEBFFu);
    EXPECT_EQ(plain.highlight_fill_image, 33);
    EXPECT_EQ(plain.plain_padding_limit, 6);
    EXPECT_EQ(plain.decoration_limit, 1.1);
    EXPECT_TRUE(plain.limit_decorations);
    EXPECT_FALSE(plain.composition_part);

    // Only stroke mode uses the two stroke key metrics; above, with the mode off, the selected tag
    // was 0.
    frame.stroke_mode = true;
    const UI::CandidateLayoutStyle stroke = painter_layout_style(a, frame, nullptr);
    EXPECT_EQ(stroke.selected_tag, 65);
    EXPECT_EQ(stroke.pressed_tag, 66);
    // The tag colours take the preedit colour's RGB and replace its alpha instead of scaling it:
    // 0x80123456 becomes 0x1F123456 and 0x33123456.
    EXPECT_EQ(stroke.tag_highlight, 0x1F123456u);
    EXPECT_EQ(stroke.tag_pressed, 0x33123456u);
    // Without a radius of its own the appearance falls back to 3, which differs from a radius
    // explicitly set to 0.
    a.corner_radius.reset();
    EXPECT_EQ(painter_layout_style(a, frame, nullptr).highlight_radius, 3U);
}

TEST(CandidatePainter, ShadowMarginGrowsTheSurfaceAndMovesTheRectangles) {
    // The margin is ten units times the scale, rounded up to whole pixels: 1.01 gives 10.1 and so
    // 11. Being whole, it can shift the window without changing its anti-aliasing.
    EXPECT_EQ(shadow_margin(1.5), 15);
    EXPECT_EQ(shadow_margin(1), 10);
    EXPECT_EQ(shadow_margin(1.01), 11);
    UI::CandidateLayout layout;
    layout.width = 200;
    layout.height = 40;
    // Starts away from zero to show that the margin is subtracted from the old origin, -2 - 15 =
    // -17, and does not overwrite it.
    layout.left = -2;
    // The second rectangle is empty and must stay all zero. If it moved with the others it would
    // become {15, 15, 15, 15} and no longer equal the empty rectangle that marks an absent item.
    layout.candidate_rects = {{10, 5, 50, 35}, {}};
    layout.next_page_rect = {180, 5, 195, 35};
    layout.regions = {{{10, 5, 50, 35}, 3, 7}, {{}, 4, 8}};
    apply_shadow_margin(layout, shadow_margin(1.5));
    // The size grows by the margin on both sides, 200 + 2 × 15, while rectangles move by it once.
    EXPECT_EQ(layout.width, 230);
    EXPECT_EQ(layout.height, 70);
    EXPECT_EQ(layout.left, -17);
    EXPECT_EQ(layout.top, -15);
    EXPECT_EQ(layout.candidate_rects[0], (UI::PixelRect{25, 20, 65, 50}));
    EXPECT_EQ(layout.candidate_rects[1], UI::PixelRect{});
    EXPECT_EQ(layout.next_page_rect, (UI::PixelRect{195, 20, 210, 50}));
    EXPECT_EQ(layout.previous_page_rect, UI::PixelRect{});
    EXPECT_EQ(layout.regions[0].rect, (UI::PixelRect{25, 20, 65, 50}));
    EXPECT_EQ(layout.regions[1].rect, UI::PixelRect{});
}

TEST(CandidatePainter, PixelBufferIsAtMost16MiB) {
    EXPECT_EQ(pixel_stride(2049, 2048), std::nullopt);  // 8196 × 2048 bytes
    // 8192 × 2048 is exactly 16 MiB, so the limit itself is allowed.
    EXPECT_EQ(pixel_stride(2048, 2048), 8192);
    EXPECT_EQ(pixel_stride(1, 1), 4);
    EXPECT_EQ(pixel_stride(0, 10), std::nullopt);
    // Four bytes per pixel would overflow 32 bits at this width, so the size must be refused and
    // not wrap round to a small stride.
    EXPECT_EQ(pixel_stride(std::numeric_limits<std::int32_t>::max(), 1), std::nullopt);
}

// Makes a one-colour image, so scaling it while drawing cannot change the colour that tests look
// for.
std::shared_ptr<NativeBitmaps> bitmaps_of(std::int32_t id, int width, int height,
                                          std::uint32_t argb) {
    // Keeps the encoded PNGs until the program ends, so bitmaps may refer to them for as long as
    // they like. When the vector grows it moves the strings, and a PNG is too long for a string's
    // inline storage, so its bytes stay where they are.
    static std::vector<std::string> kept;
    kept.push_back(Skin::Fixtures::png_of(width, height, [&](int, int) { return argb; }));
    return decode_bitmap_resources({{id, kept.back()}}, 1 << 24, nullptr, {});
}

// Separates three outcomes. Having no bitmaps at all is a failure, an image that the bitmaps lack
// is left out, and a fill colour turns both cases into a drawn operation.
TEST(CandidatePainter, ImageOperations) {
    const auto red = bitmaps_of(7, 8, 8, 0xFFFF0000);
    ASSERT_TRUE(red);
    struct Case {
        const char* name;
        std::int32_t image;
        std::uint32_t fill;
        bool with_bitmaps;
        // The inner value is the hook's answer: true for drawn, false for leave out, empty for
        // carry on as usual. In the table {} leaves the outer optional empty, while
        // std::optional<bool>() fills it with an empty answer.
        std::optional<std::optional<bool>> hook;  // none: no hook
        bool tinted;
        OpOutcome outcome;
        std::uint32_t centre;  // the pixel in the middle of the operation
    };
    // In the "hook draws" row the centre stays 0 because the test's hook paints nothing itself.
    // The outcome follows its answer, and the painter must not add the image afterwards.
    const Case cases[] = {
        {"nothing to draw", 0, 0, false, {}, false, OpOutcome::drawn, 0},
        {"image without bitmaps", 7, 0, false, {}, false, OpOutcome::failed, 0},
        {"fill without bitmaps", 7, 0xFF00FF00, false, {}, false, OpOutcome::drawn, 0xFF00FF00},
        {"skin image", 7, 0, true, {}, false, OpOutcome::drawn, 0xFFFF0000},
        {"missing skin image with fill",
         9,
         0xFF0000FF,
         true,
         {},
         false,
         OpOutcome::drawn,
         0xFF0000FF},
        {"missing skin image", 9, 0, true, {}, false, OpOutcome::left_out, 0},
        {"hook draws", 7, 0, true, std::optional<bool>(true), false, OpOutcome::drawn, 0},
        {"hook leaves out", 7, 0, true, std::optional<bool>(false), false, OpOutcome::left_out, 0},
        {"hook passes", 7, 0, true, std::optional<bool>(), false, OpOutcome::drawn, 0xFFFF0000},
        {"tinted", 7, 0, true, {}, true, OpOutcome::drawn, 0xFF222222},
        {"tinted without bitmaps", 7, 0xFF00FF00, false, {}, true, OpOutcome::drawn, 0xFF00FF00},
    };
    // One pixel is enough: the surface exists only to give the text runs a Cairo context.
    cairo_surface_t* measuring_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* measuring = cairo_create(measuring_surface);
    NativeTextRuns runs(measuring, {}, nullptr, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UI::CandidateAppearance a = appearance_of();
        // The entry's presence is what turns tinting on. Even with the value false, opaque red is
        // expected to come out as 0xFF222222.
        if (c.tinted) a.tinted_images[7] = false;
        int hook_calls = 0;
        CandidateImageHook hook;
        if (c.hook) {
            hook = [&, answer = *c.hook](cairo_t*, const UI::CandidateImageDraw& op) {
                ++hook_calls;
                EXPECT_EQ(op.image, c.image);
                return answer;
            };
        }
        const OpDrawing drawing{a, c.with_bitmaps ? red.get() : nullptr, hook, runs};
        // The square from 2 to 18 lies on whole pixels of a 20 × 20 surface, so (10, 10) is well
        // inside it and (0, 0) is outside. The 8 × 8 image is stretched to 16 × 16.
        UI::CandidateImageDraw op;
        op.x0 = 2;
        op.y0 = 2;
        op.x1 = 18;
        op.y1 = 18;
        op.image = c.image;
        op.fill = c.fill;
        ProbeSurface surface(20, 20);
        EXPECT_EQ(draw_candidate_op(surface.cr(), op, drawing), c.outcome);
        EXPECT_EQ(surface.at(10, 10), c.centre);
        EXPECT_EQ(surface.at(0, 0), 0U);
        // The hook is asked exactly once per operation, whatever it answers.
        EXPECT_EQ(hook_calls, c.hook ? 1 : 0);
    }
    cairo_destroy(measuring);
    cairo_surface_destroy(measuring_surface);
}

TEST(CandidatePainter, TextAndCaretNeedAMeasuredRun) {
    cairo_surface_t* measuring_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* measuring = cairo_create(measuring_surface);
    NativeTextRuns::Styles styles;
    for (auto& s : styles) s = {u"", u"", 16, 16, false, false};
    NativeTextRuns runs(measuring, styles, nullptr, false);
    // A failed measurement still takes up a run number, which makes the next text run 1. It leaves
    // a run that exists but cannot be drawn, as the table below needs.
    ASSERT_FALSE(runs.measure(u"x", 9));  // run 0: no layout
    ASSERT_TRUE(runs.measure(u"好"));     // run 1
    const UI::CandidateAppearance a = appearance_of();
    const OpDrawing drawing{a, nullptr, kNoHook, runs};
    struct Case {
        const char* name;
        UI::CandidateDrawOp op;
        OpOutcome outcome;
    };
    // Run 0 exists without a layout and run 2 is past the end. Both must fail, so an index check
    // alone is not enough.
    const Case cases[] = {
        {"text", UI::CandidateTextDraw{1, 2, 2, 0xFF000000}, OpOutcome::drawn},
        {"text without a layout", UI::CandidateTextDraw{0, 2, 2, 0xFF000000}, OpOutcome::failed},
        {"text of no run", UI::CandidateTextDraw{2, 2, 2, 0xFF000000}, OpOutcome::failed},
        {"caret", UI::CandidateCaretDraw{1, 1, 2, 2, 18, 0xFF000000, 1}, OpOutcome::drawn},
        {"caret without a layout", UI::CandidateCaretDraw{0, 0, 2, 2, 18, 0xFF000000, 1},
         OpOutcome::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProbeSurface surface(40, 24);
        EXPECT_EQ(draw_candidate_op(surface.cr(), c.op, drawing), c.outcome);
        // A failed operation must leave the surface completely blank, not half drawn.
        EXPECT_EQ(surface.untouched(), c.outcome != OpOutcome::drawn);
    }
    // The caret stands at the run's end: x = 2 + the width of 好.
    ProbeSurface caret(40, 24);
    // Draws the caret alone on a new surface, so ink at the probed pixels cannot come from the
    // text.
    ASSERT_EQ(draw_candidate_op(caret.cr(), UI::CandidateCaretDraw{1, 1, 2, 2, 18, 0xFF000000, 1},
                                drawing),
              OpOutcome::drawn);
    // Position 1 in run 1 is behind its only character. The floor gives the pixel column that
    // holds the caret's left edge, and columns two pixels away on either side must be empty.
    const int x = int(std::floor(2 + *runs.cursor_x(1, 1)));
    EXPECT_NE(caret.at(x, 10), 0U);
    EXPECT_EQ(caret.at(x - 2, 10), 0U);
    EXPECT_EQ(caret.at(x + 2, 10), 0U);
    cairo_destroy(measuring);
    cairo_surface_destroy(measuring_surface);
}

// The text boxes of a layout that `painted` used: the same steps, measured again.
std::vector<std::array<double, 4>> text_boxes(const UI::CandidateFrame& frame,
                                              const UI::CandidateAppearance& a, double scale,
                                              const UI::CandidateLayout& painted) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    std::vector<std::array<double, 4>> boxes;
    {
        // The styles are dereferenced unchecked, so the appearance must be one the painter
        // accepts. The inner block ends the runs before their context is destroyed.
        NativeTextRuns runs(cr, *painter_text_styles(a, frame.stroke_mode), nullptr, false);
        const auto layout =
            UI::layout_candidates(frame, painter_layout_style(a, frame, nullptr), scale, runs, {});
        EXPECT_TRUE(layout);
        // The same number of operations is a sign that the second layout matches the painted one;
        // otherwise its boxes would say nothing about the picture.
        EXPECT_EQ(layout->draw_ops.size(), painted.draw_ops.size());
        for (const auto& op : layout->draw_ops) {
            if (const auto* text = std::get_if<UI::CandidateTextDraw>(&op)) {
                // A position far behind any of these texts stands for the run's end, so its x is
                // the run's width.
                const double width = *runs.cursor_x(text->run, 1 << 20);
                // Boxes are in logical units. The height allows 1.6 times the text size, 25.6
                // units at size 16, to hold a whole line.
                boxes.push_back({text->x, text->y, text->x + width, text->y + 1.6 * a.text_size});
            }
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return boxes;
}

// The surface borrows the image's pixels without copying them. The caller destroys the surface,
// and the image has to outlive it.
cairo_surface_t* surface_of(const NativeCandidateImage& image) {
    return cairo_image_surface_create_for_data(image.pixels->data(), CAIRO_FORMAT_ARGB32,
                                               image.width, image.height, image.stride);
}

TEST(CandidatePainter, PaintedWindowProbes) {
    const UI::CandidateAppearance a = appearance_of();
    const UI::CandidateFrame frame = nihao(1);
    std::optional<NativeCandidateImage> at_one;
    // Scale 1 must come first, because the pass at scale 2 compares its size with the picture kept
    // in at_one.
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        const auto image = paint(frame, a, scale);
        ASSERT_TRUE(image);
        const UI::CandidateLayout& layout = image->layout;
        EXPECT_EQ(image->anchor, kAnchor);
        EXPECT_EQ(image->width, layout.width);
        EXPECT_EQ(image->stride, cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, image->width));
        EXPECT_EQ(image->pixels->size(), std::size_t(image->stride) * image->height);
        EXPECT_FALSE(image->gliding);
        ASSERT_EQ(layout.candidate_rects.size(), 5U);
        ASSERT_TRUE(layout.has_highlight);
        const int h = image->height;
        const int w = image->width;

        // Background just inside the border, on the left edge's middle.
        const int inset = int(std::ceil(1.5 * scale));
        EXPECT_EQ(pixel(*image, inset, h / 2), kSurface);
        EXPECT_EQ(pixel(*image, w - 1 - inset, h / 2), kSurface);
        // The border: one device pixel on the window box's half-unit inset.
        if (scale == 1) {
            EXPECT_EQ(pixel(*image, 0, h / 2), kBorder);
            EXPECT_EQ(pixel(*image, w / 2, 0), kBorder);
        } else {
            // At scale 2 the half-unit inset puts the line's centre at 1.0, so it covers 0.5 to
            // 1.5: half of pixel 0, hence alpha 0x80. Pixel 1 is opaque because the background
            // lies under it. At scale 1 the centre is 0.5 and pixel 0 is fully covered.
            EXPECT_EQ(pixel(*image, 0, h / 2) >> 24, 0x80U);
            EXPECT_EQ(pixel(*image, 1, h / 2) >> 24, 0xFFU);
        }
        // The highlight fills the highlighted cell (left of its text).
        const auto& sel = std::get<UI::CandidateRoundRect>(layout.draw_ops[layout.highlight_op]);
        // Halfway down avoids the rounded corners, and 1.5 units in is past the soft edge but
        // still before the text.
        const auto [hx, hy] = device(*image, sel.x0 + 1.5, 0.5 * (sel.y0 + sel.y1));
        EXPECT_EQ(pixel(*image, hx, hy), kHighlight);
        const UI::PixelRect cell = layout.candidate_rects[1];
        EXPECT_GE(hx, cell.left);
        EXPECT_LT(hx, cell.right);

        // Text only inside the text operations' boxes.
        const auto boxes = text_boxes(frame, a, scale, layout);
        ASSERT_EQ(boxes.size(), 11U);  // composition, five labels, five candidates
        const auto [sx0, sy0] = device(*image, sel.x0, sel.y0);
        const auto [sx1, sy1] = device(*image, sel.x1, sel.y1);
        int text_pixels = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::uint32_t p = pixel(*image, x, y);
                // Plain background and plain highlight can be skipped. What remains is border,
                // highlight edge or text, and the next two checks remove the first two.
                if (p == kSurface || p == kHighlight) continue;
                if (x <= inset || y <= inset || x >= w - 1 - inset || y >= h - 1 - inset) continue;
                // The highlight's own anti-aliased edge.
                const bool edge = x >= sx0 - 1 && x <= sx1 + 1 && y >= sy0 - 1 && y <= sy1 + 1 &&
                                  (x <= sx0 + 1 || x >= sx1 - 2 || y <= sy0 + 1 || y >= sy1 - 2);
                if (edge) continue;
                // Reverses device() for the pixel's centre: at scale 2 with left 0, pixel 21
                // becomes 21.5 / 2 = 10.75.
                const double lx = (x + image->layout.left + 0.5) / scale;
                const double ly = (y + image->layout.top + 0.5) / scale;
                bool inside = false;
                for (const auto& b : boxes) {
                    // One unit of slack on each side allows for glyph ink that reaches slightly
                    // beyond its measured box.
                    inside |= lx >= b[0] - 1 && lx <= b[2] + 1 && ly >= b[1] - 1 && ly <= b[3] + 1;
                }
                EXPECT_TRUE(inside) << "text pixel at " << x << ", " << y;
                // Stops at the first stray pixel, since misplaced text would otherwise report
                // thousands.
                if (!inside) return;
                ++text_pixels;
            }
        }
        // Shows that text was drawn at all; a blank window would pass the box check. Ink grows
        // with the area, so more than 100 pixels are wanted at scale 1 and more than 400 at scale
        // 2.
        EXPECT_GT(text_pixels, 100 * scale * scale);

        // The picture round-trips through a PNG file exactly.
        cairo_surface_t* surface = surface_of(*image);
        const std::string name =
            scale == 1 ? "candidate_window_nihao_x1" : "candidate_window_nihao_x2";
        const auto dir = std::filesystem::path(TESSELINK_SKIN_TEST_OUTPUT) / "pictures";
        std::filesystem::create_directories(dir);
        const auto file = dir / (name + ".png");
        // PNG holds straight alpha and Cairo premultiplied, so the half-covered border pixels at
        // scale 2 are converted twice and must still come back unchanged.
        ASSERT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
        cairo_surface_t* back = cairo_image_surface_create_from_png(file.c_str());
        ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_width(back), w);
        ASSERT_EQ(cairo_image_surface_get_height(back), h);
        // Cairo requires a flush before its pixel memory is read directly.
        cairo_surface_flush(back);
        const unsigned char* data = cairo_image_surface_get_data(back);
        const int stride = cairo_image_surface_get_stride(back);
        bool same = true;
        for (int y = 0; y < h && same; ++y) {
            // Compares row by row and only the w × 4 bytes in use, because the two strides need
            // not be equal and padding has no defined content.
            same = std::memcmp(data + std::size_t(y) * stride,
                               image->pixels->data() + std::size_t(y) * image->stride,
                               std::size_t(w) * 4) == 0;
        }
        EXPECT_TRUE(same);
        cairo_surface_destroy(back);

        if (scale == 1) {
            at_one = image;
        } else {
            // Sizes are rounded to whole pixels at each scale, so doubling may be off by one.
            EXPECT_NEAR(image->width, 2 * at_one->width, 1);
            EXPECT_NEAR(image->height, 2 * at_one->height, 1);
        }
    }
}

// Checks only that these frames paint; their look is left to the saved sheet. It covers page
// arrows, a shadow margin, one-column windows and fractional scales.
TEST(CandidatePainter, ContactSheetOfFrames) {
    struct Case {
        const char* name;
        UI::CandidateFrame frame;
        UI::CandidateAppearance appearance;
        double scale;
    };
    UI::CandidateAppearance vertical = appearance_of();
    vertical.columns = 1;
    UI::CandidateAppearance shadowed = appearance_of();
    shadowed.shadow = true;
    UI::CandidateFrame paged = nihao(4);
    paged.has_next_page = true;
    paged.has_previous_page = true;
    UI::CandidateFrame nine = nihao(0);
    nine.candidates = {u"你", u"呢", u"泥", u"拟", u"逆", u"尼", u"妮", u"倪", u"霓"};
    const Case cases[] = {
        {"nihao", nihao(1), appearance_of(), 1}, {"nihao at 1.5", nihao(2), appearance_of(), 1.5},
        {"pages", paged, appearance_of(), 1},    {"shadow margin", nihao(0), shadowed, 1},
        {"vertical nine", nine, vertical, 1},    {"vertical nine at 2", nine, vertical, 2},
    };
    std::vector<NativeCandidateImage> images;
    int width = 0;
    int height = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = paint(c.frame, c.appearance, c.scale);
        ASSERT_TRUE(image);
        width += image->width + 10;
        height = std::max(height, image->height);
        images.push_back(std::move(*image));
    }
    // Each image added its width plus a gap of 10, so another 10 closes the right side; 20 covers
    // the top and bottom.
    ProbeSurface sheet(width + 10, height + 20);
    // A mid-grey ground makes the transparent shadow margin visible.
    cairo_set_source_rgb(sheet.cr(), 0.45, 0.5, 0.55);
    cairo_paint(sheet.cr());
    double x = 10;
    for (const auto& image : images) {
        cairo_surface_t* surface = surface_of(image);
        // The context holds its own reference to the last source even after the surface is
        // destroyed below. The pixels stay valid because images is declared before sheet and so is
        // destroyed after it.
        cairo_set_source_surface(sheet.cr(), surface, x, 10);
        cairo_paint(sheet.cr());
        cairo_surface_destroy(surface);
        x += image.width + 10;
    }
    sheet.save("candidate_windows");
}

TEST(CandidatePainter, ShadowMarginLeavesRoomAroundTheWindow) {
    UI::CandidateAppearance a = appearance_of();
    const auto plain = paint(nihao(), a, 1.5);
    a.shadow = true;
    const auto shadowed = paint(nihao(), a, 1.5);
    ASSERT_TRUE(plain && shadowed);
    // At scale 1.5 the margin is 15 pixels, so both dimensions grow by 30 while the first cell
    // moves by 15.
    EXPECT_EQ(shadowed->width, plain->width + 30);
    EXPECT_EQ(shadowed->height, plain->height + 30);
    EXPECT_EQ(shadowed->layout.candidate_rects[0].left, plain->layout.candidate_rects[0].left + 15);
    // This point lies inside the margin, which the painter leaves fully transparent.
    EXPECT_EQ(pixel(*shadowed, 5, 5), 0U);
    // The window itself moved by the margin, pixel for pixel.
    for (int y = 0; y < plain->height; y += 3) {
        for (int x = 0; x < plain->width; x += 3) {
            ASSERT_EQ(pixel(*shadowed, x + 15, y + 15), pixel(*plain, x, y)) << x << ", " << y;
        }
    }
}

// Two things are charged: 4 bytes for the 1 × 1 measuring surface and the image's own buffer. Both
// are held at once, so the peak is bytes + 4.
TEST(CandidatePainter, PixelsArePaidForByTheSkinsBudget) {
    const UI::CandidateAppearance a = appearance_of();
    const auto unbudgeted = paint(nihao(), a);
    ASSERT_TRUE(unbudgeted);
    const std::uint64_t bytes = unbudgeted->pixels->size();
    struct Case {
        const char* name;
        std::uint64_t limit;
        bool painted;
    };
    const Case cases[] = {
        {"not even the measuring surface", 3, false},
        {"measuring surface but no pixels", bytes + 3, false},
        {"exactly enough", bytes + 4, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto admission = std::make_shared<Skin::ResourceAdmission>(std::uint32_t(c.limit));
        auto image = paint(nihao(), a, 1, nullptr, nullptr, admission);
        EXPECT_EQ(image.has_value(), c.painted);
        // After a successful paint only the pixels remain charged, as the measuring surface has
        // been given back. A failed paint must return everything it took.
        EXPECT_EQ(admission->used(), c.painted ? bytes : 0);
        // The charge lasts as long as the image, so dropping the image frees the budget.
        image.reset();
        EXPECT_EQ(admission->used(), 0U);
    }
}

// A skin block whose next-page arrow is a strip of 10-unit cells cut from an
// image only 4 pixels wide: the arrow cannot be drawn.
UI::CandidateItemImages unusable_arrow_block() {
    UI::CandidateItemImages block;
    auto& arrow = block.element_images.slot_0;
    arrow.valid = true;
    arrow.placement = 2;
    arrow.x = 2;
    arrow.y = 2;
    arrow.width = 10;
    arrow.height = 10;
    arrow.image_id = 5;
    return block;
}

TEST(CandidatePainter, UnusableSkinImageIsLeftOutAndTheFrameStaysCurrent) {
    const auto bitmaps = bitmaps_of(5, 4, 4, 0xFF00AA00);
    ASSERT_TRUE(bitmaps);
    const UI::CandidateItemImages block = unusable_arrow_block();
    const UI::CandidateAppearance a = appearance_of();
    UI::CandidateFrame first = nihao(0);
    // Without a next page there would be no arrow in the frame and nothing to leave out.
    first.has_next_page = true;
    UI::CandidateFrame second = first;
    second.candidates = {u"妮好", u"倪浩", u"霓号"};

    const auto before = paint(first, a, 1, bitmaps, &block);
    const auto after = paint(second, a, 1, bitmaps, &block);
    ASSERT_TRUE(before);
    ASSERT_TRUE(after);
    // The frame really carries the arrow, and the skin cannot draw it.
    const UI::CandidateImageDraw* arrow = nullptr;
    for (const auto& op : after->layout.draw_ops) {
        if (const auto* image = std::get_if<UI::CandidateImageDraw>(&op)) arrow = image;
    }
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->image, 5);
    ProbeSurface probe(64, 64);
    // Asks the bitmaps directly, proving that the image exists but cannot be cut as requested.
    // Otherwise the painted frame could succeed for some other reason.
    EXPECT_FALSE(bitmaps->draw_sliced(probe.cr(), *arrow));
    // The new candidates are shown.
    EXPECT_EQ(after->layout.candidate_rects.size(), 3U);
    // Three candidates take a different width from five, so the second result is not the first
    // picture again.
    EXPECT_NE(before->width, after->width);
    // Nothing of the arrow's image got into the picture.
    for (int y = 0; y < after->height; ++y) {
        for (int x = 0; x < after->width; ++x) ASSERT_NE(pixel(*after, x, y), 0xFF00AA00u);
    }
    // Without any bitmaps the same frame is the caller's error.
    UI::CandidateLayout layout = after->layout;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    {
        NativeTextRuns runs(cr, {}, nullptr, false);
        // The same operation that was left out above now fails, because there are no bitmaps
        // whatever to look in.
        EXPECT_EQ(draw_candidate_op(cr, *arrow, OpDrawing{a, nullptr, kNoHook, runs}),
                  OpOutcome::failed);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A package skin laid out with its own images, whose next-page arrow names
// image 8: the skin's image 8 was corrupt, so preparation dropped it.
TEST(CandidatePainter, SkinWithACorruptDecorationImageStillShowsNewCandidates) {
    const auto base = bitmaps_of(1, 60, 30, 0xFFF0F0E0);
    ASSERT_TRUE(base);
    // Makes the one good image available under -1 as well. Nothing is registered as 8, so the
    // arrow's lookup finds no image.
    const auto bitmaps = alias_skin_bitmaps(*base, {{-1, 1}});
    ASSERT_TRUE(bitmaps);
    UI::CandidateItemImages block;
    UI::CandidateImageLayout metrics;
    metrics.composition_insets = {10, 4, 10, 4};
    metrics.candidate_insets = {8, 4, 32, 4};
    metrics.candidate_spacing = 12;
    metrics.row_spacing = 5;
    metrics.part_gap = 3;
    metrics.split_style = 1;
    metrics.skin_background = true;
    metrics.trailing_spacing = 8;
    block.image_layout = metrics;
    // Positional values, so they depend on the order of the struct's fields; inserting a field
    // there would silently shift them.
    block.element_images.slot_0 = {0, 12, 0, 6, 20, 8, 0, 0, 0, false, 42, true};
    const UI::CandidateAppearance a = appearance_of();

    std::vector<NativeCandidateImage> shown;
    // Two frames in a row, with two and then three candidates, stand for a user typing on while
    // the skin is damaged.
    for (const auto& candidates : {std::vector<std::u16string>{u"你好", u"拟好"},
                                   std::vector<std::u16string>{u"妮好", u"倪浩", u"霓号"}}) {
        UI::CandidateFrame frame = nihao(0);
        frame.candidates = candidates;
        frame.has_next_page = true;
        auto image = paint(frame, a, 1, bitmaps, &block);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->layout.candidate_rects.size(), candidates.size());
        bool arrow = false;
        for (const auto& op : image->layout.draw_ops) {
            const auto* skin_image = std::get_if<UI::CandidateImageDraw>(&op);
            arrow |= skin_image != nullptr && skin_image->image == 8;
        }
        // The arrow must be among the operations; if layout had dropped it, the test would never
        // reach the missing image.
        EXPECT_TRUE(arrow);
        shown.push_back(std::move(*image));
    }
    EXPECT_GT(shown[1].width, shown[0].width);
    // The skin's background is drawn.
    EXPECT_EQ(pixel(shown[1], shown[1].width / 2, 1), 0xFFF0F0E0u);
}

TEST(CandidatePainter, HookDecidesSkinImagesAlone) {
    const auto bitmaps = bitmaps_of(5, 40, 40, 0xFF00AA00);
    ASSERT_TRUE(bitmaps);
    UI::CandidateItemImages block;
    // The 5 selects the bitmap and the 77 comes back as the operation's control, which is how the
    // hook recognises the item.
    block.element_images.items.push_back({0, 0, 0, 12, 12, 5, 77});
    const UI::CandidateAppearance a = appearance_of();
    struct Case {
        const char* name;
        std::optional<bool> answer;
        bool painted;
        bool green;
    };
    // Both true and false keep the green image out of the picture, and neither stops the window
    // from being painted. Only an empty answer lets the painter draw the bitmap itself.
    const Case cases[] = {
        {"hook paints", true, true, false},
        {"hook leaves the image out", false, true, false},
        {"no motion here", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> controls;
        const CandidateImageHook hook = [&](cairo_t*, const UI::CandidateImageDraw& op) {
            controls.push_back(op.control);
            return c.answer;
        };
        const auto image = paint_candidate_image(nihao(), a, bitmaps, &block, nullptr, 1, kAnchor,
                                                 hook, nullptr, 0);
        EXPECT_EQ(image.has_value(), c.painted);
        // One entry proves that the hook was asked once, for the skin image, and not for text,
        // highlight or background.
        EXPECT_EQ(controls, std::vector<std::int32_t>{77});
        if (!image) continue;
        bool green = false;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) green |= pixel(*image, x, y) == 0xFF00AA00u;
        }
        EXPECT_EQ(green, c.green);
    }
}

TEST(CandidatePainter, GlideIsDrawnInPlaceOfTheHighlight) {
    const UI::CandidateAppearance a = appearance_of();
    // Carries the glide's state from one paint to the next, so the four calls below depend on
    // their order and on rising times.
    NativeHighlightGlide glide;
    // Times are passed in nanoseconds; the calls below are written in milliseconds.
    constexpr std::int64_t ms = 1'000'000;
    const auto paint_at = [&](std::int32_t highlighted, std::int64_t at) {
        return paint(nihao(highlighted), a, 1, nullptr, nullptr, nullptr, &glide, at * ms);
    };
    // The first paint has no earlier highlight to move from, so it is at rest.
    const auto rest = paint_at(1, 1000);
    ASSERT_TRUE(rest);
    EXPECT_FALSE(rest->gliding);
    const auto start = paint_at(2, 1010);  // the step: the glide starts at cell 1
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->gliding);
    // 80 ms after the step the glide is still running; the next paint, 160 ms after it, must find
    // it finished.
    const auto moving = paint_at(2, 1090);
    ASSERT_TRUE(moving);
    EXPECT_TRUE(moving->gliding);
    const auto done = paint_at(2, 1170);
    ASSERT_TRUE(done);
    EXPECT_FALSE(done->gliding);

    // Halfway, the highlight sits between the two cells: the right edge of cell 2
    // has no highlight yet, the gap between cells 1 and 2 has.
    const UI::PixelRect one = moving->layout.candidate_rects[1];
    const UI::PixelRect two = moving->layout.candidate_rects[2];
    const int mid = (two.top + two.bottom) / 2;
    EXPECT_NE(pixel(*moving, two.right - 2, mid), kHighlight);
    EXPECT_EQ(pixel(*done, two.right - 4, mid), kHighlight);
    EXPECT_EQ(pixel(*moving, one.right, two.top + 3), kHighlight);
    // The control probe: before the step the same spot has no highlight, so finding it in the last
    // picture really shows the move.
    EXPECT_NE(pixel(*rest, two.right - 4, mid), kHighlight);

    ProbeSurface sheet(rest->width + 20, 4 * (rest->height + 10) + 10);
    int y = 10;
    // Iterates over pointers to avoid copying the images. The sheet's height was computed from the
    // first one, which suits all four because they show the same candidates.
    for (const auto* image : {&*rest, &*start, &*moving, &*done}) {
        cairo_surface_t* surface = surface_of(*image);
        cairo_set_source_surface(sheet.cr(), surface, 10, y);
        cairo_paint(sheet.cr());
        cairo_surface_destroy(surface);
        y += image->height + 10;
    }
    sheet.save("candidate_window_glide");
}

}  // namespace
}  // namespace Tesselink::Linux
