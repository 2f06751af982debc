#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "common/native_wake_line.h"
#include "engine/cloud_candidate_query.h"
#include "engine/input_engine.h"

namespace Tesselink::Linux {

class NativeLineServer;

// The line a finished cloud query queues on the line server.

// Decides when to ask the cloud for phrases and hands an answer to the engine
// only while the input is still what was asked about. A request goes out after
// 180 ms without a change of the engine's query; every cancel starts a new
// generation, and an answer of an older one is dropped. Loop thread only; the
// query's callbacks only store the answer in a mailbox and call `wake`.
// Times are steady-clock nanoseconds given by the caller.
class NativeCloudCandidates {
public:
    using QueryFactory = std::function<std::unique_ptr<ICloudCandidateQuery>()>;

    enum State : std::int32_t {
        idle = 0,
        armed = 1,       // waiting for the quiet period to end
        requesting = 2,  // the query is out
        applied = 3,
        failed = 4,
    };

    static constexpr std::int64_t kQuietPeriodNs = 180'000'000;

    // `make_query` is called on the first request that starts (may be empty or
    // return null: the cloud then fails). `wake` is called from the query's
    // thread with the mailbox locked and must only queue.
    NativeCloudCandidates(QueryFactory make_query, std::function<void()> wake);
    // Cancels the running request without touching the engine.
    ~NativeCloudCandidates();
    NativeCloudCandidates(const NativeCloudCandidates&) = delete;
    NativeCloudCandidates& operator=(const NativeCloudCandidates&) = delete;

    // After each engine change and each periodic step. True when the engine's
    // candidates changed (its cloud phrases were cleared).
    [[nodiscard]] bool update(IInputEngine& engine, std::int64_t now_ns);
    // Starts the armed request once its quiet period is over.
    [[nodiscard]] bool poll(IInputEngine& engine, std::int64_t now_ns);
    // Gives a stored answer to the engine when it is still current.
    [[nodiscard]] bool apply_results(IInputEngine& engine);
    // Forgets the request; with `clear` also removes the engine's cloud phrases
    // and returns whether that changed its candidates.
    bool cancel(IInputEngine& engine, bool clear);

    // The cloud indicator for a candidate of `kind` (2 for a cloud phrase): 0
    // for 0; otherwise 1 while a request waits or runs, 4 after a failure, and
    // `kind` itself when idle or applied.
    [[nodiscard]] std::int32_t frame_state(std::int32_t kind) const;

    [[nodiscard]] State state() const;
    // The time at which the armed request may start.
    [[nodiscard]] std::int64_t deadline() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A wake that queues kNativeCloudReady on `server` (which must outlive it);
// nothing once the server was asked to stop.
[[nodiscard]] std::function<void()> make_cloud_wake(NativeLineServer& server);

}  // namespace Tesselink::Linux
