/*
 * Drives a PanelKeyExchange with one panel key at a time: next_record proposes a numbered record,
 * start turns it into the line to send and makes it pending, and a matching acknowledge ends the
 * wait. Time comes in as plain nanosecond arguments, so the resend schedule is checked without
 * sleeping or reading a clock.
 */
#include "host/panel_key_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"

namespace Tesselink::Linux {
namespace {

constexpr Id128 kContext{0xaa, 0xbb};
constexpr Id128 kGeneration{0x1234, 0x5678};
constexpr std::int64_t kMs = 1'000'000;

// Widens char by char, which is right only for ASCII; the protocol lines and their Base64 are
// ASCII.
std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// The id has to be filled in here because start refuses a record without one. next_record takes a
// const exchange, so asking for a record does not use up its number.
NativePanelKey record_of(const PanelKeyExchange& exchange, std::uint32_t key) {
    NativePanelKey record = exchange.next_record(kContext, kGeneration, key, 0x1);
    record.panel_key_id = {0x11, 0x22};
    return record;
}

TEST(PanelKeyExchange, NumbersKeysAndWritesTheirLine) {
    PanelKeyExchange exchange;
    const std::string line = exchange.start(record_of(exchange, 'a'), 0);
    // Ids are written as 32 hex digits, first half first, so {0xaa, 0xbb} ends its halves in aa
    // and bb; the key is decimal, 'a' giving 97.
    EXPECT_EQ(line,
              "NATIVE_PANEL_KEY:00000000000000aa00000000000000bb:00000000000012340000000000005678:"
              "00000000000000110000000000000022:1:97:1:1");
    EXPECT_TRUE(exchange.pending());
    ASSERT_TRUE(exchange.acknowledge(wide(base64_encode(line))));
    EXPECT_FALSE(exchange.pending());
    EXPECT_EQ(exchange.next_record(kContext, kGeneration, 'b', 0).sequence, 2u);
}

TEST(PanelKeyExchange, ResendsEveryEightiethOfASecondUntilTheWindowCloses) {
    PanelKeyExchange exchange;
    ASSERT_FALSE(exchange.start(record_of(exchange, 'a'), 0).empty());
    std::vector<std::int64_t> resent;
    std::int64_t expired = 0;
    // Polls in 10 ms steps, which land exactly on the 80 ms multiples expected below; the 1100 ms
    // bound ends the loop even if expiry never comes.
    for (std::int64_t t = 10 * kMs; t <= 1100 * kMs && expired == 0; t += 10 * kMs) {
        switch (exchange.due(t)) {
            case PanelKeyExchange::Due::resend:
                resent.push_back(t / kMs);
                break;
            case PanelKeyExchange::Due::expired:
                expired = t / kMs;
                break;
            case PanelKeyExchange::Due::none:
                break;
        }
    }
    EXPECT_EQ(resent,
              (std::vector<std::int64_t>{80, 160, 240, 320, 400, 480, 560, 640, 720, 800, 880}));
    // Eleven resends end at 11 * 80 = 880; the twelfth interval, 12 * 80 = 960, reports expiry
    // instead of another resend.
    EXPECT_EQ(expired, 960);
}

TEST(PanelKeyExchange, RefusesAnAcknowledgementOfAnotherLine) {
    PanelKeyExchange exchange;
    const std::string line = exchange.start(record_of(exchange, 'a'), 0);
    const std::string encoded = base64_encode(line);
    struct Case {
        const char* name;
        std::u16string encoded;
    };
    const Case cases[] = {
        {"another line", wide(base64_encode(line + "x"))},
        {"not Base64", u"@@@@"},
        {"empty", u""},
        {"a plain line", wide(line)},
    };
    // One exchange serves all cases, so each refusal must leave the key pending for the right
    // acknowledgement after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(exchange.acknowledge(c.encoded));
        EXPECT_TRUE(exchange.pending());
    }
    EXPECT_TRUE(exchange.acknowledge(wide(encoded)));
    EXPECT_FALSE(exchange.acknowledge(wide(encoded)));  // nothing pending any more
}

TEST(PanelKeyExchange, HoldsOneTransactionUntilTheAcknowledgement) {
    PanelKeyExchange exchange;
    const std::string line = exchange.start(record_of(exchange, 'a'), 0);
    KeyTransaction key;
    key.sequence = 4;
    key.keysym = 'x';
    EXPECT_TRUE(exchange.hold(key, u"KEY_TXN:4"));
    EXPECT_TRUE(exchange.hold(key, u"KEY_TXN:4"));   // the same line again
    EXPECT_FALSE(exchange.hold(key, u"KEY_TXN:5"));  // another waits its turn
    ASSERT_TRUE(exchange.acknowledge(wide(base64_encode(line))));
    // The acknowledgement leaves the held transaction in place; taking it empties the slot, so a
    // second take finds nothing.
    const auto held = exchange.take_held();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->line, u"KEY_TXN:4");
    EXPECT_EQ(held->transaction, key);
    EXPECT_FALSE(exchange.take_held().has_value());
}

TEST(PanelKeyExchange, ARecordThatCannotBeSentLeavesNothingPending) {
    PanelKeyExchange exchange;
    NativePanelKey unnamed = exchange.next_record(kContext, kGeneration, 'a', 0);
    EXPECT_TRUE(exchange.start(unnamed, 0).empty());  // no id
    EXPECT_FALSE(exchange.pending());
    EXPECT_EQ(exchange.next_resend_ns(), std::nullopt);
    // The refused start used no number, so the next record is still 1.
    EXPECT_EQ(exchange.next_record(kContext, kGeneration, 'a', 0).sequence, 1u);

    ASSERT_FALSE(exchange.start(record_of(exchange, 'a'), 5).empty());
    EXPECT_EQ(exchange.next_resend_ns(), 5 + ResendSchedule::kIntervalNs);
    KeyTransaction key;
    ASSERT_TRUE(exchange.hold(key, u"KEY_TXN:1"));
    exchange.clear();
    EXPECT_FALSE(exchange.pending());
    EXPECT_FALSE(exchange.take_held().has_value());
    // Clearing drops the pending key and the held transaction but not the count: the started key
    // used 1, so 2 follows.
    EXPECT_EQ(exchange.next_record(kContext, kGeneration, 'a', 0).sequence, 2u);
}

}  // namespace
}  // namespace Tesselink::Linux
