// hw-recognize [DRAWING.json]
// hw-recognize --synth CHARACTER [--seed N] [--writer normal|other|mouse] [--medians FILE]
// Recognises one handwritten drawing with the built-in model in
// Tesselink/handwriting/ beside this program and prints one line per candidate,
// best first: the text, a TAB, the natural-log score. Without an argument it
// recognises a built-in horizontal stroke; with --synth a synthesised drawing of
// CHARACTER from the stroke medians (data/handwriting/medians.txt by default).
//
// A drawing is {"width": W, "height": H, "strokes": [[{"x": .., "y": .., "t": ..},
// ...], ...]} (width and height default to 400), or only the array of strokes; t
// is in milliseconds.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/stderr_line.h"
#include "panels/handwriting/recognition_backend.h"
#include "panels/handwriting/stroke_normalizer.h"
#include "tools/handwriting/synth.h"

namespace {

using namespace Tesselink::Linux::Handwriting;

// Used for each side that a JSON drawing does not give, and for the built-in stroke.
constexpr float kDefaultSide = 400.0F;

// What each input form is turned into before recognition. Width and height are the canvas the
// points were drawn on, in the same units as x and y, and must travel with the strokes because the
// normaliser and the backend both receive them.
struct Drawing {
    std::vector<std::vector<StrokePoint>> strokes;
    float width = kDefaultSide;
    float height = kDefaultSide;
};

// A ruler-flat horizontal stroke, as a mouse drags it.
Drawing horizontal_stroke() {
    Drawing drawing;
    std::vector<StrokePoint> stroke;
    // Gives 41 points 10 ms apart: x runs from 60 to 60 + 7 * 40 = 340 at a constant y of 206, and
    // t from 0 to 400. Only the last point, i == 40, has the pen lifted.
    for (int i = 0; i <= 40; ++i) {
        stroke.push_back(
            {60.0F + 7.0F * static_cast<float>(i), 206.0F, 10.0F * static_cast<float>(i), i == 40});
    }
    drawing.strokes.push_back(std::move(stroke));
    return drawing;
}

// Looks up a member and returns nullopt if it is absent or not a JSON number, so the string "12"
// is refused while 12 and 12.0 are both taken. Callers decide whether that means a default or a
// failure.
std::optional<float> number(const nlohmann::json& value, const char* name) {
    const auto found = value.find(name);
    if (found == value.end() || !found->is_number()) return std::nullopt;
    return found->get<float>();
}

// Accepts both forms of a drawing and returns nullopt as soon as something has the wrong shape, so
// a caller never gets part of a drawing.
std::optional<Drawing> parse_drawing(const std::string& text) {
    // The false argument turns parse exceptions off; malformed text comes back as a discarded
    // value, which the next line tests.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    Drawing drawing;
    // Points at the bare array at first and is moved to the "strokes" member if the document is an
    // object. It refers into document, which must outlive the loop below.
    const nlohmann::json* strokes = &document;
    if (document.is_object()) {
        // A width or height of the wrong type falls back to 400 just like a missing one, unlike
        // the point coordinates, which are required.
        drawing.width = number(document, "width").value_or(kDefaultSide);
        drawing.height = number(document, "height").value_or(kDefaultSide);
        const auto found = document.find("strokes");
        if (found == document.end()) return std::nullopt;
        strokes = &*found;
    }
    if (!strokes->is_array()) return std::nullopt;
    for (const nlohmann::json& stroke : *strokes) {
        if (!stroke.is_array()) return std::nullopt;
        std::vector<StrokePoint> points;
        for (const nlohmann::json& point : stroke) {
            if (!point.is_object()) return std::nullopt;
            const auto x = number(point, "x");
            const auto y = number(point, "y");
            const auto t = number(point, "t");
            if (!x || !y || !t) return std::nullopt;
            points.push_back({*x, *y, *t, false});
        }
        // The input has no pen state, so it is derived from position: a stroke of three points
        // gets false, false, true. The test is needed because back() on an empty vector is
        // undefined; an empty stroke is still added to the drawing.
        if (!points.empty()) points.back().pen_up = true;
        drawing.strokes.push_back(std::move(points));
    }
    return drawing;
}

// Returns the exit status so that callers can print the message and leave in one statement.
int usage() {
    Tesselink::write_stderr_line(
        "usage: hw-recognize [DRAWING.json] | --synth CHARACTER [--seed N] [--writer "
        "normal|other|mouse] [--medians FILE]");
    return 64;
}

// The drawing of --synth and its options, or an exit status.
std::variant<Drawing, int> synthesised_drawing(int argc, char** argv) {
    namespace Synth = Tesselink::Tools::Handwriting;
    // main calls this only with at least three arguments, so argv[2] exists.
    std::string character = argv[2];
    std::uint64_t seed = 0;
    Synth::WriterStyle style = Synth::normal_writer();
    // The default path is fixed when the program is built; --medians replaces it.
    std::filesystem::path medians = TESSELINK_MEDIANS_FILE;
    // Options are read as name and value pairs from argv[3] on, so a name without a value is a
    // usage error. If an option is repeated, the last one counts.
    for (int i = 3; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[i + 1];
        if (option == "--seed") {
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seed);
            // from_chars stops at the first character it cannot use, so the end must be compared
            // too: "12x" parses as 12 but is refused here. A minus sign or a number beyond 64 bits
            // gives an error code.
            if (error != std::errc() || end != value.data() + value.size()) return usage();
        } else if (option == "--writer" && value == "normal") {
            style = Synth::normal_writer();
        } else if (option == "--writer" && value == "other") {
            style = Synth::other_writer();
        } else if (option == "--writer" && value == "mouse") {
            style = Synth::mouse_writer();
        } else if (option == "--medians") {
            medians = value;
        } else {
            // An unknown writer name also ends here, since the branches above test option and
            // value together.
            return usage();
        }
    }
    const auto characters = Synth::read_medians(medians);
    if (!characters) {
        Tesselink::write_stderr_line("hw-recognize: cannot read stroke medians: " +
                                     medians.string());
        return 1;
    }
    for (const Synth::CharacterStrokes& c : *characters) {
        // The whole text must match, and the first entry that does is used.
        if (c.text == character) {
            // The points lie on the synthesiser's canvas, so its dimensions replace the default
            // 400.
            return Drawing{Synth::synthesize(c, style, seed), Synth::kCanvasWidth,
                           Synth::kCanvasHeight};
        }
    }
    Tesselink::write_stderr_line("hw-recognize: no strokes for that character");
    return 1;
}

std::filesystem::path program_directory(const char* argv0) {
    std::error_code error;
    // The link names the running executable whatever the working directory is. Only if it cannot
    // be read is argv[0] used, made absolute against the current directory.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::absolute(argv0) : self).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    // Remains in use when the program is run without arguments; the other branches replace it.
    Drawing drawing = horizontal_stroke();
    if (argc >= 3 && std::string_view(argv[1]) == "--synth") {
        auto made = synthesised_drawing(argc, argv);
        // An int in the variant is an exit status whose message has already been printed.
        if (const int* status = std::get_if<int>(&made)) return *status;
        drawing = std::get<Drawing>(std::move(made));
    } else if (argc > 2) {
        return usage();
    } else if (argc == 2) {
        std::ifstream in(argv[1], std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        // The stream tests false if the file could not be opened. An empty file passes that test
        // and is refused by the parser instead.
        const auto parsed = in ? parse_drawing(text) : std::nullopt;
        if (!parsed) {
            Tesselink::write_stderr_line(std::string("hw-recognize: cannot read drawing: ") +
                                         argv[1]);
            return 1;
        }
        drawing = *parsed;
    }
    const std::filesystem::path models = program_directory(argv[0]) / "Tesselink" / "handwriting";
    auto backend = make_backend_factory(models / "hw_handwriting.onnx", models / "vocab_hz.txt")();
    // The model has to load before recognize is called below; any status other than ok ends the
    // program.
    if (const auto status = backend->load(Tesselink::Linux::fixed_model_info());
        status != RecognitionStatus::ok) {
        Tesselink::write_stderr_line("hw-recognize: cannot load the model: " + models.string() +
                                     " (status " + std::to_string(static_cast<int>(status)) + ")");
        return 1;
    }
    // The normaliser may refuse a drawing, so its result is tested before it is dereferenced and
    // moved into the request.
    auto points = normalize_strokes(drawing.strokes, drawing.width, drawing.height);
    if (!points) {
        Tesselink::write_stderr_line("hw-recognize: the drawing cannot be recognised");
        return 1;
    }
    const RecognitionResult result =
        backend->recognize({{}, std::move(*points), drawing.width, drawing.height});
    if (result.status != RecognitionStatus::ok) {
        Tesselink::write_stderr_line("hw-recognize: recognition failed (status " +
                                     std::to_string(static_cast<int>(result.status)) + ")");
        return 1;
    }
    // Candidates are printed in the order the backend returned them, with scores to six
    // significant digits. An ok result without candidates prints nothing and still exits with 0.
    for (const Candidate& candidate : result.candidates) {
        std::printf("%s\t%g\n", candidate.text.c_str(), static_cast<double>(candidate.score));
    }
    return 0;
}
