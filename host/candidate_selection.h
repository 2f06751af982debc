#pragma once

#include <cstdint>
#include <optional>

// Which candidate a selection key picks, from the key settings and the page.
namespace Tesselink::Linux {

// Offset 1 or 2 on the page for the left (1) or right (2) modifier key when the
// "Key/Select23Item" mode is 1 or 2 and switched on.
[[nodiscard]] std::optional<std::int32_t> select23_by_modifier(std::int32_t mode, bool on,
                                                               std::int32_t side);
// Mode 3: offset 1 for ";", 2 for "'".
[[nodiscard]] std::optional<std::int32_t> select23_by_punctuation(std::int32_t mode, char32_t ch);
// max(page, 0) x (page size, or 1 when not positive) + max(offset, 0).
[[nodiscard]] std::int64_t absolute_candidate_index(std::int32_t page, std::int32_t page_size,
                                                    std::int32_t offset);

// A keypad digit: either it selects an offset on the page, or it selects nothing.
struct KeypadSelection {
    bool selects = false;
    std::int32_t offset = 0;

    friend bool operator==(const KeypadSelection&, const KeypadSelection&) = default;
};
// Empty for a digit above 9 (or below 0).
[[nodiscard]] std::optional<KeypadSelection> keypad_digit_selection(bool on, std::int32_t digit);

// The quick-delete key's rule. Empty when the key does not delete; -1 when it is taken
// but names no candidate; otherwise the absolute index to delete.
struct QuickDeleteKey {
    std::int32_t mode = 0;  // "Key/QuickDelPhrase": 1 Control+digit, 2 Control+Shift+digit
    bool pressed = false;
    bool repeat = false;
    bool shift = false;
    bool control = false;
    bool mod1 = false;
    std::uint32_t other_modifiers = 0;  // state & 0x1c0000e0
    std::int32_t digit = 0;             // 1..9
};
[[nodiscard]] std::optional<std::int64_t> quick_delete_index(const QuickDeleteKey& key,
                                                             std::int32_t page,
                                                             std::int32_t page_size,
                                                             std::int32_t on_page);

// The composing flag, when a shown snapshot has candidates on its page and English mode
// is off.
[[nodiscard]] bool selection_gate(bool snapshot_shown, bool page_has_candidates, bool composing,
                                  bool english_mode);

}  // namespace Tesselink::Linux
