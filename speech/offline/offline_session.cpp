/*
 * Builds the shared State, starts its control thread and passes the role's calls on to it. Calls
 * that name a round look it up by id first, and an unknown id does nothing or answers false.
 * Destruction goes through the State's retire, which stops both threads before the reference is
 * let go.
 */
#include "speech/offline/offline_session.h"

#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "speech/offline/offline_session_state.h"

namespace Tesselink::Linux::Asr {

namespace {

std::shared_ptr<OfflineSession::State> make_state(OfflineSessionPorts ports,
                                                  const OfflineSessionSeams& seams) {
    auto state = std::make_shared<OfflineSession::State>(std::move(ports), seams.control_poll,
                                                         seams.process_id.value_or(::getpid()));
    // Set before the control thread is started, so that thread sees the final value from its first
    // pass.
    state->open_captures = seams.open_captures;
    // Thrown with only the cleanup worker running: releasing the State stops and joins it.
    if (state->control.signal()->fd < 0) {
        throw std::runtime_error("capture control eventfd unavailable");
    }
    return state;
}

}  // namespace

OfflineSession::OfflineSession(OfflineSessionPorts ports, OfflineSessionSeams seams)
    : state_(make_state(std::move(ports), seams)) {
    // Started only once state_ is set. The bare pointer holds because retire stops this thread
    // before the destructor lets go of state_.
    state_->control.start([state = state_.get(), after_batch = std::move(seams.after_batch)] {
        state->pump_capture();
        if (after_batch) after_batch();
    });
}

OfflineSession::~OfflineSession() {
    state_->retire();
}

std::uint64_t OfflineSession::begin(OfflineSettings settings) {
    // Keeps the State alive through the call, even if a callback run from begin destroys this
    // object.
    const std::shared_ptr<State> state = state_;
    return state->begin(std::move(settings));
}

bool OfflineSession::capturing(std::uint64_t round) {
    if (!state_->on_owner_thread() || state_->closed.load()) return false;
    const std::shared_ptr<State::Round> found = state_->find_round(round);
    if (!found) return false;
    // The flag is shared with other threads, so it is read under the round's mutex as in
    // apply_reports.
    std::lock_guard lock(found->mutex);
    return found->capturing;
}

void OfflineSession::finish(std::uint64_t round) {
    if (!state_->on_owner_thread() || state_->closed.load()) return;
    const std::shared_ptr<State::Round> found = state_->find_round(round);
    // A retired round may still be listed while its capture or model closes; its core is left
    // alone.
    if (!found || found->retired) return;
    // A copy: the core may end the round, and with it the round's own reference.
    if (const auto core = found->core) core->finish();
}

void OfflineSession::cancel(std::uint64_t round) {
    if (!state_->on_owner_thread()) return;
    if (const std::shared_ptr<State::Round> found = state_->find_round(round)) {
        state_->cancel(found, OfflinePhase::cancelled);
    }
}

void OfflineSession::invalidate_preparations() {
    if (!state_->on_owner_thread() || state_->closed.load()) return;
    state_->invalidate_preparations();
}

void OfflineSession::revalidate() {
    if (!state_->on_owner_thread() || state_->closed.load()) return;
    state_->revalidate();
}

bool OfflineSession::prepare_offline(OfflineSettings settings,
                                     std::function<void(const OfflinePreparationResult&)> done) {
    return state_->prepare_offline(std::move(settings), std::move(done));
}

// The owner check is made inside the State's own function.
bool OfflineSession::release_idle_resources(std::function<void(bool)> done) {
    return state_->release_idle_resources(std::move(done));
}

}  // namespace Tesselink::Linux::Asr
