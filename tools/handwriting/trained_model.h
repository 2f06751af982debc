#pragma once

#include <filesystem>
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
// other class with weight 0 and bias -30 so that it never wins. `bias_shifts`,
// when not empty, holds one value per character, added to its trained bias.
// Nothing, with `error` set, when the weights do not have exactly the expected
// size, a character has no class or the shifts are not one per character.
[[nodiscard]] std::optional<std::vector<TensorSpec>> trained_tensors(
    std::string_view weights, std::span<const std::string> characters,
    std::span<const float> bias_shifts, std::string& error);

// The lean of the built-in model, chosen by hw-measure on the tuning part of the
// mouse-drawn characters.
inline constexpr float kPriorWeight = 0.2F;

// How much more readily the network names each of `characters`, in their order:
// `weight` times the natural log of 1 + the weight `frequencies` gives it, less the
// median of that over the characters, and never below 0, so that of two characters
// the network finds nearly alike the one typed far more often wins while the rarer
// half keeps its trained bias. `frequencies` is data/handwriting/frequency.txt,
// "character<TAB>weight" lines in the order of `characters`. Nothing, with `error`
// set, when a line is malformed or names another character, or the counts differ.
[[nodiscard]] std::optional<std::vector<float>> prior_shifts(
    std::string_view frequencies, std::span<const std::string> characters, std::string& error,
    float weight = kPriorWeight);

// The float count of a weights file for `characters` trained characters.
[[nodiscard]] std::uint64_t trained_weight_count(std::size_t characters);

// The whole of a weights or frequency file; empty when it cannot be read.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace Tesselink::Tools::Handwriting
