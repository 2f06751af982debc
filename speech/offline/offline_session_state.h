#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/interaction/interaction_core.h"
#include "speech/offline/offline_capture_queue.h"
#include "speech/offline/offline_session.h"
#include "speech/offline/offline_threads.h"
#include "speech/offline_settings.h"
#include "speech/offline_snapshot.h"

// Everything the offline session holds, shared by the owner object, its rounds'
// callbacks and its two threads. Each member says which thread owns it; the jobs of
// the two threads reach the State through plain pointers, since retire joins both
// threads before the State can go.
namespace Tesselink::Linux::Asr {

class NativeOfflineProvider;  // the offline recogniser library, loaded on first need

inline constexpr char16_t kPreparationFailedText[] = u"语音输入准备失败，请重试";

struct OfflineSession::State : std::enable_shared_from_this<OfflineSession::State> {
    // One speech round, from begin until its capture and recognition are released.
    struct Round {
        OfflineSnapshot snapshot;  // published state; snapshot.id is the round's id
        OfflineSettings settings;
        std::shared_ptr<Tesselink::Asr::InteractionCore> core;
        // Read by the capture and cleanup threads.
        std::atomic<bool> cancelled{false};
        std::atomic<bool> ending{false};
        // Owner thread only.
        bool retired = false;        // the outcome is settled
        bool capture_closed = true;  // no capture is open for the round
        bool model_closed = true;    // the round holds no recognition session
        bool prepared = false;       // passed preparation; its capture was queued
        std::mutex mutex;
        bool capturing = false;  // under mutex: the capture is open

        [[nodiscard]] std::uint64_t id() const { return snapshot.id; }
    };

    // One pending model preload.
    struct Preparation {
        OfflineSettings settings;
        std::atomic<bool> stale{false};     // superseded or invalidated
        std::atomic<bool> finished{false};  // its session was joined, its result taken
        std::atomic<bool> reported{false};  // its result went to the owner, or was dropped
        std::mutex mutex;
        std::condition_variable condition;
        bool done = false;  // under mutex: the control thread's part is over
    };

    // One release of the loaded model, shared by its two jobs.
    struct IdleRelease {
        std::mutex mutex;
        std::condition_variable condition;
        // Under mutex.
        bool done = false;
        bool provider_taken = false;
        bool failed = false;
        std::shared_ptr<NativeOfflineProvider> provider;
    };

    State(OfflineSessionPorts ports, OfflineSessionSeams::PollFunction control_poll);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Owner thread.
    [[nodiscard]] bool on_owner_thread() const;
    [[nodiscard]] std::uint64_t begin(OfflineSettings settings);
    [[nodiscard]] bool prepare_offline(OfflineSettings settings,
                                       std::function<void(const OfflinePreparationResult&)> done);
    [[nodiscard]] bool release_idle_resources(std::function<void(bool)> done);
    void revalidate();
    void cancel(const std::shared_ptr<Round>& round, OfflinePhase phase);
    // Runs once; later calls return at once.
    void retire();
    [[nodiscard]] std::shared_ptr<Round> find_round(std::uint64_t id) const;
    // Not closed, and `rounds` lists this very round under its id.
    [[nodiscard]] bool holds(const std::shared_ptr<Round>& round) const;
    void publish_snapshot(const std::shared_ptr<Round>& round);
    // The round's settings no longer hold: it fails with kPreparationFailedText.
    void fail_preparation(const std::shared_ptr<Round>& round);
    // Drops the round once it is settled and holds neither capture nor session.
    void remove_if_done(const std::shared_ptr<Round>& round);

    // Any thread.
    void invalidate_preparations();
    void prune_preparations();

    // Control thread.
    void pump_capture();
    void run_retire_job();

    // Cleanup worker: gives up the loaded model and the library's memory.
    static void release_provider(std::shared_ptr<NativeOfflineProvider> provider);

    // Set once; immutable afterwards.
    OfflineSessionPorts ports;
    const pthread_t owner;
    std::atomic<bool> closed{false};
    // Owner thread.
    OfflineCaptureQueue capture_queue;
    std::vector<std::shared_ptr<Round>> rounds;  // begin order
    // Thread-safe.
    OfflineThreads::Control control;
    OfflineThreads::Cleanup cleanup;
    // Control thread.
    std::deque<std::shared_ptr<Round>> queued_captures;
    std::shared_ptr<Round> capture_round;
    std::shared_ptr<NativeOfflineProvider> provider;
    std::mutex preparations_mutex;
    std::vector<std::shared_ptr<Preparation>> preparations;  // under preparations_mutex
    std::atomic<std::uint64_t> activity_generation{0};
    std::atomic<bool> release_running{false};
    // Owner thread.
    std::shared_ptr<IdleRelease> idle_release;
};

}  // namespace Tesselink::Linux::Asr
