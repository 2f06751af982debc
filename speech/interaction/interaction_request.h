#pragma once

// What a speech round asks the editor side, and what comes back. Plain value records
// in the order the exchange reads them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace Tesselink::Asr {

enum class InteractionRequestKind : std::int32_t {
    begin = 0,
    update = 1,
    end = 2,
    finish = 3,
    finish_secondary = 4,  // made by the capture lane from a finish request
    close = 5,
    cancel = 6,
    heartbeat = 7,
    commit_check = 8,         // answered without asking the editor side
    voice_context_local = 9,  // answered without asking the editor side
    voice_context = 10,
};

struct InteractionRequest {
    InteractionRequestKind kind = InteractionRequestKind::begin;
    std::u16string session;  // the round's identifier
    std::u16string text;     // update and end: the round's current text
    std::int32_t confirmed_length = 0;
    bool remote_voice = false;         // begin
    bool observe_corrections = false;  // begin and end
    bool keep_active = false;          // update and end: always true
    bool include_non_voice_local = false;
    bool include_non_voice = false;
    std::u16string learning_raw;  // end
    bool learning_final = false;
    std::int32_t learning_stage = 0;  // 0 to 3
    nlohmann::json extra_a = nlohmann::json::array();
    nlohmann::json extra_b = nlohmann::json::array();
    std::int32_t extra_count = 1;
    bool capsule_preview = false;           // begin
    std::optional<std::int64_t> text_mark;  // update: the caret, in UTF-16 units

    friend bool operator==(const InteractionRequest&, const InteractionRequest&) = default;
};

// The default result stands for no answer at all.
struct InteractionResult {
    bool ok = false;
    bool has_target = false;
    bool end_requested = false;
    bool editor_delivered = false;
    bool defer_delivery = false;
    std::optional<bool> has_input_focus;
    std::optional<bool> input_focus_known;
    std::u16string clipboard_text;
    std::u16string target_app_name;
    std::u16string target_app_id;
    std::string target_reason;  // UTF-8
    std::string correction_reason;
    bool correction_available = false;
    nlohmann::json scene = nlohmann::json::object();  // never null
    bool target_missing = false;                      // set by the capture lane on begin results

    friend bool operator==(const InteractionResult&, const InteractionResult&) = default;
};

// Calls the callback at most once: at once when the request is not sent, later on
// the owner thread when it is; a request lost in shutdown gets no call.
using InteractionExchange =
    std::function<void(const InteractionRequest&, std::function<void(const InteractionResult&)>)>;

}  // namespace Tesselink::Asr
