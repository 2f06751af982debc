// A panel's text field driven by a decoded run of keys, insertions of raw bytes (pasted
// text comes from outside), undo and redo: the text stays strict UTF-8 within its
// limits, caret and anchor stay on character boundaries inside it, and both histories
// stay within their bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/keysyms.h"
#include "common/utf8.h"
#include "fuzz/fuzz_input.h"
#include "ui/native_panel_edit_state.h"

namespace {

using namespace Tesselink;
using Linux::NativePanelEditState;

// A byte modulo the table's size picks the key, so adding, removing or moving an entry changes
// what saved inputs do. The letters are here because the modifiers below can turn them into
// shortcuts.
constexpr std::uint32_t kKeys[] = {
    Keys::kBackSpace,
    Keys::kDelete,
    Keys::kHome,
    Keys::kEnd,
    Keys::kLeft,
    Keys::kRight,
    Keys::kUp,
    Keys::kReturn,
    Keys::kEscape,
    'a',
    'A',
    'c',
    'v',
    'x',
    'y',
    'z',
    'Z',
    0x1004E2D,
    0x101F600,
    0xE9,
    0x7F,
    0x1000085,
    0x100D800,
    0x1000000,
    ' ',
};
constexpr std::uint32_t kModifiers[] = {0,
                                        Keys::kShiftMask,
                                        Keys::kControlMask,
                                        Keys::kControlMask | Keys::kShiftMask,
                                        Keys::kMod1Mask,
                                        Keys::kMod4Mask,
                                        Keys::kMod2Mask};

// The end of the text counts as a boundary; before it, the byte must not be a UTF-8 continuation
// byte (10xxxxxx). In "é", bytes C3 A9, offsets 0 and 2 pass and 1 fails. An offset past the end
// fails, and in an empty text only 0 passes.
bool on_boundary(const std::string& text, std::uint64_t at) {
    return at == text.size() ||
           (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

std::size_t utf16_units(const std::string& text) {
    return Storage::decode_utf8_lossy(text, false).size();
}

void check(const NativePanelEditState& state) {
    const std::string& text = state.text;
    if (text.size() > state.frame.input_text_limit()) std::abort();
    // The zero byte needs its own test, because U+0000 is well-formed UTF-8.
    if (text.find('\0') != std::string::npos || !Storage::is_well_formed_utf8(text)) std::abort();
    if (state.frame.input_multiline && utf16_units(text) > 65536) std::abort();
    if (!on_boundary(text, state.caret) || !on_boundary(text, state.anchor)) std::abort();
    if (state.undo.size() > NativePanelEditState::kHistoryLimit ||
        state.redo.size() > NativePanelEditState::kHistoryLimit) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzReader in(data, size);
    Linux::NativePanelFrame frame;
    // The first byte's low bit chooses the field for the whole run: a multiline clipboard field or
    // a single-line symbols field.
    const bool long_field = (in.byte() & 1) != 0;
    frame.kind = long_field ? Linux::PanelKind::kClipboard : Linux::PanelKind::kSymbols;
    frame.input_multiline = long_field;
    frame.panel_generation = 1;
    frame.panel_revision = 1;
    frame.alive = Linux::make_shared_flag(true);
    frame.input_field = true;
    NativePanelEditState state;
    state.assign(frame);

    // All steps work on one state, so the undo and redo histories build up. The step limit bounds
    // the time a long input can take.
    for (int step = 0; step < 4096 && !in.empty(); ++step) {
        const std::uint8_t op = in.byte();
        // The byte chooses the operation by its remainder and also carries a flag in its top bit.
        // For the table keys, 0 gives a press and 132 (also remainder 0) passes false instead; for
        // undo and redo, 4 sends "z" and 130 sends "y".
        switch (op % 6) {
            case 0: {  // a key of the table
                const std::uint32_t key = kKeys[in.byte() % std::size(kKeys)];
                const std::uint32_t modifiers = kModifiers[in.byte() % std::size(kModifiers)];
                (void)Linux::edit_panel_text(state, key, (op & 0x80) == 0, modifiers);
                break;
            }
            case 1:  // any key
                (void)Linux::edit_panel_text(state, in.u32(), true, in.u32());
                break;
            case 2:  // pasted bytes
                (void)Linux::insert_panel_text(state, in.bytes(in.byte()));
                break;
            case 3: {  // a long paste: a piece repeated
                const std::string piece = in.bytes(1 + in.byte() % 8);
                const std::size_t count = (std::size_t{in.byte()} << 10) | in.byte();
                std::string text;
                // The count can reach 261375, so the size test stops the growth: an 8-byte piece
                // ends at exactly 300000 bytes, and a 7-byte one at 300006. The count still ends
                // the loop if the piece is empty.
                for (std::size_t i = 0; i < count && text.size() < 300000; ++i) text += piece;
                (void)Linux::insert_panel_text(state, text);
                break;
            }
            case 4:
                (void)Linux::edit_panel_text(state, (op & 0x80) ? 'y' : 'z', true,
                                             Keys::kControlMask);
                break;
            // Remainder 5. The frame is a copy with a higher revision and the current text, so
            // assign() meets an update that agrees with what was typed.
            default: {  // the model republishes the field's text
                Linux::NativePanelFrame view = state.frame;
                ++view.panel_revision;
                view.input_text = state.text;
                state.assign(view);
                break;
            }
        }
        // Checked after every step, so an abort points at the operation that broke a rule before a
        // later one can hide it.
        check(state);
    }
    return 0;
}
