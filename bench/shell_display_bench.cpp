// The shell backend's per-frame work: one surface document built and serialised
// beside a plain dump of an object of the same size, one event handed through the
// link's queue, and the pixel conversion beside a memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <vector>

#include "display/shell/native_shell_surfaces_impl.h"
#include "display/shell/unpremultiply.h"

namespace {

using namespace Tesselink::Linux;
using Tesselink::NativePixelImage;

ShellSurfaceBook::Context bench_context() {
    ShellSurfaceBook::Context context;
    context.session_id = "0123456789abcdef0123456789abcdef";
    context.link_epoch = 3;
    context.display_epoch = {4, 5};
    context.scale = {1.5, 1.5};
    AnchorBody caret;
    caret.left = 100;
    caret.top = 200;
    caret.right = 102;
    caret.bottom = 220;
    caret.valid = 1;
    context.held_caret = ShellHeldCaret{caret};
    context.toolbar_position = ShellToolbarPosition{1200.5, 680.0, false};
    context.hovered_toolbar_item = 2;
    return context;
}

void describe(benchmark::State& state, std::uint32_t role) {
    ShellSurfaceBook book;
    const auto context = bench_context();
    ShellSurface& surface = book.create_surface(context, role, 42, 7);
    surface.visible = true;
    surface.image = {480, 120, 1920, nullptr};
    if (role == ShellRole::kToolbar) {
        surface.toolbar_items = std::vector<ShellToolbarItem>{{0, 0, 30, 30, 1, u"中英切换"},
                                                              {30, 0, 60, 30, 2, u"全角半角"},
                                                              {60, 0, 90, 30, 3, u""}};
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = dump_shell_document(book.describe_surface(context, surface));
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ShellDescribeCandidate(benchmark::State& state) {
    describe(state, ShellRole::kCandidate);
}
BENCHMARK(BM_ShellDescribeCandidate);

void BM_ShellDescribeToolbar(benchmark::State& state) {
    describe(state, ShellRole::kToolbar);
}
BENCHMARK(BM_ShellDescribeToolbar);

// The floor: an object of the candidate document's size, built and dumped plainly.
void BM_PlainJsonDumpOfTheSameSize(benchmark::State& state) {
    for (auto _ : state) {
        nlohmann::json doc = nlohmann::json::object();
        for (const char* key : {"v", "width", "height", "stride", "x", "y"}) doc[key] = 480;
        for (const char* key :
             {"session", "epoch", "role", "ticket", "generation", "revision", "placement"}) {
            doc[key] = "0123456789";
        }
        doc["scale"] = 1.5;
        doc["visible"] = true;
        doc["anchor"] = {{"left", 100},   {"top", 200},     {"right", 102},
                         {"bottom", 220}, {"scale", 1.0},   {"valid", true},
                         {"space", 0u},   {"frontend", 0u}, {"display", 0u}};
        const std::string text = doc.dump();
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_PlainJsonDumpOfTheSameSize);

void BM_ShellEmitOneEvent(benchmark::State& state) {
    HostSkinPublicationStore store;
    std::uint64_t taken = 0;
    NativeShellSurfaces::Impl impl(store,
                                   [&taken](NativeSkinBackendEvent) {
                                       ++taken;
                                       return true;
                                   },
                                   {});
    NativeSkinBackendEvent event;
    event.kind = NativeSkinBackendEvent::kApplied;
    event.resource = make_shared_flag(true);
    for (auto _ : state) impl.emit(event);
    benchmark::DoNotOptimize(taken);
}
BENCHMARK(BM_ShellEmitOneEvent);

NativePixelImage large_image() {
    std::vector<std::uint8_t> pixels(std::size_t{4096} * 1024 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const auto alpha = static_cast<std::uint8_t>(i / 4 % 256);
        pixels[i + 3] = alpha;
        pixels[i + 2] = alpha / 2;
        pixels[i + 1] = alpha / 3;
        pixels[i] = alpha / 4;
    }
    return {4096, 1024, 16384,
            std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
}

void BM_ShellUnpremultiply4096x1024(benchmark::State& state) {
    const NativePixelImage image = large_image();
    for (auto _ : state) {
        auto out = unpremultiply_to_rgba(image);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16777216);
}
BENCHMARK(BM_ShellUnpremultiply4096x1024)->Unit(benchmark::kMillisecond);

// The same bytes copied: the ratio of the two is the conversion's cost per Stage.
void BM_MemcpyOfTheSameBytes(benchmark::State& state) {
    const NativePixelImage image = large_image();
    for (auto _ : state) {
        std::vector<std::uint8_t> out(image.pixels->size());
        std::memcpy(out.data(), image.pixels->data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16777216);
}
BENCHMARK(BM_MemcpyOfTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
