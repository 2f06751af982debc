#pragma once

// Finds the tokens of tone-coded speech in 16 kHz mono PCM as it arrives, in
// pieces of any size: Goertzel filters at the sixteen frequencies of the plan
// over a window as long as the gap, moved a quarter window at a time. A token is
// a run of windows dominated by one low and one high tone that ends in silence
// or another pair.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/asr_offline/tone_model.h"

namespace Tesselink::AsrOffline {

class ToneDecoder {
public:
    explicit ToneDecoder(const TonePlan& plan);

    // Decodes the samples; each token found is appended to `found` as its
    // codebook index (low * 8 + high).
    void feed(std::span<const std::int16_t> samples, std::vector<std::size_t>& found);
    // The end of the audio: a token still sounding counts.
    void finish(std::vector<std::size_t>& found);

    [[nodiscard]] std::uint64_t samples_seen() const { return samples_seen_; }

private:
    void analyse(std::vector<std::size_t>& found);
    void end_run(std::vector<std::size_t>& found);

    std::size_t window_;
    std::size_t hop_;
    std::vector<double> coefficients_;  // 2 cos(2 pi f / rate), low group first
    std::vector<float> ring_;           // the last `window_` samples, scaled to [-1, 1)
    std::size_t ring_next_ = 0;
    std::size_t since_analysis_ = 0;
    std::uint64_t samples_seen_ = 0;
    int run_pair_ = -1;  // the pair of the current run, -1 in silence
    int run_windows_ = 0;
};

}  // namespace Tesselink::AsrOffline
