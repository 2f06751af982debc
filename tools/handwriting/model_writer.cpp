/*
 * Builds a complete handwriting model file and its vocabulary as strings in memory. The weight set
 * starts as zeroed tensors laid out after the recogniser's own list, gets a few chosen values by
 * row number, and is then serialised from the inside out: tensors into a graph, the graph into a
 * model. Each nested message is finished in its own ProtoWriter before the outer one takes it,
 * because its length is written ahead of its bytes. Class numbers come from one ideograph range
 * and one left-out test, so the output weights and the vocabulary agree.
 */
#include "tools/handwriting/model_writer.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "panels/handwriting/handwriting_model.h"

namespace Tesselink::Tools::Handwriting {
namespace {

namespace Recogniser = Tesselink::Linux::Handwriting;

constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kFixed64 = 1;
constexpr std::uint32_t kLengthDelimited = 2;
constexpr std::uint32_t kFixed32 = 5;

constexpr char32_t kFirstIdeograph = 0x4E00;
constexpr char32_t kLastIdeograph = 0x9FA5;
constexpr std::size_t kSpecialTokens = 5;
constexpr std::size_t kHidden = 64;
constexpr std::size_t kGates = 256;
// Large enough that the gates sit at exactly 1 in float32.
constexpr float kGateOpen = 30.0F;
constexpr float kDirectionGain = 64.0F;
constexpr float kClassGain = 2.0F;
// Without a dominant direction (a diagonal) the blank wins and nothing is spelled.
constexpr float kBlankBias = 8.0F;
constexpr float kUnusedClassBias = -30.0F;

// Twelve code points: four, three and five in the three ranges. vocabulary_lines() and class_of()
// both ask here, so a change shifts the class numbers of both together and must be matched in
// kClassCount.
bool left_out(char32_t c) {
    return (c >= 0x9F95 && c <= 0x9F98) || (c >= 0x9F9C && c <= 0x9F9E) ||
           (c >= 0x9FA1 && c <= 0x9FA5);
}

// Holds for U+0800 to U+FFFF only, where UTF-8 takes three bytes; the ideographs here lie well
// inside. U+4E00 gives E4 B8 80.
std::string utf8(char32_t c) {
    std::string out;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

std::size_t element_count(const std::vector<std::int64_t>& dims) {
    std::size_t count = 1;
    for (const std::int64_t dim : dims) count *= static_cast<std::size_t>(dim);
    return count;
}

std::string float_bytes(const std::vector<float>& values) {
    static_assert(std::endian::native == std::endian::little);
    std::string out(values.size() * sizeof(float), '\0');
    // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
    return out;
}

}  // namespace

// Seven bits to a byte, lowest group first, the top bit set on all but the last byte: 20895
// becomes 9F A3 01. Zero still takes one byte.
void ProtoWriter::plain_varint(std::uint64_t value) {
    while (value >= 0x80) {
        bytes_ += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    bytes_ += static_cast<char>(value);
}

// The wire type fills the low three bits, so field 21 as fixed32 is 21 * 8 + 5 = 173, written AD
// 01.
void ProtoWriter::key(std::uint32_t field, std::uint32_t wire_type) {
    plain_varint((static_cast<std::uint64_t>(field) << 3) | wire_type);
}

void ProtoWriter::varint(std::uint32_t field, std::uint64_t value) {
    key(field, kVarint);
    plain_varint(value);
}

void ProtoWriter::bytes(std::uint32_t field, std::string_view value) {
    key(field, kLengthDelimited);
    plain_varint(value.size());
    bytes_ += value;
}

void ProtoWriter::fixed32(std::uint32_t field, std::uint32_t value) {
    key(field, kFixed32);
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void ProtoWriter::fixed64(std::uint32_t field, std::uint64_t value) {
    key(field, kFixed64);
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void ProtoWriter::raw(std::string_view bytes) {
    bytes_ += bytes;
}

std::string tensor_bytes(const TensorSpec& tensor) {
    ProtoWriter out;
    if (tensor.packed_dims) {
        ProtoWriter packed;
        for (const std::int64_t dim : tensor.dims)
            packed.plain_varint(static_cast<std::uint64_t>(dim));
        out.bytes(1, packed.str());
    } else {
        for (const std::int64_t dim : tensor.dims) out.varint(1, static_cast<std::uint64_t>(dim));
    }
    out.varint(2, tensor.data_type);
    out.bytes(8, tensor.name);
    const std::string values = float_bytes(tensor.values);
    // Both tests exclude rather than select, so Encoding::both passes each and the values are
    // written twice. Packed floats and raw data have the same little-endian bytes, so one buffer
    // serves either field.
    if (tensor.encoding != TensorSpec::Encoding::raw_data) out.bytes(4, values);
    if (tensor.encoding != TensorSpec::Encoding::float_data) out.bytes(9, values);
    return out.str();
}

std::string graph_bytes(std::span<const TensorSpec> tensors) {
    ProtoWriter node;
    node.bytes(1, "features");  // input
    node.bytes(2, "logits");    // output
    node.bytes(4, "LSTM");      // op_type
    ProtoWriter value_info;
    value_info.bytes(1, "features");
    ProtoWriter graph;
    graph.bytes(1, node.str());      // node
    graph.bytes(2, "tesselink_hw");  // name
    for (const TensorSpec& tensor : tensors) graph.bytes(5, tensor_bytes(tensor));
    graph.bytes(11, value_info.str());  // input
    graph.bytes(12, "logits");          // output
    return graph.str();
}

std::string model_bytes_with_graphs(std::span<const std::string> graphs) {
    ProtoWriter opset;
    opset.bytes(1, "");
    opset.varint(2, 13);
    ProtoWriter model;
    model.varint(1, 7);                    // ir_version
    model.bytes(2, "tesselink hw-model");  // producer_name
    model.bytes(3, "1");                   // producer_version
    model.fixed32(21, 0);                  // unknown fields are skipped by wire type
    model.fixed64(22, 0);
    for (const std::string& graph : graphs) model.bytes(7, graph);
    model.bytes(8, opset.str());
    return model.str();
}

std::string model_bytes(std::span<const TensorSpec> tensors) {
    const std::string graph = graph_bytes(tensors);
    return model_bytes_with_graphs(std::span<const std::string>(&graph, 1));
}

std::vector<std::string> vocabulary_lines() {
    std::vector<std::string> lines{"[PAD]", "[UNK]", "[BOS]", "[EOS]", "[NULL]"};
    lines.reserve(kClassCount);
    for (char32_t c = kFirstIdeograph; c <= kLastIdeograph; ++c) {
        if (!left_out(c)) lines.push_back(utf8(c));
    }
    // Catches a kClassCount that no longer fits the ranges: 5 tokens + 20902 code points - 12 left
    // out = 20895.
    if (lines.size() != kClassCount) throw std::logic_error("vocabulary size");
    return lines;
}

std::string vocabulary_text(std::span<const std::string> lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

std::size_t class_of(char32_t code_point) {
    if (code_point < kFirstIdeograph || code_point > kLastIdeograph || left_out(code_point)) {
        throw std::out_of_range("no class for that code point");
    }
    // The left-out code points lie above U+9F94; those below this one move it up.
    std::size_t skipped = 0;
    // U+9FA0 has seven left out below it, so its class is 5 + 20896 - 7 = 20894, the last; U+4E00
    // never enters the loop and is class 5.
    for (char32_t c = 0x9F95; c < code_point; ++c) skipped += left_out(c) ? 1 : 0;
    return kSpecialTokens + (code_point - kFirstIdeograph) - skipped;
}

TensorSpec& tensor_named(std::vector<TensorSpec>& tensors, std::string_view name) {
    for (TensorSpec& tensor : tensors) {
        if (tensor.name == name) return tensor;
    }
    throw std::out_of_range("no tensor of that name");
}

std::vector<TensorSpec> built_in_tensors() {
    std::vector<TensorSpec> tensors;
    // Rows keep the order of required_tensors(), and the numbers below index that order, so a
    // change there must be followed here.
    for (const Recogniser::RequiredTensor& required : Recogniser::required_tensors()) {
        TensorSpec tensor{std::string(required.name), required.dims,
                          std::vector<float>(element_count(required.dims), 0.0F)};
        tensors.push_back(std::move(tensor));
    }
    const auto values = [&tensors](std::size_t row) -> std::vector<float>& {
        return tensors[row].values;
    };
    // Convolution A, kernel [filter][column][0][tap]: filter 0 passes dx, filter 1 dy.
    values(0)[0 * 4 + 0] = kDirectionGain;
    values(0)[1 * 4 + 1] = kDirectionGain;
    // The first normalisation keeps the two direction channels.
    values(19)[0] = 1.0F;
    values(19)[1] = 1.0F;
    // Every recurrent layer: unit 0 with open input, output and forget gates,
    // integrating its cell input; layer 1 feeds it dx minus dy, the others unit 0.
    for (const std::size_t layer : {10U, 13U, 16U}) {
        const std::size_t input_size = layer == 10 ? 128 : kHidden;
        for (std::size_t d = 0; d < 2; ++d) {
            float* w = values(layer).data() + d * kGates * input_size;
            // The fourth block of 64 rows is the cell input in ONNX's order of input, output,
            // forget, cell; its first row belongs to unit 0.
            w[3 * kHidden * input_size + 0] = 1.0F;
            if (layer == 10) w[3 * kHidden * input_size + 1] = -1.0F;
            // Each direction has 512 biases, 256 for the input and 256 for the recurrence; only
            // the first half is touched, and the cell's own bias at 3 * kHidden stays 0.
            float* b = values(layer + 2).data() + d * 2 * kGates;
            b[0] = kGateOpen;
            b[kHidden] = kGateOpen;
            b[2 * kHidden] = kGateOpen;
        }
    }
    // The later normalisations keep unit 0.
    for (const std::size_t scale : {21U, 23U, 25U}) values(scale)[0] = 1.0F;
    // The output layer: W is 64 x classes, row 0 is unit 0.
    std::vector<float>& weights = values(27);
    std::vector<float>& biases = values(28);
    const std::size_t horizontal = class_of(U'\u4E00');
    const std::size_t vertical = class_of(U'\u4E28');
    weights[horizontal] = kClassGain;
    // Opposite signs let one unit decide: with u as its value the scores are 2u and -2u against
    // the blank's 8, so 一 needs u above 4 and 丨 u below -4.
    weights[vertical] = -kClassGain;
    for (std::size_t k = 0; k < kClassCount; ++k) {
        if (k != horizontal && k != vertical && k != kBlankClass) biases[k] = kUnusedClassBias;
    }
    biases[kBlankClass] = kBlankBias;
    // The biases of normalisation travel as packed float data, the rest as raw
    // data, so that a reader sees both encodings.
    for (std::size_t row = 19; row <= 26; ++row)
        tensors[row].encoding = TensorSpec::Encoding::float_data;
    // One tensor with packed dims lets a reader meet that form too; the rest repeat the key for
    // each dimension.
    tensors[0].packed_dims = true;
    return tensors;
}

std::string built_in_model() {
    return model_bytes(built_in_tensors());
}

std::string built_in_vocabulary() {
    return vocabulary_text(vocabulary_lines());
}

}  // namespace Tesselink::Tools::Handwriting
