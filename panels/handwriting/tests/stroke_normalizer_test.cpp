/*
 * Tests normalize_strokes from the outside: which drawings it refuses, and which points it keeps
 * of those it accepts. Small helpers build drawings from straight strokes, and a table runs each
 * limit just inside and just outside. The later tests look closer at the two ways points are
 * dropped: thinning by time when samples come fast, and cutting down to 360 points when a drawing
 * is still too long. Points that survive are expected to be original samples, so results are
 * compared with the input by value.
 */
#include "panels/handwriting/stroke_normalizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "panels/handwriting/tests/stroke_test_support.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::flatten;
using Testing::line_stroke;
using Strokes = std::vector<std::vector<StrokePoint>>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Strokes one(std::vector<StrokePoint> stroke) {
    return Strokes{std::move(stroke)};
}

// Strokes 0..n-1, each a short horizontal line, one after another in time.
Strokes many_strokes(int count, int points_each, float dt) {
    Strokes strokes;
    for (int s = 0; s < count; ++s) {
        // Stroke s starts one step dt after the last point of stroke s-1. With 2 points each and
        // dt 10, stroke 0 has t 0 and 10 and stroke 1 has 20 and 30. Row y is 1 + s, so even 65
        // strokes fit a canvas 100 high.
        strokes.push_back(line_stroke(points_each, 1.0F, 1.0F + static_cast<float>(s), 0.5F, 0.0F,
                                      static_cast<float>(s * points_each) * dt, dt));
    }
    return strokes;
}

// Equal to the bit, NaN included.
bool same_bits(const Strokes& a, const Strokes& b) {
    // Sizes are compared first, here and for each stroke, because the loops index both sides with
    // the same s and i.
    if (a.size() != b.size()) return false;
    for (std::size_t s = 0; s < a.size(); ++s) {
        if (a[s].size() != b[s].size()) return false;
        for (std::size_t i = 0; i < a[s].size(); ++i) {
            const StrokePoint& p = a[s][i];
            const StrokePoint& q = b[s][i];
            // NaN is unequal to itself, so == would report a change in the NaN rows where there is
            // none, and it would miss a zero that changed its sign. The fields are compared one by
            // one so that padding in the struct cannot matter.
            if (std::memcmp(&p.x, &q.x, sizeof p.x) != 0 ||
                std::memcmp(&p.y, &q.y, sizeof p.y) != 0 ||
                std::memcmp(&p.t, &q.t, sizeof p.t) != 0 || p.pen_up != q.pen_up) {
                return false;
            }
        }
    }
    return true;
}

// Works on its own copy, so a base drawing such as `two` can serve many rows, each with one thing
// altered.
Strokes with(Strokes strokes, const std::function<void(Strokes&)>& change) {
    change(strokes);
    return strokes;
}

struct Case {
    std::string name;
    Strokes strokes;
    float width = 100;
    float height = 100;
    // A count without `unchanged` says how many points survive but not which ones; the tests
    // further down look at that.
    std::optional<std::size_t> points;  // nothing: the drawing is refused
    bool unchanged = false;             // the result is the input, flattened
};

TEST(NormalizeStrokes, AcceptsRefusesAndSizesDrawings) {
    // The plain valid drawing: (10, 10) at t 0 and (15, 15) at t 10, with pen_up on the second
    // point. A refused row built on it differs from it in one respect, which must then be the
    // cause.
    const auto two = line_stroke(2, 10, 10, 5, 5, 0, 10);
    // Edges count as inside: 90 + 10 lands on 100 and passes, 90 + 10.5 does not. In the row whose
    // stroke returns to its start, the points at t 0, 16 and 32 all lie at (10, 10), so thinning
    // to 16 ms would leave no movement; all six points are expected instead. Strokes of 4096
    // points reach x 2048.5, hence the canvas of 8192 in those rows.
    const std::vector<Case> cases = {
        {"two points 10 ms apart", one(two), 100, 100, 2, true},
        {"a point on the right edge", one(line_stroke(2, 90, 10, 10, 0, 0, 10)), 100, 100, 2, true},
        {"a point on the bottom edge", one(line_stroke(2, 10, 90, 0, 10, 0, 10)), 100, 100, 2,
         true},
        {"x of minus zero", with(one(two), [](Strokes& s) { s[0][0].x = -0.0F; }), 100, 100, 2,
         true},
        {"x past the edge", one(line_stroke(2, 90, 10, 10.5F, 0, 0, 10)), 100, 100, {}},
        {"negative y", with(one(two), [](Strokes& s) { s[0][0].y = -0.5F; }), 100, 100, {}},
        {"NaN x", with(one(two), [](Strokes& s) { s[0][1].x = kNaN; }), 100, 100, {}},
        {"infinite y", with(one(two), [](Strokes& s) { s[0][0].y = kInf; }), 100, 100, {}},
        {"NaN t", with(one(two), [](Strokes& s) { s[0][1].t = kNaN; }), 100, 100, {}},
        {"canvas 8192", one(two), 8192, 8192, 2, true},
        {"canvas 8192.5 wide", one(two), 8192.5F, 100, {}},
        {"canvas 8192.5 high", one(two), 100, 8192.5F, {}},
        {"canvas width 0", one(two), 0, 100, {}},
        {"canvas NaN", one(two), kNaN, 100, {}},
        {"canvas infinite", one(two), 100, kInf, {}},
        {"no strokes", Strokes{}, 100, 100, {}},
        {"64 strokes", many_strokes(64, 2, 10), 100, 100, 128, true},
        {"65 strokes", many_strokes(65, 2, 10), 100, 100, {}},
        {"8192 points", many_strokes(2, 4096, 10), 8192, 8192, 360},
        {"8193 points",
         with(many_strokes(2, 4096, 10),
              [](Strokes& s) {
                  // The old last point becomes an inner one, so its pen_up has to go. Otherwise
                  // the row would be refused for a misplaced pen_up and not for its 8193rd point.
                  s[1].back().pen_up = false;
                  s[1].push_back({s[1].back().x + 0.5F, s[1].back().y, s[1].back().t + 10, true});
              }),
         8192,
         8192,
         {}},
        {"a one-point stroke",
         with(one(two),
              [](Strokes& s) {
                  // In time order after the last t of 10, inside the canvas and with pen_up set,
                  // so only the length of the stroke can be refused.
                  s.push_back({{50, 50, 20, true}});
              }),
         100,
         100,
         {}},
        {"equal t on consecutive points",
         with(one(line_stroke(3, 10, 10, 5, 0, 0, 10)), [](Strokes& s) { s[0][1].t = 0; }), 100,
         100, 3, true},
        {"t going back inside a stroke",
         with(one(line_stroke(3, 10, 10, 5, 0, 0, 10)), [](Strokes& s) { s[0][2].t = 9.99F; }),
         100,
         100,
         {}},
        {"t going back between strokes",
         with(many_strokes(2, 2, 10), [](Strokes& s) { s[1][0].t = s[0][1].t - 0.01F; }),
         100,
         100,
         {}},
        {"t equal across a stroke boundary",
         with(many_strokes(2, 2, 10), [](Strokes& s) { s[1][0].t = s[0][1].t; }), 100, 100, 4,
         true},
        {"a negative first t", one(line_stroke(2, 10, 10, 5, 0, -1, 10)), 100, 100, {}},
        {"pen_up missing on the last point",
         with(one(two), [](Strokes& s) { s[0][1].pen_up = false; }),
         100,
         100,
         {}},
        {"pen_up on an inner point",
         with(one(line_stroke(3, 10, 10, 5, 0, 0, 10)), [](Strokes& s) { s[0][0].pen_up = true; }),
         100,
         100,
         {}},
        {"no movement in any stroke", one(line_stroke(5, 10, 10, 0, 0, 0, 10)), 100, 100, {}},
        {"movement only between strokes",
         Strokes{line_stroke(2, 10, 10, 0, 0, 0, 10), line_stroke(2, 50, 50, 0, 0, 20, 10)},
         100,
         100,
         {}},
        {"first t equal to the last t", one(line_stroke(4, 10, 10, 5, 0, 7, 0)), 100, 100, {}},
        {"points every 8 ms stay", one(line_stroke(20, 1, 1, 1, 0, 0, 8)), 100, 100, 20, true},
        {"points every 5 ms thin", one(line_stroke(21, 1, 1, 1, 0, 0, 5)), 100, 100, 6},
        {"a 15 ms stroke stays whole", one(line_stroke(16, 1, 1, 1, 0, 0, 1)), 100, 100, 16, true},
        {"a stroke back at its start keeps all points",
         one({{10, 10, 0, false},
              {11, 10, 1, false},
              {12, 10, 2, false},
              {11, 10, 3, false},
              {10, 10, 16, false},
              {10, 10, 32, true}}),
         100, 100, 6, true},
        {"360 points every 10 ms", one(line_stroke(360, 1, 1, 0.02F, 0.01F, 0, 10)), 100, 100, 360,
         true},
        {"361 points every 10 ms", one(line_stroke(361, 1, 1, 0.02F, 0.01F, 0, 10)), 100, 100, 360},
        {"361 points every 2 ms", one(line_stroke(361, 1, 1, 0.2F, 0, 0, 2)), 100, 100, 46},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied before the call, as the reference to compare the input with afterwards.
        const Strokes before = c.strokes;
        const auto result = normalize_strokes(c.strokes, c.width, c.height);
        EXPECT_TRUE(same_bits(c.strokes, before)) << "the input must not change";
        // ASSERT leaves the whole test at the first mismatch, so later rows do not run. It has to,
        // since the lines below dereference both optionals.
        ASSERT_EQ(result.has_value(), c.points.has_value());
        if (!result) continue;
        EXPECT_EQ(result->size(), *c.points);
        if (c.unchanged) {
            EXPECT_EQ(*result, flatten(c.strokes));
        }
        EXPECT_TRUE(result->back().pen_up);
    }
}

TEST(NormalizeStrokes, ThinsFastSamplingToSixteenMillisecondsAndTheLastPoint) {
    struct Thinning {
        const char* name;
        int points;
        float dt;
        std::vector<float> times;
    };
    // 0, 16, ... 704 are 45 times, and 720 makes 46, the count the table above expects for 361
    // points every 2 ms. Multiples of 16 are exact in float, so the times can be compared with ==.
    std::vector<float> every_16;
    for (float t = 0; t <= 704; t += 16) every_16.push_back(t);
    every_16.push_back(720);
    // At 5 ms the first sample at least 16 ms after t 0 is the one at 20, and the next is counted
    // from there, which gives 40 and not 32.
    const Thinning cases[] = {
        {"every 5 ms", 21, 5, {0, 20, 40, 60, 80, 100}},
        {"every 2 ms to 720", 361, 2, every_16},
    };
    for (const Thinning& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result =
            normalize_strokes(one(line_stroke(c.points, 1, 1, 0.2F, 0, 0, c.dt)), 100, 100);
        ASSERT_TRUE(result);
        std::vector<float> times;
        for (const StrokePoint& p : *result) times.push_back(p.t);
        EXPECT_EQ(times, c.times);
        for (std::size_t i = 0; i < result->size(); ++i) {
            // Dropping points must neither lose the end mark nor leave one inside the stroke.
            EXPECT_EQ((*result)[i].pen_up, i + 1 == result->size());
        }
    }
}

// On a straight line no point deviates more than another, so deviation cannot choose what to keep.
// Samples 10 ms apart are not thinned by time, so the drop from 400 to 360 comes from the point
// limit alone.
TEST(NormalizeStrokes, SplitsAStraightStrokeAtPathLengthMiddles) {
    const auto stroke = line_stroke(400, 1, 1, 0.2F, 0, 0, 10);
    const auto result = normalize_strokes(one(stroke), 100, 100);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 360U);
    EXPECT_EQ(result->front(), stroke.front());
    EXPECT_EQ(result->back(), stroke.back());
    // Halving every segment at its middle leaves no gap of more than one dropped point.
    for (std::size_t i = 1; i < result->size(); ++i) {
        // Time counts the original steps here: 10 ms is one step, 20 ms means one point was
        // dropped. The 399 steps spread over 359 gaps, which makes 40 gaps of 2 and 319 of 1.
        const float gap = ((*result)[i].t - (*result)[i - 1].t) / 10.0F;
        EXPECT_TRUE(gap == 1.0F || gap == 2.0F) << "gap " << gap << " before point " << i;
    }
}

TEST(NormalizeStrokes, KeepsTheCornerOfABentStroke) {
    // 250 points right, then 250 points down: the corner deviates most.
    auto stroke = line_stroke(250, 1, 1, 0.3F, 0, 0, 10);
    // The two halves become one stroke, and only its last point may carry pen_up.
    stroke.back().pen_up = false;
    // Starts one step of 0.3 below the corner and 10 ms after its t of 2490, so the joined stroke
    // is evenly sampled and only its shape stands out at the bend.
    const auto down = line_stroke(250, stroke.back().x, 1.3F, 0, 0.3F, 2500, 10);
    stroke.insert(stroke.end(), down.begin(), down.end());
    const auto result = normalize_strokes(one(stroke), 200, 200);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->size(), 360U);
    // Index 249 is the last point of the first half, the corner itself. The search is by equality,
    // so an interpolated point close to it would not do.
    EXPECT_NE(std::find(result->begin(), result->end(), stroke[249]), result->end());
}

TEST(NormalizeStrokes, SimplifiesTwoStrokesKeepingTheirEnds) {
    // The second stroke starts at t 2000, after the first ends at 1990. Together they have 400
    // points, so the limit of 360 applies to the drawing and not to each stroke, which would pass
    // at 200.
    const Strokes strokes{line_stroke(200, 1, 1, 0.2F, 0.1F, 0, 10),
                          line_stroke(200, 1, 50, 0.2F, -0.1F, 2000, 10)};
    const auto result = normalize_strokes(strokes, 100, 100);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 360U);
    // How the 360 points are shared between the strokes is left open: the first end is looked up,
    // and only the second has a fixed place, the last index.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < result->size(); ++i) {
        if ((*result)[i].pen_up) ends.push_back(i);
    }
    ASSERT_EQ(ends.size(), 2U);
    EXPECT_EQ(ends[1], 359U);
    EXPECT_EQ(result->front(), strokes[0].front());
    EXPECT_EQ((*result)[ends[0]], strokes[0].back());
    // The point after the first pen_up must be the second stroke's own start, so neither side of
    // the boundary may be dropped.
    EXPECT_EQ((*result)[ends[0] + 1], strokes[1].front());
    EXPECT_EQ(result->back(), strokes[1].back());
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
