// Speech bindings, letter selection, daily-phrase checks and the shortcut key rules.

#include <array>

#include "common/address_text.h"
#include "common/keysyms.h"
#include "common/utf8.h"
#include "host/candidate_selection.h"
#include "host/commit_text.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"

namespace Tesselink::Linux {
namespace {

constexpr std::string_view kSpeechBindingsPrefix = "SPEECH_BINDINGS:";

using namespace Keys;

constexpr std::int32_t kShift = Keys::kShiftMask;
constexpr std::int32_t kControl = Keys::kControlMask;
constexpr std::int32_t kMod1 = Keys::kMod1Mask;
constexpr std::int32_t kMod4 = Keys::kMod4Mask;
constexpr std::int32_t kShiftOthers = 0x1c0000ec;
constexpr std::int32_t kControlOthers = 0x1c0000e9;
constexpr std::int32_t kAnyModifier = 0x1c0000ed;
constexpr std::int32_t kHighModifiers = 0x1c0000e0;

bool is_shift_key(std::int32_t key) {
    return key == kShiftL || key == kShiftR;
}
bool is_control_key(std::int32_t key) {
    return key == kControlL || key == kControlR;
}
bool is_tap_key(std::int32_t key) {
    return is_shift_key(key) || is_control_key(key);
}

std::uint32_t tap_bit(std::int32_t key) {
    return 1u << (key - kShiftL);
}

bool is_modifier_or_lock(std::int32_t key) {
    return (key >= kShiftL && key <= kHyperR) || (key >= kIsoLock && key <= kIsoLevel5Lock) ||
           key == kModeSwitch || key == kNumLock || key == kScrollLock;
}

std::int32_t others_mask(std::int32_t key) {
    return is_shift_key(key) ? kShiftOthers : kControlOthers;
}

std::optional<char> letter_of(std::int32_t keysym) {
    if (keysym >= 'a' && keysym <= 'z') return static_cast<char>(keysym);
    if (keysym >= 'A' && keysym <= 'Z') return static_cast<char>(keysym - 'A' + 'a');
    return std::nullopt;
}

}  // namespace

PagingKey classify_paging_key(std::int32_t keysym, std::int32_t state) {
    PagingKey key;
    switch (keysym) {
        case ',':
            key.code = 1;
            break;
        case '.':
            key.code = 2;
            break;
        case '-':
            key.code = 3;
            break;
        case '=':
            key.code = 4;
            break;
        case '+':
            key.code = 5;
            break;
        case '[':
            key.code = 6;
            break;
        case ']':
            key.code = 7;
            break;
        case kTab:
            key.code = 8;
            break;
        case kIsoLeftTab:
            key.code = 8;
            break;
        case kNext:
            key.code = 9;
            break;
        case kPrior:
            key.code = 10;
            break;
        default:
            break;
    }
    key.shift = (state & kShift) != 0 || keysym == kIsoLeftTab;
    key.control = (state & kControl) != 0;
    key.alt = (state & kMod1) != 0;
    key.super = (state & kMod4) != 0;
    return key;
}

int turn_page_delta(std::int32_t bits, const PagingKey& key) {
    if (key.control || key.alt || key.super) return 0;
    if (key.shift) {
        if (key.code == 8) return (bits & 8) != 0 ? -1 : 0;
        if (key.code == 9) return 1;
        if (key.code == 10) return -1;
        return 0;
    }
    switch (key.code) {
        case 1:
            return (bits & 1) != 0 ? -1 : 0;
        case 2:
            return (bits & 1) != 0 ? 1 : 0;
        case 3:
            return (bits & 2) != 0 ? -1 : 0;
        case 4:
            return (bits & 2) != 0 ? 1 : 0;
        case 6:
            return (bits & 4) != 0 ? -1 : 0;
        case 7:
            return (bits & 4) != 0 ? 1 : 0;
        case 8:
            return (bits & 8) != 0 ? 1 : 0;
        case 9:
            return 1;
        case 10:
            return -1;
        default:
            return 0;
    }
}

int word_by_phrase_choice(std::int32_t bits, const PagingKey& key) {
    if (key.shift || key.control || key.alt || key.super || (bits & 7) == 0) return 0;
    switch (key.code) {
        case 1:
            return (bits & 1) != 0 ? 1 : 0;
        case 3:
            return (bits & 2) != 0 ? 1 : 0;
        case 6:
            return (bits & 4) != 0 ? 1 : 0;
        case 2:
            return (bits & 1) != 0 ? 2 : 0;
        case 4:
        case 5:
            return (bits & 2) != 0 ? 2 : 0;
        case 7:
            return (bits & 4) != 0 ? 2 : 0;
        default:
            return 0;
    }
}

EdgeCharacter edge_character(std::u16string_view text, int choice) {
    if (text.empty() || (choice != 1 && choice != 2)) return {};
    auto high = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
    auto low = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
    const std::size_t n = text.size();
    if (choice == 1) return {n >= 2 && high(text[0]) && low(text[1]) ? 2u : 1u, 0};
    if (n >= 2 && high(text[n - 2]) && low(text[n - 1])) return {2, n - 2};
    return {1, n - 1};
}

bool NativeHostRuntime::publish_speech_bindings() {
    Impl& s = *impl_;
    if (!s.connection.ready()) return false;
    const auto& keys = s.options.host_key_settings;
    std::string line(kSpeechBindingsPrefix);
    line += keys.speech_continuous.enabled ? "1:" : "0:";
    line += std::to_string(keys.speech_continuous.modifiers) + ":";
    line += std::to_string(keys.speech_continuous.key) + ":";
    line += keys.speech_hold.enabled ? "1:" : "0:";
    line += std::to_string(keys.speech_hold.modifiers) + ":";
    line += std::to_string(keys.speech_hold.key);
    return s.send_ascii(line);
}

bool NativeHostRuntime::letter_selection_applies(std::string_view raw) {
    Impl& s = *impl_;
    if (!s.modes || s.modes->configuration().scheme_type != 1) return false;
    if (raw.empty() || s.english) return false;
    IInputEngine& engine = *s.engine;
    if (engine.composition_state() != 0 || engine.aux_code_active()) return false;
    if (looks_like_address(raw) || engine.name_mode() == 2) return false;
    const std::string scheme = engine.scheme();
    return scheme == "luna_pinyin" || scheme == "pinyin" || scheme == "double_pinyin" ||
           scheme == "shuangpin";
}

bool NativeHostRuntime::letter_candidates_hidden() {
    Impl& s = *impl_;
    const std::string raw = s.engine->composition_text();
    return letter_selection_applies(raw) && raw != s.letter_request_input;
}

bool NativeHostRuntime::is_unusable_daily_phrase(int index) const {
    const Impl& s = *impl_;
    const std::int64_t first = static_cast<std::int64_t>(s.page) * s.options.page_size;
    if (index < first || index >= first + s.options.page_size || index < 0 ||
        static_cast<std::size_t>(index) >= s.candidates.size()) {
        return false;
    }
    const auto& candidate = s.candidates[static_cast<std::size_t>(index)];
    return is_daily_phrase(candidate) &&
           !commit_text_acceptable(
               daily_phrase_text(candidate),
               s.connection.has(FrontEndConnection::Capability::typed_commit_20k));
}

bool NativeHostRuntime::symbol_toggle_key(const KeyTransaction& t) {
    Impl& s = *impl_;
    if (is_shift_key(t.keysym)) {
        if (t.pressed && !t.repeat && (t.state & kShiftOthers) == 0) {
            s.pending_shift = t.keysym;
        } else {
            s.pending_shift = 0;
        }
        return false;
    }
    const bool space = t.keysym == ' ';
    bool shift_was_pending = false;
    if (t.pressed || space) {
        shift_was_pending = s.pending_shift != 0;
        s.pending_shift = 0;
    }
    const bool full_half = s.options.host_key_settings.full_half_enabled;
    if (space && (t.state & kAnyModifier) == kShift) {
        if (t.pressed && t.repeat) return s.space_pressed;
        const bool fresh = t.pressed && !t.repeat;
        if (!fresh && !(t.pressed == false && shift_was_pending)) return false;
        if (fresh) s.reset_tap();
        if (full_half && s.engine->composition_text().empty() && toggle_symbol_mode(0)) {
            s.space_pressed = fresh;
            return true;
        }
        return false;
    }
    if (t.keysym == '.' && (t.state & kAnyModifier) == kControl && t.pressed) {
        if (t.repeat) return s.period_pressed;
        s.reset_tap();
        if (full_half && toggle_symbol_mode(1)) {
            s.period_pressed = true;
            return true;
        }
    }
    return false;
}

bool NativeHostRuntime::modifier_tap(const KeyTransaction& t, std::int64_t now_ns) {
    Impl& s = *impl_;
    if (t.repeat) {
        s.reset_tap();
        if (is_tap_key(t.keysym) && t.pressed) s.held_modifiers |= tap_bit(t.keysym);
        return false;
    }
    if (s.tap.key != 0 && t.keysym != s.tap.key) {
        if (t.pressed || is_modifier_or_lock(t.keysym) || (t.state & others_mask(s.tap.key)) != 0) {
            s.reset_tap();
        }
    }
    if (!is_tap_key(t.keysym)) return false;
    const std::int32_t others = t.state & others_mask(t.keysym);
    if (!t.pressed) {
        s.held_modifiers &= ~tap_bit(t.keysym);
        const ModifierTap record = s.tap;
        s.reset_tap();
        if (others != 0 || s.held_modifiers != 0 || record.key != t.keysym) return false;
        if (record.action == -1) return toggle_english_mode();
        if (is_shift_key(t.keysym)) {
            const std::int64_t press_ms = record.press_ns / 1'000'000;
            const std::int64_t release_ms = now_ns / 1'000'000;
            if (release_ms < press_ms || release_ms - press_ms > 1000) return false;
        }
        if (!candidates_showing()) return false;
        return select_candidate_on_page(record.action);
    }
    const std::uint32_t other_held = s.held_modifiers & ~tap_bit(t.keysym);
    s.held_modifiers |= tap_bit(t.keysym);
    if (other_held != 0 || others != 0) {
        s.reset_tap();
        return false;
    }
    const bool shift = is_shift_key(t.keysym);
    const int side = (t.keysym == kShiftL || t.keysym == kControlL) ? 1 : 2;
    const auto offset =
        select23_by_modifier(s.options.second_third_keys, s.options.number_selection, side);
    const bool mode_matches = s.options.second_third_keys == (shift ? 1 : 2);
    std::int32_t action = -1;
    if (offset && mode_matches && candidates_showing()) {
        action = *offset;
    } else if (s.options.host_key_settings.switch_chi_eng_input != (shift ? 16 : 17)) {
        s.reset_tap();
        return false;
    }
    s.tap = ModifierTap{t.keysym, action, now_ns};
    return false;
}

bool NativeHostRuntime::quote_select_key(const KeyTransaction& t, std::string_view raw) {
    Impl& s = *impl_;
    if ((t.keysym != ';' && t.keysym != '\'') || t.repeat || !t.pressed) return false;
    if ((t.state & kAnyModifier) != 0 || s.held_modifiers != 0) return false;
    const auto offset =
        select23_by_punctuation(s.options.second_third_keys, static_cast<char32_t>(t.keysym));
    if (!offset || !candidates_showing()) return false;
    if (s.engine->shuangpin_uses_semicolon() || looks_like_address(raw)) return false;
    return select_candidate_on_page(*offset);
}

bool NativeHostRuntime::word_by_phrase_key(const KeyTransaction& t) {
    Impl& s = *impl_;
    if (s.options.word_by_phrase_keys == 0 || t.repeat || !t.pressed) return false;
    if ((t.state & kAnyModifier) != 0 || s.held_modifiers != 0) return false;
    const PagingKey key = classify_paging_key(t.keysym, t.state);
    const int choice = word_by_phrase_choice(s.options.word_by_phrase_keys, key);
    if (choice == 0) return false;
    const auto& frame = s.bridge.snapshot();
    if (!frame || !frame->shown || s.highlight >= candidates_on_page()) return false;
    const int delta = turn_page_delta(s.options.turn_page_keys, key);
    if (delta != 0 && turn_page(delta)) return true;
    const auto index = static_cast<std::size_t>(s.page * s.options.page_size + s.highlight);
    const std::u16string text = Storage::decode_utf8_lossy(s.candidates[index].text, false);
    const EdgeCharacter edge = edge_character(text, choice);
    if (edge.length == 0) return false;
    return stage_commit(
        Storage::encode_utf8(std::u16string_view(text).substr(edge.position, edge.length)), false,
        0, false);
}

bool NativeHostRuntime::quick_delete_key(const KeyTransaction& t, int position) {
    Impl& s = *impl_;
    const auto& frame = s.bridge.snapshot();
    if (s.english || !frame || !frame->shown || frame->composition_state != 0 ||
        !s.bridge.active() || candidates_on_page() < 1) {
        return false;
    }
    if (position < 0 || position > 17) return false;
    QuickDeleteKey key;
    key.mode = s.options.host_key_settings.quick_del_phrase;
    key.pressed = t.pressed;
    key.repeat = t.repeat;
    key.shift = (t.state & kShift) != 0;
    key.control = (t.state & kControl) != 0;
    key.mod1 = (t.state & kMod1) != 0;
    key.other_modifiers = static_cast<std::uint32_t>(t.state & kHighModifiers);
    key.digit = position % 9 + 1;
    const auto index = quick_delete_index(key, s.page, s.options.page_size, candidates_on_page());
    if (!index) return false;
    s.digit_presses |= 1u << position;
    if (*index >= 0) {
        const auto& candidate = s.candidates[static_cast<std::size_t>(*index)];
        if (candidate.engine_index >= 0 &&
            Storage::decode_utf8_lossy(candidate.text, false).size() > 1) {
            (void)delete_candidate(static_cast<int>(*index));
        }
    }
    return true;
}

bool NativeHostRuntime::name_mode_trigger_key(const KeyTransaction& t) {
    Impl& s = *impl_;
    if (s.name_mode_trigger != 0 && t.keysym == s.name_mode_trigger) {
        if (!t.pressed) s.name_mode_trigger = 0;
        return true;
    }
    if (!t.pressed || t.repeat || s.english) return false;
    IInputEngine& engine = *s.engine;
    const int mode = engine.name_mode();
    if (mode == 0 || engine.composition_state() != 0) return false;
    if (looks_like_address(engine.composition_text())) return false;
    int code = 0;
    switch (t.keysym) {
        case ';':
            code = 186;
            break;
        case ',':
            code = 188;
            break;
        case '.':
            code = 190;
            break;
        case '`':
            code = 192;
            break;
        case '/':
            code = 191;
            break;
        case '\\':
            code = 220;
            break;
        case '\'':
            code = 222;
            break;
        case '[':
            code = 219;
            break;
        case ']':
            code = 221;
            break;
        default:
            return false;
    }
    const std::array<std::uint8_t, 4> modifiers{
        static_cast<std::uint8_t>((t.state & kShift) != 0),
        static_cast<std::uint8_t>((t.state & kControl) != 0),
        static_cast<std::uint8_t>((t.state & kMod1) != 0),
        static_cast<std::uint8_t>((t.state & kHighModifiers) != 0)};
    const input_engine::NameModeTrigger trigger{
        s.options.turn_page_keys, s.options.word_by_phrase_keys, s.options.second_third_keys};
    const std::uint64_t answer = engine.classify_name_mode_key(code, &modifiers, &trigger);
    if (((answer >> 24) & 0xFF) == 0) return false;
    s.name_mode_trigger = t.keysym;
    (void)activate_name_mode(mode == 2);
    return true;
}

bool NativeHostRuntime::aux_code_key(const KeyTransaction& t) {
    Impl& s = *impl_;
    IInputEngine& engine = *s.engine;
    const bool active = engine.aux_code_active();
    if (t.keysym == kTab || t.keysym == kIsoLeftTab) {
        if (active) {
            const int delta =
                turn_page_delta(s.options.turn_page_keys, classify_paging_key(t.keysym, t.state));
            if (delta != 0) (void)turn_page(delta);
            return true;
        }
        if (s.candidates.empty() || !engine.enter_aux_code()) return false;
        s.page = s.highlight = 0;
        refill_candidates();
        return true;
    }
    if (!active) return false;
    if (is_shift_key(t.keysym) || (t.keysym >= '1' && t.keysym <= '9') || t.keysym == ' ' ||
        t.keysym == kReturn || t.keysym == kEscape) {
        return false;
    }
    if ((t.state & kShift) == 0) {
        if (t.keysym == kBackSpace) {
            if (!engine.aux_code_text().empty()) (void)engine.select_aux_code_item(8);
            if (engine.aux_code_text().empty()) (void)engine.exit_aux_code();
            refill_candidates();
            return true;
        }
        if (const auto letter = letter_of(t.keysym)) {
            if (engine.select_aux_code_item(*letter)) {
                refill_candidates();
                return true;
            }
        }
    }
    (void)engine.exit_aux_code();
    refill_candidates();
    return false;
}

bool NativeHostRuntime::letter_shortcut_key(const KeyTransaction& t) {
    Impl& s = *impl_;
    const auto letter = letter_of(t.keysym);
    if (!letter) return false;
    const char upper = static_cast<char>(*letter - 'a' + 'A');
    const std::uint32_t bit = 1u << (*letter - 'a');
    if (!t.pressed) {
        const bool was_set = (s.letter_shortcuts & bit) != 0;
        s.letter_shortcuts &= ~bit;
        return was_set;
    }
    if (t.repeat) return (s.letter_shortcuts & bit) != 0;
    s.letter_shortcuts &= ~bit;
    if (!s.bridge.active() || (t.state & kAnyModifier) != (kShift | kControl)) return false;
    const auto& keys = s.options.host_key_settings;
    const struct {
        bool enabled;
        std::int32_t key;
        int action;
    } pairs[] = {
        {keys.exe_config_enabled, keys.exe_config_key, 1},
        {keys.show_status_bar_enabled, keys.show_status_bar_key, 2},
        {keys.trad_input_enabled, keys.trad_input_key, 7},
        {keys.screen_capture_enabled, keys.screen_capture_key, 9},
        {keys.exe_symbol_enabled, keys.exe_symbol_key, 10},
        {keys.manage_skin_enabled, keys.manage_skin_key, 11},
    };
    int action = 0;
    for (const auto& pair : pairs) {
        if (pair.enabled && pair.key == upper) {
            action = pair.action;
            break;
        }
    }
    if (action == 0) return false;
    bool ok = false;
    if (action == 7) {
        ok = apply_mode_toggle(8);
    } else {
        if (!s.host_action) return false;
        ok = s.host_action(action);
    }
    if (ok) s.letter_shortcuts |= bit;
    return ok;
}

bool NativeHostRuntime::apply_desktop_shortcut(int id) {
    Impl& s = *impl_;
    if (!s.connection.ready() || !s.bridge.active() || s.panel_keys.pending() ||
        s.commits.pending()) {
        return false;
    }
    s.reset_tap();
    s.pending_shift = 0;
    const auto& keys = s.options.host_key_settings;
    bool enabled = false;
    switch (id) {
        case 1:
            enabled = keys.exe_config_enabled;
            break;
        case 2:
            enabled = keys.show_status_bar_enabled;
            break;
        case 9:
            enabled = keys.screen_capture_enabled;
            break;
        case 11:
            enabled = keys.manage_skin_enabled;
            break;
        case 7:
            if (keys.trad_input_enabled && apply_mode_toggle(8)) return refresh();
            return false;
        default:
            return false;
    }
    if (!enabled || !s.host_action) return false;
    return s.host_action(id);
}

}  // namespace Tesselink::Linux
