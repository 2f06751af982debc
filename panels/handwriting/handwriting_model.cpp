/*
 * Loads the handwriting network's weights and vocabulary into a HandwritingModel, accepting from
 * disk only the one pair of files whose sizes and SHA-256 digests are compiled in. Control runs
 * from load_model_files, which reads the files, through load_model_bytes, which rejects by size,
 * pointer text and digest, to parse_model, which decodes. The decoder walks nested protobuf
 * messages in place, from model to graph to initializers, and copies out just the usable float
 * tensors. These three functions reset the slot first and parse_model fills it only at its end, so
 * a failed load leaves no model behind, not even the previous one.
 */
#include "panels/handwriting/handwriting_model.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "common/sha256.h"
#include "panels/handwriting/fixed_model_constants.h"

namespace Tesselink::Linux::Handwriting {
namespace {

constexpr std::string_view kLfsVersionLine = "version https://git-lfs.github.com/spec/v1";
constexpr std::size_t kMaxTensorDims = 8;
// Element counts stay below 2^62 so that the byte count, four times as large, cannot wrap 64 bits.
constexpr std::uint64_t kElementCountLimit = std::uint64_t{1} << 62;
// Counted in bytes, not characters, and after a trailing carriage return has been dropped.
constexpr std::size_t kMaxVocabularyLine = 256;
constexpr std::string_view kBlankToken = "[NULL]";
// Field numbers of the ONNX schema's model, graph and tensor messages. A key on the wire is the
// number times 8 plus the wire type, so the graph (7, length-delimited) arrives as 7 * 8 + 2 = 58.
constexpr std::uint32_t kModelGraphField = 7;
constexpr std::uint32_t kGraphInitializerField = 5;
constexpr std::uint32_t kTensorDimsField = 1;
constexpr std::uint32_t kTensorDataTypeField = 2;
constexpr std::uint32_t kTensorFloatDataField = 4;
constexpr std::uint32_t kTensorNameField = 8;
constexpr std::uint32_t kTensorRawDataField = 9;
constexpr std::uint32_t kFloatDataType = 1;

enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };

// The protobuf wire format over one message's bytes, in place.
class WireReader {
public:
    explicit WireReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool at_end() const { return position_ == bytes_.size(); }

    // Each byte carries seven bits, lowest group first, and its top bit says that more follow:
    // 0xAC 0x02 gives 44 + (2 << 7) = 300. After a false the value is partial and the position has
    // moved, so callers give up on the message.
    [[nodiscard]] bool varint(std::uint64_t& value) {
        value = 0;
        for (int shift = 0, count = 0; count < 10; ++count, shift += 7) {
            if (position_ == bytes_.size()) return false;
            const unsigned char byte = bytes_[position_++];
            // The tenth byte lands at shift 63, where a single bit is left; a larger value or a
            // further continuation bit would not fit in 64 bits.
            if (count == 9 && byte > 1) return false;
            value |= static_cast<std::uint64_t>(byte & 0x7FU) << shift;
            if ((byte & 0x80U) == 0) return true;
        }
        return false;
    }

    [[nodiscard]] bool key(std::uint32_t& field, std::uint32_t& wire_type) {
        std::uint64_t value = 0;
        if (!varint(value)) return false;
        field = static_cast<std::uint32_t>(value >> 3);
        wire_type = static_cast<std::uint32_t>(value & 7U);
        return true;
    }

    // The size comes from the file and may be any 64-bit number, so it is compared with what
    // remains; adding it to the position could wrap. The position never passes the end, which
    // keeps the subtraction from going below zero. On failure nothing is consumed.
    [[nodiscard]] bool take(std::uint64_t size, std::span<const unsigned char>& out) {
        if (size > bytes_.size() - position_) return false;
        out = bytes_.subspan(position_, static_cast<std::size_t>(size));
        position_ += static_cast<std::size_t>(size);
        return true;
    }

    [[nodiscard]] bool length_delimited(std::span<const unsigned char>& out) {
        std::uint64_t size = 0;
        return varint(size) && take(size, out);
    }

    // Steps over the value of a field the callers do not use, or one that came with an unexpected
    // wire type, so that additional fields in a message do no harm. The key must already have been
    // read.
    [[nodiscard]] bool skip(std::uint32_t wire_type) {
        std::uint64_t ignored = 0;
        std::span<const unsigned char> ignored_bytes;
        switch (wire_type) {
            case kVarint:
                return varint(ignored);
            case kFixed64:
                return take(8, ignored_bytes);
            case kLengthDelimited:
                return length_delimited(ignored_bytes);
            case kFixed32:
                return take(4, ignored_bytes);
            default:
                return false;  // groups and the unused types cannot be skipped
        }
    }

private:
    // Borrowed, as are the spans handed out by take and length_delimited: they point into the same
    // buffer, which must outlive them.
    std::span<const unsigned char> bytes_;
    std::size_t position_ = 0;
};

// The varint code tests and shifts the top bit, which needs unsigned bytes; plain char may be
// signed.
std::span<const unsigned char> as_bytes(std::span<const char> bytes) {
    return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

struct Initializer {
    std::string name;
    ModelTensor tensor;
};

// One TensorProto; nothing when it is malformed or not a usable float tensor.
std::optional<Initializer> read_initializer(std::span<const unsigned char> bytes) {
    WireReader reader(bytes);
    // The name and both data fields remain views into the message until every check has passed, so
    // a rejected tensor costs no copy of its weights.
    std::span<const unsigned char> name;
    std::uint32_t data_type = 0;
    std::vector<std::int64_t> dims;
    // Optional tells an absent field from an empty one: raw data that is present but empty still
    // takes precedence, and then fails the size check.
    std::optional<std::span<const unsigned char>> float_data;
    std::optional<std::span<const unsigned char>> raw_data;
    // Shared by both encodings of the dimensions, so the cap holds over their sum. A value above
    // the signed 64-bit range turns negative here and is refused by the later test for dimensions
    // of zero or less.
    const auto add_dim = [&dims](std::uint64_t value) {
        if (dims.size() == kMaxTensorDims) return false;
        dims.push_back(static_cast<std::int64_t>(value));
        return true;
    };
    while (!reader.at_end()) {
        std::uint32_t field = 0;
        std::uint32_t wire_type = 0;
        if (!reader.key(field, wire_type)) return std::nullopt;
        // Protobuf may write repeated integers one per key or packed into one block; both forms
        // append to the same list.
        if (field == kTensorDimsField && wire_type == kVarint) {
            std::uint64_t value = 0;
            if (!reader.varint(value) || !add_dim(value)) return std::nullopt;
        } else if (field == kTensorDimsField && wire_type == kLengthDelimited) {
            std::span<const unsigned char> packed;
            if (!reader.length_delimited(packed)) return std::nullopt;
            WireReader values(packed);
            while (!values.at_end()) {
                std::uint64_t value = 0;
                if (!values.varint(value) || !add_dim(value)) return std::nullopt;
            }
        } else if (field == kTensorDataTypeField && wire_type == kVarint) {
            std::uint64_t value = 0;
            if (!reader.varint(value)) return std::nullopt;
            data_type = static_cast<std::uint32_t>(value);
        } else if (field == kTensorFloatDataField && wire_type == kLengthDelimited) {
            std::span<const unsigned char> packed;
            if (!reader.length_delimited(packed) || packed.size() % 4 != 0) return std::nullopt;
            float_data = packed;
        } else if (field == kTensorNameField && wire_type == kLengthDelimited) {
            if (!reader.length_delimited(name)) return std::nullopt;
        } else if (field == kTensorRawDataField && wire_type == kLengthDelimited) {
            std::span<const unsigned char> raw;
            if (!reader.length_delimited(raw)) return std::nullopt;
            raw_data = raw;
        } else if (!reader.skip(wire_type)) {
            return std::nullopt;
        }
    }
    // A missing type leaves data_type at 0, which is refused like any other type than float.
    if (name.empty() || data_type != kFloatDataType) return std::nullopt;
    // Starting at 1 makes a tensor without dimensions a scalar with one value. Dimensions {6, 4,
    // 1, 1} give 24 values and so need 96 bytes of data.
    std::uint64_t count = 1;
    for (const std::int64_t dim : dims) {
        if (dim <= 0) return std::nullopt;
        if (__builtin_mul_overflow(count, static_cast<std::uint64_t>(dim), &count) ||
            count >= kElementCountLimit) {
            return std::nullopt;
        }
    }
    // Raw data, when present, wins over float data.
    const std::span<const unsigned char> data =
        raw_data.value_or(float_data.value_or(std::span<const unsigned char>{}));
    // The exact match makes the copy below fill the values completely and never run past them. It
    // also refuses a tensor with no data field, since the count is at least 1.
    if (static_cast<std::uint64_t>(data.size()) != count * 4) return std::nullopt;
    Initializer initializer;
    initializer.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    initializer.tensor.dims = std::move(dims);
    initializer.tensor.values.resize(static_cast<std::size_t>(count));
    // The bytes are copied as they stand in the file, so the host must store floats in the same
    // order. The memcpy also removes any need for alignment, as the data can begin at any offset
    // in the message.
    static_assert(std::endian::native == std::endian::little, "weights are little-endian");
    if (!data.empty()) std::memcpy(initializer.tensor.values.data(), data.data(), data.size());
    return initializer;
}

bool read_graph(std::span<const unsigned char> bytes, HandwritingModel& model) {
    WireReader reader(bytes);
    while (!reader.at_end()) {
        std::uint32_t field = 0;
        std::uint32_t wire_type = 0;
        if (!reader.key(field, wire_type)) return false;
        if (field == kGraphInitializerField && wire_type == kLengthDelimited) {
            std::span<const unsigned char> tensor;
            if (!reader.length_delimited(tensor)) return false;
            std::optional<Initializer> initializer = read_initializer(tensor);
            // A well-framed entry that is no usable float tensor is passed over rather than
            // failing the graph. If the network needs it, check_model_tensors finds it absent
            // later.
            if (!initializer) continue;
            // A second tensor of the same name is not inserted, and the whole parse fails instead
            // of silently keeping the first one.
            if (!model.tensors
                     .try_emplace(std::move(initializer->name), std::move(initializer->tensor))
                     .second) {
                return false;
            }
        } else if (!reader.skip(wire_type)) {
            return false;
        }
    }
    return true;
}

// Demands exactly one graph: a second one fails at once, and none at all fails at the end. After a
// failure the model may hold some tensors already, so the caller has to discard it.
bool read_model_proto(std::span<const unsigned char> bytes, HandwritingModel& model) {
    WireReader reader(bytes);
    bool graph_seen = false;
    while (!reader.at_end()) {
        std::uint32_t field = 0;
        std::uint32_t wire_type = 0;
        if (!reader.key(field, wire_type)) return false;
        if (field == kModelGraphField && wire_type == kLengthDelimited) {
            std::span<const unsigned char> graph;
            if (graph_seen || !reader.length_delimited(graph) || !read_graph(graph, model)) {
                return false;
            }
            graph_seen = true;
        } else if (!reader.skip(wire_type)) {
            return false;
        }
    }
    return graph_seen;
}

// The limits themselves are allowed: a model of 8,388,608 bytes passes, one byte more does not.
// This covers callers that pass bytes from memory and so never go through read_model_file.
bool too_large(std::span<const char> model, std::span<const char> vocabulary) {
    return static_cast<std::uint64_t>(model.size()) > kModelFileLimit ||
           static_cast<std::uint64_t>(vocabulary.size()) > kVocabularyFileLimit;
}

// Dimensions are compared exactly and in order. The names view string literals and so stay valid
// for the whole process. The last two entries end in 20895, which must agree with the class count
// in fixed_model.
std::vector<RequiredTensor> make_required_tensors() {
    return {
        {"StatefulPartitionedCall/model/conv1d/conv1d/ExpandDims_1:0", {6, 4, 1, 1}},
        {"StatefulPartitionedCall/model/conv1d_1/conv1d/ExpandDims_1:0", {26, 4, 1, 3}},
        {"StatefulPartitionedCall/model/conv1d_2/conv1d/ExpandDims_1:0", {32, 4, 1, 3}},
        {"StatefulPartitionedCall/model/conv1d_3/conv1d/ExpandDims_1:0", {32, 4, 1, 5}},
        {"StatefulPartitionedCall/model/conv1d_4/conv1d/ExpandDims_1:0", {32, 4, 1, 7}},
        {"const_fold_opt__1165", {1, 6, 1}},
        {"const_fold_opt__1126", {1, 26, 1}},
        {"StatefulPartitionedCall/model/conv1d_2/BiasAdd/ReadVariableOp:0", {32}},
        {"StatefulPartitionedCall/model/conv1d_3/BiasAdd/ReadVariableOp:0", {32}},
        {"StatefulPartitionedCall/model/conv1d_4/BiasAdd/ReadVariableOp:0", {32}},
        {"W__258", {2, 256, 128}},
        {"R__259", {2, 256, 64}},
        {"B__260", {2, 512}},
        {"W__284", {2, 256, 64}},
        {"R__285", {2, 256, 64}},
        {"B__286", {2, 512}},
        {"W__232", {2, 256, 64}},
        {"R__233", {2, 256, 64}},
        {"B__234", {2, 512}},
        {"StatefulPartitionedCall/model/layer_normalization/Cast/ReadVariableOp:0", {128}},
        {"StatefulPartitionedCall/model/layer_normalization/Cast_1/ReadVariableOp:0", {128}},
        {"StatefulPartitionedCall/model/layer_normalization_1/Cast/ReadVariableOp:0", {64}},
        {"StatefulPartitionedCall/model/layer_normalization_1/Cast_1/ReadVariableOp:0", {64}},
        {"StatefulPartitionedCall/model/layer_normalization_2/Cast/ReadVariableOp:0", {64}},
        {"StatefulPartitionedCall/model/layer_normalization_2/Cast_1/ReadVariableOp:0", {64}},
        {"StatefulPartitionedCall/model/layer_normalization_3/Cast/ReadVariableOp:0", {64}},
        {"StatefulPartitionedCall/model/layer_normalization_3/Cast_1/ReadVariableOp:0", {64}},
        {"StatefulPartitionedCall/model/dense/Tensordot/ReadVariableOp:0", {64, 20895}},
        {"StatefulPartitionedCall/model/dense/BiasAdd/ReadVariableOp:0", {20895}},
    };
}

}  // namespace

const FixedModel& fixed_model() {
    // The values are matched to FixedModel's fields by position, so reordering the struct means
    // reordering them too. Class count 20895 and blank index 4 mean that the vocabulary has 20895
    // lines and its fifth is the blank token.
    static const FixedModel model{"tesselink_hw_846bb601_feats_v1",
                                  kFixedModelSize,
                                  std::string(kFixedModelSha256),
                                  kFixedVocabularySize,
                                  std::string(kFixedVocabularySha256),
                                  20895,
                                  4,
                                  "feats_v2_bounded_pen_up"};
    return model;
}

std::span<const RequiredTensor> required_tensors() {
    static const std::vector<RequiredTensor> table = make_required_tensors();
    return table;
}

// The shape only borrows the tensor table, which is a static of required_tensors and is complete
// before the shape is built.
const ModelShape& fixed_shape() {
    static const ModelShape shape{fixed_model().class_count, fixed_model().blank_index,
                                  required_tensors()};
    return shape;
}

RecognitionStatus read_model_file(const std::filesystem::path& path, std::uint64_t limit,
                                  std::vector<char>& bytes) {
    bytes.clear();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // Tested before the error code, because a missing file can set that code as well and would
    // then be reported as unreadable.
    if (status.type() == std::filesystem::file_type::not_found) {
        return RecognitionStatus::model_missing;
    }
    // Only a regular file: a directory has no length and a FIFO would block the open.
    if (error || status.type() != std::filesystem::file_type::regular) {
        return RecognitionStatus::model_unreadable;
    }
    // Opening at the end makes tellg give the length, so the limit is enforced before any memory
    // is reserved for the contents.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) return RecognitionStatus::model_unreadable;
    const std::streamoff end = file.tellg();
    if (end < 0) return RecognitionStatus::model_unreadable;
    if (static_cast<std::uint64_t>(end) > limit) return RecognitionStatus::model_too_large;
    bytes.resize(static_cast<std::size_t>(end));
    file.seekg(0);
    // A file that shrank after it was measured gives a short read, which fails here; the buffer is
    // emptied so that no partial contents remain. An empty file reads as ok with no bytes.
    if (!file || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        bytes.clear();
        return RecognitionStatus::model_unreadable;
    }
    return RecognitionStatus::ok;
}

// A checkout made without fetching the LFS objects holds a short text file in place of the real
// one. The length test comes first because the comparison reads that many bytes.
bool is_lfs_pointer(std::span<const char> bytes) {
    return bytes.size() >= kLfsVersionLine.size() &&
           std::string_view(bytes.data(), kLfsVersionLine.size()) == kLfsVersionLine;
}

RecognitionStatus load_model_files(const std::filesystem::path& model_path,
                                   const std::filesystem::path& vocabulary_path, ModelSlot& slot) {
    slot.reset();
    std::vector<char> model;
    if (const auto status = read_model_file(model_path, kModelFileLimit, model);
        status != RecognitionStatus::ok) {
        return status;
    }
    // Tested before the vocabulary is opened, so a model that was never fetched is reported as
    // such even when the vocabulary is missing too.
    if (is_lfs_pointer(model)) return RecognitionStatus::model_is_pointer;
    std::vector<char> vocabulary;
    if (const auto status = read_model_file(vocabulary_path, kVocabularyFileLimit, vocabulary);
        status != RecognitionStatus::ok) {
        return status;
    }
    return load_model_bytes(slot, model, vocabulary);
}

RecognitionStatus load_model_bytes(ModelSlot& slot, std::span<const char> model,
                                   std::span<const char> vocabulary) {
    slot.reset();
    if (too_large(model, vocabulary)) return RecognitionStatus::model_too_large;
    // Has to come before the size comparison, which a pointer file would also fail, giving the
    // less helpful model_mismatch.
    if (is_lfs_pointer(model) || is_lfs_pointer(vocabulary)) {
        return RecognitionStatus::model_is_pointer;
    }
    const FixedModel& fixed = fixed_model();
    // Comparing sizes first spares hashing several megabytes that cannot match.
    if (model.size() != fixed.model_size || vocabulary.size() != fixed.vocabulary_size) {
        return RecognitionStatus::model_mismatch;
    }
    if (sha256_hex(model.data(), model.size()) != fixed.model_sha256 ||
        sha256_hex(vocabulary.data(), vocabulary.size()) != fixed.vocabulary_sha256) {
        return RecognitionStatus::model_mismatch;
    }
    std::string reason;
    if (parse_model(slot, model, vocabulary, reason)) return RecognitionStatus::ok;
    // The reason text is the only thing that tells a bad vocabulary from a bad model, so
    // parse_model must use the same constant.
    return reason == kVocabularyMismatch ? RecognitionStatus::vocabulary_mismatch
                                         : RecognitionStatus::model_unsupported;
}

bool parse_model(ModelSlot& slot, std::span<const char> model_bytes,
                 std::span<const char> vocabulary_bytes, std::string& reason,
                 const ModelShape& shape) {
    slot.reset();
    // The model is built aside and moved into the slot once complete. The reason is preset for the
    // early returns, so only the vocabulary failure has to change it.
    auto model = std::make_unique<HandwritingModel>();
    reason = kModelUnsupported;
    if (model_bytes.empty() || too_large(model_bytes, vocabulary_bytes)) return false;
    if (!read_model_proto(as_bytes(model_bytes), *model)) return false;
    if (!check_model_tensors(*model, shape)) return false;
    if (!read_vocabulary(vocabulary_bytes, model->vocabulary, shape)) {
        reason = kVocabularyMismatch;
        return false;
    }
    model->loaded = true;
    slot = std::move(model);
    reason.clear();
    return true;
}

bool check_model_tensors(const HandwritingModel& model, const ModelShape& shape) {
    for (const RequiredTensor& required : shape.tensors) {
        const ModelTensor* tensor = find_tensor(model, required.name);
        // Tensors beyond the required ones are ignored. Equal dimensions also settle the number of
        // values, since read_initializer has tied the two together.
        if (tensor == nullptr || tensor->dims != required.dims) return false;
        for (const float value : tensor->values) {
            // Written as a negated comparison so that NaN fails too: every ordered comparison with
            // NaN is false. Infinity fails by exceeding the largest finite float.
            if (!(std::abs(value) <= std::numeric_limits<float>::max())) return false;
        }
    }
    return true;
}

// Splits at newlines, dropping one carriage return before each, so "a\r\nb\n" gives "a" and "b". A
// final newline adds no line, but an empty line elsewhere is an error, since line numbers are
// class numbers. After a false the list may be partly filled.
bool read_vocabulary(std::span<const char> bytes, std::vector<std::string>& lines,
                     const ModelShape& shape) {
    lines.clear();
    const std::uint64_t class_count = shape.class_count;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = start;
        while (end < bytes.size() && bytes[end] != '\n') ++end;
        std::size_t length = end - start;
        if (length > 0 && bytes[start + length - 1] == '\r') --length;
        if (length == 0 || length > kMaxVocabularyLine) return false;
        lines.emplace_back(bytes.data() + start, length);
        // Stops at the first line too many instead of collecting the rest.
        if (lines.size() > class_count) return false;
        start = end + 1;
    }
    // The order matters: once the line count equals the class count and the blank index is below
    // it, indexing the list is in range.
    return lines.size() == class_count && shape.blank_index < class_count &&
           lines[shape.blank_index] == kBlankToken;
}

// The map is keyed by std::string, so the view is copied for each lookup. The pointer refers to
// the map's own entry and is valid only while the model keeps that entry.
const ModelTensor* find_tensor(const HandwritingModel& model, std::string_view name) {
    const auto found = model.tensors.find(std::string(name));
    return found == model.tensors.end() ? nullptr : &found->second;
}

}  // namespace Tesselink::Linux::Handwriting
