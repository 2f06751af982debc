// hw-model DIRECTORY [WEIGHTS MEDIANS [FREQUENCIES]]: writes the handwriting model,
// hw_handwriting.onnx and vocab_hz.txt, into DIRECTORY. With WEIGHTS
// (data/handwriting/weights.bin) and the MEDIANS they were trained on
// (data/handwriting/medians.txt, whose characters name the trained classes) it
// writes the trained model, with FREQUENCIES (data/handwriting/frequency.txt) its
// biases leaning towards the characters typed more often; without them the
// hand-built test model. The output is the same on every run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/stderr_line.h"
#include "tools/handwriting/model_writer.h"
#include "tools/handwriting/synth.h"
#include "tools/handwriting/trained_model.h"

namespace {

// Writes the bytes to a sibling file named path plus ".tmp" and then renames it onto the path, so
// vocab_hz.txt is built as vocab_hz.txt.tmp and a reader finds either the previous file or the
// complete new one. Returns false if opening, writing, flushing or renaming fails; an earlier file
// at the path is then left as it was.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path temporary = path.string() + ".tmp";
    {
        // The inner block ends the stream's life, so the file is closed before it is renamed. The
        // explicit flush brings a late write error into the result, because the destructor would
        // drop it.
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
    // Three arguments after the program name are the trained model with frequencies, two the
    // trained model without. A count of 3 is refused because weights need the medians for the
    // names of their classes.
    if (argc != 2 && argc != 4 && argc != 5) {
        Tesselink::write_stderr_line("usage: hw-model DIRECTORY [WEIGHTS MEDIANS [FREQUENCIES]]");
        return 64;
    }
    std::string model_bytes_out;
    if (argc >= 4) {
        const auto weights = read_file(argv[2]);
        if (!weights) {
            Tesselink::write_stderr_line(std::string("hw-model: cannot read weights: ") + argv[2]);
            return 1;
        }
        const auto characters = read_medians(argv[3]);
        if (!characters) {
            Tesselink::write_stderr_line(std::string("hw-model: cannot read stroke medians: ") +
                                         argv[3]);
            return 1;
        }
        std::vector<std::string> texts;
        // The texts keep the order of the medians, and the same list goes to prior_shifts and
        // trained_tensors, so do not sort or filter it for only one of them.
        for (const CharacterStrokes& character : *characters) texts.push_back(character.text);
        std::string error;
        // Stays empty when no frequencies are given, and is passed on to trained_tensors in that
        // state.
        std::vector<float> shifts;
        if (argc == 5) {
            const auto frequencies = read_file(argv[4]);
            // An unreadable file and refused contents both end as nullopt. Only prior_shifts fills
            // in error, which is why the message below says "unreadable" when there were no
            // contents to pass to it.
            auto read = frequencies ? prior_shifts(*frequencies, texts, error) : std::nullopt;
            if (!read) {
                Tesselink::write_stderr_line(std::string("hw-model: cannot use frequencies: ") +
                                             argv[4] + " (" + (frequencies ? error : "unreadable") +
                                             ")");
                return 1;
            }
            shifts = std::move(*read);
        }
        const auto tensors = trained_tensors(*weights, texts, shifts, error);
        if (!tensors) {
            Tesselink::write_stderr_line(std::string("hw-model: cannot use weights: ") + argv[2] +
                                         " (" + error + ")");
            return 1;
        }
        model_bytes_out = model_bytes(*tensors);
    } else {
        model_bytes_out = built_in_model();
    }
    const std::filesystem::path directory = argv[1];
    std::error_code error;
    // A directory that already exists is no error here. A failure is kept in error and tested
    // before the first write, so both cases share one message.
    std::filesystem::create_directories(directory, error);
    const std::filesystem::path model = directory / "hw_handwriting.onnx";
    const std::filesystem::path vocabulary = directory / "vocab_hz.txt";
    if (error || !write_file(model, model_bytes_out)) {
        Tesselink::write_stderr_line("hw-model: cannot write: " + model.string());
        return 1;
    }
    // The same built-in vocabulary goes with the trained model and the hand-built one.
    if (!write_file(vocabulary, built_in_vocabulary())) {
        Tesselink::write_stderr_line("hw-model: cannot write: " + vocabulary.string());
        return 1;
    }
    return 0;
}
