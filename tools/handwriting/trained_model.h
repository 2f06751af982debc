#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/handwriting/model_writer.h"

namespace Tesselink::Tools::Handwriting {

// The trained weights (data/handwriting/weights.bin, laid out as weights.txt
// beside it says) expanded into every tensor of the model: the first 27 tensors
// as they are; the output layer's trained columns, the blank's first and then
// one per character of `characters` in that order, put at their classes, every
// other class with weight 0 and bias -30 so that it never wins. Nothing, with
// `error` set, when the weights do not have exactly the expected size or a
// character has no class.
[[nodiscard]] std::optional<std::vector<TensorSpec>> trained_tensors(
    std::string_view weights, std::span<const std::string> characters, std::string& error);

// The float count of a weights file for `characters` trained characters.
[[nodiscard]] std::uint64_t trained_weight_count(std::size_t characters);

}  // namespace Tesselink::Tools::Handwriting
