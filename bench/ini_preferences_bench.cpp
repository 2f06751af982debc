/*
 * Times three operations on one generated preferences text close to the size limit: parsing it as
 * a read-only document, parsing it as an editable one, and changing one number in an editable one
 * that is already parsed. The text is built once and shared, so the benchmarks work on identical
 * bytes. Both parse benchmarks report bytes processed, which makes their throughput directly
 * comparable.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "common/ini_document.h"
#include "common/ini_preferences.h"

namespace {

using Tesselink::Storage::IniDocument;
using Tesselink::Storage::IniPreferences;
using Tesselink::Storage::IniUtf8Mode;
using Tesselink::Storage::kIniMaxBytes;
using Tesselink::Storage::standard_ini_codec;

// A preferences file just under the size limit, shaped like the real one:
// sections of mixed entries with comments, quoted text, lists and typed values.
std::string preferences_text() {
    std::string text = "; preferences\n[General]\nversion=3\n";
    // The size is checked only before a section is added, so the 2048 bytes kept free must hold a
    // whole section. One takes roughly 2000 bytes, so longer or additional entries need a larger
    // margin.
    for (int section = 0; text.size() < kIniMaxBytes - 2048; ++section) {
        text += "\n[Section" + std::to_string(section) + "/Sub]\n";
        for (int i = 0; i < 20; ++i) {
            const std::string n = std::to_string(i);
            text += "Number" + n + "=" + std::to_string(section * 100 + i) + "\n";
            text += "Text" + n + "=\"\xe4\xb8\xad\xe6\x96\x87, text \\t" + n + "\" ; note\n";
            text += "List" + n + "=a, b, c\n";
            text += "Typed" + n + "=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n";
        }
    }
    return text;
}

const std::string& text() {
    static const std::string t = preferences_text();
    return t;
}

void BM_ParseReadOnly512KiB(benchmark::State& state) {
    for (auto _ : state) {
        const IniDocument doc(text(), IniDocument::Utf8Mode::strict);
        benchmark::DoNotOptimize(doc.valid());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
}
BENCHMARK(BM_ParseReadOnly512KiB)->Unit(benchmark::kMillisecond);

void BM_ParseEditable512KiB(benchmark::State& state) {
    for (auto _ : state) {
        const IniPreferences doc(text(), standard_ini_codec(IniUtf8Mode::strict), 0);
        benchmark::DoNotOptimize(doc.valid());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
}
BENCHMARK(BM_ParseEditable512KiB)->Unit(benchmark::kMillisecond);

void BM_OneEditOn512KiB(benchmark::State& state) {
    IniPreferences doc(text(), standard_ini_codec(IniUtf8Mode::strict), 0);
    std::int64_t value = 0;
    for (auto _ : state) {
        // Number7 of section 40 starts as 40 * 100 + 7 = 4007. The edits write 1, 2, 3 and so on,
        // so none repeats the value written before it.
        if (!doc.set_int64("Section40/Sub/Number7", ++value)) state.SkipWithError("edit refused");
    }
}
BENCHMARK(BM_OneEditOn512KiB)->Unit(benchmark::kMillisecond);

}  // namespace
