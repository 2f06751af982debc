#pragma once

// The engine side of the owner's work items, on the host main thread: what
// the runtime tick (and, before it runs, the start-up wait) does with the
// item the owner offers. The engine is reached through ports so the same
// steps serve the host runtime and tests over an engine session.

#include <functional>
#include <memory>
#include <optional>

#include "dictionary/native_user_dictionary_owner.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::Linux {

struct UserDictionaryEnginePorts {
    // The engine saved its user dictionaries and reports its mapping; empty
    // while input is in progress or the save failed.
    std::function<std::optional<NativeUserDictionarySnapshot>()> snapshot;
    // The engine still uses the files `base` was taken from, whatever it learned since
    // (same_user_dictionary_files).
    std::function<bool(const NativeUserDictionarySnapshot& base)> matches;
    // Switches to the staged files when the engine still has `expected`.
    std::function<NativeUserDictionaryApplyResult(
        const NativeUserDictionarySnapshot& expected,
        std::shared_ptr<const NativeUserDictionaryPrepared> prepared)>
        apply;
};

// Serves the owner's offered item once. With `restore_only`, items of other
// kinds are left for the runtime tick. Busy engines leave the item offered.
void hand_over_user_dictionary_work(NativeUserDictionaryOwner& owner,
                                    const UserDictionaryEnginePorts& engine, bool restore_only);

}  // namespace Tesselink::Linux
