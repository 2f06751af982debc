/*
 * Turns raw pen strokes into a list of at most a fixed number of points for the recogniser, or
 * nothing if the drawing breaks a rule. `normalize_strokes` validates first, then thins densely
 * sampled strokes by time, and only if too many points remain lets `Simplifier` choose which to
 * keep. The later stages rely on the validation: at least two points per stroke, finite
 * coordinates and times that never run backwards. `Drawing` carries the flat points and stroke
 * boundaries between the stages.
 */
#include "panels/handwriting/stroke_normalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>

namespace Tesselink::Linux::Handwriting {
namespace {

// Thinning applies to the whole drawing, and only when its median time step is below this.
constexpr float kThinBelowMedianMs = 8.0F;
constexpr float kThinSpacingMs = 16.0F;
// Share of the path length: a stretch 100 long counts as straight while no point strays more than
// 3 from its chord.
constexpr double kStraightness = 0.03;
// Makes bends outrank length: a deviation of 2 adds as much priority as 16 of path.
constexpr double kDeviationWeight = 8.0;

bool canvas_side_usable(float side) {
    return std::isfinite(side) && side > 0.0F && side <= kMaxCanvasSide;
}

// Limits are checked before any point is read, so an oversized drawing is turned down cheaply.
bool drawing_valid(std::span<const std::vector<StrokePoint>> strokes, float width, float height) {
    if (!canvas_side_usable(width) || !canvas_side_usable(height)) return false;
    if (strokes.empty() || strokes.size() > kMaxStrokes) return false;
    std::uint64_t total = 0;
    for (const auto& stroke : strokes) {
        // `Simplifier` counts the first and last point of a stroke as two, so a single-point
        // stroke can't pass.
        if (stroke.size() < 2) return false;
        total += stroke.size();
        if (total > kMaxInkPoints) return false;
    }
    float previous_t = 0.0F;
    bool moves = false;
    for (const auto& stroke : strokes) {
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            const StrokePoint& p = stroke[i];
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.t)) return false;
            if (!(p.x >= 0.0F && p.x <= width && p.y >= 0.0F && p.y <= height)) return false;
            // `previous_t` carries over between strokes and starts at zero, so negative times and
            // strokes out of order are rejected too.
            if (p.t < previous_t) return false;
            previous_t = p.t;
            // Exactly the last point of a stroke must be marked as pen up.
            if (p.pen_up != (i + 1 == stroke.size())) return false;
            // Only movement inside a stroke counts; motionless strokes at different places are not
            // enough.
            if (i > 0 && (p.x != stroke[i - 1].x || p.y != stroke[i - 1].y)) moves = true;
        }
    }
    return moves && strokes.back().back().t > strokes.front().front().t;
}

// The upper median of the positive time steps inside strokes, if there is one.
std::optional<float> median_step(std::span<const std::vector<StrokePoint>> strokes) {
    std::vector<float> steps;
    for (const auto& stroke : strokes) {
        for (std::size_t i = 1; i < stroke.size(); ++i) {
            // Pauses between strokes are left out, and repeated timestamps are skipped so that
            // they don't pull the median to zero.
            const float step = stroke[i].t - stroke[i - 1].t;
            if (step > 0.0F) steps.push_back(step);
        }
    }
    if (steps.empty()) return std::nullopt;
    // For steps 4, 10, 12 and 20 the index is 2, which gives 12. `nth_element` puts that value in
    // place without a full sort.
    const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    return *middle;
}

// The drawing after rate normalisation, flat, with the start of every stroke.
struct Drawing {
    std::vector<StrokePoint> points;
    std::vector<std::size_t> starts;  // one per stroke, then the end

    [[nodiscard]] std::size_t stroke_count() const { return starts.size() - 1; }
};

// Keeps the first and last point and, between them, points at least 16 ms after the last one kept.
// Samples 5 ms apart at 0, 5, 10 and so on keep 0, 20, 40.
void append_thinned(const std::vector<StrokePoint>& stroke, Drawing& drawing) {
    // Marks where this stroke begins, so that thinning can be undone without touching earlier
    // strokes.
    const std::size_t first = drawing.points.size();
    // A stroke this brief could keep only its two ends, so it is copied whole.
    if (stroke.back().t - stroke.front().t < kThinSpacingMs) {
        drawing.points.insert(drawing.points.end(), stroke.begin(), stroke.end());
        return;
    }
    drawing.points.push_back(stroke.front());
    float kept_t = stroke.front().t;
    bool moved = false;
    // Stops before the last point, which is added separately whatever its spacing; the final gap
    // may therefore be under 16 ms.
    for (std::size_t i = 1; i + 1 < stroke.size(); ++i) {
        if (stroke[i].t - kept_t >= kThinSpacingMs) {
            drawing.points.push_back(stroke[i]);
            kept_t = stroke[i].t;
            moved = moved || stroke[i].x != stroke.front().x || stroke[i].y != stroke.front().y;
        }
    }
    drawing.points.push_back(stroke.back());
    moved = moved || stroke.back().x != stroke.front().x || stroke.back().y != stroke.front().y;
    if (!moved) {
        // Thinning would leave the stroke as one dot: keep its real shape.
        drawing.points.resize(first);
        drawing.points.insert(drawing.points.end(), stroke.begin(), stroke.end());
    }
}

// Without a positive time step there is no median, and the strokes are copied unthinned.
Drawing rate_normalized(std::span<const std::vector<StrokePoint>> strokes) {
    Drawing drawing;
    std::size_t total = 0;
    for (const auto& stroke : strokes) total += stroke.size();
    drawing.points.reserve(total);
    drawing.starts.reserve(strokes.size() + 1);
    const std::optional<float> median = median_step(strokes);
    const bool thin = median && *median < kThinBelowMedianMs;
    for (const auto& stroke : strokes) {
        drawing.starts.push_back(drawing.points.size());
        if (thin) {
            append_thinned(stroke, drawing);
        } else {
            drawing.points.insert(drawing.points.end(), stroke.begin(), stroke.end());
        }
    }
    // The closing entry lets stroke i be read as `starts[i]` up to `starts[i + 1]`, the last one
    // included.
    drawing.starts.push_back(drawing.points.size());
    return drawing;
}

// A stretch between two kept points, `s` and `e`; `split` lies strictly between them and is the
// point to keep next.
struct Segment {
    double priority = 0;
    std::uint32_t stroke = 0;
    std::uint32_t s = 0;  // indices inside the flat point list
    std::uint32_t e = 0;
    std::uint32_t split = 0;
};

// True when a comes out of the queue after b.
struct LaterSegment {
    bool operator()(const Segment& a, const Segment& b) const {
        if (a.priority != b.priority) return a.priority < b.priority;
        if (a.stroke != b.stroke) return a.stroke > b.stroke;
        if (a.s != b.s) return a.s > b.s;
        if (a.e != b.e) return a.e > b.e;
        return a.split > b.split;
    }
};

// Starts from the stroke ends and keeps adding the most useful remaining point until the limit is
// reached, so detail goes to long or bent stretches anywhere in the drawing.
class Simplifier {
public:
    explicit Simplifier(const Drawing& drawing)
        : drawing_(drawing), length_(drawing.points.size()), kept_(drawing.points.size()) {
        for (std::size_t stroke = 0; stroke < drawing.stroke_count(); ++stroke) {
            const std::size_t begin = drawing.starts[stroke];
            const std::size_t end = drawing.starts[stroke + 1];
            // Restarts at zero for each stroke, so the jump between strokes never counts as path.
            length_[begin] = 0.0;
            for (std::size_t k = begin + 1; k < end; ++k) {
                length_[k] = length_[k - 1] + distance(k - 1, k);
            }
        }
    }

    std::vector<StrokePoint> run() {
        std::size_t kept = 0;
        for (std::size_t stroke = 0; stroke < drawing_.stroke_count(); ++stroke) {
            const std::size_t begin = drawing_.starts[stroke];
            const std::size_t last = drawing_.starts[stroke + 1] - 1;
            kept_[begin] = true;
            kept_[last] = true;
            kept += 2;
            push(stroke, begin, last);
        }
        // Each pass keeps exactly one new point, since `split` is never an end of its segment. The
        // two halves share it and compete with all other segments.
        while (kept < kMaxRecognizerPoints && !queue_.empty()) {
            const Segment segment = queue_.top();
            queue_.pop();
            kept_[segment.split] = true;
            ++kept;
            push(segment.stroke, segment.s, segment.split);
            push(segment.stroke, segment.split, segment.e);
        }
        std::vector<StrokePoint> result;
        result.reserve(kept);
        for (std::size_t stroke = 0; stroke < drawing_.stroke_count(); ++stroke) {
            const std::size_t end = drawing_.starts[stroke + 1];
            // Walking the flat list restores drawing order, whatever order the points were chosen
            // in.
            for (std::size_t k = drawing_.starts[stroke]; k < end; ++k) {
                if (!kept_[k]) continue;
                StrokePoint point = drawing_.points[k];
                point.pen_up = k + 1 == end;
                result.push_back(point);
            }
        }
        return result;
    }

private:
    [[nodiscard]] double distance(std::size_t a, std::size_t b) const {
        const auto& p = drawing_.points;
        return std::hypot(static_cast<double>(p[b].x) - p[a].x,
                          static_cast<double>(p[b].y) - p[a].y);
    }

    void push(std::size_t stroke, std::size_t s, std::size_t e) {
        // Neighbouring points have nothing between them to keep, so the segment is not queued.
        if (e - s < 2) return;
        const auto& p = drawing_.points;
        const double sx = p[s].x;
        const double sy = p[s].y;
        const double ex = static_cast<double>(p[e].x) - sx;
        const double ey = static_cast<double>(p[e].y) - sy;
        const double chord = std::hypot(ex, ey);
        // Below any real deviation, so the first inner point is taken even when it lies exactly on
        // the chord.
        double largest = -1.0;
        std::size_t split = s + 1;
        for (std::size_t k = s + 1; k < e; ++k) {
            const double kx = static_cast<double>(p[k].x) - sx;
            const double ky = static_cast<double>(p[k].y) - sy;
            // Distance from the chord's line by cross product. When both ends coincide, as in a
            // closed loop, there is no line, and the distance from the start is used.
            const double deviation =
                chord == 0.0 ? std::hypot(kx, ky) : std::abs(ky * ex - kx * ey) / chord;
            if (deviation > largest) {
                largest = deviation;
                split = k;
            }
        }
        const double path = length_[e] - length_[s];
        // On a nearly straight stretch the farthest point means little, so the one nearest half
        // the path is taken. With lengths 0, 2, 7 and 10 the middle is 5, and the point at 7 wins.
        if (largest <= kStraightness * path) {
            const double middle = (length_[s] + length_[e]) / 2.0;
            double nearest = -1.0;
            for (std::size_t k = s + 1; k < e; ++k) {
                const double gap = std::abs(length_[k] - middle);
                if (nearest < 0.0 || gap < nearest) {
                    nearest = gap;
                    split = k;
                }
            }
        }
        // For (0,0), (4,3), (8,0) the path is 10 and the deviation 3, above the limit of 0.3, so
        // the priority is 10 + 8 * 3 = 34. A motionless stretch scores 0 and comes last.
        queue_.push({path + kDeviationWeight * largest, static_cast<std::uint32_t>(stroke),
                     static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e),
                     static_cast<std::uint32_t>(split)});
    }

    // Held by reference: the drawing must outlive this object and stay unchanged.
    const Drawing& drawing_;
    std::vector<double> length_;  // path length from the start of the point's stroke
    std::vector<bool> kept_;
    std::priority_queue<Segment, std::vector<Segment>, LaterSegment> queue_;
};

}  // namespace

std::optional<std::vector<StrokePoint>> normalize_strokes(
    std::span<const std::vector<StrokePoint>> strokes, float width, float height) {
    if (!drawing_valid(strokes, width, height)) return std::nullopt;
    Drawing drawing = rate_normalized(strokes);
    // The explicit move matters because `points` is a member, which a plain return would copy.
    if (drawing.points.size() <= kMaxRecognizerPoints) return std::move(drawing.points);
    return Simplifier(drawing).run();
}

}  // namespace Tesselink::Linux::Handwriting
