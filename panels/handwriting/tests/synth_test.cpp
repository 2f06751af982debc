#include "tools/handwriting/synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "panels/handwriting/stroke_normalizer.h"
#include "tools/handwriting/model_writer.h"
#include "tools/handwriting/second_writer.h"

namespace Tesselink::Tools::Handwriting {
namespace {

using Linux::Handwriting::StrokePoint;

const std::vector<CharacterStrokes>& medians() {
    static const auto characters = read_medians(TESSELINK_MEDIANS_FILE);
    if (!characters) std::abort();
    return *characters;
}

const CharacterStrokes& character(std::string_view text) {
    for (const CharacterStrokes& c : medians()) {
        if (c.text == text) return c;
    }
    std::abort();
}

TEST(StrokeMedians, HoldTheGb2312Characters) {
    std::size_t level_one = 0;
    for (const CharacterStrokes& c : medians()) {
        SCOPED_TRACE(c.text);
        ASSERT_FALSE(c.strokes.empty());
        for (const auto& stroke : c.strokes) ASSERT_GE(stroke.size(), 2U);
        level_one += c.level == 1 ? 1 : 0;
    }
    EXPECT_EQ(medians().size(), 6763U);
    EXPECT_EQ(level_one, 3755U);
    EXPECT_EQ(character("一").strokes.size(), 1U);
    EXPECT_EQ(character("我").strokes.size(), 7U);
    EXPECT_EQ(character("我").level, 1);
}

TEST(StrokeMedians, RefuseMalformedLines) {
    struct Case {
        const char* name;
        const char* text;
        bool accepted;
    };
    const Case cases[] = {
        {"one stroke", "一\t1\t10,500 1000,500\n", true},
        {"CR LF and a blank line", "一\t1\t10,500 1000,500\r\n\n十\t2\t1,2 3,4\t5,6 7,8\n", true},
        {"no stroke", "一\t1\n", false},
        {"level 3", "一\t3\t10,500 1000,500\n", false},
        {"a stroke of one point", "一\t1\t10,500\n", false},
        {"a point without y", "一\t1\t10,500 1000\n", false},
        {"a point far outside", "一\t1\t10,500 5000,500\n", false},
        {"text in a number", "一\t1\t10,5x0 1000,500\n", false},
        {"an empty character", "\t1\t10,500 1000,500\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_medians(c.text).has_value(), c.accepted);
    }
}

TEST(Synthesis, GivesTheSameDrawingForASeedAndAnotherForAnotherSeed) {
    for (const WriterStyle& style : {normal_writer(), other_writer(), mouse_writer()}) {
        const auto first = synthesize(character("我"), style, 7);
        EXPECT_EQ(first, synthesize(character("我"), style, 7));
        EXPECT_NE(first, synthesize(character("我"), style, 8));
        EXPECT_NE(first, synthesize(character("找"), style, 7));
    }
}

// Every drawing must be one the panel could have produced and the recogniser
// accepts: inside the canvas, time never going back, pen_up on each stroke's end.
TEST(Synthesis, DrawsWhatThePanelWouldRecord) {
    for (const WriterStyle& style : {normal_writer(), other_writer(), mouse_writer()}) {
        for (std::size_t i = 0; i < medians().size(); i += 97) {
            const CharacterStrokes& c = medians()[i];
            for (std::uint64_t seed = 0; seed < 3; ++seed) {
                SCOPED_TRACE(c.text + " seed " + std::to_string(seed));
                const auto strokes = synthesize(c, style, seed);
                // A mouse now and then joins two strokes in one drag or breaks one.
                if (style.mouse) {
                    ASSERT_LE(strokes.size(), c.strokes.size() + 1);
                    ASSERT_GE(strokes.size() + 1, c.strokes.size());
                } else {
                    ASSERT_EQ(strokes.size(), c.strokes.size());
                }
                float previous = 0.0F;
                for (const auto& stroke : strokes) {
                    ASSERT_GE(stroke.size(), 2U);
                    for (std::size_t k = 0; k < stroke.size(); ++k) {
                        const StrokePoint& p = stroke[k];
                        ASSERT_TRUE(p.x >= 0 && p.x <= kCanvasWidth && p.y >= 0 &&
                                    p.y <= kCanvasHeight);
                        ASSERT_GE(p.t, previous);
                        previous = p.t;
                        ASSERT_EQ(p.pen_up, k + 1 == stroke.size());
                    }
                }
                ASSERT_GT(strokes.back().back().t, 0.0F);
                EXPECT_TRUE(
                    Linux::Handwriting::normalize_strokes(strokes, kCanvasWidth, kCanvasHeight));
            }
        }
    }
}

// The second writer's drawings too are ones the panel could record, the same for a
// seed and another for another.
TEST(Synthesis, TheSecondWriterDrawsWhatThePanelWouldRecord) {
    EXPECT_EQ(second_writer(character("我"), 3), second_writer(character("我"), 3));
    EXPECT_NE(second_writer(character("我"), 3), second_writer(character("我"), 4));
    for (std::size_t i = 0; i < medians().size(); i += 89) {
        const CharacterStrokes& c = medians()[i];
        for (std::uint64_t seed = 0; seed < 3; ++seed) {
            SCOPED_TRACE(c.text + " seed " + std::to_string(seed));
            const auto strokes = second_writer(c, seed);
            ASSERT_FALSE(strokes.empty());
            for (const auto& stroke : strokes) {
                ASSERT_GE(stroke.size(), 2U);
                EXPECT_TRUE(stroke.back().pen_up);
            }
            EXPECT_TRUE(
                Linux::Handwriting::normalize_strokes(strokes, kCanvasWidth, kCanvasHeight));
        }
    }
}

// A mouse reports the panel's pixels, and only when it moves, about every 2 pixels;
// it drags 一 within a pixel or two of level, and now and then exactly level.
TEST(Synthesis, AMouseDrawsOnThePanelsPixels) {
    constexpr float kPixel = 800.0F / (784.0F / 3.0F);
    int level = 0;
    int nearly_level = 0;
    int broken = 0;
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        const auto yi = synthesize(character("一"), mouse_writer(), seed);
        ASSERT_GE(yi.size(), 1U);
        ASSERT_LE(yi.size(), 2U);
        if (yi.size() == 2) {
            ++broken;  // let go halfway and dragged on
            continue;
        }
        const auto& stroke = yi.front();
        float low = kCanvasHeight;
        float high = 0.0F;
        for (std::size_t k = 0; k < stroke.size(); ++k) {
            const StrokePoint& p = stroke[k];
            if (p.x > 0 && p.x < kCanvasWidth) {
                EXPECT_NEAR(p.x / kPixel, std::round(p.x / kPixel), 1e-3);
            }
            if (k > 0) {
                EXPECT_TRUE(p.x != stroke[k - 1].x || p.y != stroke[k - 1].y);
                // A motion about every 2 pixels dragged.
                EXPECT_LE(std::hypot(p.x - stroke[k - 1].x, p.y - stroke[k - 1].y), 4.5F * kPixel);
            }
            low = std::min(low, p.y);
            high = std::max(high, p.y);
        }
        level += high == low ? 1 : 0;
        nearly_level += high - low < 2.5F * kPixel ? 1 : 0;
    }
    EXPECT_GE(level, 4);
    EXPECT_GE(nearly_level, 20);
    EXPECT_LT(level, 40 - broken) << "a mouse's 一 is not always level";
    EXPECT_LT(broken, 10);
}

// A mouse's hand slips the way the recorded drags do: now and then two strokes in
// one drag, one broken in two, 一 dragged from right to left, two strokes in the
// other order (十 upright first); and a square hand closes its boxes, so that the
// ends of 口's sides come to its bottom line.
TEST(Synthesis, AMouseJoinsBreaksReversesAndClosesBoxes) {
    int joined = 0;
    int broken = 0;
    int upright_first = 0;
    int closed = 0;
    int leftwards = 0;
    constexpr int kSeeds = 200;
    for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
        const auto kou = synthesize(character("口"), mouse_writer(), seed);
        joined += kou.size() == 2 ? 1 : 0;
        broken += kou.size() == 4 ? 1 : 0;
        if (kou.size() == 3) {
            // Within a twentieth of the height: a mouse stops a little short or past.
            const float bottom = kou[2].front().y;
            const float near = 0.05F * (bottom - kou[0].front().y);
            closed += std::abs(kou[0].back().y - bottom) <= near &&
                              std::abs(kou[1].back().y - bottom) <= near &&
                              std::abs(kou[2].back().y - bottom) <= near
                          ? 1
                          : 0;
        }
        const auto shi = synthesize(character("十"), mouse_writer(), seed);
        if (shi.size() == 2) {
            const auto& first = shi.front();
            upright_first += std::abs(first.back().y - first.front().y) >
                                     std::abs(first.back().x - first.front().x)
                                 ? 1
                                 : 0;
        }
        const auto yi = synthesize(character("一"), mouse_writer(), seed);
        leftwards += yi.size() == 1 && yi.front().back().x < yi.front().front().x ? 1 : 0;
    }
    for (const auto& [name, count] :
         {std::pair{"joined", joined}, std::pair{"broken", broken},
          std::pair{"upright first", upright_first}, std::pair{"closed", closed},
          std::pair{"leftwards", leftwards}}) {
        SCOPED_TRACE(name);
        EXPECT_GE(count, kSeeds / 50);
        EXPECT_LE(count, kSeeds / 2);
    }
    // The pen's writers keep their strokes as the medians have them.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        EXPECT_EQ(synthesize(character("口"), normal_writer(), seed).size(), 3U);
        EXPECT_EQ(synthesize(character("口"), other_writer(), seed).size(), 3U);
    }
}

// Training takes turns of all three writers, fixed by the seed and the character.
TEST(Synthesis, TrainingTakesTurnsOfTheWriters) {
    int mouse = 0;
    int other = 0;
    for (std::uint64_t seed = 1000; seed < 1100; ++seed) {
        const WriterStyle style = training_writer(seed, 5);
        EXPECT_EQ(style.mouse, training_writer(seed, 5).mouse);
        mouse += style.mouse ? 1 : 0;
        other += style.jitter == other_writer().jitter ? 1 : 0;
    }
    EXPECT_GT(mouse, 15);
    EXPECT_GT(other, 15);
    EXPECT_LT(mouse + other, 80);
}

// A flat character stays flat: its size follows the medians' square, not its ink.
TEST(Synthesis, KeepsTheShapeOfTheCharacter) {
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        const auto yi = synthesize(character("一"), normal_writer(), seed);
        float low = kCanvasHeight;
        float high = 0.0F;
        float left = kCanvasWidth;
        float right = 0.0F;
        for (const StrokePoint& p : yi.front()) {
            low = std::min(low, p.y);
            high = std::max(high, p.y);
            left = std::min(left, p.x);
            right = std::max(right, p.x);
        }
        EXPECT_GT(right - left, 4.0F * (high - low));
        EXPECT_GT(right - left, 150.0F);
        // Written from left to right.
        EXPECT_LT(yi.front().front().x, yi.front().back().x);
    }
}

TEST(ModelWriter, ClassOfEveryVocabularyCharacterIsItsLine) {
    const std::vector<std::string> lines = vocabulary_lines();
    for (std::size_t i = kBlankClass + 1; i < lines.size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(lines[i].data());
        const char32_t c = ((b[0] & 0x0FU) << 12) | ((b[1] & 0x3FU) << 6) | (b[2] & 0x3FU);
        ASSERT_EQ(class_of(c), i) << lines[i];
    }
    EXPECT_THROW((void)class_of(U'\u9F95'), std::out_of_range);
    EXPECT_THROW((void)class_of(U'\u4DFF'), std::out_of_range);
}

}  // namespace
}  // namespace Tesselink::Tools::Handwriting
