#pragma once

// Writes tone-coded speech: each token as its two tones for the plan's tone time,
// then the gap in silence. The tests' voice, and the tone-speech tool's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/asr_offline/tone_model.h"

namespace Tesselink::AsrOffline {

enum class SampleFormat { s16, f32 };

struct ToneVoice {
    int sample_rate = kToneSampleRate;
    int channels = 1;  // the same signal in each
    SampleFormat format = SampleFormat::s16;
    double amplitude = 0.35;  // of each of the two tones, full scale 1
};

// Mono samples in [-1, 1] for the codebook indices, starting and ending with a gap.
[[nodiscard]] std::vector<float> tone_samples(const TonePlan& plan,
                                              const std::vector<std::size_t>& indices,
                                              int sample_rate, double amplitude);

// Interleaved little-endian PCM bytes in the voice's rate, channels and format.
[[nodiscard]] std::string tone_pcm(const TonePlan& plan, const std::vector<std::size_t>& indices,
                                   const ToneVoice& voice);

// The codebook indices that spell `text` token by token, longest token first;
// nothing when some part of the text is no token.
[[nodiscard]] std::optional<std::vector<std::size_t>> spell_tokens(
    const std::vector<std::u16string>& tokens, std::u16string_view text);

}  // namespace Tesselink::AsrOffline
