// One key transaction: the entry checks and the reply cache, the decision chain, the
// engine path, the direct characters and the one answer line.

#include <limits>
#include <string>

#include "common/address_text.h"
#include "common/base64.h"
#include "common/keysyms.h"
#include "common/utf8.h"
#include "host/candidate_anchor.h"
#include "host/candidate_selection.h"
#include "host/native_host_runtime.h"
#include "host/native_host_runtime_impl.h"
#include "host/punctuation_conversion.h"

namespace Tesselink::Linux {
namespace {

constexpr std::u16string_view kPanelOwnerKey = u"PANEL_OWNER_KEY";
constexpr std::string_view kLargeRequestPrefix = "COMMIT_REQUEST2:";

using namespace Keys;

constexpr std::int32_t kShift = Keys::kShiftMask;
constexpr std::int32_t kLock = Keys::kLockMask;
constexpr std::int32_t kMod2 = Keys::kMod2Mask;
constexpr std::int32_t kCommandModifiers = 0x4c;  // Control, Mod1, Mod4
constexpr std::int32_t kUpperCaseBlockers = 0x1c0000ec;
constexpr std::int32_t kAnyModifier = 0x1c0000ed;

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

std::optional<std::u32string> motion_key_name(std::int32_t key) {
    switch (key) {
        case kUp:
        case kEngineUp:
            return U"up";
        case kRight:
        case kEngineRight:
            return U"right";
        case kDown:
        case kEngineDown:
            return U"down";
        case kLeft:
        case kEngineLeft:
            return U"left";
        case kReturn:
        case kKeypadEnter:
        case 13:
        case kEngineReturn:
        case kEngineEnter:
            return U"enter";
        case kDelete:
        case 127:
        case kEngineDelete:
            return U"delete";
        case kBackSpace:
        case 8:
        case kEngineBackSpace:
            return U"backspace";
        case ' ':
            return U"space";
        case '"':
        case '\'':
            return U"quote";
        case '+':
        case '=':
            return U"equal";
        case ',':
        case '<':
            return U"comma";
        case '-':
        case '_':
            return U"minus";
        case '.':
        case '>':
            return U"period";
        case '/':
        case '?':
            return U"slash";
        case ':':
        case ';':
            return U"semicolon";
        case '[':
        case '{':
            return U"bracketleft";
        case ']':
        case '}':
            return U"bracketright";
        case '`':
        case '~':
            return U"backquote";
        default:
            break;
    }
    if (key >= 'A' && key <= 'Z') return std::u32string(1, static_cast<char32_t>(key - 'A' + 'a'));
    if (is_lower(key) || (key >= '0' && key <= '9')) {
        return std::u32string(1, static_cast<char32_t>(key));
    }
    if (key >= 0x21 && key <= 0x7e) return U"other";
    return std::nullopt;
}

bool is_motion_cancel(std::int32_t key) {
    return key == kEscape || key == 27 || key == kEngineEscape;
}

}  // namespace

bool NativeHostRuntime::process_key_transaction(const KeyTransaction& t, std::u16string_view line,
                                                std::int64_t now_ns, bool from_front_end) {
    Impl& s = *impl_;
    if (t.host_generation != s.host_generation) return false;
    if (!bind_input_context(t.context_id)) return false;
    if (t.sequence == s.last_sequence) {
        if (line != s.last_line) return false;
        return s.send(s.last_reply);
    }
    if (t.sequence < s.last_sequence) return false;
    if (s.panel_keys.pending()) {
        if (!s.panel_keys.hold(t, line)) return false;
        return s.send(format_key_result(t, false) +
                      std::u16string(key_result_status_field(KeyResultStatus::panel_key_pending)));
    }
    if (s.key_counter != std::numeric_limits<std::uint64_t>::max()) ++s.key_counter;

    // Press and release bookkeeping.
    bool release_taken = false;
    bool digit_release_taken = false;
    if (t.keysym == ' ' && !t.pressed) {
        s.letter_request = false;
        if (s.space_pressed) {
            release_taken = true;
            s.space_pressed = false;
        }
    }
    if (t.keysym == '.' && !t.pressed && s.period_pressed) {
        release_taken = true;
        s.period_pressed = false;
    }
    const std::optional<int> position = digit_position(t.keysym);
    if (position && !t.pressed && (s.digit_presses & (1u << *position)) != 0) {
        s.digit_presses &= ~(1u << *position);
        digit_release_taken = !t.repeat;
    }
    bool caret_kept = false;
    if (from_front_end) {
        s.caret_hold = false;
        s.committing_key.engaged = false;
        if (!t.pressed) {
            if (s.anchor_hold.active && s.anchor_hold.key_engaged &&
                s.anchor_hold.key == t.keysym) {
                s.anchor_hold.key_engaged = false;
            }
        } else if (s.anchor_hold.active) {
            const AnchorHold hold = s.anchor_hold;
            s.anchor_hold.active = false;
            caret_kept = anchor_equal(hold.anchor, s.anchor) &&
                         (!hold.captured_by_later_anchor || !hold.key_engaged);
        }
    }
    std::optional<EnumerationCommaRecord> comma;
    std::optional<DigitRecord> digit;
    if (t.pressed) {
        comma = std::exchange(s.conversion_first, std::nullopt);
        digit = std::exchange(s.conversion_second, std::nullopt);
    }

    // The decision chain.
    const bool commit_was_pending = s.commits.pending();
    bool taken = false;
    bool hooked = false;
    bool refused_daily_phrase = false;
    bool to_direct_characters = false;
    if (commit_was_pending) {
        // Answered with status 2 below; the engine never sees the key.
    } else if (s.host_key_hook && s.host_key_hook(t)) {
        s.reset_tap();
        taken = hooked = true;
    } else if (release_taken) {
        s.reset_tap();
        taken = true;
    } else if (symbol_toggle_key(t)) {
        s.reset_tap();
        taken = true;
    } else if (from_front_end && letter_shortcut_key(t)) {
        s.reset_tap();
        taken = true;
    } else if (modifier_tap(t, now_ns) || digit_release_taken) {
        taken = true;
    } else if (position && quick_delete_key(t, *position)) {
        taken = true;
    } else if (name_mode_trigger_key(t)) {
        taken = true;
    } else if (!t.pressed) {
        taken = false;
    } else if (t.keysym == kEscape && s.mode_request.same_context) {
        s.quote_pairing = {};
        drop_mode_request();
        clear_input();
        taken = true;
    } else if (s.english) {
        to_direct_characters = true;
    } else if ((t.state & kCommandModifiers) != 0) {
        taken = false;
    } else {
        taken = engine_key(t, caret_kept, refused_daily_phrase);
        to_direct_characters = !taken;
    }

    if (to_direct_characters && t.pressed && t.keysym >= 0x20 && t.keysym <= 0x7e &&
        (t.state & kCommandModifiers) == 0) {
        DirectCharacterModes modes;
        modes.composing = !s.engine->composition_text().empty();
        modes.semicolon_is_letter = s.engine->shuangpin_uses_semicolon();
        modes.full_width = s.full_width;
        modes.english = s.english;
        modes.english_punctuation = s.english_punctuation;
        modes.smart_full_stop = s.options.smart_full_stop;
        modes.smart_enumeration_comma = s.options.smart_enumeration_comma;
        const DirectCharacterAction action = direct_character_action(
            t, line != kPanelOwnerKey, now_ns, modes, s.quote_pairing, digit, comma);
        const std::string text = Storage::encode_utf8(action.text);
        using Kind = DirectCharacterAction::Kind;
        switch (action.kind) {
            case Kind::none:
                break;
            case Kind::commit_character:
                taken = stage_commit(text, false, 0, false);
                break;
            case Kind::append:
                taken = select_candidate(s.page * s.options.page_size + s.highlight, text);
                break;
            case Kind::commit:
                taken = stage_commit(text, true, static_cast<std::uint32_t>(action.replace_before),
                                     false);
                break;
        }
        if (taken && action.kind != Kind::commit_character) {
            s.quote_pairing = action.pairing;
            if (action.pairing[0] != 0)
                s.conversion_first = enumeration_comma_after(t, action.text);
        }
    }

    if (!taken && !commit_was_pending && t.pressed && from_front_end && s.options.smart_full_stop &&
        !s.english && !s.english_punctuation && !s.full_width && (t.state & kAnyModifier) == 0 &&
        t.has_surrounding_text && t.selection.start >= 0 && t.selection.start == t.selection.end &&
        s.engine->composition_text().empty()) {
        if (t.keysym >= '0' && t.keysym <= '9') {
            s.conversion_second = DigitRecord{t.surrounding_text, t.selection.start,
                                              static_cast<char16_t>(t.keysym), now_ns};
        } else if (is_keypad_digit(t.keysym)) {
            s.conversion_second =
                DigitRecord{t.surrounding_text, t.selection.start,
                            static_cast<char16_t>(u'0' + (t.keysym - kKeypad0)), now_ns};
        }
    }

    // The answer and what follows it.
    const bool large = !hooked && s.commits.line().starts_with(kLargeRequestPrefix);
    std::u16string reply = format_key_result(t, large);
    reply += key_result_status_field(commit_was_pending ? KeyResultStatus::commit_pending
                                     : taken            ? KeyResultStatus::taken
                                                        : KeyResultStatus::passed);
    if (!hooked) {
        const std::string payload = base64_encode(s.commits.line());
        reply.append(payload.begin(), payload.end());
    }
    s.last_reply = reply;
    if (!commit_was_pending && s.commits.pending()) {
        if (from_front_end && t.pressed && s.caret_hold) s.committing_key = {t.keysym, true};
        s.commits.delivered(now_ns);
    }
    (void)refresh();
    if (taken && t.pressed && !s.commits.pending() && (t.state & kCommandModifiers) == 0 &&
        !refused_daily_phrase) {
        if (is_motion_cancel(t.keysym)) {
            s.emit_motion(SkinMotionInputEvent::kCancel);
        } else if (auto name = motion_key_name(t.keysym)) {
            s.emit_motion(SkinMotionInputEvent::kKey, std::move(*name));
        }
    }
    s.last_sequence = t.sequence;
    s.last_line = std::u16string(line);
    return s.send(reply);
}

bool NativeHostRuntime::engine_key(const KeyTransaction& t, bool caret_kept,
                                   bool& refused_daily_phrase) {
    Impl& s = *impl_;
    IInputEngine& engine = *s.engine;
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
    std::optional<int> keypad_offset;
    if (is_keypad_digit(key) && (t.state & kAnyModifier) == 0) {
        const auto& frame = s.bridge.snapshot();
        const bool shown = frame && frame->shown;
        const auto selection =
            keypad_digit_selection(s.options.keypad_number_selection, key - kKeypad0);
        if (selection && selection->selects &&
            selection_gate(shown, candidates_on_page() > 0, composing, s.english)) {
            keypad_offset = selection->offset;
        }
    }
    const bool repeated_tab = (key == kTab || key == kIsoLeftTab) && t.repeat;
    const int page_start = s.page * s.options.page_size;

    const auto select_index = [&](int index) {
        if (is_unusable_daily_phrase(index)) {
            refused_daily_phrase = true;
            return true;
        }
        return select_candidate(index, {});
    };
    const auto after_engine_key = [&](bool text_changed) {
        if (s.page_moved && text_changed) s.page_moved = false;
        s.page = s.highlight = 0;
        s.candidates = fetch_candidates(s.options.page_size + 1);
    };
    // E7: the key to the engine, with the prediction context before a first key.
    const auto to_engine_with_context = [&]() {
        if (!composing) (void)engine.set_context_before_caret(prediction_context(t, caret_kept));
        const bool consumed =
            engine.process_key(static_cast<std::uint32_t>(key == kBackSpace ? 8 : key), 0);
        const bool changed = engine.composition_text() != text;
        if (changed) s.letter_request_input.clear();
        if (!consumed) return false;
        after_engine_key(changed);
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
        if (cs == 1 && accepted && is_lower(key) && offset < s.options.page_size &&
            static_cast<std::size_t>(page_start + offset) < s.candidates.size()) {
            done = select_candidate(page_start + offset, {});
        } else {
            done = engine.process_key(static_cast<std::uint32_t>(key), 0);
        }
        if (!done) return leftover();
        after_engine_key(engine.composition_text() != text);
        return true;
    };
    // E5: keys that act on the composition.
    const auto composing_key = [&]() {
        const bool plain = (t.state & ~(kLock | kMod2)) == 0;
        if (key == kReturn && plain && s.highlight < candidates_on_page() &&
            (s.page_moved || engine.aux_code_active())) {
            return select_index(page_start + s.highlight) || leftover();
        }
        if (is_digit_key(key)) return select_index(page_start + key - '1') || leftover();
        if (key == ' ') return select_index(page_start + s.highlight) || leftover();
        if (keypad_offset) return select_index(page_start + *keypad_offset) || leftover();
        if (key == kReturn) {
            // The engine gives its composition up: make the commit's ids first.
            if (!s.reserve_commit_ids()) return leftover();
            return stage_commit(engine.commit_composition(), false, 0, false) || leftover();
        }
        if (key == kEscape) {
            s.quote_pairing = {};
            if (!s.mode_request.full_refresh) drop_mode_request();
            clear_input();
            return true;
        }
        if (plain) {
            if (key == kLeft || key == kRight) {
                if (move_highlight(key == kLeft ? -1 : 1)) return true;
                s.page_moved = false;
                return leftover();
            }
            if (key == kUp || key == kDown) {
                if (move_highlight(key == kUp ? -1 : 1)) return true;
                if (s.page_moved && candidates_on_page() > 0) return true;
                return leftover();
            }
        }
        const int delta =
            turn_page_delta(s.options.turn_page_keys, classify_paging_key(key, t.state));
        if (delta != 0 && turn_page(delta)) return true;
        return leftover();
    };

    // E1: letters select while the candidates are labelled with letters.
    if (letter_selection_applies(text) && s.options.letter_selection && key >= 'a' && key <= 'i' &&
        (t.state & ~kMod2) == 0 && key - 'a' < candidates_on_page()) {
        return select_index(page_start + key - 'a') || leftover();
    }
    // E2: space shows the letter candidates first.
    if (key == ' ' && (t.state & ~(kLock | kMod2)) == 0 && letter_selection_applies(text)) {
        if (letter_candidates_hidden() || (t.repeat && s.letter_request)) {
            s.letter_request_input = text;
            s.letter_request = true;
            refill_candidates();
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

}  // namespace Tesselink::Linux
