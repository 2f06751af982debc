#include "dictionary/user_dictionary_hand_over.h"

#include <chrono>

namespace Tesselink::Linux {

namespace {

using Kind = NativeUserDictionaryWork::Kind;
using Status = NativeUserDictionaryApplyStatus;

bool still_wanted(const NativeUserDictionaryWork& work) {
    return work.request_live && work.request_live->load() && work.owner_alive &&
           work.owner_alive->load() && std::chrono::steady_clock::now() < work.deadline;
}

// A fresh snapshot for the same item after the engine moved on.
void prepare_again(NativeUserDictionaryOwner& owner,
                   const std::shared_ptr<const NativeUserDictionaryWork>& work,
                   const UserDictionaryEnginePorts& engine) {
    if (auto fresh = engine.snapshot(); fresh && fresh->valid)
        owner.prepare(work, std::move(*fresh));
}

}  // namespace

void hand_over_user_dictionary_work(NativeUserDictionaryOwner& owner,
                                    const UserDictionaryEnginePorts& engine, bool restore_only) {
    const std::shared_ptr<const NativeUserDictionaryWork> work = owner.pending();
    if (!work || !still_wanted(*work)) return;
    if (restore_only && work->kind != Kind::restore_mapping) return;
    switch (work->kind) {
        case Kind::capture_snapshot:
            prepare_again(owner, work, engine);
            return;
        case Kind::apply_staged: {
            if (work->request_view &&
                work->request_view->action == UserDictionary::OwnerAction::snapshot) {
                // The staged texts were what the engine held at its save for this request,
                // which came after the request: they answer it while the engine still uses
                // those files, also when the user chose or deleted words since; otherwise
                // every word chosen during a staging would start it again.
                if (engine.matches(work->base)) {
                    owner.acknowledge(work, Status::applied, work->base);
                } else {
                    prepare_again(owner, work, engine);
                }
                return;
            }
            NativeUserDictionaryApplyResult result =
                engine.apply(work->base, work->outcome.prepared);
            if (result.status == Status::stale) {
                prepare_again(owner, work, engine);
            } else if (result.status != Status::busy) {
                owner.acknowledge(work, result.status, std::move(result.snapshot));
            }
            return;
        }
        case Kind::restore_mapping: {
            const auto current = engine.snapshot();
            if (!current || !current->valid) return;
            NativeUserDictionaryApplyResult result = engine.apply(*current, work->outcome.prepared);
            if (result.status != Status::busy && result.status != Status::stale)
                owner.acknowledge(work, result.status, std::move(result.snapshot));
            return;
        }
    }
}

}  // namespace Tesselink::Linux
