/*
 * Opens containers of encoded images described by a JSON manifest and hands out single images
 * checked by hash. A container is first admitted on its manifest alone, and the resulting bank
 * goes into a shared table under its key. A later lookup by a "key/index/..." reference finds that
 * bank, reads the container if no bytes came with it, and copies out one range. Scene capture
 * builds such references itself and goes through the same lookup, so captured bytes pass the same
 * checks. The shared table's mutex covers only the search, while each bank's own mutex covers
 * loading and verification.
 */
#include "motion/scene/media_bank.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_set>

#include "motion/scene/media_probe.h"
#include "motion/scene/resource_files.h"
#include "motion/scene/scene_cache.h"
#include "motion/scene/scene_definition.h"
#include "motion/scene/scene_json.h"
#include "motion/scene/scene_values.h"

namespace Tesselink::Scene {
namespace {

constexpr std::string_view kMediaSchema = "tesselink.skin-media";
constexpr std::size_t kMaxImages = 4096;
constexpr std::size_t kMaxFrames = 4096;
constexpr std::int32_t kMaxImageBytes = 33'554'432;
// Counts four bytes per pixel, so 4096x2048 fits exactly while 4096x4096 is refused although each
// side is within its own limit.
constexpr std::int64_t kMaxDecodedBytes = 33'554'432;

// A whole number in [0, hi] (any of the three JSON number types), or nothing.
std::optional<std::uint64_t> whole_u64(const nlohmann::json& value, std::uint64_t hi) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            if (v < 0 || static_cast<std::uint64_t>(v) > hi) return std::nullopt;
            return static_cast<std::uint64_t>(v);
        }
        case nlohmann::json::value_t::number_unsigned: {
            const auto v = value.get<std::uint64_t>();
            if (v > hi) return std::nullopt;
            return v;
        }
        // The range tests must stand before the cast in this condition, since converting a double
        // that uint64 can't hold is undefined. 12.0 gives 12; 12.5 gives nothing.
        case nlohmann::json::value_t::number_float: {
            const double v = value.get<double>();
            // 2^64 itself is out of every range a container size allows.
            if (!std::isfinite(v) || std::trunc(v) != v || v < 0 || v >= 18446744073709551616.0 ||
                static_cast<std::uint64_t>(v) > hi) {
                return std::nullopt;
            }
            return static_cast<std::uint64_t>(v);
        }
        default:
            return std::nullopt;
    }
}

// An image's offset, valid once open_media_bank accepted the manifest.
std::uint64_t image_offset(const nlohmann::json& image) {
    return whole_u64(json_member(image, "offset"), UINT64_MAX).value_or(0);
}

bool image_valid(const nlohmann::json& image, std::uint64_t total_size, std::uint64_t payload_start,
                 std::uint64_t running_sum) {
    const auto offset = whole_u64(json_member(image, "offset"), total_size);
    const auto& length = json_member(image, "length");
    if (!offset) return false;
    if (!json_int_in_range(length, 1, kMaxImageBytes)) return false;
    // Images must lie back to back in manifest order: with lengths 40 and 60 the offsets have to
    // be 0 and 40, so gaps, overlaps and reordering all fail.
    if (*offset != running_sum) return false;
    if (payload_start + running_sum + static_cast<std::uint64_t>(json_whole_int(length)) >
        total_size) {
        return false;
    }
    const auto& width = json_member(image, "width");
    const auto& height = json_member(image, "height");
    if (!json_int_in_range(width, 1, 4096) || !json_int_in_range(height, 1, 4096)) return false;
    if (static_cast<std::int64_t>(json_whole_int(width)) * json_whole_int(height) * 4 >
        kMaxDecodedBytes) {
        return false;
    }
    if (!json_int_in_range(json_member(image, "loops"), 0, 100000)) return false;
    const auto& durations = json_member(image, "durationsMs");
    if (!durations.is_array() || durations.empty() || durations.size() > kMaxFrames) return false;
    for (const auto& duration : durations) {
        if (!json_int_in_range(duration, 1, 60000)) return false;
    }
    // The digest has to decode to the 32 bytes of a SHA-256. Its text form stays in the manifest
    // and is what a later lookup compares.
    return hex_bytes(json_string(json_member(image, "sha256"), "")).size() == 32;
}

// The decimal int of a reference's image part, read like std::stoi and wholly consumed.
std::optional<int> image_index(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // strtol sets errno only on failure, so a stale ERANGE from an earlier call would otherwise
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // A negative index such as "-1" still parses here; the caller rejects it against the bank's
    // image count.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return std::nullopt;
    }
    if (*end != '\0') return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::shared_ptr<const Bank> open_media_bank(std::string path, const std::string& key,
                                            const std::string& media_sha256,
                                            std::uint32_t manifest_length,
                                            std::string_view manifest, std::uint64_t total_size,
                                            Sha256Port sha256, ContainerSource source) {
    nlohmann::json document = parse(manifest);
    if (json_string(json_member(document, "schema"), "") != kMediaSchema) return nullptr;
    if (json_whole_int(json_member(document, "version")) != 1) return nullptr;
    // operator[] inserts null for a missing key, which then fails the array test. The reference is
    // mutable so the accepted list can be moved into the bank below.
    auto& images = document["images"];
    if (!images.is_array() || images.empty() || images.size() > kMaxImages) return nullptr;
    const std::uint64_t payload_start = kContainerPrefixSize + std::uint64_t{manifest_length};
    std::uint64_t sum = 0;
    for (const auto& image : images) {
        if (!image_valid(image, total_size, payload_start, sum)) return nullptr;
        sum += static_cast<std::uint64_t>(json_whole_int(json_member(image, "length")));
    }
    // The payload must end exactly at the container's end. With a payload start of 100 and lengths
    // 40 and 60, only a total of 200 passes.
    if (total_size != payload_start + sum) return nullptr;

    auto bank = std::make_shared<Bank>();
    bank->path = std::move(path);
    bank->media_sha256 = media_sha256;
    bank->key = key;
    bank->sha256_port = std::move(sha256);
    bank->images = std::move(images);
    bank->payload_offset = payload_start;
    bank->owner = std::move(source.owner);
    bank->view = source.view;

    auto& banks = scene_caches().banks;
    // The table doesn't keep banks alive; the returned pointer does. Entries whose last holder is
    // gone are dropped on each open, and reusing a key replaces its entry without disturbing
    // holders of the earlier bank.
    std::erase_if(banks, [](const auto& entry) { return entry.second.expired(); });
    std::shared_ptr<const Bank> shared = std::move(bank);
    banks[key] = shared;
    return shared;
}

// Needs exactly two slashes, as in "k/3/0", but reads only the key and the index; the last part
// doesn't affect the result. Null stands for every failure.
std::shared_ptr<const std::string> media_image_bytes(std::string_view reference) {
    const auto first = reference.find('/');
    if (first == std::string_view::npos) return nullptr;
    const auto second = reference.find('/', first + 1);
    if (second == std::string_view::npos ||
        reference.find('/', second + 1) != std::string_view::npos) {
        return nullptr;
    }
    const std::string key(reference.substr(0, first));
    const auto index = image_index(std::string(reference.substr(first + 1, second - first - 1)));
    if (!index) return nullptr;

    std::shared_ptr<const Bank> bank;
    {
        std::lock_guard lock(scene_caches().mutex);
        // The shared pointer keeps the bank alive after the table lock is released, so a slow file
        // read doesn't hold up lookups in other banks.
        bank = find_bank_locked(key);
    }
    if (!bank || *index < 0 || static_cast<std::size_t>(*index) >= bank->images.size()) {
        return nullptr;
    }
    const nlohmann::json image = bank->images[static_cast<std::size_t>(*index)];

    // Held through load, hash and copy, so concurrent callers for one bank read the file once and
    // don't race on its cached state.
    std::lock_guard lock(bank->mutex);
    if (bank->failed) return nullptr;
    if (!bank->owner) {
        auto loaded = std::make_shared<const std::string>(
            read_file_bytes(bank->path, kMaxMediaContainerBytes));
        // A failed read or wrong container hash marks the bank for good and later calls return at
        // once. A single image failing its own checks below leaves the other images usable.
        if (loaded->empty() || hex_bytes(bank->sha256_port(*loaded)) != bank->media_sha256) {
            bank->failed = true;
            return nullptr;
        }
        bank->owner = loaded;
        // The view points into the string that owner holds, so the two must be replaced together.
        bank->view = *loaded;
    }
    const std::string_view container = bank->view;
    const std::uint64_t start = bank->payload_offset + image_offset(image);
    const auto length = static_cast<std::uint64_t>(json_whole_int(json_member(image, "length")));
    // Testing start first keeps the subtraction from wrapping. For 100 bytes, start 90 and length
    // 20 fail because only 10 remain.
    if (start > container.size() || length > container.size() - start) return nullptr;
    const std::string_view bytes = container.substr(start, length);
    // Each image is probed and hashed until it first passes; later requests skip straight to the
    // copy.
    if (!bank->verified.contains(*index)) {
        if (!probe_image(bytes, json_whole_int(json_member(image, "width")),
                         json_whole_int(json_member(image, "height")))) {
            return nullptr;
        }
        if (bank->sha256_port(bytes) != json_string(json_member(image, "sha256"), "")) {
            return nullptr;
        }
        bank->verified.insert(*index);
    }
    // A fresh copy, so the result stays valid after the bank is gone.
    return std::make_shared<const std::string>(bytes);
}

// All or nothing: one image that can't be fetched, or a total over the limit, discards everything
// captured so far and fills error if given.
std::vector<CapturedMedia> capture_media(
    const std::vector<std::shared_ptr<const Definition>>& scenes, std::string* error) {
    std::vector<CapturedMedia> captured;
    std::uint64_t total = 0;
    std::unordered_set<const Definition*> visited;
    std::unordered_set<std::string> prefixes;
    const auto fail = [&] {
        if (error) *error = kMediaCaptureError;
        return std::vector<CapturedMedia>{};
    };
    for (const auto& scene : scenes) {
        if (!scene || !visited.insert(scene.get()).second) continue;
        for (int i = 0; i < static_cast<int>(kMaxImages); ++i) {
            nlohmann::json image = json_element(scene, i);
            // A null or empty element marks the end of this scene's images.
            if (image.is_null() || ((image.is_object() || image.is_array()) && image.empty())) {
                break;
            }
            std::string prefix =
                std::string(kMediaUrlPrefix) + scene->media->key + "/" + std::to_string(i);
            // Different definitions can share a media key, so an image already captured under the
            // same key and index isn't fetched or counted twice.
            if (!prefixes.insert(prefix).second) continue;
            std::string url = prefix + "/0";
            auto bytes = media_image_bytes(std::string_view(url).substr(kMediaUrlPrefix.size()));
            // Counts encoded bytes as stored in the container, not decoded pixels, and tests the
            // sum before this image is added.
            if (!bytes || total + bytes->size() > kMaxCapturedMediaBytes) return fail();
            total += bytes->size();
            captured.push_back(CapturedMedia{std::move(url), std::move(image), std::move(bytes)});
        }
    }
    return captured;
}

}  // namespace Tesselink::Scene
