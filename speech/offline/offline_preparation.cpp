/*
 * Runs preloads as a relay between three threads and hands finished sessions to the cleanup
 * worker. prepare_offline, on the owner thread, posts one job to the cleanup worker and one to the
 * control thread; the first waits on the Preparation's condition until start_preparation has
 * opened the session, then joins it and posts the result back to the owner. The Preparation
 * carries the shared state: its mutex guards session and result, while atomics such as stale and
 * cancelled tell a job that its work is no longer wanted. Rounds share the cached provider, and
 * retire_model has their sessions joined.
 */
#include <utility>

#include "common/utf8.h"
#include "speech/offline/native_offline_provider.h"
#include "speech/offline/offline_recognition_adapter.h"
#include "speech/offline/offline_session_state.h"

// The offline model's lifecycle: preloads before the user speaks, the provider session
// of every offline round and its release on the cleanup worker. The provider itself is
// the control thread's; the cleanup worker may block in a join, nobody else does.
namespace Tesselink::Linux::Asr {
namespace {

using Preparation = OfflineSession::State::Preparation;
using Round = OfflineSession::State::Round;

// The preload's handlers write its result; each holds it weakly.
OfflineSessionHandlers preload_handlers(const std::shared_ptr<Preparation>& preparation) {
    // The Preparation owns the session that holds these handlers, so a strong pointer here would
    // form a cycle.
    const std::weak_ptr<Preparation> weak = preparation;
    OfflineSessionHandlers handlers;
    handlers.on_ready = [weak] {
        if (const auto held = weak.lock()) {
            std::lock_guard lock(held->mutex);
            held->result.loaded = true;
        }
    };
    handlers.on_status = [weak](int, bool flag, std::uint64_t, std::uint64_t, unsigned long value) {
        if (const auto held = weak.lock()) {
            std::lock_guard lock(held->mutex);
            held->result.status_flag = flag;
            held->result.status_value = value;
        }
    };
    handlers.on_error = [weak](OfflineProviderError error) {
        if (const auto held = weak.lock()) {
            std::u16string text = provider_error_text(error);
            std::lock_guard lock(held->mutex);
            held->result.error_text = std::move(text);
        }
    };
    return handlers;
}

// Has to be reached on each way out of start_preparation, or the cleanup job would wait forever.
// The flag is set under the mutex so the waiting job can't miss the wake-up.
void finish_start(Preparation& preparation) {
    {
        std::lock_guard lock(preparation.mutex);
        preparation.done = true;
    }
    preparation.condition.notify_all();
}

}  // namespace

std::u16string provider_error_text(const OfflineProviderError& error) {
    switch (error.kind) {
        case 0:
            return kNoOfflineComponentText;
        case 1:
            return kLanguageUnsupportedText;
        default:
            return kModelFailedText;
    }
}

// Accepts a preload only for a purely offline setup and only while no round is still active. After
// false, done is never called; after true it runs at most once, on the owner thread, and not at
// all if the State closes first.
bool OfflineSession::State::prepare_offline(
    OfflineSettings settings, std::function<void(const OfflinePreparationResult&)> done) {
    if (!on_owner_thread() || closed.load() || !ports.post) return false;
    if (settings.model_directory.empty() || settings.online_factory || !settings.is_punctuation) {
        return false;
    }
    for (const std::shared_ptr<Round>& round : rounds) {
        if (!round->retired) return false;
    }
    prune_preparations();
    auto preparation = std::make_shared<Preparation>();
    preparation->settings = std::move(settings);
    preparation->completion = std::move(done);
    {
        std::lock_guard lock(preparations_mutex);
        // Tested before the older entries are marked, so a refused request leaves the running
        // preloads as they were. An accepted one makes all earlier ones stale.
        if (preparations.size() >= 16) return false;
        for (const std::shared_ptr<Preparation>& older : preparations) older->stale.store(true);
        preparations.push_back(preparation);
        activity_generation.fetch_add(1);
    }

    // Job A: waits for the control thread's part, joins the preload and reports.
    auto report = [weak_state = weak_from_this(), preparation] {
        NativeOfflineSession* running = nullptr;
        {
            std::unique_lock lock(preparation->mutex);
            preparation->condition.wait(lock, [&] { return preparation->done; });
            running = preparation->session.get();
        }
        // Stays stored while it runs, so that a pass of the control thread can still
        // cancel it once it is stale; only this job takes it out.
        if (running) {
            try {
                // Joined without the mutex: the session's handlers take it to store their results,
                // and holding it here could block both sides.
                running->join();
            } catch (...) {
                std::lock_guard lock(preparation->mutex);
                preparation->result.loaded = false;
                preparation->result.error_text = kPreloadExitFailedText;
            }
        }
        std::unique_ptr<NativeOfflineSession> session;
        OfflinePreparationResult result;
        {
            std::lock_guard lock(preparation->mutex);
            // Moved out under the mutex, so cancel_stale_preloads sees either a live session or
            // none. The session is then destroyed outside the lock.
            session = std::move(preparation->session);
            result = preparation->result;
        }
        session.reset();
        preparation->finished.store(true);
        const std::shared_ptr<State> state = weak_state.lock();
        if (!state || state->closed.load() || preparation->cancelled.load()) {
            preparation->reported.store(true);
            return;
        }
        // Job C, on the owner thread.
        auto deliver = [weak_state, preparation, result]() mutable {
            const std::shared_ptr<State> state = weak_state.lock();
            if (!state || state->closed.load()) return;
            preparation->reported.store(true);
            const OfflineSettings& settings = preparation->settings;
            // Checked again on delivery, as a newer request may have come in since the join. Even
            // a successful preload is then reported as superseded, with an otherwise fresh result.
            if (preparation->stale.load() || !check_passes(settings.is_valid) ||
                !check_passes(settings.is_current)) {
                result = OfflinePreparationResult{};
                result.superseded = true;
            }
            if (preparation->completion) preparation->completion(result);
            state->prune_preparations();
        };
        if (!state->ports.post(std::move(deliver))) {
            preparation->stale.store(true);
            preparation->reported.store(true);
        }
    };
    // The waiting job is posted first: if it is refused, nothing has been started and removing the
    // entry is enough. In the other order a started session could be left with no one to join it.
    if (!cleanup.post(std::move(report))) {
        std::lock_guard lock(preparations_mutex);
        std::erase(preparations, preparation);
        return false;
    }
    if (!control.post([state = this, preparation] { state->start_preparation(preparation); })) {
        // The cleanup job is already queued and can't be withdrawn. It is released by
        // finish_start, finds no session and, because of cancelled, ends without calling the
        // completion.
        preparation->cancelled.store(true);
        preparation->stale.store(true);
        finish_start(*preparation);
        return false;
    }
    return true;
}

// Runs on the control thread. A request that went stale while queued opens nothing but still goes
// through finish_start.
void OfflineSession::State::start_preparation(const std::shared_ptr<Preparation>& preparation) {
    const OfflineSettings& settings = preparation->settings;
    if (closed.load() || preparation->stale.load() ||
        (settings.is_valid && !check_passes(settings.is_valid)) ||
        (settings.is_current && !check_passes(settings.is_current))) {
        preparation->stale.store(true);
        finish_start(*preparation);
        return;
    }
    try {
        std::u16string error;
        const std::shared_ptr<NativeOfflineProvider> loaded = load_provider(&error);
        if (!loaded) {
            std::lock_guard lock(preparation->mutex);
            preparation->result.error_text = std::move(error);
        } else {
            std::unique_ptr<NativeOfflineSession> session = loaded->open_session(
                settings.model_directory, settings.language, settings.option_value, true,
                settings.is_punctuation, preload_handlers(preparation));
            // Declared before the lock, so that a session replaced below is destroyed only after
            // the mutex has been released.
            std::unique_ptr<NativeOfflineSession> replaced;
            std::lock_guard lock(preparation->mutex);
            if (session) {
                // Started even when cancelled: the cleanup worker's join then ends at once.
                if (preparation->stale.load() || closed.load()) {
                    session->cancel();
                    preparation->session_cancelled = true;
                }
                session->start();
            } else {
                preparation->result.error_text = kSessionUnavailableText;
            }
            replaced = std::exchange(preparation->session, std::move(session));
        }
    } catch (...) {
        // The lock taken in the try block was released as the exception left it, so locking again
        // can't deadlock.
        std::lock_guard lock(preparation->mutex);
        preparation->result.loaded = false;
        preparation->result.error_text = kPreloadFailedText;
    }
    finish_start(*preparation);
}

void OfflineSession::State::cancel_stale_preloads() {
    std::vector<std::shared_ptr<Preparation>> listed;
    {
        std::lock_guard lock(preparations_mutex);
        // Works on a copy, so preparations_mutex is not held while a preparation's own mutex is
        // taken and its session cancelled.
        listed = preparations;
    }
    for (const std::shared_ptr<Preparation>& preparation : listed) {
        if (!preparation->stale.load()) continue;
        std::lock_guard lock(preparation->mutex);
        // There may be no session yet, or the cleanup job may have taken it already.
        // session_cancelled keeps later passes from cancelling it again.
        if (preparation->session && !preparation->session_cancelled) {
            preparation->session->cancel();
            preparation->session_cancelled = true;
        }
    }
}

// The first provider created is kept and shared by preloads and rounds. A failed creation is not
// remembered, so the next call tries again. error may be null and is written only on failure.
std::shared_ptr<NativeOfflineProvider> OfflineSession::State::load_provider(std::u16string* error) {
    if (provider) return provider;
    std::string reason;
    provider = NativeOfflineProvider::create(&reason);
    if (!provider && error) *error = Storage::decode_utf8_lossy(reason, false);
    return provider;
}

std::shared_ptr<NativeRecognitionSession> OfflineSession::State::make_offline_session(
    const std::shared_ptr<Round>& round, NativeOfflineProvider& from,
    NativeRecognitionEvents events) {
    OfflineSessionHandlers handlers;
    handlers.on_ready = std::move(events.on_ready);
    // Status has no counterpart in the recognition events, so it goes straight to the round, with
    // the same checks that guarded makes.
    handlers.on_status = [weak_state = weak_from_this(), weak_round = std::weak_ptr(round)](
                             int, bool flag, std::uint64_t, std::uint64_t, unsigned long value) {
        const std::shared_ptr<State> state = weak_state.lock();
        const std::shared_ptr<Round> round = weak_round.lock();
        if (!state || state->closed.load() || !round || round->cancelled.load()) return;
        {
            std::lock_guard lock(round->mutex);
            round->status_flag = flag;
            round->status_value = value;
        }
        state->notify(round);
    };
    handlers.on_text = [on_text = std::move(events.on_text)](std::u16string text, bool final_text) {
        if (!on_text) return;
        // Partial text counts as wholly unconfirmed, final text as wholly confirmed: 12 units give
        // 0 or 12. Read before the text is moved.
        const std::uint64_t confirmed = final_text ? text.size() : 0;
        on_text(std::move(text), confirmed, final_text);
    };
    handlers.on_error = [on_failure = std::move(events.on_failure)](OfflineProviderError error) {
        if (on_failure) on_failure(provider_error_text(error));
    };
    const OfflineSettings& settings = round->settings;
    return make_offline_recognition_adapter(
        from.open_session(settings.model_directory, settings.language, settings.option_value,
                          settings.option_flag, settings.is_punctuation, std::move(handlers)));
}

// Gives the round's session to the cleanup worker for its join. Repeated calls do nothing, so the
// different teardown paths may each call it.
void OfflineSession::State::retire_model(const std::shared_ptr<Round>& round) {
    if (round->model_retire_started) return;
    round->model_retire_started = true;
    std::shared_ptr<NativeRecognitionSession> session;
    {
        std::lock_guard lock(round->session_mutex);
        session = round->session;
    }
    if (!session) {
        {
            std::lock_guard lock(round->mutex);
            round->model_released = true;
        }
        notify(round);
        return;
    }
    // The job owns the session but holds the round and the State weakly, so a slow join does not
    // keep them alive.
    auto release = [weak_state = weak_from_this(), weak_round = std::weak_ptr(round),
                    session]() mutable {
        session->join();
        const std::shared_ptr<Round> round = weak_round.lock();
        if (round) {
            std::lock_guard lock(round->session_mutex);
            // Clears the round's pointer only if it still names the session that was joined.
            if (round->session == session) round->session.reset();
        }
        // Closed here on the cleanup worker, never on the session's own thread.
        session.reset();
        const std::shared_ptr<State> state = weak_state.lock();
        if (!state || state->closed.load() || !round) return;
        {
            std::lock_guard lock(round->mutex);
            round->model_released = true;
        }
        state->notify(round);
    };
    if (cleanup.post(std::move(release))) return;
    // The cleanup worker is full: tried again on a later pass, never joined here.
    model_retries.push_back(round);
    // Tells that pump_capture has refused releases to take up; it lowers the round's flag and
    // calls retire_model again.
    model_retries_waiting.store(true);
}

}  // namespace Tesselink::Linux::Asr
