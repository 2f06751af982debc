// The two steps around the engine's switch to staged files: staging a
// request on the engine's snapshot into a new generation, and settling the
// engine's answer with the actual mapping and the request's receipt.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/owner_file_primitives.h"
#include "dictionary/owner_json.h"
#include "dictionary/owner_storage.h"
#include "dictionary/paced_keep_going.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux {

namespace fs = std::filesystem;
using nlohmann::json;
using Status = NativeUserDictionaryApplyStatus;
using UserDictionary::OwnerAction;

namespace UserDictionary {

// Compares path text without touching the disk, so links are not resolved. With root /u/g, the
// path /u/g/a/f gives "a/f" and is inside, while /u/gx/f gives "../gx/f" and is outside. The root
// itself gives "." and counts as inside; an empty result, as between an absolute and a relative
// path, counts as outside.
bool lexically_within(const fs::path& candidate, const fs::path& root) {
    const fs::path relative = candidate.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

// Gives an empty string for an outcome that may go on to the engine, otherwise the code for the
// failure receipt. A lost lease outranks whatever staging reported, because losing it also stops
// staging and would otherwise show up as a staging error.
std::string staging_failure_code(const StagingOutcome& outcome, bool complete, bool holding) {
    const std::size_t staged = outcome.staged_files.size();
    const bool accepted = outcome.ok && outcome.prepared && outcome.prepared->resources &&
                          !outcome.prepared->is_cancelled() && holding && staged >= 1 &&
                          staged <= user_dictionary_types.size() && complete;
    if (accepted) return {};
    if (!holding) return "OWNER_RETIRED";
    // Can be reached with outcome.ok true: if the snapshot names two types and one file was
    // staged, complete is false and the code is INCOMPLETE_ACTUAL_MAPPING. Staging's own error
    // text goes out only when it passes is_safe_token.
    const std::string fallback = complete ? "PREPARE_FAILED" : "INCOMPLETE_ACTUAL_MAPPING";
    if (outcome.ok) return fallback;
    if (is_safe_token(outcome.error, kMaxOwnerTokenBytes)) return outcome.error;
    return fallback;
}

}  // namespace UserDictionary

namespace {

constexpr const char* kRestoredActualMapping = "restored_actual_mapping";
constexpr const char* kRestoreSdkFailed = "restore_sdk_failed";
constexpr std::string_view kOwnerApplyFailed = "OWNER_APPLY_FAILED";

// A restore answered with applied but with the wrong mapping also comes here; it takes the default
// and reads OWNER_APPLY_FAILED.
std::string_view failure_of(Status status) {
    switch (status) {
        case Status::failed_previous_kept:
            return "SDK_ROLLED_BACK";
        case Status::unavailable:
            return "ENGINE_UNAVAILABLE";
        default:
            return kOwnerApplyFailed;
    }
}

// Both counters must match: revision 7, generation 3 against revision 8, generation 3 is a
// difference even where the mapping entries are equal.
bool same_counters(const NativeUserDictionarySnapshot& a, const NativeUserDictionarySnapshot& b) {
    return a.revision == b.revision && a.generation == b.generation;
}

const std::vector<UserDictionaryMappingEntry>& prepared_files(
    const NativeUserDictionaryWork& work) {
    // The static empty vector gives the returned reference something to refer to when nothing was
    // prepared. Otherwise the reference points into the work, which must outlive it.
    static const std::vector<UserDictionaryMappingEntry> none;
    return work.outcome.prepared ? work.outcome.prepared->dictionaries : none;
}

}  // namespace

// One path below the directory in any of the three mappings is enough. engine_mapping is taken
// from the engine's own snapshots in prepare_files and finish_apply, so a directory the engine
// reported counts as used whatever the other two hold.
bool NativeUserDictionaryOwner::State::mappings_use_directory(const fs::path& directory) const {
    for (const auto* mapping : {&current_mapping, &previous_mapping, &engine_mapping}) {
        for (const auto& entry : *mapping) {
            if (UserDictionary::lexically_within(entry.path, directory)) return true;
        }
    }
    return false;
}

// Only lowers flags, and judges by engine_mapping, so that must be brought up to date first, as
// both prepare_files and finish_apply do. With an old mapping the flag of a generation the engine
// has since moved to could be lowered.
void NativeUserDictionaryOwner::State::clear_pin_flags() {
    for (auto& entry : tracked_generations) {
        TrackedGeneration& tracked = entry.second;
        const bool used = std::any_of(engine_mapping.begin(), engine_mapping.end(), [&](auto& e) {
            return UserDictionary::lexically_within(e.path, tracked.directory);
        });
        if (!used && tracked.pin) tracked.pin->store(false);
    }
}

bool NativeUserDictionaryOwner::State::write_generation_record(
    const fs::path& directory, const std::string& nonce,
    const std::vector<UserDictionaryMappingEntry>& files) {
    const int pid = static_cast<int>(::getpid());
    // The pid is stored with the process's start time because the system reuses pids; the pair
    // still tells the creator from a later process with the same number.
    const json record = {
        {"creator_pid", pid},
        {"creator_process_start", UserDictionary::process_start_time(pid)},
        {"dictionaries", UserDictionary::mapping_to_json(directory, files)},
        {"engine_epoch", engine_epoch},
        {"kind", UserDictionary::kGenerationKind},
        {"nonce", nonce},
        {"schema_version", 1},
        {"user_root", user_root.native()},
    };
    return UserDictionary::publish_private_file(
        user_root, directory / UserDictionary::kGenerationRecordFile,
        UserDictionary::compact_json_text(record), publishing());
}

bool NativeUserDictionaryOwner::State::record_epoch() {
    if (epoch_recorded) return true;
    const fs::path epoch = generations_dir / engine_epoch;
    change_ahead();
    if (!UserDictionary::ensure_private_directory(user_root, epoch)) return false;
    const int pid = static_cast<int>(::getpid());
    const json record = {
        {"creator_pid", pid},
        {"creator_process_start", UserDictionary::process_start_time(pid)},
        {"engine_epoch", engine_epoch},
        {"kind", UserDictionary::kEpochKind},
        {"schema_version", 1},
        {"user_root", user_root.native()},
    };
    // The flag takes the result of the write, so a failed write leaves it false and the next
    // prepare_files tries again, while a successful one is not repeated.
    epoch_recorded = UserDictionary::publish_private_file(
        user_root, epoch / UserDictionary::kEpochRecordFile,
        UserDictionary::compact_json_text(record), publishing());
    return epoch_recorded;
}

// Turns a request and the engine's snapshot into an apply_staged work: stage into a new directory,
// check the result, write the generation record, and publish the work last. Each early return
// lowers preparing, or no later step could tell that this one has ended.
void NativeUserDictionaryOwner::State::prepare_files(
    std::shared_ptr<const NativeUserDictionaryWork> work, NativeUserDictionarySnapshot snapshot) {
    // Takes the mutex itself, so it is called only after the lock scopes below have closed.
    const auto done_preparing = [this] {
        std::lock_guard lock(mutex);
        preparing = false;
    };
    // The engine writes its files on a thread of its own: they are read only once they
    // hold what the snapshot names. A save that failed gives no snapshot to stage from,
    // so the work is offered again at the host's next tick, as when the engine cannot
    // save at once.
    if (work && snapshot.written && !snapshot.written()) {
        std::lock_guard lock(mutex);
        preparing = false;
        // The work is put back only into an empty place: a newer pending work or an unsettled
        // acknowledgement is not overwritten, and a stopped owner gets nothing back.
        if (!pending_work && !pending_acknowledgement && alive->load()) pending_work = work;
        return;
    }
    if (work) {
        std::lock_guard lock(mutex);
        retire_locked(work);
    }
    if (!work || work->owner_alive != alive || !work->record || !snapshot.valid ||
        !work->record->lease_valid() || !alive->load()) {
        done_preparing();
        return;
    }
    const std::shared_ptr<UserDictionary::RequestRecord> record = work->record;
    const std::shared_ptr<const UserDictionary::OwnerRequest> request =
        work->request ? work->request : record->request;
    if (!request) {
        done_preparing();
        return;
    }
    // The snapshot is the newest word on what the engine uses, so it replaces engine_mapping
    // before the flags are judged by it.
    engine_mapping = snapshot.entries;
    clear_pin_flags();

    (void)record_epoch();
    // The nonce names this generation's directory, so two stagings in one epoch do not share
    // files. It is empty when no random bytes could be had, which is refused below before a
    // directory is made.
    const std::string nonce = UserDictionary::random_token();
    const fs::path directory = generations_dir / engine_epoch / nonce;
    if (!nonce.empty()) change_ahead();
    if (nonce.empty() || !UserDictionary::ensure_private_directory(user_root, directory)) {
        change_ahead();
        write_failure_receipt(work, "STAGE_UNAVAILABLE");
        done_preparing();
        return;
    }
    TrackedGeneration& tracked = tracked_generations[directory.native()];
    tracked = {directory,
               UserDictionary::lstat_stamp(directory),
               {},
               std::make_shared<std::atomic<bool>>(false)};

    std::vector<UserDictionary::UserDictionaryFile> files;
    for (const auto& entry : snapshot.entries) {
        files.push_back({static_cast<std::int32_t>(entry.type), entry.path});
    }
    // Holds a shared pointer to this state, so the state lives as long as the check can still be
    // called.
    const auto holding = [self = shared_from_this(), record] {
        return self->alive->load() && record->lease_valid();
    };
    // Asked before every entry: the lease's files and session are checked
    // at a pace, its flags and deadlines every time.
    const auto staging_holds = UserDictionary::paced_keep_going(
        [alive = alive, record] {
            return alive->load() && record->live && record->live->load() &&
                   std::chrono::steady_clock::now() < record->expires_monotonic;
        },
        holding);
    change_ahead();
    UserDictionary::StagingOutcome outcome =
        UserDictionary::stage_request(install_dir, user_root, directory, files, request->entries,
                                      staging_holds, request->action == OwnerAction::clear_pinyin);

    // Each type the engine has mapped needs a staged file of the same type; with types 1 and 2
    // mapped and only 1 staged this is false. An empty snapshot gives true, and
    // staging_failure_code still asks for at least one staged file.
    const bool complete = std::all_of(
        snapshot.entries.begin(), snapshot.entries.end(),
        [&](const UserDictionaryMappingEntry& entry) {
            return std::any_of(outcome.staged_files.begin(), outcome.staged_files.end(),
                               [&](const auto& file) {
                                   return file.type == static_cast<std::int32_t>(entry.type);
                               });
        });
    const std::string code = UserDictionary::staging_failure_code(outcome, complete, holding());
    const auto fail = [&](std::string_view failure) {
        change_ahead();
        write_failure_receipt(work, failure);
        // Lowered after the receipt is written, since staging and the lease read this flag to see
        // whether the request is still running.
        record->live->store(false);
        done_preparing();
    };
    if (!code.empty()) {
        fail(code);
        return;
    }

    // A snapshot without account scope hands out pinyin entries alone; local_pinyin_snapshot,
    // which asks for just that, refuses a reply holding another type.
    if (request->action == OwnerAction::snapshot && request->account_scope.empty()) {
        std::erase_if(outcome.exports, [](const UserDictionary::OwnerEntry& entry) {
            return entry.type != UserDictionary::kPinyinType;
        });
    }
    // Must come before the outcome is moved into the work, as the moved-from outcome no longer
    // holds the prepared set.
    staged_pins.push_back(outcome.prepared);
    const std::shared_ptr<NativeUserDictionaryWork> apply =
        make_work(record, NativeUserDictionaryWork::Kind::apply_staged);
    // The snapshot stays with the work as its base: finish_apply compares the engine's answer with
    // it and passes it on when the mapping is written.
    apply->base = std::move(snapshot);
    apply->outcome = std::move(outcome);
    // The lease is asked once more after the record is written, because that write takes time and
    // the work must not be offered for a request that has lapsed meanwhile.
    if (!write_generation_record(directory, nonce, apply->outcome.prepared->dictionaries) ||
        !holding()) {
        fail("STAGE_FLUSH_FAILED");
        return;
    }
    tracked.work = apply;
    // From here the tracked generation and the work share one flag in place of the one made above,
    // so clear_pin_flags lowers the very flag the work carries.
    tracked.pin = apply->taken;
    publish_work(apply);
}

// Returns true when no answer waits or the waiting one is settled. On false the answer stays in
// pending_acknowledgement, so the steps can run again; the mapping and the receipt may then be
// written a second time.
bool NativeUserDictionaryOwner::State::finish_apply() {
    std::optional<PendingAcknowledgement> answer;
    {
        std::lock_guard lock(mutex);
        answer = pending_acknowledgement;
    }
    if (!answer) return true;
    // The engine's files the answer names are written on the engine's own thread; the
    // switch is recorded only once they, and every file handed over before, are on disk.
    if (answer->snapshot.written) (void)answer->snapshot.written();
    const std::shared_ptr<const NativeUserDictionaryWork> work = answer->work;
    if (!work || work->owner_alive != alive || !work->record) return false;
    const Status answered = answer->status;
    const NativeUserDictionarySnapshot& snapshot = answer->snapshot;
    const bool valid = snapshot.valid;
    UserDictionary::RequestRecord& record = *work->record;

    bool succeeded = false;
    std::string_view failure = kOwnerApplyFailed;
    // A restore counts only if the engine says applied and its snapshot names exactly the prepared
    // files. Otherwise lane_failed is raised, even when the status itself was applied.
    if (work->kind == NativeUserDictionaryWork::Kind::restore_mapping) {
        if (answered == Status::applied && valid && work->outcome.prepared &&
            UserDictionary::same_mapping(snapshot.entries, prepared_files(*work))) {
            if (!write_actual_mapping(snapshot, work->base)) return false;
            status.exchange(kRestoredActualMapping);
            settled.store(true);
            succeeded = true;
        } else {
            lane_failed = true;
            status.exchange(kRestoreSdkFailed);
            failure = failure_of(answered);
        }
    } else if (work->request_view && work->request_view->action == OwnerAction::snapshot) {
        if (answered != Status::applied) {
            failure = failure_of(answered);
        } else {
            // A snapshot request must leave the engine as it was: entries and counters have to
            // equal the base taken before staging. If the revision went from 7 to 8 meanwhile, the
            // request fails with OWNER_APPLY_FAILED.
            succeeded = valid &&
                        UserDictionary::same_mapping(snapshot.entries, work->base.entries) &&
                        same_counters(snapshot, work->base);
        }
    } else {
        // The mapping is recorded from any valid snapshot, also after a refused switch, because it
        // states what the engine uses now rather than what was asked for. Without a valid snapshot
        // that is unknown, hence lane_failed.
        if (valid) {
            if (!write_actual_mapping(snapshot, work->base)) return false;
        } else {
            lane_failed = true;
        }
        if (answered == Status::applied) {
            succeeded =
                valid && UserDictionary::same_mapping(snapshot.entries, prepared_files(*work));
        } else {
            failure = failure_of(answered);
        }
    }

    if (!record.internal) {
        change_ahead();
        bool written = false;
        // The switch may have worked after the lease ran out. The requester then gets
        // OWNER_RETIRED and no entries, although the mapping above is already recorded.
        if (succeeded && record.lease_valid()) {
            written = write_receipt(work, true, "", work->outcome.exports, work->outcome.results);
        } else {
            written = write_receipt(work, false, succeeded ? "OWNER_RETIRED" : failure, {}, {});
        }
        // Leaves before the request is marked completed, so an unwritten receipt keeps the answer
        // pending.
        if (!written) return false;
    }
    record.completed = true;
    if (record.live) record.live->store(false);
    // An invalid snapshot leaves engine_mapping at the last known one, so no flag is lowered on an
    // unknown state.
    if (valid) {
        engine_mapping = snapshot.entries;
        clear_pin_flags();
    }
    std::lock_guard lock(mutex);
    // The mutex was free during the file work, so the answer is cleared only if it still belongs
    // to this work; one that replaced it stays for the next call.
    if (pending_acknowledgement && pending_acknowledgement->work == work) {
        retire_locked(work);
        pending_acknowledgement.reset();
    }
    return true;
}

}  // namespace Tesselink::Linux
