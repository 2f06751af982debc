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

#include "common/ini_document.h"
#include "common/ini_variant.h"
#include "common/preference_snapshot.h"
#include "common/utf8.h"
#include "platform/zyengine/zy_engine.h"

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
constexpr std::int32_t kPinyinUserType = 0x2000001;
constexpr int kChunk = 256;

constexpr char kTooLarge[] = "legacy dictionary exceeds migration limit";
constexpr char kAmbiguous[] = "ambiguous legacy dictionary versions; originals preserved";
constexpr char kPathOrSize[] = "legacy dictionary path or size invalid";

using Pair = std::pair<std::string, std::string>;
// Entry identity (the two texts) to the value the merge keeps for it.
using EntrySet = std::map<Pair, std::uint32_t>;

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::uint32_t value_of(const ZY_W::ZYDictItem& item) {
    return static_cast<std::uint32_t>(item.frequency);
}

// A merge that cannot go ahead without guessing which file the user meant.
struct Refusal {
    fs::path file;
    const char* cause;
};

// Reads every entry of the open dictionary in chunks; false on a negative sum
// or a chunk that is empty or larger than what was still expected.
template <typename Visit>
bool read_entries(const ZY_W::ZYDictFileMgr& manager, Visit&& visit) {
    const int sum = manager.GetItemSum();
    if (sum < 0) return false;
    int received = 0;
    while (received < sum) {
        const int expected = sum - received;
        const std::vector<ZY_W::ZYDictItem> chunk =
            manager.GetItemData(received, std::min(kChunk, expected));
        if (chunk.empty() || chunk.size() > static_cast<std::size_t>(expected)) return false;
        for (const auto& item : chunk) {
            if (!visit(item)) return false;
        }
        received += static_cast<int>(chunk.size());
    }
    return true;
}

// The two engine managers of one merge. Whatever way the merge ends, both get
// Terminate (legacy first) unless the normal end already did it.
class Managers {
public:
    Managers()
        : legacy_(std::make_unique<ZY_W::ZYDictFileMgr>()),
          result_(std::make_unique<ZY_W::ZYDictFileMgr>()) {}
    ~Managers() {
        if (!terminated_) {
            legacy_->Terminate();
            result_->Terminate();
        }
        result_.reset();
        legacy_.reset();
    }
    Managers(const Managers&) = delete;
    Managers& operator=(const Managers&) = delete;

    ZY_W::ZYDictFileMgr& legacy() { return *legacy_; }
    ZY_W::ZYDictFileMgr& result() { return *result_; }

    void close_both() {
        result_->CloseDict();
        legacy_->CloseDict();
    }
    void terminate() {
        legacy_->Terminate();
        result_->Terminate();
        terminated_ = true;
    }

private:
    std::unique_ptr<ZY_W::ZYDictFileMgr> legacy_;
    std::unique_ptr<ZY_W::ZYDictFileMgr> result_;
    bool terminated_ = false;
};

ZY_W::ZYDictFileInfo info_of(const fs::path& path, bool first_open_of_base) {
    ZY_W::ZYDictFileInfo info;
    info.path = path.string();
    info.type = kPinyinUserType;
    info.writable = first_open_of_base ? 1 : 0;
    return info;
}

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
void merge_staged(const fs::path& staged_legacy, const fs::path& staged_result,
                  Managers& managers) {
    ZY_W::ZYDictFileMgr& a = managers.legacy();
    ZY_W::ZYDictFileMgr& b = managers.result();
    require(a.Initialize() && a.OpenDict(info_of(staged_legacy, false)) && b.Initialize() &&
                b.OpenDict(info_of(staged_result, true)),
            "legacy dictionary cannot be opened; originals preserved");

    constexpr char kMergeFailed[] = "legacy dictionary merge failed; originals preserved";
    EntrySet merged;
    require(
        read_entries(
            b,
            [&](const ZY_W::ZYDictItem& item) {
                auto [it, fresh] = merged.try_emplace(Pair{item.phrase, item.code}, value_of(item));
                if (!fresh) it->second = std::max(it->second, value_of(item));
                return true;
            }),
        kMergeFailed);
    require(
        read_entries(
            a,
            [&](const ZY_W::ZYDictItem& item) {
                auto [it, fresh] = merged.try_emplace(Pair{item.phrase, item.code}, value_of(item));
                if (fresh) return b.InsertItem(item);
                if (value_of(item) <= it->second) return true;
                // The user learned this entry further than the base holds it:
                // keep the larger value rather than the base's.
                it->second = value_of(item);
                ZY_W::ZYDictItem stronger = item;
                return b.DeleteItem(stronger) && b.InsertItem(stronger);
            }),
        kMergeFailed);
    require(b.SaveDict(staged_result.string()), kMergeFailed);

    b.CloseDict();
    require(b.OpenDict(info_of(staged_result, false)), "legacy dictionary reread failed");
    EntrySet reread;
    constexpr char kVerification[] = "legacy dictionary verification failed";
    require(
        read_entries(
            b,
            [&](const ZY_W::ZYDictItem& item) {
                auto [it, fresh] = reread.try_emplace(Pair{item.phrase, item.code}, value_of(item));
                if (!fresh) it->second = std::max(it->second, value_of(item));
                return true;
            }),
        kVerification);
    require(reread.size() == merged.size(), kVerification);
    for (auto want = merged.begin(), got = reread.begin(); want != merged.end(); ++want, ++got) {
        require(want->first == got->first && got->second >= want->second, kVerification);
    }
    managers.close_both();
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
    const fs::path target = dictionary_dir / "Engine" / "pyuser.lexon";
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
    const fs::path staged_result = staging / "pyuser.lexon";
    (void)files.copy_file_atomic(legacy, staged_legacy, false);
    if (fs::file_size(staged_legacy) == kEmptyDictionarySize && all_zero(staged_legacy)) {
        write_legacy_marker(files, marker, legacy);
        return;
    }
    (void)files.copy_file_atomic(installed / "pyuser.lexon", staged_result, false);

    Managers managers;
    merge_staged(staged_legacy, staged_result, managers);
    if (files.copy_file_atomic(staged_result, target, true)) {
        write_legacy_marker(files, marker, legacy);
    } else {
        require(fs::is_regular_file(fs::symlink_status(target)),
                "legacy dictionary target is not a regular file");
    }
    managers.terminate();
}

}  // namespace Tesselink::Linux::UserData
