#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Writers of handwriting model files: the protobuf wire format of the few ONNX
// messages the recogniser reads, the vocabulary, and the built-in weight set.
namespace Tesselink::Tools::Handwriting {

// One protobuf message, field by field.
class ProtoWriter {
public:
    void varint(std::uint32_t field, std::uint64_t value);
    void bytes(std::uint32_t field, std::string_view value);
    void fixed32(std::uint32_t field, std::uint32_t value);
    void fixed64(std::uint32_t field, std::uint64_t value);
    // Bytes appended as they are, for malformed messages.
    void raw(std::string_view bytes);
    void key(std::uint32_t field, std::uint32_t wire_type);
    void plain_varint(std::uint64_t value);

    [[nodiscard]] const std::string& str() const { return bytes_; }

private:
    std::string bytes_;
};

struct TensorSpec {
    enum class Encoding { raw_data, float_data, both };

    std::string name;
    std::vector<std::int64_t> dims;
    std::vector<float> values;
    Encoding encoding = Encoding::raw_data;
    std::uint32_t data_type = 1;  // 1 = float32
    bool packed_dims = false;
};

[[nodiscard]] std::string tensor_bytes(const TensorSpec& tensor);
// A GraphProto: a node, an input and an output (which readers skip), then the
// initialisers.
[[nodiscard]] std::string graph_bytes(std::span<const TensorSpec> tensors);
// A ModelProto: IR version, producer and opset (skipped by readers), then each
// graph in turn.
[[nodiscard]] std::string model_bytes_with_graphs(std::span<const std::string> graphs);
[[nodiscard]] std::string model_bytes(std::span<const TensorSpec> tensors);

inline constexpr std::size_t kClassCount = 20895;
inline constexpr std::size_t kBlankClass = 4;

// Five bracketed special tokens (the fifth, the CTC blank, is "[NULL]"), then
// 20890 CJK Unified Ideographs in code-point order: U+4E00 to U+9FA5 less the
// twelve highest that GB 2312 lacks (U+9F95-U+9F98, U+9F9C-U+9F9E and
// U+9FA1-U+9FA5), so every character of GB 2312 in that block is a class.
[[nodiscard]] std::vector<std::string> vocabulary_lines();
// The lines, each ended by LF.
[[nodiscard]] std::string vocabulary_text(std::span<const std::string> lines);

// The class of a code point in vocabulary_lines().
[[nodiscard]] std::size_t class_of(char32_t code_point);

// The hand-built weights of the built-in model: every tensor the recogniser
// needs, mostly zero. Convolution A passes dx and dy; the recurrent layers carry
// which of the two dominates; the output layer turns that into 一 (U+4E00) for
// horizontal or 丨 (U+4E28) for vertical movement, and to no text for a diagonal.
[[nodiscard]] std::vector<TensorSpec> built_in_tensors();
[[nodiscard]] std::string built_in_model();
[[nodiscard]] std::string built_in_vocabulary();

// The tensor of `tensors` with `name`; throws std::out_of_range when absent.
[[nodiscard]] TensorSpec& tensor_named(std::vector<TensorSpec>& tensors, std::string_view name);

}  // namespace Tesselink::Tools::Handwriting
