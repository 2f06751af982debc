// The status-bar editor redraws its whole frame on the main loop after every
// change; here at scale 2, beside building an empty panel frame.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"
#include "ui/native_toolbar_customization.h"

namespace {

using namespace Tesselink;
using Linux::NativeToolbarCustomization;

// Opens an editor on a small config file, pumps its loading to the end on this thread, and then
// times a colour change followed by access to the frame. The callback just raises an atomic flag;
// poll_result runs here once the flag is seen. The second benchmark is the floor, a frame built
// with nothing in it.
void BM_ToolbarEditorRedrawAtScaleTwo(benchmark::State& state) {
    const Testing::TempDir directory("toolbar-editor-bench");
    const auto path = directory.path() / "config.ini";
    Testing::write_file(path, "[Skin]\nStateItemInfo=1543\nStateItemColor=-15584170\n");
    // Shared with the callback by value, so the flag still exists if a signal comes late.
    auto ready = std::make_shared<std::atomic<bool>>(false);
    NativeToolbarCustomization editor({path, [ready] { ready->store(true); }});
    editor.open(1, Linux::make_shared_flag(true), false, 0, 0, 2.0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (editor.busy() && std::chrono::steady_clock::now() < deadline) {
        // The exchange reads and clears the flag in one step before polling, so a signal raised
        // during poll_result is kept for the next pass.
        if (ready->exchange(false)) (void)editor.poll_result();
        std::this_thread::yield();
    }
    if (editor.busy()) {
        state.SkipWithError("the editor never loaded");
        return;
    }
    std::uint32_t colour = 0xFF000000;
    for (auto _ : state) {
        editor.set_skin_color(++colour);  // a new colour redraws
        benchmark::DoNotOptimize(editor.frame().items.data());
    }
}
BENCHMARK(BM_ToolbarEditorRedrawAtScaleTwo);

void BM_EmptyPanelFrame(benchmark::State& state) {
    for (auto _ : state) {
        Linux::NativePanelFrame frame;
        benchmark::DoNotOptimize(&frame);
    }
}
BENCHMARK(BM_EmptyPanelFrame);

}  // namespace
