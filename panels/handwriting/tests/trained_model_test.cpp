/*
 * Tests how a small set of trained weights is expanded into the tensors of the full model, and how
 * character frequencies become shifts of the output biases. The trained bytes hold output columns
 * only for the blank and the listed characters; trained_tensors spreads these over all classes and
 * fills the rest with fixed values. Weights that count upwards show where each float lands.
 * prior_shifts makes one shift per character, in the order of the list, which trained_tensors can
 * then add to the biases.
 */
#include "tools/handwriting/trained_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

#include "panels/handwriting/handwriting_model.h"
#include "panels/handwriting/tests/model_test_support.h"

namespace Tesselink::Linux::Handwriting {
namespace {

namespace Writer = Testing::Writer;

// Inputs to the output layer, so each class has 64 weights. The two constants below are positions
// in the list of 29 tensors; those before them are passed through unchanged.
constexpr std::size_t kHidden = 64;
constexpr std::size_t kOutputWeights = 27;
constexpr std::size_t kOutputBias = 28;

// Weights whose every float is its own index, so that each lands visibly.
std::string counting_weights(std::uint64_t count) {
    std::vector<float> values(count);
    // A float holds whole numbers exactly only up to 16,777,216; with more weights than that,
    // neighbours would share a value and a misplaced one could go unnoticed.
    std::iota(values.begin(), values.end(), 0.0F);
    std::string bytes(count * sizeof(float), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

TEST(TrainedModel, PlacesTheTrainedColumnsAtTheirClasses) {
    // 龟 (U+9F9F) lies above the code points the vocabulary leaves out.
    const std::vector<std::string> characters{"一", "龟"};
    const std::uint64_t count = Writer::trained_weight_count(characters.size());
    std::string error;
    const auto tensors = Writer::trained_tensors(counting_weights(count), characters, {}, error);
    ASSERT_TRUE(tensors) << error;
    ASSERT_EQ(tensors->size(), 29U);
    EXPECT_EQ(tensors->front().values.front(), 0.0F);
    // Runs on through all 27 tensors without a reset, so it checks their order as well as their
    // contents, and ends as the index of the first output weight.
    float next = 0.0F;
    for (std::size_t row = 0; row < kOutputWeights; ++row) {
        for (const float value : (*tensors)[row].values) ASSERT_EQ(value, next++);
    }
    const std::vector<float>& weights = (*tensors)[kOutputWeights].values;
    const std::vector<float>& biases = (*tensors)[kOutputBias].values;
    const std::size_t yi = Writer::class_of(U'\u4E00');
    const std::size_t gui = Writer::class_of(U'\u9F9F');
    EXPECT_EQ(gui, 20893U);  // the last but one class
    const float first = next;
    // The trained weights lie row by row with 3 columns: blank, 一, 龟. For j = 2 the weight of 龟 is
    // therefore first + 6 + 2. In the full tensor the same row is kClassCount wide.
    for (std::size_t j = 0; j < kHidden; ++j) {
        SCOPED_TRACE(j);
        ASSERT_EQ(weights[j * Writer::kClassCount + Writer::kBlankClass], first + 3.0F * j);
        ASSERT_EQ(weights[j * Writer::kClassCount + yi], first + 3.0F * j + 1);
        ASSERT_EQ(weights[j * Writer::kClassCount + gui], first + 3.0F * j + 2);
        // The class next to 一 was not trained, so its column must be zero and not a neighbour's
        // value.
        ASSERT_EQ(weights[j * Writer::kClassCount + yi + 1], 0.0F);
    }
    // The biases follow the 64 rows of 3 weights, so they start at first + 192, in the same column
    // order.
    const float bias = first + 3.0F * kHidden;
    EXPECT_EQ(biases[Writer::kBlankClass], bias);
    EXPECT_EQ(biases[yi], bias + 1);
    EXPECT_EQ(biases[gui], bias + 2);
    // With zero weights an untrained class is left with its bias alone, and -30 keeps it far down.
    for (std::size_t k : {0U, 3U, 6U, 20894U}) EXPECT_EQ(biases[k], -30.0F) << k;
    // The expanded tensors make a model the reader accepts.
    const ModelSlot slot =
        Testing::parse(Writer::model_bytes(*tensors), Writer::built_in_vocabulary());
    ASSERT_TRUE(slot && slot->loaded);
}

TEST(TrainedModel, RefusesWeightsOfAnotherSizeOrCharactersWithoutAClass) {
    const std::vector<std::string> two{"一", "十"};
    const std::uint64_t count = Writer::trained_weight_count(two.size());
    // The right bytes for two characters. A third character would need 65 floats more, a column of
    // 64 weights and a bias. The rows with an unusable character keep the list at two, so that the
    // size is right and only the character can be refused.
    const std::string right = counting_weights(count);
    struct Case {
        const char* name;
        std::string weights;
        std::vector<std::string> characters;
    };
    const Case cases[] = {
        {"no weights", "", two},
        {"one float short", right.substr(0, right.size() - 4), two},
        {"one float more", right + std::string(4, '\0'), two},
        {"a partial float", right + "x", two},
        {"the weights of one character more", right, {"一", "十", "中"}},
        {"a Latin letter", right, {"一", "A"}},
        {"two characters on one line", right, {"一", "十十"}},
        {"a character the vocabulary leaves out", right, {"一", "\xE9\xBE\x95"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so a message from an earlier one cannot pass for this one's.
        std::string error;
        EXPECT_FALSE(Writer::trained_tensors(c.weights, c.characters, {}, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(TrainedModel, AddsEachCharactersShiftToItsTrainedBiasOnly) {
    const std::vector<std::string> characters{"一", "龟"};
    const std::uint64_t count = Writer::trained_weight_count(characters.size());
    // Matched to the characters by position: 0.5 goes to 一 and 2 to 龟. The empty list in the plain
    // call means no shifts.
    const std::vector<float> shifts{0.5F, 2.0F};
    std::string error;
    const auto plain = Writer::trained_tensors(counting_weights(count), characters, {}, error);
    const auto shifted =
        Writer::trained_tensors(counting_weights(count), characters, shifts, error);
    ASSERT_TRUE(plain && shifted) << error;
    const std::vector<float>& before = (*plain)[kOutputBias].values;
    const std::vector<float>& after = (*shifted)[kOutputBias].values;
    const std::size_t yi = Writer::class_of(U'\u4E00');
    const std::size_t gui = Writer::class_of(U'\u9F9F');
    for (std::size_t k = 0; k < before.size(); ++k) {
        // All classes are compared, so a shift that also reached the blank or an untrained class
        // would show.
        const float want = k == yi ? before[k] + 0.5F : k == gui ? before[k] + 2.0F : before[k];
        ASSERT_EQ(after[k], want) << k;
    }
    // Covers the output weights too, as row 27 comes before the biases.
    for (std::size_t row = 0; row < kOutputBias; ++row) {
        EXPECT_EQ((*plain)[row].values, (*shifted)[row].values) << row;
    }
    // One shift for two characters: a list that is not empty must have one entry for each
    // character.
    const std::vector<float> one{1.0F};
    EXPECT_FALSE(Writer::trained_tensors(counting_weights(count), characters, one, error));
    EXPECT_FALSE(error.empty());
}

TEST(TrainedModel, PriorShiftsLeanTowardsTheCommonerHalfOnly) {
    const std::vector<std::string> three{"人", "九", "囗"};
    // ln(1 + w): 人 ln 251 above the median ln 11 (九), 囗 below it.
    const auto shifts = [&] {
        std::string error;
        auto made = Writer::prior_shifts("人\t250\n九\t10\n囗\t0\n", three, error);
        EXPECT_TRUE(made) << error;
        // ASSERT cannot be used in a lambda that returns a value. An empty list comes back on
        // failure, and the size check below then stops the test before anything is indexed.
        return made.value_or(std::vector<float>{});
    }();
    ASSERT_EQ(shifts.size(), 3U);
    EXPECT_NEAR(shifts[0], Writer::kPriorWeight * std::log(251.0F / 11.0F), 1e-5F);
    EXPECT_EQ(shifts[1], 0.0F);
    // 囗 has ln 1 = 0, below the median, and gets 0 and not a negative shift: rare characters are
    // not pushed down.
    EXPECT_EQ(shifts[2], 0.0F);
    // Another weight scales the lean; none leaves every trained bias alone.
    std::string reason;
    const auto doubled = Writer::prior_shifts("人\t250\n九\t10\n囗\t0\n", three, reason, 0.8F);
    ASSERT_TRUE(doubled);
    // ln(251 / 11) is about 3.128, so a weight of 0.8 gives about 2.502.
    EXPECT_NEAR((*doubled)[0], 0.8F * std::log(251.0F / 11.0F), 1e-5F);
    const auto none = Writer::prior_shifts("人\t250\n九\t10\n囗\t0\n", three, reason, 0.0F);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, (std::vector<float>{0.0F, 0.0F, 0.0F}));

    struct Case {
        const char* name;
        std::string text;
    };
    // Each text departs from the good one in a single place. The lines must name the characters in
    // the order of the list, and a weight of 0 is valid while -10 is not.
    const Case cases[] = {
        {"another character", "人\t250\n十\t10\n囗\t0\n"},
        {"a line short", "人\t250\n九\t10\n"},
        {"a line more", "人\t250\n九\t10\n囗\t0\n口\t8\n"},
        {"no weight", "人\t250\n九\t\n囗\t0\n"},
        {"no tab", "人 250\n九\t10\n囗\t0\n"},
        {"a negative weight", "人\t250\n九\t-10\n囗\t0\n"},
        {"a word after the weight", "人\t250 x\n九\t10\n囗\t0\n"},
        {"a weight past 64 bits", "人\t99999999999999999999\n九\t10\n囗\t0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(Writer::prior_shifts(c.text, three, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
