#pragma once

// Everything the user dictionary owner knows, shared by its tasks. Fields
// are grouped by concern (data root, progress, hand-over, lane, receipts,
// mappings, generations), each saying which thread owns it; only `mutex` and
// the atomics are touched from the host main thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_capture.h"
#include "common/lock_file.h"
#include "dictionary/native_user_dictionary_owner.h"
#include "dictionary/native_user_dictionary_work.h"
#include "dictionary/request_record.h"

#include <nlohmann/json_fwd.hpp>

namespace Tesselink::Linux {

inline constexpr std::string_view kOwnerLaneDirectory = "sync/user_dictionary/native_owner";
inline constexpr std::string_view kReceiptKind = "native_user_dictionary_receipt";
// A receipt is written only while fewer are tracked.
inline constexpr std::size_t kMaxTrackedReceipts = 64;

// Staging a large dictionary builds and drops hundreds of megabytes on the
// owner's worker, and the engine's switch drops the old dictionaries on the
// main thread; the allocator keeps such freed memory unless asked.
void give_back_freed_memory();

// A generation directory made by this owner process.
struct TrackedGeneration {
    std::filesystem::path directory;
    FileCapture::Stamp stamp;  // right after it was made
    std::weak_ptr<const NativeUserDictionaryWork> work;
    std::shared_ptr<std::atomic<bool>> pin;  // the work's `taken` flag
};

// A receipt this owner process wrote and has not forgotten yet.
struct TrackedReceipt {
    std::filesystem::path receipt_path;
    FileCapture::Stamp receipt_stamp;  // as published
    FileCapture::Stamp slot_stamp;     // the request's "slot.lock"
    std::chrono::steady_clock::time_point deadline;
};

struct NativeUserDictionaryOwner::State : std::enable_shared_from_this<State> {
    // ---- Data root and settings ----
    // Set before the first task, then read-only (user_root, install_dir,
    // owner_dir and generations_dir are filled in by initialisation).
    std::filesystem::path configured_root;
    std::filesystem::path user_root;  // canonical private form; empty until known
    std::filesystem::path install_dir;
    std::filesystem::path owner_dir;        // user_root / kOwnerLaneDirectory
    std::filesystem::path generations_dir;  // owner_dir / "generations"
    std::string engine_epoch;
    std::function<bool(std::function<void()>)> post;
    std::function<bool(std::chrono::milliseconds, std::function<void()>)> post_after;
    // Empty, or the post-after for a tick with nothing in hand (`quiet`).
    std::function<bool(std::chrono::milliseconds, std::function<void()>)> post_after_change;
    std::function<void()> wake;  // asks the host loop for a runtime tick
    // Serial worker only: counts the ticks, so that of two posts waiting for
    // the next one only the first runs it.
    std::uint64_t tick_round = 0;
    std::chrono::milliseconds tick_period{100};
    std::chrono::milliseconds lingering_request_limit{185'000};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // Serial worker only: what the data root and the lane were at
    // initialisation, and whether the directories are in place.
    FileCapture::Stamp root_stamp;
    FileCapture::Stamp owner_dir_stamp;
    bool initialized = false;
    // Serial worker only: the lane's "owner.lock", held from the first tick to the
    // final task. While another owner holds it (a second host on the data root) this
    // one waits; a requester finds from it whether a host serves the lane.
    LockFile owner_lock;
    // Called on the worker right before each change the storage steps make
    // to the disk (directories, staging, publications); a kill test stops the
    // process there. Unset in the host.
    std::function<void()> before_change;

    // ---- Progress, read from any thread ----
    // They only ever change in one direction.
    std::atomic<bool> settled{false};
    std::atomic<const char*> status{"initializing"};

    // ---- Hand-over to the main thread ----
    // Shared with the main thread under `mutex`; held for field moves only.
    std::mutex mutex;
    std::shared_ptr<const NativeUserDictionaryWork> pending_work;
    std::optional<PendingAcknowledgement> pending_acknowledgement;
    // Works no thread offers any more, each once, released by the sweep when
    // nothing else holds them (a work held here twice would never be).
    std::vector<std::shared_ptr<const NativeUserDictionaryWork>> retired_works;
    bool preparing = false;
    // Adds `work` to retired_works unless it is there already; `mutex` held.
    void retire_locked(std::shared_ptr<const NativeUserDictionaryWork> work);

    // ---- Lane: requests (serial worker only) ----
    std::shared_ptr<UserDictionary::RequestRecord> current_request;
    std::optional<FileCapture::Stamp> request_stamp;
    // "request.json" as first seen unchanged, and since when.
    std::optional<std::pair<FileCapture::Stamp, std::chrono::steady_clock::time_point>>
        lingering_request;
    bool lane_failed = false;

    // ---- Receipts (serial worker only) ----
    std::vector<TrackedReceipt> tracked_receipts;  // in order of writing

    // ---- Mappings (serial worker only; owner_storage.h) ----
    std::vector<UserDictionaryMappingEntry> current_mapping;   // "current.json"
    std::vector<UserDictionaryMappingEntry> previous_mapping;  // "previous.json"
    std::vector<UserDictionaryMappingEntry> engine_mapping;    // as the engine last reported

    // ---- Generations and their sweep (serial worker only) ----
    std::map<std::string, TrackedGeneration> tracked_generations;
    std::vector<std::shared_ptr<const void>> staged_pins;  // keep staged files alive
    std::optional<std::filesystem::recursive_directory_iterator> sweep_cursor;
    bool sweep_done = false;
    bool epoch_recorded = false;  // this run's epoch directory holds its record

    // ==== Operations, all on the serial worker ====
    // The storage operations (start-up, requests, mappings, generations) may
    // throw OwnerStorageMemberError (a member of a mapping file or generation
    // record with a type it cannot be read as), std::filesystem::filesystem_error
    // (a path that cannot be made canonical), std::bad_weak_ptr and
    // nlohmann::json::type_error (a path that is not UTF-8, when written);
    // their callers turn that into status.

    // ---- Rounds ----
    // One round: initialisation, lease checks, sweep, settling of the
    // engine's answer and request intake; then the next tick is posted.
    void tick();
    // The last task of a destroyed owner.
    void finish();
    // Takes the lane's owner lock before the first initialisation; false while another
    // owner holds it, and the tick waits for it.
    [[nodiscard]] bool hold_lane();
    // Wakes the host loop when the status is no longer `before`: the host's
    // start waits for the owner to settle or give up before the first key.
    void wake_if_moved(const char* before);
    // Nothing in hand that only time moves on, but for a lingering
    // "request.json": settled and swept, no request, no tracked receipt or
    // retired work, no work offered or answered. Only a change in the lane can then give the next
    // tick something to do. The staged files the engine runs on stay pinned
    // until it lets them go, which only a later apply makes it do.
    [[nodiscard]] bool quiet();

    // ---- Hand-over ----
    // A new item of `kind` for the record; the caller fills base and outcome
    // before offering it.
    [[nodiscard]] std::shared_ptr<NativeUserDictionaryWork> make_work(
        const std::shared_ptr<UserDictionary::RequestRecord>& record,
        NativeUserDictionaryWork::Kind kind);
    // Clears the current request's `live`, cancels the pending item (and its
    // prepared files) and moves it to retired_works.
    void retire_pending();
    // Offers `work` to the main thread, retiring the item it replaces with its
    // flags untouched, and wakes the host loop.
    void publish_work(std::shared_ptr<const NativeUserDictionaryWork> work);

    // ---- Disk checks ----
    // The data root and the lane directory on disk are still the ones recorded
    // at initialisation.
    [[nodiscard]] bool disk_is_current() const;
    // disk_is_current as a keep-going predicate that holds the State; throws
    // std::bad_weak_ptr for a State not held by a shared_ptr.
    [[nodiscard]] std::function<bool()> disk_current();
    // The owner alive and disk_is_current, for loops that ask before every
    // line: the disk is looked at no more than every 200 ms. Throws like
    // disk_current.
    [[nodiscard]] std::function<bool()> paced_disk_current();
    // Announces a change about to be made to the disk.
    void change_ahead() const {
        if (before_change) before_change();
    }
    // A keep-going predicate for publications that also announces each step.
    [[nodiscard]] std::function<bool()> publishing();

    // ---- Start-up ----
    // The start-up decision: the data root and lane, then the last good
    // mapping adopted, restored into a fresh generation, or given up.
    void initialize();
    [[nodiscard]] bool restore_candidate(const std::vector<UserDictionaryMappingEntry>& candidate);

    // ---- Requests ----
    // Stages the work's request on the engine's snapshot into a new
    // generation and offers the apply_staged item, or writes a failure
    // receipt.
    void prepare_files(std::shared_ptr<const NativeUserDictionaryWork> work,
                       NativeUserDictionarySnapshot snapshot);
    // Settles the engine's pending answer, if any; false when it must stay
    // pending for the next tick.
    [[nodiscard]] bool finish_apply();
    // Removes "request.json" once it has stayed unchanged past
    // lingering_request_limit.
    void retire_lingering_request();

    // ---- Receipts ----
    // Publishes "receipt-<nonce>.json" for the work's request and tracks it.
    // False, with nothing written, for work of another owner, without a
    // record or for an internal one, when kMaxTrackedReceipts are tracked, or
    // when the publication fails. Throws nlohmann::json::type_error, with
    // nothing written, when a string is not valid UTF-8.
    [[nodiscard]] bool write_receipt(const std::shared_ptr<const NativeUserDictionaryWork>& work,
                                     bool ok, std::string_view error,
                                     const std::vector<UserDictionary::OwnerEntry>& entries,
                                     const std::vector<UserDictionary::OwnerResult>& results);
    // A failure receipt with `code`, not retried when it cannot be written.
    void write_failure_receipt(const std::shared_ptr<const NativeUserDictionaryWork>& work,
                               std::string_view code);
    // Forgets every tracked receipt whose "slot.lock" changed hands or whose
    // deadline passed, unlinking the file when it is still the one written.
    // The storage sweep runs it once it found the storage current.
    void prune_tracked_receipts();

    // ---- Mappings ----
    // Whether `document` is an actual mapping of this data root; its entries,
    // absolute and lexically normal, are then appended to `mapping`. On false
    // `mapping` holds an unspecified part.
    [[nodiscard]] bool parse_actual_mapping(const nlohmann::json& document,
                                            std::vector<UserDictionaryMappingEntry>& mapping);
    // parse_actual_mapping of the lane's file `name` ("current.json" or
    // "previous.json"); false when it cannot be read as a private file.
    [[nodiscard]] bool read_actual_mapping(std::string_view name,
                                           std::vector<UserDictionaryMappingEntry>& mapping);
    // Makes `next` durable as "current.json", saving the mapping it replaces
    // (prior's files, else current_mapping) as "previous.json" first, then
    // updates the three mappings and restarts the orphan walk.
    [[nodiscard]] bool write_actual_mapping(const NativeUserDictionarySnapshot& next,
                                            const NativeUserDictionarySnapshot& prior);
    // Some path of current, previous or engine mapping lies within `directory`.
    [[nodiscard]] bool mappings_use_directory(const std::filesystem::path& directory) const;

    // ---- Generations and their sweep ----
    // The generation directory of `full` (a file of `type`) carries a record
    // of this data root that vouches for its nonce and epoch directories.
    [[nodiscard]] bool generation_location_valid(const std::filesystem::path& full,
                                                 std::int32_t type);
    // Makes this run's epoch directory and, once, its record of the creating
    // process; a generation directory is made below it only afterwards. False
    // when either step failed (its leftovers then wait for the time rule).
    bool record_epoch();
    // Publishes "generation.json" in `directory` for `files`.
    [[nodiscard]] bool write_generation_record(
        const std::filesystem::path& directory, const std::string& nonce,
        const std::vector<UserDictionaryMappingEntry>& files);
    // Unpins every tracked generation the engine mapping no longer uses.
    void clear_pin_flags();
    // Removes what nobody needs any more: retired works, released pins, due
    // receipts, this process's unused generations and, a few entries per
    // call, generations of earlier runs whose creator is gone.
    void sweep_storage();
    void consider_orphan(const std::filesystem::path& directory, const FileCapture::Stamp& seen);
    // A directory of another run without a generation record: a staging that
    // never finished, removed at once when its epoch's record shows the creator
    // gone, else once nothing in it was written for a long while.
    void consider_unrecorded(const std::filesystem::path& directory,
                             const FileCapture::Stamp& seen);
    // Removes an unrecorded generation directory still as seen, inside the data
    // root and named by no mapping.
    void remove_unrecorded(const std::filesystem::path& directory, const FileCapture::Stamp& seen);
    // Whether the record of the epoch directory `epoch` shows its creator gone.
    [[nodiscard]] bool epoch_creator_gone(const std::filesystem::path& epoch);
    // An epoch directory of another run that holds only its record, whose
    // creator is gone: nothing will ever be made in it again.
    [[nodiscard]] bool epoch_abandoned(const std::filesystem::path& epoch);
    void remove_abandoned_epoch(const std::filesystem::path& epoch, const FileCapture::Stamp& seen);
};

}  // namespace Tesselink::Linux
