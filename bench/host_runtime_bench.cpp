// What one key costs the runtime after the engine took it: the host candidate list is
// fetched again for pages 0..page and the input frame rebuilt from it. At a deep page
// the list is long, so this shows how the cost grows with the page.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "host/native_host_runtime.h"
#include "host/tests/scripted_engine.h"

namespace {

using Tesselink::Linux::Id128;
using Tesselink::Linux::NativeHostRuntime;
using Tesselink::Linux::Testing::EngineScript;
using Tesselink::Linux::Testing::ScriptedEngine;

void BM_KeyThroughInputFrame(benchmark::State& state) {
    const int page = static_cast<int>(state.range(0));
    auto script = std::make_shared<EngineScript>();
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; ++i) texts.push_back("候选" + std::to_string(i));
    script->compose("nihao", "ni hao", texts);
    NativeHostRuntime::Options options;
    options.page_size = 9;
    options.random_source = [](unsigned char* bytes, std::size_t size) {
        std::fill(bytes, bytes + size, 7);
        return true;
    };
    NativeHostRuntime runtime(
        std::make_unique<ScriptedEngine>(script), Id128{1, 2}, Id128{},
        [](std::u16string_view) { return true; }, std::move(options));
    runtime.refill_candidates();
    for (int i = 0; i < page; ++i) {
        if (!runtime.turn_page(1)) {
            state.SkipWithError("cannot reach the page");
            return;
        }
    }
    for (auto _ : state) {
        runtime.refill_candidates();
        auto frame = runtime.build_input_frame();
        benchmark::DoNotOptimize(frame);
    }
    state.SetLabel("page " + std::to_string(page));
}
BENCHMARK(BM_KeyThroughInputFrame)->Arg(0)->Arg(400);

}  // namespace
