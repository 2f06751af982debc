#pragma once

#include <cstdint>

namespace Tesselink::Vemo {

// Setting this variable to exactly "1" turns usage reporting off; read on every
// report, so a change takes effect at once.
inline constexpr const char* kVemoDisabledVariable = "TESSELINK_VEMO_DISABLED";

// Queues the usage event for a polish wait of `milliseconds` (kind 32) on the
// process-wide report queue, which is created on the first report that gets that
// far and sends until the process exits. Drops the report when reporting is
// disabled, the duration is negative, or the queue refuses it. Any thread; never
// throws and never waits for the service socket.
void report_native_asr_polish_wait_duration(std::int64_t milliseconds) noexcept;

// Whether the process-wide queue exists yet; for tests.
[[nodiscard]] bool polish_wait_queue_created() noexcept;

}  // namespace Tesselink::Vemo
