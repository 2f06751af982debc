/*
 * Builds small scenes by hand, paints them through paint_scene_frame onto cairo image surfaces and
 * checks the result by reading pixels back. The helpers form a chain: node and rect make scene
 * nodes, frame_of wraps them in a 100 × 100 scene, and paint draws that scene one unit to a pixel
 * over a fresh canvas. The boolean result matters as much as the pixels: true with an empty pixel
 * means there was nothing to show, false means the painter refused or stopped. Picture tests also
 * pass in-memory media, which image nodes reach through their source text. The last two tests
 * paint the same pictures repeatedly, first against a reference drawn with plain cairo calls and
 * then from several threads at once.
 */
#include "motion/scene_frame_painter.h"

#include <gtest/gtest.h>

#include "motion/tests/support/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "skin/tests/support/pinned_fonts.h"

namespace Tesselink::Linux {
namespace {

using nlohmann::json;

// Alpha is the top byte. At full alpha premultiplied and straight colour are the same, so these
// serve both as pixels written into media and as pixels read back.
constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kGreen = 0xFF00FF00;
constexpr std::uint32_t kBlue = 0xFF0000FF;
// Key into the media map. An image node's source is this key, a slash and a frame index.
constexpr char kKey[] = "image://tesselinkskinmedia/scene/hero";

Scene::FrameNode node(std::string kind, double x, double y, double width, double height,
                      json properties) {
    // The values run: size, the four matrix factors (identity here), position, opacity 1, then a
    // clip starting at 0, 0 and 1000 × 1000 large. Tests overwrite single entries through the
    // Scene::k… indices.
    Scene::FrameNode made;
    made.kind = std::move(kind);
    made.values = {width, height, 1, 0, 0, 1, x, y, 1, 0, 0, 1000, 1000};
    made.value_count = Scene::kNodeValues;
    made.properties = std::make_shared<const json>(std::move(properties));
    return made;
}

Scene::FrameNode rect(double x, double y, double width, double height, json fill, json extra = {}) {
    json properties = {{"kind", "rect"}, {"fill", std::move(fill)}};
    // Entries of extra replace equal keys. The default argument is a JSON null, which update()
    // would reject with an exception, hence the check.
    if (extra.is_object()) properties.update(extra);
    return node("rect", x, y, width, height, std::move(properties));
}

Scene::Frame frame_of(std::vector<Scene::FrameNode> nodes) {
    Scene::Frame frame;
    // With the 100 × 100 target used by paint, this size gives a scale of 1, so node coordinates
    // can be read directly as pixel coordinates.
    frame.active = true;
    frame.width = 100;
    frame.height = 100;
    frame.nodes = std::move(nodes);
    return frame;
}

// 100 × 100 device pixels.
struct Canvas : Testing::Canvas {
    Canvas() : Testing::Canvas(100) {}
    // Pixels whose alpha is above half.
    int inked() const { return Testing::Canvas::inked(0x80); }
};

bool paint(const Canvas& canvas, const Scene::Frame& frame,
           const NativeSceneMedia& media = NativeSceneMedia{}) {
    return paint_scene_frame(media, canvas.cr(), frame, nullptr, {0.0f, 0.0f}, {100.0f, 100.0f});
}

// Two 2 × 2 frames under kKey: red, then blue.
NativeSceneMedia two_frame_media() {
    NativeSceneMedia media;
    // cairo dictates the row length in bytes; two 4-byte pixels give 8 here.
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 2);
    for (const std::uint32_t colour : {kRed, kBlue}) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * 2);
        for (int y = 0; y < 2; ++y) {
            // cairo's ARGB32 is a 32-bit word in the machine's byte order, so copying the whole
            // integer is right on either endianness.
            for (int x = 0; x < 2; ++x) std::memcpy(&pixels[y * stride + x * 4], &colour, 4);
        }
        // The position in this list is the index an image URL asks for: red becomes /0 and blue
        // /1.
        media.media[kKey].push_back(
            {2, 2, stride, std::make_shared<const std::vector<unsigned char>>(std::move(pixels))});
    }
    return media;
}

TEST(ScenePaint, EmptyFrameClipsPaintsNothingAndRestoresTheContext) {
    Canvas canvas;
    // An offset set by the caller tells a restored matrix apart from one merely reset to identity.
    cairo_translate(canvas.cr(), 3, 4);
    EXPECT_TRUE(paint_scene_frame(NativeSceneMedia{}, canvas.cr(), frame_of({}), nullptr,
                                  {10.0f, 10.0f}, {50.0f, 50.0f}));
    EXPECT_EQ(canvas.at(20, 20), 0u);
    cairo_matrix_t matrix;
    cairo_get_matrix(canvas.cr(), &matrix);
    EXPECT_EQ(matrix.x0, 3);
    EXPECT_EQ(matrix.xx, 1);
    double x0, y0, x1, y1;
    // The extents are in the shifted user space, -3 to 97, so the width is still 100. A clip left
    // over from the 40-unit target would make it 40.
    cairo_clip_extents(canvas.cr(), &x0, &y0, &x1, &y1);
    EXPECT_EQ(x1 - x0, 100);
}

TEST(ScenePaint, RefusesEmptyFramesAndTargets) {
    struct Case {
        const char* name;
        double width, height;
        float left, top, right, bottom;
    };
    // The first two cases give the scene no usable size to scale from, the last two give a target
    // without area. Each must be refused before anything is drawn.
    const Case cases[] = {
        {"zero frame width", 0, 100, 0, 0, 100, 100},
        {"negative frame height", 100, -1, 0, 0, 100, 100},
        {"left at right", 100, 100, 50, 0, 50, 100},
        {"top below bottom", 100, 100, 0, 60, 100, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        Scene::Frame frame = frame_of({rect(0, 0, 100, 100, "#ff0000")});
        frame.width = c.width;
        frame.height = c.height;
        EXPECT_FALSE(paint_scene_frame(NativeSceneMedia{}, canvas.cr(), frame, nullptr,
                                       {c.left, c.top}, {c.right, c.bottom}));
        EXPECT_EQ(canvas.at(70, 70), 0u);
    }
}

TEST(ScenePaint, PaintsInAscendingZKeepingSceneOrderAmongEquals) {
    Canvas canvas;
    // z 1 red on 0..60, no z green on 20..80, z 1 blue on 40..100
    ASSERT_TRUE(paint(
        canvas, frame_of({rect(0, 0, 60, 10, "#ff0000", {{"z", 1}}), rect(20, 0, 60, 10, "#00ff00"),
                          rect(40, 0, 60, 10, "#0000ff", {{"z", 1}})})));
    struct Probe {
        int x;
        std::uint32_t want;
    };
    // At 30 red beats green, because a node without z counts as lower than z 1, although green
    // comes later in the list. At 50 red and blue both have z 1 and the later one, blue, wins. At
    // 70 blue covers green; 10 and 90 lie under a single rect.
    const Probe probes[] = {{10, kRed}, {30, kRed}, {50, kBlue}, {70, kBlue}, {90, kBlue}};
    for (const auto& p : probes) {
        SCOPED_TRACE(p.x);
        EXPECT_EQ(canvas.at(p.x, 5), p.want);
    }
}

TEST(ScenePaint, ReadsZGivenAsText) {
    Canvas canvas;
    // Red is listed first, so it shows only if "2.5" is read in full. Ignored, it would fall below
    // 2; cut to 2, it would tie and the later green would win.
    ASSERT_TRUE(paint(canvas, frame_of({rect(0, 0, 50, 50, "#ff0000", {{"z", "2.5"}}),
                                        rect(0, 0, 50, 50, "#00ff00", {{"z", 2}})})));
    EXPECT_EQ(canvas.at(25, 25), kRed);
}

TEST(ScenePaint, SkipsInvisibleNodesAndStopsAtAnUnknownKind) {
    // A kind the painter does not know, placed first in the list but between the other nodes by z.
    Scene::FrameNode strange = node("sprite", 0, 0, 50, 50, {{"z", 1}});
    strange.values[Scene::kOpacity] = 0;
    {
        Canvas canvas;
        EXPECT_TRUE(paint(canvas, frame_of({strange, rect(0, 0, 50, 50, "#00ff00", {{"z", 2}})})));
        EXPECT_EQ(canvas.at(25, 25), kGreen);
    }
    // Now that the node would be visible, its kind matters. The paint order is red at the default
    // z, this node at z 1, then green at z 2, so the stop falls between the two rects.
    strange.values[Scene::kOpacity] = 0.5;
    Canvas canvas;
    EXPECT_FALSE(paint(canvas, frame_of({rect(0, 0, 50, 50, "#ff0000"), strange,
                                         rect(0, 0, 50, 50, "#00ff00", {{"z", 2}})})));
    // What came before the stop stays; nothing after it is painted.
    EXPECT_EQ(canvas.at(25, 25), kRed);
    // The context is whole again.
    EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    double x0, y0, x1, y1;
    cairo_clip_extents(canvas.cr(), &x0, &y0, &x1, &y1);
    EXPECT_EQ(x1 - x0, 100);
}

TEST(ScenePaint, SkipsNodesThatCannotShowAnything) {
    struct Case {
        const char* name;
        std::size_t value;
        double set;
    };
    // The flat case uses 1e-13 and not 0, so the painter has to treat a nearly vanished scale as
    // flat too.
    const Case cases[] = {
        {"zero width", Scene::kWidth, 0},
        {"zero height", Scene::kHeight, 0},
        {"empty clip", Scene::kClipWidth, 0},
        {"flat transform", Scene::kYy, 1e-13},
        {"a transform that is not a number", Scene::kXx, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The kind is unknown on purpose: if the node were not skipped for its geometry, the paint
        // would return false. The empty braces also make its properties a JSON null, not an
        // object.
        Scene::FrameNode bad = node("sprite", 0, 0, 50, 50, {});
        bad.values[c.value] = c.set;
        Canvas canvas;
        EXPECT_TRUE(paint(canvas, frame_of({bad, rect(0, 0, 50, 50, "#00ff00")})));
        EXPECT_EQ(canvas.at(25, 25), kGreen);
        // cairo errors are sticky: a flat or non-numeric matrix handed to the context would leave
        // it in an error state and stop all later drawing.
        EXPECT_EQ(cairo_status(canvas.cr()), CAIRO_STATUS_SUCCESS);
    }
}

TEST(ScenePaint, ClampsCornerRadiusToHalfTheShorterSide) {
    struct Case {
        const char* name;
        json radius;
        bool corner_cut;
    };
    const Case cases[] = {{"radius 50 on 40 × 20 gives 10", 50, true},
                          {"radius -1 gives square corners", -1, false},
                          {"no radius", nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        json extra = json::object();
        // A null radius leaves the key out altogether, which tests the default and not a null
        // value.
        if (!c.radius.is_null()) extra["radius"] = c.radius;
        ASSERT_TRUE(paint(canvas, frame_of({rect(10, 10, 40, 20, "#ff0000", extra)})));
        // (12, 12) lies 10.6 from the corner centre (20, 20): outside radius 10.
        EXPECT_EQ((canvas.at(12, 12) >> 24) < 0x40, c.corner_cut) << std::hex << canvas.at(12, 12);
        // (15, 15) lies 7.1 from it: inside; a radius of 20 would cut it.
        EXPECT_EQ(canvas.at(15, 15), kRed);
        EXPECT_EQ(canvas.at(12, 20), kRed);  // near the left edge at mid height
        EXPECT_EQ(canvas.at(30, 10), kRed);  // the top edge away from the corners
    }
}

TEST(ScenePaint, BorderShowsItsInnerHalf) {
    Canvas canvas;
    // A 4-wide stroke centred on the left edge at 10 spans 8 to 12, and clipping to the rect
    // leaves 10 to 12: pixels 10 and 11 are red, 12 shows the fill. On the right 48 to 50 remains,
    // so 49 is the last red pixel.
    ASSERT_TRUE(paint(canvas, frame_of({rect(10, 10, 40, 40, "#00ff00",
                                             {{"borderWidth", 4}, {"borderColor", "#ff0000"}})})));
    EXPECT_EQ(canvas.at(9, 30), 0u);  // the outer half is clipped
    EXPECT_EQ(canvas.at(10, 30), kRed);
    EXPECT_EQ(canvas.at(11, 30), kRed);
    EXPECT_EQ(canvas.at(12, 30), kGreen);
    EXPECT_EQ(canvas.at(49, 30), kRed);
    EXPECT_EQ(canvas.at(50, 30), 0u);
}

TEST(ScenePaint, ReadsFillColours) {
    struct Case {
        const char* name;
        json fill;
        // What paint returns. A transparent fill is true with an empty pixel, an unreadable one is
        // false; the pixel alone could not tell them apart.
        bool painted;
        std::uint32_t want;
    };
    // Text with eight digits has alpha first, and the canvas holds premultiplied colour: #80FF0000
    // scales red 0xFF by 0x80/0xFF and reads back as 0x80800000. The integer 255 is 0x000000FF,
    // blue with alpha 0, so nothing shows. Names are case-sensitive, and blanks around the text
    // are ignored.
    const Case cases[] = {
        {"Black with a capital stops", "Black", false, 0},
        {"spaced #ff0000 is opaque red", " #ff0000 ", true, kRed},
        {"#80FF0000 is red at half alpha", "#80FF0000", true, 0x80800000},
        {"255 is fully transparent blue", 255, true, 0},
        {"0xFF00FF00 as an integer is opaque green", 0xFF00FF00u, true, kGreen},
        {"white", "white", true, 0xFFFFFFFF},
        {"a missing fill is transparent", nullptr, true, 0},
        {"-1 stops", -1, false, 0},
        {"a fraction stops", 1.5, false, 0},
        {"true stops", true, false, 0},
        {"five digits stop", "#ff000", false, 0},
        {"a stray character stops", "#ff0000x", false, 0},
        {"no hash stops", "ff0000", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        EXPECT_EQ(paint(canvas, frame_of({rect(0, 0, 50, 50, c.fill)})), c.painted);
        EXPECT_EQ(canvas.at(25, 25), c.want) << std::hex << canvas.at(25, 25);
    }
}

TEST(ScenePaint, ParsesColourValues) {
    struct Case {
        const char* name;
        json value;
        std::optional<std::uint32_t> want;
    };
    // The parsed colour is straight, not premultiplied: #12345678 comes back digit for digit. Six
    // digits get alpha FF. Text that is no colour gives nullopt, which differs from 0, the valid
    // transparent colour.
    const Case cases[] = {
        {"null", nullptr, 0u},
        {"transparent", "transparent", 0u},
        {"black", "\tblack\r\n", 0xFF000000u},
        {"upper-case digits", "#AbCdEf", 0xFFABCDEFu},
        {"eight digits", "#12345678", 0x12345678u},
        {"an integer beyond 32 bits keeps its low bits", 0x1FF000000ull, 0xFF000000u},
        {"an object", json::object(), std::nullopt},
        {"an empty text", "", std::nullopt},
        {"Transparent", "Transparent", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scene::parse_color(c.value), c.want);
    }
}

TEST(ScenePaint, TextTurnsBoldAtWeight600) {
    // The pinned WenQuanYi Micro Hei has no bold face and nothing synthesises
    // one; DejaVu Serif has.
    Skin::Fixtures::pin_test_fonts();
    // Returns how many pixels are more than half opaque. Bold strokes are thicker, so the count
    // rises when the bold face is used. A null weight leaves the key out.
    auto ink = [](json weight) {
        json font = {{"family", "DejaVu Serif"}, {"size", 20}};
        if (!weight.is_null()) font["weight"] = weight;
        Canvas canvas;
        EXPECT_TRUE(paint(
            canvas, frame_of({node("text", 0, 0, 100, 100, {{"text", "HHHH"}, {"font", font}})})));
        return canvas.inked();
    };
    const int normal = ink(nullptr);
    EXPECT_GT(normal, 0);
    // An exact match is possible because both paints must use the same face and size; one pixel
    // more would mean the switch to bold came early.
    EXPECT_EQ(ink(599), normal);
    EXPECT_GT(ink(600), normal);
    // The weight may also arrive as text.
    EXPECT_GT(ink("700"), normal);
}

TEST(ScenePaint, TextDefaultsToOpaqueBlackAndStopsAtABadColour) {
    Skin::Fixtures::pin_test_fonts();
    {
        Canvas canvas;
        // There is no font entry, so colour, family and size all come from defaults. Solid blocks
        // are used because thin strokes might be smoothed everywhere and never reach full black.
        ASSERT_TRUE(paint(canvas, frame_of({node("text", 0, 0, 100, 100, {{"text", "■■■■"}})})));
        bool black = false;
        for (int y = 0; y < 30 && !black; ++y) {
            for (int x = 0; x < 60 && !black; ++x) black = canvas.at(x, y) == 0xFF000000;
        }
        EXPECT_TRUE(black);
    }
    Canvas canvas;
    // Colour names are case-sensitive for text as well, so "Red" is unreadable and the paint
    // reports failure.
    EXPECT_FALSE(paint(canvas, frame_of({node("text", 0, 0, 100, 100,
                                              {{"text", "x"}, {"font", {{"color", "Red"}}}})})));
}

TEST(ScenePaint, TextAlignsAndWrapsAtTheNodeWidth) {
    Skin::Fixtures::pin_test_fonts();
    // The leftmost and lowest inked pixels of the text.
    auto extent = [](double width, json font, std::string text) {
        Canvas canvas;
        font["family"] = "WenQuanYi Micro Hei";
        font["size"] = 12;
        EXPECT_TRUE(paint(canvas, frame_of({node("text", 0, 0, width, 100,
                                                 {{"text", std::move(text)}, {"font", font}})})));
        // Start values that any inked pixel improves on; without ink they stay at 100 and -1.
        int left = 100, bottom = -1;
        for (int y = 0; y < 100; ++y) {
            for (int x = 0; x < 100; ++x) {
                if ((canvas.at(x, y) >> 24) > 0x80) {
                    left = std::min(left, x);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return std::pair{left, bottom};
    };
    // At size 12 the glyph takes about 12 of the 100 units, so it starts near 0 when left-aligned,
    // near 44 when centred and near 88 when right-aligned. The bounds below leave room for the
    // glyph's own side margins.
    const int left = extent(100, json::object(), "中").first;
    const int centred = extent(100, {{"align", "center"}}, "中").first;
    const int right = extent(100, {{"align", "right"}}, "中").first;
    EXPECT_LT(left, 4);
    EXPECT_GT(centred, 40);
    EXPECT_LT(centred, 50);
    EXPECT_GT(right, 85);
    // An alignment other than center or right, here justify, starts at the left for a single
    // glyph.
    EXPECT_LT(extent(100, {{"align", "justify"}}, "中").first, 4);
    // Six glyphs fit one line of 100 units and wrap in 30.
    const int one_line = extent(100, json::object(), "中中中中中中").second;
    // Six glyphs of about 12 units need 72. In 30 units two fit on a line, giving three lines, so
    // the lowest ink drops by two line heights, more than 20 pixels.
    const int wrapped = extent(30, json::object(), "中中中中中中").second;
    EXPECT_GT(wrapped, one_line + 20);
}

TEST(ScenePaint, ImageNodesFindTheirFrameByUrl) {
    const NativeSceneMedia media = two_frame_media();
    struct Case {
        const char* name;
        std::string url;
        bool painted;
        std::uint32_t want;
    };
    // The key itself contains slashes, so the index is what follows the last one. It must be plain
    // digits naming an existing frame, here 0 or 1; leading zeros are accepted. Twenty nines
    // exceed what 64 bits hold and must be refused, not wrapped round to a valid index.
    const Case cases[] = {
        {"frame 0", std::string(kKey) + "/0", true, kRed},
        {"frame 1", std::string(kKey) + "/1", true, kBlue},
        {"leading zeros", std::string(kKey) + "/001", true, kBlue},
        {"ending in /", std::string(kKey) + "/", false, 0},
        {"a plus sign", std::string(kKey) + "/+1", false, 0},
        {"the frame count", std::string(kKey) + "/2", false, 0},
        {"beyond 64 bits", std::string(kKey) + "/99999999999999999999", false, 0},
        {"an unknown key", "image://tesselinkskinmedia/scene/other/0", false, 0},
        {"no slash", "0", false, 0},
        {"empty", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene::FrameNode image = node("image", 10, 10, 40, 20, {{"kind", "image"}});
        image.source = c.url;
        Canvas canvas;
        EXPECT_EQ(paint(canvas, frame_of({image}), media), c.painted);
        // The middle of the node, which spans 10 to 50 across and 10 to 30 down.
        EXPECT_EQ(canvas.at(30, 20), c.want);
    }
}

TEST(ScenePaint, ImageStretchesToTheNodeOrItsBackground) {
    const NativeSceneMedia media = two_frame_media();
    Scene::FrameNode image = node("image", 10, 10, 40, 20, {{"kind", "image"}});
    image.source = std::string(kKey) + "/0";
    {
        Canvas canvas;
        ASSERT_TRUE(paint(canvas, frame_of({image}), media));
        // The first and last pixels of the node must be pure red: enlarging 2 × 2 pixels must not
        // blend the rim with transparency from outside the picture.
        EXPECT_EQ(canvas.at(10, 10), kRed);
        EXPECT_EQ(canvas.at(49, 29), kRed);
        EXPECT_EQ(canvas.at(50, 30), 0u);
    }
    {
        Canvas canvas;
        // The background box is relative to the node, so it covers 10 to 30 on the canvas. Pixel
        // 40 is inside the node yet stays empty. The properties are shared and const, so they are
        // replaced, not edited.
        image.properties = std::make_shared<const json>(
            json{{"background", {{"x", 0}, {"y", 0}, {"width", 20}, {"height", 20}}}});
        ASSERT_TRUE(paint(canvas, frame_of({image}), media));
        EXPECT_EQ(canvas.at(20, 20), kRed);
        EXPECT_EQ(canvas.at(40, 20), 0u);
    }
    {
        Canvas canvas;
        // A background of width 0 with no other entries makes the paint fail, whereas a node of
        // zero width is simply skipped.
        image.properties = std::make_shared<const json>(json{{"background", {{"width", 0}}}});
        EXPECT_FALSE(paint(canvas, frame_of({image}), media));
    }
    {
        Canvas canvas;
        // Without a background entry the picture fills the node again, which undoes the two blocks
        // above.
        image.properties = std::make_shared<const json>(json::object());
        image.values[Scene::kOpacity] = 0.5;
        ASSERT_TRUE(paint(canvas, frame_of({image}), media));
        // Half of 255 rounds to 0x80, and premultiplied red shrinks with alpha to the same value.
        EXPECT_EQ(canvas.at(30, 20), 0x80800000u);
    }
}

TEST(ScenePaint, ScalesTheSceneIntoTheTarget) {
    Canvas canvas;
    // A 100 × 100 scene into 50 × 50 at (50, 50): the scene's (0..50) lands at 50..75.
    ASSERT_TRUE(paint_scene_frame(NativeSceneMedia{}, canvas.cr(),
                                  frame_of({rect(0, 0, 50, 50, "#ff0000"),
                                            rect(-100, -100, 1000, 1000, "#00ff00", {{"z", -1}})}),
                                  nullptr, {50.0f, 50.0f}, {100.0f, 100.0f}));
    // The scale is 0.5, so pixel 60 is scene position 20, inside red, and pixel 80 is scene
    // position 60, where only green lies. Green is listed last but has z -1 and is painted
    // underneath.
    EXPECT_EQ(canvas.at(60, 60), kRed);
    EXPECT_EQ(canvas.at(80, 80), kGreen);
    EXPECT_EQ(canvas.at(40, 40), 0u);  // outside the target
}

// A 4 × 3 picture of distinct, partly transparent premultiplied pixels.
NativeSceneMedia gradient_media() {
    NativeSceneMedia media;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 4);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Alpha grows by column: 0x60, 0x90, 0xC0, 0xF0. The other channels are fractions of
            // it, since a premultiplied channel may not exceed alpha. At x 1, y 1: alpha 144, red
            // 144 × 2 / 3 = 96, green 72, blue 36, giving 0x90604824.
            const std::uint32_t alpha = 0x60u + 0x30u * static_cast<std::uint32_t>(x);
            const std::uint32_t red = alpha * static_cast<std::uint32_t>(3 - y) / 3;
            const std::uint32_t blue = alpha * static_cast<std::uint32_t>(x) / 4;
            const std::uint32_t colour = alpha << 24 | red << 16 | (alpha / 2) << 8 | blue;
            std::memcpy(&pixels[y * stride + x * 4], &colour, 4);
        }
    }
    media.media[kKey].push_back(
        {4, 3, stride, std::make_shared<const std::vector<unsigned char>>(std::move(pixels))});
    return media;
}

// 100 × 100 units on a surface of `device` pixels per unit.
class DeviceCanvas {
public:
    // The surface is sized in device pixels, 200 × 200 for a scale of 2, while drawing still uses
    // 0 to 100.
    explicit DeviceCanvas(double device)
        : size_(static_cast<int>(100 * device)),
          surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_, size_)) {
        cairo_surface_set_device_scale(surface_, device, device);
        cr_ = cairo_create(surface_);
    }
    ~DeviceCanvas() {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
    }
    // A copy would hold the same cairo pointers and release them a second time.
    DeviceCanvas(const DeviceCanvas&) = delete;
    DeviceCanvas& operator=(const DeviceCanvas&) = delete;
    cairo_t* cr() const { return cr_; }
    // The largest difference of one channel from `other` over every pixel.
    int distance(const DeviceCanvas& other) const {
        // cairo may hold back drawing, so both surfaces are flushed before their bytes are read
        // directly.
        cairo_surface_flush(surface_);
        cairo_surface_flush(other.surface_);
        const unsigned char* a = cairo_image_surface_get_data(surface_);
        const unsigned char* b = cairo_image_surface_get_data(other.surface_);
        // The length comes from this surface alone, so the other one must have been made with the
        // same device scale, or the loop would run past its data.
        const std::size_t bytes =
            static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)) * size_;
        int most = 0;
        // Bytes are widened to int before subtracting, so the difference can be negative and abs
        // sees its true size.
        for (std::size_t i = 0; i < bytes; ++i) most = std::max(most, std::abs(a[i] - b[i]));
        return most;
    }

private:
    // Must stay declared before surface_: members are initialised in declaration order, and
    // creating the surface reads this size.
    int size_;
    cairo_surface_t* surface_;
    cairo_t* cr_ = nullptr;
};

TEST(ScenePaint, AScaledPictureLooksTheSameOnEveryPaint) {
    // Painted again and again, a picture shown larger or smaller than its pixels
    // comes from a copy scaled once; it must match cairo's own bilinear scaling
    // at every pixel, at each size asked for and on a surface of any device scale.
    const NativeSceneMedia media = gradient_media();
    const NativeSceneMedia::Frame& frame = media.media.at(kKey)[0];
    struct Case {
        const char* name;
        double x, y, width, height, opacity, device;
    };
    // The picture is 4 × 3 pixels. "wider only" keeps the height at 3, so just one direction is
    // scaled, and the last case spreads 37 × 23 units over 74 × 46 device pixels.
    const Case cases[] = {
        {"enlarged", 7, 5, 37, 23, 1, 1},
        {"enlarged, faded", 11, 9, 60, 45, 0.75, 1},
        {"reduced", 40, 40, 3, 2, 1, 1},
        {"wider only", 0, 50, 100, 3, 1, 1},
        {"enlarged on a surface of two pixels a unit", 7, 5, 37, 23, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceCanvas want(c.device);
        cairo_t* cr = want.cr();
        // cairo takes a non-const pointer even for a surface that is only read from, as this one
        // is. The bytes stay owned by the media frame.
        auto* data = const_cast<unsigned char*>(frame.pixels->data());
        cairo_surface_t* source = cairo_image_surface_create_for_data(
            data, CAIRO_FORMAT_ARGB32, frame.width, frame.height, frame.stride);
        // Moving comes before scaling so that the position is not multiplied. After the scale one
        // unit is one picture pixel: 37 / 4 makes each 9.25 wide.
        cairo_translate(cr, c.x, c.y);
        cairo_scale(cr, c.width / frame.width, c.height / frame.height);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        // Repeats the edge pixels outward. Otherwise bilinear filtering would fade the rim into
        // transparency; the clip below keeps the repeated pixels out of view.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_rectangle(cr, 0, 0, frame.width, frame.height);
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, c.opacity);
        cairo_surface_destroy(source);

        Scene::FrameNode image = node("image", c.x, c.y, c.width, c.height, {{"kind", "image"}});
        image.source = std::string(kKey) + "/0";
        image.values[Scene::kOpacity] = c.opacity;
        // Each round is compared with the same reference, so the first paint and the later ones
        // must all agree with it.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            DeviceCanvas canvas(c.device);
            ASSERT_TRUE(paint_scene_frame(media, canvas.cr(), frame_of({image}), nullptr,
                                          {0.0f, 0.0f}, {100.0f, 100.0f}));
            // One step per channel is allowed for rounding in scaling and blending.
            EXPECT_LE(canvas.distance(want), 1);
        }
    }
}

TEST(ScenePaint, PicturesScaledOnSeveralThreadsAtOnceLookTheSame) {
    // The drawing threads share the scaled copies: each thread paints the same
    // sizes at once, some asked for the first time, and every paint shows the
    // picture's colour.
    const NativeSceneMedia media = two_frame_media();
    constexpr int kThreads = 4;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The media and the counter are captured by reference, which holds because every thread is
        // joined before they go out of scope. Each paint has its own canvas, so only the media is
        // shared.
        threads.emplace_back([&media, &wrong] {
            for (int round = 0; round < 20; ++round) {
                // Sizes 20 to 24 in turn, so each thread asks for every size four times. Even the
                // smallest picture spans 10 to 30 and covers the probe at 15.
                const double size = 20 + round % 5;
                Scene::FrameNode image = node("image", 10, 10, size, size, {{"kind", "image"}});
                image.source = std::string(kKey) + "/0";
                Canvas canvas;
                if (!paint(canvas, frame_of({image}), media) || canvas.at(15, 15) != kRed)
                    wrong.fetch_add(1);
            }
        });
    }
    // Joining first makes the final count complete, and destroying a thread that is still joinable
    // would end the program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
}  // namespace
}  // namespace Tesselink::Linux
