/*
 * Runs the recogniser on straight strokes with prepared weights and checks some of its building
 * blocks alone. Tests take the built-in tensors, overwrite a few values and parse them into a
 * model, so that the right answer can be worked out by hand. The drawing becomes features, passes
 * through the layers and is decoded, one step per eight points, into prefixes spelled through the
 * vocabulary. The edits find tensors by name or by row and offset, so they depend on tensor order
 * and shape. The unmodified model is parsed once and shared; a test that alters a model uses a
 * copy or its own.
 */
#include "panels/handwriting/recognizer_network.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "panels/handwriting/tests/model_test_support.h"
#include "panels/handwriting/tests/stroke_test_support.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::flatten;
using Testing::line_stroke;
namespace Writer = Testing::Writer;

constexpr std::string_view kOutputWeights =
    "StatefulPartitionedCall/model/dense/Tensordot/ReadVariableOp:0";
constexpr std::string_view kOutputBias =
    "StatefulPartitionedCall/model/dense/BiasAdd/ReadVariableOp:0";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// A class number indexes both the output layer and the vocabulary, so the same constant serves to
// set a bias and to cut the vocabulary short.
const std::size_t kYi = Writer::class_of(U'\u4E00');
const std::size_t kShu = Writer::class_of(U'\u4E28');

// The built-in weights with the output layer replaced: W zero, the given biases
// (every other class far below).
ModelSlot model_with_biases(const std::vector<std::pair<std::size_t, float>>& biases) {
    auto tensors = Writer::built_in_tensors();
    auto& weights = Writer::tensor_named(tensors, kOutputWeights).values;
    // With W zero the drawing has no influence: each step's class probabilities are the softmax of
    // the biases alone. Two classes at 0 get one half each, since some 20,900 others at -30 add
    // only about 2e-9 together.
    std::fill(weights.begin(), weights.end(), 0.0F);
    auto& bias = Writer::tensor_named(tensors, kOutputBias).values;
    std::fill(bias.begin(), bias.end(), -30.0F);
    for (const auto& [index, value] : biases) bias[index] = value;
    ModelSlot slot = Testing::parse_tensors(tensors);
    EXPECT_TRUE(slot);
    return slot;
}

// Parsed on the first call and shared by later ones. It is handed out as const because a change
// would reach the other tests.
const HandwritingModel& built_in() {
    static const ModelSlot slot = Testing::parse_tensors(Writer::built_in_tensors());
    return *slot;
}

// The step shrinks as the count grows, so the stroke stays on the canvas: 8 points end at x = 80,
// 360 points at about 89.8.
std::vector<StrokePoint> horizontal(int count) {
    return line_stroke(count, 10, 50, 80.0F / static_cast<float>(count), 0, 0, 10);
}

std::vector<StrokePoint> vertical(int count) {
    return line_stroke(count, 50, 10, 0, 80.0F / static_cast<float>(count), 0, 10);
}

struct Recognition {
    std::vector<Candidate> candidates;
    std::string reason;
};

Recognition recognise(const HandwritingModel* model, const std::vector<StrokePoint>& points,
                      std::size_t limit = 20, float width = 100, float height = 100) {
    Recognition result;
    // Starting from a non-empty reason proves that a successful run clears it; otherwise the
    // checks for an empty reason could pass without run_recognizer writing anything.
    result.reason = "stale";
    result.candidates = run_recognizer(model, points, limit, result.reason, width, height);
    return result;
}

TEST(RecognizerNetwork, TellsHorizontalFromVertical) {
    struct Case {
        const char* name;
        std::vector<StrokePoint> points;
        const char* first;
    };
    const Case cases[] = {
        {"a horizontal stroke", horizontal(40), "一"},
        {"a short horizontal stroke", horizontal(8), "一"},
        {"a long horizontal stroke", horizontal(360), "一"},
        {"a vertical stroke", vertical(40), "丨"},
        {"a long vertical stroke", vertical(300), "丨"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recognition result = recognise(&built_in(), c.points);
        EXPECT_EQ(result.reason, "");
        ASSERT_FALSE(result.candidates.empty());
        // Forty points make five steps, yet one character is expected: repeats of a class with no
        // blank between them merge into one.
        EXPECT_EQ(result.candidates.front().text, c.first);
        EXPECT_LT(result.candidates.front().score, 0.0F);
        EXPECT_GT(result.candidates.front().score, -0.1F);
    }
    // A diagonal has no dominant direction: the blank wins every step.
    const Recognition diagonal = recognise(&built_in(), line_stroke(40, 10, 10, 2, 2, 0, 10));
    // Finding nothing is a normal result, not a failure, so the reason stays empty as well.
    EXPECT_EQ(diagonal.reason, "");
    EXPECT_TRUE(diagonal.candidates.empty());
}

// The position features are scaled by the vertical extent, but never by less than a
// tenth of the width: a ruler-flat stroke keeps the size of a stroke that rises a bit.
TEST(RecognizerNetwork, ScalesByTheHeightOrATenthOfTheWidth) {
    struct Case {
        const char* name;
        std::vector<StrokePoint> points;
        float dx;  // the first step's scaled movement
        float dy;
    };
    // The divisor is the larger of the height and a tenth of the width, plus 1. A flat stroke 100
    // wide gives 10 + 1 = 11, and rises of 1 and 10 give the same; a rise of 30 gives 31, and the
    // upright stroke 101.
    const Case cases[] = {
        {"flat, 100 wide", line_stroke(11, 10, 50, 10, 0, 0, 8), 10.0F / 11.0F, 0.0F},
        {"rising 1 over 100", line_stroke(11, 10, 50, 10, -0.1F, 0, 8), 10.0F / 11.0F,
         -0.1F / 11.0F},
        {"rising 10 over 100", line_stroke(11, 10, 50, 10, -1, 0, 8), 10.0F / 11.0F, -1.0F / 11.0F},
        {"rising 30 over 100", line_stroke(11, 10, 50, 10, -3, 0, 8), 10.0F / 31.0F, -3.0F / 31.0F},
        {"upright, 100 tall", line_stroke(11, 50, 10, 0, 10, 0, 8), 0.0F, 10.0F / 101.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto features = recognizer_features(c.points);
        ASSERT_TRUE(features);
        EXPECT_NEAR((*features)[4], c.dx, 1e-6);
        EXPECT_NEAR((*features)[5], c.dy, 1e-6);
    }
}

TEST(RecognizerNetwork, DecodesOneStepPerEightPoints) {
    // 一 or the blank at even odds: after T steps "一" has the probability 1 - 2^-T.
    const ModelSlot model = model_with_biases({{4, 0.0F}, {kYi, 0.0F}});
    struct Case {
        int points;
        std::string first;
        float score;  // NaN: not checked
        std::size_t candidates;
    };
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "一";
    // The step count rounds up: 8 points make one step, 9 make two. Over two steps three of the
    // four equally likely paths spell one 一 (一一, 一 blank, blank 一), hence ln 0.75; the fourth is
    // all blank and yields no candidate.
    const Case cases[] = {
        {8, "一", std::log(0.5F), 1},
        {9, "一", std::log(0.75F), 1},
        // 3 steps: 6 of the 8 paths spell one 一, and "一 blank 一" spells "一一".
        {17, "一", std::log(0.75F), 2},
        // 45 steps: most paths spell more 一 than a prefix may hold, so the
        // longest prefix leads; one candidate per length.
        {360, ten, kNaN, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.points);
        const Recognition result = recognise(model.get(), horizontal(c.points));
        EXPECT_EQ(result.reason, "");
        ASSERT_EQ(result.candidates.size(), c.candidates);
        EXPECT_EQ(result.candidates[0].text, c.first);
        if (!std::isnan(c.score)) {
            EXPECT_NEAR(result.candidates[0].score, c.score, 1e-5);
        }
        for (std::size_t i = 1; i < result.candidates.size(); ++i) {
            EXPECT_GE(result.candidates[i - 1].score, result.candidates[i].score);
            EXPECT_LE(result.candidates[i].text.size(), ten.size());
        }
    }
    // 45 steps of eight points are exactly 360, so one more point is refused instead of being cut
    // off.
    EXPECT_EQ(recognise(model.get(), horizontal(361)).reason, kInputInvalid);
}

TEST(RecognizerNetwork, RefusesInputItCannotRead) {
    const auto good = horizontal(20);
    // Copies the good drawing before changing it, so a case has just its own defect.
    const auto changed = [&good](const std::function<void(std::vector<StrokePoint>&)>& change) {
        auto points = good;
        change(points);
        return points;
    };
    std::vector<StrokePoint> many_strokes;
    for (int s = 0; s < 65; ++s) {
        const auto stroke = line_stroke(2, 1, static_cast<float>(s), 1, 0, 10.0F * s, 1);
        many_strokes.insert(many_strokes.end(), stroke.begin(), stroke.end());
    }
    // The 65 strokes have two points each, 130 in all and far below the point limit, so only the
    // stroke count can be the cause of a refusal. Dropping the last two points removes one whole
    // stroke and leaves a pen_up at the end.
    std::vector<StrokePoint> sixty_four(many_strokes.begin(), many_strokes.end() - 2);
    struct Case {
        const char* name;
        std::vector<StrokePoint> points;
        std::size_t limit;
        float width;
        float height;
        bool accepted;
    };
    // The accepted cases sit on the limits and the refused ones just past them: 1 to 20
    // candidates, a canvas side above 0 and up to 8192, 64 strokes. The decreasing time is 19
    // after 20, with later points untouched.
    const Case cases[] = {
        {"a good drawing", good, 20, 100, 100, true},
        {"a canvas of 8192", good, 20, 8192, 8192, true},
        {"64 strokes", sixty_four, 20, 100, 100, true},
        {"limit 1", good, 1, 100, 100, true},
        {"no points", {}, 20, 100, 100, false},
        {"limit 0", good, 0, 100, 100, false},
        {"limit 21", good, 21, 100, 100, false},
        {"width 0", good, 20, 0, 100, false},
        {"width above 8192", good, 20, 8192.5F, 100, false},
        {"a NaN height", good, 20, 100, kNaN, false},
        {"no pen_up on the last point", changed([](auto& p) { p.back().pen_up = false; }), 20, 100,
         100, false},
        {"65 strokes", many_strokes, 20, 100, 100, false},
        {"a point outside", changed([](auto& p) { p[3].x = 100.5F; }), 20, 100, 100, false},
        {"an infinite y", changed([](auto& p) { p[3].y = kInf; }), 20, 100, 100, false},
        {"a decreasing time", changed([](auto& p) { p[3].t = p[2].t - 1; }), 20, 100, 100, false},
        {"a negative first time", changed([](auto& p) { p[0].t = -1; }), 20, 100, 100, false},
        {"no movement inside a stroke", line_stroke(20, 5, 5, 0, 0, 0, 10), 20, 100, 100, false},
        {"all times equal", line_stroke(20, 5, 5, 1, 0, 7, 0), 20, 100, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Recognition result = recognise(&built_in(), c.points, c.limit, c.width, c.height);
        EXPECT_EQ(result.reason, c.accepted ? "" : kInputInvalid);
        if (!c.accepted) {
            EXPECT_TRUE(result.candidates.empty());
        }
        if (c.accepted) {
            EXPECT_LE(result.candidates.size(), c.limit);
        }
    }
    EXPECT_EQ(recognise(nullptr, good).reason, kModelNotLoaded);
    // A copy, since the shared model must stay loaded for the other tests.
    HandwritingModel unloaded = built_in();
    unloaded.loaded = false;
    EXPECT_EQ(recognise(&unloaded, good).reason, kModelNotLoaded);
}

TEST(RecognizerNetwork, EqualTimesInsideStrokesStillCountThePauses) {
    // No segment has a time step, so nothing caps the pause between the strokes,
    // which is then the drawing's whole time.
    auto points = line_stroke(10, 5, 5, 1, 0, 0, 0);
    // The first stroke lies wholly at time 0 and the second at 50, so the drawing lasts 50 ms.
    // That sets it apart from the refused drawing whose times are all equal.
    const auto second = line_stroke(10, 5, 20, 1, 0, 50, 0);
    points.insert(points.end(), second.begin(), second.end());
    EXPECT_EQ(recognise(&built_in(), points).reason, "");
}

// The built-in weights, plus a path on which the time feature reaches the score
// of 一 without saturating: convolution channel 2 and recurrent unit 1 of every layer.
ModelSlot time_sensitive_model() {
    auto tensors = Writer::built_in_tensors();
    // The return type must be spelled out as a reference: a deduced one would return a copy, and
    // the edits below would be lost.
    const auto values = [&tensors](std::size_t row) -> std::vector<float>& {
        return tensors[row].values;
    };
    values(0)[2 * 4 + 2] = 1.0F;  // filter 2 passes dt
    values(19)[2] = 1.0F;
    for (const std::size_t layer : {10U, 13U, 16U}) {
        const std::size_t input_size = layer == 10 ? 128 : 64;
        const std::size_t input = layer == 10 ? 2 : 1;
        for (std::size_t d = 0; d < 2; ++d) {
            float* w = values(layer).data() + d * 256 * input_size;
            // Each direction has 256 rows, four blocks of 64 units in the ONNX LSTM order of input
            // gate, output gate, forget gate and cell. Row 192 + 1 is thus the cell input of unit
            // 1. The first layer reads convolution channel 2 there, the later ones unit 1 of the
            // layer before.
            w[(192 + 1) * input_size + input] = 0.1F;
            float* b = values(layer + 2).data() + d * 512;
            // Offsets 1, 65 and 129 are the three gates of unit 1. A bias of 30 pushes their
            // sigmoids to practically 1, so the cell takes in, keeps and passes on the signal.
            b[1] = b[64 + 1] = b[128 + 1] = 30.0F;
        }
    }
    for (const std::size_t scale : {21U, 23U, 25U}) values(scale)[1] = 1.0F;
    // The output weights are stored with one row of 20895 classes per input unit, so this connects
    // unit 1 to 一 alone.
    values(27)[1 * 20895 + kYi] = 1.0F;
    ModelSlot slot = Testing::parse_tensors(tensors);
    EXPECT_TRUE(slot);
    return slot;
}

TEST(RecognizerNetwork, CapsThePausesBetweenStrokes) {
    const ModelSlot model = time_sensitive_model();
    // The first stroke ends at x = 65 and 110 ms, so the second one, starting at 110 + pause,
    // follows after exactly that pause.
    const auto drawing = [](float pause) {
        auto points = line_stroke(12, 10, 30, 5, 0, 0, 10);
        const auto second = line_stroke(12, 10, 60, 5, 0, 110 + pause, 10);
        points.insert(points.end(), second.begin(), second.end());
        return points;
    };
    // The pen moves 5 units per 10 ms, so the jump of hypot(55, 30) between the
    // strokes takes 125.3 ms: every longer pause counts as that long.
    const Recognition capped = recognise(model.get(), drawing(126));
    const Recognition longer = recognise(model.get(), drawing(1000));
    const Recognition much_longer = recognise(model.get(), drawing(100000));
    // A pause of 40 ms is below the cap and must change the score. Without this check the
    // equalities would also hold for a model that ignores time.
    const Recognition shorter = recognise(model.get(), drawing(40));
    ASSERT_FALSE(capped.candidates.empty());
    EXPECT_EQ(longer.candidates, capped.candidates);
    EXPECT_EQ(much_longer.candidates, capped.candidates);
    ASSERT_FALSE(shorter.candidates.empty());
    EXPECT_NE(shorter.candidates[0].score, capped.candidates[0].score);
}

TEST(RecognizerNetwork, SpellsCandidatesFromTheVocabulary) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, float>> biases;
        std::size_t limit;
        std::vector<std::string> texts;  // empty: check only the rules below
    };
    // In the limit 1 case 24 points make three steps with three equal classes. 一 and 丨 are each
    // spelled by 6 of the 27 paths, so the expected text also fixes that 一 wins the tie.
    const Case cases[] = {
        {"only special tokens", {{4, 0.0F}, {0, 0.0F}, {1, 0.0F}, {3, 0.0F}}, 20, {}},
        {"below the floor at every step", {}, 20, {}},
        {"limit 1", {{4, 0.0F}, {kYi, 0.0F}, {kShu, 0.0F}}, 1, {"一"}},
        {"special tokens mixed in", {{4, 0.0F}, {kYi, 0.5F}, {0, 0.0F}}, 20, {"一", "一一"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto biases = c.biases;
        if (biases.empty()) {
            // Every class equal: each has ln(1/20895), below the floor.
            for (std::size_t k = 0; k < 20895; ++k) biases.emplace_back(k, 0.0F);
        }
        const ModelSlot model = model_with_biases(biases);
        const Recognition result = recognise(model.get(), horizontal(24), c.limit);
        EXPECT_EQ(result.reason, "");
        std::vector<std::string> texts;
        for (const Candidate& candidate : result.candidates) texts.push_back(candidate.text);
        // An empty list is compared exactly too, so those cases must give no candidates at all.
        // Wrapping the literal in std::string makes the comparison go by characters, not by
        // address.
        if (c.texts.empty() || c.name == std::string("limit 1")) {
            EXPECT_EQ(texts, c.texts);
        } else {
            // Prefixes that differ only by special tokens spell one candidate.
            ASSERT_GE(texts.size(), c.texts.size());
            EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 2), c.texts);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
            }
        }
    }
}

TEST(RecognizerNetwork, MergedTextsKeepTheBetterScore) {
    // [一] and [PAD 一] and [一 PAD] all spell 一; the best of them is the plain
    // prefix, whose score the single candidate carries.
    const ModelSlot with_pad = model_with_biases({{4, 0.0F}, {kYi, 0.0F}, {0, -1.0F}});
    const Recognition result = recognise(with_pad.get(), horizontal(9));
    ASSERT_FALSE(result.candidates.empty());
    EXPECT_EQ(result.candidates[0].text, "一");
    std::size_t yi = 0;
    for (const Candidate& candidate : result.candidates) yi += candidate.text == "一";
    EXPECT_EQ(yi, 1U);
}

TEST(RecognizerNetwork, RefusesClassesOutsideTheVocabulary) {
    ModelSlot model = model_with_biases({{4, 0.0F}, {kYi, 1.0F}});
    // The weights are untouched, so the network still favours class kYi, but the last entry left
    // is kYi - 1. The whole result is refused, with no partial candidates.
    model->vocabulary.resize(kYi);  // the decoded class is past the end
    const Recognition result = recognise(model.get(), horizontal(16));
    EXPECT_EQ(result.reason, kTokenInvalid);
    EXPECT_TRUE(result.candidates.empty());
}

TEST(RecognizerNetwork, LogAddExpTreatsNonFiniteAsImpossible) {
    struct Case {
        float a;
        float b;
        float sum;
    };
    // The function gives ln(e^a + e^b), so two zeros make ln 2. In the last case e^-1000 is too
    // small to count and the larger operand comes back unchanged.
    const Case cases[] = {
        {-kInf, -1.5F, -1.5F}, {-2.0F, -kInf, -2.0F},  {0.0F, 0.0F, std::log(2.0F)},
        {kNaN, 3.0F, 3.0F},    {-1000.0F, 0.0F, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
        EXPECT_FLOAT_EQ(log_add_exp(c.a, c.b), c.sum);
    }
    // The usual form, the maximum plus log1p of the exponential of the difference, would subtract
    // infinity from infinity here and end in NaN.
    EXPECT_EQ(log_add_exp(-kInf, -kInf), -kInf);
}

// Asking for an unknown prefix appends an entry with its scores at minus infinity; asking again
// finds the same one. So {5}, {5, 6} and the empty prefix take places 0, 1 and 2, and the second
// request for {5} adds nothing.
TEST(RecognizerNetwork, BeamEntriesAreFoundByPrefixInFirstTouchOrder) {
    NextBeams next;
    beam_entry(next, {5}).token_score = -1.0F;
    beam_entry(next, {5, 6}).blank_score = -2.0F;
    EXPECT_EQ(beam_entry(next, {5}).token_score, -1.0F);
    EXPECT_EQ(beam_entry(next, {}).blank_score, -kInf);
    ASSERT_EQ(next.entries.size(), 3U);
    EXPECT_EQ(next.entries[1].prefix, (std::vector<std::uint16_t>{5, 6}));
    EXPECT_EQ(next.entries[1].token_score, -kInf);
    EXPECT_FLOAT_EQ(next.entries[0].score(), -1.0F);
}

TEST(RecognizerNetwork, LayerNormalizationUsesScaleAndOffset) {
    std::vector<float> sequence(kPooledSteps * 4, 0.0F);
    sequence[0] = 1;
    sequence[1] = 3;  // step 0: mean 1, variance 1.5
    ModelTensor scale{{4}, {1, 2, 1, 1}};
    ModelTensor offset{{4}, {0, 0.5F, 0, 0}};
    layer_normalize(sequence, 4, scale, offset);
    // The value 3 becomes (3 - 1) / 1.2252 * 2 + 0.5, about 3.765. The 0.001 under the root keeps
    // the divisor above zero for a step whose values are all equal, such as the empty step checked
    // last.
    const float deviation = std::sqrt(1.5F + 0.001F);
    EXPECT_FLOAT_EQ(sequence[0], 0.0F);
    EXPECT_FLOAT_EQ(sequence[1], 2.0F / deviation * 2 + 0.5F);
    EXPECT_FLOAT_EQ(sequence[2], -1.0F / deviation);
    EXPECT_FLOAT_EQ(sequence[5], 0.5F);  // an empty step keeps only the offset
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
