#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "panels/handwriting/handwriting_types.h"

namespace Tesselink::Linux::Handwriting {

struct RecognitionResult {
    RecognitionStatus status = RecognitionStatus::ok;
    std::vector<Candidate> candidates;  // only with ok, and then possibly none
};

// What the worker asks the backend to read. recognize uses only the points and
// the canvas.
struct RecognitionInput {
    SessionKey key;
    std::vector<StrokePoint> points;  // normalised, at most 360
    float width = 0;
    float height = 0;
};

// The recogniser as the worker drives it; every call comes from the worker's
// thread, so implementations need no lock. Failures are statuses; only an
// exhausted allocation throws.
class RecognitionBackend {
public:
    virtual ~RecognitionBackend() = default;
    // Unloads first unless `info` is not this backend's model (model_mismatch,
    // nothing changed); loaded afterwards only with ok.
    [[nodiscard]] virtual RecognitionStatus load(const ModelInfo& info) = 0;
    [[nodiscard]] virtual RecognitionResult recognize(const RecognitionInput& input) = 0;
    virtual void unload() = 0;
};

using BackendFactory = std::function<std::unique_ptr<RecognitionBackend>()>;

// Each call of the factory makes a new, unloaded backend over the two files;
// nothing is read until it loads.
[[nodiscard]] BackendFactory make_backend_factory(std::filesystem::path model_path,
                                                  std::filesystem::path vocabulary_path);

// Test seam: the two paths of the last make_backend_factory call, model first.
[[nodiscard]] std::optional<std::pair<std::filesystem::path, std::filesystem::path>>
last_factory_paths();

}  // namespace Tesselink::Linux::Handwriting

namespace Tesselink::Linux {

// The built-in model's description; a new copy per call.
[[nodiscard]] Handwriting::ModelInfo fixed_model_info();

}  // namespace Tesselink::Linux
