#pragma once

// Media containers: the manifest of a "tesselink.skin-media" container, the
// shared bank that resolves its images, and the capture of every image of a
// prepared skin's scenes.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tesselink::Scene {

struct Definition;

// The SHA-256 of the bytes as hexadecimal text (lower case from the system's port).
// May throw; the exception reaches the caller of whatever called it.
using Sha256Port = std::function<std::string(std::string_view)>;

inline constexpr std::string_view kMediaMagic("TesselinkMedia1\0", 16);
inline constexpr std::size_t kContainerHeaderSize = 128;
inline constexpr std::size_t kContainerPrefixSize = 132;  // the header and the 32-bit length
inline constexpr std::uint32_t kMaxManifestBytes = 2'097'152;
inline constexpr std::uint64_t kMinMediaContainerBytes = 133;
inline constexpr std::uint64_t kMaxMediaContainerBytes = 67'108'864;
inline constexpr std::uint64_t kMaxCapturedMediaBytes = 134'217'728;
inline constexpr std::string_view kMediaUrlPrefix = "image://tesselinkskinmedia/";
inline constexpr std::string_view kMediaCaptureError = "场景媒体捕获失败或压缩数据超过预算";

// The container bytes a caller already holds: `owner` keeps `view` alive. Both
// empty when the bank is to read its container file itself.
struct ContainerSource {
    std::shared_ptr<const void> owner;
    std::string_view view;
};

// One media container, shared by every Definition that uses it. The fields
// before `mutex` never change after open_media_bank; the ones after it are
// guarded by it.
struct Bank {
    std::string path;          // canonical path of the container file, when it is file-backed
    std::string media_sha256;  // 32 raw bytes: the expected SHA-256 of the whole container
    std::string key;           // the cache key, also the scene segment of media URLs
    Sha256Port sha256_port;
    nlohmann::json images;             // the manifest's validated "images"
    std::uint64_t payload_offset = 0;  // container position of image offset 0

    mutable std::mutex mutex;
    mutable bool failed = false;  // the container could not be read or failed its SHA-256
    mutable std::shared_ptr<const void> owner;
    mutable std::string_view view;
    mutable std::set<int> verified;  // images whose probe and SHA-256 passed
};

// One captured image of a prepared skin's scenes.
struct CapturedMedia {
    std::string url;                           // the URL of its first frame
    nlohmann::json image;                      // a copy of its manifest object
    std::shared_ptr<const std::string> bytes;  // its file bytes
};

// Validates the manifest of a container of `total_size` bytes and registers a new
// bank under `key` in the bank cache, sweeping dead entries. Null when the
// manifest is invalid; nothing is registered then. The caller holds
// scene_caches().mutex (scene_cache.h).
[[nodiscard]] std::shared_ptr<const Bank> open_media_bank(
    std::string path, const std::string& key, const std::string& media_sha256,
    std::uint32_t manifest_length, std::string_view manifest, std::uint64_t total_size,
    Sha256Port sha256, ContainerSource source);

// The bytes of the image a media reference (key "/" image "/" frame) names, after
// the container was loaded and verified once and the image was probed and
// checked once; null on any failure. Any thread.
[[nodiscard]] std::shared_ptr<const std::string> media_image_bytes(std::string_view reference);

// Every image of the scenes (null entries and repeats skipped; a container that
// several scenes share counted once), at most 128 MiB in all. On failure an empty
// list and kMediaCaptureError in *error when given. Any thread.
[[nodiscard]] std::vector<CapturedMedia> capture_media(
    const std::vector<std::shared_ptr<const Definition>>& scenes, std::string* error);

}  // namespace Tesselink::Scene
