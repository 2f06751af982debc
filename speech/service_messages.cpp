#include "speech/service_messages.h"

#include <string>

#include "common/service_line.h"

namespace Tesselink::Asr {

void send_session_activity(bool active) {
    (void)Linux::send_service_line(active ? kSessionActiveLine : kSessionInactiveLine,
                                   kServiceConnectBudgetMs, kServiceSendBudgetMs);
}

void send_usage_event(std::string_view event_text) {
    std::string message;
    message.reserve(kUsageEventPrefix.size() + event_text.size());
    message += kUsageEventPrefix;
    message += event_text;
    (void)Linux::send_service_line(message, kServiceConnectBudgetMs, kServiceSendBudgetMs);
}

}  // namespace Tesselink::Asr
