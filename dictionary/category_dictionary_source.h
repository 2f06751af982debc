#pragma once

// The category dictionaries the engine loads beside its main dictionaries:
// the enabled type-0 dictionaries of the first category manifest found under
// the dictionary root ("Cate", "Engine/cate", "cate", each with
// "Tesselink-cate-install.ini"), copied into a private staging directory and
// published as one immutable mapping. Polled every 500 ms; a rebuild happens
// only when a file the last build consulted changed, the marker
// ".category-dictionaries.changed" included (only its stamp is watched).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/phrase_dictionary_records.h"
#include "dictionary/stamp_map.h"

namespace Tesselink::Linux {

// Queues a task on one worker thread after a delay; false when refused.
using DelayedPost = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

// Makes the source and builds its first mapping on the calling thread (a
// failure is one "Native Host: category dictionary preparation failed: "
// line and an empty handle), then polls through `post_after` when it is set.
// `wake` runs on the worker after each newly published mapping. The getter
// keeps the source alive; once every copy is gone, polling stops. The getter
// is for the loop thread: an empty handle while nothing is published, after a
// failed build or during a rebuild.
[[nodiscard]] input_engine::CategoryDictionaryProvider make_native_category_dictionary_source(
    const std::filesystem::path& dictionary_root, DelayedPost post_after,
    std::function<void()> wake);

namespace CategoryDictionaries {

// The directories whose files a build consults, under the dictionary root.
[[nodiscard]] std::vector<std::filesystem::path> watched_directories(
    const std::filesystem::path& dictionary_root);

inline constexpr std::string_view kManifestName = "Tesselink-cate-install.ini";
inline constexpr std::string_view kMarkerName = ".category-dictionaries.changed";
inline constexpr std::uint64_t kFileLimit = 67108864;
inline constexpr std::uint64_t kBuildLimit = 268435456;

// One build into `stamps`; throws std::runtime_error with the reason. Worker
// thread (or the factory's).
[[nodiscard]] std::shared_ptr<input_engine::ZyNativeCategoryDictionaries>
build_category_dictionaries(const std::filesystem::path& dictionary_root, StampMap& stamps);

// The file's bytes while it carries `expected` and fits `limit`; else throws
// "category file unavailable or changed during capture".
[[nodiscard]] std::string capture_category_file(const std::filesystem::path& path,
                                                const FileCapture::Stamp& expected,
                                                std::uint64_t limit);

}  // namespace CategoryDictionaries
}  // namespace Tesselink::Linux
