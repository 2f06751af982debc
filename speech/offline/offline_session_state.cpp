#include "speech/offline/offline_session_state.h"

#include <algorithm>
#include <utility>

#include "speech/offline/native_offline_provider.h"

namespace Tesselink::Linux::Asr {

bool check_passes(const std::function<bool()>& check) {
    if (!check) return true;
    try {
        return check();
    } catch (...) {
        return false;
    }
}

namespace {

using Preparation = OfflineSession::State::Preparation;
using IdleRelease = OfflineSession::State::IdleRelease;

bool settings_hold(const OfflineSettings& settings) {
    return check_passes(settings.is_valid) && check_passes(settings.is_current);
}

std::vector<std::shared_ptr<Preparation>> copy_preparations(OfflineSession::State& state) {
    std::lock_guard lock(state.preparations_mutex);
    return state.preparations;
}

void mark_done(IdleRelease& release, bool failed) {
    {
        std::lock_guard lock(release.mutex);
        release.done = true;
        if (failed) release.failed = true;
    }
    release.condition.notify_all();
}

}  // namespace

OfflineSession::State::State(OfflineSessionPorts ports_in,
                             OfflineSessionSeams::PollFunction control_poll,
                             std::int64_t process_id_in)
    : ports(std::move(ports_in)),
      owner(::pthread_self()),
      process_id(process_id_in),
      control(std::make_shared<OfflineThreads::Signal>(), control_poll),
      cleanup([this] {
          if (model_retries_waiting.load()) control.signal()->notify();
      }) {}

// Members go in reverse order: the preparations and the provider first, then the
// cleanup worker and the control thread (each stopped and joined when still
// running), the rounds, the capture queue (closed), the ports last.
OfflineSession::State::~State() = default;

bool OfflineSession::State::on_owner_thread() const {
    return ::pthread_equal(::pthread_self(), owner) != 0;
}

std::shared_ptr<OfflineSession::State::Round> OfflineSession::State::find_round(
    std::uint64_t id) const {
    for (const std::shared_ptr<Round>& round : rounds) {
        if (round->id() == id) return round;
    }
    return nullptr;
}

bool OfflineSession::State::holds(const std::shared_ptr<Round>& round) const {
    return !closed.load() && round && find_round(round->id()) == round;
}

void OfflineSession::State::publish_snapshot(const std::shared_ptr<Round>& round) {
    const std::shared_ptr<State> self = shared_from_this();
    if (!holds(round)) return;
    OfflineSnapshot& snapshot = round->snapshot;
    if (const auto core = round->core) {
        std::u16string session_id = core->round_id();
        if (!session_id.empty()) snapshot.session_id = std::move(session_id);
        snapshot.shown_text = core->text();
        snapshot.had_target = core->had_target();
        snapshot.target_app_id = core->target_app_id();
        snapshot.target_app_name = core->target_app_name();
        snapshot.kept_text = core->notice();
        snapshot.delivery_flag = core->text_held();
        if (snapshot.message.empty()) snapshot.message = core->message();
        if (!round->retired && core->completed()) snapshot.phase = OfflinePhase::completed;
    }
    if (snapshot.phase != OfflinePhase::listening) snapshot.level = 0;
    if (ports.publish) ports.publish(snapshot);
}

void OfflineSession::State::remove_if_done(const std::shared_ptr<Round>& round) {
    if (!round->retired || !round->capture_closed || !round->model_closed) return;
    const auto it = std::find(rounds.begin(), rounds.end(), round);
    if (it == rounds.end()) return;
    rounds.erase(it);
    // Destroying the core ends its interaction and may call its ports: not in the list
    // any more, the round is out of every operation's reach by then.
    const std::shared_ptr<Tesselink::Asr::InteractionCore> core = std::move(round->core);
}

void OfflineSession::State::fail_preparation(const std::shared_ptr<Round>& round) {
    if (!holds(round) || round->retired || round->cancelled.load()) return;
    round->snapshot.message = kPreparationFailedText;
    round->snapshot.phase = OfflinePhase::failed;
    round->retired = true;
    round->cancelled.store(true);
    round->ending.store(true);
    control.signal()->notify();
    if (const auto core = round->core) core->cancel();
    publish_snapshot(round);
    remove_if_done(round);
}

void OfflineSession::State::cancel(const std::shared_ptr<Round>& round, OfflinePhase phase) {
    if (!holds(round) || round->retired) return;
    round->cancelled.store(true);
    round->ending.store(true);
    round->retired = true;
    round->snapshot.phase = phase;
    if (const auto core = round->core) core->cancel();
    // Lost when refused: the round is settled already.
    (void)control.post([round] {
        std::shared_ptr<NativeRecognitionSession> session;
        {
            std::lock_guard lock(round->session_mutex);
            session = round->session;
        }
        if (session) session->cancel();
    });
    publish_snapshot(round);
    remove_if_done(round);
}

void OfflineSession::State::invalidate_preparations() {
    for (const std::shared_ptr<Preparation>& preparation : copy_preparations(*this)) {
        preparation->stale.exchange(true);
    }
    control.signal()->notify();
    prune_preparations();
}

void OfflineSession::State::prune_preparations() {
    std::lock_guard lock(preparations_mutex);
    std::erase_if(preparations, [](const std::shared_ptr<Preparation>& preparation) {
        return preparation->finished.load() && preparation->reported.load();
    });
}

void OfflineSession::State::revalidate() {
    const std::vector<std::shared_ptr<Round>> listed = rounds;
    for (const std::shared_ptr<Preparation>& preparation : copy_preparations(*this)) {
        if (!settings_hold(preparation->settings)) preparation->stale.exchange(true);
    }
    control.signal()->notify();
    prune_preparations();
    for (const std::shared_ptr<Round>& round : listed) {
        // A failing round's interaction may call back and change the list: each round
        // is looked up again, and nothing more happens once the State is closed.
        if (closed.load()) break;
        if (find_round(round->id()) != round || round->retired) continue;
        if (!check_passes(round->settings.is_current) ||
            (!round->prepared && !check_passes(round->settings.is_valid))) {
            fail_preparation(round);
        }
    }
}

bool OfflineSession::State::release_idle_resources(std::function<void(bool)> done) {
    if (!on_owner_thread()) return false;
    if (closed.load() || !ports.post || !rounds.empty() || release_running.load()) return false;
    for (const std::shared_ptr<Preparation>& preparation : copy_preparations(*this)) {
        if (!preparation->finished.load()) return false;
    }
    invalidate_preparations();
    const std::uint64_t generation = activity_generation.fetch_add(1) + 1;
    auto release = std::make_shared<IdleRelease>();
    idle_release = release;
    release_running.store(true);

    // Unload on the cleanup worker once the control thread has handed the provider over.
    auto unload = [weak = weak_from_this(), release, done = std::move(done)] {
        bool taken = false;
        bool failed = false;
        std::shared_ptr<NativeOfflineProvider> provider;
        {
            std::unique_lock lock(release->mutex);
            release->condition.wait(lock, [&release] { return release->done; });
            taken = release->provider_taken;
            failed = release->failed;
            provider = std::move(release->provider);
        }
        if (provider) release_provider(std::move(provider));
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        state->release_running.store(false);
        if (!done || failed || state->closed.load()) return;
        (void)state->ports.post([weak, done, taken] {
            const std::shared_ptr<State> alive = weak.lock();
            if (alive && !alive->closed.load()) done(taken);
        });
    };
    if (!cleanup.post(std::move(unload))) {
        release_running.store(false);
        idle_release.reset();
        return false;
    }

    // The model goes only while nothing began or asked for a preload since.
    auto hand_over = [state = this, release, generation] {
        {
            std::lock_guard lock(release->mutex);
            if (!state->closed.load() && state->activity_generation.load() == generation) {
                release->provider = std::move(state->provider);
                release->provider_taken = true;
            }
            release->done = true;
        }
        release->condition.notify_all();
    };
    if (!control.post(std::move(hand_over))) {
        mark_done(*release, true);
        return false;
    }
    return true;
}

void OfflineSession::State::retire() {
    if (closed.exchange(true)) return;
    invalidate_preparations();
    const std::vector<std::shared_ptr<Round>> listed = rounds;
    for (const std::shared_ptr<Round>& round : listed) {
        round->cancelled.store(true);
        round->ending.store(true);
        if (const auto core = round->core) core->cancel();
    }
    (void)control.post([state = this] { state->run_retire_job(); });
    // Runs the retire job and a last after-batch pass; notify does nothing from here on.
    control.stop();
    for (const std::shared_ptr<Preparation>& preparation : copy_preparations(*this)) {
        {
            std::lock_guard lock(preparation->mutex);
            preparation->done = true;
        }
        preparation->condition.notify_all();
    }
    if (idle_release) mark_done(*idle_release, false);
    // Runs every cleanup job still queued, the provider's release among them.
    cleanup.stop();
    rounds.clear();
    std::lock_guard lock(preparations_mutex);
    preparations.clear();
}

void OfflineSession::State::run_retire_job() {
    // The capture of `capture_round` and its stop belong to the capture path.
    for (const std::shared_ptr<Round>& round : queued_captures) {
        std::shared_ptr<NativeRecognitionSession> session;
        {
            std::lock_guard lock(round->session_mutex);
            session = round->session;
        }
        if (session) session->cancel();
        retire_model(round);
    }
    queued_captures.clear();
    std::shared_ptr<NativeOfflineProvider> taken = std::move(provider);
    if (!taken) return;
    // A refused job is destroyed here, and with it the provider reference.
    (void)cleanup.post(
        [taken = std::move(taken)]() mutable { release_provider(std::move(taken)); });
}

void OfflineSession::State::release_provider(std::shared_ptr<NativeOfflineProvider> provider) {
    // Every release of the State's provider, at retire and by an idle release, ends here
    // on the cleanup worker; the library stays mapped while a provider session holds it.
    if (!provider) return;
    provider->release_model();
    provider->release_memory();
    provider.reset();
}

}  // namespace Tesselink::Linux::Asr
