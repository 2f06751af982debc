#include "ui/native_panel_edit_state.h"

#include <algorithm>

#include "common/keysyms.h"
#include "common/utf8.h"

namespace Tesselink::Linux {
namespace {

constexpr std::uint32_t kShift = Keys::kShiftMask;
constexpr std::uint32_t kControl = Keys::kControlMask;
// Control, Mod1 and Mod4: a key held with one of them is a shortcut, not text.
constexpr std::uint32_t kShortcutMask = Keys::kControlMask | Keys::kMod1Mask | Keys::kMod4Mask;
constexpr std::uint32_t kUnicodeKeysym = 0x01000000;

constexpr std::uint32_t key(std::int32_t keysym) {
    return static_cast<std::uint32_t>(keysym);
}

bool continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

std::uint64_t previous_boundary(const std::string& text, std::uint64_t at) {
    at = std::min<std::uint64_t>(at, text.size());
    if (at == 0) return 0;
    --at;
    while (at > 0 && continuation(text[at])) --at;
    return at;
}

std::uint64_t next_boundary(const std::string& text, std::uint64_t at) {
    if (at >= text.size()) return text.size();
    ++at;
    while (at < text.size() && continuation(text[at])) ++at;
    return at;
}

// UTF-16 units of well-formed UTF-8: one per scalar, two for a four-byte one.
std::size_t utf16_units(std::string_view bytes) {
    std::size_t units = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool long_field(const NativePanelFrame& frame) {
    return frame.kind == PanelKind::kClipboard && frame.input_multiline;
}

bool field_live(const NativePanelEditState& state) {
    return state.frame.panel_generation != 0 && flag_set(state.frame.alive);
}

NativePanelEvent frame_event(const NativePanelEditState& state, std::uint32_t kind) {
    NativePanelEvent event;
    event.kind = kind;
    event.panel_generation = state.frame.panel_generation;
    event.panel_revision = state.frame.panel_revision;
    return event;
}

NativePanelEvent text_changed(const NativePanelEditState& state) {
    NativePanelEvent event = frame_event(state, NativePanelEvent::kTextChanged);
    event.text = state.text;
    return event;
}

NativePanelEvent key_event(const NativePanelEditState& state, std::uint32_t keysym,
                           std::uint32_t modifiers) {
    NativePanelEvent event = frame_event(state, NativePanelEvent::kKey);
    event.keysym = keysym;
    event.modifiers = modifiers;
    return event;
}

void push_bounded(std::vector<NativePanelTextSnapshot>& history, NativePanelTextSnapshot entry) {
    if (history.size() >= NativePanelEditState::kHistoryLimit) history.erase(history.begin());
    history.push_back(std::move(entry));
}

// The selection's ends, limited to the text.
std::pair<std::uint64_t, std::uint64_t> selection(const NativePanelEditState& state) {
    const std::uint64_t size = state.text.size();
    const std::uint64_t caret = std::min(state.caret, size);
    const std::uint64_t anchor = std::min(state.anchor, size);
    return {std::min(caret, anchor), std::max(caret, anchor)};
}

NativePanelEvent erase(NativePanelEditState& state, bool backward) {
    push_panel_undo(state);
    if (state.caret == state.anchor) {
        state.anchor = backward ? previous_boundary(state.text, state.anchor)
                                : next_boundary(state.text, state.anchor);
    }
    const auto [start, end] = selection(state);
    state.text.erase(start, end - start);
    state.caret = state.anchor = start;
    return text_changed(state);
}

std::optional<NativePanelEvent> travel(NativePanelEditState& state, bool redo_step) {
    auto& source = redo_step ? state.redo : state.undo;
    auto& other = redo_step ? state.undo : state.redo;
    if (source.empty()) return std::nullopt;
    push_bounded(other, state.snapshot());
    NativePanelTextSnapshot entry = std::move(source.back());
    source.pop_back();
    state.text = std::move(entry.text);
    state.caret = entry.caret;
    state.anchor = entry.anchor;
    return text_changed(state);
}

// The character a keysym types, or nothing for a key that types none.
std::optional<char32_t> typed_character(std::uint32_t keysym) {
    char32_t code = 0;
    if (keysym >= kUnicodeKeysym && keysym - kUnicodeKeysym <= 0x10FFFF) {
        code = keysym - kUnicodeKeysym;
    } else if (keysym >= 0x20 && keysym <= 0xFF) {
        code = keysym;
    } else {
        return std::nullopt;
    }
    if (code == 0 || (code >= 0x7F && code <= 0x9F) || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return code;
}

}  // namespace

void NativePanelEditState::assign(const NativePanelFrame& view) {
    const bool same_field = view.panel_generation == frame.panel_generation &&
                            view.kind == frame.kind && view.field_id == frame.field_id;
    if (!same_field) {
        undo.clear();
        redo.clear();
    }
    if (!same_field || view.input_text != text) {
        text = view.input_text;
        caret = anchor = text.size();
    }
    frame = view;
}

void push_panel_undo(NativePanelEditState& state) {
    push_bounded(state.undo, state.snapshot());
    state.redo.clear();
}

std::optional<NativePanelEvent> insert_panel_text(NativePanelEditState& state,
                                                  std::string_view bytes) {
    if (!field_live(state) || !state.frame.input_field) return std::nullopt;
    const std::uint64_t limit = state.frame.input_text_limit();
    if (bytes.size() > limit) return std::nullopt;
    if (!bytes.empty() &&
        (bytes.find('\0') != std::string_view::npos || !Storage::is_well_formed_utf8(bytes))) {
        return std::nullopt;
    }
    const auto [start, end] = selection(state);
    const std::uint64_t kept = state.text.size() - (end - start);
    if (kept + bytes.size() > limit) return std::nullopt;
    if (long_field(state.frame)) {
        const std::string_view text = state.text;
        const std::size_t units =
            utf16_units(text.substr(0, start)) + utf16_units(bytes) + utf16_units(text.substr(end));
        if (units > NativePanelEditState::kMaxLongInputUnits) return std::nullopt;
    }
    push_panel_undo(state);
    state.text.replace(start, end - start, bytes);
    state.caret = state.anchor = start + bytes.size();
    return text_changed(state);
}

std::optional<NativePanelEvent> edit_panel_text(NativePanelEditState& state, std::uint32_t keysym,
                                                bool down, std::uint32_t modifiers) {
    if (!field_live(state) || !down) return std::nullopt;
    if (keysym == key(Keys::kEscape)) return frame_event(state, NativePanelEvent::kCloseRequest);
    if (!state.frame.input_field) return std::nullopt;

    if ((modifiers & kControl) != 0) {
        if (keysym == 'A' || keysym == 'a') {
            state.anchor = 0;
            state.caret = state.text.size();
            return key_event(state, keysym, modifiers);
        }
        const bool shift = (modifiers & kShift) != 0;
        const bool z = keysym == 'Z' || keysym == 'z';
        if (keysym == 'Y' || keysym == 'y' || z) {
            const bool redo_step = !z || shift;
            if (auto changed = travel(state, redo_step)) return changed;
            return key_event(state, keysym, modifiers);
        }
    }

    const bool extend = (modifiers & kShift) != 0;
    switch (keysym) {
        case key(Keys::kBackSpace):
            if (state.caret == 0 && state.anchor == 0) return key_event(state, keysym, modifiers);
            return erase(state, true);
        case key(Keys::kDelete):
            if (state.caret == state.anchor && state.caret >= state.text.size()) {
                return key_event(state, keysym, modifiers);
            }
            return erase(state, false);
        case key(Keys::kHome):
        case key(Keys::kEnd):
        case key(Keys::kLeft):
        case key(Keys::kRight):
            if (keysym == key(Keys::kHome)) {
                state.caret = 0;
            } else if (keysym == key(Keys::kEnd)) {
                state.caret = state.text.size();
            } else if (keysym == key(Keys::kLeft)) {
                state.caret = previous_boundary(state.text, state.caret);
            } else {
                state.caret = next_boundary(state.text, state.caret);
            }
            if (!extend) state.anchor = state.caret;
            return key_event(state, keysym, modifiers);
        default:
            break;
    }
    if ((modifiers & kShortcutMask) != 0) return key_event(state, keysym, modifiers);
    if (keysym == key(Keys::kReturn) && state.frame.input_multiline) {
        return insert_panel_text(state, "\n");
    }
    const std::optional<char32_t> code = typed_character(keysym);
    if (!code) return key_event(state, keysym, modifiers);
    std::string bytes;
    Storage::append_utf8(bytes, *code);
    return insert_panel_text(state, bytes);
}

}  // namespace Tesselink::Linux
