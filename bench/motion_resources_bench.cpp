// A skin's motion prepared from its archive: a typical skin (one atlas, two
// scene clips with one small image) and a large one (two atlases at the 32 MiB
// decode cap and a 256-frame animation), with the peak resident memory of the
// process beside the admission's peak. Then a 50-node scene painted at scale 2
// beside one plain cairo paint of the same area in the same run.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "motion/core/motion_compile.h"
#include "motion/prepared_motion_resources.h"
#include "motion/scene/tests/support/scene_writer.h"
#include "motion/scene_frame_painter.h"
#include "motion/tests/support/apng_writer.h"
#include "motion/tests/support/motion_skin.h"
#include "skin/resource_admission.h"
#include "skin/tests/support/image_writer.h"

namespace {

using namespace Tesselink;
using namespace Tesselink::Linux::Testing;
using nlohmann::json;

const std::string kDigest(64, 'b');

// ru_maxrss is in KiB on Linux, so dividing by 1024 gives MiB. It is the high-water mark of the
// whole process and never falls, so it also covers the building of the fixtures and whatever ran
// earlier.
double peak_resident_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Built on the first call and kept for the rest of the process, so later calls only hand out the
// reference.
const MotionSkin& typical_skin() {
    static const MotionSkin skin = [] {
        MotionSkin made;
        made.set_descriptor(made.scene_descriptor());
        return made;
    }();
    return skin;
}

// The resource bytes are replaced first and the descriptor is set last, because image_digest must
// be taken from the atlas bytes that go into the archive.
const MotionSkin& large_skin() {
    static const MotionSkin skin = [] {
        MotionSkin made;
        // 4096 × 2048 pixels at 4 bytes each decode to 33,554,432 bytes, exactly 32 MiB.
        made.resources[kAtlasResource].bytes =
            Motion::atlas_header() + Skin::Fixtures::skin_art_png(4096, 2048, 1);
        made.resources[kSecondAtlasResource].bytes =
            Motion::atlas_header() + Skin::Fixtures::skin_art_png(4096, 2048, 2);
        std::vector<SolidFrame> frames;
        // Even frames cover the full 256 × 256 and odd ones a 128 × 128 patch at x = 64. The i % 3
        // and i % 2 fields repeat as a pair every six frames. The colour differs in every frame,
        // and its alpha stays 0xFF even for i = 255, where the product 0x010100FD runs past 24
        // bits.
        for (std::uint32_t i = 0; i < 256; ++i) {
            frames.push_back({i % 2 == 0 ? 0u : 64u, 0, i % 2 == 0 ? 256u : 128u,
                              i % 2 == 0 ? 256u : 128u, static_cast<unsigned char>(i % 3),
                              static_cast<unsigned char>(i % 2), 0xFF000000u | i * 0x010203u});
        }
        // The duration list needs one entry for each of the 256 frames pushed above.
        Scene::Fixtures::MediaImage animation{solid_apng(256, 256, frames), 256, 256, 0,
                                              std::vector<int>(256, 40)};
        made.resources[kSceneMediaResource].bytes = Scene::Fixtures::media_container({animation});
        json root = made.scene_descriptor();
        // This is a reference into the clips array, and the push_back below may reallocate that
        // array. All writes through it therefore have to come before the second clip is appended.
        json& blink = root["clips"][0];
        blink["frameWidth"] = 1024;
        blink["frameHeight"] = 1024;
        blink["columns"] = 4;
        // Cells of 1024 × 1024 in 4 columns fill the 4096 × 2048 atlas in 2 rows, which makes 8
        // frames and so 8 durations. Changing the cell size or the columns means changing this
        // count too.
        blink["durationsMs"] = std::vector<int>(8, 100);
        blink["sha256"] = made.image_digest(kAtlasResource);
        json second = made.atlas_clip("second", kSecondAtlasResource);
        second["frameWidth"] = 1024;
        second["frameHeight"] = 1024;
        second["columns"] = 4;
        second["durationsMs"] = std::vector<int>(8, 100);
        root["clips"].push_back(second);
        // Points the first layer's wave state at the second atlas, so that the added clip is
        // referenced by a layer as well as listed.
        root["layers"][0]["states"]["wave"]["cat"] = "second";
        root["clips"][1] = made.scene_clip("stage", "idle");
        root["clips"][2] = made.scene_clip("stage_wave", "wave");
        made.set_descriptor(root);
        return made;
    }();
    return skin;
}

// The archive is made once, outside the timing. Each pass gets its own admission, so the reported
// peak is that of a single preparation (the last one) and does not add up over the passes.
void prepare_skin(benchmark::State& state, const MotionSkin& skin) {
    const Skin::Archive archive = skin.archive();
    std::uint64_t admission_peak = 0;
    for (auto _ : state) {
        auto admission = std::make_shared<Skin::ResourceAdmission>(0xFFFFFFFFu);
        std::string error;
        auto resources = Linux::prepare_motion_resources(archive, kDigest, admission, &error);
        if (!resources) {
            // After SkipWithError the loop has to be left by hand; returning also leaves out the
            // counters, which would describe a preparation that failed.
            state.SkipWithError(error.c_str());
            return;
        }
        // The handles to the resources and the admission are dropped at the end of the loop body,
        // so whatever that releases is part of the measured time.
        benchmark::DoNotOptimize(resources);
        admission_peak = admission->peak();
    }
    state.counters["admission_peak_MiB"] = static_cast<double>(admission_peak) / (1024.0 * 1024.0);
    state.counters["peak_rss_MiB"] = peak_resident_mib();
}

void BM_PrepareTypicalSkinMotion(benchmark::State& state) {
    prepare_skin(state, typical_skin());
}
BENCHMARK(BM_PrepareTypicalSkinMotion)->Unit(benchmark::kMillisecond);

void BM_PrepareLargeSkinMotion(benchmark::State& state) {
    prepare_skin(state, large_skin());
}
// Registered after the typical skin on purpose of order: peak_rss_MiB only grows, so running this
// one first would lift the typical skin's figure to the large one's. The count is fixed at three
// passes instead of being grown by the library.
BENCHMARK(BM_PrepareLargeSkinMotion)->Unit(benchmark::kMillisecond)->Iterations(3);

// 50 nodes over a 200 × 100 scene: rounded bordered rects, images and texts.
Scene::Frame fifty_node_frame() {
    Scene::Frame frame;
    frame.active = true;
    frame.width = 200;
    frame.height = 100;
    for (int i = 0; i < 50; ++i) {
        Scene::FrameNode node;
        // Ten columns and five rows, 20 units apart: i = 37 lands in column 7, row 3, at (140,
        // 60). The integer division by 10 must happen before the conversion to double, or the rows
        // would slant. Nodes are 18 units wide, which leaves a gap of 2.
        const double x = (i % 10) * 20;
        const double y = (i / 10) * 20;
        node.values = {18, 18, 1, 0, 0, 1, x, y, 0.9, 0, 0, 200, 100};
        node.value_count = Scene::kNodeValues;
        json properties;
        // The remainder splits the 50 nodes into 17 rects, 17 images and 16 texts.
        switch (i % 3) {
            case 0:
                node.kind = "rect";
                properties = {{"fill", "#80336699"},
                              {"radius", 4},
                              {"borderWidth", 1},
                              {"borderColor", "white"},
                              {"z", i % 4}};
                break;
            case 1:
                node.kind = "image";
                node.source = "image://tesselinkskinmedia/bench/image/" + std::to_string(i % 2);
                break;
            default:
                node.kind = "text";
                properties = {{"text", "字"}, {"font", {{"size", 12}, {"color", "#ff202020"}}}};
        }
        // An image node sets no properties, so it gets a valid pointer to a JSON null, not a null
        // pointer.
        node.properties = std::make_shared<const json>(std::move(properties));
        frame.nodes.push_back(std::move(node));
    }
    return frame;
}

// Decoded on the first call and held in a static, so the reference stays valid for every later
// paint.
const Linux::NativeSceneMedia& bench_media() {
    static const auto media = [] {
        Scene::CapturedMedia entry;
        entry.url = "image://tesselinkskinmedia/bench/image/0";
        // The two durations belong to the two frames encoded below. 36 pixels is an 18-unit node
        // at scale 2.
        entry.image = {{"width", 36}, {"height", 36}, {"durationsMs", {100, 100}}};
        // The second frame covers only the top left quarter of the first and is half transparent.
        entry.bytes = std::make_shared<const std::string>(solid_apng(
            36, 36, {{0, 0, 36, 36, 0, 0, 0xFFFF8000}, {0, 0, 18, 18, 0, 1, 0x80000080}}));
        return Linux::decode_scene_media({entry}, nullptr, nullptr);
    }();
    return *media;
}

// The 200 × 100 scene at scale 2 needs the 400 × 200 surface. The surface is not cleared between
// passes, so each one blends over the pixels of the last.
void BM_PaintFiftyNodeSceneAtScale2(benchmark::State& state) {
    const Scene::Frame frame = fifty_node_frame();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 200);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        const bool painted = Linux::paint_scene_frame(bench_media(), cr, frame, nullptr,
                                                      {0.0f, 0.0f}, {400.0f, 200.0f});
        benchmark::DoNotOptimize(painted);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_PaintFiftyNodeSceneAtScale2)->Unit(benchmark::kMicrosecond);

void BM_CairoPaintOfTheSameArea(benchmark::State& state) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 200);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        // With alpha 0.5 and cairo's default OVER operator, each of the 80,000 pixels is blended
        // with what is there, not simply overwritten.
        cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, 0.5);
        cairo_paint(cr);
    }
    cairo_surface_flush(surface);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_CairoPaintOfTheSameArea)->Unit(benchmark::kMicrosecond);

}  // namespace
