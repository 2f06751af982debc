#include <benchmark/benchmark.h>
#include <lz4.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "motion/scene/lz4_unpack.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace {

using nlohmann::json;
namespace F = Tesselink::Scene::Fixtures;
namespace Scene = Tesselink::Scene;

// A scene document of `states` states of `nodes` nodes with `keyframes` keyframes
// each, rects, images and texts in turn, with the keyframe values varying as an
// exported animation's do.
json scene_of(int states, int nodes, int keyframes) {
    json all = json::object();
    for (int s = 0; s < states; ++s) {
        json list = json::array();
        for (int n = 0; n < nodes; ++n) {
            const char* kind = n % 3 == 0 ? "rect" : n % 3 == 1 ? "image" : "text";
            json track = json::array();
            for (int k = 0; k < keyframes; ++k) {
                json frame = F::keyframe(k * 10, n % 3 == 1 ? n % 2 : -1);
                frame[9] = (n * 37 + k * 11) % 400 + 0.25 * (k % 4);
                frame[10] = (n * 13 + k * 7) % 200;
                frame[11] = (k % 10) / 10.0;
                track.push_back(std::move(frame));
            }
            json node = F::node(kind, std::move(track));
            node["easing"] = n % 5;
            node["fill"] = "#3366ccff";
            if (n % 3 == 2) {
                node["font"] = {{"size", 14}, {"family", "Noto Sans CJK SC"}};
                node["text"] = "候选" + std::to_string(n);
            }
            list.push_back(std::move(node));
        }
        all["state" + std::to_string(s)] = std::move(list);
    }
    json document = F::scene_document(json::array());
    document["states"] = std::move(all);
    return document;
}

std::string text_block() {
    return scene_of(4, 50, 16).dump();
}

// Our decoder over a scene document's block, beside liblz4's safe decoder on the
// same block in the same run.
void BM_Lz4UnpackScene(benchmark::State& state) {
    const std::string text = text_block();
    const std::string block = F::lz4_block(text);
    for (auto _ : state) {
        auto out = Scene::lz4_unpack(block);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["ratio"] = static_cast<double>(text.size()) / static_cast<double>(block.size());
}
BENCHMARK(BM_Lz4UnpackScene);

void BM_Lz4DecompressSafeScene(benchmark::State& state) {
    const std::string text = text_block();
    const std::string block = F::lz4_block(text);
    for (auto _ : state) {
        std::string out(text.size(), '\0');
        const int written =
            LZ4_decompress_safe(block.data() + 4, out.data(), static_cast<int>(block.size() - 4),
                                static_cast<int>(out.size()));
        if (written != static_cast<int>(text.size())) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lz4DecompressSafeScene);

// Short matches only (offsets of 1 to 3 bytes): the byte-by-byte overlapping copies.
std::string overlapping_block(std::string* text) {
    text->clear();
    for (int i = 0; text->size() < 4'000'000; ++i) {
        text->append(static_cast<std::size_t>(i % 7 + 4), static_cast<char>('a' + i % 3));
        text->push_back(static_cast<char>('0' + i % 10));
    }
    return F::lz4_block(*text);
}

void BM_Lz4UnpackOverlapping(benchmark::State& state) {
    std::string text;
    const std::string block = overlapping_block(&text);
    for (auto _ : state) {
        auto out = Scene::lz4_unpack(block);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lz4UnpackOverlapping);

void BM_Lz4DecompressSafeOverlapping(benchmark::State& state) {
    std::string text;
    const std::string block = overlapping_block(&text);
    for (auto _ : state) {
        std::string out(text.size(), '\0');
        const int written =
            LZ4_decompress_safe(block.data() + 4, out.data(), static_cast<int>(block.size() - 4),
                                static_cast<int>(out.size()));
        if (written != static_cast<int>(text.size())) std::abort();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lz4DecompressSafeOverlapping);

struct Archive {
    std::string container;
    std::string media;
    F::MemoryArchive archive;
    explicit Archive(const json& document) {
        container = F::scene_container(document.dump());
        media = F::media_container({F::png_media(64, 64), F::png_media(32, 32, {40, 40, 40})});
        archive.put(1, container);
        archive.put(2, media);
    }
    [[nodiscard]] std::shared_ptr<const Scene::Definition> compile() const {
        static std::atomic<int> next{0};
        // A fresh identity each time: the caches never answer, the whole path runs.
        return Scene::compile_from_archive(F::scene_reference(container, media, "state0"),
                                           "bench/" + std::to_string(next++), archive.reader(),
                                           F::sha256_port(), nullptr);
    }
};

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when unreadable.
double status_kib(std::string_view field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, status)) {
        const std::string_view text(line);
        if (text.substr(0, field.size()) == field && text.size() > field.size() &&
            text[field.size()] == ':') {
            kib = std::atof(line + field.size() + 1);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// How far (MiB) resident memory rises above where it stood while `body` runs:
// freed memory goes back to the system and the kernel's peak is reset first
// ("5" to clear_refs), so that pages an earlier run left behind do not hide it.
template <typename Body>
double peak_growth_mib(Body body) {
    ::malloc_trim(0);
    if (std::FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
    const double before = status_kib("VmRSS");
    body();
    return (status_kib("VmHWM") - before) / 1024.0;
}

// A typical scene: one state of 50 nodes with 16 keyframes, three more states.
void BM_CompileTypicalScene(benchmark::State& state) {
    const Archive archive(scene_of(4, 50, 16));
    for (auto _ : state) {
        auto scene = archive.compile();
        if (!scene) std::abort();
        benchmark::DoNotOptimize(scene);
    }
    state.counters["container_KiB"] = static_cast<double>(archive.container.size()) / 1024.0;
}
BENCHMARK(BM_CompileTypicalScene)->Unit(benchmark::kMicrosecond);

// The largest legal scene: 64 states of 512 nodes, each track long enough for the
// document to come close to its 32 MiB limit.
void BM_CompileLargestScene(benchmark::State& state) {
    std::size_t text_size = 0;
    const Archive archive = [&] {
        const json document = scene_of(64, 512, 18);
        text_size = document.dump().size();
        return Archive(document);
    }();
    if (text_size > 33'554'432 || archive.container.size() > 8'388'608) std::abort();
    state.counters["peak_growth_MiB"] = peak_growth_mib([&] {
        if (!archive.compile()) std::abort();
    });
    for (auto _ : state) {
        auto scene = archive.compile();
        if (!scene) std::abort();
        benchmark::DoNotOptimize(scene);
    }
    state.counters["document_MiB"] = static_cast<double>(text_size) / 1048576.0;
    state.counters["container_MiB"] = static_cast<double>(archive.container.size()) / 1048576.0;
}
BENCHMARK(BM_CompileLargestScene)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
