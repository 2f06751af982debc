#pragma once

// The state behind InteractionCore, shared by its source files: the round's fields
// and the steps the operations are made of. Owner thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "speech/interaction/interaction_core.h"

namespace Tesselink::Asr {

struct InteractionCore::State : std::enable_shared_from_this<InteractionCore::State> {
    using Kind = InteractionRequestKind;

    explicit State(InteractionPorts ports_in);

    InteractionPorts ports;
    std::function<bool()> correction_probe;

    std::u16string round_id;
    std::u16string text;
    std::u16string message;
    std::u16string label;
    std::u16string clipboard_text;
    std::u16string learning_raw;
    std::u16string notice;
    std::u16string target_app_name;
    std::u16string target_app_id;
    nlohmann::json extra_a = nlohmann::json::array();
    nlohmann::json extra_b = nlohmann::json::array();
    std::int32_t extra_count = 1;
    std::int32_t label_a = 0;
    std::int32_t label_b = 0;
    std::int32_t confirmed_length = 0;
    std::int32_t learning_stage = 0;
    std::int32_t final_timeout_ms = 6000;
    std::uint64_t request_serial = 0;
    std::uint64_t round_serial = 0;
    std::array<std::uint64_t, 2> timer_generation{};

    bool closed = false;
    bool active = false;
    bool completed = false;
    bool had_target = false;
    bool begun = false;
    bool in_flight = false;
    bool update_pending = false;
    bool finishing = false;
    bool end_acknowledged = false;
    bool ending = false;
    bool capture_announced = false;
    bool failure_reported = false;
    bool close_pending = false;
    bool result_final = false;
    bool finish_requested = false;
    bool heartbeat_due = false;
    bool finish_acknowledged = false;
    bool deferred = false;
    bool deferred_finish_allowed = false;
    bool hold_text = false;
    bool input_focus = false;

    std::optional<std::int32_t> delivery_mode;
    bool target_lost = false;
    bool target_missing = false;

    // Caret editing.
    std::optional<std::int64_t> caret;
    std::optional<std::u16string> pre_edit_text;
    bool editable = true;

    // Focus hint for the next start: present, known, value.
    bool hint_present = false;
    bool hint_known = true;
    bool hint_value = true;
    bool focus_known = false;

    bool delivered = false;
    bool confirm_pending = false;
    bool confirm_again = false;
    bool confirm_sent = false;
    bool remote_voice = false;
    bool quit_on_begin_failure = false;
    bool cancel_on_message_only = false;
    bool learning_final = false;
    bool notice_shown = false;
    std::optional<std::int64_t> confirmed_at;

    // Basics.
    [[nodiscard]] bool current(std::uint64_t serial) const {
        return !closed && round_serial == serial;
    }
    // Emits the event for the round of `serial`; true when, afterwards, that round is
    // still open and current. Nothing for a round that is no longer current.
    bool emit(InteractionEvent event, std::uint64_t serial, const std::u16string& payload = {});
    bool emit(InteractionEvent event) { return emit(event, round_serial); }
    void trace(const char* name, std::int32_t value = 0, std::int64_t elapsed_ms = 0,
               bool flag = false, std::string detail = {});
    [[nodiscard]] std::int64_t now() const;
    [[nodiscard]] std::u16string shown(const char* key) const;
    void arm(InteractionTimer timer, int ms);
    void disarm(InteractionTimer timer);
    void timer_fired(InteractionTimer timer);

    // Round operations (interaction_core.cpp).
    bool start(bool remote, std::optional<std::int32_t> mode);
    void update(std::u16string incoming, std::int32_t length, bool defer);
    void complete(std::optional<std::u16string> final_text);
    void finish();
    void report_failure(std::u16string text);
    void cancel();
    void dismiss();
    void arm_final_timeout(int ms, int clamp);

    // Delivery (interaction_delivery.cpp).
    void pump();
    void exchange(const InteractionRequest& request,
                  std::function<void(const InteractionResult&)> callback);
    void handle_result(Kind kind, const InteractionResult& result);
    void settle();
    void finish_deferred();
    bool clipboard_fallback();
    void close_round();
    void confirm_remote();
    void collect(bool voice_context, bool include_non_voice,
                 std::function<void(nlohmann::json)> callback);

    // Texts and notices (interaction_texts.cpp).
    [[nodiscard]] std::u16string status_text() const;
    void show_correction_notice(const std::u16string& id, const std::string& reason);
    void announce_clipboard_copy();
    void set_notice(std::u16string text);

    // Caret editing (interaction_caret.cpp).
    bool move_caret(int kind);
    // Merges an incoming text with the local edits when a caret is set.
    void merge_incoming(std::u16string& incoming);
};

}  // namespace Tesselink::Asr
