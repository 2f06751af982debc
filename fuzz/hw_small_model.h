#pragma once

// A model of the recogniser's file format with a few classes and tiny tensors: the
// handwriting fuzzers read it whole in microseconds, where the shipped model's
// millions of weights took seconds per input under the sanitizers and coverage.

#include <string>
#include <vector>

#include "panels/handwriting/handwriting_model.h"
#include "tools/handwriting/model_writer.h"

namespace Tesselink::Fuzz::Handwriting {

namespace Reader = Tesselink::Linux::Handwriting;
namespace Writer = Tesselink::Tools::Handwriting;

inline const std::vector<Reader::RequiredTensor>& small_required_tensors() {
    static const std::vector<Reader::RequiredTensor> table = {
        {"conv", {2, 3, 1}}, {"gate", {2, 4, 2}}, {"scale", {3}}, {"dense", {3, 6}}, {"bias", {6}},
    };
    return table;
}

inline const Reader::ModelShape& small_shape() {
    static const Reader::ModelShape shape{6, 4, small_required_tensors()};
    return shape;
}

// Every tensor of the shape, valued 0.25, 0.5, ... so that a changed weight shows.
inline const std::vector<Writer::TensorSpec>& small_tensors() {
    static const std::vector<Writer::TensorSpec> tensors = [] {
        std::vector<Writer::TensorSpec> built;
        for (const Reader::RequiredTensor& required : small_required_tensors()) {
            Writer::TensorSpec tensor{std::string(required.name), required.dims, {}};
            std::size_t count = 1;
            for (const auto dim : required.dims) count *= static_cast<std::size_t>(dim);
            for (std::size_t i = 0; i < count; ++i) {
                tensor.values.push_back(0.25F * static_cast<float>(i + 1));
            }
            built.push_back(std::move(tensor));
        }
        return built;
    }();
    return tensors;
}

// Four special lines, the blank "[NULL]" at index 4, and one character.
inline const std::string& small_vocabulary() {
    static const std::string text = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[NULL]\n\xe4\xb8\x80\n";
    return text;
}

}  // namespace Tesselink::Fuzz::Handwriting
