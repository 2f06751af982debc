#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "skin/candidate_frame.h"
#include "skin/candidate_layout.h"

typedef struct _cairo cairo_t;

namespace Tesselink::Linux {

// Seven words naming where a frame is shown; the last word is a revision.
using CandidateAnchor = std::array<std::uint64_t, 7>;

// The highlight's glide from one candidate to its neighbour on the same row, as
// the state of one candidate window. Positions are logical (the display list's
// space); velocities are per millisecond. Used only on the thread that paints
// the window; no lock.
struct NativeHighlightGlide {
    // What advance answers: where the highlight is drawn now and how fast it
    // moves (velocities normalised to -1..1).
    struct Pose {
        std::array<float, 4> rect{};  // left, top, right, bottom
        std::array<float, 4> band{};  // the row band that clips the glide
        double centre_velocity = 0;
        double width_velocity = 0;
        bool gliding = false;
    };
    struct Pair {
        double centre = 0;
        double width = 0;
    };

    UI::CandidateFrame frame;
    CandidateAnchor anchor{};  // the last word kept 0
    std::vector<UI::PixelRect> candidate_rects;
    std::int32_t first_index = 0;
    UI::PixelRect previous_page_rect;
    UI::PixelRect next_page_rect;
    UI::PixelRect hint_rect;
    std::vector<UI::CandidateRegion> regions;
    double scale = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool has_state = false;
    Pair from;
    Pair to;
    Pair start_velocity;
    Pair exponents;
    std::array<float, 4> band{};
    std::int64_t start_time = 0;  // nanoseconds of the monotonic clock
    std::int64_t duration = 0;    // milliseconds; 0: no motion
    std::int32_t last_highlight = 0;

    // Compares the new frame and layout with the stored ones and moves, redirects,
    // snaps or resets the motion. `now` is in nanoseconds of the monotonic clock.
    Pose advance(const UI::CandidateFrame& next, const UI::CandidateLayout& layout,
                 std::int64_t now, const CandidateAnchor& next_anchor);

    // Forgets the stored frame and motion.
    void clear();
};

// The drop-shaped highlight at `pose`, filled like `highlight` (the layout's
// highlight operation) and clipped to the pose's band. The context is scaled and
// translated as for the display list, with a line width of one device pixel.
void draw_glide_highlight(cairo_t* cr, const NativeHighlightGlide::Pose& pose,
                          const UI::CandidateRoundRect& highlight);

}  // namespace Tesselink::Linux
