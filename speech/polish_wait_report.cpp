#include "speech/polish_wait_report.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "speech/report_queue.h"
#include "speech/service_messages.h"
#include "speech/usage_event.h"

namespace Tesselink::Vemo {
namespace {

std::atomic<bool> queue_created{false};

ReportQueue& polish_wait_queue() {
    static ReportQueue queue(
        [](const std::string& text) {
            try {
                Asr::send_usage_event(text);
            } catch (...) {
                // A message that cannot even be built is lost like an undelivered one.
            }
        },
        std::string());
    queue_created.store(true);
    return queue;
}

bool reporting_disabled() {
    const char* value = std::getenv(kVemoDisabledVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

void report_native_asr_polish_wait_duration(std::int64_t milliseconds) noexcept {
    if (reporting_disabled() || milliseconds < 0) return;
    try {
        auto& queue = polish_wait_queue();
        (void)queue.enqueue(asr_polish_duration_event(milliseconds));
    } catch (...) {
        // Reporting is best effort; the caller goes on either way.
    }
}

bool polish_wait_queue_created() noexcept {
    return queue_created.load();
}

}  // namespace Tesselink::Vemo
