// The installed, trained model: the file the build makes from the committed
// weights, and whether what it recognises is plausible.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "common/sha256.h"
#include "panels/handwriting/handwriting_model.h"
#include "panels/handwriting/panel_session.h"
#include "panels/handwriting/recognition_backend.h"
#include "panels/handwriting/stroke_normalizer.h"
#include "panels/handwriting/tests/model_test_support.h"
#include "panels/handwriting/tests/stroke_test_support.h"
#include "tools/handwriting/hand_drawn.h"
#include "tools/handwriting/synth.h"
#include "tools/handwriting/trained_model.h"

namespace Tesselink::Linux::Handwriting {
namespace {

namespace Writer = Testing::Writer;
using Strokes = std::vector<std::vector<StrokePoint>>;

std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<Writer::CharacterStrokes>& medians() {
    static const auto characters = Writer::read_medians(TESSELINK_MEDIANS_FILE);
    if (!characters) std::abort();
    return *characters;
}

RecognitionBackend& installed_backend() {
    static const auto backend = [] {
        const auto dir = Testing::installed_model_dir();
        auto made = make_backend_factory(dir / "hw_handwriting.onnx", dir / "vocab_hz.txt")();
        if (made->load(fixed_model_info()) != RecognitionStatus::ok) std::abort();
        return made;
    }();
    return *backend;
}

// The candidates the panel would show for a drawing on a canvas, best first.
std::vector<std::string> ranked_texts(const Strokes& strokes, float width, float height) {
    auto points = normalize_strokes(strokes, width, height);
    EXPECT_TRUE(points);
    if (!points) return {};
    const RecognitionResult result =
        installed_backend().recognize({{}, std::move(*points), width, height});
    EXPECT_EQ(result.status, RecognitionStatus::ok);
    const auto ranked = rank_candidates(result.candidates);
    EXPECT_TRUE(ranked);
    std::vector<std::string> texts;
    for (const Candidate& c : ranked.value_or(std::vector<Candidate>{})) texts.push_back(c.text);
    return texts;
}

bool among(const std::vector<std::string>& texts, const std::string& text, std::size_t first) {
    const auto found = std::find(texts.begin(), texts.end(), text);
    return found != texts.end() && static_cast<std::size_t>(found - texts.begin()) < first;
}

TEST(TrainedModel, InstalledModelIsTheExpansionOfTheCommittedWeights) {
    std::vector<std::string> characters;
    for (const auto& c : medians()) characters.push_back(c.text);
    std::string error;
    const auto shifts = Writer::prior_shifts(read(TESSELINK_FREQUENCY_FILE), characters, error);
    ASSERT_TRUE(shifts) << error;
    const auto tensors =
        Writer::trained_tensors(read(TESSELINK_WEIGHTS_FILE), characters, *shifts, error);
    ASSERT_TRUE(tensors) << error;
    const std::string model = read(Testing::installed_model_dir() / "hw_handwriting.onnx");
    // Expanding the weights again gives the very same bytes.
    EXPECT_TRUE(model == Writer::model_bytes(*tensors));
    EXPECT_LE(model.size(), kModelFileLimit);
    const ModelSlot slot = Testing::parse(model, Writer::built_in_vocabulary());
    EXPECT_TRUE(slot && slot->loaded);
}

// The model derives from Arphic-licensed stroke data: the notice and the licence
// are installed beside it.
TEST(TrainedModel, TheLicenceAndItsNoticeLieBesideTheModel) {
    const auto dir = Testing::installed_model_dir();
    const std::filesystem::path data = std::filesystem::path(TESSELINK_MEDIANS_FILE).parent_path();
    EXPECT_EQ(read(dir / "ARPHICPL.TXT"), read(data / "ARPHICPL.TXT"));
    EXPECT_NE(read(dir / "ARPHICPL.TXT").find("ARPHIC PUBLIC LICENSE"), std::string::npos);
    const std::string notice = read(dir / "hw_handwriting.NOTICE");
    EXPECT_EQ(notice, read(data / "hw_handwriting.NOTICE"));
    EXPECT_NE(notice.find("hanzi-writer-data 2.0.1"), std::string::npos);
}

// Drawings by the training's writer with seeds the training never used.
TEST(TrainedModel, RanksSynthesisedCharactersAmongTheTenCandidates) {
    for (const char* text : {"一", "十", "中", "国", "人", "我"}) {
        const auto found = std::find_if(medians().begin(), medians().end(),
                                        [text](const auto& c) { return c.text == text; });
        ASSERT_NE(found, medians().end()) << text;
        for (std::uint64_t seed = 20; seed < 23; ++seed) {
            SCOPED_TRACE(std::string(text) + " seed " + std::to_string(seed));
            const Strokes strokes = Writer::synthesize(*found, Writer::normal_writer(), seed);
            const auto texts = ranked_texts(strokes, Writer::kCanvasWidth, Writer::kCanvasHeight);
            EXPECT_TRUE(among(texts, text, 10));
        }
    }
}

// A mouse dragged along a row of the panel's drawing area (261⅓ pixels for the
// 800 canvas units): one motion event per 2 pixels, 8 ms apart, rising `rise`
// pixels over its length, in canvas units.
std::vector<StrokePoint> mouse_drag(int pixels, double row, int rise) {
    constexpr double kUnitsPerPixel = 800.0 / (784.0 / 3.0);
    std::vector<StrokePoint> stroke;
    const int events = pixels / 2;
    for (int i = 0; i <= events; ++i) {
        const double y = row - std::round(static_cast<double>(rise) * i / events);
        stroke.push_back({static_cast<float>((20 + 2 * i) * kUnitsPerPixel),
                          static_cast<float>(y * kUnitsPerPixel), static_cast<float>(8 * i),
                          i == events});
    }
    return stroke;
}

// Simple characters as the mouse writer draws them, seeds the training never used:
// nearly all first, every one among the ten.
TEST(TrainedModel, RanksMouseDrawnCharactersFirst) {
    int first = 0;
    int drawings = 0;
    for (const char* text : {"一", "二", "三", "十", "口", "人", "大", "中"}) {
        const auto found = std::find_if(medians().begin(), medians().end(),
                                        [text](const auto& c) { return c.text == text; });
        ASSERT_NE(found, medians().end()) << text;
        for (std::uint64_t seed = 20; seed < 23; ++seed) {
            SCOPED_TRACE(std::string(text) + " seed " + std::to_string(seed));
            const Strokes strokes = Writer::synthesize(*found, Writer::mouse_writer(), seed);
            const auto texts = ranked_texts(strokes, Writer::kCanvasWidth, Writer::kCanvasHeight);
            EXPECT_TRUE(among(texts, text, 10));
            first += among(texts, text, 1) ? 1 : 0;
            ++drawings;
        }
    }
    EXPECT_GE(first, drawings - 2);
}

TEST(TrainedModel, GivesYiFirstForAHorizontalStroke) {
    const auto wavy = [](std::vector<StrokePoint> stroke, float amplitude) {
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            stroke[i].y += amplitude * std::sin(0.7F * static_cast<float>(i));
        }
        return stroke;
    };
    struct Case {
        const char* name;
        std::vector<StrokePoint> stroke;
    };
    const Case cases[] = {
        {"a flat 180 px mouse drag", mouse_drag(180, 100, 0)},
        {"a flat 60 px mouse drag", mouse_drag(60, 100, 0)},
        {"a flat 120 px mouse drag near the top", mouse_drag(120, 30, 0)},
        {"a flat 240 px mouse drag near the bottom", mouse_drag(240, 170, 0)},
        {"a mouse drag rising 1 px", mouse_drag(180, 100, 1)},
        {"a mouse drag rising 3 px", mouse_drag(180, 100, 3)},
        {"a mouse drag falling 2 px", mouse_drag(150, 100, -2)},
        {"a pen across the canvas, rising",
         Testing::line_stroke(41, 150, 312, 12.5F, -0.6F, 0, 10)},
        {"a pen across the canvas, wavering",
         wavy(Testing::line_stroke(41, 150, 312, 12.5F, 0, 0, 10), 2)},
        {"a pen, short and wavering", wavy(Testing::line_stroke(25, 250, 300, 12, 0, 0, 15), 1.5F)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto texts = ranked_texts({c.stroke}, 800, 600);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), "一");
    }
}

// Characters written with a mouse on the panel, as it received them: where the
// network finds a rare lookalike about as likely, the character typed far more
// often comes first.
TEST(TrainedModel, GivesTheCommonerOfTwoLookalikesFirst) {
    const auto drawn = Writer::read_hand_drawn(TESSELINK_HAND_DRAWN_FILE);
    ASSERT_TRUE(drawn);
    struct Case {
        const char* text;
        int drawing;  // which of the file's drawings of the character
        const char* lookalike;
    };
    const Case cases[] = {{"王", 0, "玉"}, {"门", 0, "斤"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " drawing " + std::to_string(c.drawing));
        int seen = 0;
        const auto found = std::find_if(drawn->begin(), drawn->end(), [&](const auto& d) {
            return d.text == c.text && seen++ == c.drawing;
        });
        ASSERT_NE(found, drawn->end());
        const auto texts =
            ranked_texts(found->strokes, Writer::kCanvasWidth, Writer::kCanvasHeight);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), c.text);
        EXPECT_TRUE(among(texts, c.lookalike, 10));
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
