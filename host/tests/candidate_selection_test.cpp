/*
 * Checks the rules that turn a key press into a candidate: its offset on the page, its index in
 * the whole list, and the keys that delete it at once. The functions are called with plain values
 * and compared with their results, so no state passes from one check to the next.
 */
#include "host/candidate_selection.h"

#include <gtest/gtest.h>

namespace Tesselink::Linux {
namespace {

TEST(CandidateSelection, PicksOffsetsFromTheKeySettings) {
    EXPECT_EQ(select23_by_modifier(1, true, 2), 2);
    EXPECT_EQ(select23_by_modifier(2, true, 1), 1);
    EXPECT_EQ(select23_by_modifier(1, false, 1), std::nullopt);
    EXPECT_EQ(select23_by_modifier(3, true, 1), std::nullopt);
    EXPECT_EQ(select23_by_punctuation(3, U';'), 1);
    EXPECT_EQ(select23_by_punctuation(3, U'\''), 2);
    EXPECT_EQ(select23_by_punctuation(1, U';'), std::nullopt);
    // 2 * 5 + 3 = 13, so pages and offsets count from 0. Negative input gives 0, not a negative
    // index.
    EXPECT_EQ(absolute_candidate_index(2, 5, 3), 13);
    EXPECT_EQ(absolute_candidate_index(-1, 0, -4), 0);
    // Digit 3 picks offset 2. Digit 0, or false as the first argument, still gives a result but
    // selects nothing, while 10 is no digit and gives nullopt.
    EXPECT_EQ(keypad_digit_selection(true, 3), (KeypadSelection{true, 2}));
    EXPECT_EQ(keypad_digit_selection(true, 0), (KeypadSelection{false, 0}));
    EXPECT_EQ(keypad_digit_selection(false, 3), (KeypadSelection{false, 0}));
    EXPECT_EQ(keypad_digit_selection(true, 10), std::nullopt);
    EXPECT_TRUE(selection_gate(true, true, true, false));
    EXPECT_FALSE(selection_gate(true, true, true, true));
    EXPECT_FALSE(selection_gate(false, true, true, false));
}

TEST(CandidateSelection, QuickDeleteNeedsItsModifiersAndAPageCandidate) {
    struct Case {
        const char* name;
        QuickDeleteKey key;
        int on_page;
        std::optional<std::int64_t> want;
    };
    // In the first row digit 2 on page 1, five to a page, gives 1 * 5 + (2 - 1) = 6. Digit 5 with
    // three candidates gives -1: the key matched but has no candidate, unlike nullopt, where the
    // key is no quick delete.
    const Case cases[] = {
        {"control digit", {1, true, false, false, true, false, 0, 2}, 5, 6},
        {"beyond the page's candidates", {1, true, false, false, true, false, 0, 5}, 3, -1},
        {"shift in mode 1", {1, true, false, true, true, false, 0, 2}, 5, std::nullopt},
        {"control shift in mode 2", {2, true, false, true, true, false, 0, 2}, 5, 6},
        {"a repeat", {1, true, true, false, true, false, 0, 2}, 5, std::nullopt},
        {"with Mod4", {1, true, false, false, true, false, 0x40, 2}, 5, std::nullopt},
        {"mode off", {0, true, false, false, true, false, 0, 2}, 5, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quick_delete_index(c.key, 1, 5, c.on_page), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux
