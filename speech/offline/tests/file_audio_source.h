/*
 * Plays a scripted PCM string to the capture code as if it came from a microphone. start()
 * launches a thread that copies chunks into a buffer under the mutex and calls wake after each;
 * the consumer then drains the buffer with available() and read(). stop() and the destructor raise
 * stopping_ and join that thread. The flag is never lowered again, so one source serves one start.
 * AudioProbe is shared with the test, which can read what happened even after the source is
 * destroyed.
 */
#pragma once

// A capture source that plays PCM bytes in the format it is given, whole frames at a
// time, from a feeder thread that wakes the consumer after every chunk; it can refuse
// to start, and report markers and an overflow, as a scripted microphone would.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread_signal_stack.h"
#include "speech/capture/speech_audio_source.h"

namespace Tesselink::Linux::Asr::OfflineTesting {

using Tesselink::Speech::AudioFormat;
using Tesselink::Speech::CaptureMarker;
using Tesselink::Speech::SpeechAudioSource;

struct AudioScript {
    AudioFormat format;
    std::string pcm;                     // played once, from the start
    // Zero is treated as one frame.
    std::size_t chunk_frames = 441;      // frames per feed
    bool start_fails = false;            // the reason is the first marker, else the overflow
    std::vector<CaptureMarker> markers;  // pending from the start
    std::int32_t overflow = 0;           // pending from the start
};

// What the test sees of the source, shared with it; any thread.
class AudioProbe {
public:
    void set_started(std::string device) {
        std::lock_guard lock(mutex_);
        device_ = std::move(device);
        started_ = true;
    }
    void set_played() {
        std::lock_guard lock(mutex_);
        played_ = true;
    }
    void set_stopped(bool discard) {
        std::lock_guard lock(mutex_);
        stops_.push_back(discard);
    }
    [[nodiscard]] bool started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    [[nodiscard]] bool played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }
    [[nodiscard]] std::string device() const {
        std::lock_guard lock(mutex_);
        return device_;
    }
    // One entry for each stop() call, holding its discard flag. Destroying the source adds none.
    [[nodiscard]] std::vector<bool> stops() const {
        std::lock_guard lock(mutex_);
        return stops_;
    }

private:
    mutable std::mutex mutex_;
    bool started_ = false;
    bool played_ = false;
    std::string device_;
    std::vector<bool> stops_;
};

class FileAudioSource final : public SpeechAudioSource {
public:
    FileAudioSource(AudioScript script, std::shared_ptr<AudioProbe> probe)
        : script_(std::move(script)), probe_(std::move(probe)) {
        // Loaded here and not in start(), so markers and overflow can be read even when the start
        // is refused.
        markers_.assign(script_.markers.begin(), script_.markers.end());
        overflow_ = script_.overflow;
    }
    ~FileAudioSource() override { end_feeder(); }
    FileAudioSource(const FileAudioSource&) = delete;
    FileAudioSource& operator=(const FileAudioSource&) = delete;

    [[nodiscard]] AudioFormat format() const override {
        std::lock_guard lock(mutex_);
        // The scripted format shows only between a successful start and stop; outside that,
        // callers get a default AudioFormat.
        return running_ ? script_.format : AudioFormat{};
    }
    [[nodiscard]] bool start(const std::string& device_id, std::function<void()> wake) override {
        // Recorded before the refusal below, so started() means that a start was tried, not that
        // it succeeded.
        probe_->set_started(device_id);
        if (script_.start_fails) return false;
        {
            std::lock_guard lock(mutex_);
            running_ = true;
        }
        // running_ is already true here, so a consumer woken by the first chunk sees the real
        // format.
        feeder_ = start_thread("tl-test-audio", [this, wake = std::move(wake)] { feed(wake); });
        return true;
    }
    void stop(bool discard) override {
        probe_->set_stopped(discard);
        // Joined before the lock is taken: the feeder needs the mutex to notice stopping_, so
        // holding it here would deadlock. For the same reason stop() must not be called from
        // inside wake, where the feeder would join itself.
        end_feeder();
        std::lock_guard lock(mutex_);
        running_ = false;
        // Without discard, the bytes already buffered can still be read after the stop.
        if (discard) buffer_.clear();
    }
    [[nodiscard]] std::size_t available() const override {
        std::lock_guard lock(mutex_);
        return buffer_.size();
    }
    // Never waits: it hands over what is buffered, up to size, and returns 0 when there is
    // nothing.
    [[nodiscard]] std::size_t read(std::uint8_t* out, std::size_t size) override {
        if (out == nullptr) return 0;
        std::lock_guard lock(mutex_);
        const std::size_t taken = std::min(size, buffer_.size());
        std::copy_n(buffer_.begin(), taken, out);
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(taken));
        return taken;
    }
    [[nodiscard]] std::int32_t take_overflow() override {
        std::lock_guard lock(mutex_);
        // Reading resets it, so an overflow is reported once.
        return std::exchange(overflow_, 0);
    }
    [[nodiscard]] bool next_marker(CaptureMarker* marker) override {
        std::lock_guard lock(mutex_);
        if (markers_.empty() || marker == nullptr) return false;
        *marker = markers_.front();
        markers_.pop_front();
        return true;
    }

private:
    void feed(const std::function<void()>& wake) {
        // Bytes per frame: two per sample for encoding 0, four for any other. Two channels in
        // encoding 0 make 4 bytes, so 441 frames make chunks of 1764; 4000 bytes then go out as
        // 1764, 1764 and 472.
        const std::size_t frame =
            script_.format.channels * (script_.format.encoding == 0 ? 2U : 4U);
        const std::size_t chunk = std::max<std::size_t>(1, script_.chunk_frames) * frame;
        for (std::size_t at = 0; at < script_.pcm.size();) {
            const std::size_t take = std::min(chunk, script_.pcm.size() - at);
            {
                std::lock_guard lock(mutex_);
                // Checked before each chunk, so a stop cuts playback short and set_played() is not
                // reached.
                if (stopping_) return;
                buffer_.insert(buffer_.end(), script_.pcm.begin() + static_cast<std::ptrdiff_t>(at),
                               script_.pcm.begin() + static_cast<std::ptrdiff_t>(at + take));
            }
            at += take;
            // Called with the mutex released, because the consumer may call read() from inside it
            // and read() takes the same mutex.
            wake();
        }
        // Says that the last chunk was buffered and announced, not that the consumer has read it.
        probe_->set_played();
    }
    void end_feeder() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Not joinable if the source never started or was already stopped, so the destructor can
        // follow a stop().
        if (feeder_.joinable()) feeder_.join();
    }

    const AudioScript script_;
    const std::shared_ptr<AudioProbe> probe_;
    mutable std::mutex mutex_;
    // Under mutex_.
    bool running_ = false;
    bool stopping_ = false;
    std::deque<std::uint8_t> buffer_;
    std::deque<CaptureMarker> markers_;
    std::int32_t overflow_ = 0;
    // Owner's thread.
    std::thread feeder_;
};

}  // namespace Tesselink::Linux::Asr::OfflineTesting
