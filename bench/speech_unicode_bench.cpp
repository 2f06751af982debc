// The speech program's Unicode services on 4,096 units of mixed Chinese and Latin text,
// beside ICU 72's normaliser, case folding and character break iterator on the same
// text in the same run. Argument 0: text already in NFC (the usual recognised text);
// 1: the same text with its Latin accents decomposed. Goal: each call at most 0.2 ms.
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/ustring.h>

#include <memory>
#include <string>

#include "speech/preparation/speech_unicode.h"

namespace {

// Repeats the pieces in turn until 4,096 units are reached, then cuts to exactly that length. The
// accented piece has 18 units composed and 22 decomposed, so both texts are equally long but stop
// at different places in the cycle.
std::u16string mixed_text(bool decomposed) {
    const std::u16string pieces[] = {
        u"今天下午三点在会议室讨论 Tesselink 的语音输入方案，",
        decomposed ? u"cafe\u0301 re\u0301sume\u0301 na\u0131\u0308ve " : u"café résumé naïve ",
        u"请把 Q3 report 发给张经理。",
        u"Hello world, 你好世界！",
        u"\U0001F44D\U0001F3FD 好的 OK ",
    };
    std::u16string text;
    // The last piece usually overshoots, and the cut can fall inside a surrogate pair of the emoji
    // piece. Replacing a lone first half by a letter keeps the length at 4,096.
    for (std::size_t i = 0; text.size() < 4096; ++i) text += pieces[i % std::size(pieces)];
    text.resize(4096);
    // Never end on half a pair.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.back() = u'x';
    return text;
}

// Reads the benchmark's first argument, so each benchmark calling it must be registered with an
// Arg. Both texts are built on the first call, outside the timed loops.
const std::u16string& text_for(const benchmark::State& state) {
    static const std::u16string composed = mixed_text(false);
    static const std::u16string decomposed = mixed_text(true);
    return state.range(0) == 0 ? composed : decomposed;
}

void BM_SpeechUnicodeNfc(benchmark::State& state) {
    const Tesselink::Linux::Asr::PreparationUnicode unicode;
    const std::u16string& text = text_for(state);
    for (auto _ : state) benchmark::DoNotOptimize(unicode.normalize_nfc(text));
}
BENCHMARK(BM_SpeechUnicodeNfc)->Arg(0)->Arg(1);

void BM_IcuNfc(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    // This is a shared instance that ICU owns; it must not be deleted.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const std::u16string& text = text_for(state);
    // Converted before the loop, so that the copy into ICU's string type is not timed.
    const icu::UnicodeString source(text.data(), static_cast<int32_t>(text.size()));
    for (auto _ : state) benchmark::DoNotOptimize(nfc->normalize(source, status));
    if (U_FAILURE(status)) state.SkipWithError("ICU normaliser failed");
}
BENCHMARK(BM_IcuNfc)->Arg(0)->Arg(1);

void BM_SpeechUnicodeFoldCase(benchmark::State& state) {
    const Tesselink::Linux::Asr::PreparationUnicode unicode;
    const std::u16string& text = text_for(state);
    for (auto _ : state) benchmark::DoNotOptimize(unicode.fold_case(text));
}
BENCHMARK(BM_SpeechUnicodeFoldCase)->Arg(0);

void BM_IcuFoldCase(benchmark::State& state) {
    const std::u16string& text = text_for(state);
    // Folding can lengthen text, as with ß, which becomes ss. One character folds to at most three
    // units, so 12,288 units suffice for 4,096.
    std::u16string out(text.size() * 3, u'\0');
    for (auto _ : state) {
        // Reset for each call, because ICU functions return at once when they are handed a status
        // that already holds an error.
        UErrorCode status = U_ZERO_ERROR;
        benchmark::DoNotOptimize(u_strFoldCase(out.data(), static_cast<int32_t>(out.size()),
                                               text.data(), static_cast<int32_t>(text.size()),
                                               U_FOLD_CASE_DEFAULT, &status));
    }
}
BENCHMARK(BM_IcuFoldCase)->Arg(0);

void BM_SpeechUnicodeGraphemes(benchmark::State& state) {
    const std::u16string& text = text_for(state);
    for (auto _ : state) benchmark::DoNotOptimize(Tesselink::Asr::grapheme_boundaries(text));
}
BENCHMARK(BM_SpeechUnicodeGraphemes)->Arg(0);

void BM_IcuGraphemes(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    // Unlike the normaliser, the iterator belongs to the caller, hence the unique_ptr.
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const std::u16string& text = text_for(state);
    const icu::UnicodeString source(text.data(), static_cast<int32_t>(text.size()));
    for (auto _ : state) {
        // The same work as ours: every boundary into a vector.
        iterator->setText(source);
        std::vector<std::size_t> boundaries;
        // A text of n units has at most n + 1 boundaries, counting both ends, so 4,097 places are
        // enough and the vector never grows.
        boundaries.reserve(text.size() + 1);
        // first() yields 0 and the end of the text is reported as well. The emoji with its skin
        // tone takes four units but is one character, so it adds a boundary after the fourth and
        // none between its two pairs.
        for (int32_t at = iterator->first(); at != icu::BreakIterator::DONE; at = iterator->next())
            boundaries.push_back(static_cast<std::size_t>(at));
        benchmark::DoNotOptimize(boundaries);
    }
}
BENCHMARK(BM_IcuGraphemes)->Arg(0);

}  // namespace
