#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "panels/handwriting/handwriting_model.h"
#include "panels/handwriting/handwriting_types.h"

namespace Tesselink::Linux::Handwriting {

inline constexpr std::string_view kModelNotLoaded = "HANDWRITING_MODEL_NOT_LOADED";
inline constexpr std::string_view kInputInvalid = "HANDWRITING_INPUT_INVALID";
inline constexpr std::string_view kTokenInvalid = "HANDWRITING_TOKEN_INVALID";
inline constexpr std::size_t kMaxCandidates = 20;
inline constexpr std::size_t kPooledSteps = 45;
inline constexpr std::size_t kHiddenUnits = 64;
// ln 0.001 as a float: classes below it at a step are not followed.
inline constexpr float kClassFloor = -6.9077554F;

// The network over one normalised drawing and its CTC decoding: at most `limit`
// candidates, best first. On failure the list is empty and `reason` holds
// kModelNotLoaded, kInputInvalid or kTokenInvalid; an empty list with an empty
// reason means the drawing spelled no text. Reads the model only.
[[nodiscard]] std::vector<Candidate> run_recognizer(const HandwritingModel* model,
                                                    std::span<const StrokePoint> points,
                                                    std::size_t limit, std::string& reason,
                                                    float width, float height);

// The four features of every point (dx, dy, dt, stroke start) as the network
// reads them: 360 rows of 4, zero past the last point. Nothing for an empty or
// over-long list or a drawing without usable time; the points are not otherwise
// checked. For the tools that train and check the network.
[[nodiscard]] std::optional<std::vector<float>> recognizer_features(
    std::span<const StrokePoint> points);

// ln(e^a + e^b); a non-finite side counts as impossible.
[[nodiscard]] float log_add_exp(float a, float b);

// Normalises each of the 45 steps of `sequence` (45 x channels) in place.
void layer_normalize(std::span<float> sequence, std::size_t channels, const ModelTensor& scale,
                     const ModelTensor& offset);

// Both directions of one recurrent layer over 45 steps of `input_size` values;
// the result is 45 x 64, the two directions averaged.
[[nodiscard]] std::vector<float> bidirectional_lstm(std::span<const float> sequence,
                                                    std::size_t input_size, const ModelTensor& w,
                                                    const ModelTensor& r, const ModelTensor& b);

struct BeamEntry {
    std::vector<std::uint16_t> prefix;
    float blank_score = 0;
    float token_score = 0;

    [[nodiscard]] float score() const { return log_add_exp(blank_score, token_score); }
};

struct PrefixHash {
    std::size_t operator()(const std::vector<std::uint16_t>& prefix) const noexcept;
};

// The next beam list in first-touch order, found by prefix.
struct NextBeams {
    std::vector<BeamEntry> entries;
    std::unordered_map<std::vector<std::uint16_t>, std::size_t, PrefixHash> positions;
};

// The entry for `prefix`, appended with both scores at minus infinity when new.
// The reference lasts until the next call.
[[nodiscard]] BeamEntry& beam_entry(NextBeams& next, const std::vector<std::uint16_t>& prefix);

}  // namespace Tesselink::Linux::Handwriting
