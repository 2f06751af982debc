// The reader of libime's model file against libime itself: every word, pair
// and triple read from the file must score exactly as libime's public API
// scores it, and a damaged file is refused without a crash.

#include <gtest/gtest.h>
#include <libime/core/languagemodel.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/zyengine/language_model.h"
#include "tools/libime_model_file.h"

namespace {

using Tesselink::Tools::LibimeModel;

constexpr float kTolerance = 1e-4f;

const LibimeModel& model() {
    static const LibimeModel m = [] {
        std::string why;
        auto read = Tesselink::Tools::read_libime_model_file(TESSELINK_LIBIME_MODEL, &why);
        EXPECT_TRUE(read) << why;
        return read ? std::move(*read) : LibimeModel{};
    }();
    return m;
}

class LibimeModelFile : public ::testing::Test {
protected:
    LibimeModelFile() : lm_(TESSELINK_LIBIME_MODEL) {}
    // log10 P(last | the words before), as libime computes it from no context.
    float conditional(std::vector<std::string_view> words) const {
        const float all = lm_.wordsScore(lm_.nullState(), words);
        words.pop_back();
        return words.empty() ? all : all - lm_.wordsScore(lm_.nullState(), words);
    }
    std::string_view text(std::uint32_t word) const { return model().texts[word]; }
    libime::LanguageModel lm_;
};

TEST_F(LibimeModelFile, EveryWordHasLibimesIndexAndProbability) {
    const auto& m = model();
    ASSERT_EQ(m.texts.size(), m.unigrams.size());
    ASSERT_GT(m.texts.size(), 3u);
    std::size_t wrong = 0;
    for (std::uint32_t w = 1; w < m.texts.size(); ++w) {
        if (lm_.index(text(w)) != w) {
            if (++wrong < 5)
                ADD_FAILURE() << "word " << w << " has libime index " << lm_.index(text(w));
            continue;
        }
        if (text(w) == "<s>") continue;  // never predicted
        const float got = conditional({text(w)});
        if (std::abs(got - m.unigrams[w].prob) > kTolerance && ++wrong < 5)
            ADD_FAILURE() << "word " << w << ": " << m.unigrams[w].prob << " libime " << got;
    }
    EXPECT_EQ(wrong, 0u);
}

// Every stored pair scores what the file says, and a pair that is not stored
// scores the first word's back-off weight on top of the second's probability.
TEST_F(LibimeModelFile, EveryPairAndBackOffScoresAsInLibime) {
    const auto& m = model();
    ASSERT_FALSE(m.bigrams.empty());
    std::vector<std::unordered_set<std::uint32_t>> followers(m.texts.size());
    for (const auto& b : m.bigrams) followers[b.first].insert(b.second);
    std::size_t wrong = 0;
    for (const auto& b : m.bigrams) {
        const float got = conditional({text(b.first), text(b.second)});
        if (std::abs(got - b.prob) > kTolerance && ++wrong < 5)
            ADD_FAILURE() << text(b.first) << " " << text(b.second) << ": " << b.prob << " libime "
                          << got;
    }
    // Word 4 and 5 are ordinary words; one of them does not follow a given word.
    for (std::uint32_t w = 1; w < m.texts.size(); ++w) {
        if (text(w) == "</s>") continue;
        const std::uint32_t next = followers[w].count(4) ? (followers[w].count(5) ? 0 : 5) : 4;
        if (next == 0) continue;
        const float got = conditional({text(w), text(next)});
        const float want = m.unigrams[w].backoff + m.unigrams[next].prob;
        if (std::abs(got - want) > kTolerance && ++wrong < 5)
            ADD_FAILURE() << "back-off of word " << w << ": " << m.unigrams[w].backoff;
    }
    EXPECT_EQ(wrong, 0u);
}

// The same for the triples, and for the back-off of each stored pair's context.
TEST_F(LibimeModelFile, EveryTripleAndPairBackOffScoresAsInLibime) {
    const auto& m = model();
    ASSERT_FALSE(m.trigrams.empty());
    std::size_t wrong = 0;
    for (const auto& t : m.trigrams) {
        const float got = conditional({text(t.first), text(t.second), text(t.third)});
        if (std::abs(got - t.prob) > kTolerance && ++wrong < 5)
            ADD_FAILURE() << "triple " << t.first << " " << t.second << " " << t.third << ": "
                          << t.prob << " libime " << got;
    }
    std::unordered_set<std::uint64_t> stored;
    auto key = [](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        return (a << 42) | (b << 21) | c;
    };
    for (const auto& t : m.trigrams) stored.insert(key(t.first, t.second, t.third));
    for (const auto& b : m.bigrams) {
        if (text(b.second) == "</s>") continue;
        const std::uint32_t next = stored.count(key(b.first, b.second, 4)) ? 5 : 4;
        if (stored.count(key(b.first, b.second, next))) continue;
        const float got = conditional({text(b.first), text(b.second), text(next)}) -
                          conditional({text(b.second), text(next)});
        if (std::abs(got - b.backoff) > kTolerance && ++wrong < 5)
            ADD_FAILURE() << "back-off of pair " << b.first << " " << b.second << ": " << b.backoff
                          << " libime " << got;
    }
    EXPECT_EQ(wrong, 0u);
}

// The engine's compiled model keeps a stored triple only where it moves the
// price: every triple of words the engine knows is priced exactly by the
// engine when far from the back-off estimate, and within the kept difference
// (half a decade, plus the context's own back-off when no context was kept)
// when the triple was left out.
TEST(EngineModelTriples, EveryStoredTripleIsPricedAsStoredOrNearItsBackOff) {
    const auto& m = model();
    ASSERT_FALSE(m.trigrams.empty());
    const auto file = ZY_W::Model::LanguageModelFile::open(TESSELINK_ENGINE_MODEL);
    ASSERT_TRUE(file) << TESSELINK_ENGINE_MODEL;
    const auto& engine = file->model();
    ASSERT_GT(engine.context_count(), 0u);
    constexpr float kLn10 = 2.302585f;
    // The engine stores costs in 1/256 nat and clamps them at 32 nats.
    constexpr float kQuantum = 0.01f;
    std::vector<std::uint32_t> ours(m.texts.size());
    for (std::size_t i = 0; i < m.texts.size(); ++i) ours[i] = engine.find(m.texts[i]);
    std::size_t wrong = 0, checked = 0;
    for (const auto& t : m.trigrams) {
        const auto a = ours[t.first], b = ours[t.second], c = ours[t.third];
        if (a == ZY_W::Model::kNoWord || b == ZY_W::Model::kNoWord || c == ZY_W::Model::kNoWord)
            continue;
        const float stored = -t.prob * kLn10;
        if (stored > 31.0f) continue;
        ++checked;
        const std::uint32_t context = engine.context(a, b);
        const float got = engine.cost(context, b, c);
        const float allowed =
            (context == ZY_W::Model::kNoContext ? 0.75f : 0.5f) * kLn10 + kQuantum;
        if (std::abs(got - stored) > allowed && ++wrong < 5)
            ADD_FAILURE() << "triple " << m.texts[t.first] << " " << m.texts[t.second] << " "
                          << m.texts[t.third] << ": engine " << got << " stored " << stored;
    }
    EXPECT_GT(checked, 0u);
    EXPECT_EQ(wrong, 0u);
}

// A damaged copy of the file: the reader says why it refuses and never reads
// outside what it was given (the sanitizers would tell).
TEST(LibimeModelFileDamage, RefusesATruncatedOrCorruptedFile) {
    std::ifstream in(TESSELINK_LIBIME_MODEL, std::ios::binary);
    const std::vector<std::uint8_t> whole{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(whole.size(), 0x1000u);
    struct Case {
        const char* name;
        std::size_t keep;        // bytes kept
        std::size_t flip = 0;    // a byte to change, 0 for none
        std::uint8_t value = 0;  // its new value
    };
    const std::size_t n = whole.size();
    std::uint64_t words = 0;
    std::memcpy(&words, whole.data() + 0x6c, 8);
    const std::size_t widths = 0x88 + 8 + 8 * words + 1;  // the quantisation's bit widths
    const Case cases[] = {
        {"empty", 0},
        {"header only", 0x100},
        {"cut in the vocabulary", 0x1000},
        {"cut in the pairs", n / 2},
        {"cut in the triples", n * 7 / 8},
        {"cut before the last text", n - 2},
        {"another order", n, 0x58, 4},
        {"vocabulary count", n, 0x88, 0x7f},
        {"probability width", n, widths, 0},
        {"back-off width", n, widths + 1, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> copy(whole.begin(), whole.begin() + std::ptrdiff_t(c.keep));
        if (c.flip && c.flip < copy.size()) copy[c.flip] = c.value;
        std::string why;
        EXPECT_FALSE(Tesselink::Tools::read_libime_model(copy.data(), copy.size(), &why));
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
