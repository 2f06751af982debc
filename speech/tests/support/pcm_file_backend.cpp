/*
 * Plays the bytes of a file into a capture data function and notes in a shared journal what was
 * asked and delivered. The order is open, which loads the whole file, then start_stream, which
 * starts the thread, then stop_stream, which joins it. The backend's mutex guards the stop flag;
 * the journal's mutex guards the fields the test reads.
 */
#include "speech/tests/support/pcm_file_backend.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/thread_signal_stack.h"

namespace Tesselink::Linux::Asr::Testing {

PcmFileBackend::PcmFileBackend(PcmFileScript script, std::shared_ptr<PcmFileJournal> journal)
    : script_(std::move(script)), journal_(std::move(journal)) {}

// The thread is joined first because it uses the members that are about to go.
PcmFileBackend::~PcmFileBackend() {
    halt();
    std::lock_guard lock(journal_->mutex);
    journal_->destroyed = true;
    journal_->changed.notify_all();
}

std::optional<Capture::BackendFormat> PcmFileBackend::open(const std::string& device,
                                                           Capture::CaptureEventFunction events) {
    {
        // Noted before any refusal, so failed opens are listed too, and an empty name stays empty.
        std::lock_guard lock(journal_->mutex);
        journal_->opened.push_back(device);
    }
    if (script_.open_error) {
        last_error_ = *script_.open_error;
        return std::nullopt;
    }
    const std::string& path = device.empty() ? script_.default_device : device;
    std::ifstream file(path, std::ios::binary);
    if (path.empty() || !file) {
        last_error_ = -ENOENT;
        return std::nullopt;
    }
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    events_ = std::move(events);
    return script_.format;
}

// Each start plays from the first byte. A stop must come between two starts, as assigning over a
// joinable std::thread terminates the process.
bool PcmFileBackend::start_stream(Capture::CaptureDataFunction data) {
    if (script_.start_fails) {
        last_error_ = script_.start_error;
        return false;
    }
    data_ = std::move(data);
    stop_ = false;
    thread_ = Linux::start_thread("pcm file", [this] { stream(); });
    return true;
}

// May be called repeatedly: after the first join the thread is no longer joinable. A stream held
// by the journal reacts to release_stream, not to stop_.
void PcmFileBackend::halt() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stop_changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PcmFileBackend::stop_stream(bool discard) {
    // Joined before the journal entry, so no data follows once the stop is visible.
    halt();
    std::lock_guard lock(journal_->mutex);
    journal_->stops.push_back(discard);
    journal_->changed.notify_all();
}

void PcmFileBackend::stream() {
    (void)journal_->wait_for([](const PcmFileJournal& journal) { return !journal.hold_stream; });
    for (const auto& [kind, value] : script_.events) events_(kind, value);
    const std::size_t frame =
        std::size_t{script_.format.channels} * (script_.format.encoding == 0 ? 2 : 4);
    // For 16000 Hz, one channel and encoding 0, a frame is 2 bytes and 10 ms is 160 * 2 = 320
    // bytes.
    const std::size_t ten_ms = std::size_t{script_.format.sample_rate / 100} * frame;
    const std::size_t chunk = script_.chunk_bytes != 0 ? script_.chunk_bytes : ten_ms;
    const double bytes_per_second = double(script_.format.sample_rate) * double(frame);
    const auto begin = std::chrono::steady_clock::now();
    // The loop below never runs for an empty file, so `finished` has to be set here.
    if (bytes_.empty()) {
        std::lock_guard lock(journal_->mutex);
        journal_->finished = true;
        journal_->changed.notify_all();
    }
    for (std::size_t at = 0; at < bytes_.size();) {
        const std::size_t take = std::min(chunk, bytes_.size() - at);
        // Due times count from `begin`, so delays do not add up: at 32000 bytes per second,
        // 320-byte chunks are due at 10 ms, 20 ms and so on.
        if (script_.real_time) {
            // The chunk is handed over once the audio in it would have been recorded.
            const auto due =
                begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>((at + take) / bytes_per_second));
            std::unique_lock lock(mutex_);
            if (stop_changed_.wait_until(lock, due, [this] { return stop_; })) return;
        } else {
            std::lock_guard lock(mutex_);
            if (stop_) return;
        }
        data_(bytes_.data() + at, take);
        at += take;
        // Updated after data_ has returned, so `delivered` counts only bytes the receiver has
        // already handled.
        std::lock_guard lock(journal_->mutex);
        journal_->delivered = at;
        journal_->finished = at == bytes_.size();
        journal_->changed.notify_all();
    }
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The flush brings out buffered write errors; a failed open also leaves the stream in a failed
    // state.
    return static_cast<bool>(file.flush());
}

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tesselink-capture-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace Tesselink::Linux::Asr::Testing
