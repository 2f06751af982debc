/*
 * Captures audio by trying the backends in list order until one gives a format and starts its
 * stream, then passes its bytes through a ring to the consumer. Each attempt has its own State,
 * which the backend's callbacks hold by shared_ptr, so a late callback reaches only the state of
 * its own attempt. Events wait in one atomic cell per kind, numbered so that next_marker can hand
 * out the oldest first. stop keeps the State, so the last markers, and audio that was not
 * discarded, can still be taken.
 */
#include "speech/capture/native_capture_source.h"

#include <array>
#include <atomic>
#include <optional>
#include <utility>

#include "common/base64.h"
#include "speech/capture/capture_ring.h"

namespace Tesselink::Linux::Asr::Capture {

using Tesselink::Speech::AudioFormat;
using Tesselink::Speech::CaptureMarker;

namespace {

constexpr std::int32_t kEperm = -1;
constexpr std::int32_t kEnoent = -2;
constexpr std::int32_t kEacces = -13;
constexpr std::int32_t kEnodev = -19;
constexpr std::int32_t kEnosys = -38;
constexpr std::int32_t kEoverflow = -75;
constexpr std::size_t kMaxDeviceBytes = 1024;
constexpr std::size_t kMarkerKinds = 8;
// Bounds the rescans in next_marker when a producer keeps replacing the chosen cell, so the
// consumer cannot spin without end.
constexpr int kMarkerTries = 8;

// The device name an identifier stands for: empty text for the default device, else
// the canonical padded Base64 of 1..1024 bytes without a zero byte.
std::optional<std::string> decode_device_id(const std::string& id) {
    if (id.empty()) return std::string();
    std::u16string wide;
    wide.reserve(id.size());
    for (const char unit : id) {
        // The cast matters where char is signed: a byte such as 0xC3 would be negative and pass
        // the comparison.
        if (static_cast<unsigned char>(unit) >= 0x80) return std::nullopt;
        wide.push_back(static_cast<char16_t>(unit));
    }
    // For example, "YQ" decodes to "a" but encodes back to "YQ==", so the comparison below refuses
    // it, while "YQ==" passes.
    auto name = Linux::base64_decode(wide, kMaxDeviceBytes);
    if (!name || name->empty() || name->find('\0') != std::string::npos) return std::nullopt;
    // The decoder takes unpadded text and ignores stray bits; only the canonical form counts.
    if (Linux::base64_encode(*name) != id) return std::nullopt;
    return name;
}

bool is_access_error(std::int32_t code) {
    return code == kEacces || code == kEperm;
}

}  // namespace

struct NativeCaptureSource::State {
    State(std::uint64_t generation, std::function<void()> wake)
        : generation(generation), wake(std::move(wake)) {}

    // Any thread. `from_backend`: ignored unless capture is active.
    void record(std::int32_t kind, std::uint32_t value, bool from_backend) {
        // The source's own markers pass false, because stopped and failed are recorded while
        // active is false.
        if (from_backend && !active.load(std::memory_order_acquire)) return;
        // Numbers start at 1, so a stored cell is never 0 even when the value is 0. The sum is 0
        // only once the 32-bit counter wraps, and that event is reported as an overflow status
        // instead of a marker.
        const std::uint32_t number = events.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (number == 0 || kind < 0 || kind >= static_cast<std::int32_t>(kMarkerKinds)) {
            status.store(kEoverflow, std::memory_order_release);
        } else {
            // An untaken marker of the same kind is overwritten; the newest one stays.
            markers[static_cast<std::size_t>(kind)].store((std::uint64_t{number} << 32) | value,
                                                          std::memory_order_release);
            // A zero value leaves an earlier error in status for take_overflow.
            if (value != 0)
                status.store(static_cast<std::int32_t>(value), std::memory_order_release);
        }
        wake();
    }

    // The backend's thread.
    void deliver(const std::uint8_t* data, std::size_t count) {
        // The acquire pairs with the release in start, so a thread that sees active also sees the
        // ring set before it.
        if (!active.load(std::memory_order_acquire) || !ring) return;
        if (ring->write(generation, data, count).overrun) {
            // Passing false keeps the overrun even if stop clears active in the meantime. record
            // wakes the consumer itself, hence the else branch below.
            record(static_cast<std::int32_t>(kMarkerOverrun),
                   static_cast<std::uint32_t>(kEoverflow), false);
        } else if (count != 0) {
            wake();
        }
    }

    const std::uint64_t generation;  // never 0
    const std::function<void()> wake;
    // Set on the owner's thread before the active flag; absent until a backend has a format.
    std::unique_ptr<CaptureRing> ring;
    std::atomic<bool> active{false};
    std::atomic<std::int32_t> status{0};
    std::atomic<std::uint32_t> events{0};
    // Per kind: the event's number in the high half and its value in the low; 0 is empty.
    std::array<std::atomic<std::uint64_t>, kMarkerKinds> markers{};
};

struct NativeCaptureSource::Impl {
    std::vector<BackendEntry> backends;
    std::shared_ptr<State> state;      // the current start's; empty before the first
    std::unique_ptr<Backend> backend;  // the running one
    // Raised before each attempt, failed ones included, so the first State gets 1.
    std::uint64_t generation = 0;
};

NativeCaptureSource::NativeCaptureSource(std::vector<BackendEntry> backends)
    : impl_(std::make_unique<Impl>()) {
    impl_->backends = std::move(backends);
}

NativeCaptureSource::~NativeCaptureSource() {
    stop(true);
    impl_->backend.reset();
    impl_->state.reset();
}

AudioFormat NativeCaptureSource::format() const {
    AudioFormat format;
    if (impl_->state && impl_->state->ring) {
        const CaptureRing& ring = *impl_->state->ring;
        format.sample_rate = ring.sample_rate();
        format.channels = ring.channels();
        format.encoding = ring.encoding();
    }
    return format;
}

// Returns true with the first backend that streams. Otherwise it installs a fresh State without a
// ring, which holds only the failure marker. A null wake returns false with no marker, since
// record would have nothing to call.
bool NativeCaptureSource::start(const std::string& device_id, std::function<void()> wake) {
    stop(true);
    impl_->state.reset();
    impl_->backend.reset();
    if (!wake) return false;

    const std::optional<std::string> device = decode_device_id(device_id);
    std::int32_t last_error = kEnosys;
    std::optional<std::int32_t> access_error;
    if (!device) {
        last_error = kEnoent;
    } else {
        for (const BackendEntry& entry : impl_->backends) {
            if (!entry.factory) continue;
            std::unique_ptr<Backend> backend = entry.factory();
            if (!backend) continue;
            // wake is copied here because later attempts and the failure path still need it.
            auto state = std::make_shared<State>(++impl_->generation, wake);
            auto format = backend->open(*device, [state](std::int32_t kind, std::uint32_t value) {
                state->record(kind, value, true);
            });
            if (format) {
                // A refused format throws out of start; the backend and state go with it.
                state->ring = std::make_unique<CaptureRing>(format->sample_rate, format->channels,
                                                            format->encoding, state->generation);
                // Set before start_stream, because deliver drops audio that arrives while the flag
                // is false.
                state->active.store(true, std::memory_order_release);
                if (backend->start_stream([state](const std::uint8_t* data, std::size_t count) {
                        state->deliver(data, count);
                    })) {
                    impl_->state = std::move(state);
                    impl_->backend = std::move(backend);
                    // The backend may have recorded events already, so this marker's number need
                    // not be 1.
                    impl_->state->record(static_cast<std::int32_t>(kMarkerStarted), 0, false);
                    return true;
                }
                state->active.store(false, std::memory_order_release);
            }
            const std::int32_t error = backend->last_error();
            // The first access error is final; otherwise the latest non-zero error counts. Errors
            // -13 then -19 report -13, while -19 then -2 report -2.
            if (error != 0 && !access_error) {
                last_error = error;
                if (is_access_error(error)) access_error = error;
            }
            backend->stop_stream(true);
        }
    }

    auto state = std::make_shared<State>(++impl_->generation, std::move(wake));
    std::uint32_t kind = kMarkerFailed;
    std::int32_t value = last_error;
    // A malformed identifier, or a named device with error -2 or -19, counts as an unavailable
    // device. The same error for the default device is a plain failure, since no particular device
    // was asked for.
    if (access_error) {
        kind = kMarkerAccessDenied;
        value = *access_error;
    } else if (!device || (!device->empty() && (last_error == kEnoent || last_error == kEnodev))) {
        kind = kMarkerDeviceUnavailable;
    }
    impl_->state = std::move(state);
    impl_->state->record(static_cast<std::int32_t>(kind), static_cast<std::uint32_t>(value), false);
    return false;
}

void NativeCaptureSource::stop(bool discard) {
    State* state = impl_->state.get();
    if (state == nullptr || !state->active.load(std::memory_order_acquire)) return;
    // Cleared before the backend stops, so callbacks that begin during stop_stream are ignored. A
    // second stop returns above and records no second marker.
    state->active.store(false, std::memory_order_release);
    if (impl_->backend) impl_->backend->stop_stream(discard);
    if (state->ring) {
        if (discard) {
            state->ring->discard_all();
        } else {
            state->ring->finish_write();
        }
    }
    state->record(static_cast<std::int32_t>(kMarkerStopped), 0, false);
    impl_->backend.reset();
}

std::size_t NativeCaptureSource::available() const {
    const State* state = impl_->state.get();
    return state != nullptr && state->ring ? state->ring->available() : 0;
}

std::size_t NativeCaptureSource::read(std::uint8_t* buffer, std::size_t size) {
    State* state = impl_->state.get();
    return state != nullptr && state->ring ? state->ring->read(buffer, size) : 0;
}

std::int32_t NativeCaptureSource::take_overflow() {
    State* state = impl_->state.get();
    // Reading and clearing in one exchange keeps a code stored at the same moment from being lost.
    return state != nullptr ? state->status.exchange(0, std::memory_order_acq_rel) : 0;
}

bool NativeCaptureSource::next_marker(CaptureMarker* marker) {
    State* state = impl_->state.get();
    if (state == nullptr || marker == nullptr) return false;
    for (int attempt = 0; attempt < kMarkerTries; ++attempt) {
        std::size_t pick = kMarkerKinds;
        std::uint64_t seen = 0;
        for (std::size_t kind = 0; kind < kMarkerKinds; ++kind) {
            const std::uint64_t cell = state->markers[kind].load(std::memory_order_acquire);
            // Only the event numbers in the high halves are compared: with started as event 1 and
            // overrun as event 3, started is taken first.
            if (cell != 0 && (pick == kMarkerKinds || (cell >> 32) < (seen >> 32))) {
                pick = kind;
                seen = cell;
            }
        }
        if (pick == kMarkerKinds) return false;
        // Fails when a newer event has replaced the cell since the scan. The scan then starts
        // over, as another kind may now hold the oldest.
        if (state->markers[pick].compare_exchange_strong(seen, 0, std::memory_order_acq_rel)) {
            marker->source_word = state->generation;
            marker->sequence = seen >> 32;
            marker->kind = static_cast<std::uint32_t>(pick);
            // The low half becomes signed again: 0xFFFFFFB5 gives -75.
            marker->code = static_cast<std::int32_t>(seen & 0xffffffffU);
            return true;
        }
    }
    return false;
}

std::unique_ptr<Tesselink::Speech::SpeechAudioSource> make_native_capture_source() {
    std::vector<BackendEntry> backends;
    for (std::int32_t tag = 0; tag < 3; ++tag) {
        backends.push_back({tag, [] { return std::unique_ptr<Backend>(); }});
    }
    return std::make_unique<NativeCaptureSource>(std::move(backends));
}

}  // namespace Tesselink::Linux::Asr::Capture
