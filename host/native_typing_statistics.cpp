/*
 * Counts the characters of committed text and writes them as records from a worker thread, leaving
 * the committing thread with little to do. Each commit is checked against the last published
 * preferences, counted and posted as a record, which the worker writes only if the preferences
 * generation is still the same. A repeating worker task re-reads the preferences when their file
 * changes, and the outcome of the writes is reported through a status endpoint. The two threads
 * share an atomic preferences pointer and a running flag; the remaining mutable state belongs to
 * the worker and needs no lock.
 */
#include "host/native_typing_statistics.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "common/file_capture.h"
#include "host/character_class.h"
#include "host/statistics_status_endpoint.h"
#include "host/typing_statistics_file.h"

namespace Tesselink::Linux {
namespace {

constexpr std::int64_t kRefreshMs = 100;
constexpr std::string_view kUnknownScheme = "unknown";

std::int64_t system_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Must be owned by a shared_ptr, since tasks keep it alive through shared_from_this. That call
// does not work inside the constructor, which is why start is a separate step.
struct NativeTypingStatistics::State : std::enable_shared_from_this<State> {
    State(std::filesystem::path dir, Ports p) : directory(std::move(dir)), ports(std::move(p)) {}

    void start() {
        try {
            endpoint.open(directory);
        } catch (const std::exception&) {
            // Without memory for a path there is simply no endpoint.
        }
        refresh();
        serve_when_asked();
    }

    void serve() {
        try {
            endpoint.serve(statistics_status_line(last_accepted, writer_failed));
        } catch (const std::exception&) {
            // These callers get no line; the next ones do.
        }
    }

    // Serves each connection as it comes, when the ports can say so.
    void serve_when_asked() {
        // Each wait covers one wake-up, so the task arms the next one after serving. Without a
        // valid descriptor there is nothing to wait on.
        if (!running.load() || !ports.post_when_readable || endpoint.descriptor() < 0) return;
        (void)ports.post_when_readable(endpoint.descriptor(), [self = shared_from_this()] {
            if (!self->running.load()) return;
            self->serve();
            self->serve_when_asked();
        });
    }

    // Each run books the next one, even after a failed read, until running is cleared. Connections
    // are served from here only when the ports cannot report a readable descriptor.
    void refresh() {
        if (!running.load()) return;
        try {
            refresh_preferences();
        } catch (const std::exception&) {
            // This tick is lost; the next one tries again.
        }
        if (!ports.post_when_readable) serve();
        if (ports.post_after) {
            (void)ports.post_after(kRefreshMs, [self = shared_from_this()] { self->refresh(); });
        }
    }

    void refresh_preferences() {
        const std::filesystem::path path = directory / kStatisticsPreferencesFile;
        const FileCapture::Stamp before = FileCapture::stamp_of(path);
        if (!preferences_stamp || *preferences_stamp != before) {
            StatisticsPreferences read = read_preferences(directory);
            // Published only when the file held still while it was read; the next
            // tick retries otherwise.
            if (FileCapture::stamp_of(path) == before) {
                // The stamp is stored only together with a steady read. If the read throws or the
                // file moves meanwhile, the old stamp stays and the next tick reads again.
                preferences_stamp = before;
                const auto current = preferences.load();
                if (!current || current->generation != read.generation) {
                    // A new generation starts with a fresh status, so an earlier failure or write
                    // time is not reported for it.
                    last_accepted = 0;
                    writer_failed = false;
                }
                preferences.store(std::make_shared<const StatisticsPreferences>(std::move(read)));
            }
        }
    }

    void apply(const StatisticsRecord& record) {
        const auto current = preferences.load();
        // A record may wait in the queue while the preferences change. Dropping it here keeps
        // counts from one generation out of the next.
        if (!current || current->generation != record.generation) return;
        StatisticsWrite result = StatisticsWrite::Failed;
        try {
            result = write_statistics_record(directory, record);
        } catch (const std::exception&) {
            result = StatisticsWrite::Failed;
        }
        switch (result) {
            case StatisticsWrite::Written:
                writer_failed = false;
                // Nanoseconds become whole milliseconds, rounded down: 2,500,000 gives 2.
                last_accepted = record.time_ns / 1000000;
                break;
            case StatisticsWrite::Withdrawn:
                // The period ended under our feet: the record was never written, so
                // the status must not claim it was.
                break;
            case StatisticsWrite::Failed:
                writer_failed = true;
                break;
        }
    }

    const std::filesystem::path directory;
    const Ports ports;
    std::atomic<bool> running{true};
    // Stored on the worker, loaded by record on the loop thread.
    std::atomic<std::shared_ptr<const StatisticsPreferences>> preferences;

    // Worker thread only.
    StatisticsStatusEndpoint endpoint;
    std::int64_t last_accepted = 0;
    bool writer_failed = false;
    std::optional<FileCapture::Stamp> preferences_stamp;
};

NativeTypingStatistics::NativeTypingStatistics(std::filesystem::path directory, Ports ports)
    : state_(std::make_shared<State>(std::move(directory), std::move(ports))) {
    (void)state_->ports.post([state = state_] { state->start(); });
}

NativeTypingStatistics::~NativeTypingStatistics() {
    // Does not wait for the worker. Queued records are still written, because their tasks hold the
    // state, but no further tick is booked.
    state_->running.exchange(false);
}

// Runs beside the worker, so it reads just the atomic preferences and the constant ports, never
// the worker's own fields.
void NativeTypingStatistics::record(std::string_view text, std::string_view scheme,
                                    std::string_view session) {
    try {
        const auto preferences = state_->preferences.load();
        // The pointer is null until the first read succeeds, so commits made before then are not
        // counted.
        if (!preferences || preferences->generation.empty()) return;
        const CharacterCounts counts = count_characters(text);
        if (counts.characters == 0) return;
        StatisticsRecord record;
        record.counts = counts;
        record.generation = preferences->generation;
        record.scheme = scheme.empty() ? std::string(kUnknownScheme)
                                       : std::string(scheme.substr(0, kStatisticsSchemeBytes));
        record.session = std::string(session);
        // The time is taken at the commit, not at the write, so a delay in the queue does not
        // shift it.
        record.time_ns = state_->ports.now_ns ? state_->ports.now_ns() : system_now_ns();
        (void)state_->ports.post(
            [state = state_, record = std::move(record)] { state->apply(record); });
    } catch (const std::exception&) {
        // A lost count is better than a failed commit.
    }
}

}  // namespace Tesselink::Linux
