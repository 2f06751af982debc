#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/key_transaction.h"
#include "engine/input_engine.h"
#include "engine/native_candidate.h"
#include "host/native_host_runtime.h"
#include "host/punctuation_conversion.h"

namespace Tesselink::Linux {

// What one key transaction does once the runtime has let it in: the press and release
// bookkeeping, the chain of shortcut rules (key filter, symbol toggles, letter
// shortcuts, modifier taps, quick delete, name mode), the engine path with its
// selection, paging and auxiliary-code keys, and the direct characters with their
// punctuation conversions. It keeps the key state those rules remember between keys;
// the runtime keeps the candidate list, the modes and the pending commit and reaches
// them for the chain through the ports. Loop thread only.
class KeyDecisionChain {
public:
    // The runtime's state the rules read, taken afresh wherever a rule reads it.
    struct View {
        bool english = false;
        bool full_width = false;
        bool english_punctuation = false;
        bool commit_pending = false;
        // The published candidate snapshot: shown, and its composition state.
        bool frame_shown = false;
        std::int32_t frame_composition_state = 0;
        // The input context is active (bound and not deactivated).
        bool context_active = false;
        // The host candidate list: its page, highlight and the candidates on the page.
        int page = 0;
        int highlight = 0;
        int on_page = 0;
        bool page_moved = false;
        // Space asked for the letter-labelled candidates.
        bool letter_request = false;
        // The outstanding mode request: for the same input context, and a full refresh.
        bool mode_request_same_context = false;
        bool mode_request_full_refresh = false;
    };

    // Every member is called on the loop thread while a key is decided. Only key_filter
    // and host_action may be empty (no filter, no host action).
    struct Ports {
        std::function<View()> view;
        // The host candidate list, indexed from the first page.
        std::function<const std::vector<input_engine::NativeCandidate>&()> candidates;
        // The controller's key filter; true consumes the key.
        std::function<bool(const KeyTransaction&)> key_filter;
        // A key binding's host action (1 settings, 2 status bar, 9 screen capture, ...).
        std::function<bool(int action)> host_action;

        // Modes: 0 full width, 1 English punctuation; the English mode; the mode toggle
        // values of intents (8 traditional output).
        std::function<bool(int which)> toggle_symbol_mode;
        std::function<bool()> toggle_english_mode;
        std::function<bool(int value)> apply_mode_toggle;
        std::function<bool(bool second)> activate_name_mode;

        // The candidate list. Indexes count from the first page.
        std::function<bool()> candidates_showing;
        std::function<bool(int offset)> select_on_page;
        std::function<bool(int index, std::string_view suffix)> select_candidate;
        std::function<bool(int index)> delete_candidate;
        std::function<bool(int index)> unusable_daily_phrase;
        std::function<bool(int delta)> turn_page;
        std::function<bool(int delta)> move_highlight;
        // The engine took a key: back to the first page, candidates fetched anew; the page
        // moved mark goes when the text changed.
        std::function<void(bool text_changed)> engine_key_taken;
        // The engine's candidates fetched again for the page shown; with `first_page`
        // the page and highlight go back to the start first.
        std::function<void(bool first_page)> refill_candidates;
        std::function<void()> clear_page_moved;
        // Letter selection of the raw input, the letters still hidden, and Space
        // asking for them (`raw` is the input they were asked for).
        std::function<bool(std::string_view raw)> letter_selection_applies;
        std::function<bool()> letter_candidates_hidden;
        std::function<void(const std::string& raw)> request_letters;
        // Space was released: the letter request of a held Space ends.
        std::function<void()> end_letter_request;
        // The composition changed under the letter request: it is forgotten.
        std::function<void()> forget_letter_input;

        // Escape: the input cleared, the outstanding mode request dropped first when
        // `drop_mode_request`.
        std::function<void(bool drop_mode_request)> cancel_input;
        // The commit request of `text`; keep_form keeps it from the full-width form.
        std::function<bool(std::string_view text, bool keep_form, std::uint32_t replace_before)>
            stage_commit;
        // Makes the next commit's ids before the engine gives its composition up.
        std::function<bool()> reserve_commit_ids;
    };

    struct Decision {
        bool taken = false;
        // The key filter consumed it: the answer carries no commit payload.
        bool hooked = false;
        // A daily phrase too long to commit was chosen: no motion follows.
        bool refused_daily_phrase = false;
    };

    // Borrows the engine and the runtime's options (read as they change) for its life.
    KeyDecisionChain(IInputEngine& engine, const NativeHostRuntime::Options& options, Ports ports);

    // Decides one key. `from_front_end` is false for a key a panel typed; `caret_kept`
    // says the caret stayed where the last selection held it.
    [[nodiscard]] Decision decide(const KeyTransaction& transaction, std::int64_t now_ns,
                                  bool from_front_end, bool caret_kept);

    // A modifier press waits for its release as a tap.
    [[nodiscard]] bool tap_pending() const { return tap_.key != 0; }

    // The composition ended: every key memory goes (the digit presses and the quote
    // pairing stay with the connection).
    void clear();
    // A new connection or input context, or a context reset: the digit presses taken
    // and the quote pairing go.
    void forget_connection();
    // The symbol mode changed or a full refresh read the modes anew: the remembered
    // punctuation conversions go; with `quotes` the quote pairing too.
    void forget_conversions(bool quotes);
    // The smart full stop was switched: the remembered digit goes.
    void forget_digit() { conversion_second_.reset(); }
    // A setting behind the modifier taps or Shift+Space changed, or a desktop shortcut
    // fired: a tap or Shift press under way is dropped.
    void reset_tap() { tap_ = ModifierTap{}; }
    void forget_pending_shift() { pending_shift_ = 0; }

private:
    struct ModifierTap {
        std::int32_t key = 0;
        std::int32_t action = -1;  // -1 English toggle, 1 or 2 the page offset to select
        std::int64_t press_ns = 0;
    };

    [[nodiscard]] bool symbol_toggle_key(const KeyTransaction& t);
    [[nodiscard]] bool modifier_tap(const KeyTransaction& t, std::int64_t now_ns);
    [[nodiscard]] bool quote_select_key(const KeyTransaction& t, std::string_view raw);
    [[nodiscard]] bool word_by_phrase_key(const KeyTransaction& t);
    [[nodiscard]] bool quick_delete_key(const KeyTransaction& t, int position);
    [[nodiscard]] bool name_mode_trigger_key(const KeyTransaction& t);
    [[nodiscard]] bool aux_code_key(const KeyTransaction& t);
    [[nodiscard]] bool letter_shortcut_key(const KeyTransaction& t);
    [[nodiscard]] bool engine_key(const KeyTransaction& t, bool caret_kept,
                                  bool& refused_daily_phrase);
    [[nodiscard]] bool direct_characters(const KeyTransaction& t, std::int64_t now_ns,
                                         bool from_front_end,
                                         const std::optional<DigitRecord>& digit,
                                         const std::optional<EnumerationCommaRecord>& comma);

    IInputEngine& engine_;
    const NativeHostRuntime::Options& options_;
    Ports ports_;

    // The two remembered punctuation conversions: the enumeration comma just committed
    // and the digit a smart full stop may follow.
    std::optional<EnumerationCommaRecord> conversion_first_;
    std::optional<DigitRecord> conversion_second_;
    QuotePairing quote_pairing_{};
    ModifierTap tap_;
    std::uint32_t held_modifiers_ = 0;  // bits 0-3: Shift_L, Shift_R, Control_L, Control_R
    std::uint32_t digit_presses_ = 0;   // 18 bits
    std::int32_t name_mode_trigger_ = 0;
    std::int32_t pending_shift_ = 0;
    bool space_pressed_ = false;
    bool period_pressed_ = false;
    std::uint32_t letter_shortcuts_ = 0;  // 26 bits
};

}  // namespace Tesselink::Linux
