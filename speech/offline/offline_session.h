#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "speech/offline_settings.h"
#include "speech/role_services.h"

// The speech role's only entry into speech rounds and offline recognition. The role
// builds it on its event-loop thread (the owner), calls every operation there and
// destroys it there; calls from any other thread are refused silently (false, 0 or
// nothing). Everything lives in one shared State, which owns the control thread and
// the cleanup worker; destroying the object retires the State: both threads run what
// is queued and end before the destructor returns.
namespace Tesselink::Linux::Asr {

// What a model preload reports to its caller, on the owner thread.
struct OfflinePreparationResult {
    bool loaded = false;      // the recogniser reported the model ready
    bool superseded = false;  // a later preload, a round or new settings took over
    // The flag and the last value of the recogniser's latest status report.
    bool status_flag = false;
    std::uint64_t status_value = 0;
    std::u16string error_text;  // empty when none

    friend bool operator==(const OfflinePreparationResult&,
                           const OfflinePreparationResult&) = default;
};

// What a test may replace; the role uses the defaults.
struct OfflineSessionSeams {
    using PollFunction = int (*)(pollfd*, nfds_t, int);
    // How the control thread waits for its eventfd.
    PollFunction control_poll = &::poll;
    // Runs on the control thread after every after-batch pass.
    std::function<void()> after_batch;
    // The process id in the rounds' session identifiers; empty: getpid().
    std::optional<std::int64_t> process_id;
    // False: queued captures stay queued and no microphone or recogniser is opened, for
    // tests of the rounds' own lifecycle.
    bool open_captures = true;
};

class OfflineSession final : public IRoleOfflineSession {
public:
    struct State;

    // Throws std::runtime_error "capture control eventfd unavailable" when the control
    // thread's wake cannot be made; no thread is left running then.
    explicit OfflineSession(OfflineSessionPorts ports, OfflineSessionSeams seams = {});
    ~OfflineSession() override;
    OfflineSession(const OfflineSession&) = delete;
    OfflineSession& operator=(const OfflineSession&) = delete;
    OfflineSession(OfflineSession&&) = delete;
    OfflineSession& operator=(OfflineSession&&) = delete;

    [[nodiscard]] std::uint64_t begin(OfflineSettings settings) override;
    void finish(std::uint64_t round) override;
    // Ends the round as cancelled; also after retire.
    void cancel(std::uint64_t round) override;
    [[nodiscard]] bool capturing(std::uint64_t round) override;
    void invalidate_preparations() override;
    // Marks preparations whose settings no longer hold stale and fails the rounds whose
    // settings no longer hold.
    void revalidate() override;
    bool prepare_offline(OfflineSettings settings,
                         std::function<void(const OfflinePreparationResult&)> done) override;
    // Gives up the loaded model once nothing uses it. True when started; `done` then gets
    // the outcome later, on the owner thread. False: `done` is destroyed uncalled.
    [[nodiscard]] bool release_idle_resources(std::function<void(bool)> done) override;

    // For the session's own parts and their tests.
    [[nodiscard]] const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Linux::Asr
