#pragma once

// The speech program's capture source: tries its backends in order, and hands what
// the running one delivers to a capture ring the round's conversion thread reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/capture/capture_backend.h"
#include "speech/capture/speech_audio_source.h"

namespace Tesselink::Linux::Asr::Capture {

// Marker kinds.
inline constexpr std::uint32_t kMarkerStarted = 0;
inline constexpr std::uint32_t kMarkerDeviceUnavailable = 2;
inline constexpr std::uint32_t kMarkerAccessDenied = 3;
inline constexpr std::uint32_t kMarkerOverrun = 4;
inline constexpr std::uint32_t kMarkerFailed = 5;
inline constexpr std::uint32_t kMarkerStopped = 6;

struct BackendEntry {
    std::int32_t tag = 0;  // names the entry; the source does not read it
    std::function<std::unique_ptr<Backend>()> factory;  // may yield none
};

// Not thread-safe beyond SpeechAudioSource's contract: no mutex, atomics only. The
// consumer's calls may overlap stop but not start or destruction, which replace the
// state they read.
// A backend format the ring refuses makes `start` throw std::invalid_argument
// ("unsupported capture format or generation").
class NativeCaptureSource final : public Tesselink::Speech::SpeechAudioSource {
public:
    explicit NativeCaptureSource(std::vector<BackendEntry> backends);
    ~NativeCaptureSource() override;
    NativeCaptureSource(const NativeCaptureSource&) = delete;
    NativeCaptureSource& operator=(const NativeCaptureSource&) = delete;

    [[nodiscard]] Tesselink::Speech::AudioFormat format() const override;
    [[nodiscard]] bool start(const std::string& device_id, std::function<void()> wake) override;
    void stop(bool discard) override;
    [[nodiscard]] std::size_t available() const override;
    [[nodiscard]] std::size_t read(std::uint8_t* buffer, std::size_t size) override;
    [[nodiscard]] std::int32_t take_overflow() override;
    [[nodiscard]] bool next_marker(Tesselink::Speech::CaptureMarker* marker) override;

    struct State;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The source over this build's backend list: three entries that yield no backend,
// so every start fails with a `failed` marker of -38 (no capture backend).
[[nodiscard]] std::unique_ptr<Tesselink::Speech::SpeechAudioSource> make_native_capture_source();

}  // namespace Tesselink::Linux::Asr::Capture
