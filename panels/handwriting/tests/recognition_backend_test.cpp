/*
 * Drives a recognition backend from outside, from factory to result. A factory is given the paths
 * of a model and a vocabulary and makes backends; a backend has to load the fixed model before
 * recognize gives candidates, and answers model_not_loaded until then. The drawings are straight
 * strokes on a 100 by 100 canvas. The tests follow the loaded state through refused loads, failed
 * loads and unloads, and several need the installed model files to be present.
 */
#include "panels/handwriting/recognition_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "panels/handwriting/handwriting_model.h"
#include "panels/handwriting/stroke_normalizer.h"
#include "panels/handwriting/tests/model_test_support.h"
#include "panels/handwriting/tests/stroke_test_support.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::line_stroke;

BackendFactory installed_factory() {
    const auto dir = Testing::installed_model_dir();
    return make_backend_factory(dir / "hw_handwriting.onnx", dir / "vocab_hz.txt");
}

// Wraps one stroke as a whole drawing. A failed normalisation is recorded by EXPECT_TRUE but does
// not stop the test; the input then has no points, which a loaded backend answers with
// input_invalid.
RecognitionInput input_of(const std::vector<StrokePoint>& stroke) {
    const std::vector<std::vector<StrokePoint>> strokes{stroke};
    auto points = normalize_strokes(strokes, 100, 100);
    EXPECT_TRUE(points);
    return {{}, points.value_or(std::vector<StrokePoint>{}), 100, 100};
}

// A horizontal stroke, ruler-flat as a mouse drags it.
RecognitionInput horizontal() {
    // Thirty points from x = 10 in steps of 2.5 end at 82.5, inside the canvas, with 10 ms between
    // points.
    return input_of(line_stroke(30, 10, 52, 2.5F, 0, 0, 10));
}

TEST(RecognitionBackend, FixedModelInfoDescribesTheFixedModel) {
    const ModelInfo info = fixed_model_info();
    const FixedModel& fixed = fixed_model();
    EXPECT_EQ(info.model_id, fixed.model_id);
    EXPECT_EQ(info.model_digest, fixed.model_sha256);
    EXPECT_EQ(info.vocabulary_digest, fixed.vocabulary_sha256);
    EXPECT_EQ(info.feature_set, "all_strokes_v3_rate_normalized_16ms/feats_v2_bounded_pen_up");
    EXPECT_EQ(info.model_id, "tesselink_hw_846bb601_feats_v1");
}

TEST(RecognitionBackend, RecognisesWithTheInstalledModel) {
    auto backend = installed_factory()();
    ASSERT_TRUE(backend);
    ASSERT_EQ(backend->load(fixed_model_info()), RecognitionStatus::ok);
    struct Case {
        const char* name;
        RecognitionInput input;
        const char* expected;  // among the first three candidates
    };
    // A null expected text leaves only the general rules on count, scores and order: no particular
    // character has to appear for the diagonal.
    const Case cases[] = {
        {"horizontal", horizontal(), "一"},
        {"vertical", input_of(line_stroke(30, 50, 10, 0, 2.5F, 0, 10)), "丨"},
        {"a diagonal", input_of(line_stroke(30, 10, 10, 2, 2, 0, 10)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecognitionResult result = backend->recognize(c.input);
        EXPECT_EQ(result.status, RecognitionStatus::ok);
        EXPECT_LE(result.candidates.size(), 20U);
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < result.candidates.size(); ++i) {
            const Candidate& candidate = result.candidates[i];
            EXPECT_FALSE(candidate.text.empty());
            EXPECT_TRUE(std::isfinite(candidate.score));
            EXPECT_LE(candidate.score, 0.0F);
            if (i > 0) {
                EXPECT_LE(candidate.score, result.candidates[i - 1].score);
            }
            texts.push_back(candidate.text);
        }
        if (c.expected != nullptr) {
            // The end check is needed beside the distance check: for an empty list end minus begin
            // is 0, which would pass as being among the first three.
            const auto found = std::find(texts.begin(), texts.end(), c.expected);
            EXPECT_TRUE(found != texts.end() && found - texts.begin() < 3);
        }
    }
}

// A loaded backend refuses a ModelInfo that differs in a single field and goes on with the model
// it has. One backend serves all cases, so each refusal must also leave it usable for the next.
TEST(RecognitionBackend, AnotherModelInfoChangesNothing) {
    auto backend = installed_factory()();
    ASSERT_EQ(backend->load(fixed_model_info()), RecognitionStatus::ok);
    struct Case {
        const char* name;
        void (*change)(ModelInfo&);
    };
    // The digest case swaps the first character, 'a' for 'b' and anything else for 'a', so the
    // value differs whatever it was and keeps its length.
    const Case cases[] = {
        {"feature set", [](ModelInfo& i) { i.feature_set += "x"; }},
        {"model id", [](ModelInfo& i) { i.model_id = "other"; }},
        {"model digest",
         [](ModelInfo& i) { i.model_digest[0] = i.model_digest[0] == 'a' ? 'b' : 'a'; }},
        {"vocabulary digest", [](ModelInfo& i) { i.vocabulary_digest.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelInfo other = fixed_model_info();
        c.change(other);
        EXPECT_EQ(backend->load(other), RecognitionStatus::model_mismatch);
        EXPECT_EQ(backend->recognize(horizontal()).status, RecognitionStatus::ok);
    }
}

// Making the factory and the backend succeeds although neither file was put in the directory; it
// is load that reports the absence.
TEST(RecognitionBackend, FailedLoadLeavesTheBackendUnloaded) {
    Tesselink::Testing::TempDir dir;
    auto backend = make_backend_factory(dir.path() / "missing.onnx", dir.path() / "vocab.txt")();
    EXPECT_EQ(backend->load(fixed_model_info()), RecognitionStatus::model_missing);
    EXPECT_EQ(backend->recognize(horizontal()).status, RecognitionStatus::model_not_loaded);
    EXPECT_TRUE(backend->recognize(horizontal()).candidates.empty());
}

TEST(RecognitionBackend, BackendsOfOneFactoryAreIndependent) {
    const BackendFactory factory = installed_factory();
    auto first = factory();
    auto second = factory();
    ASSERT_NE(first.get(), second.get());
    EXPECT_EQ(first->recognize(horizontal()).status, RecognitionStatus::model_not_loaded);
    ASSERT_EQ(first->load(fixed_model_info()), RecognitionStatus::ok);
    EXPECT_EQ(second->recognize(horizontal()).status, RecognitionStatus::model_not_loaded);
    ASSERT_EQ(second->load(fixed_model_info()), RecognitionStatus::ok);
    // Only the first backend is unloaded. The second must keep answering, so the loaded state has
    // to belong to each backend and not to the factory.
    first->unload();
    EXPECT_EQ(first->recognize(horizontal()).status, RecognitionStatus::model_not_loaded);
    EXPECT_EQ(second->recognize(horizontal()).status, RecognitionStatus::ok);
    // Loading again works after an unload.
    ASSERT_EQ(first->load(fixed_model_info()), RecognitionStatus::ok);
    EXPECT_EQ(first->recognize(horizontal()).status, RecognitionStatus::ok);
}

TEST(RecognitionBackend, RefusesInputWithoutRunningTheNetwork) {
    auto backend = installed_factory()();
    // 361 points is one over the limit. Steps of 0.1 end at x = 37, so the count is the one thing
    // wrong with this input.
    const RecognitionInput too_many{{}, line_stroke(361, 1, 1, 0.1F, 0, 0, 10), 100, 100};
    // Before a load the missing model is reported, even though this input would be refused as
    // well.
    EXPECT_EQ(backend->recognize(too_many).status, RecognitionStatus::model_not_loaded);
    ASSERT_EQ(backend->load(fixed_model_info()), RecognitionStatus::ok);
    struct Case {
        const char* name;
        RecognitionInput input;
        RecognitionStatus status;
    };
    RecognitionInput outside = horizontal();
    outside.points[2].x = 101;
    RecognitionInput no_canvas = horizontal();
    no_canvas.width = 0;
    const Case cases[] = {
        {"361 points", too_many, RecognitionStatus::input_invalid},
        {"no points", {{}, {}, 100, 100}, RecognitionStatus::input_invalid},
        {"a point outside", outside, RecognitionStatus::input_invalid},
        {"no canvas", no_canvas, RecognitionStatus::input_invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecognitionResult result = backend->recognize(c.input);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.candidates.empty());
    }
}

// The factory is dropped without being called, so the paths must be recorded while it is made, not
// when a backend is created or loaded.
TEST(RecognitionBackend, FactoryRemembersItsPathsForTheTests) {
    (void)make_backend_factory("/a/model.onnx", "/b/vocab.txt");
    const auto paths = last_factory_paths();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->first, "/a/model.onnx");
    EXPECT_EQ(paths->second, "/b/vocab.txt");
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
