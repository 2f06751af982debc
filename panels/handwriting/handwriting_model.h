#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "panels/handwriting/handwriting_types.h"

namespace Tesselink::Linux::Handwriting {

inline constexpr std::uint64_t kModelFileLimit = 8'388'608;
inline constexpr std::uint64_t kVocabularyFileLimit = 131'072;
inline constexpr std::string_view kModelUnsupported = "HANDWRITING_MODEL_UNSUPPORTED";
inline constexpr std::string_view kVocabularyMismatch = "HANDWRITING_VOCAB_MISMATCH";

// The one model this recogniser runs: its files' sizes and digests, and its shape.
struct FixedModel {
    std::string model_id;
    std::uint64_t model_size = 0;
    std::string model_sha256;
    std::uint64_t vocabulary_size = 0;
    std::string vocabulary_sha256;
    std::uint64_t class_count = 0;
    std::uint64_t blank_index = 0;
    std::string feature_name;
};

// Built on first use (any thread); lives until the process ends.
[[nodiscard]] const FixedModel& fixed_model();

struct ModelTensor {
    std::vector<std::int64_t> dims;  // 0 to 8 entries, each above 0
    std::vector<float> values;       // row-major, last dimension fastest
};

struct HandwritingModel {
    std::unordered_map<std::string, ModelTensor> tensors;
    std::vector<std::string> vocabulary;  // line i is the text of class i
    bool loaded = false;
};

using ModelSlot = std::unique_ptr<HandwritingModel>;

struct RequiredTensor {
    std::string_view name;
    std::vector<std::int64_t> dims;
};

// The tensors the network reads, in the order it names them (built on first use).
[[nodiscard]] std::span<const RequiredTensor> required_tensors();

// What a model's files must hold: the vocabulary's classes (one of them the blank) and
// the tensors with their dimensions. The recogniser runs fixed_shape() alone; the
// reader takes any shape, so that a few classes and tensors exercise it whole.
struct ModelShape {
    std::uint64_t class_count = 0;
    std::uint64_t blank_index = 0;
    std::span<const RequiredTensor> tensors;
};

// The fixed model's classes and required_tensors() (built on first use).
[[nodiscard]] const ModelShape& fixed_shape();

// Whole-file read of at most `limit` bytes: ok, model_missing, model_unreadable or
// model_too_large.
[[nodiscard]] RecognitionStatus read_model_file(const std::filesystem::path& path,
                                                std::uint64_t limit, std::vector<char>& bytes);

// True when the bytes begin with the Git LFS pointer version line.
[[nodiscard]] bool is_lfs_pointer(std::span<const char> bytes);

// Empties the slot, then reads, checks and parses both files; the slot holds a
// loaded model only when the answer is ok.
[[nodiscard]] RecognitionStatus load_model_files(const std::filesystem::path& model_path,
                                                 const std::filesystem::path& vocabulary_path,
                                                 ModelSlot& slot);

// The checks and the parse over bytes in memory, with the same slot rule.
[[nodiscard]] RecognitionStatus load_model_bytes(ModelSlot& slot, std::span<const char> model,
                                                 std::span<const char> vocabulary);

// Decodes the tensors and the vocabulary without comparing sizes or digests. On
// failure the slot is empty and `reason` holds kModelUnsupported or
// kVocabularyMismatch.
[[nodiscard]] bool parse_model(ModelSlot& slot, std::span<const char> model,
                               std::span<const char> vocabulary, std::string& reason,
                               const ModelShape& shape = fixed_shape());

[[nodiscard]] bool check_model_tensors(const HandwritingModel& model,
                                       const ModelShape& shape = fixed_shape());
[[nodiscard]] bool read_vocabulary(std::span<const char> bytes, std::vector<std::string>& lines,
                                   const ModelShape& shape = fixed_shape());

// Null when absent.
[[nodiscard]] const ModelTensor* find_tensor(const HandwritingModel& model, std::string_view name);

}  // namespace Tesselink::Linux::Handwriting
