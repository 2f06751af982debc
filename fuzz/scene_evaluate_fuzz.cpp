/*
 * Turns fuzz input into a scene that must compile, then evaluates it at up to four drawn times and
 * aborts on a bad result. One FuzzReader feeds both stages: generated_scene spends bytes on the
 * document first, and what is left becomes the times. The document is packed into a container, put
 * beside media() in an in-memory archive and compiled, and the resulting scene goes to evaluate,
 * next_change_ms and state_animates.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "motion/scene/scene_compile.h"
#include "motion/scene/scene_evaluate.h"
#include "motion/scene/tests/support/scene_writer.h"

namespace {

using nlohmann::json;
namespace F = Tesselink::Scene::Fixtures;

// Three images: a still, three frames of 100 ms played twice, and 4096 frames
// of 60 s played 100000 times.
const std::string& media() {
    static const std::string bytes = [] {
        F::MediaImage twice = F::png_media(8, 8, {100, 100, 100});
        twice.loops = 2;
        // One pass is 4096 * 60000 = 245,760,000 ms, and 100000 passes come to about 2.46e13 ms,
        // far beyond 32 bits.
        F::MediaImage long_run = F::png_media(4, 4, std::vector<int>(4096, 60000));
        long_run.loops = 100000;
        return F::media_container({F::png_media(8, 8), twice, long_run});
    }();
    return bytes;
}

// Both ends are included: in(r, -1, 2) takes the number modulo 4 and adds -1. hi must not be below
// lo, as hi == lo - 1 would divide by zero.
int in(FuzzReader& r, int lo, int hi) {
    return lo + static_cast<int>(r.u32() % static_cast<std::uint32_t>(hi - lo + 1));
}

// Picks one of 10001 evenly spaced points, both ends included, so the result is finite for finite
// bounds; a remainder of 5000 in 0..1 gives 0.5.
double value(FuzzReader& r, double lo, double hi) {
    return lo + (hi - lo) * (r.u32() % 10001) / 10000.0;
}

// A valid scene document drawn from the fuzzer's bytes.
json generated_scene(FuzzReader& r) {
    json nodes = json::array();
    const int count = in(r, 0, 8);
    for (int n = 0; n < count; ++n) {
        const int kind = in(r, 0, 2);
        json track = json::array();
        int time = in(r, 0, 300);
        const int keyframes = in(r, 1, 6);
        // The first time is at most 300, so a track gets at least one keyframe. Later times grow
        // by 1 or more, which keeps them strictly increasing, and the track ends early once the
        // next would pass 60000.
        for (int k = 0; k < keyframes && time <= 60000; ++k) {
            // 0 to 2 are the indexes of the three images in media(); only kinds other than "image"
            // may also draw -1.
            const int image = kind == 0 ? in(r, 0, 2) : in(r, -1, 2);
            json frame = {time, image, in(r, 0, 1'000'000'000)};
            for (int i = 0; i < 13; ++i) {
                const bool non_negative = i == 0 || i == 1 || i == 11 || i == 12;
                frame.push_back(i == 8 ? value(r, 0, 1)
                                       : value(r, non_negative ? 0 : -1'000'000, 1'000'000));
            }
            // Three elements precede the loop's values, so element 11 is the one drawn at i == 8,
            // from 0 to 1.
            if (r.byte() % 3 == 0) frame[11] = 0;  // invisible keyframes
            track.push_back(std::move(frame));
            time += in(r, 1, 20000);
        }
        json node = {{"kind", kind == 0   ? "image"
                              : kind == 1 ? "rect"
                                          : "text"},
                     {"track", std::move(track)}};
        if (kind == 2) node["font"] = {{"size", 12}};
        const std::uint8_t flags = r.byte();
        if (flags & 1) node["easing"] = in(r, 0, 4);
        if (flags & 2) node["repeatMs"] = in(r, 1, 60000);
        if (flags & 4) {
            node["mediaRepeatMs"] = in(r, 1, 30000);
            node["mediaRepeatOffsetMs"] = in(r, 0, 30000);
        }
        // The comma keeps both assignments under the one condition.
        if (flags & 8) node["mediaClock"] = "theme", node["mediaPhaseMs"] = in(r, 0, 1'000'000'000);
        if (flags & 16) node["mediaContinuous"] = true;
        if (flags & 32) node["imageSequence"] = true;
        if (flags & 64) node["sourceNodeId"] = "n" + std::to_string(n % 3);
        nodes.push_back(std::move(node));
    }
    json document = F::scene_document(std::move(nodes));
    // Drawn independently of the tracks, so keyframes may lie beyond the duration.
    document["durationMs"] = in(r, 16, 60000);
    document["loops"] = in(r, 0, 1000);
    if (r.byte() & 1) document["holdTracks"] = true;
    return document;
}

}  // namespace

// Generated valid scenes at fuzzed times: every value finite, next-change
// times within 0..60000.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Tesselink::Scene;
    FuzzReader reader(data, size);
    const json document = generated_scene(reader);
    const std::string container = F::scene_container(document.dump());
    F::MemoryArchive archive;
    archive.put(1, container);
    archive.put(2, media());
    const auto scene = compile_from_archive(F::scene_reference(container, media()), "fuzz",
                                            archive.reader(), F::sha256_port(), nullptr);
    if (!scene) std::abort();  // the generator writes only valid scenes
    // Holding one scene keeps its media bank alive, so that later inputs find it
    // in the cache instead of parsing its 4096-frame manifest again.
    static const std::shared_ptr<const Definition> keeper = scene;
    for (int round = 0; round < 4 && !reader.empty(); ++round) {
        // Widened before multiplying, so elapsed runs from -1000 to 17,179,868,180 and covers
        // negative times and times past 32 bits.
        const std::int64_t elapsed =
            static_cast<std::int64_t>(reader.u32()) * (reader.byte() % 4 + 1) - 1000;
        const std::int64_t theme = static_cast<std::int64_t>(reader.i32());
        const Frame frame = evaluate(scene, "idle", elapsed, theme);
        for (const auto& node : frame.nodes) {
            for (const double v : node.values) {
                if (!std::isfinite(v)) std::abort();
            }
        }
        const std::int32_t wait = next_change_ms(scene, "idle", elapsed, theme);
        if (wait < 0 || wait > 60000) std::abort();
        (void)state_animates(scene, "idle");
    }
    return 0;
}
