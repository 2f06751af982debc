// Typing a 30-letter sentence through the engine session: one key and the first
// candidate page per step, as the host does for every key press.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "engine/native_host_engine.h"

namespace {

constexpr std::string_view kSentence = "zhongguorenminjiefangjunwansui";  // 30 letters
static_assert(kSentence.size() == 30);

std::string dictionary_directory() {
    if (const char* build = std::getenv("TESSELINK_BUILD_DIR"))
        return (std::filesystem::path(build) / "dict").string();
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "dict")
        .string();
}

void BM_SessionKeyAndFirstPage(benchmark::State& state) {
    Tesselink::input_engine::ZyNativeResources resources;
    resources.dictionary_directory = dictionary_directory();
    const Tesselink::Engine::NativeHostEngine made =
        Tesselink::Linux::make_native_engine_session(std::move(resources), {});
    Tesselink::IInputEngine& session = *made.engine;
    if (!session.initialize()) {
        state.SkipWithError("the engine dictionaries did not load");
        return;
    }
    for (auto _ : state) {
        for (char c : kSentence) {
            benchmark::DoNotOptimize(session.process_key(static_cast<unsigned char>(c), 0));
            benchmark::DoNotOptimize(session.candidates(0, 9));
        }
        state.PauseTiming();
        session.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSentence.size()));
}
BENCHMARK(BM_SessionKeyAndFirstPage)->Unit(benchmark::kMillisecond);

}  // namespace
