/*
 * Runs drawings through a recognition backend on a thread of its own while the panel's calls only
 * edit shared state under `mutex` and signal `wake`. The loop in `run` rereads that state after
 * each step: it idles or unloads without a session, prepares the model for a new session or
 * generation, and recognises once the settle time is over. `prepare` and `recognise` release the
 * lock around backend work, so both compare their copied key with the current session before they
 * publish. The panel collects the outcomes through `take_events`.
 */
#include "panels/handwriting/recognizer_worker.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "common/thread_signal_stack.h"
#include "panels/handwriting/stroke_normalizer.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Clock = std::chrono::steady_clock;

// `open` ignores a key with any of these parts missing, so a stored session starts out complete.
bool key_complete(const SessionKey& key) {
    return has_identity(key.instance_id) && has_identity(key.target_id) &&
           key.session_number != 0 && key.target_stamp != 0 && key.model.is_valid();
}

std::int32_t status_number(RecognitionStatus status) {
    return static_cast<std::int32_t>(status);
}

// `start` is the earliest moment the request may run: the submission time plus `settle`.
struct Pending {
    RecognitionRequest request;
    Clock::time_point start;
};

// Records what `prepare` last finished, including a failed load, so `run` doesn't repeat the
// attempt until the session or generation changes.
struct Prepared {
    SessionKey key;
    std::uint64_t generation = 0;
};

}  // namespace

struct Worker::Impl {
    Impl(BackendFactory f, WorkerTiming t) : factory(std::move(f)), timing(t) {}

    void run();
    void prepare(std::unique_lock<std::mutex>& lock);
    void recognise(std::unique_lock<std::mutex>& lock);
    void drop_backend();
    void publish(WorkerEvent event);
    void remove_events(WorkerEvent::Kind kind);

    // Shared, under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable wake;
    const BackendFactory factory;
    const WorkerTiming timing;
    bool stopping = false;
    bool model_loaded = false;
    std::optional<SessionKey> session;
    // Set only while `recognise` has the lock released; `submit` reads it to avoid running the
    // same key twice.
    std::optional<SessionKey> in_flight;
    std::optional<Pending> pending;
    // Meaningful only while `unload_armed` is true.
    Clock::time_point unload_deadline;
    bool unload_armed = false;
    // Raised by `open` and `retry`; a value different from the prepared one sends `run` through
    // `prepare` again.
    std::uint64_t generation = 0;
    std::vector<WorkerEvent> events;

    // The worker thread's own.
    std::unique_ptr<RecognitionBackend> backend;
    // Read and written without the lock, so `state` uses the copy in `model_loaded` instead.
    std::optional<ModelInfo> loaded;
    std::optional<Prepared> prepared;
};

void Worker::Impl::publish(WorkerEvent event) {
    remove_events(event.kind);
    events.push_back(std::move(event));
}

void Worker::Impl::remove_events(WorkerEvent::Kind kind) {
    std::erase_if(events, [kind](const WorkerEvent& e) { return e.kind == kind; });
}

// Called with the lock released, because unloading may take time and must not hold up the panel.
void Worker::Impl::drop_backend() {
    if (backend) {
        try {
            backend->unload();
        } catch (...) {
            // The backend goes anyway.
        }
        backend.reset();
    }
    loaded.reset();
}

// Expects the lock held with a session set, and returns with it held. A model that already matches
// is reported again without a reload.
void Worker::Impl::prepare(std::unique_lock<std::mutex>& lock) {
    // Copies are needed because the panel may replace or clear the session while the lock is
    // released.
    const SessionKey key = *session;
    const std::uint64_t noted = generation;
    lock.unlock();
    RecognitionStatus status = RecognitionStatus::ok;
    try {
        if (!backend) backend = factory();
        if (!backend) {
            status = RecognitionStatus::model_not_loaded;
        } else if (!(loaded && *loaded == key.model)) {
            backend->unload();
            // Cleared before the load, so a load that fails or throws leaves no model recorded.
            loaded.reset();
            status = backend->load(key.model);
            if (status == RecognitionStatus::ok) loaded = key.model;
        }
    } catch (...) {
        status = RecognitionStatus::model_unreadable;
    }
    lock.lock();
    model_loaded = loaded.has_value();
    // Compares with `same_session` rather than equality, since `submit` may have moved the key on
    // during the load. The event then carries the newest key.
    if (session && same_session(*session, key) && generation == noted) {
        prepared = Prepared{*session, generation};
        publish({WorkerEvent::Kind::model, *session, status_number(status), {}, 0});
        if (status != RecognitionStatus::ok) pending.reset();
    } else {
        // The session or generation changed meanwhile, so this outcome goes unreported and `run`
        // prepares again if a session is open.
        prepared.reset();
    }
}

// Needs a pending request and a loaded backend, both checked by `run`. Taking the request out
// first lets the panel queue a newer one while this one runs.
void Worker::Impl::recognise(std::unique_lock<std::mutex>& lock) {
    RecognitionRequest request = std::move(pending->request);
    pending.reset();
    in_flight = request.key;
    lock.unlock();
    const auto start = Clock::now();
    // This status stands when `normalize_strokes` rejects the drawing and the backend is never
    // called.
    RecognitionResult result{RecognitionStatus::input_invalid, {}};
    try {
        std::optional<std::vector<StrokePoint>> points =
            normalize_strokes(request.strokes, request.width, request.height);
        if (points) {
            result = backend->recognize(
                RecognitionInput{request.key, std::move(*points), request.width, request.height});
        }
    } catch (...) {
        result = {RecognitionStatus::token_invalid, {}};
    }
    const auto end = Clock::now();
    lock.lock();
    in_flight.reset();
    // Full equality here: a newer `submit`, a `withdraw` with another key or a `close` during the
    // run makes the result stale, and it is dropped.
    if (session && *session == request.key) {
        if (result.status != RecognitionStatus::ok) result.candidates.clear();
        publish({WorkerEvent::Kind::recognition, request.key, status_number(result.status),
                 std::move(result.candidates),
                 std::chrono::duration<double, std::milli>(end - start).count()});
    }
}

// Each branch ends by going round the loop, so early or spurious wake-ups do no harm: every
// condition is tested again under the lock.
void Worker::Impl::run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        if (!session) {
            if (unload_armed && Clock::now() >= unload_deadline) {
                // `open` can get in while the lock is released. Resetting `prepared` afterwards
                // makes `run` build a backend again for that session.
                lock.unlock();
                drop_backend();
                lock.lock();
                model_loaded = false;
                prepared.reset();
                unload_armed = false;
            } else if (unload_armed) {
                wake.wait_until(lock, unload_deadline);
            } else {
                wake.wait(lock);
            }
            continue;
        }
        if (!prepared || !same_session(prepared->key, *session) ||
            prepared->generation != generation) {
            prepare(lock);
            continue;
        }
        // A drawing submitted after a failed load stays pending here until `retry` brings the
        // model in.
        if (pending && loaded && *loaded == session->model) {
            // With a settle of 300 ms, submissions at 0 and 200 ms leave one request with a start
            // of 500 ms, since the second replaces the first.
            if (Clock::now() < pending->start) {
                wake.wait_until(lock, pending->start);
            } else {
                recognise(lock);
            }
            continue;
        }
        wake.wait(lock);
    }
    lock.unlock();
    drop_backend();
}

Worker::Worker(BackendFactory factory, WorkerTiming timing) {
    if (!factory || timing.settle.count() < 0 || timing.idle_stop.count() < 0) {
        throw std::invalid_argument("invalid handwriting worker configuration");
    }
    impl_ = std::make_shared<Impl>(std::move(factory), timing);
    // The thread holds its own share of `Impl`, so the state lives as long as the loop uses it.
    thread_ = start_thread("tl-handwriting", [impl = impl_] {
        try {
            impl->run();
        } catch (...) {
            // Only a failing lock gets here; the worker then stops answering.
        }
    });
}

Worker::~Worker() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // With no session left, `recognise` discards whatever it was working on; the join below
        // also waits for a load in progress and the final unload.
        impl_->session.reset();
        impl_->pending.reset();
        impl_->events.clear();
    }
    impl_->wake.notify_one();
    if (thread_.joinable()) thread_.join();
}

void Worker::open(const SessionKey& key) {
    if (!key_complete(key)) return;
    std::lock_guard lock(impl_->mutex);
    // Opening the same key again keeps its pending drawing and queued events.
    if (impl_->session && *impl_->session == key) return;
    impl_->session = key;
    impl_->pending.reset();
    impl_->events.clear();
    // Disarming keeps the loaded model: closing and reopening with the same model before the
    // deadline skips the load.
    impl_->unload_armed = false;
    ++impl_->generation;
    impl_->wake.notify_one();
}

// A key from another session is ignored, so a late close can't end its successor.
void Worker::close(const SessionKey& key) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->session || !same_session(*impl_->session, key)) return;
    impl_->session.reset();
    impl_->pending.reset();
    impl_->events.clear();
    impl_->unload_deadline = Clock::now() + impl_->timing.idle_stop;
    impl_->unload_armed = true;
    impl_->wake.notify_one();
}

// Leaves `pending` alone, so a waiting drawing runs once the model loads.
void Worker::retry(const SessionKey& key) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->session || !same_session(*impl_->session, key)) return;
    ++impl_->generation;
    impl_->events.clear();
    impl_->wake.notify_one();
}

// Returns false for an empty or oversized drawing, a different session or an older key, and then
// changes nothing.
bool Worker::submit(RecognitionRequest request) {
    if (request.strokes.empty() || request.strokes.size() > kMaxStrokes) return false;
    std::uint64_t total = 0;
    for (const auto& stroke : request.strokes) total += stroke.size();
    if (total > kMaxInkPoints) return false;
    std::lock_guard lock(impl_->mutex);
    auto& session = impl_->session;
    if (!session || !same_session(*session, request.key) || !not_older(request.key, *session)) {
        return false;
    }
    *session = request.key;
    // A queued result belongs to an earlier drawing or run, so it goes before the panel can take
    // it.
    impl_->remove_events(WorkerEvent::Kind::recognition);
    // The run in progress already answers this key, and its result will still match the session.
    if (impl_->in_flight && *impl_->in_flight == request.key) return true;
    impl_->pending = Pending{std::move(request), Clock::now() + impl_->timing.settle};
    impl_->wake.notify_one();
    return true;
}

// Moves the session key on as `submit` does, which makes `recognise` drop a run started under a
// different key.
bool Worker::withdraw(const SessionKey& key) {
    std::lock_guard lock(impl_->mutex);
    auto& session = impl_->session;
    if (!session || !same_session(*session, key) || !not_older(key, *session)) return false;
    *session = key;
    impl_->pending.reset();
    impl_->remove_events(WorkerEvent::Kind::recognition);
    impl_->wake.notify_one();
    return true;
}

std::vector<WorkerEvent> Worker::take_events() {
    std::vector<WorkerEvent> taken;
    std::lock_guard lock(impl_->mutex);
    // Swapping empties the queue, so each event is handed out once.
    taken.swap(impl_->events);
    return taken;
}

WorkerState Worker::state() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->model_loaded, impl_->in_flight.has_value(), impl_->pending.has_value(),
            impl_->unload_armed};
}

}  // namespace Tesselink::Linux::Handwriting
