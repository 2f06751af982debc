#pragma once

#include <cstdint>
#include <string>

namespace Tesselink::Linux::Handwriting {

// One sampled pen position: canvas units and milliseconds; pen_up marks the last
// point of every stroke.
struct StrokePoint {
    float x = 0;
    float y = 0;
    float t = 0;
    bool pen_up = false;

    friend bool operator==(const StrokePoint&, const StrokePoint&) = default;
};

// One recognition candidate: UTF-8 text and its natural-log score.
struct Candidate {
    std::string text;
    float score = 0;

    friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The one status space of the backend and the worker.
enum class RecognitionStatus : std::int32_t {
    ok = 0,
    model_missing = 1,
    model_unreadable = 2,
    model_too_large = 3,
    model_is_pointer = 4,
    model_mismatch = 5,
    model_unsupported = 6,
    vocabulary_mismatch = 7,
    model_not_loaded = 8,
    input_invalid = 9,
    limit_invalid = 10,
    token_invalid = 11,
};

// A model as sessions name it; equal when all four strings are byte-equal.
struct ModelInfo {
    std::string model_id;
    std::string model_digest;       // SHA-256 of the model file, lower-case hex
    std::string vocabulary_digest;  // SHA-256 of the vocabulary file, lower-case hex
    std::string feature_set;

    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

}  // namespace Tesselink::Linux::Handwriting
