/*
 * Turns the median strokes of one character into a timed pen drawing. Medians are cut down to
 * corners, warped and tilted about the centre, joined or broken into strokes, fitted to the canvas
 * by their ink, and then sampled corner by corner on one running clock. All randomness comes from
 * a single generator seeded with the text and the seed, and its draws are taken in code order, so
 * adding, dropping or moving one draw changes what follows it for the same seed. Nothing outlives
 * the call.
 */
#include "tools/handwriting/second_writer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <tuple>
#include <utility>

namespace Tesselink::Tools::Handwriting {
namespace {

using Linux::Handwriting::StrokePoint;

constexpr double kCornerTolerance = 18.0;  // median units
constexpr double kMargin = 10.0;
constexpr double kJoinShare = 0.15;
constexpr double kBreakShare = 0.08;

// xorshift64*, seeded apart from the training writer's generator.
class Dice {
public:
    // xorshift maps a zero state to itself, so zero is replaced; the four discarded draws let a
    // seed with few set bits spread before use.
    explicit Dice(std::uint64_t seed) : state_(seed == 0 ? 0x2545F4914F6CDD1DULL : seed) {
        for (int i = 0; i < 4; ++i) (void)next();
    }
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    double normal(double spread) {
        // Shifts [0, 1) to (0, 1], as the logarithm of zero would be infinite.
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return spread * std::sqrt(-2.0 * std::log(u1)) * std::sin(2.0 * std::numbers::pi * u2);
    }

private:
    std::uint64_t state_;
};

struct P {
    double x = 0;
    double y = 0;
};

double distance(P a, P b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// The corners of path[first..last] that stray more than the tolerance from the
// chord, by recursive halving (Douglas and Peucker).
void find_corners(const std::vector<P>& path, std::size_t first, std::size_t last,
                  std::vector<std::size_t>& kept) {
    if (last <= first + 1) return;
    const P a = path[first];
    const P b = path[last];
    const double chord = std::max(distance(a, b), 1e-9);
    double worst = 0.0;
    std::size_t at = first;
    for (std::size_t i = first + 1; i < last; ++i) {
        // Cross product over chord length is the distance from the line: with a chord from (0, 0)
        // to (100, 0), a point at (50, 20) gives 2000 / 100 = 20 and becomes a corner.
        const double off =
            std::abs((path[i].x - a.x) * (b.y - a.y) - (path[i].y - a.y) * (b.x - a.x)) / chord;
        if (off > worst) std::tie(worst, at) = std::pair{off, i};
    }
    if (worst <= kCornerTolerance) return;
    // Left half, corner, right half: this order leaves `kept` ascending along the path, which
    // corners_of() relies on.
    find_corners(path, first, at, kept);
    kept.push_back(at);
    find_corners(path, at, last, kept);
}

// Needs a median with at least one point, since size() - 1 would wrap on an empty one. The two
// ends are kept without a test, so a straight stroke comes back as two points.
std::vector<P> corners_of(const std::vector<MedianPoint>& median) {
    std::vector<P> path;
    for (const MedianPoint& m : median) path.push_back({m.x, m.y});
    std::vector<std::size_t> kept{0};
    find_corners(path, 0, path.size() - 1, kept);
    kept.push_back(path.size() - 1);
    std::vector<P> out;
    for (const std::size_t i : kept) out.push_back(path[i]);
    return out;
}

// A smooth displacement of the median square: three waves in each direction.
struct Field {
    struct Wave {
        double ax, ay, fx, fy, phase, amplitude;
    };
    Wave waves[6];

    explicit Field(Dice& dice) {
        for (Wave& w : waves) {
            const double angle = dice.uniform(0.0, 2.0 * std::numbers::pi);
            const double frequency = 2.0 * std::numbers::pi / dice.uniform(500.0, 1500.0);
            w = {std::cos(angle),
                 std::sin(angle),
                 frequency * std::cos(angle + 1.0),
                 frequency * std::sin(angle + 1.0),
                 dice.uniform(0.0, 2.0 * std::numbers::pi),
                 dice.normal(14.0)};
        }
    }
    P operator()(P p) const {
        P out = p;
        for (const Wave& w : waves) {
            const double s = w.amplitude * std::sin(w.fx * p.x + w.fy * p.y + w.phase);
            out.x += w.ax * s;
            out.y += w.ay * s;
        }
        return out;
    }
};

std::uint64_t text_seed(std::string_view text, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ULL;
    // Without the cast, bytes from 0x80 up would turn negative where char is signed, and the seed
    // would differ between platforms.
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return h * 31 + seed * 0x9E3779B97F4A7C15ULL + 17;
}

}  // namespace

std::vector<std::vector<StrokePoint>> second_writer(const CharacterStrokes& character,
                                                    std::uint64_t seed) {
    Dice dice(text_seed(character.text, seed));
    const Field field(dice);
    const double widen = 1.0 + dice.normal(0.1);
    const double slant = dice.normal(0.12);
    const double turn = dice.normal(5.0) * std::numbers::pi / 180.0;

    // The strokes as corner lists, bent and slanted, in median units about the centre;
    // joined to the next stroke now and then, broken at a middle corner now and then.
    std::vector<std::vector<P>> strokes;
    bool join_next = false;
    for (const auto& median : character.strokes) {
        std::vector<P> corners = corners_of(median);
        for (P& p : corners) {
            p = field(p);
            // Slant and width act along the character's own axes, so they come before the turn; a
            // slant of 0.12 moves a point 100 units off centre in y by 12 in x.
            P q{(p.x - kMedianSquare / 2 + slant * (p.y - kMedianSquare / 2)) * widen,
                p.y - kMedianSquare / 2};
            p = {q.x * std::cos(turn) - q.y * std::sin(turn),
                 q.x * std::sin(turn) + q.y * std::cos(turn)};
        }
        if (join_next && !strokes.empty()) {
            strokes.back().insert(strokes.back().end(), corners.begin(), corners.end());
        } else if (corners.size() >= 4 && dice.uniform() < kBreakShare) {
            // Both halves keep the middle corner, so the ink has no gap: five corners split into 0
            // to 2 and 2 to 4.
            const std::size_t middle = corners.size() / 2;
            strokes.emplace_back(corners.begin(), corners.begin() + middle + 1);
            strokes.emplace_back(corners.begin() + middle, corners.end());
        } else {
            strokes.push_back(std::move(corners));
        }
        join_next = dice.uniform() < kJoinShare;
    }

    // Placed on the canvas by its ink, a random height, anywhere it fits.
    P low{1e9, 1e9};
    P high{-1e9, -1e9};
    for (const auto& stroke : strokes) {
        for (const P& p : stroke) {
            low = {std::min(low.x, p.x), std::min(low.y, p.y)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y)};
        }
    }
    double scale = dice.uniform(240.0, 540.0) / kMedianSquare;
    // The ink, not the median square, must fit; the floor of 1 guards the division for a flat or
    // upright line.
    scale = std::min({scale, (kCanvasWidth - 2 * kMargin) / std::max(high.x - low.x, 1.0),
                      (kCanvasHeight - 2 * kMargin) / std::max(high.y - low.y, 1.0)});
    // The cap on scale keeps the free room from going negative: ink 300 wide leaves 800 - 20 - 300
    // = 480, so its left edge lands between 10 and 490.
    const P origin{
        kMargin + dice.uniform() * (kCanvasWidth - 2 * kMargin - (high.x - low.x) * scale) -
            low.x * scale,
        kMargin + dice.uniform() * (kCanvasHeight - 2 * kMargin - (high.y - low.y) * scale) -
            low.y * scale};

    // Corner to corner, the pen slowing to rest at every corner (a minimum-jerk
    // profile), sampled at the writer's own rate with a little tremor.
    const double speed = dice.uniform(0.35, 1.6);
    const double sample_ms = dice.uniform(6.0, 18.0);
    std::vector<std::vector<StrokePoint>> drawing;
    double now = 0.0;
    for (const auto& stroke : strokes) {
        std::vector<StrokePoint> points;
        const auto put = [&](P p, double t) {
            p = {origin.x + p.x * scale + dice.normal(0.7),
                 origin.y + p.y * scale + dice.normal(0.7)};
            points.push_back({static_cast<float>(std::clamp(p.x, 0.0, double{kCanvasWidth})),
                              static_cast<float>(std::clamp(p.y, 0.0, double{kCanvasHeight})),
                              static_cast<float>(t), false});
        };
        put(stroke.front(), now);
        for (std::size_t i = 1; i < stroke.size(); ++i) {
            const P a = stroke[i - 1];
            const P b = stroke[i];
            // The floor gives even a zero-length piece time of its own, so times keep rising.
            const double duration =
                std::max(30.0, distance(a, b) * scale / (speed * dice.uniform(0.85, 1.2)));
            // Rounded down, so the spacing comes out slightly long: 100 ms at 15 ms gives 6
            // samples 16.7 ms apart.
            const auto samples = static_cast<std::size_t>(std::max(1.0, duration / sample_ms));
            for (std::size_t k = 1; k <= samples; ++k) {
                const double tau = static_cast<double>(k) / static_cast<double>(samples);
                // A quarter of the time covers about a tenth of the way, half the time half of it;
                // at tau = 1 this is 1, so the corner itself is reached.
                const double s = tau * tau * tau * (10.0 - 15.0 * tau + 6.0 * tau * tau);
                put({a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s}, now + tau * duration);
            }
            now += duration;
        }
        points.back().pen_up = true;
        drawing.push_back(std::move(points));
        now += dice.uniform(80.0, 450.0);
    }
    return drawing;
}

}  // namespace Tesselink::Tools::Handwriting
