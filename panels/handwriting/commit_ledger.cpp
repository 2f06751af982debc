/*
 * Keeps track of commit requests from the moment they are sent until they are answered, across the
 * end of the session that sent them. begin_session() binds the session's key, and request_commit()
 * admits a request as pending and arms the timer. An answer moves the entry to the completed
 * queue; if the session ends first, the entry waits in the awaiting queue for a late answer.
 * Serials rise within a session and session numbers rise across sessions, so old requests cannot
 * come back as new ones.
 */
#include "panels/handwriting/commit_ledger.h"

#include <algorithm>

namespace Tesselink::Linux::Handwriting {
namespace {

constexpr std::size_t kMaxNameBytes = 128;

bool names_fit(const ModelInfo& model) {
    return model.model_id.size() <= kMaxNameBytes && model.feature_set.size() <= kMaxNameBytes;
}

}  // namespace

// Compares the content as well as the identity, so an identity reused with another text is told
// apart from a plain repeat.
bool same_request(const CommitRequest& a, const CommitRequest& b) {
    return same_identity(a.request_id, b.request_id) && a.request_serial == b.request_serial &&
           a.key == b.key && a.text == b.text;
}

CommitLedger::CommitLedger(PanelSession& session)
    : session_(session), owner_id_(session.key.instance_id) {}

// A new session may leave one more unanswered commit when it ends, so a free slot is required up
// front: with 8 awaiting, none can begin.
bool CommitLedger::can_begin() const {
    return has_identity(owner_id_) && awaiting_.size() < kMaxAwaiting;
}

bool CommitLedger::begin_session() {
    const SessionKey& key = session_.key;
    if (session_.state == SessionState::idle || !has_identity(key.instance_id) ||
        key.session_number == 0 || !has_identity(key.target_id) || key.target_stamp == 0 ||
        !key.model.is_valid() || !names_fit(key.model) ||
        !same_identity(key.instance_id, owner_id_)) {
        return false;
    }
    // Repeating the call for the bound session succeeds and changes nothing, so its serials go on.
    // Another key is refused until end_session() has run.
    if (binding_) return same_session(*binding_, key);
    // Once session 5 has ended, numbers up to 5 can never be bound again.
    if (!can_begin() || key.session_number <= highest_ended_session_) return false;
    binding_ = key;
    last_request_serial_ = 0;
    return true;
}

std::optional<CommitRequest> CommitLedger::end_session() {
    std::optional<CommitRequest> former;
    // If the session now carries another number, the books stay as they are, but the timer and the
    // session are still reset below.
    if (binding_ && binding_->session_number == session_.key.session_number) {
        if (pending_) {
            former = pending_->request;
            CommitEntry entry = std::move(*pending_);
            pending_.reset();
            if (entry.unconfirmed_answer) {
                // Copied out first, because the entry that holds it is moved away in the next
                // call.
                const CommitOutcome answer = *entry.unconfirmed_answer;
                complete(std::move(entry), answer);
            } else {
                awaiting_.push_back(std::move(entry));
            }
        }
        highest_ended_session_ = std::max(highest_ended_session_, binding_->session_number);
        binding_.reset();
    }
    timer_armed_ = false;
    // Comes last, since the session number compared above is read from this session's key.
    session_.reset();
    return former;
}

std::optional<CommitRequest> CommitLedger::pending() const {
    if (!pending_) return std::nullopt;
    return pending_->request;
}

// Gives 0 when nothing is bound, a serial that admit() refuses as invalid.
std::uint64_t CommitLedger::next_serial() const {
    return binding_ ? last_request_serial_ + 1 : 0;
}

// The pointer leads into the ledger's own storage and is good only until that entry is moved or
// dropped.
const CommitEntry* CommitLedger::find(const Identity& request_id) const {
    if (pending_ && same_identity(pending_->request.request_id, request_id)) return &*pending_;
    for (const auto* queue : {&awaiting_, &completed_}) {
        for (const CommitEntry& entry : *queue) {
            if (same_identity(entry.request.request_id, request_id)) return &entry;
        }
    }
    return nullptr;
}

AdmitResult CommitLedger::admit(const CommitRequest& request) {
    const SessionKey& key = request.key;
    if (!has_identity(request.request_id) || !has_identity(key.instance_id) ||
        !has_identity(key.target_id) || request.request_serial == 0 || key.session_number == 0 ||
        key.target_stamp == 0 || !key.model.is_valid() || !names_fit(key.model) ||
        !same_identity(key.instance_id, owner_id_) || !is_single_han_character(request.text)) {
        return AdmitResult::invalid;
    }
    // Looked up before the session and serial checks, so a repeat from an ended session is still
    // reported as a duplicate. This works only while the entry is among those kept.
    if (const CommitEntry* entry = find(request.request_id)) {
        return same_request(entry->request, request) ? AdmitResult::duplicate
                                                     : AdmitResult::conflict;
    }
    if (key.session_number <= highest_ended_session_) return AdmitResult::session_ended;
    if (!binding_ || !same_session(*binding_, key)) return AdmitResult::invalid;
    // Serials must rise but may skip: after 3, another 3 is stale and 5 is admitted.
    if (request.request_serial <= last_request_serial_) return AdmitResult::stale_request;
    if (pending_ || awaiting_.size() > kMaxAwaiting - 1) return AdmitResult::busy;
    pending_ = CommitEntry{request, std::nullopt, std::nullopt};
    last_request_serial_ = request.request_serial;
    return AdmitResult::admitted;
}

void CommitLedger::complete(CommitEntry entry, const CommitOutcome& outcome) {
    entry.outcome = outcome;
    completed_.push_back(std::move(entry));
    // The 65th answer pushes out the oldest, and find() no longer knows that request.
    if (completed_.size() > kMaxCompleted) completed_.pop_front();
}

bool CommitLedger::record_outcome(const CommitOutcome& outcome) {
    // The result arrives as a plain number, so values beyond the last known one are turned away
    // before anything changes.
    if (outcome.result > static_cast<std::uint32_t>(CommitResult::unconfirmed)) return false;
    const CommitEntry* found = find(outcome.request.request_id);
    if (found == nullptr || !same_request(found->request, outcome.request) || found->outcome) {
        return false;
    }
    const bool is_pending = pending_ && found == &*pending_;
    const bool unconfirmed =
        outcome.result == static_cast<std::uint32_t>(CommitResult::unconfirmed);
    if (is_pending) {
        // The entry stays pending with its final outcome unset, so a later definite answer is
        // still accepted.
        if (unconfirmed) {
            pending_->unconfirmed_answer = outcome;
            return true;
        }
        CommitEntry entry = std::move(*pending_);
        pending_.reset();
        complete(std::move(entry), outcome);
        return true;
    }
    const auto in_awaiting = std::find_if(awaiting_.begin(), awaiting_.end(),
                                          [found](const CommitEntry& e) { return &e == found; });
    if (in_awaiting == awaiting_.end()) return false;  // completed entries carry an outcome
    CommitEntry entry = std::move(*in_awaiting);
    awaiting_.erase(in_awaiting);
    // An unconfirmed answer ends an awaiting entry too: the host will not answer again.
    complete(std::move(entry), outcome);
    return true;
}

std::optional<CommitRequest> CommitLedger::request_commit(const Identity& request_id,
                                                          const SessionKey& source,
                                                          const std::string& text,
                                                          std::uint64_t now_ms) {
    const PanelSession& s = session_;
    const bool offered = std::any_of(s.candidates.begin(), s.candidates.end(),
                                     [&text](const Candidate& c) { return c.text == text; });
    if (s.state != SessionState::candidates || !s.candidate_source ||
        *s.candidate_source != source || s.key != source || !is_single_han_character(text) ||
        !has_identity(request_id) || !offered) {
        return std::nullopt;
    }
    // Built from the next serial, so admit() cannot find it stale; a reused identity or a full
    // queue can still stop it.
    const CommitRequest request{request_id, next_serial(), source, text};
    if (admit(request) != AdmitResult::admitted) return std::nullopt;
    // The timer is armed only once the session has accepted. Otherwise the request just admitted
    // is closed as refused, which frees the pending slot, though its serial stays used.
    if (session_.start_commit(source, text)) {
        timer_start_ = now_ms;
        timer_armed_ = true;
        return request;
    }
    (void)record_outcome({request, static_cast<std::uint32_t>(CommitResult::refused), true, true});
    return std::nullopt;
}

bool CommitLedger::apply_outcome(const CommitOutcome& outcome) {
    // Copied before recording, because a definite answer empties the pending slot. Answers to
    // requests of ended sessions are recorded too, but return false and leave the current session
    // untouched.
    const std::optional<CommitRequest> waiting = pending();
    if (!record_outcome(outcome)) return false;
    if (!waiting || !same_request(*waiting, outcome.request)) return false;
    if (outcome.result == static_cast<std::uint32_t>(CommitResult::unconfirmed)) {
        return session_.mark_unconfirmed(outcome.request.key);
    }
    timer_armed_ = false;
    return session_.apply_commit_outcome(outcome);
}

bool CommitLedger::check_timer(std::uint64_t now_ms) {
    // A clock reading before the start is caught first, since the unsigned subtraction would wrap
    // to a huge value. Started at 1000, the timer holds at 5499 and fires at 5500.
    if (!timer_armed_ || now_ms < timer_start_ || now_ms - timer_start_ < kCommitTimeoutMs) {
        return false;
    }
    if (!pending_) return false;
    // Fires once per request. The entry itself stays pending, so the real answer can still be
    // applied later.
    timer_armed_ = false;
    return session_.mark_unconfirmed(pending_->request.key);
}

}  // namespace Tesselink::Linux::Handwriting
