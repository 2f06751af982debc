// hw-recognize [DRAWING.json]: recognises one handwritten drawing with the built-in
// model in Tesselink/handwriting/ beside this program and prints one line per
// candidate, best first: the text, a TAB, the natural-log score. Without an
// argument it recognises a built-in horizontal stroke.
//
// A drawing is {"width": W, "height": H, "strokes": [[{"x": .., "y": .., "t": ..},
// ...], ...]} (width and height default to 400), or only the array of strokes; t
// is in milliseconds.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/stderr_line.h"
#include "panels/handwriting/recognition_backend.h"
#include "panels/handwriting/stroke_normalizer.h"

namespace {

using namespace Tesselink::Linux::Handwriting;

constexpr float kDefaultSide = 400.0F;

struct Drawing {
    std::vector<std::vector<StrokePoint>> strokes;
    float width = kDefaultSide;
    float height = kDefaultSide;
};

Drawing horizontal_stroke() {
    Drawing drawing;
    std::vector<StrokePoint> stroke;
    for (int i = 0; i <= 40; ++i) {
        stroke.push_back(
            {60.0F + 7.0F * static_cast<float>(i), 200.0F, 10.0F * static_cast<float>(i), i == 40});
    }
    drawing.strokes.push_back(std::move(stroke));
    return drawing;
}

std::optional<float> number(const nlohmann::json& value, const char* name) {
    const auto found = value.find(name);
    if (found == value.end() || !found->is_number()) return std::nullopt;
    return found->get<float>();
}

std::optional<Drawing> parse_drawing(const std::string& text) {
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    Drawing drawing;
    const nlohmann::json* strokes = &document;
    if (document.is_object()) {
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
        if (!points.empty()) points.back().pen_up = true;
        drawing.strokes.push_back(std::move(points));
    }
    return drawing;
}

std::filesystem::path program_directory(const char* argv0) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (error ? std::filesystem::absolute(argv0) : self).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        Tesselink::write_stderr_line("usage: hw-recognize [DRAWING.json]");
        return 64;
    }
    Drawing drawing = horizontal_stroke();
    if (argc == 2) {
        std::ifstream in(argv[1], std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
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
    if (const auto status = backend->load(Tesselink::Linux::fixed_model_info());
        status != RecognitionStatus::ok) {
        Tesselink::write_stderr_line("hw-recognize: cannot load the model: " + models.string() +
                                     " (status " + std::to_string(static_cast<int>(status)) + ")");
        return 1;
    }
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
    for (const Candidate& candidate : result.candidates) {
        std::printf("%s\t%g\n", candidate.text.c_str(), static_cast<double>(candidate.score));
    }
    return 0;
}
