/*
 * Spells text as codebook indices and renders such indices as two-tone audio. spell_tokens yields
 * the indices, tone_samples turns them into mono floats, and tone_pcm calls tone_samples and packs
 * its result into bytes. No state is kept between calls.
 */
#include "platform/asr_offline/tone_synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Tesselink::AsrOffline {

std::vector<float> tone_samples(const TonePlan& plan, const std::vector<std::size_t>& indices,
                                int sample_rate, double amplitude) {
    // Widened to 64 bits so that rate times milliseconds cannot overflow an int. The division
    // truncates: 22050 Hz for 25 ms gives 551 samples, not 551.25.
    const auto samples_of = [&](int ms) {
        return static_cast<std::size_t>(static_cast<std::int64_t>(sample_rate) * ms / 1000);
    };
    const std::size_t tone = samples_of(plan.tone_ms);
    const std::size_t gap = samples_of(plan.gap_ms);
    // A millisecond's raised-cosine edge keeps the tones from clicking.
    const std::size_t edge = std::max<std::size_t>(1, samples_of(1));
    std::vector<float> out(gap, 0.0f);
    out.reserve(gap + indices.size() * (tone + gap));
    for (const std::size_t index : indices) {
        // The index is read as row and column of a square: were kToneGroupSize 4, index 6 would
        // take low tone 1 and high tone 2. The outer modulo wraps larger indices round.
        const double low = plan.low_hz[(index / kToneGroupSize) % kToneGroupSize];
        const double high = plan.high_hz[index % kToneGroupSize];
        for (std::size_t n = 0; n < tone; ++n) {
            const double t = static_cast<double>(n) / sample_rate;
            double gain = 1.0;
            if (n < edge) gain = 0.5 - 0.5 * std::cos(std::numbers::pi * n / edge);
            // Mirrors the fade-in, reaching 0 on the last sample. In a tone shorter than two edges
            // it overrides the fade-in where both apply.
            if (tone - 1 - n < edge)
                gain = 0.5 - 0.5 * std::cos(std::numbers::pi * (tone - 1 - n) / edge);
            const double value = amplitude * gain *
                                 (std::sin(2.0 * std::numbers::pi * low * t) +
                                  std::sin(2.0 * std::numbers::pi * high * t));
            out.push_back(static_cast<float>(value));
        }
        out.insert(out.end(), gap, 0.0f);
    }
    return out;
}

std::string tone_pcm(const TonePlan& plan, const std::vector<std::size_t>& indices,
                     const ToneVoice& voice) {
    const std::vector<float> mono = tone_samples(plan, indices, voice.sample_rate, voice.amplitude);
    const std::size_t width = voice.format == SampleFormat::s16 ? 2 : 4;
    std::string out;
    out.reserve(mono.size() * width * static_cast<std::size_t>(voice.channels));
    for (const float value : mono) {
        char bytes[4];
        if (voice.format == SampleFormat::s16) {
            // The upper bound sits one step below 1 because 1.0 would scale to 32768, which an
            // int16 cannot hold; -1.0 maps to -32768 exactly.
            const auto sample = static_cast<std::int16_t>(std::lround(
                std::clamp(static_cast<double>(value), -1.0, 32767.0 / 32768.0) * 32768.0));
            const auto bits = static_cast<std::uint16_t>(sample);
            bytes[0] = static_cast<char>(bits & 0xff);
            bytes[1] = static_cast<char>(bits >> 8);
        } else {
            std::uint32_t bits = 0;
            // Copies the float's bit pattern; the shifts then put the low byte first whatever the
            // host's byte order.
            std::memcpy(&bits, &value, sizeof bits);
            for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((bits >> (8 * k)) & 0xff);
        }
        for (int c = 0; c < voice.channels; ++c) out.append(bytes, width);
    }
    return out;
}

std::optional<std::vector<std::size_t>> spell_tokens(const std::vector<std::u16string>& tokens,
                                                     std::u16string_view text) {
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t best = tokens.size();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            const std::u16string& token = tokens[i];
            // An empty token would match everywhere without moving at forward, so the loop would
            // never end.
            if (token.empty() || text.substr(at, token.size()) != token) continue;
            if (best == tokens.size() || token.size() > tokens[best].size()) best = i;
        }
        // The choice is greedy and never taken back: with tokens "ab", "a" and "bc", the text
        // "abc" takes "ab" and then fails on "c". Empty text gives an empty list instead.
        if (best == tokens.size()) return std::nullopt;
        out.push_back(best);
        at += tokens[best].size();
    }
    return out;
}

}  // namespace Tesselink::AsrOffline
