// The owner's sweep: a little every tick, it lets go of what nobody holds
// any more and removes generation directories that it can prove are its own
// and unused, or left by an earlier run whose process is gone.

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "dictionary/dictionary_file_primitives.h"
#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/owner_storage.h"
#include "dictionary/owner_storage_members.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Directory entries the orphan walk takes per call.
constexpr int kWalkEntriesPerSweep = 16;
constexpr std::uint64_t kMaxCreatorPid = 2'147'483'647;
// A staging writes its record within its request's lifetime (at most three
// minutes) and a restore within minutes; a directory of another run left
// without one and unwritten for this long belongs to a staging that died,
// when its epoch has no record that proves as much at once.
constexpr std::int64_t kUnrecordedAbandonedSeconds = 600;
// A generation holds at most six dictionaries and their folders.
constexpr int kMaxUnrecordedEntries = 64;

enum class Creator { alive, gone, unknown };

// Whether the process that wrote a record still runs: the same pid with
// the same start time is it; another start time means the pid was reused.
Creator creator_of(std::uint64_t pid, const std::string& recorded_start) {
    const std::string start = UserDictionary::process_start_time(static_cast<int>(pid));
    if (start == recorded_start) return Creator::alive;
    if (!start.empty()) return Creator::gone;
    const int fd = UserDictionary::open_process_fd(static_cast<int>(pid));
    if (fd < 0) return errno == ESRCH ? Creator::gone : Creator::unknown;
    const int exited = UserDictionary::process_fd_exited(fd);
    ::close(fd);
    return exited == 1 ? Creator::gone : Creator::unknown;
}

// A record's "creator_pid", a JSON integer; 0 for a negative one.
std::uint64_t recorded_pid(const json& pid) {
    if (pid.is_number_unsigned()) return pid.get<std::uint64_t>();
    return pid.get<std::int64_t>() < 0 ? 0 : pid.get<std::uint64_t>();
}

// "dictionaries" of a generation record: 1 to 6 objects of distinct types,
// each at its type's own relative path.
bool lists_staged_copies(const json& dictionaries) {
    if (!dictionaries.is_array() || dictionaries.empty() ||
        dictionaries.size() > UserDictionary::user_dictionary_types.size()) {
        return false;
    }
    std::vector<std::int64_t> seen;
    for (const json& element : dictionaries) {
        if (!element.is_object()) return false;
        const auto type = UserDictionary::integer_member(element, "type", 0);
        const UserDictionary::UserDictionaryTypeInfo* row =
            type ? UserDictionary::find_user_dictionary_type(*type) : nullptr;
        if (!row || std::find(seen.begin(), seen.end(), *type) != seen.end()) return false;
        seen.push_back(*type);
        const auto path = element.find("path");
        if (path == element.end() || !path->is_string() ||
            path->get_ref<const std::string&>() != row->relative_path) {
            return false;
        }
    }
    return true;
}

}  // namespace

void NativeUserDictionaryOwner::State::sweep_storage() {
    if (!disk_is_current()) return;

    std::vector<std::shared_ptr<const NativeUserDictionaryWork>> released;
    {
        std::lock_guard lock(mutex);
        std::erase_if(retired_works, [&](auto& work) {
            if (work.use_count() != 1) return false;
            released.push_back(std::move(work));
            return true;
        });
    }
    if (!released.empty()) {
        // A large apply's request and texts go with its works.
        released.clear();
        give_back_freed_memory();
    }
    std::erase_if(staged_pins, [](const auto& pin) { return pin.use_count() == 1; });
    prune_tracked_receipts();
    if (lane_failed) return;

    for (auto it = tracked_generations.begin(); it != tracked_generations.end();) {
        const TrackedGeneration& tracked = it->second;
        const bool needed = !tracked.work.expired() || (tracked.pin && tracked.pin->load()) ||
                            mappings_use_directory(tracked.directory);
        if (!needed && UserDictionary::same_file(tracked.directory, tracked.stamp) &&
            path_is_within(user_root, tracked.directory)) {
            change_ahead();
            std::error_code error;
            fs::remove_all(tracked.directory, error);
            if (!error) {
                it = tracked_generations.erase(it);
                continue;
            }
        }
        ++it;
    }

    if (sweep_done || !settled.load()) return;
    if (!sweep_cursor) {
        std::error_code error;
        fs::recursive_directory_iterator walk(generations_dir, error);
        if (error) {
            sweep_done = true;
            return;
        }
        sweep_cursor = std::move(walk);
    }
    fs::recursive_directory_iterator& walk = *sweep_cursor;
    for (int taken = 0; walk != fs::recursive_directory_iterator() && taken < kWalkEntriesPerSweep;
         ++taken) {
        const fs::path path = walk->path();
        const int depth = walk.depth();
        const FileCapture::Stamp stamp = UserDictionary::lstat_stamp(path);
        const bool directory = stamp.exists && !stamp.error && S_ISDIR(stamp.mode);
        const bool descend =
            directory && depth == 0 &&
            UserDictionary::is_safe_token(path.filename().native(), UserDictionary::kMaxEpochBytes);
        const bool abandoned = descend && epoch_abandoned(path);
        if (!descend || abandoned) walk.disable_recursion_pending();
        std::error_code error;
        walk.increment(error);
        if (error) {
            sweep_cursor.reset();
            sweep_done = true;
            return;
        }
        if (abandoned) remove_abandoned_epoch(path, stamp);
        if (depth == 1 && directory) consider_orphan(path, stamp);
    }
    if (walk == fs::recursive_directory_iterator()) {
        sweep_cursor.reset();
        sweep_done = true;
    }
}

void NativeUserDictionaryOwner::State::consider_orphan(const fs::path& directory,
                                                       const FileCapture::Stamp& seen) {
    try {
        if (tracked_generations.contains(directory.native()) || mappings_use_directory(directory)) {
            return;
        }
        const FileCapture::Stamp record_stamp =
            UserDictionary::lstat_stamp(directory / UserDictionary::kGenerationRecordFile);
        if (!record_stamp.exists && !record_stamp.error) {
            consider_unrecorded(directory, seen);
            return;
        }
        const UserDictionary::PrivateCapture file = UserDictionary::capture_private_file(
            user_root, directory / UserDictionary::kGenerationRecordFile,
            UserDictionary::kMaxMappingFileBytes);
        if (!file.ok) return;
        const json record = UserDictionary::parse_without_exceptions(file.content);
        if (!UserDictionary::record_header_matches(record, UserDictionary::kGenerationKind,
                                                   user_root) ||
            UserDictionary::json_string_member(record, "nonce") != directory.filename().native() ||
            UserDictionary::json_string_member(record, "engine_epoch") !=
                directory.parent_path().filename().native()) {
            return;
        }
        const auto pid = record.find("creator_pid");
        const std::string start =
            UserDictionary::json_string_member(record, "creator_process_start");
        const auto dictionaries = record.find("dictionaries");
        if (pid == record.end() || !pid->is_number_integer() || start.empty() ||
            dictionaries == record.end() || !dictionaries->is_array()) {
            return;
        }
        const std::uint64_t creator = recorded_pid(*pid);
        if (creator < 1 || creator > kMaxCreatorPid) return;
        if (creator_of(creator, start) != Creator::gone) return;
        if (!lists_staged_copies(*dictionaries)) return;
        if (!UserDictionary::same_file(directory, seen) || !path_is_within(user_root, directory) ||
            mappings_use_directory(directory)) {
            return;
        }
        change_ahead();
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    } catch (const UserDictionary::OwnerStorageMemberError&) {
    } catch (const json::exception&) {
    } catch (const fs::filesystem_error&) {
    }
}

bool NativeUserDictionaryOwner::State::epoch_creator_gone(const fs::path& epoch) {
    try {
        const UserDictionary::PrivateCapture file = UserDictionary::capture_private_file(
            user_root, epoch / UserDictionary::kEpochRecordFile,
            UserDictionary::kMaxMappingFileBytes);
        if (!file.ok) return false;
        const json record = UserDictionary::parse_without_exceptions(file.content);
        if (!UserDictionary::record_header_matches(record, UserDictionary::kEpochKind, user_root) ||
            UserDictionary::json_string_member(record, "engine_epoch") !=
                epoch.filename().native()) {
            return false;
        }
        const auto pid = record.find("creator_pid");
        const std::string start =
            UserDictionary::json_string_member(record, "creator_process_start");
        if (pid == record.end() || !pid->is_number_integer() || start.empty()) return false;
        const std::uint64_t creator = recorded_pid(*pid);
        return creator >= 1 && creator <= kMaxCreatorPid &&
               creator_of(creator, start) == Creator::gone;
    } catch (const UserDictionary::OwnerStorageMemberError&) {
    } catch (const json::exception&) {
    } catch (const fs::filesystem_error&) {
    }
    return false;
}

bool NativeUserDictionaryOwner::State::epoch_abandoned(const fs::path& epoch) {
    if (epoch.filename().native() == engine_epoch) return false;
    std::error_code error;
    int entries = 0;
    for (fs::directory_iterator it(epoch, error), end; !error && it != end; it.increment(error)) {
        if (++entries > 1 || it->path().filename() != UserDictionary::kEpochRecordFile) {
            return false;
        }
    }
    return !error && entries == 1 && epoch_creator_gone(epoch);
}

void NativeUserDictionaryOwner::State::remove_abandoned_epoch(const fs::path& epoch,
                                                              const FileCapture::Stamp& seen) {
    try {
        if (!UserDictionary::same_file(epoch, seen) || !path_is_within(user_root, epoch) ||
            mappings_use_directory(epoch)) {
            return;
        }
    } catch (const fs::filesystem_error&) {
        return;
    }
    change_ahead();
    const fs::path record = epoch / UserDictionary::kEpochRecordFile;
    if (::unlink(record.c_str()) == 0) (void)::rmdir(epoch.c_str());
}

void NativeUserDictionaryOwner::State::consider_unrecorded(const fs::path& directory,
                                                           const FileCapture::Stamp& seen) {
    // This run's own directories are tracked, or still being staged.
    if (directory.parent_path().filename().native() == engine_epoch) return;
    // The run that made it is provably gone: nobody can finish it.
    if (epoch_creator_gone(directory.parent_path())) {
        remove_unrecorded(directory, seen);
        return;
    }
    std::int64_t newest = seen.mtime_sec;
    int entries = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(directory, error), end; !error && walk != end;
         walk.increment(error)) {
        if (++entries > kMaxUnrecordedEntries) return;
        const FileCapture::Stamp stamp = UserDictionary::lstat_stamp(walk->path());
        if (!stamp.exists || stamp.error) return;
        if (S_ISLNK(stamp.mode)) walk.disable_recursion_pending();
        newest = std::max(newest, stamp.mtime_sec);
    }
    if (error) return;
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        now.tv_sec - newest < kUnrecordedAbandonedSeconds)
        return;
    remove_unrecorded(directory, seen);
}

void NativeUserDictionaryOwner::State::remove_unrecorded(const fs::path& directory,
                                                         const FileCapture::Stamp& seen) {
    if (!UserDictionary::same_file(directory, seen) || !path_is_within(user_root, directory) ||
        mappings_use_directory(directory) ||
        UserDictionary::lstat_stamp(directory / UserDictionary::kGenerationRecordFile).exists)
        return;
    change_ahead();
    std::error_code ignored;
    fs::remove_all(directory, ignored);
}

}  // namespace Tesselink::Linux
