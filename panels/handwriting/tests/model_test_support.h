#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "panels/handwriting/handwriting_model.h"
#include "tools/handwriting/model_writer.h"

namespace Tesselink::Linux::Handwriting::Testing {

namespace Writer = Tesselink::Tools::Handwriting;

// The build's generated model directory, Tesselink/handwriting/.
inline std::filesystem::path installed_model_dir() {
    const char* build = std::getenv("TESSELINK_BUILD_DIR");
    return std::filesystem::path(build != nullptr ? build : ".") / "Tesselink" / "handwriting";
}

// The bytes of the delivered model file, the one the fixed model describes.
inline std::string delivered_model() {
    std::ifstream in(installed_model_dir() / "hw_handwriting.onnx", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::span<const char> span_of(const std::string& bytes) {
    return {bytes.data(), bytes.size()};
}

// A loaded model parsed from writer-built bytes, or null with the reason.
inline ModelSlot parse(const std::string& model, const std::string& vocabulary,
                       std::string* reason = nullptr) {
    ModelSlot slot;
    std::string why;
    (void)parse_model(slot, span_of(model), span_of(vocabulary), why);
    if (reason != nullptr) *reason = why;
    return slot;
}

inline ModelSlot parse_tensors(const std::vector<Writer::TensorSpec>& tensors) {
    return parse(Writer::model_bytes(tensors), Writer::built_in_vocabulary());
}

}  // namespace Tesselink::Linux::Handwriting::Testing
