// Parsing a 1 MiB speech skill catalog (128 items with long example texts) beside the
// JSON parse alone of the same text, in the same run; the difference is validation.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/json_values.h"
#include "speech/preparation/speech_skills.h"

namespace {

// Builds valid JSON with distinct ids from "skill-0" to "skill-127". The repeated sentence has 57
// bytes in UTF-8, so 69 repeats give 3,933 bytes; each item holds it twice, which makes 1,006,848
// bytes before the other fields.
std::string large_catalog() {
    std::string example;
    while (example.size() < 3900) example += "今天下午三点在会议室讨论语音输入方案，";
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 128; ++i) {
        // The explicit array calls matter for "result": nlohmann would turn a plain braced list of
        // string-first pairs into an object.
        items.push_back(
            {{"id", "skill-" + std::to_string(i)},
             {"title", "技能标题"},
             {"description", "把口述内容整理成清楚的文字。"},
             {"original", example},
             {"default_enabled", true},
             {"available", true},
             {"tags", nlohmann::json::array({"标签", "整理"})},
             {"icon", "skill_memo.svg"},
             {"color", "#18C69B"},
             {"result", nlohmann::json::array({nlohmann::json::array({"摘要", example})})}});
    }
    std::string text = nlohmann::json{{"schema_version", 1}, {"items", items}}.dump(2);
    return text;
}

// Built on first use and kept, so both benchmarks parse identical bytes and neither times the
// construction.
const std::string& catalog_text() {
    static const std::string text = large_catalog();
    return text;
}

void BM_ParseSpeechSkillCatalog(benchmark::State& state) {
    const std::string& text = catalog_text();
    for (auto _ : state) {
        auto catalog = Tesselink::Asr::parse_speech_skill_catalog(text);
        // Guards the figure: a catalog refused early would otherwise look like a very fast parse.
        if (!catalog || catalog->size() != 128) state.SkipWithError("catalog refused");
        benchmark::DoNotOptimize(catalog);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSpeechSkillCatalog)->Unit(benchmark::kMillisecond);

void BM_ParseSpeechSkillCatalogJsonOnly(benchmark::State& state) {
    const std::string& text = catalog_text();
    for (auto _ : state) {
        auto value = Tesselink::Asr::JsonValues::parse_object_utf8(text, false);
        benchmark::DoNotOptimize(value);
    }
    // Counts the same bytes per iteration as the full parse, so the two throughputs compare
    // directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSpeechSkillCatalogJsonOnly)->Unit(benchmark::kMillisecond);

}  // namespace
