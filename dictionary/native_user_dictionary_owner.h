#pragma once

// The one owner of the engine's user dictionaries in the host. Its tasks work
// on one shared State (native_user_dictionary_owner_state.h) on the host's
// serial worker; the public operations run on the host main thread and never
// touch files.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/native_user_dictionary_work.h"
#include "engine/native_dictionary_records.h"

namespace Tesselink::Linux {

struct NativeUserDictionaryOwnerOptions {
    std::chrono::milliseconds tick_period{100};  // from the end of one tick to the next
    // A "request.json" unchanged this long cannot belong to a live exchange
    // (none lives beyond 180 s): the owner removes it, so that a file nobody
    // can read does not block every later exchange.
    std::chrono::milliseconds lingering_request{185'000};
    // When set, the tick of an owner with nothing in hand (no request, answer,
    // receipt, retired work or unfinished sweep) goes through it instead of
    // `post_after`: a post-after that holds the tick until the lane changes, so
    // an idle owner does not wake its worker ten times a second. A
    // "request.json" left behind then adds one `post_after` for the moment it
    // has lingered too long.
    std::function<bool(std::chrono::milliseconds, std::function<void()>)> post_after_change{};
};

class NativeUserDictionaryOwner {
public:
    struct State;

    using Post = std::function<bool(std::function<void()>)>;
    using PostAfter = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

    using Options = NativeUserDictionaryOwnerOptions;

    // Posts the first tick; with an executor or `wake` missing, or the first
    // post refused, the owner reports "file_lane_unavailable" and never serves.
    NativeUserDictionaryOwner(std::filesystem::path configured_root,
                              std::filesystem::path install_dir, std::string engine_epoch,
                              Post post, PostAfter post_after, std::function<void()> wake,
                              Options options = {});
    // Stops the owner; a final task on the worker settles or releases what it
    // still holds.
    ~NativeUserDictionaryOwner();
    NativeUserDictionaryOwner(const NativeUserDictionaryOwner&) = delete;
    NativeUserDictionaryOwner& operator=(const NativeUserDictionaryOwner&) = delete;

    // The directories whose changes can give an owner with nothing in hand a
    // request: the lane under the data root.
    [[nodiscard]] static std::vector<std::filesystem::path> watched_directories(
        const std::filesystem::path& data_root);

    [[nodiscard]] bool settled() const;
    [[nodiscard]] const char* status() const;

    // The offered work item while it may still be served, else null.
    [[nodiscard]] std::shared_ptr<const NativeUserDictionaryWork> pending();
    // The engine's snapshot for the offered item: stage the request on it.
    void prepare(std::shared_ptr<const NativeUserDictionaryWork> work,
                 NativeUserDictionarySnapshot snapshot);
    // The engine's answer to staged files (busy and stale are no answers).
    void acknowledge(std::shared_ptr<const NativeUserDictionaryWork> work,
                     NativeUserDictionaryApplyStatus status, NativeUserDictionarySnapshot snapshot);

private:
    std::shared_ptr<State> state;
};

}  // namespace Tesselink::Linux
