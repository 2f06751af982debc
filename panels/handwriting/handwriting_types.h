#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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

// A 128-bit identity, compared byte for byte; all zero means absent.
using Identity = std::array<std::uint8_t, 16>;

[[nodiscard]] bool has_identity(const Identity& id);
[[nodiscard]] bool same_identity(const Identity& a, const Identity& b);
// Exactly 64 characters, each 0-9 or a-f.
[[nodiscard]] bool is_lower_hex_digest(std::string_view digest);

// A model as sessions name it; equal when all four strings are byte-equal.
struct ModelInfo {
    std::string model_id;
    std::string model_digest;       // SHA-256 of the model file, lower-case hex
    std::string vocabulary_digest;  // SHA-256 of the vocabulary file, lower-case hex
    std::string feature_set;

    // Both names non-empty and both digests lower-case hexadecimal SHA-256s.
    [[nodiscard]] bool is_valid() const;

    friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// The identity of one panel session and the revisions of its drawing; results
// tagged with another key are not applied.
struct SessionKey {
    Identity instance_id{};
    std::uint64_t session_number = 0;
    Identity target_id{};
    std::uint64_t target_stamp = 0;
    std::uint64_t stroke_revision = 0;
    std::uint64_t request_revision = 0;
    ModelInfo model;

    friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

// Equal identity fields and model; the revisions may differ.
[[nodiscard]] bool same_session(const SessionKey& a, const SessionKey& b);
// Neither revision of `newer` is below that of `older`.
[[nodiscard]] bool not_older(const SessionKey& newer, const SessionKey& older);

// Exactly one well-formed UTF-8 code point that is a Han ideograph or U+3007.
[[nodiscard]] bool is_single_han_character(std::string_view text);

}  // namespace Tesselink::Linux::Handwriting
