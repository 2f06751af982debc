#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "speech/interaction/interaction_request.h"

namespace Tesselink::Asr {

enum class InteractionTimer : std::int32_t { final_result = 0, heartbeat = 1 };

enum class InteractionEvent : std::int32_t {
    changed = 0,   // the visible state changed; the owner reads the queries again
    activity = 1,  // the round became active or inactive
    capture = 2,   // once per round: capture may start
    stop_capture = 3,
    cancelled = 4,
    discarded = 5,             // payload: the cancelled round's identifier
    closed = 6,                // the round's exchange with the editor side is over
    correction_available = 7,  // payload: the round's identifier
    notice = 8,
};

struct InteractionTrace {
    const char* name = "";  // a literal
    std::u16string round_id;
    std::int32_t value = 0;  // the request kind, or 0
    std::uint64_t request_serial = 0;
    std::uint64_t text_length = 0;
    std::int64_t confirmed_length = 0;
    std::int64_t elapsed_ms = 0;  // "acknowledged" and "failed" only
    bool had_target = false;
    bool flag = false;  // "target_lost", "target_unavailable": the round had a target
    std::string detail;
};

// Everything the interaction core reaches outside itself. All ports are called on
// the owner's thread and may call back into the core. An empty port is skipped, or
// replaced by the default its comment names.
struct InteractionPorts {
    // Send the end request even after the delivery target was lost.
    bool end_without_target = false;
    // Empty: every request gets the default (failed) result at once.
    InteractionExchange exchange;
    // True when copied.
    std::function<bool(const std::u16string&)> copy_to_clipboard;
    // Empty: "speech-" and a process-wide counter.
    std::function<std::u16string()> make_round_id;
    // Empty: the steady clock in milliseconds.
    std::function<std::int64_t()> now_ms;
    // Arms a one-shot timer whose action runs on the owner thread.
    std::function<void(InteractionTimer, int, std::function<void()>)> start_timer;
    std::function<void(InteractionTimer)> stop_timer;
    std::function<void(InteractionEvent, const std::u16string&)> on_event;
    // Whatever it throws is swallowed.
    std::function<void(const InteractionTrace&)> on_trace;
    // A text key (a UTF-8 literal) to the shown text; empty: the key itself.
    std::function<std::u16string(const char*)> text_for;
    std::function<std::u16string(int, int)> format_label;
    std::u16string label;
};

}  // namespace Tesselink::Asr
