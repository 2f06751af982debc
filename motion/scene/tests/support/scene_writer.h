#pragma once

// Writers of scene and media containers for the scene tests, fuzz seeds and
// benchmarks, and an in-memory archive whose reader the archive path calls.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "motion/scene/scene_compile.h"

namespace Tesselink::Scene::Fixtures {

// The lower-case SHA-256 of the bytes (the system's port).
[[nodiscard]] std::string sha256(std::string_view bytes);
[[nodiscard]] Sha256Port sha256_port();

// The 4-byte big-endian size and one LZ4 block of `data`, packed by liblz4.
[[nodiscard]] std::string lz4_block(std::string_view data);
// The 128-byte header of a scene or media container.
[[nodiscard]] std::string container_header(std::string_view magic);
// A scene container of `document` (its text, packed by liblz4).
[[nodiscard]] std::string scene_container(std::string_view document);
// A scene container around an already size-prefixed LZ4 block.
[[nodiscard]] std::string scene_container_of_block(std::string_view block);

// One image of a media container.
struct MediaImage {
    std::string bytes;
    int width = 1;
    int height = 1;
    int loops = 0;
    std::vector<int> durations{100};
};
[[nodiscard]] MediaImage png_media(int width, int height, std::vector<int> durations = {100});
// A valid PNG signature and IHDR of width × height, padded with zeros to `size` bytes.
[[nodiscard]] std::string png_header(int width, int height, std::size_t size = 64);
// A "VP8X" WEBP header of width × height.
[[nodiscard]] std::string webp_vp8x_header(int width, int height);
// A JPEG start: SOI, optionally an APP0 segment, then a baseline frame header
// (SOF0) of width × height, or a scan (SOS) before it when scan_first.
[[nodiscard]] std::string jpeg_header(int width, int height, bool app_first, bool scan_first);

// The manifest of the images packed in order, without gaps.
[[nodiscard]] nlohmann::json media_manifest(const std::vector<MediaImage>& images);
// A media container of `manifest` (its text) followed by `payload`.
[[nodiscard]] std::string media_container_of(std::string_view manifest, std::string_view payload);
[[nodiscard]] std::string media_container(const std::vector<MediaImage>& images);

// A keyframe at `time` showing image `image` (-1 = none) at 100 × 50, opacity 1.
[[nodiscard]] nlohmann::json keyframe(int time, int image = -1);
// A node of `kind` with the given track.
[[nodiscard]] nlohmann::json node(std::string_view kind, nlohmann::json track);
// A valid scene document: 200 × 100, 1000 ms, endless, state "idle" holding `nodes`.
[[nodiscard]] nlohmann::json scene_document(nlohmann::json nodes);
// A scene reference to resource 1 (the scene) and 2 (the media) with their digests.
[[nodiscard]] nlohmann::json scene_reference(std::string_view scene, std::string_view media,
                                             std::string_view state = "idle");

// Resources of a skin archive held in memory; the reader yields their bytes.
class MemoryArchive {
public:
    void put(int number, std::string bytes);
    // A reader of the resources put so far; any thread.
    [[nodiscard]] ResourceReader reader() const;
    // How often each resource was read.
    [[nodiscard]] int reads(int number) const;

private:
    std::map<int, std::shared_ptr<const std::string>> resources_;
    struct Reads {
        std::mutex mutex;
        std::map<int, int> counts;
    };
    std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
};

}  // namespace Tesselink::Scene::Fixtures
