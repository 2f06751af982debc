#pragma once

// A capture backend for tests that plays a raw PCM file: the device name is the
// file's path. It streams from a thread of its own, in chunks of a scripted size,
// in real time or as fast as it can, and can be told to fail in each step.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "speech/capture/capture_backend.h"
#include "tests/support/deadline_factor.h"

namespace Tesselink::Linux::Asr::Testing {

struct PcmFileScript {
    Capture::BackendFormat format{16000, 1, 0};  // the format open reports
    std::size_t chunk_bytes = 0;                 // 0: 10 ms of the format
    bool real_time = false;                      // pace each chunk by its duration
    std::optional<std::int32_t> open_error;      // present: open refuses, last_error gives it
    std::string default_device;                  // the file played for an empty device name
    bool start_fails = false;
    std::int32_t start_error = 0;  // last_error after a refused start_stream
    // Sent through the event function from the stream thread before the first chunk.
    std::vector<std::pair<std::int32_t, std::uint32_t>> events;
};

// What the backend was asked and did; shared with the test, outlives the backend.
struct PcmFileJournal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> opened;  // device names given to open
    std::vector<bool> stops;          // the discard flag of each stop_stream
    std::size_t delivered = 0;        // bytes handed to the data function
    bool finished = false;            // the whole file was delivered
    bool destroyed = false;
    // While set, the stream thread waits before its first event or chunk.
    bool hold_stream = false;

    void release_stream() {
        {
            std::lock_guard lock(mutex);
            hold_stream = false;
        }
        changed.notify_all();
    }

    // Waits until `done` holds (under the lock) or a long deadline passes.
    template <typename Done>
    bool wait_for(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Tesselink::Testing::scaled_deadline(std::chrono::seconds(30)),
                                [&] { return done(*this); });
    }
};

class PcmFileBackend final : public Capture::Backend {
public:
    PcmFileBackend(PcmFileScript script, std::shared_ptr<PcmFileJournal> journal);
    ~PcmFileBackend() override;

    std::optional<Capture::BackendFormat> open(const std::string& device,
                                               Capture::CaptureEventFunction events) override;
    bool start_stream(Capture::CaptureDataFunction data) override;
    void stop_stream(bool discard) override;
    std::int32_t last_error() const override { return last_error_; }

private:
    void stream();
    void halt();  // ends and joins the stream thread

    const PcmFileScript script_;
    const std::shared_ptr<PcmFileJournal> journal_;
    std::vector<std::uint8_t> bytes_;
    Capture::CaptureEventFunction events_;
    Capture::CaptureDataFunction data_;
    std::int32_t last_error_ = 0;
    std::thread thread_;
    // Guards stop_ between the owner and the stream thread.
    std::mutex mutex_;
    std::condition_variable stop_changed_;
    bool stop_ = false;
};

// Writes `bytes` to `path`, replacing it; false on any failure.
[[nodiscard]] bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A directory of its own under the temporary directory, removed with the object.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace Tesselink::Linux::Asr::Testing
