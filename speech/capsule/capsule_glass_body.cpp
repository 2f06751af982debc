// The glass look's body: a translucent (or, without a compositor, opaque) pill
// that opens from a dot, glows with the microphone level, and carries the
// microphone, the elapsed time and a stop mark.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>

#include "skin/candidate_op_drawing.h"
#include "speech/capsule/native_speech_desktop_state.h"

namespace Tesselink::Linux::Asr {
namespace {

constexpr double kPi = std::numbers::pi;

struct Rgba {
    double r, g, b, a;
};

// Each body gradient exists twice, opaque and translucent. The remaining colours are packed with
// alpha in the top byte.
struct GlassColours {
    Rgba top, bottom, top_translucent, bottom_translucent;
    std::uint32_t outline, ink, accent, stop_circle;
};

constexpr GlassColours kLight{
    {1, 1, 1, 1}, {0.89, 0.93, 0.97, 1}, {1, 1, 1, 0.29}, {0.89, 0.93, 0.97, 0.16},
    0xC8FFFFFFu,  0xFF172B42u,           0xFFD95C62u,     0x6AFFFFFFu};
constexpr GlassColours kDark{{0.2, 0.22, 0.25, 1},
                             {0.09, 0.11, 0.15, 1},
                             {0.2, 0.22, 0.25, 0.29},
                             {0.09, 0.11, 0.15, 0.16},
                             0x90D7E7FAu,
                             0xFFF4F8FFu,
                             0xFFF08488u,
                             0x31FFFFFFu};
constexpr Rgba kLeftGlow{0.94, 0.25, 0.53, 1};
constexpr Rgba kRightGlow{0.24, 0.61, 1.0, 1};

// Pairs of microphone level and display level, joined by straight lines. The levels must rise
// strictly, because the lookup divides by the distance between neighbours.
constexpr std::array<std::pair<double, double>, 5> kLevelMap = {
    {{0.003, 0}, {0.015, 0.32}, {0.06, 0.65}, {0.14, 0.82}, {0.4, 1.0}}};

// Eases from 0 to 1 with no slope at either end; 0.5 stays 0.5. Meant for z within 0 to 1, which
// callers check first.
double smoothstep(double z) {
    return (3 - 2 * z) * z * z;
}

// Interpolates in the table: 0.0375 lies halfway between 0.015 and 0.06, so it gives 0.32 + 0.33 ×
// 0.5 = 0.485. NaN and both infinities count as silence.
double display_level(float level) {
    const double x = level;
    if (!std::isfinite(x) || x <= kLevelMap.front().first) return 0;
    if (x >= kLevelMap.back().first) return 1;
    for (std::size_t i = 1; i < kLevelMap.size(); ++i) {
        const auto [x1, y1] = kLevelMap[i];
        if (x <= x1) {
            const auto [x0, y0] = kLevelMap[i - 1];
            return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
        }
    }
    return 1;
}

// Exponential smoothing that does not depend on the frame rate: after one time constant about 63%
// of the gap is closed, and dt = 0 changes nothing. The snap at the end lets the value reach its
// target exactly instead of creeping towards it.
double approach(double old, double target, double dt, double rise, double fall) {
    const double tau = target > old ? rise : fall;
    const double next = old + (target - old) * (1 - std::exp(-dt / tau));
    return std::abs(next - target) < 0.0001 ? target : next;
}

void paint_glow(cairo_t* cr, double cx, double bottom, double w, double h, const Rgba& colour,
                double g) {
    cairo_save(cr);
    cairo_translate(cr, cx, bottom);
    cairo_scale(cr, w * 0.5, h * 0.9);
    cairo_pattern_t* glow = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    cairo_pattern_add_color_stop_rgba(glow, 0, colour.r, colour.g, colour.b, 0.48 * g);
    cairo_pattern_add_color_stop_rgba(glow, 1, colour.r, colour.g, colour.b, 0);
    cairo_set_source(cr, glow);
    cairo_paint(cr);
    cairo_pattern_destroy(glow);
    cairo_restore(cr);
}

}  // namespace

// Advances the level meters and the timer as it draws, so it has to run once per frame. Phases 0
// and 1 play the opening; any other phase starts from the full 184 × 48 pill.
CapsuleRect NativeSpeechDesktop::State::paint_glass_body(cairo_t* cr, std::int32_t width,
                                                         std::int32_t top) {
    const std::int64_t now = timeline_now();
    const auto phase = static_cast<std::int32_t>(presentation.snapshot.phase);
    const bool listening = phase == 1;
    double w = 184;
    double h = 48;
    double p = 1;
    if (phase == 0 || listening) {
        // Zero means not started, so only the first listening frame sets the start of the timer.
        if (listening && listening_started_at == 0) listening_started_at = now;
        const double t = double(now - intro_started_at) / 1e9;
        if (t <= 0) {
            p = 0;
            w = h = 27;
        } else if (t < 0.9) {
            // Two straight stretches: the first 0.16 s bring p to 0.06, the next 0.74 s bring it
            // to 1. At t = 0.53, p is 0.37 × 0.94 / 0.74 + 0.06 = 0.53. The values m, e, u and q
            // are the progress of overlapping parts of the motion and may lie outside 0 to 1.
            p = t <= 0.16 ? t * 0.06 / 0.16 : (t - 0.16) * 0.94 / 0.74 + 0.06;
            const double m = (p - 0.06) / 0.58, e = (p - 0.48) / 0.52, u = (p - 0.04) * 2,
                         q = (p - 0.06) / 0.12;
            double base = 26;
            double wobble = 0;
            if (m > 1) {
                base = 184;
            } else if (m >= 0) {
                // At p = 0.35, m is 0.5, so the base width is 158 × 0.5 + 26 = 105 and the wobble
                // peaks, making the body 3.8 lower.
                base = 158 * smoothstep(m) + 26;
                wobble = 3.8 * std::sin(kPi * smoothstep(m));
            }
            // The last part swings the width past its goal and back with fading strength, ending
            // at exactly zero when e is 1, so the body does not jump into its final size.
            if (e >= 0 && e <= 1)
                base += 5 * std::sin(2 * kPi * smoothstep(e)) * (1 - smoothstep(e));
            h = (u < 0 ? 27 : u > 1 ? 48 : 21 * smoothstep(u) + 27) - wobble;
            // Until p reaches 0.06 the width equals the height, which gives a round dot. From
            // there to 0.18 it blends into the base width without a step.
            w = q < 0 ? h : q > 1 ? base : base + (h - base) * (1 - smoothstep(q));
        }
    }
    // The first frame has no predecessor and counts as 16 ms.
    const double dt = last_paint_at == 0 ? 0.016 : double(now - last_paint_at) / 1e9;
    last_paint_at = now;
    const double r = h / 2;
    const double x = (width - w) / 2;
    // A body that is still small stays centred in the 48 pixel row: a height of 27 starts 10.5
    // below top.
    const double y = top + (48 - h) / 2;

    if (listening) {
        const double target = display_level(presentation.snapshot.level);
        // A long pause between frames counts as at most 50 ms and a negative gap as none, so the
        // meters never leap.
        const double step = std::clamp(dt, 0.0, 0.05);
        // The fast value drives the bar in the microphone, the slow one the glow. Both rise
        // quicker than they fall.
        level_fast = approach(level_fast, target, step, 0.03, 0.12);
        level_slow = approach(level_slow, target, step, 0.08, 0.28);
    } else {
        level_fast = level_slow = 0;
    }

    const GlassColours& colours = skin.dark ? kDark : kLight;
    // Without both alpha and blur behind the window, the opaque gradient is used so the contents
    // stay readable.
    const bool translucent = argb && blur_supported;
    cairo_save(cr);
    rounded_rectangle(cr, x, y, w, h, r);
    cairo_clip(cr);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, y, 0, y + h);
    const Rgba& upper = translucent ? colours.top_translucent : colours.top;
    const Rgba& lower = translucent ? colours.bottom_translucent : colours.bottom;
    cairo_pattern_add_color_stop_rgba(body, 0, upper.r, upper.g, upper.b, upper.a);
    cairo_pattern_add_color_stop_rgba(body, 1, lower.r, lower.g, lower.b, lower.a);
    cairo_set_source(cr, body);
    cairo_paint(cr);
    cairo_pattern_destroy(body);
    // Full glow is reached at display level 0.82, which the table assigns to a microphone level of
    // 0.14.
    double g = level_slow / 0.82;
    if (g >= 0) {
        g = std::min(g, 1.0);
        if (g > 0.002) {
            paint_glow(cr, x + 0.31 * w, y + h, w, h, kLeftGlow, g);
            paint_glow(cr, x + 0.72 * w, y + h, w, h, kRightGlow, g);
        }
    }
    // Ends the clip to the pill; the outline and the contents are drawn without it.
    cairo_restore(cr);

    set_source_argb(cr, colours.outline);
    cairo_set_line_width(cr, 1);
    // The half pixel inset centres the one pixel stroke on pixel middles when the body lies on
    // whole coordinates, which keeps the line sharp.
    rounded_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1, r - 0.5);
    cairo_stroke(cr);

    // The contents wait until the opening is about 0.52 s old and the pill is wide enough to hold
    // them.
    if (p >= 0.52) {
        const double cx = x + 28;
        const double cy = y + r;
        set_source_argb(cr, colours.ink);
        rounded_rectangle(cr, cx - 4, cy - 11, 8, 14, 4);
        cairo_fill(cr);
        cairo_set_line_width(cr, 1.5);
        cairo_new_sub_path(cr);
        // With y growing downwards, the arc from 0 to π is the lower half of the circle, the
        // cradle under the microphone.
        cairo_arc(cr, cx, cy - 1.5, 7, 0, kPi);
        cairo_stroke(cr);
        cairo_move_to(cr, cx, cy + 5.5);
        cairo_line_to(cr, cx, cy + 10);
        cairo_stroke(cr);

        const double v = level_fast / 0.82;
        if (v >= 0) {
            const double bar = v > 1 ? 9 : 9 * v;
            if (bar > 0) {
                set_source_argb(cr, colours.accent);
                // The bar grows upwards from a fixed foot at cy + 1; at full height its top is at
                // cy - 8.
                cairo_rectangle(cr, cx - 2, cy + 1 - bar, 4, bar);
                cairo_fill(cr);
            }
        }

        std::int64_t elapsed = 0;
        if (listening_started_at != 0) {
            // After listening ends, the time stays at the last listening frame that drew the
            // contents. A span of 65.9 s is cut to 65 and shown as 01:05; minutes run on past 59,
            // so an hour reads 60:00. A negative span becomes 0.
            elapsed = ((listening ? now : timer_frozen_at) - listening_started_at) / 1000000000;
            elapsed = std::max<std::int64_t>(elapsed, 0);
        }
        if (listening) timer_frozen_at = now;
        char counter[32] = "";
        // In phase 2 the text stays empty, and so does the counter recorded below.
        if (phase != 2) {
            std::snprintf(counter, sizeof counter, "%02lld:%02lld",
                          static_cast<long long>(elapsed / 60),
                          static_cast<long long>(elapsed % 60));
        }
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("Sans 13");
        pango_layout_set_font_description(layout, font);
        // The layout keeps its own copy of the description, so this one can go at once.
        pango_font_description_free(font);
        pango_layout_set_text(layout, counter, -1);
        int tw = 0;
        int th = 0;
        pango_layout_get_pixel_size(layout, &tw, &th);
        set_source_argb(cr, colours.ink);
        cairo_move_to(cr, width * 0.5 - tw * 0.5, cy - th * 0.5);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
        counts.counter = counter;

        // The square shares the circle's centre, 24 from the right edge. Other phases show no stop
        // mark.
        if (phase == 0 || listening) {
            set_source_argb(cr, colours.stop_circle);
            cairo_new_sub_path(cr);
            cairo_arc(cr, x + w - 24, cy, 17, 0, 2 * kPi);
            cairo_fill(cr);
            set_source_argb(cr, colours.accent);
            rounded_rectangle(cr, x + w - 30, cy - 6, 12, 12, 3);
            cairo_fill(cr);
        }
    }
    // No time is drawn this early in the opening, so none may be reported.
    if (p < 0.52) counts.counter.clear();
    return {std::int32_t(std::lround(x)), std::int32_t(std::lround(y)),
            std::int32_t(std::lround(w)), std::int32_t(std::lround(h))};
}

}  // namespace Tesselink::Linux::Asr
