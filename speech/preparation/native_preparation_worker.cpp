/*
 * Runs snapshot captures and value resolutions on one worker thread and hands each result back
 * through the mailbox's post function. Requests enter a mutex-guarded queue, and an eventfd wakes
 * the thread, which polls it together with the watch descriptor of the sources. The source object
 * is used by the worker thread alone; other threads see atomic copies of its counters and the key
 * of the last published snapshot. A result is checked for being current on the worker and once
 * more in the posted task, just before its callback. Stopping clears the running flag, advances
 * both counters, wakes the thread and joins it.
 */
#include "speech/preparation/native_preparation_worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/thread_signal_stack.h"
#include "speech/preparation/speech_client_metadata.h"

namespace Tesselink::Linux::Asr {
namespace {

void write_wake(int fd) {
    const std::uint64_t one = 1;
    // Only an interrupted write is repeated. If the counter is full, the non-blocking write fails,
    // but the descriptor is already readable and the wake is not lost.
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void read_wake(int fd) {
    std::uint64_t count = 0;
    // One read takes the whole count and resets it to zero, so several wakes collapse into one
    // pass of the loop.
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

template <typename Result>
Result failed(std::string_view code) {
    // Starting from a fresh result drops any snapshot or values the replaced one carried.
    Result result;
    result.error = code;
    return result;
}

}  // namespace

// Owned through shared_ptr, so that posted tasks can hold weak references and notice when the
// worker is gone.
struct NativePreparationWorker::State : std::enable_shared_from_this<State> {
    // One queued request: a capture when `capture` is set, else a resolution.
    struct Job {
        std::function<void(NativePreparationCapture)> capture;
        std::function<void(NativeResolvedPreparationResult)> resolve;
        // Set for resolutions only; a capture leaves it null.
        std::shared_ptr<const NativePreparationSnapshot> snapshot;
        NativePreparationContext context;
    };

    State(NativePreparationPaths paths_in,
          std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata_in,
          NativePreparationMailbox mailbox, Ports ports_in)
        : paths(std::move(paths_in)),
          metadata(std::move(metadata_in)),
          post(std::move(mailbox.post)),
          invalidated(std::move(mailbox.invalidated)),
          ports(std::move(ports_in)) {
        wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd < 0) throw std::runtime_error(std::string(kWakeUnavailable));
    }
    ~State() {
        stop();
        if (wake_fd >= 0) ::close(wake_fd);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Kept out of the constructor because the thread uses weak_from_this, which gives nothing
    // until a shared_ptr owns the object.
    void start() {
        thread = start_thread("tl-asr-prepare", [this] { run(); });
    }

    // May run twice, from the worker's destructor and from ~State. The exchange lets the counters
    // advance only once, and a joined thread is not joined again.
    void stop() {
        if (running.exchange(false)) {
            // Every snapshot handed out so far stops being current.
            generation.fetch_add(1);
            account_epoch.fetch_add(1);
        }
        // The wake follows the cleared flag, so the thread sees the flag when its endless poll
        // returns.
        if (wake_fd >= 0) write_wake(wake_fd);
        if (thread.joinable()) thread.join();
    }

    [[nodiscard]] bool submit(Job job) {
        std::lock_guard lock(mutex);
        // The limit covers more than the queue: a request counts until its posted task has run or
        // posting it has failed.
        if (!running.load() || pending.load() >= kMaxPreparationRequests) return false;
        queue.push_back(std::move(job));
        pending.fetch_add(1);
        write_wake(wake_fd);
        return true;
    }

    [[nodiscard]] bool published(const NativePreparationSnapshot& snapshot) const {
        // Null before the first successful capture, so no snapshot counts as published until then.
        const std::shared_ptr<const std::u16string> key = std::atomic_load(&published_key);
        return key && *key == snapshot.key;
    }

    [[nodiscard]] std::chrono::steady_clock::time_point steady_now() const {
        return ports.clocks.steady_now ? ports.clocks.steady_now()
                                       : std::chrono::steady_clock::now();
    }

    // Worker thread from here on.
    void run();
    void build_sources();
    void run_batch();
    void capture(Job& job);
    void resolve(Job& job);
    void mirror_counters();
    void invalidate();
    template <typename Result>
    [[nodiscard]] bool complete(std::function<void(Result)> callback, Result result,
                                std::shared_ptr<const NativePreparationSnapshot> snapshot);
    void finish_job(bool posted) {
        // A posted task lowers the count itself when it runs; doing it here as well would count
        // the request down twice.
        if (!posted) pending.fetch_sub(1);
    }

    // Set at construction, then only read.
    const NativePreparationPaths paths;
    const std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata;
    const std::function<bool(std::function<void()>)> post;
    const std::function<void(std::uint64_t)> invalidated;
    const Ports ports;

    // Both threads.
    std::atomic<bool> running{true};
    // True while a notice is posted but has not run yet, which merges further changes into that
    // notice.
    std::atomic<bool> invalidation_pending{false};
    // Copies of the counters in `sources`, advanced directly when the sources are lost or the
    // worker stops.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> account_epoch{0};
    std::atomic<std::uint64_t> pending{0};
    // Written by the worker thread, read by the owner: only through atomic_load/store.
    std::shared_ptr<const std::u16string> published_key;
    std::mutex mutex;
    std::deque<Job> queue;  // guarded by mutex
    int wake_fd = -1;
    std::thread thread;

    // Worker thread only; null without source machinery.
    std::unique_ptr<NativeSessionPreparation> sources;
};

void NativePreparationWorker::State::build_sources() {
    try {
        NativePreparationPaths copy = paths;
        sources = std::make_unique<NativeSessionPreparation>(std::move(copy), metadata.get());
        account_epoch.store(sources->account_epoch());
        generation.store(sources->generation());
    } catch (...) {
        // Needed when the object was built but reading its counters threw. The thread goes on
        // without sources and answers each request it handles with an error.
        sources.reset();
        generation.store(1);
        account_epoch.store(1);
    }
}

void NativePreparationWorker::State::run() {
    build_sources();
    while (running.load()) {
        // poll skips an entry with a negative descriptor and clears its revents, so the loop still
        // serves the queue without sources.
        pollfd entries[2] = {{wake_fd, POLLIN, 0},
                             {sources ? sources->watch_descriptor() : -1, POLLIN, 0}};
        int ready = 0;
        do {
            ready = ports.poll ? ports.poll(entries, 2, -1) : ::poll(entries, 2, -1);
        } while (ready < 0 && errno == EINTR);
        if (!running.load()) break;

        const short watch_events = entries[1].fd >= 0 ? entries[1].revents : short{0};
        if (sources && (ready < 0 || (watch_events & (POLLERR | POLLHUP | POLLNVAL)) != 0)) {
            // The watch is gone for good: no snapshot can be trusted from now on.
            sources.reset();
            generation.fetch_add(1);
            account_epoch.fetch_add(1);
            invalidate();
        } else if (sources && (watch_events & POLLIN) != 0) {
            // Changes are taken in before the batch runs, so requests already queued work with the
            // refreshed sources.
            bool changed = false;
            try {
                changed = sources->refresh().changed;
            } catch (...) {
                // A refresh that throws is treated as a change, so the notice still goes out.
                changed = true;
            }
            if (changed) {
                mirror_counters();
                invalidate();
            }
        }
        // The wake has to be drained before the queue is taken. In the opposite order, a request
        // added between the two steps would lose its wake and wait for the next one.
        if (ready > 0 && (entries[0].revents & POLLIN) != 0) read_wake(wake_fd);
        run_batch();
    }
    sources.reset();
    // Requests still queued are dropped without a callback. The swap lets them be destroyed after
    // the lock is released, so destructors of captured objects do not run under the mutex.
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex);
        dropped.swap(queue);
    }
}

void NativePreparationWorker::State::run_batch() {
    std::deque<Job> jobs;
    {
        std::lock_guard lock(mutex);
        // Taking the whole queue at once keeps the lock short, and new requests can be submitted
        // while the batch runs.
        jobs.swap(queue);
    }
    for (Job& job : jobs) {
        // On a stop the rest of the batch is discarded, also without callbacks.
        if (!running.load()) return;
        if (job.capture)
            capture(job);
        else
            resolve(job);
    }
}

// Requires `sources` to be non-null; both callers in the request handlers and the one in the loop
// test it first.
void NativePreparationWorker::State::mirror_counters() {
    account_epoch.store(sources->account_epoch());
    generation.store(sources->generation());
}

void NativePreparationWorker::State::capture(Job& job) {
    // Remembered so that a generation that moves on during the request is noticed below and
    // announced.
    const std::uint64_t started = generation.load();
    NativePreparationCapture result;
    if (!sources) {
        result.error = kSourceUnavailable;
    } else {
        try {
            result = sources->capture();
            // The sources may change while they are being read, so a snapshot that is already
            // outdated is exchanged for an error.
            if (result.snapshot && !sources->current(result.snapshot)) {
                result.snapshot.reset();
                result.error = kSourcesChanged;
            }
        } catch (...) {
            result = failed<NativePreparationCapture>(kPreparationUnavailable);
        }
        if (result.snapshot) {
            // Stored before the task is posted, because the task accepts a snapshot only if its
            // key is the published one. A capture with a different key thereby retires the earlier
            // snapshots. The atomic store is needed as other threads load this pointer without the
            // mutex.
            std::atomic_store(&published_key,
                              std::shared_ptr<const std::u16string>(
                                  std::make_shared<const std::u16string>(result.snapshot->key)));
        }
        mirror_counters();
    }
    if (generation.load() != started) invalidate();
    // Copied before the result is moved away. After a failure it is null, so the task skips its
    // check and delivers the original error.
    std::shared_ptr<const NativePreparationSnapshot> snapshot = result.snapshot;
    finish_job(complete(std::move(job.capture), std::move(result), std::move(snapshot)));
}

void NativePreparationWorker::State::resolve(Job& job) {
    const std::uint64_t started = generation.load();
    NativeResolvedPreparationResult result;
    bool current = false;
    try {
        current = sources && sources->current(job.snapshot);
    } catch (...) {
        current = false;
    }
    if (!current) {
        result.error = kSourcesRetired;
    } else {
        try {
            result.resolved = resolve_values(job.snapshot, job.context, ports.clocks);
        } catch (...) {
            result.error = kValuesUnavailable;
        }
        if (result.resolved) {
            bool still = false;
            try {
                // Checked again because the sources may have changed during the resolution; values
                // from a retired snapshot are then discarded.
                still = sources->current(job.snapshot);
            } catch (...) {
                still = false;
            }
            if (!still) result = failed<NativeResolvedPreparationResult>(kChangedDuringResolution);
        }
    }
    if (sources) {
        mirror_counters();
        if (generation.load() != started) invalidate();
    }
    // The snapshot goes along even after an error, so if it is no longer current at delivery, the
    // error is replaced by kChangedBeforePublication.
    finish_job(complete(std::move(job.resolve), std::move(result), std::move(job.snapshot)));
}

template <typename Result>
bool NativePreparationWorker::State::complete(
    std::function<void(Result)> callback, Result result,
    std::shared_ptr<const NativePreparationSnapshot> snapshot) {
    auto task = [weak = weak_from_this(), callback = std::move(callback),
                 result = std::move(result), snapshot = std::move(snapshot)]() mutable {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        // Lowered before the callback runs, so the callback can submit a follow-up request even if
        // this one had filled the last place.
        state->pending.fetch_sub(1);
        if (!state->running.load()) return;
        // Catches changes between the worker's check and delivery: a snapshot of generation 7 is
        // refused once the counter stands at 8.
        if (snapshot &&
            (!state->published(*snapshot) || snapshot->generation != state->generation.load())) {
            result = failed<Result>(kChangedBeforePublication);
        }
        callback(std::move(result));
    };
    try {
        return post(std::move(task));
    } catch (...) {
        // A post that throws is handled like one that returns false: the caller gives the place
        // back.
        return false;
    }
}

void NativePreparationWorker::State::invalidate() {
    if (!running.load() || !invalidated) return;
    if (invalidation_pending.exchange(true)) return;
    bool posted = false;
    try {
        posted = post([weak = weak_from_this()] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state) return;
            // Cleared before the callback, so a change during it posts a new notice. The
            // generation is read at delivery, so one notice for several changes carries the latest
            // number.
            state->invalidation_pending.store(false);
            if (state->running.load()) state->invalidated(state->generation.load());
        });
    } catch (...) {
        posted = false;
    }
    // Without this reset a single failed post would suppress all later notices.
    if (!posted) invalidation_pending.store(false);
}

NativePreparationWorker::NativePreparationWorker(
    NativePreparationPaths paths,
    std::shared_ptr<Tesselink::Asr::SpeechClientMetadataSource> metadata,
    NativePreparationMailbox mailbox, Ports ports) {
    // The invalidation callback is optional, in contrast to the metadata source and the post
    // function.
    if (!metadata || !mailbox.post) throw std::invalid_argument(std::string(kMailboxRequired));
    state_ = std::make_shared<State>(std::move(paths), std::move(metadata), std::move(mailbox),
                                     std::move(ports));
    state_->start();
}

NativePreparationWorker::~NativePreparationWorker() {
    // Tasks still waiting in the mailbox afterwards find the state stopped or gone and skip their
    // callbacks.
    if (state_) state_->stop();
}

bool NativePreparationWorker::submit_capture(std::function<void(NativePreparationCapture)> done) {
    if (!done) return false;
    State::Job job;
    job.capture = std::move(done);
    job.context.requested_at = state_->steady_now();
    return state_->submit(std::move(job));
}

bool NativePreparationWorker::submit_resolve(
    std::shared_ptr<const NativePreparationSnapshot> snapshot, NativePreparationContext context,
    std::function<void(NativeResolvedPreparationResult)> done) {
    // Whenever a submit returns false, `done` is not called.
    if (!snapshot || !done) return false;
    State::Job job;
    job.resolve = std::move(done);
    job.snapshot = std::move(snapshot);
    job.context = std::move(context);
    return state_->submit(std::move(job));
}

bool NativePreparationWorker::is_current(
    const std::shared_ptr<const NativePreparationSnapshot>& snapshot) const {
    return state_->running.load() && snapshot && state_->published(*snapshot) &&
           snapshot->generation == state_->generation.load();
}

// Looser than is_current: a change that raises only the generation leaves this true, as long as no
// capture with another key has been published.
bool NativePreparationWorker::is_account_current(
    const std::shared_ptr<const NativePreparationSnapshot>& snapshot) const {
    return state_->running.load() && snapshot && state_->published(*snapshot) &&
           snapshot->account_epoch == state_->account_epoch.load();
}

std::uint64_t NativePreparationWorker::generation() const {
    return state_->generation.load();
}

std::uint64_t NativePreparationWorker::account_epoch() const {
    return state_->account_epoch.load();
}

std::chrono::steady_clock::time_point NativePreparationWorker::steady_now() const {
    return state_->steady_now();
}

}  // namespace Tesselink::Linux::Asr
