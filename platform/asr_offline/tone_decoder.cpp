/*
 * Keeps the newest samples in a ring and, once it is full, has feed call analyse every quarter
 * window. An analysis reduces the ring to one low/high pair or to nothing, and that verdict
 * lengthens the current run or closes it through end_run, where indices are appended. Ring and run
 * outlive a call, so a token may span several feed calls; finish must follow the last of them to
 * release a run still open.
 */
#include "platform/asr_offline/tone_decoder.h"

#include <cmath>
#include <numbers>

namespace Tesselink::AsrOffline {
namespace {

// A tone quieter than about -40 dBFS is not a tone.
constexpr double kMinAmplitude = 0.01;
// The winning tone of a group must be this much stronger than the runner-up.
constexpr double kPurity = 3.0;
// Share of the window's energy the two tones must carry: a window that is less
// than this full of one token is a gap or a boundary.
constexpr double kMinFill = 0.7;
// Windows a run needs to count as a token; a full token gives six or seven.
constexpr int kMinRunWindows = 3;

}  // namespace

// A 20 ms gap gives 16000 * 20 / 1000 = 320 samples and a hop of 80. hop_ and ring_ may use
// window_ because it is declared first.
ToneDecoder::ToneDecoder(const TonePlan& plan)
    : window_(static_cast<std::size_t>(kToneSampleRate) * plan.gap_ms / 1000),
      hop_(window_ / 4),
      ring_(window_, 0.0f) {
    for (const auto& group : {plan.low_hz, plan.high_hz}) {
        for (const int hz : group) {
            coefficients_.push_back(2.0 * std::cos(2.0 * std::numbers::pi * hz / kToneSampleRate));
        }
    }
}

void ToneDecoder::feed(std::span<const std::int16_t> samples, std::vector<std::size_t>& found) {
    for (const std::int16_t sample : samples) {
        ring_[ring_next_] = static_cast<float>(sample) / 32768.0f;
        ring_next_ = ring_next_ + 1 == window_ ? 0 : ring_next_ + 1;
        ++samples_seen_;
        // The count must restart even while the ring is filling: once past hop_, it would not
        // equal it again.
        if (++since_analysis_ == hop_ && samples_seen_ >= window_) {
            since_analysis_ = 0;
            analyse(found);
        } else if (since_analysis_ == hop_) {
            since_analysis_ = 0;
        }
    }
}

void ToneDecoder::finish(std::vector<std::size_t>& found) {
    end_run(found);
}

void ToneDecoder::analyse(std::vector<std::size_t>& found) {
    double energy = 0.0;
    for (const float x : ring_) energy += static_cast<double>(x) * x;
    const double mean_square = energy / static_cast<double>(window_);

    std::array<double, 2 * kToneGroupSize> amplitude{};
    for (std::size_t f = 0; f < coefficients_.size(); ++f) {
        const double c = coefficients_[f];
        double s1 = 0.0;
        double s2 = 0.0;
        // Oldest sample first.
        for (std::size_t k = 0; k < window_; ++k) {
            // In a full ring the next slot to overwrite holds the oldest sample.
            const std::size_t at =
                ring_next_ + k < window_ ? ring_next_ + k : ring_next_ + k - window_;
            const double s0 = ring_[at] + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Rounding can leave this slightly negative, hence the clamp before the root.
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        amplitude[f] = 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(window_);
    }

    const auto strongest = [&](std::size_t first, double& best, double& second) {
        std::size_t index = 0;
        best = -1.0;
        second = 0.0;
        for (std::size_t i = 0; i < kToneGroupSize; ++i) {
            const double a = amplitude[first + i];
            if (a > best) {
                second = std::max(best, 0.0);
                best = a;
                index = i;
            } else if (a > second) {
                second = a;
            }
        }
        return index;
    };
    double low_best = 0.0, low_second = 0.0, high_best = 0.0, high_second = 0.0;
    const std::size_t low = strongest(0, low_best, low_second);
    const std::size_t high = strongest(kToneGroupSize, high_best, high_second);

    // A sine of amplitude A has mean square A * A / 2. Two tones of 0.3 filling the window give
    // 0.09 of 0.09; filling half of it, they measure 0.15 each, 0.0225 of 0.045, and the ratio 0.5
    // fails kMinFill.
    const double tone_energy = (low_best * low_best + high_best * high_best) / 2.0;
    const bool sounding = low_best >= kMinAmplitude && high_best >= kMinAmplitude &&
                          low_best >= kPurity * low_second && high_best >= kPurity * high_second &&
                          mean_square > 0.0 && tone_energy >= kMinFill * mean_square;
    if (!sounding) {
        end_run(found);
        return;
    }
    const int pair = static_cast<int>(low * kToneGroupSize + high);
    if (pair != run_pair_) {
        end_run(found);
        run_pair_ = pair;
    }
    ++run_windows_;
}

// Short runs are dropped. The reset makes a repeated call harmless.
void ToneDecoder::end_run(std::vector<std::size_t>& found) {
    if (run_pair_ >= 0 && run_windows_ >= kMinRunWindows) {
        found.push_back(static_cast<std::size_t>(run_pair_));
    }
    run_pair_ = -1;
    run_windows_ = 0;
}

}  // namespace Tesselink::AsrOffline
