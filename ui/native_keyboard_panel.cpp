/*
 * Lays out an on-screen keyboard, full or nine-key, as a panel frame and turns clicks on it into
 * key actions. Opening starts a frame at revision 1, and each rebuild fills two parallel lists,
 * the keys and the frame's items, so that an item's id leads back to its key. An event counts only
 * if it names the current generation and revision. It then changes the shift, caps lock or layout
 * state or produces an action, and the frame is rebuilt. Nothing is sent from here: the action is
 * returned to the caller.
 */
#include "ui/native_keyboard_panel.h"
#include "common/utf8.h"
#include "ui/port/surface_scale.h"

#include <cmath>
#include <limits>
#include <utility>

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kShiftModifier = 1;

// Sizes before scaling, as the scale travels separately in the frame. The pitch is the key height
// plus a gap of 4.
struct Geometry {
    double width;
    double height;
    double key_height;
    double row_pitch;
};
// Five rows from 48 put the last one at 48 + 4 * 42 = 216, ending at 254 of 288. The keypad's four
// rows end at 48 + 3 * 60 + 56 = 284 of 330.
constexpr Geometry kFullGeometry{740, 288, 38, 42};
constexpr Geometry kKeypadGeometry{380, 330, 56, 60};
constexpr double kFirstRowTop = 48;
// rebuild subtracts 24, twice this margin, from the panel's width; the two must change together.
constexpr double kRowLeft = 12;

SoftKey named(std::u32string label, std::uint32_t code, std::int32_t span,
              SoftKeyKind kind = SoftKeyKind::kNamed) {
    return {std::move(label), code, kind, span, {}};
}

// Works for A to Z only, where the small letter lies 32 above the capital: Q is 81 and q is 113.
// The code kept is the capital's.
SoftKey letter(char32_t capital) {
    return {std::u32string(1, capital), static_cast<std::uint32_t>(capital), SoftKeyKind::kLetter,
            2, std::u32string(1, capital + 32)};
}

std::vector<SoftKey> letters(std::u32string_view capitals) {
    std::vector<SoftKey> row;
    for (char32_t c : capitals) row.push_back(letter(c));
    return row;
}

// Joins the two characters with a space, as in "1 !" for code 49, which is the form symbol_key
// takes apart. The code must be one that symbol_characters knows, or the label would be a null
// character.
SoftKey symbol(std::uint32_t code) {
    const std::uint16_t pair = symbol_characters(code);
    const std::u32string text{char32_t(pair & 0xff), U' ', char32_t(pair >> 8)};
    return symbol_key(text, code);
}

std::vector<std::vector<SoftKey>> keypad_rows() {
    // Code 49 sends a plain "1", while key_action gives 50 to 57 keysyms of their own.
    const auto key = [](std::u32string label, std::uint32_t code) {
        return named(std::move(label), code, 2);
    };
    return {
        {key(U"1", 49), key(U"2 abc", 50), key(U"3 def", 51)},
        {key(U"4 ghi", 52), key(U"5 jkl", 53), key(U"6 mno", 54)},
        {key(U"7 pqrs", 55), key(U"8 tuv", 56), key(U"9 wxyz", 57)},
        {key(U"Back", 8), key(U"空格", 32), key(U"Enter", 13),
         named(U"26键", 0, 2, SoftKeyKind::kLayoutSwitch)},
    };
}

std::string utf8(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) Storage::append_utf8(out, c);
    return out;
}

}  // namespace

// The low byte is the plain character and the high byte the shifted one, as on a US keyboard. Code
// 49 gives 0x2131: 0x31 is "1" and 0x21 is "!". An unknown code gives 0.
std::uint16_t symbol_characters(std::uint32_t code) {
    const auto pair = [](char plain, char shifted) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(plain) |
                                          (static_cast<std::uint8_t>(shifted) << 8));
    };
    switch (code) {
        case 48:
            return pair('0', ')');
        case 49:
            return pair('1', '!');
        case 50:
            return pair('2', '@');
        case 51:
            return pair('3', '#');
        case 52:
            return pair('4', '$');
        case 53:
            return pair('5', '%');
        case 54:
            return pair('6', '^');
        case 55:
            return pair('7', '&');
        case 56:
            return pair('8', '*');
        case 57:
            return pair('9', '(');
        case 186:
            return pair(';', ':');
        case 187:
            return pair('=', '+');
        case 188:
            return pair(',', '<');
        case 189:
            return pair('-', '_');
        case 190:
            return pair('.', '>');
        case 191:
            return pair('/', '?');
        case 192:
            return pair('`', '~');
        case 219:
            return pair('[', '{');
        case 220:
            return pair('\\', '|');
        case 221:
            return pair(']', '}');
        case 222:
            return pair('\'', '"');
        default:
            return 0;
    }
}

SoftKey symbol_key(std::u32string_view text, std::uint32_t code) {
    SoftKey key;
    key.label = std::u32string(text.substr(0, 1));
    key.code = code;
    key.kind = SoftKeyKind::kSymbol;
    key.span = 2;
    // The alternate starts at index 2, after the separator. The test also keeps substr from
    // throwing on a text shorter than 2.
    if (text.size() > 2) key.alternate = std::u32string(text.substr(2));
    return key;
}

// Spans are relative within a row, so the rows need not add up to the same total: the first has 13
// * 2 + 4 = 30 and the fourth 4 + 14 + 6 = 24. A span of 2 is thus about 47.7 wide in the first
// row and 59.7 in the fourth.
std::vector<std::vector<SoftKey>> full_keyboard_rows() {
    std::vector<std::vector<SoftKey>> rows(5);
    for (std::uint32_t code : {192, 49, 50, 51, 52, 53, 54, 55, 56, 57, 48, 189, 187}) {
        rows[0].push_back(symbol(code));
    }
    rows[0].push_back(named(U"Back", 8, 4));

    rows[1].push_back(named(U"Tab", 9, 3));
    for (SoftKey& key : letters(U"QWERTYUIOP")) rows[1].push_back(std::move(key));
    for (std::uint32_t code : {219, 221, 220}) rows[1].push_back(symbol(code));

    rows[2].push_back(named(U"Caps", 20, 3, SoftKeyKind::kCapsLock));
    for (SoftKey& key : letters(U"ASDFGHJKL")) rows[2].push_back(std::move(key));
    for (std::uint32_t code : {186, 222}) rows[2].push_back(symbol(code));
    rows[2].push_back(named(U"Enter", 13, 4));

    rows[3].push_back(named(U"Shift", 16, 4, SoftKeyKind::kShift));
    for (SoftKey& key : letters(U"ZXCVBNM")) rows[3].push_back(std::move(key));
    for (std::uint32_t code : {188, 190, 191}) rows[3].push_back(symbol(code));

    // The space bar has no label here; rebuild recognises it by code 32. Esc closes the panel and
    // sends no key.
    rows[4] = {named(U"9键", 0, 3, SoftKeyKind::kLayoutSwitch), named(U"Del", 46, 3),
               named(U"", 32, 15), named(U"Esc", 27, 3, SoftKeyKind::kClose)};
    return rows;
}

void NativeKeyboardPanel::open(std::uint64_t generation, SharedFlag alive, bool dark,
                               std::int32_t x, std::int32_t y, double scale,
                               NativeKeyboardLayout layout) {
    // Resetting first means that a refused opening leaves the panel closed instead of keeping the
    // previous one.
    reset();
    if (generation == 0 || !flag_set(alive) || !UI::surface_scale_usable(scale)) {
        return;
    }
    frame_.kind = PanelKind::kSoftKeyboard;
    frame_.panel_generation = generation;
    frame_.alive = std::move(alive);
    frame_.dark = dark;
    frame_.origin = {x, y};
    frame_.panel_revision = 1;
    frame_.scale = scale;
    frame_.title = "软键盘";
    keypad_ = layout == KeyboardLayout::kNineKey;
    shift_ = false;
    caps_lock_ = false;
    rebuild();
}

// The layout, shift and caps lock stay as they were; open sets them again before they are used.
void NativeKeyboardPanel::reset() {
    frame_ = NativePanelFrame{};
    keys_.clear();
}

// Must run after each change of layout, shift or caps lock, since both the labels and the
// highlighted keys depend on them.
void NativeKeyboardPanel::rebuild() {
    keys_.clear();
    frame_.items.clear();
    const Geometry& geometry = keypad_ ? kKeypadGeometry : kFullGeometry;
    frame_.width = geometry.width;
    frame_.height = geometry.height;
    double y = kFirstRowTop;
    for (const std::vector<SoftKey>& row : keypad_ ? keypad_rows() : full_keyboard_rows()) {
        std::int32_t total = 0;
        for (const SoftKey& key : row) total += key.span;
        double x = kRowLeft;
        for (const SoftKey& key : row) {
            // Each key gets its share of the row by span. A keypad row of three keys with span 2
            // gives (380 - 24) * 2 / 6, about 118.7 for each.
            const double width = (geometry.width - 24) * key.span / total;
            keys_.push_back(key);
            std::u32string shown = key.label;
            if (key.kind == SoftKeyKind::kLetter) {
                // Shift and caps lock cancel each other out: both off or both on shows small
                // letters, one of them alone shows capitals. key_action applies the same test, so
                // the key sent matches the label.
                shown =
                    std::u32string(1, char32_t(shift_ == caps_lock_ ? key.code + 32 : key.code));
            } else if (key.kind == SoftKeyKind::kSymbol) {
                const std::uint16_t pair = symbol_characters(key.code);
                shown = std::u32string(1, char32_t(shift_ ? pair >> 8 : pair & 0xff));
            } else if (key.kind == SoftKeyKind::kNamed && key.code == 32) {
                shown = U"空格";
            }
            PanelItem item;
            // The key has already been added, so ids start at 1 and handle_event can treat 0 as no
            // key.
            item.id = static_cast<std::int64_t>(keys_.size());
            item.text = utf8(shown);
            item.rect = {x + 2, y, width - 4, geometry.key_height};
            item.enabled = true;
            item.selected = (key.kind == SoftKeyKind::kCapsLock && caps_lock_) ||
                            (key.kind == SoftKeyKind::kShift && shift_);
            item.font_size = 13;
            item.kind = 0;
            item.alignment = 1;
            item.radius = 4;
            item.opacity = 0.45;
            frame_.items.push_back(std::move(item));
            x += width;
        }
        y += geometry.row_pitch;
    }
}

bool NativeKeyboardPanel::is_open() const {
    // The flag is shared with whoever opened the panel, so clearing it closes the panel without a
    // call to reset.
    return frame_.panel_generation != 0 && flag_set(frame_.alive);
}

NativePanelAction NativeKeyboardPanel::key_action(const SoftKey& key) const {
    NativePanelAction action;
    action.type = NativePanelAction::kSendKey;
    action.down = true;
    // Tested first because these keypad keys are of the named kind and would otherwise be sent as
    // plain digits.
    if (keypad_ && key.code >= 50 && key.code <= 57) {
        action.keysym = key.code + 0x1000;  // the engine's keypad keys "2" to "9"
    } else if (key.kind == SoftKeyKind::kLetter) {
        const bool small = shift_ == caps_lock_;
        action.keysym = small ? key.code + 32 : key.code;
        // The modifier follows the character, not the shift key: a capital made by caps lock alone
        // is also sent with shift.
        action.modifiers = small ? 0 : kShiftModifier;
    } else if (key.kind == SoftKeyKind::kSymbol) {
        const std::uint16_t pair = symbol_characters(key.code);
        action.keysym = shift_ ? pair >> 8 : pair & 0xff;
        action.modifiers = shift_ ? kShiftModifier : 0;
    } else {
        // Control keys need their X11 keysyms; Del, for instance, has code 46, which as a keysym
        // would be a full stop. Space and the keypad's "1" pass through, their codes being their
        // keysyms.
        switch (key.code) {
            case 8:
                action.keysym = 0xFF08;
                break;
            case 9:
                action.keysym = 0xFF09;
                break;
            case 13:
                action.keysym = 0xFF0D;
                break;
            case 46:
                action.keysym = 0xFFFF;
                break;
            default:
                action.keysym = key.code;
                break;
        }
    }
    return action;
}

NativePanelAction NativeKeyboardPanel::handle_event(const NativePanelEvent& event) {
    NativePanelAction result;
    // Ids are positions in the key list, so a click on a replaced frame could hit another key, for
    // example after a change of layout. Such events return the default action and change nothing.
    if (!is_open() || event.panel_generation != frame_.panel_generation ||
        event.panel_revision != frame_.panel_revision) {
        return result;
    }
    if (event.kind == NativePanelEvent::kCloseRequest) {
        result.type = NativePanelAction::kClose;
        return result;
    }
    if (event.kind != NativePanelEvent::kItemActivated) return result;
    if (event.value == 0 || event.value > keys_.size()) return result;
    // A copy, because reset and rebuild both clear the list it comes from.
    const SoftKey key = keys_[event.value - 1];
    // The revision cannot grow any further without wrapping to 0, so the panel closes and the
    // click sends nothing.
    if (frame_.panel_revision == std::numeric_limits<std::uint64_t>::max()) {
        reset();
        return result;
    }
    const std::vector<PanelItem> shown = frame_.items;
    switch (key.kind) {
        case SoftKeyKind::kLayoutSwitch:
            keypad_ = !keypad_;
            // Shift does not survive a change of layout, whereas caps lock does and applies again
            // when the full keyboard returns.
            shift_ = false;
            break;
        case SoftKeyKind::kCapsLock:
            caps_lock_ = !caps_lock_;
            break;
        case SoftKeyKind::kShift:
            shift_ = !shift_;
            break;
        case SoftKeyKind::kClose:
            result.type = NativePanelAction::kClose;
            break;
        default:
            // The action has to be made before shift is cleared, because it reads it. Shift thus
            // lasts for one key, while caps lock stays on.
            result = key_action(key);
            shift_ = false;
            break;
    }
    rebuild();
    // A key that leaves every key as it was keeps the revision: the backend then goes on
    // showing a current frame, and the next click, made before it heard of this one, counts.
    if (frame_.items != shown || result.type == NativePanelAction::kClose) ++frame_.panel_revision;
    return result;
}

}  // namespace Tesselink::Linux
