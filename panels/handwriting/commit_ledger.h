#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "panels/handwriting/panel_session.h"

namespace Tesselink::Linux::Handwriting {

enum class AdmitResult : std::uint32_t {
    admitted = 0,
    duplicate = 1,
    conflict = 2,
    stale_request = 3,
    session_ended = 4,
    invalid = 5,
    busy = 6,
};

struct CommitEntry {
    CommitRequest request;
    std::optional<CommitOutcome> outcome;  // once answered for good
    // An "unconfirmed" answer that arrived while the session still waited: the
    // host answers once, so the entry needs no slot once its session ends.
    std::optional<CommitOutcome> unconfirmed_answer;
};

// The books of a panel's commits: at most one pending for the bound session, at
// most 8 left unanswered by ended sessions, the last 64 answered. The panel's
// thread only; the session must outlive the ledger.
class CommitLedger {
public:
    static constexpr std::size_t kMaxAwaiting = 8;
    static constexpr std::size_t kMaxCompleted = 64;
    static constexpr std::uint64_t kCommitTimeoutMs = 4500;

    explicit CommitLedger(PanelSession& session);

    [[nodiscard]] bool can_begin() const;
    [[nodiscard]] bool begin_session();
    std::optional<CommitRequest> end_session();
    [[nodiscard]] std::optional<CommitRequest> pending() const;
    [[nodiscard]] std::optional<CommitRequest> request_commit(const Identity& request_id,
                                                              const SessionKey& source,
                                                              const std::string& text,
                                                              std::uint64_t now_ms);
    bool apply_outcome(const CommitOutcome& outcome);
    bool check_timer(std::uint64_t now_ms);
    [[nodiscard]] AdmitResult admit(const CommitRequest& request);
    bool record_outcome(const CommitOutcome& outcome);
    [[nodiscard]] const CommitEntry* find(const Identity& request_id) const;
    [[nodiscard]] std::uint64_t next_serial() const;

    // For the tests and the panel's view of the books.
    [[nodiscard]] const std::deque<CommitEntry>& awaiting() const { return awaiting_; }
    [[nodiscard]] const std::deque<CommitEntry>& completed() const { return completed_; }
    [[nodiscard]] const std::optional<SessionKey>& binding() const { return binding_; }
    [[nodiscard]] bool timer_armed() const { return timer_armed_; }

private:
    void complete(CommitEntry entry, const CommitOutcome& outcome);

    PanelSession& session_;
    Identity owner_id_{};
    std::optional<SessionKey> binding_;
    std::uint64_t last_request_serial_ = 0;
    std::uint64_t highest_ended_session_ = 0;
    std::optional<CommitEntry> pending_;
    std::deque<CommitEntry> awaiting_;
    std::deque<CommitEntry> completed_;
    std::uint64_t timer_start_ = 0;
    bool timer_armed_ = false;
};

[[nodiscard]] bool same_request(const CommitRequest& a, const CommitRequest& b);

}  // namespace Tesselink::Linux::Handwriting
