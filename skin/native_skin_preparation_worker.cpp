/*
 * Runs skin preparations on one thread and passes each result to the owner for a decision. A
 * submitted request waits in a single slot until the thread captures and prepares it without the
 * lock, publishes the result and wakes the owner. The owner must then take the result and close it
 * with a transition, failures included, because the next request starts only after that. All
 * shared state sits behind one mutex, and generations are released outside it so that their
 * destruction never holds up the owner's calls.
 */
#include "skin/native_skin_preparation_worker.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/thread_signal_stack.h"
#include "common/utf8.h"

namespace Tesselink::Linux {

// Shared by the owner's calls and the thread, which holds a plain pointer to it; the destructor's
// join keeps that pointer valid.
struct NativeSkinPreparationWorker::State {
    struct Pending {
        std::uint64_t token = 0;
        NativeSkinCaptureRequest request;
    };

    // Fixed at construction; read by the worker thread without the lock.
    NativeSkinResourcePolicy policy;
    std::shared_ptr<NativeSkinSourceCapture> port;
    NativeSkinMotionPreparation motion;

    // Everything below is guarded by `mutex`; `wake` tells the thread.
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Pending> pending;
    std::optional<NativeSkinPreparationResult> result;
    // Changed only by the worker thread.
    std::shared_ptr<const PreparedNativeSkinGeneration> active;
    // The worker's own handle to the published generation, kept so that it can still become active
    // after the owner has taken the result.
    std::shared_ptr<const PreparedNativeSkinGeneration> transition;
    // The highest token accepted so far; a job whose token differs from it when it finishes is
    // stale.
    std::uint64_t last_submitted = 0;
    std::uint64_t current = 0;  // being prepared or awaiting its decision
    bool stopping = false;
    bool transition_requested = false;
    bool transition_accept = false;
    // Cleared when a job starts and set by take_result, so a result cannot be decided before the
    // owner has seen it.
    bool result_taken = false;
    bool flush_requested = false;

    std::thread thread;

    void run() noexcept;
    void prepare(std::unique_lock<std::mutex>& lock);
};

namespace {

// The limit counts bytes and is inclusive: a text of exactly 4096 bytes still fits.
bool request_texts_fit(const NativeSkinCaptureRequest& request) {
    return request.selection_hint.size() <= kCaptureRequestTextLimit &&
           request.variant_hint.size() <= kCaptureRequestTextLimit &&
           request.candidate.key.size() <= kCaptureRequestTextLimit &&
           request.toolbar.key.size() <= kCaptureRequestTextLimit;
}

}  // namespace

// Each round handles one thing and then looks again from the top, so stopping goes before a
// decision, a decision before a flush, and a flush before new work. The lock is held at every
// check, so a flag set while the thread was busy is found before it waits.
void NativeSkinPreparationWorker::State::run() noexcept {
    try {
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) {
                auto old_active = std::move(active);
                auto old_transition = std::move(transition);
                auto old_result = std::move(result);
                auto old_pending = std::move(pending);
                active.reset();
                transition.reset();
                result.reset();
                pending.reset();
                lock.unlock();
                return;  // the moved-out handles are released here, unlocked
            }
            if (transition_requested) {
                std::shared_ptr<const PreparedNativeSkinGeneration> old_active;
                if (transition_accept) {
                    // Copies the handle, so the generation survives the reset of old_transition
                    // below.
                    old_active = std::exchange(active, transition);
                }
                auto old_transition = std::move(transition);
                transition.reset();
                auto old_result = std::move(result);
                result.reset();
                transition_requested = false;
                lock.unlock();
                old_transition.reset();
                old_active.reset();
                old_result.reset();
                lock.lock();
                current = 0;
                continue;
            }
            if (flush_requested) {
                // Cleared before the unlock, so a request that arrives during the flush causes
                // another one instead of being lost.
                flush_requested = false;
                lock.unlock();
                port->flush_receipts();
                port->wake_owner();
                lock.lock();
                continue;
            }
            // A nonzero current means a result still awaits its decision; the pending request
            // stays queued until then.
            if (current == 0 && pending) {
                prepare(lock);
                continue;
            }
            // Needs no predicate: after a spurious wakeup the loop just checks every flag again.
            wake.wait(lock);
        }
    } catch (...) {
        // Only a failing lock could get here; the thread ends and the owner's
        // calls keep returning under the mutex as before.
    }
}

// Entered and left with the lock held; the capture and the preparation run without it.
void NativeSkinPreparationWorker::State::prepare(std::unique_lock<std::mutex>& lock) {
    Pending job = std::move(*pending);
    // A moved-from optional still holds a value, so without this the loop would start an emptied
    // request.
    pending.reset();
    result_taken = false;
    current = job.token;
    lock.unlock();

    const auto started = std::chrono::steady_clock::now();
    const auto base = active;  // only this thread changes `active`
    NativeSkinGenerationOutcome outcome;
    try {
        const NativeSkinCapture capture = port->capture(job.request);
        outcome = prepare_native_skin_generation(capture, policy, base, motion);
    } catch (const std::exception& failure) {
        outcome = {nullptr, failure.what()};
    } catch (...) {
        outcome = {nullptr, "skin preparation failed"};
    }
    // The deadline is checked only afterwards and interrupts nothing: with deadline_ms at 2000, a
    // job that took 2000 ms has its finished generation replaced by this error.
    if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(policy.deadline_ms))
        outcome = {nullptr, kPreparationDeadlineExceeded};
    outcome.error = Storage::cut_utf8(std::move(outcome.error), kPreparationErrorLimit);

    lock.lock();
    // A newer submission makes this result useless. If 7 arrives while 5 is being prepared, 5 is
    // dropped here unseen and the loop goes on to 7.
    if (last_submitted != job.token || stopping) {
        current = 0;
        lock.unlock();
        outcome.generation.reset();  // released without the lock held
        lock.lock();
        return;
    }
    // The copy for transition has to come before the generation is moved into the result.
    auto old_transition = std::exchange(transition, outcome.generation);
    auto old_result =
        std::exchange(result, NativeSkinPreparationResult{job.token, std::move(outcome.generation),
                                                          std::move(outcome.error)});
    lock.unlock();
    old_transition.reset();
    old_result.reset();
    // The result is already published and the lock free, so the woken owner can take it at once.
    port->wake_owner();
    lock.lock();
}

NativeSkinPreparationWorker::NativeSkinPreparationWorker(
    NativeSkinResourcePolicy policy, std::shared_ptr<NativeSkinSourceCapture> port,
    NativeSkinMotionPreparation motion)
    : state_(std::make_unique<State>()) {
    // Both checks come before the thread starts, so a throw leaves nothing to join.
    policy.validate();
    if (!port) throw std::invalid_argument(kPreparationPortRequired);
    state_->policy = policy;
    state_->port = std::move(port);
    state_->motion = std::move(motion);
    // Started last, because the thread reads policy, port and motion without the lock.
    state_->thread = start_thread("tl-skin-prepare", [state = state_.get()] { state->run(); });
}

NativeSkinPreparationWorker::~NativeSkinPreparationWorker() {
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex, so the thread cannot miss it between its check and its wait.
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
}

bool NativeSkinPreparationWorker::submit(std::uint64_t token, NativeSkinCaptureRequest&& request) {
    // Zero is refused because current uses it for "no job". All refusals come before the request
    // is moved from.
    if (token == 0 || !request_texts_fit(request)) return false;
    std::lock_guard lock(state_->mutex);
    if (state_->stopping || token <= state_->last_submitted) return false;
    state_->last_submitted = token;
    state_->pending = State::Pending{token, std::move(request)};
    state_->wake.notify_all();
    return true;
}

std::optional<NativeSkinPreparationResult> NativeSkinPreparationWorker::take_result() {
    std::optional<NativeSkinPreparationResult> taken;
    std::lock_guard lock(state_->mutex);
    if (!state_->result) return taken;
    taken = std::move(state_->result);
    state_->result.reset();
    state_->result_taken = true;
    return taken;
}

bool NativeSkinPreparationWorker::request() {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return false;
    state_->flush_requested = true;
    state_->wake.notify_all();
    return true;
}

// Refuses unless the token's result has been taken and no decision is under way. A failed
// preparation has no generation, so it can only be closed with accept false.
bool NativeSkinPreparationWorker::request_transition(std::uint64_t token, bool accept) {
    std::lock_guard lock(state_->mutex);
    if (token == 0 || token != state_->current || !state_->result_taken ||
        state_->transition_requested || state_->result || (accept && !state_->transition))
        return false;
    state_->transition_accept = accept;
    state_->transition_requested = true;
    state_->wake.notify_all();
    return true;
}

}  // namespace Tesselink::Linux
