#pragma once

// Everything session preparation reads from disk runs on one thread of its own: snapshot
// captures and value resolutions, queued at most eight at a time, and the watch of the
// source files. Results and change notices reach the owner thread only as tasks posted
// through the owner mailbox.

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "speech/preparation/native_preparation_snapshot.h"
#include "speech/preparation/native_resolved_preparation.h"
#include "speech/preparation/native_session_preparation.h"

namespace Tesselink::Asr {
class SpeechClientMetadataSource;
}

namespace Tesselink::Linux::Asr {

// The outcome of one resolution: a value, or none and an error code.
struct NativeResolvedPreparationResult {
    std::optional<NativeResolvedPreparation> resolved;
    std::string error;
};

// How preparation results reach the owner.
struct NativePreparationMailbox {
    // Worker thread: queues a task for the owner thread; false when refused, and the
    // task is then destroyed without running. Required.
    std::function<bool(std::function<void()>)> post;
    // Owner thread: the sources changed; receives the current generation. May be empty.
    std::function<void(std::uint64_t)> invalidated;
};

inline constexpr std::string_view kMailboxRequired =
    "preparation metadata and owner mailbox required";
inline constexpr std::string_view kWakeUnavailable = "preparation command notification unavailable";

// Error codes of the worker's results.
inline constexpr std::string_view kSourceUnavailable = "preparation-source-unavailable";
inline constexpr std::string_view kSourcesRetired = "sources-retired";
inline constexpr std::string_view kValuesUnavailable = "preparation-values-unavailable";
inline constexpr std::string_view kChangedDuringResolution = "sources-changed-during-resolution";
inline constexpr std::string_view kChangedBeforePublication = "sources-changed-before-publication";

// Requests accepted and not yet completed on the owner thread, at most.
inline constexpr std::uint64_t kMaxPreparationRequests = 8;

class NativePreparationWorker {
public:
    struct Ports {
        // Worker thread: poll(2) over the wake and watch entries; empty: ::poll.
        std::function<int(pollfd*, nfds_t, int)> poll;
        // The clocks resolutions read.
        PreparationClocks clocks;
    };

    // Throws std::invalid_argument (kMailboxRequired) when `metadata` is null or the
    // mailbox has no post, std::runtime_error (kWakeUnavailable) without an eventfd.
    NativePreparationWorker(NativePreparationPaths paths,
                            std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata,
                            NativePreparationMailbox mailbox, Ports ports = {});
    // Stops and joins the thread; nothing queued or posted is answered afterwards.
    ~NativePreparationWorker();
    NativePreparationWorker(const NativePreparationWorker&) = delete;
    NativePreparationWorker& operator=(const NativePreparationWorker&) = delete;

    // False, and the callback is destroyed uncalled, when it is empty, the worker has
    // stopped or eight requests are in flight. Else it is called once on the owner
    // thread, unless the worker stops first.
    [[nodiscard]] bool submit_capture(std::function<void(NativePreparationCapture)> done);
    [[nodiscard]] bool submit_resolve(std::shared_ptr<const NativePreparationSnapshot> snapshot,
                                      NativePreparationContext context,
                                      std::function<void(NativeResolvedPreparationResult)> done);

    // Any thread. Whether the snapshot is the published one of the current generation
    // (account epoch) while the worker runs.
    [[nodiscard]] bool is_current(
        const std::shared_ptr<const NativePreparationSnapshot>& snapshot) const;
    [[nodiscard]] bool is_account_current(
        const std::shared_ptr<const NativePreparationSnapshot>& snapshot) const;

    // Any thread: the mirrored counters; 0 until the thread has built its sources.
    [[nodiscard]] std::uint64_t generation() const;
    [[nodiscard]] std::uint64_t account_epoch() const;

    // The clocks the worker's resolutions read, for the front's request times.
    [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux::Asr
