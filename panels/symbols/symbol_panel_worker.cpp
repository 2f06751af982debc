/*
 * Runs catalogue jobs on one thread and passes requests in and results out through two slots
 * guarded by one mutex. post() fills the request slot and wakes the loop, which moves the request
 * out, runs the job without the lock, stores the result and calls the wake callback; take() then
 * empties the result slot. Either slot can be overwritten before it is read, so the generation
 * numbers are copied from request to result to tell the receiver which opening an answer belongs
 * to.
 */
#include "panels/symbols/symbol_panel_worker.h"
#include "common/thread_signal_stack.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace Tesselink::Linux {

struct SymbolPanelWorker::State {
    // Fixed before the thread starts.
    CatalogFactory factory;
    std::function<void()> wake;

    // Guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SymbolPanelRequest> request;
    std::optional<SymbolPanelResult> result;
    bool stopping = false;
};

namespace {

using State = SymbolPanelWorker::State;

// Worker thread only: the catalogue and the last metrics it published.
struct WorkerOwned {
    std::unique_ptr<UI::SymbolCatalog> catalog;
    std::shared_ptr<const SymbolTextMetrics> metrics;
};

void run_job(const State& state, WorkerOwned& owned, SymbolPanelResult& result) {
    switch (result.kind) {
        case SymbolPanelJob::kLoad:
            // A factory that throws or returns nothing leaves no catalogue behind.
            owned.catalog.reset();
            // The old catalogue is gone before the factory runs, so two never exist at once. An
            // empty factory is tested because calling it would throw.
            owned.catalog = state.factory ? state.factory() : nullptr;
            result.ok = owned.catalog && owned.catalog->load();
            break;
        case SymbolPanelJob::kAddRecent:
            result.ok = owned.catalog && owned.catalog->add_recent(result.entry);
            break;
        case SymbolPanelJob::kClearRecent:
            result.ok = owned.catalog && owned.catalog->clear_recent();
            break;
    }
    // A failed save still reports the catalogue's unchanged contents.
    const bool fill = result.ok || (result.kind != SymbolPanelJob::kLoad && owned.catalog);
    // After a failed load the tabs stay empty, even if the factory did return a catalogue.
    if (!fill) return;
    result.tabs = owned.catalog->contents();
    result.notice = symbol_catalog_notice(*owned.catalog);
    if (!result.tabs.empty()) {
        // Passing the previous table in means a reload measures only texts not seen before.
        owned.metrics = measure_symbol_texts(result.tabs, owned.metrics);
        result.metrics = owned.metrics;
    }
}

void worker_loop(const std::shared_ptr<State>& state) {
    WorkerOwned owned;
    for (;;) {
        SymbolPanelRequest request;
        {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->request || state->stopping; });
            // Tested before the request, so shutdown wins over a job still waiting.
            if (state->stopping) return;
            request = std::move(*state->request);
            // Moving from the optional leaves it engaged; without the reset the next wait would
            // return at once and run an emptied request.
            state->request.reset();
        }

        SymbolPanelResult result;
        result.kind = request.kind;
        result.panel_generation = request.panel_generation;
        result.request_generation = request.request_generation;
        result.entry = std::move(request.entry);
        try {
            run_job(*state, owned, result);
        } catch (...) {
            // Out of memory, or a catalogue of someone else's that throws: a failed job.
            result.ok = false;
        }

        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) return;
            state->result = std::move(result);
        }
        // The lock is released by now, so the callback may call take() without deadlock.
        if (state->wake) {
            try {
                state->wake();
            } catch (...) {
            }
        }
    }
}

}  // namespace

SymbolPanelWorker::SymbolPanelWorker(CatalogFactory factory, std::function<void()> wake)
    : state_(std::make_shared<State>()) {
    state_->factory = std::move(factory);
    state_->wake = std::move(wake);
    // Started last, because the loop reads factory and wake without the lock.
    thread_ = start_thread("tl-symbols", [state = state_] {
        try {
            worker_loop(state);
        } catch (...) {
            // Nothing may leave the thread; the panel then sees no further results.
        }
    });
}

SymbolPanelWorker::~SymbolPanelWorker() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->request.reset();
    }
    state_->changed.notify_all();
    thread_.join();
    state_->result.reset();
}

void SymbolPanelWorker::post(SymbolPanelRequest request) {
    {
        std::lock_guard lock(state_->mutex);
        state_->request = std::move(request);
    }
    state_->changed.notify_all();
}

std::optional<SymbolPanelResult> SymbolPanelWorker::take() {
    std::lock_guard lock(state_->mutex);
    // The exchange leaves the slot disengaged, so a result is delivered once.
    return std::exchange(state_->result, std::nullopt);
}

}  // namespace Tesselink::Linux
