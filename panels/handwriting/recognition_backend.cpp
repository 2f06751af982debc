/*
 * Puts the recogniser network behind the RecognitionBackend interface for the one built-in model.
 * A factory holds two file paths and makes backends from them; a backend's load fills its model
 * slot, recognize runs the network on that slot and turns the network's reason text into a status,
 * and unload empties the slot. The paths given last are also kept in one process-wide record,
 * which a mutex guards because it is shared by all callers.
 */
#include "panels/handwriting/recognition_backend.h"

#include <cmath>
#include <mutex>
#include <string>

#include "panels/handwriting/handwriting_model.h"
#include "panels/handwriting/recognizer_network.h"
#include "panels/handwriting/stroke_normalizer.h"

namespace Tesselink::Linux {
namespace Handwriting {
namespace {

constexpr std::string_view kFeatureSetPrefix = "all_strokes_v3_rate_normalized_16ms/";

class FixedBackend final : public RecognitionBackend {
public:
    FixedBackend(std::filesystem::path model_path, std::filesystem::path vocabulary_path)
        : model_path_(std::move(model_path)), vocabulary_path_(std::move(vocabulary_path)) {}

    RecognitionStatus load(const ModelInfo& info) override {
        if (info != fixed_model_info()) return RecognitionStatus::model_mismatch;
        return load_model_files(model_path_, vocabulary_path_, slot_);
    }

    RecognitionResult recognize(const RecognitionInput& input) override {
        if (!slot_ || !slot_->loaded) return {RecognitionStatus::model_not_loaded, {}};
        static_assert(kMaxCandidates >= 1 && kMaxCandidates <= 20);
        if (input.points.size() > kMaxRecognizerPoints)
            return {RecognitionStatus::input_invalid, {}};
        const std::vector<StrokePoint> points = input.points;
        std::string reason;
        std::vector<Candidate> candidates =
            run_recognizer(slot_.get(), points, kMaxCandidates, reason, input.width, input.height);
        // The network reports failure only through reason. An empty list with an empty reason is a
        // successful reading that found no text, and it goes on to return ok.
        if (!reason.empty()) {
            return {reason == kTokenInvalid ? RecognitionStatus::token_invalid
                                            : RecognitionStatus::input_invalid,
                    {}};
        }
        // One bad entry rejects the whole list, so with ok each candidate has a text and a finite
        // score.
        for (const Candidate& candidate : candidates) {
            if (candidate.text.empty() || !std::isfinite(candidate.score)) {
                return {RecognitionStatus::token_invalid, {}};
            }
        }
        return {RecognitionStatus::ok, std::move(candidates)};
    }

    void unload() override { slot_.reset(); }

private:
    std::filesystem::path model_path_;
    std::filesystem::path vocabulary_path_;
    ModelSlot slot_;
};

struct FactorySeam {
    std::mutex mutex;
    std::optional<std::pair<std::filesystem::path, std::filesystem::path>> paths;
};

// The static is built on the first call, so the record exists whichever caller comes first.
FactorySeam& factory_seam() {
    static FactorySeam seam;
    return seam;
}

}  // namespace

BackendFactory make_backend_factory(std::filesystem::path model_path,
                                    std::filesystem::path vocabulary_path) {
    {
        std::lock_guard lock(factory_seam().mutex);
        // The paths are copied here because the lambda below moves from the same two parameters;
        // recording them after that would store moved-from values.
        factory_seam().paths.emplace(model_path, vocabulary_path);
    }
    return [model = std::move(model_path), vocabulary = std::move(vocabulary_path)] {
        // The captured paths are copied into each backend, so the factory can be called again.
        return std::unique_ptr<RecognitionBackend>(
            std::make_unique<FixedBackend>(model, vocabulary));
    };
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> last_factory_paths() {
    std::lock_guard lock(factory_seam().mutex);
    return factory_seam().paths;
}

}  // namespace Handwriting

Handwriting::ModelInfo fixed_model_info() {
    const Handwriting::FixedModel& fixed = Handwriting::fixed_model();
    return {fixed.model_id, fixed.model_sha256, fixed.vocabulary_sha256,
            std::string(Handwriting::kFeatureSetPrefix) + fixed.feature_name};
}

}  // namespace Tesselink::Linux
