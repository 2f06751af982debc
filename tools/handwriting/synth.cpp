#include "tools/handwriting/synth.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

namespace Tesselink::Tools::Handwriting {
namespace {

using Linux::Handwriting::StrokePoint;

constexpr float kMargin = 8.0F;
// A stroke never takes less than this, however short it is (a dot).
constexpr double kShortestStrokeMs = 40.0;
// One pixel of the handwriting panel at scale 1 in canvas units (800 units over
// its 261⅓ pixel wide drawing area).
constexpr double kMousePixel = 800.0 / (784.0 / 3.0);
// Pixels a mouse is dragged between two motions it reports.
constexpr double kMouseStep = 2.0;
// A stroke that strays less than this from its chord, as a fraction of the chord,
// is dragged as the chord; one within this many degrees of level or upright,
// more often than not, as exactly that.
constexpr double kStraightEnough = 0.08;
constexpr double kSnapDegrees = 6.0;
constexpr double kSnapShare = 0.7;
// A square hand makes every line this close to level or upright exactly so.
constexpr double kBoxyDegrees = 20.0;

// splitmix64: small, seedable and the same everywhere, unlike the standard
// library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // [0, 1)
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double low, double high) { return low + (high - low) * uniform(); }
    double normal(double spread) {
        const double u1 = 1.0 - uniform();  // (0, 1]
        const double u2 = uniform();
        return spread * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
    }

private:
    std::uint64_t state_;
};

std::uint64_t text_hash(std::string_view text) {
    std::uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ULL;
    }
    return h;
}

struct Point {
    double x = 0;
    double y = 0;
};

Point rotate(Point p, double degrees) {
    const double a = degrees * std::numbers::pi / 180.0;
    return {p.x * std::cos(a) - p.y * std::sin(a), p.x * std::sin(a) + p.y * std::cos(a)};
}

std::vector<double> path_lengths(const std::vector<Point>& path) {
    std::vector<double> lengths(path.size(), 0.0);
    for (std::size_t i = 1; i < path.size(); ++i) {
        lengths[i] =
            lengths[i - 1] + std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    }
    return lengths;
}

// The point at path length `at` along `path`, with its direction of travel.
Point point_along(const std::vector<Point>& path, const std::vector<double>& lengths, double at,
                  Point& direction) {
    std::size_t i = 1;
    while (i + 1 < path.size() && lengths[i] < at) ++i;
    const double span = lengths[i] - lengths[i - 1];
    const double f = span > 0.0 ? std::clamp((at - lengths[i - 1]) / span, 0.0, 1.0) : 0.0;
    const double dx = path[i].x - path[i - 1].x;
    const double dy = path[i].y - path[i - 1].y;
    const double norm = std::hypot(dx, dy);
    direction = norm > 0.0 ? Point{dx / norm, dy / norm} : Point{1.0, 0.0};
    return {path[i - 1].x + f * dx, path[i - 1].y + f * dy};
}

double stray_from(const Point& p, const Point& a, const Point& b) {
    const double chord = std::hypot(b.x - a.x, b.y - a.y);
    if (chord <= 0.0) return std::hypot(p.x - a.x, p.y - a.y);
    return std::abs((p.x - a.x) * (b.y - a.y) - (p.y - a.y) * (b.x - a.x)) / chord;
}

// The corners of `path` (Ramer-Douglas-Peucker): every point strays less than
// `tolerance` from the line between the corners around it.
void keep_corners(const std::vector<Point>& path, std::size_t first, std::size_t last,
                  double tolerance, std::vector<Point>& out) {
    std::size_t farthest = first;
    double stray = 0.0;
    for (std::size_t i = first + 1; i < last; ++i) {
        const double d = stray_from(path[i], path[first], path[last]);
        if (d > stray) {
            stray = d;
            farthest = i;
        }
    }
    if (stray > tolerance) {
        keep_corners(path, first, farthest, tolerance, out);
        keep_corners(path, farthest, last, tolerance, out);
    } else {
        out.push_back(path[last]);
    }
}

// Every line of a corner-to-corner path within kBoxyDegrees of level or upright
// made exactly so, the rest of the path moved with its end.
void square_up(std::vector<Point>& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        const double dx = path[i].x - path[i - 1].x;
        const double dy = path[i].y - path[i - 1].y;
        const double degrees = std::atan2(dy, dx) * 180.0 / std::numbers::pi;
        Point shift;
        if (std::abs(std::remainder(degrees, 180.0)) < kBoxyDegrees) {
            shift = {0.0, path[i - 1].y - path[i].y};
        } else if (std::abs(std::remainder(degrees - 90.0, 180.0)) < kBoxyDegrees) {
            shift = {path[i - 1].x - path[i].x, 0.0};
        }
        for (std::size_t k = i; k < path.size(); ++k) {
            path[k] = {path[k].x + shift.x, path[k].y + shift.y};
        }
    }
}

// A mouse's stroke: dragged corner to corner; a square hand makes its lines level
// or upright; otherwise a nearly straight path becomes its chord, and a chord close
// to level or upright usually becomes exactly so, turned about its middle.
void drag_straight(std::vector<Point>& path, Random& random, bool boxy) {
    const Point a = path.front();
    const Point b = path.back();
    const double chord = std::hypot(b.x - a.x, b.y - a.y);
    if (chord <= 0.0) return;
    if (boxy) {
        std::vector<Point> corners = {a};
        keep_corners(path, 0, path.size() - 1, kStraightEnough * chord, corners);
        square_up(corners);
        path = std::move(corners);
        return;
    }
    double stray = 0.0;
    for (const Point& p : path) stray = std::max(stray, stray_from(p, a, b));
    if (stray > kStraightEnough * chord) return;
    Point from = a;
    Point to = b;
    const double degrees = std::atan2(b.y - a.y, b.x - a.x) * 180.0 / std::numbers::pi;
    const double off_level = std::remainder(degrees, 180.0);
    const double off_upright = std::remainder(degrees - 90.0, 180.0);
    if (random.uniform() < kSnapShare) {
        const Point middle{(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
        if (std::abs(off_level) < kSnapDegrees) {
            from = {middle.x - (b.x - a.x) / 2.0, middle.y};
            to = {middle.x + (b.x - a.x) / 2.0, middle.y};
        } else if (std::abs(off_upright) < kSnapDegrees) {
            from = {middle.x, middle.y - (b.y - a.y) / 2.0};
            to = {middle.x, middle.y + (b.y - a.y) / 2.0};
        }
    }
    path = {from, to};
}

// Whether the line from `a` to `b` is exactly level or upright (square_up's).
bool level(const Point& a, const Point& b) {
    return a.y == b.y && a.x != b.x;
}
bool upright(const Point& a, const Point& b) {
    return a.x == b.x && a.y != b.y;
}

// A square hand closes its boxes: an upright line that ends a little short of or
// past a level line of another stroke below or above it ends on that line, and a
// level line likewise on an upright one, so that corners meet (口 日 中).
void close_corners(std::vector<std::vector<Point>>& paths, Random& random) {
    constexpr double kAcross = 0.03 * kMedianSquare;  // a line reaching nearly as far
    constexpr double kReach = 0.15 * kMedianSquare;   // how far an end moves at most
    constexpr double kMiss = 0.015 * kMedianSquare;   // by how much it misses the line
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t s = 0; s < paths.size(); ++s) {
            std::vector<Point>& path = paths[s];
            if (path.size() < 2) continue;
            for (const bool at_start : {true, false}) {
                Point& end = at_start ? path.front() : path.back();
                const Point& next = at_start ? path[1] : path[path.size() - 2];
                const bool vertical = upright(end, next);
                if (!vertical && !level(end, next)) continue;
                double best = kReach;
                std::optional<double> onto;
                for (std::size_t o = 0; o < paths.size(); ++o) {
                    if (o == s) continue;
                    for (std::size_t k = 1; k < paths[o].size(); ++k) {
                        const Point& a = paths[o][k - 1];
                        const Point& b = paths[o][k];
                        if (vertical && level(a, b) && end.x >= std::min(a.x, b.x) - kAcross &&
                            end.x <= std::max(a.x, b.x) + kAcross && std::abs(a.y - end.y) < best) {
                            best = std::abs(a.y - end.y);
                            onto = a.y;
                        } else if (!vertical && upright(a, b) &&
                                   end.y >= std::min(a.y, b.y) - kAcross &&
                                   end.y <= std::max(a.y, b.y) + kAcross &&
                                   std::abs(a.x - end.x) < best) {
                            best = std::abs(a.x - end.x);
                            onto = a.x;
                        }
                    }
                }
                if (!onto) continue;
                // Only the end moves along its line, which stays level or upright; a
                // mouse stops a little short of the corner or past it.
                const double miss = random.normal(kMiss);
                if (vertical && std::abs(*onto - next.y) > 1e-9) {
                    end.y = *onto + (*onto > next.y ? miss : -miss);
                } else if (!vertical && std::abs(*onto - next.x) > 1e-9) {
                    end.x = *onto + (*onto > next.x ? miss : -miss);
                }
            }
        }
    }
}

// What a hand with a mouse does to the order of its drags: two neighbouring
// strokes swapped, two joined where one ends nearest the next one's start, or the
// longest one let go halfway and dragged on from about there.
void mouse_slips(std::vector<std::vector<Point>>& paths, const WriterStyle& style, Random& random) {
    const auto chance = [&random](float share) { return share > 0 && random.uniform() < share; };
    if (paths.size() >= 2 && chance(style.swapped)) {
        const auto i = static_cast<std::size_t>(random.uniform() * (paths.size() - 1));
        std::swap(paths[i], paths[i + 1]);
    }
    if (paths.size() >= 2 && chance(style.joined)) {
        std::size_t nearest = 0;
        double gap = 1e300;
        for (std::size_t i = 0; i + 1 < paths.size(); ++i) {
            const double d = std::hypot(paths[i + 1].front().x - paths[i].back().x,
                                        paths[i + 1].front().y - paths[i].back().y);
            if (d < gap) {
                gap = d;
                nearest = i;
            }
        }
        paths[nearest].insert(paths[nearest].end(), paths[nearest + 1].begin(),
                              paths[nearest + 1].end());
        paths.erase(paths.begin() + static_cast<std::ptrdiff_t>(nearest) + 1);
    } else if (chance(style.broken)) {
        std::size_t longest = 0;
        double most = -1.0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const double length = path_lengths(paths[i]).back();
            if (length > most) {
                most = length;
                longest = i;
            }
        }
        std::vector<Point>& path = paths[longest];
        const std::vector<double> lengths = path_lengths(path);
        Point direction;
        const Point middle = point_along(path, lengths, lengths.back() / 2.0, direction);
        std::size_t after = 1;
        while (after + 1 < path.size() && lengths[after] < lengths.back() / 2.0) ++after;
        std::vector<Point> first(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(after));
        first.push_back(middle);
        const double slip = 0.01 * kMedianSquare;
        std::vector<Point> second = {
            {middle.x + random.normal(slip), middle.y + random.normal(slip)}};
        second.insert(second.end(), path.begin() + static_cast<std::ptrdiff_t>(after), path.end());
        path = std::move(first);
        paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(longest) + 1, std::move(second));
    }
}

std::optional<int> parse_int(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

std::optional<CharacterStrokes> parse_line(std::string_view line) {
    const std::vector<std::string_view> fields = split(line, '\t');
    if (fields.size() < 3 || fields[0].empty()) return std::nullopt;
    CharacterStrokes character;
    character.text = std::string(fields[0]);
    const auto level = parse_int(fields[1]);
    if (!level || (*level != 1 && *level != 2)) return std::nullopt;
    character.level = *level;
    for (std::size_t f = 2; f < fields.size(); ++f) {
        std::vector<MedianPoint> stroke;
        for (const std::string_view pair : split(fields[f], ' ')) {
            const std::vector<std::string_view> xy = split(pair, ',');
            if (xy.size() != 2) return std::nullopt;
            const auto x = parse_int(xy[0]);
            const auto y = parse_int(xy[1]);
            if (!x || !y || *x < -256 || *x > 1280 || *y < -256 || *y > 1280) return std::nullopt;
            stroke.push_back({static_cast<float>(*x), static_cast<float>(*y)});
        }
        if (stroke.size() < 2) return std::nullopt;
        character.strokes.push_back(std::move(stroke));
    }
    return character;
}

}  // namespace

std::optional<std::vector<CharacterStrokes>> parse_medians(std::string_view text) {
    std::vector<CharacterStrokes> characters;
    for (std::string_view line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        auto character = parse_line(line);
        if (!character) return std::nullopt;
        characters.push_back(std::move(*character));
    }
    return characters;
}

std::optional<std::vector<CharacterStrokes>> read_medians(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return parse_medians(text);
}

WriterStyle normal_writer() {
    WriterStyle style;
    style.min_height = 300.0F;
    style.max_height = 520.0F;
    style.aspect_spread = 0.08F;
    style.shear_spread = 0.08F;
    style.rotation_spread = 4.0F;
    style.stroke_offset = 0.02F;
    style.stroke_stretch = 0.06F;
    style.stroke_rotation = 3.0F;
    style.bend = 0.03F;
    style.jitter = 1.0F;
    style.min_speed = 0.4F;
    style.max_speed = 1.2F;
    style.min_sample_ms = 8.0F;
    style.max_sample_ms = 17.0F;
    style.min_pause_ms = 60.0F;
    style.max_pause_ms = 300.0F;
    return style;
}

WriterStyle other_writer() {
    WriterStyle style;
    style.min_height = 220.0F;
    style.max_height = 580.0F;
    style.aspect_spread = 0.15F;
    style.shear_spread = 0.15F;
    style.rotation_spread = 8.0F;
    style.stroke_offset = 0.04F;
    style.stroke_stretch = 0.12F;
    style.stroke_rotation = 6.0F;
    style.bend = 0.06F;
    style.jitter = 2.0F;
    style.min_speed = 0.3F;
    style.max_speed = 2.0F;
    style.min_sample_ms = 4.0F;
    style.max_sample_ms = 20.0F;
    style.min_pause_ms = 30.0F;
    style.max_pause_ms = 500.0F;
    return style;
}

WriterStyle mouse_writer() {
    WriterStyle style;
    style.min_height = 200.0F;
    style.max_height = 560.0F;
    style.aspect_spread = 0.12F;
    style.shear_spread = 0.08F;
    style.rotation_spread = 3.0F;
    style.stroke_offset = 0.03F;
    style.stroke_stretch = 0.10F;
    style.stroke_rotation = 3.0F;
    style.bend = 0.01F;
    style.jitter = 0.0F;
    style.min_speed = 0.25F;
    style.max_speed = 1.5F;
    style.min_sample_ms = 5.0F;
    style.max_sample_ms = 12.0F;
    style.min_pause_ms = 100.0F;
    style.max_pause_ms = 700.0F;
    style.mouse = true;
    style.boxy = 0.6F;
    style.filled = 0.7F;
    style.joined = 0.12F;
    style.broken = 0.1F;
    style.swapped = 0.1F;
    style.reversed = 0.15F;
    return style;
}

WriterStyle training_writer(std::uint64_t seed, std::size_t index) {
    Random random(seed * 0x9E3779B97F4A7C15ULL + index);
    const double pick = random.uniform();
    if (pick < 0.35) return normal_writer();
    if (pick < 0.6) return other_writer();
    return mouse_writer();
}

std::vector<std::vector<StrokePoint>> synthesize(const CharacterStrokes& character,
                                                 const WriterStyle& style, std::uint64_t seed) {
    Random random(text_hash(character.text) ^ (seed * 0xD1B54A32D192ED03ULL));

    // The writer's shape of the character: each stroke moved, turned and resized
    // about its own centre, then the whole turned, sheared and widened.
    const double aspect = 1.0 + random.normal(style.aspect_spread);
    const double shear = random.normal(style.shear_spread);
    const double rotation = random.normal(style.rotation_spread);
    // Drawn only for the writers that have them, so the others' drawings stay as
    // they were.
    const auto chance = [&random](float share) { return share > 0 && random.uniform() < share; };
    const bool boxy = chance(style.boxy);
    std::vector<std::vector<Point>> paths;
    for (const std::vector<MedianPoint>& median : character.strokes) {
        Point centre;
        for (const MedianPoint& p : median) {
            centre.x += p.x / static_cast<double>(median.size());
            centre.y += p.y / static_cast<double>(median.size());
        }
        const double stretch = 1.0 + random.normal(style.stroke_stretch);
        const double turn = random.normal(style.stroke_rotation);
        const Point offset{random.normal(style.stroke_offset) * kMedianSquare,
                           random.normal(style.stroke_offset) * kMedianSquare};
        std::vector<Point> path;
        for (const MedianPoint& p : median) {
            const Point local =
                rotate({(p.x - centre.x) * stretch, (p.y - centre.y) * stretch}, turn);
            Point q{centre.x + local.x + offset.x - kMedianSquare / 2.0,
                    centre.y + local.y + offset.y - kMedianSquare / 2.0};
            q = {(q.x + shear * q.y) * aspect, q.y};
            path.push_back(rotate(q, rotation));
        }
        if (style.mouse) drag_straight(path, random, boxy);
        if (path.size() == 2 && chance(style.reversed)) {
            const double degrees =
                std::atan2(path[1].y - path[0].y, path[1].x - path[0].x) * 180.0 / std::numbers::pi;
            if (std::abs(degrees) < kBoxyDegrees) std::swap(path[0], path[1]);
        }
        paths.push_back(std::move(path));
    }
    if (boxy) close_corners(paths, random);
    mouse_slips(paths, style, random);

    // The size on the canvas follows the square of the medians, not the ink, so
    // that a flat character stays flat; then the ink is placed inside the canvas.
    double scale = random.uniform(style.min_height, style.max_height) / kMedianSquare;
    Point low{1e9, 1e9};
    Point high{-1e9, -1e9};
    for (const auto& path : paths) {
        for (const Point& p : path) {
            low = {std::min(low.x, p.x), std::min(low.y, p.y)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y)};
        }
    }
    // The pen's time over the ink grows with its size: sized by the medians'
    // square alone, a small character would always come with fewer points.
    if (chance(style.filled)) {
        scale = scale * kMedianSquare / std::max({high.x - low.x, high.y - low.y, 1.0});
    }
    const double room_x = kCanvasWidth - 2.0 * kMargin;
    const double room_y = kCanvasHeight - 2.0 * kMargin;
    scale = std::min(
        {scale, room_x / std::max(high.x - low.x, 1.0), room_y / std::max(high.y - low.y, 1.0)});
    const double free_x = room_x - (high.x - low.x) * scale;
    const double free_y = room_y - (high.y - low.y) * scale;
    const Point origin{kMargin + random.uniform() * free_x - low.x * scale,
                       kMargin + random.uniform() * free_y - low.y * scale};
    for (auto& path : paths) {
        for (Point& p : path) p = {origin.x + p.x * scale, origin.y + p.y * scale};
    }

    // The pen: one speed and one sampling rate for the drawing, each stroke a bit
    // faster or slower, slow at its ends and fastest in its middle.
    const double speed = random.uniform(style.min_speed, style.max_speed);
    const double sample_ms = random.uniform(style.min_sample_ms, style.max_sample_ms);
    std::vector<std::vector<StrokePoint>> strokes;
    double now = 0.0;
    for (std::size_t s = 0; s < paths.size(); ++s) {
        const std::vector<Point>& path = paths[s];
        const std::vector<double> lengths = path_lengths(path);
        const double length = lengths.back();
        const double bow = random.normal(style.bend) * length;
        const double stroke_speed = speed * random.uniform(0.8, 1.25);
        // A pen is slow at a stroke's ends and fastest in its middle; a mouse
        // drags at a nearly even pace.
        const double easing = style.mouse ? random.uniform(0.0, 0.6) : 1.0;
        // A mouse reports a motion about every 2 pixels it is dragged, one poll of the
        // device apart, however large the character.
        const double steps =
            style.mouse ? std::ceil(length / (kMouseStep * kMousePixel))
                        : std::ceil(std::max(length / stroke_speed, kShortestStrokeMs) / sample_ms);
        const auto samples = static_cast<std::size_t>(std::max(2.0, steps + 1.0));
        const double duration = style.mouse ? std::max(steps, 1.0) * sample_ms
                                            : std::max(length / stroke_speed, kShortestStrokeMs);
        std::vector<StrokePoint> stroke;
        stroke.reserve(samples);
        for (std::size_t i = 0; i < samples; ++i) {
            const double tau = static_cast<double>(i) / static_cast<double>(samples - 1);
            const double progress =
                tau - easing * std::sin(2.0 * std::numbers::pi * tau) / (2.0 * std::numbers::pi);
            Point direction;
            Point p = point_along(path, lengths, progress * length, direction);
            const double sideways = bow * std::sin(std::numbers::pi * progress);
            p.x += -direction.y * sideways + random.normal(style.jitter);
            p.y += direction.x * sideways + random.normal(style.jitter);
            if (style.mouse) {
                p = {std::round(p.x / kMousePixel) * kMousePixel,
                     std::round(p.y / kMousePixel) * kMousePixel};
            }
            const StrokePoint point{static_cast<float>(std::clamp(p.x, 0.0, double{kCanvasWidth})),
                                    static_cast<float>(std::clamp(p.y, 0.0, double{kCanvasHeight})),
                                    static_cast<float>(now + tau * duration), i + 1 == samples};
            // A mouse reports nothing while it stays on one pixel.
            if (style.mouse && !stroke.empty() && point.x == stroke.back().x &&
                point.y == stroke.back().y) {
                if (!point.pen_up) continue;
                if (stroke.size() > 1) stroke.pop_back();
            }
            stroke.push_back(point);
        }
        strokes.push_back(std::move(stroke));
        now += duration + random.uniform(style.min_pause_ms, style.max_pause_ms);
    }
    return strokes;
}

}  // namespace Tesselink::Tools::Handwriting
