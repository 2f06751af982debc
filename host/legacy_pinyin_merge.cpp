#include "host/legacy_pinyin_merge.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "common/ini_document.h"
#include "common/ini_variant.h"
#include "common/preference_snapshot.h"
#include "common/utf8.h"
#include "engine/pinyin_dictionary_merge.h"

namespace Tesselink::Linux::UserData {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCandidatePrefix = "Tesselink-pyuser";
constexpr std::string_view kCandidateSuffix = ".lexon";
constexpr std::string_view kMarkerName = ".legacy-pyuser-v1";
constexpr std::string_view kStagingPattern = ".legacy-pyuser-XXXXXX";
constexpr std::string_view kConfiguredNameKey = "Dict/PinyinUser";
constexpr std::uintmax_t kLegacyLimit = 0x4000000;
constexpr std::uintmax_t kEmptyDictionarySize = 0x400000;

constexpr char kTooLarge[] = "legacy dictionary exceeds migration limit";
constexpr char kAmbiguous[] = "ambiguous legacy dictionary versions; originals preserved";
constexpr char kPathOrSize[] = "legacy dictionary path or size invalid";

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A merge that cannot go ahead without guessing which file the user meant.
struct Refusal {
    fs::path file;
    const char* cause;
};

std::vector<fs::path> legacy_candidates(const fs::path& dictionary_dir) {
    std::vector<fs::path> candidates;
    if (!fs::is_directory(dictionary_dir)) return candidates;
    for (const auto& entry : fs::directory_iterator(dictionary_dir)) {
        const std::string name = entry.path().filename().string();
        if (fs::is_regular_file(entry.symlink_status()) && name.starts_with(kCandidatePrefix) &&
            name.ends_with(kCandidateSuffix)) {
            candidates.push_back(entry.path());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates;
}

// Picks the legacy file to merge, or the reason not to merge any.
std::variant<fs::path, Refusal> select_legacy(const std::vector<fs::path>& candidates,
                                              const std::string& configured) {
    if (!configured.empty()) {
        for (const fs::path& candidate : candidates) {
            if (lower_ascii(candidate.filename().string()) == configured) return candidate;
        }
    }
    for (const fs::path& candidate : candidates) {
        if (fs::file_size(candidate) > kLegacyLimit) return Refusal{candidate, kTooLarge};
    }
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        if (!files_equal(candidates.front(), candidates[i])) {
            return Refusal{candidates[i], kAmbiguous};
        }
    }
    return candidates.front();
}

bool all_zero(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string buffer(65536, '\0');
    std::uintmax_t seen = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (std::any_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got),
                        [](char c) { return c != '\0'; })) {
            return false;
        }
        seen += got;
    }
    return seen == kEmptyDictionarySize;
}

void write_legacy_marker(Files& files, const fs::path& marker, const fs::path& legacy) {
    const std::string text = legacy.filename().string() + "\n";
    (void)files.publish(
        marker, [&text](int fd) { write_all(fd, text); }, false);
}

// Merges staged legacy entries into the staged base and checks the saved file.
void merge_staged(const fs::path& staged_legacy, const fs::path& staged_result) {
    using input_engine::PinyinMergeStatus;
    switch (input_engine::merge_pinyin_user_dictionary(staged_legacy, staged_result)) {
        case PinyinMergeStatus::merged:
            return;
        case PinyinMergeStatus::cannot_open:
            require(false, "legacy dictionary cannot be opened; originals preserved");
            return;
        case PinyinMergeStatus::merge_failed:
            require(false, "legacy dictionary merge failed; originals preserved");
            return;
        case PinyinMergeStatus::reread_failed:
            require(false, "legacy dictionary reread failed");
            return;
        case PinyinMergeStatus::verification_failed:
            require(false, "legacy dictionary verification failed");
            return;
    }
}

}  // namespace

std::string configured_legacy_name(const Storage::PreferenceSnapshot& preferences) {
    const Storage::IniValue* value = preferences.find(kConfiguredNameKey);
    if (value == nullptr || value->list || value->parts.size() != 1) return {};
    const auto variant = Storage::IniVariant::from_value_part(value->parts.front(), true);
    if (!variant || !variant->scalar) return {};
    std::string name = Storage::encode_utf8(variant->text);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    return lower_ascii(std::move(name));
}

void legacy_pinyin(Files& files, const fs::path& data_root, const fs::path& installed) {
    const fs::path dictionary_dir = data_root / "dict";
    const fs::path target =
        data_root / Dictionaries::kEngineDictionaryFolder / Dictionaries::kPinyinUserFile;
    const fs::path marker = dictionary_dir / kMarkerName;
    const fs::file_status target_status = fs::symlink_status(target);
    if (fs::is_regular_file(target_status) || fs::exists(marker)) return;

    const std::vector<fs::path> candidates = legacy_candidates(dictionary_dir);
    if (candidates.empty()) return;

    const Storage::Unix::IniSnapshot config(
        (data_root / "config" / "Tesselink-config.ini").string(), true,
        Storage::IniUtf8Mode::replace);
    auto selection = select_legacy(candidates, configured_legacy_name(config));
    if (auto* chosen = std::get_if<fs::path>(&selection)) {
        if (fs::file_size(*chosen) > kLegacyLimit) {
            selection = Refusal{*chosen, kPathOrSize};
        } else if (fs::exists(target_status)) {
            selection = Refusal{target, kPathOrSize};
        }
    }
    if (const auto* refusal = std::get_if<Refusal>(&selection)) {
        files.report("Native Host: legacy pinyin dictionary not merged: " + refusal->file.string() +
                     " (" + refusal->cause + ")");
        return;
    }
    const fs::path legacy = std::get<fs::path>(selection);

    const fs::path staging = files.make_private_directory(dictionary_dir / kStagingPattern);
    require(!staging.empty(), "legacy dictionary staging failed");
    struct Cleanup {
        Files& files;
        fs::path path;
        ~Cleanup() {
            files.before_change();
            remove_tree_quietly(path);
        }
    } cleanup{files, staging};

    const fs::path staged_legacy = staging / "legacy.lexon";
    const fs::path staged_result = staging / Dictionaries::kPinyinUserFile;
    (void)files.copy_file_atomic(legacy, staged_legacy, false);
    if (fs::file_size(staged_legacy) == kEmptyDictionarySize && all_zero(staged_legacy)) {
        write_legacy_marker(files, marker, legacy);
        return;
    }
    (void)files.copy_file_atomic(installed / Dictionaries::kPinyinUserFile, staged_result, false);

    merge_staged(staged_legacy, staged_result);
    if (files.copy_file_atomic(staged_result, target, true)) {
        write_legacy_marker(files, marker, legacy);
    } else {
        require(fs::is_regular_file(fs::symlink_status(target)),
                "legacy dictionary target is not a regular file");
    }
}

}  // namespace Tesselink::Linux::UserData
