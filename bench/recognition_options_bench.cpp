// Resolving one session's recognition options over 64 hotword groups of 500 words with
// 1,000 learned weights, beside a std::stable_sort of the same 32,000 strings in the same
// run; and the learned scores of those words against a ledger of 1,000 entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json_values.h"
#include "common/sha256.h"
#include "speech/preparation/learning_ledger.h"
#include "speech/preparation/recognition_options.h"
#include "speech/preparation/speech_unicode.h"

namespace {

using namespace Tesselink::Asr;

const Tesselink::Linux::Asr::PreparationUnicode& unicode() {
    static const Tesselink::Linux::Asr::PreparationUnicode service;
    return service;
}

// The x keeps group and index apart: without it, group 1 index 23 and group 12 index 3 would both
// be Word123. Every third index gains a space and a Chinese character, so word_of(2, 3) is
// "Word2x3 词" and word_of(2, 4) is "Word2x4".
std::u16string word_of(int group, int index) {
    const std::string ascii = "Word" + std::to_string(group) + "x" + std::to_string(index);
    std::u16string word(ascii.begin(), ascii.end());
    if (index % 3 == 0) word += u" 词";
    return word;
}

const std::vector<HotwordGroup>& groups() {
    static const std::vector<HotwordGroup> all = [] {
        std::vector<HotwordGroup> list;
        for (int g = 0; g < 64; ++g) {
            // Odd groups are global and even ones are limited to the application "code", the one
            // the benchmark resolves for.
            HotwordGroup group{true, g >= 32, g % 2 ? u"global" : u"apps", {u"code"}, {}};
            for (int w = 0; w < 500; ++w) group.words.push_back(word_of(g, w));
            list.push_back(std::move(group));
        }
        return list;
    }();
    return all;
}

const HotwordWeights& weights() {
    static const HotwordWeights map = [] {
        HotwordWeights result;
        for (int i = 0; i < 1000; ++i) {
            // The pair of group and index would first repeat at i = 8,000, the least common
            // multiple of 64 and 500, so 1,000 steps pick 1,000 different words. For example, i =
            // 100 gives group 36, index 200 and weight 30,100.
            const std::u16string word = word_of(i % 64, (i * 37) % 500);
            // The key is the cleaned text with its case folded, in that order, not the raw word.
            result[unicode().fold_case(hotword_text(word, unicode()))] = 30000 + i;
        }
        return result;
    }();
    return map;
}

void BM_ResolveRecognitionOptions(benchmark::State& state) {
    // Default settings and an empty catalog supply no skills of their own, leaving the hotword
    // groups and weights as the bulk of the input.
    const SkillSettings settings;
    const std::vector<SpeechSkill> catalog;
    for (auto _ : state) {
        RecognitionOptions options = resolve_recognition_options(
            0, settings, catalog, groups(), weights(), u"code", u"Code", unicode());
        if (options.asr_hotword.empty()) state.SkipWithError("no hotwords");
        benchmark::DoNotOptimize(options);
    }
}
BENCHMARK(BM_ResolveRecognitionOptions)->Unit(benchmark::kMillisecond);

void BM_StableSortSameStrings(benchmark::State& state) {
    std::vector<std::u16string> words;
    for (const HotwordGroup& group : groups())
        words.insert(words.end(), group.words.begin(), group.words.end());
    for (auto _ : state) {
        // Sorting is in place, so each round needs a fresh unsorted copy; otherwise later rounds
        // would sort sorted input. The copy is part of the measured time.
        std::vector<std::u16string> copy = words;
        std::stable_sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StableSortSameStrings)->Unit(benchmark::kMillisecond);

void BM_LearnedScoresOverLedger(benchmark::State& state) {
    // The same function names the ledger's entries and later looks them up. The two uses must
    // agree or the scores would find no history.
    const LearningKeyFunction key = [](std::u16string_view app, std::u16string_view word) {
        return learning_key(app, word, unicode(), [](std::string_view bytes) {
            return Tesselink::Linux::sha256_hex(bytes);
        });
    };
    // 128 history entries (the most a ledger holds) and 872 history events.
    std::string text = R"({"version": 1, "history": {)";
    for (int i = 0; i < 128; ++i) {
        // The index i * 3 + 1 is never a multiple of 3, so the plain ASCII text equals what
        // word_of makes. The last entry, i = 127, is Word63x382, still inside the 500 words of its
        // group.
        const std::string ascii = "Word" + std::to_string(i % 64) + "x" + std::to_string(i * 3 + 1);
        const std::u16string word(ascii.begin(), ascii.end());
        if (i) text += ",";
        text += "\"" + key(u"code", word) + "\": {\"word\": \"" + ascii +
                "\", \"app\": \"code\", \"previous\": \"p\", \"last\": 1700000000, \"policy\": 2, "
                "\"phonetic\": 0, \"events\": 5, \"selected_errors\": 0, \"confirmed\": 1}";
    }
    text += R"(}, "history_events": {)";
    for (int i = 0; i < 872; ++i) {
        if (i) text += ",";
        text += "\"" + Tesselink::Linux::sha256_hex(std::to_string(i)) +
                "\": {\"expires\": 1, \"confirmed\": false}";
    }
    text += "}}";
    const LearningLedger ledger = load_learning_ledger(text, key);
    // No return is needed: after SkipWithError the timed loop runs no rounds.
    if (ledger.contains(Tesselink::Asr::JsonValues::key("halted")))
        state.SkipWithError("ledger halted");
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const HotwordGroup& group : groups()) {
            for (const std::u16string& word : group.words)
                total += learning_score(ledger, word, u"code", 1700000100, key);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_LearnedScoresOverLedger)->Unit(benchmark::kMillisecond);

}  // namespace
