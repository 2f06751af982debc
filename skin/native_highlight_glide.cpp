/*
 * Turns a change of highlighted candidate into a short glide and draws the moving shape. `advance`
 * compares the incoming frame and layout with the stored ones, updates the motion where they
 * differ, and evaluates it for `now`. The motion is a curve from `from` to `to` with a starting
 * velocity, so an interrupted glide can turn without a jump in speed. The resulting Pose carries
 * the current rectangle, the clip band and bounded velocities, from which `draw_glide_highlight`
 * builds the deformed outline.
 */
#include "skin/native_highlight_glide.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <variant>

#include "skin/candidate_op_drawing.h"

namespace Tesselink::Linux {
namespace {

constexpr double kNanosPerMilli = 1'000'000;
constexpr std::int64_t kFirstStep = 160;
constexpr std::int64_t kRedirectedStep = 120;
constexpr int kMostExponentSteps = 62;

bool same_regions(const std::vector<UI::CandidateRegion>& a,
                  const std::vector<UI::CandidateRegion>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.rect == y.rect && x.kind == y.kind && x.value == y.value;
    });
}

struct Motion {
    NativeHighlightGlide::Pair position;
    NativeHighlightGlide::Pair velocity;
    bool running = false;
};

// Position at fraction t of the duration, with its time derivative in `velocity`. The smoothstep
// `e` carries a to b, and the added term starts with slope v and dies out. So t = 0 gives a and v,
// and t = 1 gives b at rest, as p is at least 2. With v = 0 and t = 0.5, `e` is 0.5, which is
// halfway.
double component(double a, double b, double v, double p, double t, double duration,
                 double& velocity) {
    const double e = (3 - 2 * t) * t * t;
    const double u = 1 - t;
    velocity = (b - a) * 6 * t * u / duration + (std::pow(u, p) - p * t * std::pow(u, p - 1)) * v;
    return a + e * (b - a) + t * duration * v * std::pow(u, p);
}

Motion motion_at(const NativeHighlightGlide& g, std::int64_t now) {
    Motion m;
    // A duration of 0 ends here at its own start time, before the division by `d` below.
    if (double(now) >= double(g.start_time) + double(g.duration) * kNanosPerMilli) {
        m.position = g.to;
        return m;
    }
    const double d = double(g.duration);
    const double t = std::clamp(double(now - g.start_time) / kNanosPerMilli / d, 0.0, 1.0);
    m.position.centre = component(g.from.centre, g.to.centre, g.start_velocity.centre,
                                  g.exponents.centre, t, d, m.velocity.centre);
    m.position.width = component(g.from.width, g.to.width, g.start_velocity.width,
                                 g.exponents.width, t, d, m.velocity.width);
    m.running = true;
    return m;
}

// The smallest damping exponent that keeps the start velocity's overshoot
// within `threshold`.
double exponent(double velocity, double duration, double threshold) {
    double p = 2;
    for (int i = 0; i < kMostExponentSteps; ++i) {
        // t * (1 - t)^p peaks at t = 1 / (p + 1), so the left side is the largest distance the
        // start velocity can add. For velocity 0.5, duration 120 and threshold 8, p = 2 gives
        // about 8.9 and p = 3 about 6.3, so 3 is returned. The step cap holds p to at most 64.
        if (!(std::abs(velocity) * duration * std::pow(p / (p + 1), p) / (p + 1) > threshold)) {
            break;
        }
        p += 1;
    }
    return p;
}

}  // namespace

void NativeHighlightGlide::clear() {
    *this = NativeHighlightGlide{};
}

NativeHighlightGlide::Pose NativeHighlightGlide::advance(const UI::CandidateFrame& next,
                                                         const UI::CandidateLayout& layout,
                                                         std::int64_t now,
                                                         const CandidateAnchor& next_anchor) {
    const UI::CandidateRoundRect* sel = nullptr;
    if (layout.has_highlight && layout.highlight_op < layout.draw_ops.size()) {
        sel = std::get_if<UI::CandidateRoundRect>(&layout.draw_ops[layout.highlight_op]);
    }
    if (sel == nullptr || layout.candidate_rects.empty()) {
        if (has_state) clear();
        return {};
    }
    const std::int32_t highlight = next.highlighted;
    const double s = layout.scale;
    const std::array<float, 4> new_band{
        float((layout.left + layout.candidate_rects.front().left) / s), sel->y0,
        float((layout.left + layout.candidate_rects.back().right) / s), sel->y1};
    const Pair target{sel->x0 + 0.5 * (double(sel->x1) - sel->x0), double(sel->x1) - sel->x0};
    const double h = double(sel->y1) - sel->y0;

    bool same = false;
    if (has_state) {
        // Overwritten first so that `frame == next` ignores a moved highlight; last_highlight
        // still holds the old one. The comparison also leaves out the anchor's last word, so a new
        // revision there does not reset the glide.
        frame.highlighted = highlight;
        same = frame == next &&
               std::equal(anchor.begin(), anchor.begin() + 6, next_anchor.begin()) &&
               candidate_rects == layout.candidate_rects && first_index == layout.first_index &&
               previous_page_rect == layout.previous_page_rect &&
               next_page_rect == layout.next_page_rect && hint_rect == layout.hint_rect &&
               same_regions(regions, layout.regions) && scale == layout.scale &&
               width == layout.width && height == layout.height;
    }
    if (!(same && highlight == last_highlight)) {
        // Evaluated before from, to and start_time are overwritten, since a redirected glide
        // starts from this position and velocity.
        const Motion current = has_state ? motion_at(*this, now) : Motion{target, {}, false};
        const bool same_row = sel->y0 == band[1] && sel->y1 == band[3];
        if (same && std::abs(std::int64_t(highlight) - last_highlight) == 1 && same_row) {
            // The gap between the edges may be at most three row heights, measured from both the
            // old target and the current position. With widths 40 and 60 and height 20, centres up
            // to 110 apart still glide.
            const bool near =
                std::abs(target.centre - to.centre) <= (to.width + target.width) / 2 + 3 * h &&
                std::abs(target.centre - current.position.centre) <=
                    (current.position.width + target.width) / 2 + 3 * h;
            if (near) {
                from = current.position;
                start_velocity = current.running ? current.velocity : Pair{};
                duration = current.running ? kRedirectedStep : kFirstStep;
            } else {
                from = target;
                start_velocity = {};
                duration = 0;
            }
            to = target;
        } else {
            frame = next;
            anchor = next_anchor;
            anchor[6] = 0;
            candidate_rects = layout.candidate_rects;
            first_index = layout.first_index;
            previous_page_rect = layout.previous_page_rect;
            next_page_rect = layout.next_page_rect;
            hint_rect = layout.hint_rect;
            regions = layout.regions;
            scale = layout.scale;
            width = layout.width;
            height = layout.height;
            has_state = true;
            from = to = target;
            start_velocity = {};
            duration = 0;
        }
        band = new_band;
        last_highlight = highlight;
        start_time = now;
        // Free space ahead of the leading edge in the direction of travel. The carried velocity
        // may push the centre by this much or half the row height, whichever is less, but the
        // limit stays at least 0.5 even if the room is negative.
        const double room = start_velocity.centre < 0 ? (from.centre - 0.5 * from.width) - band[0]
                                                      : band[2] - (from.centre + 0.5 * from.width);
        exponents.centre = exponent(start_velocity.centre, double(duration),
                                    std::max(0.5, std::min(room, 0.5 * h)));
        exponents.width = exponent(start_velocity.width, double(duration), std::max(0.5, 0.18 * h));
    }

    const Motion m = motion_at(*this, now);
    if (!m.running) return {};
    Pose pose;
    const double half = m.position.width > 1 ? 0.5 * m.position.width : 0.5;
    pose.rect = {float(m.position.centre - half), sel->y0, float(m.position.centre + half),
                 sel->y1};
    pose.band = band;
    const double row = h > 1 ? h : 1;
    // Velocities are taken relative to the row height, then squeezed into -1..1 with their sign
    // kept. A centre velocity of 0.5 in a row 28 high gives c = 1 and about 0.71.
    const double c = m.velocity.centre * 56 / row;
    const double k = m.velocity.width * 30 / row;
    pose.centre_velocity = c / std::hypot(1.0, c);
    pose.width_velocity = k / std::hypot(1.0, k);
    pose.gliding = true;
    return pose;
}

void draw_glide_highlight(cairo_t* cr, const NativeHighlightGlide::Pose& pose,
                          const UI::CandidateRoundRect& highlight) {
    const double x0 = pose.rect[0], y0 = pose.rect[1], x1 = pose.rect[2], y1 = pose.rect[3];
    const double w = x1 - x0;
    const double h = y1 - y0;
    const double b = pose.centre_velocity;
    const double a = pose.width_velocity;
    // Wide highlights deform less: 120 by 20 gives 0.5, while a width of up to three heights gives
    // 1.
    const double q = std::min(3 * h / w, 1.0);
    const double s = std::min(0.2 * std::abs(a) + std::abs(b), 1.0) * q;

    cairo_save(cr);
    cairo_rectangle(cr, pose.band[0], pose.band[1], double(pose.band[2]) - pose.band[0],
                    double(pose.band[3]) - pose.band[1]);
    cairo_clip(cr);
    // Near rest the plain rounded rectangle is drawn at the glide's position, still clipped to the
    // band.
    if (!(s >= 0.001)) {
        UI::CandidateRoundRect at = highlight;
        at.x0 = pose.rect[0];
        at.y0 = pose.rect[1];
        at.x1 = pose.rect[2];
        at.y1 = pose.rect[3];
        draw_round_rect(cr, at);
        cairo_restore(cr);
        return;
    }
    // The body trails its travel: a positive b shifts the centre to the left.
    const double centre = 0.5 * (x0 + x1) - (0.22 * b + 0.05 * a) * h;
    const double half = 0.5 * w;
    const double grow = 0.15 * h * s;
    const double left = centre - half - grow;
    const double right = centre + half + grow;
    const double radius = highlight.radius;
    // Blends from the layout's radius at s = 0 to 3/7 of the height at s = 1. The skew below takes
    // from one end what it gives the other, so rl + rr stays 2r and the cap at half the width
    // keeps the ends from overlapping.
    const double r = std::min((3 * h / 7 - radius) * s + radius, 0.5 * (right - left));
    const double skew = 0.24 * r * b * q;
    const double rl = std::max(r - skew, 0.0);
    const double rr = std::max(r + skew, 0.0);
    const double d = 0.1 * h * s;
    const double top = y0 + d;
    const double bottom = y1 - d;
    const double mid = 0.5 * (top + bottom);
    constexpr double k = 0.55228475;
    constexpr double k1 = 0.44771525;

    cairo_new_path(cr);
    cairo_move_to(cr, left + rl, top);
    cairo_line_to(cr, right - rr, top);
    // Each end is a half ellipse over the full height, built from two Bézier quarters with the
    // usual circle constant k; k1 is 1 - k.
    cairo_curve_to(cr, right - k1 * rr, top, right, mid - k * (mid - top), right, mid);
    cairo_curve_to(cr, right, mid + k * (bottom - mid), right - k1 * rr, bottom, right - rr,
                   bottom);
    cairo_line_to(cr, left + rl, bottom);
    cairo_curve_to(cr, left + k1 * rl, bottom, left, mid + k * (bottom - mid), left, mid);
    cairo_curve_to(cr, left, mid - k * (mid - top), left + k1 * rl, top, left + rl, top);
    cairo_close_path(cr);
    set_source_argb(cr, highlight.fill);
    // The path is kept because the gradient stroke follows the same outline.
    cairo_fill_preserve(cr);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(centre + h * b, top, centre, bottom);
    cairo_pattern_add_color_stop_rgba(gradient, 0, 1, 1, 1, 0.75 * s);
    cairo_pattern_add_color_stop_rgba(gradient, 1, 0, 0, 0, 0.24 * s);
    cairo_set_source(cr, gradient);
    cairo_stroke(cr);
    cairo_pattern_destroy(gradient);
    cairo_restore(cr);
}

}  // namespace Tesselink::Linux
