/*
 * Turns key settings, key state and the shown page into a candidate choice, without keeping state.
 * Offsets on the page count from 0, so offset 1 is the second candidate. Absolute indexes add the
 * full pages before the current one.
 */
#include "host/candidate_selection.h"

#include <algorithm>

namespace Tesselink::Linux {

std::optional<std::int32_t> select23_by_modifier(std::int32_t mode, bool on, std::int32_t side) {
    if (!on || (mode != 1 && mode != 2) || (side != 1 && side != 2)) return std::nullopt;
    return side;
}

std::optional<std::int32_t> select23_by_punctuation(std::int32_t mode, char32_t ch) {
    if (mode != 3) return std::nullopt;
    if (ch == U';') return 1;
    if (ch == U'\'') return 2;
    return std::nullopt;
}

std::int64_t absolute_candidate_index(std::int32_t page, std::int32_t page_size,
                                      std::int32_t offset) {
    const std::int64_t size = page_size > 0 ? page_size : 1;
    // The first factor is 64-bit, so large pages do not overflow: page 2, size 5, offset 3 gives
    // 13.
    return std::int64_t{std::max(page, 0)} * size + std::max(offset, 0);
}

std::optional<KeypadSelection> keypad_digit_selection(bool on, std::int32_t digit) {
    if (digit < 0 || digit > 9) return std::nullopt;
    if (on && digit >= 1) return KeypadSelection{true, digit - 1};
    return KeypadSelection{false, 0};
}

std::optional<std::int64_t> quick_delete_index(const QuickDeleteKey& key, std::int32_t page,
                                               std::int32_t page_size, std::int32_t on_page) {
    if (!key.pressed || key.repeat || (key.mode != 1 && key.mode != 2)) return std::nullopt;
    if (!key.control || key.mod1 || key.other_modifiers != 0) return std::nullopt;
    // Shift must match the mode: mode 1 refuses Control+Shift+digit and mode 2 refuses
    // Control+digit without Shift.
    if (key.shift != (key.mode == 2)) return std::nullopt;
    if (key.digit < 1 || key.digit > 9) return std::nullopt;
    const std::int32_t offset = key.digit - 1;
    // With 3 candidates on a page of 5, digit 4 becomes offset 3 and gives -1.
    if (page_size <= 0 || offset >= page_size || offset >= on_page) return -1;
    return std::int64_t{std::max(page, 0)} * page_size + offset;
}

bool selection_gate(bool snapshot_shown, bool page_has_candidates, bool composing,
                    bool english_mode) {
    return snapshot_shown && page_has_candidates && !english_mode && composing;
}

}  // namespace Tesselink::Linux
