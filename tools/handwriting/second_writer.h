#pragma once

#include <cstdint>
#include <vector>

#include "panels/handwriting/handwriting_types.h"
#include "tools/handwriting/synth.h"

// A second writer, made apart from the training's: it keeps only each stroke's
// corners, bends the whole character through a smooth random field, draws corner to
// corner with the pen slowing at every corner, now and then joins a stroke to the
// next without lifting the pen or lifts it in the middle of one, and samples at its
// own rate. The recogniser never trains on it; it measures how far the recogniser
// carries beyond the drawings it learned from.
namespace Tesselink::Tools::Handwriting {

// One drawing of `character` on the 800 x 600 canvas, the same for the same seed.
[[nodiscard]] std::vector<std::vector<Linux::Handwriting::StrokePoint>> second_writer(
    const CharacterStrokes& character, std::uint64_t seed);

}  // namespace Tesselink::Tools::Handwriting
