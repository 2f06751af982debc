/*
 * Runs the owner side of the user dictionary as a chain of ticks on a worker and offers its caller
 * one piece of work at a time. A tick takes the lane lock, initializes, settles a stored answer
 * and only then takes in a new request, published as pending work. The caller fetches it with
 * pending and replies through prepare, with a snapshot, or acknowledge, with a status; both post
 * the file work back to the worker. pending_work, preparing and pending_acknowledgement are shared
 * under the mutex, and clearing alive ends the chain.
 */
#include "dictionary/native_user_dictionary_owner.h"

#include <algorithm>

#include <malloc.h>

#include <exception>
#include <string_view>
#include <utility>

#include "dictionary/native_user_dictionary_owner_state.h"
#include "dictionary/request_intake.h"

namespace Tesselink::Linux {

// Asks glibc to return free heap memory to the system; finding nothing to return is no failure, so
// the result is ignored.
void give_back_freed_memory() {
    (void)::malloc_trim(0);
}

namespace {

namespace fs = std::filesystem;
using Kind = NativeUserDictionaryWork::Kind;

bool flag_set(const std::shared_ptr<std::atomic<bool>>& flag) {
    return flag && flag->load();
}

}  // namespace

NativeUserDictionaryOwner::NativeUserDictionaryOwner(std::filesystem::path configured_root,
                                                     std::filesystem::path install_dir,
                                                     std::string engine_epoch, Post post,
                                                     PostAfter post_after,
                                                     std::function<void()> wake, Options options)
    : state(std::make_shared<State>()) {
    state->configured_root = std::move(configured_root);
    state->install_dir = std::move(install_dir);
    state->engine_epoch = std::move(engine_epoch);
    state->post = std::move(post);
    state->post_after = std::move(post_after);
    state->wake = std::move(wake);
    state->tick_period = options.tick_period;
    state->lingering_request_limit = options.lingering_request;
    state->post_after_change = std::move(options.post_after_change);
    // State is filled in before this post because the tick may start on the worker at once. post
    // is called only when all three functions are there; otherwise the owner stays constructed,
    // but with alive false and no tick to come.
    if (state->post && state->post_after && state->wake &&
        state->post([held = state] { held->tick(); })) {
        return;
    }
    state->status.store("file_lane_unavailable");
    state->alive->store(false);
}

NativeUserDictionaryOwner::~NativeUserDictionaryOwner() {
    state->alive->store(false);
    // When the worker refuses, the next tick sees `alive` false and ends the chain.
    if (state->post) (void)state->post([held = state] { held->finish(); });
}

std::vector<std::filesystem::path> NativeUserDictionaryOwner::watched_directories(
    const std::filesystem::path& data_root) {
    return {data_root / kOwnerLaneDirectory};
}

bool NativeUserDictionaryOwner::settled() const {
    return state->settled.load();
}

const char* NativeUserDictionaryOwner::status() const {
    return state->status.load();
}

std::shared_ptr<const NativeUserDictionaryWork> NativeUserDictionaryOwner::pending() {
    std::lock_guard lock(state->mutex);
    // Work is not offered while an answer waits or files are prepared. Fetching does not remove
    // it, so the same work can come back until it is prepared, answered or retired.
    if (state->pending_acknowledgement || state->preparing || !state->pending_work) return nullptr;
    const auto& work = state->pending_work;
    if (!flag_set(work->request_live) || !flag_set(work->owner_alive)) return nullptr;
    if (std::chrono::steady_clock::now() >= work->deadline) return nullptr;
    const bool carries_files =
        work->kind == Kind::restore_mapping ||
        (work->kind == Kind::apply_staged && work->request_view &&
         work->request_view->action != UserDictionary::OwnerAction::snapshot);
    if (carries_files && work->taken) work->taken->store(true);
    return work;
}

void NativeUserDictionaryOwner::prepare(std::shared_ptr<const NativeUserDictionaryWork> work,
                                        NativeUserDictionarySnapshot snapshot) {
    if (!work || !snapshot.valid || work->kind == Kind::restore_mapping) return;
    {
        std::lock_guard lock(state->mutex);
        // The same object must still be pending: a snapshot that comes late, after the work was
        // retired or replaced, is dropped.
        if (state->pending_work != work || state->preparing || state->pending_acknowledgement)
            return;
        // Both change under one lock, so a tick sees the owner busy throughout and takes in no
        // other request between them.
        state->pending_work.reset();
        state->preparing = true;
    }
    const bool posted = state->post([held = state, work, snapshot = std::move(snapshot)]() mutable {
        try {
            held->prepare_files(work, std::move(snapshot));
            give_back_freed_memory();
        } catch (const std::exception&) {
            if (work->owner_alive == held->alive && work->record && work->record->live)
                work->record->live->store(false);
            try {
                held->write_failure_receipt(work, "PREPARE_EXCEPTION");
            } catch (const std::exception&) {
                // The requester then learns it from the missing receipt.
            }
            // Reached whether or not the receipt was written; with preparing left set, tick would
            // count the owner as busy and take in nothing more.
            std::lock_guard lock(held->mutex);
            held->preparing = false;
        }
    });
    if (!posted) {
        std::lock_guard lock(state->mutex);
        state->preparing = false;
        state->alive->store(false);
    }
}

void NativeUserDictionaryOwner::acknowledge(std::shared_ptr<const NativeUserDictionaryWork> work,
                                            NativeUserDictionaryApplyStatus status,
                                            NativeUserDictionarySnapshot snapshot) {
    // Compares the pointers, not the values: the flag object tells which owner made the work, so
    // an answer for another owner's work is ignored.
    if (!work || work->owner_alive != state->alive) return;
    if (status == NativeUserDictionaryApplyStatus::busy ||
        status == NativeUserDictionaryApplyStatus::stale)
        return;
    {
        std::lock_guard lock(state->mutex);
        // The first answer holds until the worker has dealt with it; a second would overwrite one
        // not yet recorded.
        if (state->pending_acknowledgement) return;
        state->pending_acknowledgement =
            PendingAcknowledgement{std::move(work), status, std::move(snapshot)};
        if (state->pending_work) {
            state->retire_locked(std::move(state->pending_work));
            state->pending_work.reset();
        }
        state->preparing = false;
    }
    // A refused post is settled by the next tick or the final task.
    (void)state->post([held = state] {
        const char* const before = held->status.load();
        try {
            (void)held->finish_apply();
        } catch (const std::exception&) {
            // The answer stays stored; the next tick tries again.
        }
        held->wake_if_moved(before);
        give_back_freed_memory();
    });
}

void NativeUserDictionaryOwner::State::tick() {
    const char* const before = status.load();
    if (!alive->load()) {
        try {
            (void)finish_apply();
        } catch (const std::exception&) {
            lane_failed = true;
        }
        retire_pending();
        return;
    }
    try {
        // Run in place so that an early return leaves only this round's work; the wake and the
        // next post below must still happen.
        [&] {
            if (!initialized) {
                if (!hold_lane()) return;
                initialize();
                if (!initialized) {
                    retire_pending();
                    return;
                }
            }
            if (user_root.empty() || !disk_is_current()) {
                retire_pending();
                return;
            }
            // An internal request that is not completed is exempt from the lease check; any other
            // one whose lease has run out is dropped with its work.
            if (current_request && !(current_request->internal && !current_request->completed)) {
                if (!current_request->lease_valid()) {
                    retire_pending();
                    current_request.reset();
                }
            }
            if (current_request && current_request->completed) current_request.reset();
            sweep_storage();
            const bool settled_answer = finish_apply();
            bool busy = false;
            {
                std::lock_guard lock(mutex);
                busy = pending_work || preparing || pending_acknowledgement;
            }
            // The old answer has to be settled before a new request comes in, and a failed lane
            // takes in none. The lock is already released, so pending is not held up by the file
            // work.
            if (!busy && settled_answer && !lane_failed) {
                UserDictionary::LaneIntake intake;
                intake.user_root = user_root;
                intake.owner_dir = owner_dir;
                intake.engine_epoch = engine_epoch;
                intake.remembered_stamp = &request_stamp;
                intake.current = current_request.get();
                auto record = UserDictionary::intake_request(intake);
                // The nonce keeps a request from starting twice: if the current one has nonce "a"
                // and the intake returns "a" again, nothing is published.
                if (record &&
                    (!current_request || current_request->request_nonce != record->request_nonce)) {
                    current_request = record;
                    publish_work(
                        make_work(record, NativeUserDictionaryWork::Kind::capture_snapshot));
                }
            }
            retire_lingering_request();
            sweep_storage();
        }();
    } catch (const std::exception&) {
        // Once settled, an error only retires the pending work and the next tick tries again.
        // Before that, it also sets lane_failed, which stops the intake above.
        if (!settled.load()) {
            status.store("owner_file_lane_error");
            lane_failed = true;
        }
        retire_pending();
    }
    wake_if_moved(before);
    if (!alive->load()) return;
    // Two posts may wait for the next tick: the first to run takes it, the
    // other finds the round moved on.
    const std::uint64_t round = ++tick_round;
    // If both posts carry round 7, the first to run ticks and moves tick_round to 8; the second
    // compares 7 with 8 and does nothing.
    const auto next = [held = shared_from_this(), round] {
        if (held->tick_round == round) held->tick();
    };
    bool posted = false;
    if (post_after_change && quiet()) {
        posted = post_after_change(tick_period, next);
        // A "request.json" left behind is removed once it lingered long enough,
        // change or not.
        if (posted && lingering_request) {
            // With a tick_period of 1000 ms, 1500.4 ms left becomes a wait of 1501 ms, not 1500,
            // which would end before the limit; 200 ms left, or time already past, waits 1000 ms.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                lingering_request->second + lingering_request_limit -
                std::chrono::steady_clock::now());
            posted = post_after(std::max(tick_period, left), next);
        }
    } else {
        posted = post_after(tick_period, next);
    }
    if (!posted) {
        alive->store(false);
        retire_pending();
    }
}

// True means the tick may go on, not that the lock is held: it is also true without a root or lane
// folder, or when the lock cannot be made. False, with last_error 0, puts initialization off to a
// later tick.
bool NativeUserDictionaryOwner::State::hold_lane() {
    if (owner_lock.held()) return true;
    // What cannot be made here, initialisation reports.
    const fs::path root = UserDictionary::private_directory(configured_root);
    if (root.empty()) return true;
    const fs::path lane = root / kOwnerLaneDirectory;
    change_ahead();
    if (!UserDictionary::ensure_private_directory(root, lane)) return true;
    change_ahead();
    // A lock that cannot be made at all (a read-only disk) keeps nobody waiting.
    return owner_lock.try_acquire((lane / UserDictionary::kOwnerLockFile).string()) ||
           owner_lock.last_error() != 0;
}

void NativeUserDictionaryOwner::State::wake_if_moved(const char* before) {
    if (wake && std::string_view(status.load()) != before) wake();
}

// True when nothing needs a timed tick, so the next may wait for a change. An unfinished sweep
// counts as something to do unless the lane failed; a lingering request does not, as tick gives it
// a timed post of its own.
bool NativeUserDictionaryOwner::State::quiet() {
    if (!initialized || !settled.load() || (!sweep_done && !lane_failed) || current_request ||
        !tracked_receipts.empty())
        return false;
    std::lock_guard lock(mutex);
    return !pending_work && !preparing && !pending_acknowledgement && retired_works.empty();
}

void NativeUserDictionaryOwner::State::finish() {
    try {
        (void)finish_apply();
    } catch (const std::exception&) {
        lane_failed = true;
    }
    if (current_request && current_request->live) current_request->live->store(false);
    {
        std::lock_guard lock(mutex);
        if (pending_work) {
            if (pending_work->outcome.prepared) pending_work->outcome.prepared->cancel();
            if (pending_work->request_live) pending_work->request_live->store(false);
            retire_locked(std::move(pending_work));
            pending_work.reset();
        }
    }
    engine_mapping.clear();
    for (auto& [name, generation] : tracked_generations) {
        if (generation.pin) generation.pin->store(false);
    }
    try {
        sweep_storage();
    } catch (const std::exception&) {
        // What is left goes with the next run's sweep.
    }
    // Released last, also when the sweep threw, so no other owner gets the lane while this one
    // still removes files.
    owner_lock.release();
}

}  // namespace Tesselink::Linux
