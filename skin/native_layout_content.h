#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "skin/candidate_frame.h"
#include "skin/candidate_layout_style.h"
#include "skin/layout_conventions.h"

// The first stage of the native candidate layout: every text measured, in the
// order whose run numbers the display list refers to.
namespace Tesselink::UI {

struct NativeCell {
    std::optional<MeasuredText> label;
    MeasuredText text;
    std::optional<MeasuredText> comment;  // the parenthesised part split off in stroke mode
    std::optional<MeasuredText> frame_comment;
    std::optional<MeasuredText> annotation;  // highlighted candidate only, maybe shortened
    CandidateIcon icon;                      // image 0: none; size already scaled down
    double width = 0;
};

struct NativeTag {
    const CandidateTag* tag = nullptr;
    MeasuredText text;                    // the key text (all keys) or the whole tag
    std::optional<MeasuredText> caption;  // all keys only: the code as one unit
    double width = 0;                     // the tag's cell
    double height = 0;
};

struct NativeContent {
    std::optional<MeasuredText> composition;
    std::optional<MeasuredText> hint;
    std::vector<MeasuredText> help_lines;
    double help_width = 0;
    double help_height = 0;  // line heights plus the spacing after each
    bool all_keys = false;   // the stroke filter's row of keys
    std::vector<NativeTag> tags;
    double tags_width = 0;
    double tags_height = 0;
    double key_size = 0;
    double button_size = 0;
    std::size_t columns = 1;
    std::vector<NativeCell> cells;
    double rows_ascent = 0;
    double rows_descent = 0;
    double annotation_space = 0;  // below every row; 0 without an annotation
};

// Empty when a measurement is rejected or a limit of the content is exceeded.
[[nodiscard]] std::optional<NativeContent> measure_native_content(const CandidateFrame& frame,
                                                                  const CandidateLayoutStyle& style,
                                                                  const std::map<int, int>& images,
                                                                  LayoutRuns& runs);

}  // namespace Tesselink::UI
