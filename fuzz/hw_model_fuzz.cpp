// The handwriting model reader over fuzzer bytes, on a small model of a few classes
// and tensors (the reader takes its shape as it takes the shipped one's). The first
// byte picks the mode: even: the rest is a whole model file (parsed with the small
// vocabulary) and, as well, a vocabulary; odd: the small model with one tensor
// changed as the following bytes say, so that the fuzzer reaches the tensor checks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/hw_small_model.h"

namespace {

using namespace Tesselink::Linux::Handwriting;
using namespace Tesselink::Fuzz::Handwriting;

const std::vector<Writer::TensorSpec>& tensors() {
    return small_tensors();
}

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void parse_and_check(const std::string& model, const std::string& vocabulary_bytes) {
    ModelSlot slot = std::make_unique<HandwritingModel>();
    std::string reason = "unset";
    const ModelShape& shape = small_shape();
    const bool accepted =
        parse_model(slot, {model.data(), model.size()},
                    {vocabulary_bytes.data(), vocabulary_bytes.size()}, reason, shape);
    if (!accepted) {
        check(slot == nullptr);
        check(reason == kModelUnsupported || reason == kVocabularyMismatch);
        return;
    }
    check(slot && slot->loaded && reason.empty());
    check(slot->vocabulary.size() == shape.class_count &&
          slot->vocabulary[shape.blank_index] == "[NULL]");
    for (const RequiredTensor& required : shape.tensors) {
        const ModelTensor* tensor = find_tensor(*slot, required.name);
        check(tensor != nullptr && tensor->dims == required.dims);
        for (const float value : tensor->values) check(std::isfinite(value));
    }
    for (const auto& [name, tensor] : slot->tensors) {
        std::uint64_t count = 1;
        for (const std::int64_t dim : tensor.dims) {
            check(dim > 0);
            count *= static_cast<std::uint64_t>(dim);
        }
        check(!name.empty() && tensor.dims.size() <= 8 && tensor.values.size() == count);
    }
}

Writer::TensorSpec mutated(FuzzReader& in) {
    const std::uint8_t which = in.byte();
    Writer::TensorSpec tensor =
        which < tensors().size() ? tensors()[which] : Writer::TensorSpec{"extra", {2}, {1, 2}};
    switch (in.byte() % 6) {
        case 0: {
            tensor.dims.clear();
            for (std::uint8_t n = in.byte() % 10; n > 0; --n) tensor.dims.push_back(in.i32());
            tensor.values.resize(std::min<std::size_t>(in.u32() % 4096, 1 << 20));
            break;
        }
        case 1:
            tensor.data_type = in.u32();
            break;
        case 2: {
            if (tensor.values.empty()) break;
            const std::uint32_t bits = in.u32();
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            tensor.values[in.u32() % tensor.values.size()] = value;
            break;
        }
        case 3:
            tensor.encoding = static_cast<Writer::TensorSpec::Encoding>(in.byte() % 3);
            break;
        case 4:
            tensor.values.resize(tensor.values.size() -
                                 std::min<std::size_t>(tensor.values.size(), in.byte()));
            break;
        default:
            tensor.packed_dims = !tensor.packed_dims;
            tensor.name = in.bytes(in.byte());
            break;
    }
    return tensor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    FuzzReader in(data, size);
    if ((in.byte() & 1) == 0) {
        const std::string bytes = in.bytes(size);
        parse_and_check(bytes, small_vocabulary());
        std::vector<std::string> lines;
        if (read_vocabulary({bytes.data(), bytes.size()}, lines, small_shape())) {
            check(lines.size() == small_shape().class_count);
        }
        return 0;
    }
    // The check stops at the first missing tensor, so the tensors after the
    // changed one are left out unless the second bit asks for all of them.
    const std::size_t changed_row = std::min<std::size_t>(data[1 % size], tensors().size() - 1);
    const std::size_t kept = (data[0] & 2) == 0 ? changed_row + 1 : tensors().size();
    std::vector<Writer::TensorSpec> changed(tensors().begin(),
                                            tensors().begin() + static_cast<std::ptrdiff_t>(kept));
    Writer::TensorSpec tensor = mutated(in);
    const std::uint8_t which = data[1 % size];
    if (which < changed.size()) {
        changed[which] = std::move(tensor);
    } else {
        changed.push_back(std::move(tensor));
    }
    std::string model = Writer::model_bytes(changed);
    // A tail of raw bytes after the graph reaches the ModelProto reader too.
    model += in.bytes(size);
    parse_and_check(model, small_vocabulary());
    return 0;
}
