#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/port/native_panel_frame.h"
#include "ui/port/native_panel_records.h"

namespace Tesselink::Linux {

// One state of a panel's text field, as the undo and redo histories keep it.
struct NativePanelTextSnapshot {
    std::string text;
    std::uint64_t caret = 0;
    std::uint64_t anchor = 0;

    friend bool operator==(const NativePanelTextSnapshot&,
                           const NativePanelTextSnapshot&) = default;
};

// The host's editable copy of a panel's text field beside the frame last taken from its
// model. Text is UTF-8; caret (the moving end) and anchor (the fixed end of the
// selection) are byte offsets on character boundaries. Main thread only.
struct NativePanelEditState {
    static constexpr std::size_t kHistoryLimit = 32;
    // The large field (the clipboard panel's multi-line box) also stays within this
    // many UTF-16 units.
    static constexpr std::size_t kMaxLongInputUnits = 65536;

    NativePanelFrame frame;
    std::string text;
    std::uint64_t caret = 0;
    std::uint64_t anchor = 0;
    std::vector<NativePanelTextSnapshot> undo;  // oldest first
    std::vector<NativePanelTextSnapshot> redo;  // oldest first

    // Takes a frame from the model. The same panel, kind and field keep their
    // histories; the same text also keeps caret and anchor, another text puts both at
    // its end. Anything else starts the field afresh.
    void assign(const NativePanelFrame& view);

    [[nodiscard]] NativePanelTextSnapshot snapshot() const { return {text, caret, anchor}; }
};

// Replaces the selection with `bytes`, which must be strict UTF-8 without NUL and keep
// the field within its limits. Gives the text-changed event, or nothing when the field
// does not take the text (nothing changes then).
[[nodiscard]] std::optional<NativePanelEvent> insert_panel_text(NativePanelEditState& state,
                                                                std::string_view bytes);

// Applies one key: editing, navigation, selection, undo and redo. Gives the event the
// model is to see (text changed, key or close request), or nothing when the field does
// not take the key.
[[nodiscard]] std::optional<NativePanelEvent> edit_panel_text(NativePanelEditState& state,
                                                              std::uint32_t keysym, bool down,
                                                              std::uint32_t modifiers);

// Records the field's current state before a change made outside the two operations
// above; empties the redo history.
void push_panel_undo(NativePanelEditState& state);

}  // namespace Tesselink::Linux
