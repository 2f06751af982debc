// Where the owner stands when the host starts: its data root and lane, and
// which user dictionary files the engine should use, the last good mapping
// restored into a fresh generation when it lies in one.

#include <limits>
#include <system_error>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/owner_storage.h"
#include "dictionary/user_dictionary_staging.h"

namespace Tesselink::Linux {

namespace fs = std::filesystem;
using UserDictionary::lexically_within;

namespace {

constexpr const char* kInvalidOwnerRoot = "invalid_owner_root";
constexpr const char* kOwnerStorageUnavailable = "owner_storage_unavailable";
constexpr const char* kCanonicalMapping = "canonical_mapping";
constexpr const char* kRestoringLastGood = "restoring_last_good";
constexpr const char* kInvalidLastGoodFiles = "invalid_last_good_files";
constexpr const char* kLegacyMapping = "legacy_mapping";
constexpr const char* kInvalidMappingManifest = "invalid_mapping_manifest";

}  // namespace

void NativeUserDictionaryOwner::State::initialize() {
    user_root = UserDictionary::private_directory(configured_root);
    std::error_code error;
    install_dir = fs::canonical(install_dir, error);
    if (error) install_dir.clear();
    if (user_root.empty() || install_dir.empty() ||
        !UserDictionary::is_safe_token(engine_epoch, UserDictionary::kMaxEpochBytes)) {
        status.exchange(kInvalidOwnerRoot);
        alive->store(false);
        return;
    }

    owner_dir = user_root / kOwnerLaneDirectory;
    generations_dir = owner_dir / UserDictionary::kGenerationsDirectory;
    change_ahead();
    if (!UserDictionary::ensure_private_directory(user_root, owner_dir) ||
        !UserDictionary::ensure_private_directory(user_root, generations_dir)) {
        status.exchange(kOwnerStorageUnavailable);
        alive->store(false);
        return;
    }
    (void)UserDictionary::remove_dead_lane_temporaries(owner_dir);
    root_stamp = UserDictionary::lstat_stamp(user_root);
    owner_dir_stamp = UserDictionary::lstat_stamp(owner_dir);
    initialized = true;

    const bool mapping_file_exists =
        UserDictionary::lstat_stamp(owner_dir / UserDictionary::kCurrentMappingFile).exists ||
        UserDictionary::lstat_stamp(owner_dir / UserDictionary::kPreviousMappingFile).exists;
    std::vector<UserDictionaryMappingEntry> previous;
    if (read_actual_mapping(UserDictionary::kPreviousMappingFile, previous)) {
        previous_mapping = std::move(previous);
    }
    std::vector<UserDictionaryMappingEntry> current;
    const bool current_valid = read_actual_mapping(UserDictionary::kCurrentMappingFile, current);

    std::vector<std::vector<UserDictionaryMappingEntry>> candidates;
    if (current_valid) {
        candidates.push_back(current);
        if (!previous_mapping.empty() && !UserDictionary::same_mapping(current, previous_mapping)) {
            candidates.push_back(previous_mapping);
        }
    } else if (!previous_mapping.empty()) {
        candidates.push_back(previous_mapping);
    }
    if (candidates.empty()) {
        if (mapping_file_exists) {
            status.exchange(kInvalidMappingManifest);
            lane_failed = true;
        } else {
            status.exchange(kLegacyMapping);
            settled.store(true);
        }
        return;
    }

    for (const auto& candidate : candidates) {
        bool in_generation = false;
        for (const auto& entry : candidate) {
            in_generation = in_generation || lexically_within(entry.path, generations_dir);
        }
        if (!in_generation) {
            current_mapping = candidate;
            status.exchange(kCanonicalMapping);
            settled.store(true);
            return;
        }
        if (restore_candidate(candidate)) return;
        // An owner going away stops here rather than start the next one.
        if (!alive->load()) break;
    }
    status.exchange(kInvalidLastGoodFiles);
    lane_failed = true;
}

bool NativeUserDictionaryOwner::State::restore_candidate(
    const std::vector<UserDictionaryMappingEntry>& candidate) {
    (void)record_epoch();
    const std::string nonce = UserDictionary::random_token();
    if (nonce.empty()) return false;
    const fs::path directory = generations_dir / engine_epoch / nonce;
    change_ahead();
    if (!UserDictionary::ensure_private_directory(user_root, directory)) return false;
    TrackedGeneration& tracked = tracked_generations[directory.native()];
    tracked = {directory,
               UserDictionary::lstat_stamp(directory),
               {},
               std::make_shared<std::atomic<bool>>(false)};

    // A restore that did not finish leaves no directory without a record
    // behind: nobody else could ever finish it.
    const auto give_up = [&] {
        const TrackedGeneration made = tracked;
        tracked_generations.erase(directory.native());
        if (UserDictionary::same_file(made.directory, made.stamp) &&
            lexically_within(made.directory, generations_dir)) {
            change_ahead();
            std::error_code ignored;
            fs::remove_all(made.directory, ignored);
        }
        return false;
    };

    std::vector<UserDictionary::UserDictionaryFile> files;
    for (const auto& entry : candidate) {
        files.push_back({static_cast<std::int32_t>(entry.type), entry.path});
    }
    // Asked before every line of a dictionary: the disk check is paced.
    const auto keep_going = paced_disk_current();
    change_ahead();
    UserDictionary::StagingOutcome outcome = UserDictionary::stage_request(
        install_dir, user_root, directory, files, {}, keep_going, false);
    if (!outcome.ok || !outcome.prepared || !outcome.prepared->resources ||
        outcome.prepared->is_cancelled() || outcome.staged_files.size() != candidate.size()) {
        return give_up();
    }
    for (const auto& entry : candidate) {
        bool staged = false;
        for (const auto& file : outcome.staged_files) {
            staged = staged || file.type == static_cast<std::int32_t>(entry.type);
        }
        if (!staged) return give_up();
    }
    staged_pins.push_back(outcome.prepared);

    auto record = std::make_shared<UserDictionary::RequestRecord>();
    record->user_root = user_root;
    record->owner_dir = owner_dir;
    record->request_nonce = nonce;
    record->internal = true;
    record->root_stamp = root_stamp;
    record->owner_dir_stamp = owner_dir_stamp;
    record->request = std::make_shared<UserDictionary::OwnerRequest>();
    record->expires_monotonic = std::chrono::steady_clock::time_point::max();
    record->expires_wall_ms = std::numeric_limits<std::int64_t>::max();
    const std::shared_ptr<NativeUserDictionaryWork> work =
        make_work(record, NativeUserDictionaryWork::Kind::restore_mapping);
    work->outcome = std::move(outcome);
    // Nobody is answered with a restore's texts; they would stay as long as the work.
    std::vector<UserDictionary::OwnerEntry>().swap(work->outcome.exports);
    if (!write_generation_record(directory, nonce, work->outcome.prepared->dictionaries)) {
        return give_up();
    }
    tracked.work = work;
    tracked.pin = work->taken;

    current_mapping = candidate;
    current_request = record;
    status.exchange(kRestoringLastGood);
    publish_work(work);
    return true;
}

}  // namespace Tesselink::Linux
