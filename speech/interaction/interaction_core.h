#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "speech/interaction/interaction_ports.h"

namespace Tesselink::Asr {

// Runs one speech round at a time between its owner and the editor side: sends the
// round's requests through the exchange port one at a time, settles its text as
// delivered, copied to the clipboard or kept with a message, and reports through
// events. No thread, socket or timer of its own: everything comes through the ports.
// Owner thread only; every port may call back into the core.
class InteractionCore {
public:
    explicit InteractionCore(InteractionPorts ports);
    // Closes the round for good: late timer actions and results do nothing.
    ~InteractionCore();
    InteractionCore(const InteractionCore&) = delete;
    InteractionCore& operator=(const InteractionCore&) = delete;

    // Starts a local round. True when it started and is still active and current
    // when start returns; a round that already ended inside (a refused begin with
    // quit_on_begin_failure) gives false.
    [[nodiscard]] bool start(std::optional<std::int32_t> delivery_mode);
    [[nodiscard]] bool start_remote(std::optional<std::int32_t> delivery_mode);
    void update(std::u16string text, std::int32_t confirmed_length, bool defer);
    // The recognition ended, with or without a final text.
    void complete(std::optional<std::u16string> final_text);
    // Speech ended.
    void finish();
    void report_failure(std::u16string message);
    void cancel();
    void dismiss();
    void confirm_remote();
    void collect_context(bool include_non_voice, std::function<void(nlohmann::json)> callback);
    void collect_context_local(bool include_non_voice,
                               std::function<void(nlohmann::json)> callback);
    void restart_timeout(int ms);
    void set_timeout(int ms);
    void extend_timeout(int ms);
    void set_label(std::u16string label);
    void set_label_position(bool present, int a, int b);
    void set_learning(std::u16string raw, bool final, int stage);
    void set_extras(nlohmann::json a, nlohmann::json b, int count);
    void set_extra_b(nlohmann::json b);
    void set_correction_probe(std::function<bool()> probe);
    void set_input_focus_hint(bool has_focus);
    void set_input_focus_unknown();
    void set_quit_on_begin_failure(bool on);
    void set_cancel_on_message_only(bool on);
    void finish_deferred_now();
    void allow_deferred_finish();
    // 0 left, 1 right, 2 up, 3 down, 4 delete the grapheme before the caret.
    [[nodiscard]] bool move_caret(int kind);
    void show_voice_correction_notice(const std::u16string& round_id, const std::string& reason);
    void announce_clipboard_copy();
    void set_notice(std::u16string notice);
    [[nodiscard]] std::u16string status_text() const;

    [[nodiscard]] bool active() const;
    [[nodiscard]] bool completed() const;
    [[nodiscard]] bool remote_voice() const;
    [[nodiscard]] bool had_target() const;
    [[nodiscard]] bool input_focus() const;
    [[nodiscard]] std::u16string round_id() const;
    [[nodiscard]] std::u16string text() const;
    [[nodiscard]] std::u16string message() const;
    [[nodiscard]] std::u16string notice() const;
    [[nodiscard]] std::u16string label() const;
    [[nodiscard]] int label_position_a() const;
    [[nodiscard]] int label_position_b() const;
    [[nodiscard]] std::u16string target_app_name() const;  // empty while inactive
    [[nodiscard]] std::u16string target_app_id() const;    // empty while inactive
    [[nodiscard]] std::u16string confirmed_text() const;
    [[nodiscard]] std::u16string unconfirmed_text() const;
    [[nodiscard]] bool edited() const;
    [[nodiscard]] bool text_held() const;
    [[nodiscard]] bool awaiting_commit_key() const;
    [[nodiscard]] bool awaiting_enter() const;
    [[nodiscard]] bool busy() const;
    // The caret, when one is set (for tests).
    [[nodiscard]] std::optional<std::int64_t> caret() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace Tesselink::Asr
