/*
 * Hands work items from the owner's serial worker to the host main thread and checks that the data
 * root and lane directory on disk are still the recorded ones. An item is built from a request
 * record, offered through `pending_work`, and moved to `retired_works` when it is replaced or
 * withdrawn. Items share the record's atomics, so a withdrawal also reaches an item the main
 * thread already holds.
 */
#include "dictionary/native_user_dictionary_owner_state.h"

#include <algorithm>

#include "dictionary/paced_keep_going.h"

#include "dictionary/owner_file_primitives.h"
#include "dictionary/user_dictionary_types.h"

namespace Tesselink::Linux {

namespace {

// The engine side checks this before it switches to the files.
void cancel_prepared(const NativeUserDictionaryWork& work) {
    if (work.outcome.prepared) work.outcome.prepared->cancel();
}

}  // namespace

using UserDictionary::RequestRecord;

std::shared_ptr<NativeUserDictionaryWork> NativeUserDictionaryOwner::State::make_work(
    const std::shared_ptr<RequestRecord>& record, NativeUserDictionaryWork::Kind kind) {
    auto work = std::make_shared<NativeUserDictionaryWork>();
    work->kind = kind;
    work->request = record->request;
    work->request_view = record->request.get();
    // Shared with the record, so clearing its flag reaches each item made from it; `taken` is new
    // per item, so each pins its own generation.
    work->request_live = record->live;
    work->owner_alive = alive;
    work->record = record;
    work->taken = std::make_shared<std::atomic<bool>>(false);
    work->deadline = record->expires_monotonic;
    return work;
}

void NativeUserDictionaryOwner::State::retire_pending() {
    // Comes before the early return, so the request is withdrawn even when no item is offered.
    if (current_request && current_request->live) current_request->live->store(false);
    std::lock_guard lock(mutex);
    if (!pending_work) return;
    cancel_prepared(*pending_work);
    if (pending_work->request_live) pending_work->request_live->store(false);
    retire_locked(std::move(pending_work));
    pending_work.reset();
}

void NativeUserDictionaryOwner::State::retire_locked(
    std::shared_ptr<const NativeUserDictionaryWork> work) {
    if (!work || std::find(retired_works.begin(), retired_works.end(), work) != retired_works.end())
        return;
    retired_works.push_back(std::move(work));
}

void NativeUserDictionaryOwner::State::publish_work(
    std::shared_ptr<const NativeUserDictionaryWork> work) {
    {
        std::lock_guard lock(mutex);
        if (pending_work) retire_locked(std::move(pending_work));
        pending_work = std::move(work);
        preparing = false;
    }
    // Runs after the lock is released, so a callback that takes `mutex` cannot deadlock.
    if (wake) wake();
}

bool NativeUserDictionaryOwner::State::disk_is_current() const {
    if (user_root.empty()) return false;
    // Resolving the configured path again catches one that now leads elsewhere; the stamps catch a
    // directory replaced under an unchanged path.
    if (UserDictionary::private_directory(configured_root) != user_root) return false;
    if (!UserDictionary::same_file(user_root, root_stamp) ||
        !UserDictionary::same_file(owner_dir, owner_dir_stamp)) {
        return false;
    }
    return UserDictionary::within_root(user_root, owner_dir);
}

std::function<bool()> NativeUserDictionaryOwner::State::disk_current() {
    // The predicate holds a reference to the State, so it stays usable after the owner object is
    // gone.
    return [self = shared_from_this()] { return self->disk_is_current(); };
}

std::function<bool()> NativeUserDictionaryOwner::State::paced_disk_current() {
    return UserDictionary::paced_keep_going([alive = alive] { return alive->load(); },
                                            disk_current());
}

}  // namespace Tesselink::Linux
