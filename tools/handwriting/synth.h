#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panels/handwriting/handwriting_types.h"

// Synthetic handwriting: a character's stroke medians drawn as a writer would
// draw them on the handwriting canvas, for training and measuring the recogniser.
namespace Tesselink::Tools::Handwriting {

// The canvas the panel hands to the recogniser.
inline constexpr float kCanvasWidth = 800.0F;
inline constexpr float kCanvasHeight = 600.0F;
// The medians' square: 1024 units, y growing downwards.
inline constexpr float kMedianSquare = 1024.0F;

struct MedianPoint {
    float x = 0;
    float y = 0;
};

// One character of the stroke data: its text, its GB 2312 level (1 or 2) and its
// strokes' centre lines in stroke order.
struct CharacterStrokes {
    std::string text;
    int level = 0;
    std::vector<std::vector<MedianPoint>> strokes;
};

// Parses medians.txt: per line the character, its level, then one field per stroke
// of space-separated "x,y" integers, all separated by TABs. Nothing when any line
// is malformed.
[[nodiscard]] std::optional<std::vector<CharacterStrokes>> parse_medians(std::string_view text);
[[nodiscard]] std::optional<std::vector<CharacterStrokes>> read_medians(
    const std::filesystem::path& path);

// How a writer varies from the medians. Angles in degrees; spreads are standard
// deviations of normal variations unless named as a range.
struct WriterStyle {
    float min_height = 0;  // the character's height on the canvas, a range
    float max_height = 0;
    float aspect_spread = 0;    // relative change of width against height
    float shear_spread = 0;     // horizontal shear, dx per dy
    float rotation_spread = 0;  // degrees
    float stroke_offset = 0;    // per-stroke shift, fraction of the character's height
    float stroke_stretch = 0;   // per-stroke relative change of size
    float stroke_rotation = 0;  // per-stroke turn about its centre, degrees
    float bend = 0;             // smooth sideways bow of a stroke, fraction of its length
    float jitter = 0;           // per-point noise, canvas units
    float min_speed = 0;        // pen speed over the canvas, units per ms, a range
    float max_speed = 0;
    float min_sample_ms = 0;  // time between samples, a range
    float max_sample_ms = 0;
    float min_pause_ms = 0;  // pen up between strokes, a range
    float max_pause_ms = 0;
    // Drawn with a mouse: the pointer's positions fall on the panel's pixels, the
    // pen moves at a nearly even speed, and a stroke is dragged corner to corner in
    // straight lines, a nearly straight one as one line, level or upright when it
    // is close to that.
    bool mouse = false;
    // Shares of the drawings (of the strokes, for `reversed`) a mouse draws
    // squarely (every line within kBoxyDegrees of level or upright made so), with
    // two strokes joined in one drag, with its longest stroke broken in two drags,
    // with two neighbouring strokes in the other order, and of its nearly level
    // strokes dragged from right to left.
    float boxy = 0;
    // Share of the drawings sized by the larger side of their ink, as a hand fills
    // the box with 口 as with 囗, instead of by the medians' square.
    float filled = 0;
    float joined = 0;
    float broken = 0;
    float swapped = 0;
    float reversed = 0;
};

// The writers of training and of the ordinary held-out set.
[[nodiscard]] WriterStyle normal_writer();
// A stronger, sloppier writer for the hard held-out set.
[[nodiscard]] WriterStyle other_writer();
// A writer with a mouse on the panel.
[[nodiscard]] WriterStyle mouse_writer();
// The writer training draws drawing `seed` of the character at `index` with: the
// normal, the other and the mouse writer by turns, fixed by the two numbers.
[[nodiscard]] WriterStyle training_writer(std::uint64_t seed, std::size_t index);

// One drawing of `character` on the 800 x 600 canvas: strokes of points with
// time stamps in ms from 0, pen_up on each stroke's last point, every point inside
// the canvas. The same character, style and seed give the same drawing on every
// run (the random numbers are our own; only the C library's log, sin and cos
// could differ between machines).
[[nodiscard]] std::vector<std::vector<Linux::Handwriting::StrokePoint>> synthesize(
    const CharacterStrokes& character, const WriterStyle& style, std::uint64_t seed);

}  // namespace Tesselink::Tools::Handwriting
