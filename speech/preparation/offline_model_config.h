#pragma once

// The offline model folder's "config.json": whether a folder holds a usable speech
// recognition model, its files inside the folder, and the languages it serves.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesselink::Asr {

inline constexpr std::size_t kMaxOfflineModelConfigBytes = 1048576;

struct OfflineModelConfiguration {
    std::string name;  // "name", else the folder's last non-empty path component
    bool streaming = false;
    std::filesystem::path model;    // empty for a streaming model
    std::filesystem::path encoder;  // empty for a non-streaming model, as the next two
    std::filesystem::path decoder;
    std::filesystem::path joiner;
    std::filesystem::path tokens;
    std::vector<std::string> languages;  // normalised, in file order, duplicates kept
};

// The configuration `text` describes for `folder`, as configured; nothing when the
// folder or the text is unusable or a required file does not resolve to a regular,
// non-empty, readable file inside the folder. Throws only what memory exhaustion
// throws.
[[nodiscard]] std::optional<OfflineModelConfiguration> load_offline_model_config(
    const std::filesystem::path& folder, std::string_view text);

// Reads the folder's "config.json" (at most 1 MiB) and loads it as above.
[[nodiscard]] std::optional<OfflineModelConfiguration> read_offline_model_configuration(
    const std::filesystem::path& folder);

// "zh-Hans" and "zh" both become "zh", "zh-Hant-yue" becomes "yue"; every other tag
// stays as written.
[[nodiscard]] std::string normalize_offline_language(std::string_view tag);

// Whether the model serves `tag`; "zh-Hans-mixed-en" needs both "zh" and "en".
[[nodiscard]] bool supports_language(const OfflineModelConfiguration& config, std::string_view tag);

}  // namespace Tesselink::Asr
