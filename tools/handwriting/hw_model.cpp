// hw-model DIRECTORY: writes the built-in handwriting model, hw_handwriting.onnx
// and vocab_hz.txt, into DIRECTORY. The output is the same on every run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/stderr_line.h"
#include "tools/handwriting/model_writer.h"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush()) {
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace Tesselink::Tools::Handwriting;
    if (argc != 2) {
        Tesselink::write_stderr_line("usage: hw-model DIRECTORY");
        return 64;
    }
    const std::filesystem::path directory = argv[1];
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    const std::filesystem::path model = directory / "hw_handwriting.onnx";
    const std::filesystem::path vocabulary = directory / "vocab_hz.txt";
    if (error || !write_file(model, built_in_model())) {
        Tesselink::write_stderr_line("hw-model: cannot write: " + model.string());
        return 1;
    }
    if (!write_file(vocabulary, built_in_vocabulary())) {
        Tesselink::write_stderr_line("hw-model: cannot write: " + vocabulary.string());
        return 1;
    }
    return 0;
}
