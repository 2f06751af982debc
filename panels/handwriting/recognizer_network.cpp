/*
 * Reads a pen drawing as a ranked list of texts with a neural network and a prefix beam search.
 * run_recognizer drives the path: it looks up the 29 tensors, checks the points, turns each into
 * four features, and passes these through convolutions, max pooling and three bidirectional LSTM
 * layers, with a normalisation before each layer and after the last. The output layer then fills
 * one StepScores per decoded step, and the search reads those steps in time order. Nothing is kept
 * between calls, and a failure is a non-empty reason with an empty list.
 */
#include "panels/handwriting/recognizer_network.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "panels/handwriting/stroke_normalizer.h"

namespace Tesselink::Linux::Handwriting {
namespace {

constexpr std::size_t kSteps = kMaxRecognizerPoints;  // 360 feature rows
constexpr std::size_t kFeatures = 4;
constexpr std::size_t kChannels = 128;
constexpr std::size_t kPoolWindow = 8;
// Four blocks of 64 sums, 256 in all, in the order input, output, forget, cell; run_direction
// relies on that order.
constexpr std::size_t kGates = 4 * kHiddenUnits;
constexpr std::size_t kMaxPrefix = 10;
// The class that means no new character at this step. It is also the last of the special classes 0
// to 4, which add no text.
constexpr std::size_t kBlank = 4;
constexpr std::size_t kLastSpecialClass = 4;
constexpr float kNormEpsilon = 0.001F;
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();
constexpr float kFlattestHeight = 0.1F;  // of the width, for the feature scale

using Features = std::array<float, kSteps * kFeatures>;

struct Convolution {
    std::size_t kernel_row;  // rows of the required tensor table, 0-based
    std::size_t bias_row;
    std::size_t filters;
    std::size_t width;
    std::size_t dilation;
    std::size_t first_channel;
};

// Each first_channel is the sum of the filters before it: 0, 6, 32, 64, 96, and 96 + 32 fills the
// 128 channels. A changed filter count must move the channels after it, or groups overlap or leave
// gaps.
constexpr std::array<Convolution, 5> kConvolutions{{
    {0, 5, 6, 1, 1, 0},
    {1, 6, 26, 3, 1, 6},
    {2, 7, 32, 3, 2, 32},
    {3, 8, 32, 5, 2, 64},
    {4, 9, 32, 7, 2, 96},
}};

// Two forms of one function, chosen so that the exponent is never positive. At x = -100 the first
// form would need e^100, which is beyond the float range, while the second needs only e^-100.
float sigmoid(float x) {
    if (x >= 0.0F) return 1.0F / (1.0F + std::exp(-x));
    const float e = std::exp(x);
    return e / (1.0F + e);
}

bool points_valid(std::span<const StrokePoint> points, std::size_t limit, float width,
                  float height) {
    const auto side_ok = [](float side) {
        return std::isfinite(side) && side > 0.0F && side <= kMaxCanvasSide;
    };
    // The last point must lift the pen, so that counting pen_up below counts every stroke, the
    // final one too.
    if (points.empty() || points.size() > kMaxRecognizerPoints || !points.back().pen_up ||
        !side_ok(width) || !side_ok(height) || limit < 1 || limit > kMaxCandidates) {
        return false;
    }
    // Starting from 0 also refuses a negative time at the first point. Equal times are allowed;
    // only a step back fails.
    float previous_t = 0.0F;
    std::size_t strokes = 0;
    bool moves = false;
    for (std::size_t j = 0; j < points.size(); ++j) {
        const StrokePoint& p = points[j];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.t)) return false;
        if (!(p.x >= 0.0F && p.x <= width && p.y >= 0.0F && p.y <= height)) return false;
        if (p.t < previous_t) return false;
        previous_t = p.t;
        if (p.pen_up) ++strokes;
        // Only movement inside a stroke counts. A drawing made of dots alone is refused, however
        // far apart the dots are.
        if (j > 0 && !points[j - 1].pen_up && (p.x != points[j - 1].x || p.y != points[j - 1].y)) {
            moves = true;
        }
    }
    return strokes <= kMaxStrokes && moves;
}

// The four features of every point, time rescaled so that it sums to the
// drawing's scaled path length; false when that is impossible.
bool make_features(std::span<const StrokePoint> points, Features& features) {
    // Length and duration cover only pen-down segments that have both distance and time, so their
    // ratio is the pen's average speed and a resting pen does not slow it.
    double length = 0.0;
    double duration = 0.0;
    std::vector<float> steps;
    steps.reserve(points.size());
    for (std::size_t j = 1; j < points.size(); ++j) {
        if (points[j - 1].pen_up) continue;
        const double d = std::hypot(static_cast<double>(points[j].x) - points[j - 1].x,
                                    static_cast<double>(points[j].y) - points[j - 1].y);
        const float dt = points[j].t - points[j - 1].t;
        if (d > 0.0 && dt > 0.0F) {
            length += d;
            duration += dt;
            steps.push_back(dt);
        }
    }
    float median = 0.0F;
    if (!steps.empty()) {
        // With an even count this is the upper of the two middle values: for the steps 8, 10, 16,
        // 20 it is 16. nth_element is enough, since the order of the rest does not matter.
        const auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
        std::nth_element(steps.begin(), middle, steps.end());
        median = *middle;
    }
    float x_min = points.front().x;
    float x_max = points.front().x;
    float y_min = points.front().y;
    float y_max = points.front().y;
    for (const StrokePoint& p : points) {
        x_min = std::min(x_min, p.x);
        x_max = std::max(x_max, p.x);
        y_min = std::min(y_min, p.y);
        y_max = std::max(y_max, p.y);
    }
    // The vertical extent sets the scale, but never less than a tenth of the width:
    // a ruler-flat stroke (a mouse's 一) has none, and would otherwise reach the
    // network a hundred times larger than any stroke it learned.
    const float extent = std::max(y_max - y_min, kFlattestHeight * (x_max - x_min));
    // Adding 1 keeps the division finite when all points coincide. A flat stroke 200 wide has an
    // extent of 20, so the scale is 1/21 and the stroke comes out about 9.5 long.
    const float scale = 1.0F / (extent + 1.0F);

    // Rows past the last point stay all zero as padding up to 360. The first point has no
    // predecessor, so its row is zero but for the flag that marks the start of a stroke.
    features.fill(0.0F);
    features[3] = 1.0F;
    float time_sum = 0.0F;
    float length_sum = 0.0F;
    for (std::size_t j = 1; j < points.size(); ++j) {
        const StrokePoint& p = points[j];
        const StrokePoint& q = points[j - 1];
        const float dx = (p.x - q.x) * scale;
        const float dy = (p.y - q.y) * scale;
        float dt = p.t - q.t;
        float flag = 0.0F;
        if (q.pen_up) {
            flag = 1.0F;
            if (length > 0.0) {
                // A pause between strokes counts as no longer than the time the pen
                // needs for that distance at its average speed, or the median step.
                const double needed =
                    std::hypot(static_cast<double>(p.x) - q.x, static_cast<double>(p.y) - q.y) *
                    duration / length;
                // With a length of 300 drawn in 600 time units, a jump of 100 needs 200, so a
                // pause of 900 is cut to 200. The median step is the lower bound of the cap, so a
                // jump over almost no distance still keeps some time.
                const double cap = needed > median ? needed : static_cast<double>(median);
                if (static_cast<double>(dt) > cap) dt = static_cast<float>(cap);
            }
        }
        float* row = &features[j * kFeatures];
        row[0] = dx;
        row[1] = dy;
        row[2] = dt;
        row[3] = flag;
        time_sum += dt;
        length_sum += std::sqrt(dx * dx + dy * dy);
    }
    // Written as a negation so that NaN fails too. A zero sum, when all times are equal, would
    // make the factor below a division by zero.
    if (!(time_sum > 0.0F) || !std::isfinite(time_sum) || !std::isfinite(length_sum)) {
        return false;
    }
    // With a scaled length of 3 and a time sum of 600 the factor is 0.005, and a step of 16
    // becomes 0.08. The speed at which the whole drawing was made thus cancels out, and only
    // relative timing is left.
    const float factor = length_sum / time_sum;
    for (std::size_t j = 0; j < points.size(); ++j) features[j * kFeatures + 2] *= factor;
    return true;
}

// The five convolutions side by side, then max pooling to 45 steps.
std::vector<float> convolve_and_pool(const Features& features,
                                     const std::array<const ModelTensor*, 29>& t) {
    std::vector<float> conv(kSteps * kChannels);
    for (const Convolution& c : kConvolutions) {
        const float* kernel = t[c.kernel_row]->values.data();
        const float* bias = t[c.bias_row]->values.data();
        // The reach centres the kernel on its step. For width 7 and dilation 2 it is 6, so the
        // kernel reads from step - 6 to step + 6 at every second row.
        const std::ptrdiff_t reach = static_cast<std::ptrdiff_t>((c.width - 1) * c.dilation / 2);
        for (std::size_t step = 0; step < kSteps; ++step) {
            float* out = &conv[step * kChannels + c.first_channel];
            for (std::size_t q = 0; q < c.filters; ++q) out[q] = bias[q];
            for (std::size_t k = 0; k < c.width; ++k) {
                const std::ptrdiff_t source = static_cast<std::ptrdiff_t>(step) - reach +
                                              static_cast<std::ptrdiff_t>(k * c.dilation);
                // A source row outside the 360 counts as zero, which keeps the output as long as
                // the input.
                if (source < 0 || source >= static_cast<std::ptrdiff_t>(kSteps)) continue;
                const float* x = &features[static_cast<std::size_t>(source) * kFeatures];
                for (std::size_t q = 0; q < c.filters; ++q) {
                    // A kernel is stored by filter, then feature, then position, so the weights of
                    // one position for the four features lie c.width apart.
                    const float* kq = kernel + q * kFeatures * c.width + k;
                    out[q] += x[0] * kq[0] + x[1] * kq[c.width] + x[2] * kq[2 * c.width] +
                              x[3] * kq[3 * c.width];
                }
            }
        }
    }
    // Starting at minus infinity rather than 0 lets a window of purely negative values keep its
    // true maximum.
    std::vector<float> pooled(kPooledSteps * kChannels, kMinusInfinity);
    for (std::size_t step = 0; step < kPooledSteps; ++step) {
        float* out = &pooled[step * kChannels];
        for (std::size_t k = 0; k < kPoolWindow; ++k) {
            const float* in = &conv[(step * kPoolWindow + k) * kChannels];
            for (std::size_t c = 0; c < kChannels; ++c) {
                // NaN never wins a comparison, so it is ignored.
                if (in[c] > out[c]) out[c] = in[c];
            }
        }
    }
    return pooled;
}

// The gate sums of one direction: a = W x + R h + both biases, with W and R
// transposed so that the inner loop runs over the gates and vectorises.
struct Direction {
    std::vector<float> w_t;  // input_size x 256
    std::vector<float> r_t;  // 64 x 256
    std::array<float, kGates> bias{};

    Direction(const ModelTensor& w, const ModelTensor& r, const ModelTensor& b, std::size_t d,
              std::size_t input_size)
        : w_t(input_size * kGates), r_t(kHiddenUnits * kGates) {
        // Each tensor holds both directions one after the other; d is 0 for forward and 1 for
        // backward and selects the half to read.
        const float* wd = w.values.data() + d * kGates * input_size;
        const float* rd = r.values.data() + d * kGates * kHiddenUnits;
        const float* bd = b.values.data() + d * 2 * kGates;
        for (std::size_t g = 0; g < kGates; ++g) {
            for (std::size_t i = 0; i < input_size; ++i)
                w_t[i * kGates + g] = wd[g * input_size + i];
            for (std::size_t j = 0; j < kHiddenUnits; ++j) {
                r_t[j * kGates + g] = rd[g * kHiddenUnits + j];
            }
            // The input and recurrent biases are stored as two runs of 256. They are only ever
            // added together, so one sum is enough.
            bias[g] = bd[g] + bd[kGates + g];
        }
    }
};

void run_direction(const Direction& direction, std::span<const float> sequence,
                   std::size_t input_size, bool backward, std::span<float> out) {
    std::array<float, kHiddenUnits> h{};
    std::array<float, kHiddenUnits> c{};
    std::array<float, kGates> a{};
    for (std::size_t n = 0; n < kPooledSteps; ++n) {
        // Backward reads steps 44 down to 0, but each result is written at its own step. Entry i
        // of both outputs therefore belongs to the same moment and can be averaged.
        const std::size_t step = backward ? kPooledSteps - 1 - n : n;
        a = direction.bias;
        const float* x = &sequence[step * input_size];
        for (std::size_t i = 0; i < input_size; ++i) {
            const float xi = x[i];
            const float* row = &direction.w_t[i * kGates];
            for (std::size_t g = 0; g < kGates; ++g) a[g] += xi * row[g];
        }
        // All the gate sums must be complete before the loop below overwrites h, since every sum
        // needs the whole h of the step before.
        for (std::size_t j = 0; j < kHiddenUnits; ++j) {
            const float hj = h[j];
            const float* row = &direction.r_t[j * kGates];
            for (std::size_t g = 0; g < kGates; ++g) a[g] += hj * row[g];
        }
        for (std::size_t u = 0; u < kHiddenUnits; ++u) {
            const float i = sigmoid(a[u]);
            const float o = sigmoid(a[kHiddenUnits + u]);
            const float f = sigmoid(a[2 * kHiddenUnits + u]);
            const float g = std::tanh(a[3 * kHiddenUnits + u]);
            c[u] = f * c[u] + i * g;
            h[u] = o * std::tanh(c[u]);
        }
        std::copy(h.begin(), h.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(step * kHiddenUnits));
    }
}

void lstm_forward(const Direction& d, std::span<const float> s, std::size_t n,
                  std::span<float> out) {
    run_direction(d, s, n, false, out);
}

void lstm_backward(const Direction& d, std::span<const float> s, std::size_t n,
                   std::span<float> out) {
    run_direction(d, s, n, true, out);
}

struct Choice {
    float z;  // once kept: the log probability
    std::uint32_t index;
};

// What the search needs of one step's class scores, gathered block by block of
// classes in ascending order: the running maximum and sum for the softmax, the 20
// highest scores so far (a later class replaces the weakest only when strictly
// higher, so at equal scores lower classes win) and the blank's score.
struct StepScores {
    float max = kMinusInfinity;
    float sum = 0.0F;  // of e^(z - max)
    float blank = kMinusInfinity;
    std::array<Choice, kMaxCandidates> heap{};
    std::size_t held = 0;

    void add_block(const float* z, std::uint32_t first, std::uint32_t count) {
        float block_max = kMinusInfinity;
        for (std::uint32_t k = 0; k < count; ++k) block_max = z[k] > block_max ? z[k] : block_max;
        // The sum is relative to max, so a higher max rescales it: going from 2 to 5 multiplies it
        // by e^-3. While max is still minus infinity there is nothing to carry over and the sum
        // starts from 0.
        if (block_max > max) {
            sum = max == kMinusInfinity ? 0.0F : sum * std::exp(max - block_max);
            max = block_max;
        }
        float block_sum = 0.0F;
        for (std::uint32_t k = 0; k < count; ++k) block_sum += std::exp(z[k] - max);
        sum += block_sum;
        // With blocks of 512 classes the blank's score is picked up in the first block. It is kept
        // apart from the heap because the blank may not be among the 20 best.
        if (first <= kBlank && kBlank < first + count) blank = z[kBlank - first];
        const auto weaker = [](const Choice& a, const Choice& b) { return a.z > b.z; };  // min-heap
        for (std::uint32_t k = 0; k < count; ++k) {
            if (held < kMaxCandidates) {
                heap[held++] = {z[k], first + k};
                std::push_heap(heap.begin(), heap.begin() + static_cast<std::ptrdiff_t>(held),
                               weaker);
            } else if (z[k] > heap.front().z) {
                std::pop_heap(heap.begin(), heap.end(), weaker);
                heap.back() = {z[k], first + k};
                std::push_heap(heap.begin(), heap.end(), weaker);
            }
        }
    }

    // The log of the sum of e^z over the classes added so far. Two scores of 100 give 100 + log 2,
    // about 100.69, although e^100 itself does not fit in a float.
    [[nodiscard]] float norm() const { return max + std::log(sum); }

    // The classes worth following, best first, each with its log probability.
    void choose(std::vector<Choice>& kept) {
        const auto end = heap.begin() + static_cast<std::ptrdiff_t>(held);
        // Sorting breaks the heap order that add_block depends on, so choose must come after the
        // last block. The blank, max and sum are untouched and can still be read afterwards.
        std::sort(heap.begin(), end, [](const Choice& a, const Choice& b) {
            return a.z != b.z ? a.z > b.z : a.index < b.index;
        });
        const float n = norm();
        kept.clear();
        for (auto it = heap.begin(); it != end; ++it) {
            const float lp = it->z - n;
            // A NaN fails this comparison and is dropped. The list can end up empty when no class
            // reaches the floor.
            if (lp >= kClassFloor) kept.push_back({lp, it->index});
        }
    }
};

// The best 20 entries, best first; equal scores keep their first-touch order.
std::vector<BeamEntry> prune(std::vector<BeamEntry> entries) {
    // Indices are sorted instead of entries, so that each prefix vector is moved once, at the end.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<float> scores(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) scores[i] = entries[i].score();
    const auto better = [&scores](std::size_t a, std::size_t b) {
        return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
    };
    // The heap holds the 20 best with the weakest in front, so a later entry has to beat only that
    // one. The final sort then handles at most 20 indices, not up to 420.
    if (entries.size() > kMaxCandidates) {
        std::vector<std::size_t> heap;
        heap.reserve(kMaxCandidates);
        const auto weaker = [&scores](std::size_t a, std::size_t b) {
            return scores[a] > scores[b];
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (heap.size() < kMaxCandidates) {
                heap.push_back(i);
                std::push_heap(heap.begin(), heap.end(), weaker);
            } else if (scores[i] > scores[heap.front()]) {
                std::pop_heap(heap.begin(), heap.end(), weaker);
                heap.back() = i;
                std::push_heap(heap.begin(), heap.end(), weaker);
            }
        }
        order = std::move(heap);
    }
    std::sort(order.begin(), order.end(), better);
    std::vector<BeamEntry> kept;
    kept.reserve(order.size());
    // The indices are distinct, so no entry is moved from twice.
    for (const std::size_t i : order) kept.push_back(std::move(entries[i]));
    return kept;
}

}  // namespace

// Adds two probabilities given as logs. Minus infinity stands for no path at all, so the other
// value is returned unchanged. Taking out the larger one first avoids underflow: for -1000 and
// -1000 both powers would be 0 in float, while this gives -1000 + log 2, about -999.31.
float log_add_exp(float a, float b) {
    if (!std::isfinite(a)) return b;
    if (!std::isfinite(b)) return a;
    const float m = std::max(a, b);
    return std::log(std::exp(a - m) + std::exp(b - m)) + m;
}

// Works in place and on each of the 45 steps alone: the mean and deviation are taken across the
// channels, then each channel gets its own learned scale and offset. The epsilon under the root
// keeps the divisor above zero when all channels are equal.
void layer_normalize(std::span<float> sequence, std::size_t channels, const ModelTensor& scale,
                     const ModelTensor& offset) {
    const float count = static_cast<float>(channels);
    for (std::size_t step = 0; step < kPooledSteps; ++step) {
        float* x = &sequence[step * channels];
        float sum = 0.0F;
        for (std::size_t c = 0; c < channels; ++c) sum += x[c];
        const float mean = sum / count;
        float squares = 0.0F;
        for (std::size_t c = 0; c < channels; ++c) squares += (x[c] - mean) * (x[c] - mean);
        const float deviation = std::sqrt(squares / count + kNormEpsilon);
        for (std::size_t c = 0; c < channels; ++c) {
            x[c] = (x[c] - mean) / deviation * scale.values[c] + offset.values[c];
        }
    }
}

std::vector<float> bidirectional_lstm(std::span<const float> sequence, std::size_t input_size,
                                      const ModelTensor& w, const ModelTensor& r,
                                      const ModelTensor& b) {
    // The results need buffers of their own, because the backward pass still reads the input
    // sequence after the forward pass has finished.
    std::vector<float> forward(kPooledSteps * kHiddenUnits);
    std::vector<float> backward(kPooledSteps * kHiddenUnits);
    lstm_forward(Direction(w, r, b, 0, input_size), sequence, input_size, forward);
    lstm_backward(Direction(w, r, b, 1, input_size), sequence, input_size, backward);
    // The directions are averaged, not joined, so the output has 64 values per step, and that is
    // the input size of the next layer.
    for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = (forward[i] + backward[i]) * 0.5F;
    return forward;
}

// The running value is multiplied after each index is mixed in, so the order of the indices
// matters as well as their values.
std::size_t PrefixHash::operator()(const std::vector<std::uint16_t>& prefix) const noexcept {
    std::size_t hash = 1469598103934665603ULL;
    for (const std::uint16_t index : prefix) hash = (hash ^ index) * 1099511628211ULL;
    return hash;
}

// Finds the entry of a prefix or adds one with both scores at minus infinity, so that the first
// log_add_exp into it just stores the new value. The map holds positions in entries, so the two
// must be cleared together. The reference points into a vector; use it before the next call, which
// may add an entry.
BeamEntry& beam_entry(NextBeams& next, const std::vector<std::uint16_t>& prefix) {
    const auto [found, inserted] = next.positions.try_emplace(prefix, next.entries.size());
    if (inserted) next.entries.push_back({prefix, kMinusInfinity, kMinusInfinity});
    return next.entries[found->second];
}

std::optional<std::vector<float>> recognizer_features(std::span<const StrokePoint> points) {
    // make_features reads the first point and writes one row per point into a fixed array, so the
    // count has to be checked before it runs.
    if (points.empty() || points.size() > kMaxRecognizerPoints) return std::nullopt;
    auto features = std::make_unique<Features>();
    if (!make_features(points, *features)) return std::nullopt;
    return std::vector<float>(features->begin(), features->end());
}

std::vector<Candidate> run_recognizer(const HandwritingModel* model,
                                      std::span<const StrokePoint> points, std::size_t limit,
                                      std::string& reason, float width, float height) {
    // A reason left from an earlier call would otherwise make a successful result look like a
    // failure.
    reason.clear();
    if (model == nullptr || !model->loaded) {
        reason = kModelNotLoaded;
        return {};
    }
    std::array<const ModelTensor*, 29> t{};
    const auto required = required_tensors();
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = find_tensor(*model, required[i].name);
        // The code below indexes the tensors through raw pointers, so the sizes must match the
        // table exactly. The row numbers used later, such as t[19], are positions in that table.
        if (t[i] == nullptr || t[i]->dims != required[i].dims) {
            reason = kModelNotLoaded;
            return {};
        }
    }
    auto features = std::make_unique<Features>();
    // The order matters: make_features relies on the non-empty, bounded input that points_valid
    // has confirmed. A limit outside 1 to kMaxCandidates is reported as invalid input too.
    if (!points_valid(points, limit, width, height) || !make_features(points, *features)) {
        reason = kInputInvalid;
        return {};
    }

    // The shape goes from 45 x 128 here to 45 x 64 after the first LSTM layer and stays there.
    std::vector<float> sequence = convolve_and_pool(*features, t);
    layer_normalize(sequence, kChannels, *t[19], *t[20]);
    sequence = bidirectional_lstm(sequence, kChannels, *t[10], *t[11], *t[12]);
    layer_normalize(sequence, kHiddenUnits, *t[21], *t[22]);
    sequence = bidirectional_lstm(sequence, kHiddenUnits, *t[13], *t[14], *t[15]);
    layer_normalize(sequence, kHiddenUnits, *t[23], *t[24]);
    sequence = bidirectional_lstm(sequence, kHiddenUnits, *t[16], *t[17], *t[18]);
    layer_normalize(sequence, kHiddenUnits, *t[25], *t[26]);

    const std::vector<float>& weights = t[27]->values;
    const std::vector<float>& biases = t[28]->values;
    const std::size_t classes = biases.size();
    // Rounds up to whole windows of 8 points: 20 points give 3 steps and 360 give 45. The later
    // steps hold only padding and are not decoded, though the LSTM layers do run over them.
    const std::size_t steps =
        std::min(kPooledSteps, (points.size() + kPoolWindow - 1) / kPoolWindow);
    // The output layer of every decoded step at once, in blocks of classes, so that
    // each block of the 5 MiB weight matrix is read from memory only once; each block
    // goes straight into the steps' softmax sums and class choices, so that only one
    // block of scores is ever held.
    constexpr std::size_t kClassBlock = 512;
    auto block = std::make_unique<std::array<float, kPooledSteps * kClassBlock>>();
    std::array<StepScores, kPooledSteps> scores{};
    for (std::size_t first = 0; first < classes; first += kClassBlock) {
        const std::size_t last = std::min(classes, first + kClassBlock);
        const std::size_t width = last - first;
        for (std::size_t step = 0; step < steps; ++step) {
            float* zk = block->data() + step * kClassBlock;
            std::copy(biases.begin() + static_cast<std::ptrdiff_t>(first),
                      biases.begin() + static_cast<std::ptrdiff_t>(last), zk);
            const float* h = &sequence[step * kHiddenUnits];
            // Four rows per pass, so that each score is loaded and stored a quarter as often.
            for (std::size_t j = 0; j < kHiddenUnits; j += 4) {
                const float h0 = h[j];
                const float h1 = h[j + 1];
                const float h2 = h[j + 2];
                const float h3 = h[j + 3];
                // The weights are stored as 64 rows of one value per class, so the next hidden
                // unit's weight for the same class lies classes further on.
                const float* r0 = &weights[j * classes + first];
                const float* r1 = r0 + classes;
                const float* r2 = r1 + classes;
                const float* r3 = r2 + classes;
                for (std::size_t k = 0; k < width; ++k) {
                    zk[k] += h0 * r0[k] + h1 * r1[k] + h2 * r2[k] + h3 * r3[k];
                }
            }
            scores[step].add_block(zk, static_cast<std::uint32_t>(first),
                                   static_cast<std::uint32_t>(width));
        }
    }
    std::vector<Choice> kept;
    kept.reserve(kMaxCandidates);
    // The search starts with the empty prefix at log probability 0, which is certainty.
    std::vector<BeamEntry> beams{{{}, 0.0F, kMinusInfinity}};
    NextBeams next;
    next.entries.reserve(kMaxCandidates * (kMaxCandidates + 1));
    for (std::size_t step = 0; step < steps; ++step) {
        // If no class is kept at a step, no entry is made, the beams run out, and the result is an
        // empty list with an empty reason.
        scores[step].choose(kept);
        const float blank_lp = scores[step].blank - scores[step].norm();
        const bool blank_kept = std::any_of(kept.begin(), kept.end(),
                                            [](const Choice& c) { return c.index == kBlank; });

        next.entries.clear();
        next.positions.clear();
        std::vector<std::uint16_t> extended;
        for (const BeamEntry& entry : beams) {
            const float total = entry.score();
            // A blank leaves the prefix as it is, whichever way the prefix was reached, so it
            // takes the total score.
            if (blank_kept) {
                BeamEntry& same = beam_entry(next, entry.prefix);
                same.blank_score = log_add_exp(same.blank_score, total + blank_lp);
            }
            for (const Choice& choice : kept) {
                if (choice.index == kBlank || choice.index > 0xFFFFU) continue;
                const auto k = static_cast<std::uint16_t>(choice.index);
                float source = total;
                // A repeat of the last class without a blank between is the same character going
                // on; only after a blank does it count as a second one. If prefix [7] has 0.2
                // ending in a blank and 0.3 ending in 7, and class 7 now has 0.5, then [7] gains
                // 0.15 and [7, 7] gains 0.1.
                if (!entry.prefix.empty() && entry.prefix.back() == k) {
                    BeamEntry& same = beam_entry(next, entry.prefix);
                    same.token_score = log_add_exp(same.token_score, entry.token_score + choice.z);
                    source = entry.blank_score;
                }
                // A prefix of 10 classes grows no further but can still live on through blanks and
                // repeats.
                if (entry.prefix.size() < kMaxPrefix) {
                    extended = entry.prefix;
                    extended.push_back(k);
                    BeamEntry& longer = beam_entry(next, extended);
                    longer.token_score = log_add_exp(longer.token_score, source + choice.z);
                }
            }
        }
        beams = prune(std::move(next.entries));
        // The vector was moved from, so it is set to a known empty state and its room reserved
        // again: 20 beams with at most 21 entries each, 420 in all, so it does not grow during a
        // step.
        next.entries = {};
        next.entries.reserve(kMaxCandidates * (kMaxCandidates + 1));
    }

    std::vector<Candidate> candidates;
    const auto& vocabulary = model->vocabulary;
    for (const BeamEntry& entry : beams) {
        if (candidates.size() == limit) break;
        const float score = entry.score();
        // A score of minus infinity means that no path leads to this prefix.
        if (!std::isfinite(score)) continue;
        std::string text;
        for (const std::uint16_t index : entry.prefix) {
            // One class without a vocabulary line discards the whole reading, including candidates
            // already collected.
            if (index >= vocabulary.size()) {
                reason = kTokenInvalid;
                return {};
            }
            const std::string& line = vocabulary[index];
            // Special classes and bracketed lines add nothing to the text, so different prefixes
            // can spell the same text.
            if (index <= kLastSpecialClass || line.starts_with('[')) continue;
            text += line;
        }
        // The beams come best first, so the copy that stays is the one with the highest score; the
        // scores of later copies are not added to it.
        if (text.empty() || std::any_of(candidates.begin(), candidates.end(),
                                        [&text](const Candidate& c) { return c.text == text; })) {
            continue;
        }
        candidates.push_back({std::move(text), score});
    }
    return candidates;
}

}  // namespace Tesselink::Linux::Handwriting
