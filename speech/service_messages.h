#pragma once

#include <string_view>

namespace Tesselink::Asr {

// What the speech program tells the maker's service program, each message on a
// connection of its own (common/service_line.h). The activity lines end with a line
// feed; a usage message is the prefix directly followed by the event text, with no
// line end: the service takes the end of the stream as the end of the message.
inline constexpr std::string_view kSessionActiveLine = "ASR_SESSION_ACTIVE:1\n";
inline constexpr std::string_view kSessionInactiveLine = "ASR_SESSION_ACTIVE:0\n";
inline constexpr std::string_view kUsageEventPrefix = "VEMO_EVENT:";

// Both budgets of every speech message: to connect, then to write it whole.
inline constexpr int kServiceConnectBudgetMs = 100;
inline constexpr int kServiceSendBudgetMs = 100;

// Sends the activity line for `active`. A message that cannot be delivered is lost
// silently. Blocks for at most about 200 ms, so never from the role's event loop.
void send_session_activity(bool active);

// Sends "VEMO_EVENT:" + `event_text` (a usage event, speech/usage_event.h), with
// the same budgets and the same silence on failure.
void send_usage_event(std::string_view event_text);

}  // namespace Tesselink::Asr
