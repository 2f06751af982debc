/*
 * Feeds hand-built candidate layouts and explicit timestamps to NativeHighlightGlide::advance and
 * checks when the highlight glides, redirects, snaps or loses its state. The state tests first let
 * the glide settle on one cell, because a first call has nothing to move from, and then call
 * advance again with a changed frame, layout, anchor or time. What advance remembers between calls
 * decides the outcome, so the order of the calls matters. The drawing tests hand a Pose to
 * draw_glide_highlight and compare pixels with plain cairo drawing or with known colours.
 */
#include "skin/native_highlight_glide.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "skin/tests/support/surface_probe.h"

namespace Tesselink::Linux {
namespace {

// Timestamps count nanoseconds while glide.duration counts milliseconds, so a glide of duration
// 160 that starts at kStart ends at kStart + 160 * kMs.
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kStart = 5'000 * kMs;
constexpr float kCell = 40;
constexpr float kTop = 10;
constexpr float kRow = 30;

// Five cells of one row (two rows when `rows` is 2), 40 units wide and 30 high
// from x = 10, at scale 1; the highlight op sits on cell `highlighted`.
UI::CandidateLayout row_layout(std::int32_t highlighted, int rows = 1, float gap = 0) {
    UI::CandidateLayout layout;
    layout.width = 230;
    layout.height = 20 + int(kRow) * rows;
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < 5; ++i) {
            const float x = 10 + (kCell + gap) * float(i);
            const float y = kTop + kRow * float(r);
            layout.candidate_rects.push_back({int(x), int(y), int(x + kCell), int(y + kRow)});
        }
    }
    // at() throws for an index outside the rows that were built, so index 5 needs rows = 2. It is
    // then the first cell of the second row, with left 10 and top 40.
    const UI::PixelRect& cell = layout.candidate_rects.at(std::size_t(highlighted));
    layout.draw_ops.emplace_back(UI::CandidateRoundRect{0, 0, 230, float(layout.height), 4,
                                                        0xFFFFFFFF, 0xFF000000, true, false});
    layout.boxes.push_back({0, 0, 230, float(layout.height), 0});
    layout.draw_ops.emplace_back(UI::CandidateRoundRect{float(cell.left), float(cell.top),
                                                        float(cell.right), float(cell.bottom), 3,
                                                        0xFF3684F8, 0, false, false});
    // The background was added first as op 0, so the highlight is op 1. The tests below rely on
    // that index when they replace or draw the highlight.
    layout.highlight_op = 1;
    layout.has_highlight = true;
    return layout;
}

UI::CandidateFrame frame_at(std::int32_t highlighted) {
    UI::CandidateFrame frame;
    frame.candidates = {u"你好", u"拟好", u"你号", u"泥好", u"逆号"};
    frame.highlighted = highlighted;
    return frame;
}

// Holds only for the layout without a gap: cell 2 spans 90 to 130, so its centre is 110.
double centre_of(std::int32_t cell) {
    return 10 + kCell * cell + kCell / 2;
}

double centre_of(const NativeHighlightGlide::Pose& pose) {
    return 0.5 * (double(pose.rect[0]) + pose.rect[2]);
}

// Seven words, of which the last, index 6, is the revision word that must not influence the glide.
const CandidateAnchor kAnchor{1, 2, 3, 4, 5, 6, 7};

// A glide state resting on `cell` at kStart.
NativeHighlightGlide resting_on(std::int32_t cell) {
    NativeHighlightGlide glide;
    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns the glide. A duration of 0 marks a highlight at rest.
    EXPECT_FALSE(glide.advance(frame_at(cell), row_layout(cell), kStart, kAnchor).gliding);
    EXPECT_TRUE(glide.has_state);
    EXPECT_EQ(glide.duration, 0);
    return glide;
}

TEST(NativeHighlightGlide, StepFromRestGlidesFor160Milliseconds) {
    NativeHighlightGlide glide = resting_on(2);
    // The time has not moved since the rest, so the glide exists but has made no progress: the
    // pose still lies over cell 2.
    const auto start = glide.advance(frame_at(3), row_layout(3), kStart, kAnchor);
    EXPECT_EQ(glide.duration, 160);
    EXPECT_EQ(glide.start_velocity.centre, 0);
    EXPECT_EQ(glide.exponents.centre, 2);
    EXPECT_EQ(glide.exponents.width, 2);
    EXPECT_TRUE(start.gliding);
    EXPECT_NEAR(centre_of(start), centre_of(2), 1e-4);

    // Halfway through 160 ms the centre is midway between 110 and 150, at 130. The top and bottom
    // stay put because both cells share a row, and the band runs over all five cells, from 10 to
    // 210.
    const auto half = glide.advance(frame_at(3), row_layout(3), kStart + 80 * kMs, kAnchor);
    ASSERT_TRUE(half.gliding);
    EXPECT_NEAR(centre_of(half), (centre_of(2) + centre_of(3)) / 2, 1e-4);
    EXPECT_FLOAT_EQ(half.rect[1], kTop);
    EXPECT_FLOAT_EQ(half.rect[3], kTop + kRow);
    EXPECT_FLOAT_EQ(half.band[0], 10);
    EXPECT_FLOAT_EQ(half.band[2], 210);
    // Velocity 40 × 1.5 / 160 units per ms, normalised against the row height.
    const double c = 40 * 1.5 / 160 * 56 / kRow;
    // Here c = 0.375 * 56 / 30 = 0.7, and 0.7 / hypot(1, 0.7) is about 0.573. Dividing by the
    // hypotenuse keeps the result below 1 at whatever speed.
    EXPECT_NEAR(half.centre_velocity, c / std::hypot(1.0, c), 1e-9);
    EXPECT_EQ(half.width_velocity, 0);

    // The end is exclusive: at exactly 160 ms the highlight already rests. The state survives so
    // that the next step has a place to start from.
    EXPECT_FALSE(glide.advance(frame_at(3), row_layout(3), kStart + 160 * kMs, kAnchor).gliding);
    EXPECT_FALSE(glide.advance(frame_at(3), row_layout(3), kStart + 900 * kMs, kAnchor).gliding);
    EXPECT_TRUE(glide.has_state);
}

TEST(NativeHighlightGlide, SecondStepWhileMovingRedirectsKeepingTheVelocity) {
    NativeHighlightGlide glide = resting_on(2);
    ASSERT_TRUE(glide.advance(frame_at(3), row_layout(3), kStart, kAnchor).gliding);
    const auto pose = glide.advance(frame_at(4), row_layout(4), kStart + 80 * kMs, kAnchor);
    ASSERT_TRUE(pose.gliding);
    // A redirected glide gets 120 ms counted from the redirect, so it ends at 80 + 120 = 200 ms,
    // as the last check confirms. It sets out from 130 at 0.375 units per ms, not from rest over
    // cell 3, which avoids a visible jump or stop.
    EXPECT_EQ(glide.duration, 120);
    EXPECT_EQ(glide.start_time, kStart + 80 * kMs);
    EXPECT_NEAR(glide.from.centre, (centre_of(2) + centre_of(3)) / 2, 1e-9);
    EXPECT_NEAR(glide.start_velocity.centre, 40 * 1.5 / 160, 1e-9);
    EXPECT_EQ(glide.to.centre, centre_of(4));
    EXPECT_GE(glide.exponents.centre, 2);
    EXPECT_NEAR(centre_of(pose), glide.from.centre, 1e-4);
    EXPECT_FALSE(glide.advance(frame_at(4), row_layout(4), kStart + 200 * kMs, kAnchor).gliding);
}

TEST(NativeHighlightGlide, OtherMovesSnap) {
    struct Case {
        const char* name;
        std::int32_t from;
        std::int32_t to;
        int rows;
        float gap;
    };
    // Cells 4 and 5 are neighbours by index but lie in different rows. With a gap of 200 even
    // direct neighbours are 240 units apart, which is beyond the reach of a glide.
    const Case cases[] = {
        {"two cells on", 3, 1, 1, 0},
        {"two cells on, forwards", 2, 4, 1, 0},
        {"next row", 4, 5, 2, 0},
        {"too far for a glide", 1, 2, 1, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHighlightGlide glide;
        glide.advance(frame_at(c.from), row_layout(c.from, c.rows, c.gap), kStart, kAnchor);
        const auto pose =
            glide.advance(frame_at(c.to), row_layout(c.to, c.rows, c.gap), kStart + kMs, kAnchor);
        EXPECT_FALSE(pose.gliding);
        EXPECT_TRUE(glide.has_state);
        EXPECT_EQ(glide.duration, 0);
        EXPECT_EQ(glide.last_highlight, c.to);
        // A snap still moves the state to the new cell, with both ends equal, so a later step
        // starts from there and not from the old cell.
        EXPECT_EQ(glide.from.centre, glide.to.centre);
    }
}

TEST(NativeHighlightGlide, NewPageOrAnchorResetsButTheRevisionWordDoesNot) {
    struct Case {
        const char* name;
        std::function<void(UI::CandidateFrame&, CandidateAnchor&, UI::CandidateLayout&)> change;
        bool glides;
    };
    const Case cases[] = {
        {"same frame", [](auto&, auto&, auto&) {}, true},
        {"revision word", [](auto&, auto& a, auto&) { a[6] = 99; }, true},
        {"anchor word 0", [](auto&, auto& a, auto&) { a[0] = 99; }, false},
        {"anchor word 5", [](auto&, auto& a, auto&) { a[5] = 99; }, false},
        {"next page", [](auto& f, auto&, auto&) { f.first_index = 5; }, false},
        {"other candidates", [](auto& f, auto&, auto&) { f.candidates[0] = u"泥嚎"; }, false},
        {"composition", [](auto& f, auto&, auto&) { f.preedit = u"nihao"; }, false},
        {"surface size", [](auto&, auto&, auto& l) { l.width += 1; }, false},
        {"scale", [](auto&, auto&, auto& l) { l.scale = 2; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHighlightGlide glide = resting_on(2);
        UI::CandidateFrame frame = frame_at(3);
        CandidateAnchor anchor = kAnchor;
        UI::CandidateLayout layout = row_layout(3);
        // Changes only the inputs of the second call. The glide came to rest with kAnchor and an
        // unchanged layout, so one difference at a time decides the result.
        c.change(frame, anchor, layout);
        EXPECT_EQ(glide.advance(frame, layout, kStart + kMs, anchor).gliding, c.glides);
        EXPECT_EQ(glide.duration, c.glides ? 160 : 0);
        // The anchor is stored with its revision word cleared, so a new revision cannot look like
        // a new anchor. The first word is stored as given, even when its change has just caused
        // the reset.
        EXPECT_EQ(glide.anchor[6], 0U);
        EXPECT_EQ(glide.anchor[0], anchor[0]);
    }
}

TEST(NativeHighlightGlide, LayoutWithoutCandidatesEmptiesTheState) {
    struct Case {
        const char* name;
        std::function<void(UI::CandidateLayout&)> change;
    };
    // The layout has two ops, so index 2 is the first one past the end. In the line case the index
    // is valid but the op is of another type, so bounds alone do not prove that there is a
    // rectangle to follow.
    const Case cases[] = {
        {"no candidate rectangles", [](auto& l) { l.candidate_rects.clear(); }},
        {"no highlight", [](auto& l) { l.has_highlight = false; }},
        {"highlight past the list", [](auto& l) { l.highlight_op = 2; }},
        {"highlight is a line",
         [](auto& l) {
             l.draw_ops[1] = UI::CandidateLineDraw{0, 0, 1, 1, 0xFF000000};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeHighlightGlide glide = resting_on(2);
        UI::CandidateLayout layout = row_layout(3);
        c.change(layout);
        EXPECT_FALSE(glide.advance(frame_at(3), layout, kStart + kMs, kAnchor).gliding);
        EXPECT_FALSE(glide.has_state);
        EXPECT_TRUE(glide.candidate_rects.empty());
        EXPECT_TRUE(glide.frame.candidates.empty());
    }
}

// The display list's own rounded rectangle, drawn with plain cairo calls.
void reference_round_rect(cairo_t* cr, double x0, double y0, double x1, double y1, double r,
                          std::uint32_t argb) {
    constexpr double pi = std::numbers::pi;
    // Starts without a current point; otherwise cairo would draw a line from an earlier point to
    // the first arc. The arcs join each other by straight edges in the same way.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
    cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
    cairo_fill(cr);
}

// Walks the size of `a`, so `b` must be at least as large.
bool same_pixels(const Skin::Fixtures::ProbeSurface& a, const Skin::Fixtures::ProbeSurface& b) {
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.at(x, y) != b.at(x, y)) return false;
        }
    }
    return true;
}

TEST(NativeHighlightGlide, AtRestTheGlideIsTheLayoutsRoundedRectangle) {
    // This rectangle lies at 50 to 90 while the pose lies at 61.5 to 101.5: the position has to
    // come from the pose, and the op supplies the radius and colour.
    const UI::CandidateRoundRect highlight{50, 10, 90, 40, 3, 0xC03684F8, 0, false, false};
    NativeHighlightGlide::Pose pose;
    pose.rect = {61.5F, 10, 101.5F, 40};
    pose.band = {10, 10, 90, 40};   // clips the right end
    pose.centre_velocity = 0.0004;  // stretch below 0.001
    pose.width_velocity = 0;
    pose.gliding = true;
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        Skin::Fixtures::ProbeSurface got(240, 100);
        cairo_scale(got.cr(), scale, scale);
        cairo_set_line_width(got.cr(), 1 / scale);
        draw_glide_highlight(got.cr(), pose, highlight);

        Skin::Fixtures::ProbeSurface want(240, 100);
        cairo_scale(want.cr(), scale, scale);
        cairo_rectangle(want.cr(), 10, 10, 80, 30);
        cairo_clip(want.cr());
        reference_round_rect(want.cr(), 61.5, 10, 101.5, 40, 3, 0xC03684F8);
        EXPECT_TRUE(same_pixels(got, want));
        // x = 70 is inside both the pose and the band. x = 95 is inside the pose but past the
        // band's right edge at 90, so the clip must leave it empty.
        EXPECT_NE(got.at(int(70 * scale), int(20 * scale)), 0U);
        EXPECT_EQ(got.at(int(95 * scale), int(20 * scale)), 0U);
    }
}

TEST(NativeHighlightGlide, MovingHighlightStretchesInsideItsBand) {
    // A contact sheet of one glide from cell 1 to cell 2, a frame every 16 ms.
    constexpr int kFrames = 10;
    Skin::Fixtures::ProbeSurface sheet(2 * 230, 2 * (int(kRow) + 10) * kFrames);
    NativeHighlightGlide glide = resting_on(1);
    double previous = centre_of(1);
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        // The last frame, i = 9, falls at 144 ms, short of the 160 ms end, so all ten frames are
        // still gliding.
        const auto pose = glide.advance(frame_at(2), row_layout(2), kStart + i * 16 * kMs, kAnchor);
        ASSERT_TRUE(pose.gliding);
        EXPECT_GE(centre_of(pose), previous - 1e-6);
        previous = centre_of(pose);
        cairo_t* cr = sheet.cr();
        cairo_save(cr);
        cairo_scale(cr, 2, 2);
        // Moves the row's top from 10 to 40 * i + 5. For i = 1 that is 45 units, or pixel 90 at
        // scale 2, which is what band_top works out to.
        cairo_translate(cr, 0, (kRow + 10) * i - kTop + 5);
        cairo_set_line_width(cr, 0.5);
        cairo_set_source_rgb(cr, 0xF7 / 255.0, 0xF7 / 255.0, 0xF7 / 255.0);
        cairo_rectangle(cr, 0, kTop - 5, 230, kRow + 10);
        cairo_fill(cr);
        draw_glide_highlight(cr, pose, std::get<UI::CandidateRoundRect>(row_layout(2).draw_ops[1]));
        cairo_restore(cr);
        // Nothing outside the band's rows.
        const int band_top = 2 * ((int(kRow) + 10) * i + 5);
        for (int x = 0; x < sheet.width(); x += 3) {
            // Two pixels above band_top is one unit above the row and still inside the strip's
            // background, so a highlight that bulged upwards would show here.
            EXPECT_EQ(sheet.at(x, band_top - 2), Skin::Fixtures::opaque(0xF7, 0xF7, 0xF7));
        }
        // The highlight covers its own centre.
        EXPECT_EQ(sheet.at(int(2 * centre_of(pose)), band_top + int(kRow)),
                  Skin::Fixtures::opaque(0x36, 0x84, 0xF8));
    }
    sheet.save("highlight_glide");
}

}  // namespace
}  // namespace Tesselink::Linux
