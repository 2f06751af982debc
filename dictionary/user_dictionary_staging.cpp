#include "dictionary/user_dictionary_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <string_view>
#include <system_error>

#include "common/file_capture.h"
#include "common/unique_fd.h"
#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/private_stage_validation.h"
#include "dictionary/staged_dictionary_edits.h"
#include "dictionary/synced_text.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::Linux::UserDictionary {

namespace fs = std::filesystem;
using DictionaryStorage::open_retrying;
using DictionaryStorage::sync_directory;

namespace {

constexpr std::size_t kCopyBlock = 65'536;
constexpr std::string_view kEngineFolderPrefix = "dict/Engine/";
constexpr std::string_view kDictFolderPrefix = "dict/";
// Where an installation keeps its empty user dictionaries, in the order looked at.
constexpr std::array<std::string_view, 3> kSeedFolders = {"dict", "Tesselink/dict",
                                                          "Tesselink/Dict"};

std::string seed_name(std::string_view relative_path) {
    if (relative_path.starts_with(kEngineFolderPrefix)) {
        return fs::path(relative_path).filename().string();
    }
    return std::string(relative_path.substr(kDictFolderPrefix.size()));
}

// The first installed empty dictionary of this type, or an empty path.
fs::path find_seed(const fs::path& install_dir, const UserDictionaryTypeInfo& row) {
    if (install_dir.empty() || !install_dir.is_absolute()) {
        return {};
    }
    const std::string name = seed_name(row.relative_path);
    for (std::string_view folder : kSeedFolders) {
        const fs::path candidate = install_dir / folder / name;
        const FileCapture::Stamp stamp = FileCapture::stamp_of(candidate);
        if (stamp.exists && !stamp.error && S_ISREG(stamp.mode) &&
            within_root(install_dir, candidate)) {
            return candidate;
        }
    }
    return {};
}

bool write_all(int fd, const char* data, std::size_t size, const KeepGoing& keep_going) {
    while (size > 0) {
        if (!asks(keep_going)) {
            return false;
        }
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool flush_staged_file(const fs::path& stage_dir, const fs::path& target,
                       const KeepGoing& keep_going) {
    {
        const UniqueFd fd(open_retrying(target, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        // A mode already right stays untouched, so the file keeps the stamp
        // its read-back saw.
        if (!fd.valid() || ::fstat(fd.get(), &status) != 0 ||
            ((status.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) ||
            ::fsync(fd.get()) != 0) {
            return false;
        }
    }
    if (!asks(keep_going)) {
        return false;
    }
    for (fs::path directory = target.parent_path(); directory != stage_dir;
         directory = directory.parent_path()) {
        if (directory.empty() || !within_root(stage_dir, directory) || !sync_directory(directory)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ensure_directory_within(const fs::path& root, const fs::path& directory) {
    if (root.empty() || !root.is_absolute() || !within_root(root, directory)) {
        return false;
    }
    std::error_code error;
    fs::create_directories(directory, error);
    if (error || !within_root(root, directory)) {
        return false;
    }
    const fs::file_status status = fs::symlink_status(directory, error);
    return !error && fs::is_directory(status);
}

bool stable_copy(const fs::path& source, const fs::path& target, const KeepGoing& keep_going,
                 std::uint64_t& budget) {
    const UniqueFd in(open_retrying(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat first {};
    if (!in.valid() || ::fstat(in.get(), &first) != 0 || !S_ISREG(first.st_mode) ||
        budget > kMaxStagedBytes ||
        static_cast<std::uint64_t>(first.st_size) > kMaxStagedBytes - budget) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(first.st_size);
    const UniqueFd out(
        open_retrying(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        return false;
    }
    std::vector<char> buffer(kCopyBlock);
    std::uint64_t copied = 0;
    while (asks(keep_going)) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        copied += static_cast<std::uint64_t>(got);
        if (copied > size ||
            !write_all(out.get(), buffer.data(), static_cast<std::size_t>(got), keep_going)) {
            return false;
        }
    }
    struct stat again {};
    const FileCapture::Stamp stamp = FileCapture::Stamp::from_stat(first);
    if (!asks(keep_going) || copied != size || ::fstat(in.get(), &again) != 0 ||
        FileCapture::Stamp::from_stat(again) != stamp || FileCapture::stamp_of(source) != stamp ||
        ::fsync(out.get()) != 0) {
        return false;
    }
    budget += copied;
    return true;
}

StagingOutcome fail_staging(StagingOutcome& outcome, std::string code) {
    outcome.ok = false;
    outcome.error = std::move(code);
    outcome.prepared.reset();
    return std::move(outcome);
}

StagingOutcome stage_request(const fs::path& install_dir, const fs::path& user_root,
                             const fs::path& requested_stage,
                             const std::vector<UserDictionaryFile>& actual_mapping,
                             const std::vector<OwnerEntry>& entries, const KeepGoing& keep_going,
                             bool clear_pinyin) {
    StagingOutcome outcome;
    // One spelling of the stage, so that the walk up from a staged file stops at it.
    fs::path stage_dir = requested_stage.lexically_normal();
    if (!stage_dir.has_filename() && stage_dir.has_parent_path() &&
        stage_dir != stage_dir.root_path()) {
        stage_dir = stage_dir.parent_path();
    }
    if (!asks(keep_going) || !install_dir.is_absolute() || !user_root.is_absolute() ||
        !stage_dir.is_absolute() || !within_root(user_root, stage_dir)) {
        return fail_staging(outcome, "INVALID_OWNER_STAGE");
    }

    std::map<std::int32_t, fs::path> mapped;
    for (const auto& file : actual_mapping) {
        if (find_user_dictionary_type(file.type) == nullptr ||
            !mapped.emplace(file.type, file.path).second ||
            !(within_root(user_root, file.path) || within_root(install_dir, file.path))) {
            return fail_staging(outcome, "INVALID_ACTUAL_MAPPING");
        }
    }

    std::map<std::int32_t, EntryMap> incoming;
    if (!clear_pinyin) {
        for (const auto& entry : entries) {
            const UserDictionaryTypeInfo* row = find_user_dictionary_type(entry.type);
            EntryMap parsed;
            std::string ignored;
            if (row == nullptr || entry.name != row->snapshot_name ||
                incoming.contains(entry.type) ||
                !parse_synced_text(entry.text.size(), entry.text.data(), entry.type, parsed,
                                   ignored)) {
                return fail_staging(outcome, "INVALID_INCOMING_ENTRY");
            }
            incoming.emplace(entry.type, std::move(parsed));
        }
    } else if (!entries.empty() || !mapped.contains(kPinyinType)) {
        return fail_staging(outcome, "PINYIN_USER_DICTIONARY_NOT_MAPPED");
    }

    if (!ensure_directory_within(user_root, stage_dir) || ::chmod(stage_dir.c_str(), 0700) != 0) {
        return fail_staging(outcome, "STAGE_UNAVAILABLE");
    }
    std::uint64_t budget = 0;

    for (const auto& row : user_dictionary_types) {
        if (!asks(keep_going)) {
            return fail_staging(outcome, "OWNER_RETIRED");
        }
        const auto given = incoming.find(row.type);
        const bool has_entries = given != incoming.end();
        fs::path source;
        bool seeded = false;
        if (auto it = mapped.find(row.type); it != mapped.end()) {
            const FileCapture::Stamp stamp = FileCapture::stamp_of(it->second);
            if (stamp.error) {
                return fail_staging(outcome, "MAPPED_METADATA_FAILED");
            }
            if (!stamp.exists) {
                return fail_staging(outcome, "ACTUAL_MAPPING_MISSING");
            }
            source = it->second;
        } else if (has_entries) {
            source = user_root / row.relative_path;
            const FileCapture::Stamp stamp = FileCapture::stamp_of(source);
            if (stamp.error) {
                return fail_staging(outcome, "MAPPED_METADATA_FAILED");
            }
            seeded = !stamp.exists;
        } else {
            continue;
        }

        const fs::path target = stage_dir / row.relative_path;
        if (!ensure_directory_within(user_root, target.parent_path())) {
            return fail_staging(outcome, "STAGE_UNAVAILABLE");
        }
        if (!seeded) {
            if (!stable_copy(source, target, keep_going, budget)) {
                return fail_staging(outcome, "STABLE_COPY_FAILED");
            }
        } else if (row.type == kWubiType) {
            if (!ZY_W::ZYDictFileMgr::BuildWubiUserDict(target.string())) {
                return fail_staging(outcome, "WUBI_STAGE_FAILED");
            }
        } else {
            const fs::path seed = find_seed(install_dir, row);
            if (seed.empty() || !stable_copy(seed, target, keep_going, budget)) {
                return fail_staging(outcome, "STABLE_COPY_FAILED");
            }
        }

        EntryMap exported;
        FileCapture::Stamp read_as;
        if (clear_pinyin && row.type == kPinyinType) {
            bool cleared = false;
            {
                auto manager = std::make_unique<ZY_W::ZYDictFileMgr>();
                cleared = asks(keep_going) &&
                          open_dictionary_file(*manager, target.string(), kPinyinType, true) &&
                          manager->ClearDict() && manager->SaveDict(target.string());
                close_dictionary_file(std::move(manager));
            }
            PinyinDictionaryImage image;
            if (!cleared || !export_pinyin_dictionary(target, image, keep_going, &read_as) ||
                !image.lines.empty()) {
                return fail_staging(outcome, "PINYIN_CLEAR_VERIFICATION_FAILED");
            }
            outcome.results.push_back({row.type, 0, 0, {}});
        } else if (!has_entries) {
            if (!export_dictionary_file(target, row, exported, keep_going, &read_as)) {
                return fail_staging(outcome, "INCOMPLETE_NATIVE_EXPORT");
            }
        } else {
            std::int32_t count = 0;
            std::string detail;
            if (!apply_staged_entries(target, row, seeded && row.type != kWubiType,
                                      std::move(given->second), exported, count, keep_going, detail,
                                      &read_as)) {
                outcome.results.push_back({row.type, 3, count, detail});
                return fail_staging(outcome, "NATIVE_MERGE_OR_VERIFICATION_FAILED:type=" +
                                                 std::to_string(row.type) + ":" + detail);
            }
            outcome.results.push_back({row.type, count == 0 ? 1 : 0, count, {}});
        }

        if (!flush_staged_file(stage_dir, target, keep_going)) {
            return fail_staging(outcome, "STAGE_FLUSH_FAILED");
        }
        outcome.staged_files.push_back({row.type, target});
        if (!exported.empty()) {
            outcome.exports.push_back({row.type, std::string(row.snapshot_name),
                                       format_synced_text(exported, row.plain_entries != 0)});
        }
        outcome.read_backs.push_back(staged_read_back(
            row.type, read_as, exported.empty() ? nullptr : &outcome.exports.back().text));
    }

    if (outcome.results.size() != incoming.size() + (clear_pinyin ? 1 : 0)) {
        return fail_staging(outcome, "INCOMPLETE_APPLY_RESULTS");
    }
    if (!asks(keep_going) || !sync_directory(stage_dir)) {
        return fail_staging(outcome, "STAGE_FLUSH_FAILED");
    }
    std::string detail;
    auto prepared = validate_private_stage(stage_dir, outcome.staged_files, outcome.exports,
                                           keep_going, detail, outcome.read_backs);
    if (!prepared) {
        return fail_staging(outcome, "PREPARATION_TICKET_FAILED:" + detail);
    }
    for (const auto& file : prepared->dictionaries) {
        // Null when the engine would refuse the file; then it reads it itself and says so.
        if (file.type == static_cast<std::uint32_t>(kPinyinType))
            prepared->learned_words = ZY_W::ZYEngineMgr::LoadLearnedWords(file.path);
    }
    if (clear_pinyin) {
        outcome.exports.clear();
    }
    outcome.ok = true;
    outcome.error = detail;
    outcome.prepared = std::move(prepared);
    return outcome;
}

}  // namespace Tesselink::Linux::UserDictionary
