#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "skin/candidate_layout_skin.h"
#include "skin/native_layout_content.h"

// The second stage of the native candidate layout: insets, rows, line heights
// and the window's logical size, from the measured content.
namespace Tesselink::UI {

struct NativeGeometry {
    double composition_x = 0;      // where the composition text starts
    double composition_right = 0;  // inset right of the composition line
    double top = 0;                // T: the top inset
    double rows_left = 0;
    double rows_right = 0;
    double bottom = 0;
    double rows_gap = 0;         // between the composition line and the rows
    bool skin_previous = false;  // the direction has a usable skin arrow
    bool skin_next = false;
    bool chevron_previous = false;  // the layout draws the button itself
    bool chevron_next = false;
    double button_area = 0;
    std::size_t row_count = 0;  // one reserved for the page buttons without candidates
    std::vector<double> row_widths;
    double content_width = 0;
    double line_height = 0;  // L: the composition line
    double line_ascent = 0;  // largest ascent of the composition text and the hint
    double row_height = 0;
    double pitch = 0;
    double rows_y = 0;
    double width = 0;
    double height = 0;
};

// Whether a page-arrow element of the skin can be drawn.
[[nodiscard]] bool usable_arrow(const CandidateElementImages::Button& arrow,
                                const std::map<int, int>& images);

[[nodiscard]] NativeGeometry native_geometry(const CandidateFrame& frame,
                                             const CandidateLayoutStyle& style,
                                             const NativeContent& content,
                                             const std::map<int, int>& images);

}  // namespace Tesselink::UI
