#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "panels/handwriting/handwriting_types.h"
#include "panels/handwriting/panel_session.h"
#include "panels/handwriting/recognition_backend.h"

namespace Tesselink::Linux::Handwriting {

struct WorkerTiming {
    std::chrono::milliseconds settle{300};       // wait after the last submission
    std::chrono::milliseconds idle_stop{60000};  // keep the model after a close
};

// An outcome the worker leaves for the panel.
struct WorkerEvent {
    enum class Kind : std::uint32_t { model = 0, recognition = 1 };

    Kind kind = Kind::model;
    SessionKey key;
    std::int32_t status = 0;            // a RecognitionStatus number
    std::vector<Candidate> candidates;  // recognition with status 0 only
    double elapsed_ms = 0;              // recognition: normalisation to the end

    friend bool operator==(const WorkerEvent&, const WorkerEvent&) = default;
};

struct WorkerState {
    bool model_loaded = false;
    bool in_flight = false;
    bool pending = false;
    bool unload_armed = false;

    friend bool operator==(const WorkerState&, const WorkerState&) = default;
};

// Recognition off the panel's thread: one thread that loads the backend for the
// open session, waits `settle` after the latest submission, normalises and
// recognises, and queues the outcome for take_events (at most one event of each
// kind). Every public operation runs on the panel's thread and never waits for a
// recognition; the backend is used only by the worker's thread.
class Worker {
public:
    // Throws std::invalid_argument for an empty factory or a negative duration.
    Worker(BackendFactory factory, WorkerTiming timing);
    ~Worker();  // waits for a recognition in flight, whose result is dropped
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void open(const SessionKey& key);
    void close(const SessionKey& key);
    void retry(const SessionKey& key);
    [[nodiscard]] bool submit(RecognitionRequest request);
    [[nodiscard]] bool withdraw(const SessionKey& key);
    [[nodiscard]] std::vector<WorkerEvent> take_events();
    [[nodiscard]] WorkerState state() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    std::thread thread_;
};

}  // namespace Tesselink::Linux::Handwriting
