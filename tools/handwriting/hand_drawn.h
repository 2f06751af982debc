#pragma once

// The characters written with a mouse on the handwriting panel and recorded as
// the panel received them (data/handwriting/hand-drawn.txt, made by
// record-hand-drawn): per line the character, then per stroke a TAB and its
// canvas points "x,y,t" separated by spaces; lines starting with '#' are comments.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "panels/handwriting/handwriting_types.h"

namespace Tesselink::Tools::Handwriting {

struct HandDrawnCharacter {
    std::string text;
    std::vector<std::vector<Linux::Handwriting::StrokePoint>> strokes;  // each ends with pen_up
};

// Every line in file order; nothing when the file cannot be read or a line is
// malformed (a stroke without points or a point that is not three numbers).
[[nodiscard]] std::optional<std::vector<HandDrawnCharacter>> read_hand_drawn(
    const std::filesystem::path& path);

}  // namespace Tesselink::Tools::Handwriting
