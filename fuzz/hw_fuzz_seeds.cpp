// Writes seeds of the handwriting fuzzers with the model writer: the small model of
// a few classes and tensors, part of it, its vocabulary, tensor changes, and drawings.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/hw_small_model.h"
#include "tools/handwriting/model_writer.h"

namespace {

namespace Writer = Tesselink::Tools::Handwriting;

void write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path out = std::filesystem::path(argv[1]) / "hw_model";
    namespace Small = Tesselink::Fuzz::Handwriting;
    std::vector<Writer::TensorSpec> small = Small::small_tensors();
    write(out / "small-model", std::string(1, '\0') + Writer::model_bytes(small));
    small.resize(3);
    write(out / "three-tensors", std::string(1, '\0') + Writer::model_bytes(small));
    write(out / "vocabulary", std::string(1, '\0') + Small::small_vocabulary());
    // Odd first byte: tensor index, change, then its arguments.
    write(out / "dims", std::string("\x01\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00"
                                    "\x01\x00\x00\x00\x06\x00\x00\x00",
                                    24));
    write(out / "data-type", std::string("\x01\x02\x01\x00\x00\x00\x07", 7));
    write(out / "nan", std::string("\x01\x03\x02\x7f\xc0\x00\x00\x00\x00\x00\x0a", 11));
    write(out / "extra", std::string("\x01\x40\x05\x05"
                                     "extra",
                                     9));

    const std::filesystem::path strokes = std::filesystem::path(argv[1]) / "hw_strokes";
    std::string line(1, '\0');
    line += "\xc7\xc7\x01\x28";  // canvas 200 x 200, one stroke of 40 points
    for (int i = 0; i < 40; ++i) line += std::string{'\x0a', static_cast<char>(10 + 4 * i), '\x64'};
    write(strokes / "horizontal", line);
    line[0] = '\x20';  // and through the network
    write(strokes / "horizontal-recognised", line);
    std::string two(1, '\0');
    two += "\xc7\xc7\x02\x14";
    for (int i = 0; i < 20; ++i) two += std::string{'\x05', '\x64', static_cast<char>(10 + 8 * i)};
    two += "\x14";
    for (int i = 0; i < 20; ++i) two += std::string{'\x03', static_cast<char>(10 + 8 * i), '\x32'};
    write(strokes / "two-strokes", two);

    // Session operations: open, prepared, one stroke, candidates, a commit, its
    // answer, the timer and a close.
    const std::filesystem::path session = std::filesystem::path(argv[1]) / "hw_session";
    const unsigned char steps[] = {14,  199, 149, 7,  0, 1, 0,  0,  10, 10, 5,  0,   1, 0,
                                   20,  10,  5,   0,  2, 0, 30, 10, 5,  0,  8,  0,   2, 0,
                                   150, 1,   100, 10, 5, 0, 11, 0,  0,  3,  12, 200, 13};
    write(session / "commit", std::string(reinterpret_cast<const char*>(steps), sizeof steps));
    return 0;
}
