#include "host/key_decision_chain.h"

#include <utility>

#include "common/address_text.h"
#include "common/keysyms.h"
#include "common/utf8.h"
#include "host/candidate_selection.h"

namespace Tesselink::Linux {
namespace {

using namespace Keys;

constexpr std::int32_t kShift = Keys::kShiftMask;
constexpr std::int32_t kLock = Keys::kLockMask;
constexpr std::int32_t kControl = Keys::kControlMask;
constexpr std::int32_t kMod1 = Keys::kMod1Mask;
constexpr std::int32_t kMod2 = Keys::kMod2Mask;
constexpr std::int32_t kCommandModifiers = 0x4c;  // Control, Mod1, Mod4
constexpr std::int32_t kUpperCaseBlockers = 0x1c0000ec;
constexpr std::int32_t kShiftOthers = 0x1c0000ec;
constexpr std::int32_t kControlOthers = 0x1c0000e9;
constexpr std::int32_t kAnyModifier = 0x1c0000ed;
constexpr std::int32_t kHighModifiers = 0x1c0000e0;

constexpr std::size_t kContextUnits = 32;

bool is_lower(std::int32_t key) {
    return key >= 'a' && key <= 'z';
}

bool is_digit_key(std::int32_t key) {
    return key >= '1' && key <= '9';
}

bool is_keypad_digit(std::int32_t key) {
    return key >= kKeypad0 && key <= kKeypad9;
}

// The digit-press bit of "1"-"9" (0-8) and KP_1-KP_9 (9-17).
std::optional<int> digit_position(std::int32_t key) {
    if (is_digit_key(key)) return key - '1';
    if (key >= kKeypad1 && key <= kKeypad9) return 9 + key - kKeypad1;
    return std::nullopt;
}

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

// Keys the engine takes in its special composition states.
bool engine_accepts(int composition_state, std::int32_t key) {
    if (composition_state == 0 || key > 127) return false;
    if (is_lower(key)) return true;
    if (composition_state == 2) return key == '\'';
    if (composition_state != 1) return false;
    constexpr std::u16string_view kOperators = u"+-*/^().,!%=:_";
    return (key >= '0' && key <= '9') ||
           kOperators.find(static_cast<char16_t>(key)) != std::u16string_view::npos;
}

bool prediction_unit(char16_t unit) {
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'a' && unit <= u'z') || (unit >= 0x4E00 && unit <= 0x9FFF);
}

// What the engine is told about the application's text before a first key.
input_engine::CaretContext prediction_context(const KeyTransaction& t, bool caret_kept) {
    input_engine::CaretContext context;
    context.valid = true;
    if (!t.has_surrounding_text || t.selection.start < 0 || t.selection.end < 0) {
        context.unknown_flag = caret_kept;
        return context;
    }
    context.has_text = true;
    const auto caret = static_cast<std::size_t>(t.selection.start);
    if (t.selection.start != t.selection.end || caret == 0 || caret > t.surrounding_text.size()) {
        return context;
    }
    std::size_t begin = caret;
    while (begin > 0 && caret - begin < kContextUnits &&
           prediction_unit(t.surrounding_text[begin - 1])) {
        --begin;
    }
    context.text_before_caret =
        Storage::encode_utf8(std::u16string_view(t.surrounding_text).substr(begin, caret - begin));
    return context;
}

}  // namespace

KeyDecisionChain::KeyDecisionChain(IInputEngine& engine, const NativeHostRuntime::Options& options,
                                   Ports ports)
    : engine_(engine), options_(options), ports_(std::move(ports)) {}

void KeyDecisionChain::clear() {
    conversion_first_.reset();
    conversion_second_.reset();
    reset_tap();
    pending_shift_ = 0;
    name_mode_trigger_ = 0;
    held_modifiers_ = 0;
    space_pressed_ = period_pressed_ = false;
    letter_shortcuts_ = 0;
}

void KeyDecisionChain::forget_connection() {
    digit_presses_ = 0;
    quote_pairing_ = {};
}

void KeyDecisionChain::forget_conversions(bool quotes) {
    if (quotes) quote_pairing_ = {};
    conversion_first_.reset();
    conversion_second_.reset();
}

KeyDecisionChain::Decision KeyDecisionChain::decide(const KeyTransaction& t, std::int64_t now_ns,
                                                    bool from_front_end, bool caret_kept) {
    // Press and release bookkeeping.
    bool release_taken = false;
    bool digit_release_taken = false;
    if (t.keysym == ' ' && !t.pressed) {
        ports_.end_letter_request();
        if (space_pressed_) {
            release_taken = true;
            space_pressed_ = false;
        }
    }
    if (t.keysym == '.' && !t.pressed && period_pressed_) {
        release_taken = true;
        period_pressed_ = false;
    }
    const std::optional<int> position = digit_position(t.keysym);
    if (position && !t.pressed && (digit_presses_ & (1u << *position)) != 0) {
        digit_presses_ &= ~(1u << *position);
        digit_release_taken = !t.repeat;
    }
    std::optional<EnumerationCommaRecord> comma;
    std::optional<DigitRecord> digit;
    if (t.pressed) {
        comma = std::exchange(conversion_first_, std::nullopt);
        digit = std::exchange(conversion_second_, std::nullopt);
    }

    // The chain: the first rule that takes the key ends it.
    const bool commit_was_pending = ports_.view().commit_pending;
    Decision decision;
    bool& taken = decision.taken;
    bool to_direct_characters = false;
    if (commit_was_pending) {
        // Answered as pending; the engine never sees the key.
    } else if (ports_.key_filter(t)) {
        reset_tap();
        taken = decision.hooked = true;
    } else if (release_taken) {
        reset_tap();
        taken = true;
    } else if (symbol_toggle_key(t)) {
        reset_tap();
        taken = true;
    } else if (from_front_end && letter_shortcut_key(t)) {
        reset_tap();
        taken = true;
    } else if (modifier_tap(t, now_ns) || digit_release_taken) {
        taken = true;
    } else if (position && quick_delete_key(t, *position)) {
        taken = true;
    } else if (name_mode_trigger_key(t)) {
        taken = true;
    } else if (!t.pressed) {
        taken = false;
    } else if (t.keysym == kEscape && ports_.view().mode_request_same_context) {
        quote_pairing_ = {};
        ports_.cancel_input(true);
        taken = true;
    } else if (ports_.view().english) {
        to_direct_characters = true;
    } else if ((t.state & kCommandModifiers) != 0) {
        taken = false;
    } else {
        taken = engine_key(t, caret_kept, decision.refused_daily_phrase);
        to_direct_characters = !taken;
    }

    if (to_direct_characters && t.pressed && t.keysym >= 0x20 && t.keysym <= 0x7e &&
        (t.state & kCommandModifiers) == 0) {
        taken = direct_characters(t, now_ns, from_front_end, digit, comma);
    }

    if (!taken && !commit_was_pending && t.pressed && from_front_end && options_.smart_full_stop &&
        (t.state & kAnyModifier) == 0 && t.has_surrounding_text && t.selection.start >= 0 &&
        t.selection.start == t.selection.end) {
        const View view = ports_.view();
        if (!view.english && !view.english_punctuation && !view.full_width &&
            engine_.composition_text().empty()) {
            if (t.keysym >= '0' && t.keysym <= '9') {
                conversion_second_ = DigitRecord{t.surrounding_text, t.selection.start,
                                                 static_cast<char16_t>(t.keysym), now_ns};
            } else if (is_keypad_digit(t.keysym)) {
                conversion_second_ =
                    DigitRecord{t.surrounding_text, t.selection.start,
                                static_cast<char16_t>(u'0' + (t.keysym - kKeypad0)), now_ns};
            }
        }
    }
    return decision;
}

bool KeyDecisionChain::direct_characters(const KeyTransaction& t, std::int64_t now_ns,
                                         bool from_front_end,
                                         const std::optional<DigitRecord>& digit,
                                         const std::optional<EnumerationCommaRecord>& comma) {
    const View view = ports_.view();
    DirectCharacterModes modes;
    modes.composing = !engine_.composition_text().empty();
    modes.semicolon_is_letter = engine_.shuangpin_uses_semicolon();
    modes.full_width = view.full_width;
    modes.english = view.english;
    modes.english_punctuation = view.english_punctuation;
    modes.smart_full_stop = options_.smart_full_stop;
    modes.smart_enumeration_comma = options_.smart_enumeration_comma;
    const DirectCharacterAction action =
        direct_character_action(t, from_front_end, now_ns, modes, quote_pairing_, digit, comma);
    const std::string text = Storage::encode_utf8(action.text);
    using Kind = DirectCharacterAction::Kind;
    bool taken = false;
    switch (action.kind) {
        case Kind::none:
            break;
        case Kind::commit_character:
            taken = ports_.stage_commit(text, false, 0);
            break;
        case Kind::append:
            taken = ports_.select_candidate(view.page * options_.page_size + view.highlight, text);
            break;
        case Kind::commit:
            taken =
                ports_.stage_commit(text, true, static_cast<std::uint32_t>(action.replace_before));
            break;
    }
    if (taken && action.kind != Kind::commit_character) {
        quote_pairing_ = action.pairing;
        if (action.pairing[0] != 0) conversion_first_ = enumeration_comma_after(t, action.text);
    }
    return taken;
}

bool KeyDecisionChain::engine_key(const KeyTransaction& t, bool caret_kept,
                                  bool& refused_daily_phrase) {
    IInputEngine& engine = engine_;
    const std::string text = engine.composition_text();
    const bool composing = !text.empty();
    const int cs = composing ? engine.composition_state() : 0;
    const std::int32_t key = t.keysym;
    const bool lock = (t.state & kLock) != 0;
    const bool shift = (t.state & kShift) != 0;
    const bool caps_letter = is_lower(key) && lock && !shift;
    const bool accepted = composing && cs != 0 && !caps_letter && engine_accepts(cs, key);
    const bool upper_form = (key >= 'A' && key <= 'Z') || (is_lower(key) && lock);
    const bool upper = upper_form && (t.state & kUpperCaseBlockers) == 0 &&
                       ((!composing && shift) || (composing && cs == 0));
    const bool address_continuation =
        composing && is_punctuation_key(key) && continues_address(text, static_cast<char32_t>(key));
    const int page_size = options_.page_size;
    std::optional<int> keypad_offset;
    if (is_keypad_digit(key) && (t.state & kAnyModifier) == 0) {
        const View view = ports_.view();
        const auto selection =
            keypad_digit_selection(options_.keypad_number_selection, key - kKeypad0);
        if (selection && selection->selects &&
            selection_gate(view.frame_shown, view.on_page > 0, composing, view.english)) {
            keypad_offset = selection->offset;
        }
    }
    const bool repeated_tab = (key == kTab || key == kIsoLeftTab) && t.repeat;
    const int page_start = ports_.view().page * page_size;

    const auto select_index = [&](int index) {
        if (ports_.unusable_daily_phrase(index)) {
            refused_daily_phrase = true;
            return true;
        }
        return ports_.select_candidate(index, {});
    };
    // E7: the key to the engine, with the prediction context before a first key.
    const auto to_engine_with_context = [&]() {
        if (!composing) (void)engine.set_context_before_caret(prediction_context(t, caret_kept));
        const bool consumed =
            engine.process_key(static_cast<std::uint32_t>(key == kBackSpace ? 8 : key), 0);
        const bool changed = engine.composition_text() != text;
        if (changed) ports_.forget_letter_input();
        if (!consumed) return false;
        ports_.engine_key_taken(changed);
        return true;
    };
    // E6, for a key the earlier steps left.
    const auto leftover = [&]() {
        if ((is_lower(key) && !caps_letter) || key == '\'') {
            return accepted ? false : to_engine_with_context();
        }
        if (composing && (key == kBackSpace || key == ';')) return to_engine_with_context();
        if (accepted) return false;
        return upper ? to_engine_with_context() : false;
    };
    // E4: straight to the engine.
    const auto to_engine = [&]() {
        bool done = false;
        const int offset = key - 'a';
        if (cs == 1 && accepted && is_lower(key) && offset < page_size &&
            static_cast<std::size_t>(page_start + offset) < ports_.candidates().size()) {
            done = ports_.select_candidate(page_start + offset, {});
        } else {
            done = engine.process_key(static_cast<std::uint32_t>(key), 0);
        }
        if (!done) return leftover();
        ports_.engine_key_taken(engine.composition_text() != text);
        return true;
    };
    // E5: keys that act on the composition.
    const auto composing_key = [&]() {
        const bool plain = (t.state & ~(kLock | kMod2)) == 0;
        {
            const View view = ports_.view();
            if (key == kReturn && plain && view.highlight < view.on_page &&
                (view.page_moved || engine.aux_code_active())) {
                return select_index(page_start + view.highlight) || leftover();
            }
        }
        if (is_digit_key(key)) return select_index(page_start + key - '1') || leftover();
        if (key == ' ') return select_index(page_start + ports_.view().highlight) || leftover();
        if (keypad_offset) return select_index(page_start + *keypad_offset) || leftover();
        if (key == kReturn) {
            // The engine gives its composition up: make the commit's ids first.
            if (!ports_.reserve_commit_ids()) return leftover();
            return ports_.stage_commit(engine.commit_composition(), false, 0) || leftover();
        }
        if (key == kEscape) {
            quote_pairing_ = {};
            ports_.cancel_input(!ports_.view().mode_request_full_refresh);
            return true;
        }
        if (plain) {
            if (key == kLeft || key == kRight) {
                if (ports_.move_highlight(key == kLeft ? -1 : 1)) return true;
                ports_.clear_page_moved();
                return leftover();
            }
            if (key == kUp || key == kDown) {
                if (ports_.move_highlight(key == kUp ? -1 : 1)) return true;
                const View view = ports_.view();
                if (view.page_moved && view.on_page > 0) return true;
                return leftover();
            }
        }
        const int delta =
            turn_page_delta(options_.turn_page_keys, classify_paging_key(key, t.state));
        if (delta != 0 && ports_.turn_page(delta)) return true;
        return leftover();
    };

    // E1: letters select while the candidates are labelled with letters.
    if (ports_.letter_selection_applies(text) && options_.letter_selection && key >= 'a' &&
        key <= 'i' && (t.state & ~kMod2) == 0 && key - 'a' < ports_.view().on_page) {
        return select_index(page_start + key - 'a') || leftover();
    }
    // E2: space shows the letter candidates first.
    if (key == ' ' && (t.state & ~(kLock | kMod2)) == 0 && ports_.letter_selection_applies(text)) {
        if (ports_.letter_candidates_hidden() || (t.repeat && ports_.view().letter_request)) {
            ports_.request_letters(text);
            return true;
        }
    }
    // E3.
    if (keypad_offset || !composing || repeated_tab) {
        if (address_continuation || accepted) return to_engine();
        if (composing && cs == 0 && quote_select_key(t, text)) return true;
        if (repeated_tab) return leftover();
        return composing ? composing_key() : leftover();
    }
    if (address_continuation) return to_engine();
    if (cs == 0) {
        if (!looks_like_address(text) && (word_by_phrase_key(t) || aux_code_key(t))) return true;
        if (quote_select_key(t, text)) return true;
        return composing_key();
    }
    return accepted ? to_engine() : composing_key();
}

bool KeyDecisionChain::symbol_toggle_key(const KeyTransaction& t) {
    if (is_shift_key(t.keysym)) {
        if (t.pressed && !t.repeat && (t.state & kShiftOthers) == 0) {
            pending_shift_ = t.keysym;
        } else {
            pending_shift_ = 0;
        }
        return false;
    }
    const bool space = t.keysym == ' ';
    bool shift_was_pending = false;
    if (t.pressed || space) {
        shift_was_pending = pending_shift_ != 0;
        pending_shift_ = 0;
    }
    const bool full_half = options_.host_key_settings.full_half_enabled;
    if (space && (t.state & kAnyModifier) == kShift) {
        if (t.pressed && t.repeat) return space_pressed_;
        const bool fresh = t.pressed && !t.repeat;
        if (!fresh && !(t.pressed == false && shift_was_pending)) return false;
        if (fresh) reset_tap();
        if (full_half && engine_.composition_text().empty() && ports_.toggle_symbol_mode(0)) {
            space_pressed_ = fresh;
            return true;
        }
        return false;
    }
    if (t.keysym == '.' && (t.state & kAnyModifier) == kControl && t.pressed) {
        if (t.repeat) return period_pressed_;
        reset_tap();
        if (full_half && ports_.toggle_symbol_mode(1)) {
            period_pressed_ = true;
            return true;
        }
    }
    return false;
}

bool KeyDecisionChain::modifier_tap(const KeyTransaction& t, std::int64_t now_ns) {
    if (t.repeat) {
        reset_tap();
        if (is_tap_key(t.keysym) && t.pressed) held_modifiers_ |= tap_bit(t.keysym);
        return false;
    }
    if (tap_.key != 0 && t.keysym != tap_.key) {
        if (t.pressed || is_modifier_or_lock(t.keysym) || (t.state & others_mask(tap_.key)) != 0) {
            reset_tap();
        }
    }
    if (!is_tap_key(t.keysym)) return false;
    const std::int32_t others = t.state & others_mask(t.keysym);
    if (!t.pressed) {
        held_modifiers_ &= ~tap_bit(t.keysym);
        const ModifierTap record = tap_;
        reset_tap();
        if (others != 0 || held_modifiers_ != 0 || record.key != t.keysym) return false;
        if (record.action == -1) return ports_.toggle_english_mode();
        if (is_shift_key(t.keysym)) {
            const std::int64_t press_ms = record.press_ns / 1'000'000;
            const std::int64_t release_ms = now_ns / 1'000'000;
            if (release_ms < press_ms || release_ms - press_ms > 1000) return false;
        }
        if (!ports_.candidates_showing()) return false;
        return ports_.select_on_page(record.action);
    }
    const std::uint32_t other_held = held_modifiers_ & ~tap_bit(t.keysym);
    held_modifiers_ |= tap_bit(t.keysym);
    if (other_held != 0 || others != 0) {
        reset_tap();
        return false;
    }
    const bool shift = is_shift_key(t.keysym);
    const int side = (t.keysym == kShiftL || t.keysym == kControlL) ? 1 : 2;
    const auto offset =
        select23_by_modifier(options_.second_third_keys, options_.number_selection, side);
    const bool mode_matches = options_.second_third_keys == (shift ? 1 : 2);
    std::int32_t action = -1;
    if (offset && mode_matches && ports_.candidates_showing()) {
        action = *offset;
    } else if (options_.host_key_settings.switch_chi_eng_input != (shift ? 16 : 17)) {
        reset_tap();
        return false;
    }
    tap_ = ModifierTap{t.keysym, action, now_ns};
    return false;
}

bool KeyDecisionChain::quote_select_key(const KeyTransaction& t, std::string_view raw) {
    if ((t.keysym != ';' && t.keysym != '\'') || t.repeat || !t.pressed) return false;
    if ((t.state & kAnyModifier) != 0 || held_modifiers_ != 0) return false;
    const auto offset =
        select23_by_punctuation(options_.second_third_keys, static_cast<char32_t>(t.keysym));
    if (!offset || !ports_.candidates_showing()) return false;
    if (engine_.shuangpin_uses_semicolon() || looks_like_address(raw)) return false;
    return ports_.select_on_page(*offset);
}

bool KeyDecisionChain::word_by_phrase_key(const KeyTransaction& t) {
    if (options_.word_by_phrase_keys == 0 || t.repeat || !t.pressed) return false;
    if ((t.state & kAnyModifier) != 0 || held_modifiers_ != 0) return false;
    const PagingKey key = classify_paging_key(t.keysym, t.state);
    const int choice = word_by_phrase_choice(options_.word_by_phrase_keys, key);
    if (choice == 0) return false;
    {
        const View view = ports_.view();
        if (!view.frame_shown || view.highlight >= view.on_page) return false;
    }
    const int delta = turn_page_delta(options_.turn_page_keys, key);
    if (delta != 0 && ports_.turn_page(delta)) return true;
    const View view = ports_.view();
    const auto index = static_cast<std::size_t>(view.page * options_.page_size + view.highlight);
    const std::u16string text = Storage::decode_utf8_lossy(ports_.candidates()[index].text, false);
    const EdgeCharacter edge = edge_character(text, choice);
    if (edge.length == 0) return false;
    return ports_.stage_commit(
        Storage::encode_utf8(std::u16string_view(text).substr(edge.position, edge.length)), false,
        0);
}

bool KeyDecisionChain::quick_delete_key(const KeyTransaction& t, int position) {
    const View view = ports_.view();
    if (view.english || !view.frame_shown || view.frame_composition_state != 0 ||
        !view.context_active || view.on_page < 1) {
        return false;
    }
    if (position < 0 || position > 17) return false;
    QuickDeleteKey key;
    key.mode = options_.host_key_settings.quick_del_phrase;
    key.pressed = t.pressed;
    key.repeat = t.repeat;
    key.shift = (t.state & kShift) != 0;
    key.control = (t.state & kControl) != 0;
    key.mod1 = (t.state & kMod1) != 0;
    key.other_modifiers = static_cast<std::uint32_t>(t.state & kHighModifiers);
    key.digit = position % 9 + 1;
    const auto index = quick_delete_index(key, view.page, options_.page_size, view.on_page);
    if (!index) return false;
    digit_presses_ |= 1u << position;
    if (*index >= 0) {
        const auto& candidate = ports_.candidates()[static_cast<std::size_t>(*index)];
        if (candidate.engine_index >= 0 &&
            Storage::decode_utf8_lossy(candidate.text, false).size() > 1) {
            (void)ports_.delete_candidate(static_cast<int>(*index));
        }
    }
    return true;
}

bool KeyDecisionChain::name_mode_trigger_key(const KeyTransaction& t) {
    if (name_mode_trigger_ != 0 && t.keysym == name_mode_trigger_) {
        if (!t.pressed) name_mode_trigger_ = 0;
        return true;
    }
    if (!t.pressed || t.repeat || ports_.view().english) return false;
    const int mode = engine_.name_mode();
    if (mode == 0 || engine_.composition_state() != 0) return false;
    if (looks_like_address(engine_.composition_text())) return false;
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
        options_.turn_page_keys, options_.word_by_phrase_keys, options_.second_third_keys};
    const std::uint64_t answer = engine_.classify_name_mode_key(code, &modifiers, &trigger);
    if (((answer >> 24) & 0xFF) == 0) return false;
    name_mode_trigger_ = t.keysym;
    (void)ports_.activate_name_mode(mode == 2);
    return true;
}

bool KeyDecisionChain::aux_code_key(const KeyTransaction& t) {
    IInputEngine& engine = engine_;
    const bool active = engine.aux_code_active();
    if (t.keysym == kTab || t.keysym == kIsoLeftTab) {
        if (active) {
            const int delta =
                turn_page_delta(options_.turn_page_keys, classify_paging_key(t.keysym, t.state));
            if (delta != 0) (void)ports_.turn_page(delta);
            return true;
        }
        if (ports_.candidates().empty() || !engine.enter_aux_code()) return false;
        ports_.refill_candidates(true);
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
            ports_.refill_candidates(false);
            return true;
        }
        if (const auto letter = letter_of(t.keysym)) {
            if (engine.select_aux_code_item(*letter)) {
                ports_.refill_candidates(false);
                return true;
            }
        }
    }
    (void)engine.exit_aux_code();
    ports_.refill_candidates(false);
    return false;
}

bool KeyDecisionChain::letter_shortcut_key(const KeyTransaction& t) {
    const auto letter = letter_of(t.keysym);
    if (!letter) return false;
    const char upper = static_cast<char>(*letter - 'a' + 'A');
    const std::uint32_t bit = 1u << (*letter - 'a');
    if (!t.pressed) {
        const bool was_set = (letter_shortcuts_ & bit) != 0;
        letter_shortcuts_ &= ~bit;
        return was_set;
    }
    if (t.repeat) return (letter_shortcuts_ & bit) != 0;
    letter_shortcuts_ &= ~bit;
    if (!ports_.view().context_active || (t.state & kAnyModifier) != (kShift | kControl)) {
        return false;
    }
    const auto& keys = options_.host_key_settings;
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
    const bool ok = action == 7 ? ports_.apply_mode_toggle(8) : ports_.host_action(action);
    if (ok) letter_shortcuts_ |= bit;
    return ok;
}

}  // namespace Tesselink::Linux
