#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hex128.h"
#include "common/host_key_settings.h"
#include "common/native_input_frame.h"
#include "common/native_mode_status.h"
#include "common/native_panel_composition.h"
#include "common/skin_motion_input_event.h"
#include "engine/engine_abilities.h"
#include "engine/input_mode_cycle_state.h"
#include "engine/native_candidate.h"
#include "engine/native_dictionary_records.h"
#include "engine/native_mode_resource_source.h"
#include "host/key_transaction.h"
#include "host/mode_resource_request.h"
#include "host/native_cloud_driver.h"
#include "host/native_front_end_line_port.h"
#include "host/native_host_dictionary_port.h"
#include "host/native_host_mode_port.h"
#include "host/native_host_shortcut_port.h"
#include "host/panel_key_exchange.h"
#include "ui/port/native_host_controller_port.h"
#include "ui/port/native_host_panel_port.h"

namespace Tesselink::Linux {

// A key typed into a panel's own composition.
struct NativePanelKeyEvent {
    std::uint32_t keysym = 0;
    std::uint32_t modifiers = 0;
    bool pressed = false;
    bool repeat = false;
};

// A paging key: its kind (1 ",", 2 ".", 3 "-", 4 "=", 5 "+", 6 "[", 7 "]", 8 Tab,
// 9 Page_Down, 10 Page_Up, 0 other) and the modifiers held.
struct PagingKey {
    std::int32_t code = 0;
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;

    friend bool operator==(const PagingKey&, const PagingKey&) = default;
};

[[nodiscard]] PagingKey classify_paging_key(std::int32_t keysym, std::int32_t state);
// -1, 0 or 1 for the "Key/TurnPage" bits.
[[nodiscard]] int turn_page_delta(std::int32_t turn_page_bits, const PagingKey& key);
// 0 none, 1 first character, 2 last character, for the "Key/CommitWordByPhrase" bits.
[[nodiscard]] int word_by_phrase_choice(std::int32_t word_by_phrase_bits, const PagingKey& key);

struct EdgeCharacter {
    std::size_t length = 0;  // 0, 1 or 2 units
    std::size_t position = 0;

    friend bool operator==(const EdgeCharacter&, const EdgeCharacter&) = default;
};
// The first (choice 1) or last (choice 2) character of the text, a surrogate pair kept.
[[nodiscard]] EdgeCharacter edge_character(std::u16string_view text, int choice);

// With keep, the text unchanged; otherwise printable ASCII becomes its full-width form
// (the space U+3000).
[[nodiscard]] std::string to_full_width(std::string_view text, bool keep);

// Fills `bytes` with random bytes; false when none could be had.
using RandomSource = std::function<bool(unsigned char* bytes, std::size_t size)>;
// The kernel's random bytes (getrandom), interrupted calls repeated.
[[nodiscard]] bool system_random_bytes(unsigned char* bytes, std::size_t size);
// A random version-4 identifier; zero when the source fails.
[[nodiscard]] Id128 random_identifier(const RandomSource& source);
[[nodiscard]] Id128 random_identifier();

// The host's one typing session towards the fcitx5 front end: owns the engine, keeps
// the connection and input-context state, the host candidate list, the live modes and
// the pending commit and panel key, and describes every change to the front end. Loop
// thread only; no operation blocks.
class NativeHostRuntime final : public INativeFrontEndLinePort,
                                public INativeHostControllerPort,
                                public INativeHostPanelPort,
                                public INativeHostDictionaryPort,
                                public INativeHostModePort,
                                public INativeHostShortcutPort {
public:
    struct Options {
        HostKeySettings host_key_settings;
        std::int32_t page_size = 5;  // clamped to 3..9
        std::int32_t layout = 0;     // clamped to 0..5
        std::int32_t turn_page_keys = 0;
        std::int32_t word_by_phrase_keys = 0;
        std::int32_t second_third_keys = 0;  // 0..3
        bool number_selection = false;
        bool keypad_number_selection = false;
        bool letter_selection = false;
        bool english_at_start = false;
        bool commit_composition_on_english = false;
        bool smart_full_stop = false;
        bool smart_enumeration_comma = false;
        bool full_width_symbols = false;
        bool english_punctuation = false;
        bool traditional_output = false;
        // Each save returns whether it was queued; the saver prints its own messages.
        std::function<bool(std::uint64_t sequence, bool value)> save_traditional_output;
        std::function<bool(std::uint64_t sequence, InputModeCycleState state)> save_input_mode;
        std::function<bool(std::uint64_t sequence, std::int32_t kind)> request_mode_resources;
        std::function<bool(std::uint64_t sequence, bool value)> save_full_width_symbols;
        std::function<bool(std::uint64_t sequence, bool value)> save_english_punctuation;
        // Makes the cloud driver, given the wake it must post through; empty for none.
        std::function<std::unique_ptr<INativeCloudDriver>(std::function<void()> wake)>
            cloud_driver_factory;
        std::function<void()> cloud_wake;  // any thread
        std::function<bool(const std::string& text)> candidate_search;
        std::function<void(const std::string& text, const std::string& scheme,
                           const std::string& context_id)>
            typing_statistics;
        // Steady clock in nanoseconds; the system's steady clock when empty.
        std::function<std::int64_t()> steady_now;
        // Random bytes for composition, commit and panel key ids; getrandom when empty.
        RandomSource random_source;
        // Where two counters start: the mode save sequence last handed out and the input
        // epoch (advanced by every cleared input). Each stops at its maximum.
        std::uint64_t last_mode_sequence = 0;
        std::uint64_t input_epoch = 0;
    };

    using SendLine = std::function<bool(std::u16string_view line)>;

    // `send_line` must not be empty. Takes the engine over, with its abilities.
    NativeHostRuntime(Engine::NativeHostEngine engine, Id128 host_generation,
                      Id128 host_instance_id, SendLine send_line, Options options);
    ~NativeHostRuntime() override;
    NativeHostRuntime(const NativeHostRuntime&) = delete;
    NativeHostRuntime& operator=(const NativeHostRuntime&) = delete;

    // The runtime as each of its callers sees it, for as long as the runtime lives: the
    // loop's front-end lines, the skin controller and its menus, the panels, and the
    // dictionary, mode and desktop-shortcut work the loop hands in.
    [[nodiscard]] INativeFrontEndLinePort& front_end_lines() { return *this; }
    [[nodiscard]] INativeHostControllerPort& controller() { return *this; }
    [[nodiscard]] INativeHostPanelPort& panels() { return *this; }
    [[nodiscard]] INativeHostDictionaryPort& dictionaries() { return *this; }
    [[nodiscard]] INativeHostModePort& modes() { return *this; }
    [[nodiscard]] INativeHostShortcutPort& shortcuts() { return *this; }

    // The frames the runtime publishes go to the sink; an empty sink turns it off.
    void set_input_frame_sink(std::function<void(const NativeInputFrame&)> sink);

    // The session's own steps, which the front-end lines and the keys drive (and the
    // tests, directly).
    [[nodiscard]] bool bind_input_context(Id128 context_id);
    void clear_input();
    // Ends a pending panel commit and tells the listener; nothing when none is pending.
    void finish_panel_commit(int outcome);
    // A commit request or a panel key awaits its acknowledgement, or a modifier tap is
    // under way: engine-changing work waits.
    [[nodiscard]] bool busy() const;
    [[nodiscard]] const std::string& pending_commit_line() const;
    // The outstanding mode-resource request; empty when none.
    [[nodiscard]] std::optional<ModeResourceRequest::Record> pending_mode_request() const;
    [[nodiscard]] NativeInputFrame build_input_frame();

    // Host candidate list and commits.
    void refill_candidates();
    [[nodiscard]] int candidates_on_page() const;
    [[nodiscard]] bool turn_page(int delta);
    [[nodiscard]] bool move_highlight(int delta);
    [[nodiscard]] bool select_candidate(int index, std::string_view suffix);
    // Stages the text as the pending commit request line; the caller sends it.
    [[nodiscard]] bool stage_commit(std::string_view text, bool keep_form,
                                    std::uint32_t replace_before, bool caret_hold);
    // Starts the resend schedule of the pending commit line and sends it once.
    [[nodiscard]] bool send_pending_commit(std::int64_t now_ns);

    // Speech bindings, addresses and daily phrases.
    [[nodiscard]] bool publish_speech_bindings();
    [[nodiscard]] bool letter_selection_applies(std::string_view raw_input);
    [[nodiscard]] bool is_unusable_daily_phrase(int index) const;

    // Mode toggles.
    [[nodiscard]] bool toggle_english_mode();
    [[nodiscard]] bool toggle_symbol_mode(int which);
    [[nodiscard]] bool apply_mode_toggle(int value);

    // Panel keys, with the pointer position of a panel's own keyboard.
    [[nodiscard]] static std::string format_panel_key(const NativePanelKey& record);
    [[nodiscard]] std::optional<NativePanelComposition> panel_compose_key(
        const NativePanelKeyEvent& event, int x, int y);
    [[nodiscard]] std::optional<NativePanelComposition> select_panel_candidate(int index, int x,
                                                                               int y);

private:
    // Each port's operations, reached only through that port; their contracts are in
    // the ports' headers.
    // The front-end lines (their own source file).
    void connect(std::int64_t now_ns) override;
    void disconnect() override;
    [[nodiscard]] bool handle_line(std::u16string_view line, std::int64_t now_ns) override;
    [[nodiscard]] bool typed_commit_accepted() const override;
    [[nodiscard]] bool tick(std::int64_t now_ns) override;
    [[nodiscard]] std::optional<std::int64_t> next_deadline() const override;

    // The skin controller and its menus.
    [[nodiscard]] NativeModeStatus mode_status() const override;
    [[nodiscard]] bool refresh() override;
    [[nodiscard]] bool set_candidate_page(int page_size, unsigned layout) override;
    [[nodiscard]] bool publish_candidate_state() override;
    [[nodiscard]] bool submit_intent(const Input::HostIntent& intent,
                                     std::function<bool(int)> host_action) override;
    [[nodiscard]] bool submit_mode_toggle(const Input::HostIntent& intent, int value) override;
    [[nodiscard]] std::vector<int> candidate_menu_actions(int index, bool allow_pinning) override;
    // Also the panels' and the desktop shortcuts'.
    [[nodiscard]] const std::optional<NativeInputFrame>& input_frame() const override;
    [[nodiscard]] bool input_method_active() const override;
    [[nodiscard]] bool candidate_window_shown() const override;
    // The candidate window's alternative mode, which changes the candidate lines.
    void set_candidate_window_shown(bool shown) override;
    [[nodiscard]] const HostKeySettings& key_bindings() const override;
    void set_key_filter(std::function<bool(const KeyTransaction&)> filter) override;
    void set_motion_input_callback(
        std::function<void(const SkinMotionInputEvent&)> callback) override;
    // Also the host action of key bindings and candidate menus.
    void set_desktop_shortcut_callback(std::function<bool(HotkeyLogicalId)> callback) override;

    // The panels (their own source file). The key's forms: the transaction's repeat flag
    // is the panel key's, and there is no pointer position.
    [[nodiscard]] bool panel_target_ready() const override;
    [[nodiscard]] bool commit_panel_text(const Input::HostIntent& intent,
                                         std::string text) override;
    [[nodiscard]] bool submit_panel_key(const Input::HostIntent& intent, std::uint32_t key,
                                        std::uint32_t modifiers, bool pressed) override;
    [[nodiscard]] bool panel_composition_active() const override;
    void cancel_panel_composition() override;
    [[nodiscard]] std::optional<NativePanelComposition> panel_compose_key(
        const KeyTransaction& key) override;
    [[nodiscard]] std::optional<NativePanelComposition> select_panel_candidate(
        unsigned index) override;
    void set_panel_commit_listener(std::function<void(int outcome)> listener) override;

    // The dictionary work.
    [[nodiscard]] int offer_personal_phrases(
        std::shared_ptr<const input_engine::ZyNativePersonalPhrases> mapping) override;
    [[nodiscard]] EngineSystemDictionaryApplyResult apply_system_dictionary(
        const NativeDictionaryPrepared& set) override;
    void apply_category_dictionaries() override;
    [[nodiscard]] std::optional<NativeUserDictionarySnapshot> user_dictionary_snapshot() override;
    [[nodiscard]] bool user_dictionary_matches(
        const NativeUserDictionarySnapshot& snapshot) override;
    [[nodiscard]] NativeUserDictionaryApplyResult apply_user_dictionary(
        const NativeUserDictionarySnapshot& expected,
        std::shared_ptr<const NativeUserDictionaryPrepared> prepared) override;

    // The mode services' answers.
    [[nodiscard]] bool acknowledge_trad_input_save(std::uint64_t sequence, bool saved) override;
    [[nodiscard]] bool acknowledge_input_mode_save(std::uint64_t sequence, bool saved) override;
    [[nodiscard]] bool acknowledge_full_width_save(std::uint64_t sequence, bool saved) override;
    [[nodiscard]] bool acknowledge_english_symbols_save(std::uint64_t sequence,
                                                        bool saved) override;
    [[nodiscard]] bool apply_mode_preparation(
        std::uint64_t sequence, std::shared_ptr<const NativeModePreparation> prepared) override;
    [[nodiscard]] bool refresh_mode_resources() override;

    // The desktop shortcuts.
    [[nodiscard]] const HostKeySettings& host_key_settings() const override;
    [[nodiscard]] bool apply_desktop_shortcut(int id) override;

    // Steps the operations share.
    [[nodiscard]] std::u16string format_key_result(const KeyTransaction& transaction,
                                                   bool large) const;
    [[nodiscard]] bool refresh_cloud(std::int64_t now_ns, bool apply);
    // refresh(); with `keep_unchanged`, a state already published whole is not published
    // again under a new revision.
    [[nodiscard]] bool refresh_state(bool keep_unchanged);
    [[nodiscard]] std::vector<input_engine::NativeCandidate> fetch_candidates(int count);
    [[nodiscard]] bool candidates_showing();
    [[nodiscard]] bool select_candidate_on_page(int index);
    [[nodiscard]] bool delete_candidate(int index);
    [[nodiscard]] bool activate_name_mode(bool second);
    [[nodiscard]] bool letter_candidates_hidden();
    [[nodiscard]] bool apply_mode_resources();
    [[nodiscard]] bool request_mode_resources(std::uint64_t sequence, std::int32_t kind,
                                              bool same_context, bool full_refresh);
    void drop_mode_request();
    [[nodiscard]] bool process_key_transaction(const KeyTransaction& transaction,
                                               std::u16string_view line, std::int64_t now_ns,
                                               bool from_front_end);
    struct LineHandlers;
    // Steps of handle_line and process_key_transaction.
    [[nodiscard]] bool acknowledge_commit(std::u16string_view fields, bool large);
    [[nodiscard]] bool acknowledge_panel_key(std::u16string_view fields, std::int64_t now_ns);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Tesselink::Linux
