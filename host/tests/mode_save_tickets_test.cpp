/*
 * Tests how the outcome of each mode's save is tracked. advance() hands out a sequence, start()
 * files it as that mode's ticket, and settle() applies an answer if mode and sequence both fit.
 * Modes are independent of one another.
 */
#include "host/mode_save_tickets.h"

#include <gtest/gtest.h>

#include <limits>

namespace Tesselink::Linux {
namespace {

using Mode = ModeSaveTickets::Mode;
using State = ModeSaveTickets::State;

TEST(ModeSaveTickets, SequencesGrowUntilTheLastOne) {
    ModeSaveTickets tickets;
    EXPECT_EQ(tickets.sequence(), 0u);
    EXPECT_EQ(tickets.advance(), 1u);
    EXPECT_EQ(tickets.advance(), 2u);
    EXPECT_EQ(tickets.sequence(), 2u);

    constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();
    // The constructor takes the last sequence already used, so this one has a single number left.
    ModeSaveTickets late(kLast - 1);
    EXPECT_FALSE(late.exhausted());
    EXPECT_EQ(late.advance(), kLast);
    EXPECT_TRUE(late.exhausted());
    // Past the end there is no wrap to 0, since an answer with sequence 0 must not fit a ticket.
    EXPECT_EQ(late.advance(), std::nullopt);
    EXPECT_EQ(late.sequence(), kLast);
}

TEST(ModeSaveTickets, AnswersSettleOnlyTheirOwnTicket) {
    struct Case {
        const char* name;
        bool accepted;
        std::uint64_t answered;
        bool saved;
        bool settles;
        State after;
    };
    const Case cases[] = {
        {"queued, written", true, 3, true, true, State::saved},
        {"queued, failed", true, 3, false, true, State::unavailable},
        {"refused, later written", false, 3, true, true, State::saved},
        {"refused, failed again", false, 3, false, false, State::unavailable},
        {"an older sequence", true, 2, true, false, State::queued},
        {"sequence 0", true, 0, true, false, State::queued},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModeSaveTickets tickets(2);
        // Starting from 2 makes this ticket 3, so answer 3 is its own and answer 2 is stale. A
        // refused save begins as unavailable: a later success still settles it, while another
        // failure changes nothing and returns false.
        const std::uint64_t sequence = *tickets.advance();
        tickets.start(Mode::full_width, sequence, c.accepted, true);
        EXPECT_EQ(tickets.settle(Mode::full_width, c.answered, c.saved), c.settles);
        EXPECT_EQ(tickets.state(Mode::full_width), c.after);
        EXPECT_EQ(tickets.state(Mode::traditional), State::none);
        EXPECT_FALSE(tickets.settle(Mode::traditional, sequence, true));  // another mode's
    }
}

TEST(ModeSaveTickets, ASettledTicketStaysSettledAndNoSaverRecordsNothing) {
    ModeSaveTickets tickets;
    const std::uint64_t first = *tickets.advance();
    tickets.start(Mode::input_mode, first, true, true);
    ASSERT_TRUE(tickets.settle(Mode::input_mode, first, true));
    // Once saved, neither a repeated success nor a late failure is taken.
    EXPECT_FALSE(tickets.settle(Mode::input_mode, first, true));
    EXPECT_FALSE(tickets.settle(Mode::input_mode, first, false));
    EXPECT_EQ(tickets.state(Mode::input_mode), State::saved);

    const std::uint64_t second = *tickets.advance();
    // The last argument says whether a saver exists; without one the state stays none.
    tickets.start(Mode::english_symbols, second, false, false);
    EXPECT_EQ(tickets.state(Mode::english_symbols), State::none);
    EXPECT_FALSE(tickets.settle(Mode::english_symbols, second, true));

    // A newer save replaces the older ticket of its mode.
    tickets.start(Mode::input_mode, second, true, true);
    EXPECT_FALSE(tickets.settle(Mode::input_mode, first, true));
    EXPECT_TRUE(tickets.settle(Mode::input_mode, second, false));
}

}  // namespace
}  // namespace Tesselink::Linux
