/*
 * Checks the rules behind the capsule with tables of inputs and expected results: which one-pixel
 * rows make up the blurred area, how long the poll may sleep, and when the capsule counts as
 * animating. Times are passed in as numbers, so no test here waits for a clock. The rules meet in
 * the animating flag: in the wait table it cuts a long or open-ended wait to at most 16 ms, while
 * a hidden capsule or a skin look ignores it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "speech/capsule/capsule_blur_region.h"
#include "speech/capsule/capsule_wait_rule.h"
#include "speech/capsule/tests/capsule_fixture.h"

namespace Tesselink::Linux::Asr {
namespace {

using SpeechDesktop = CapsuleTesting::CapsuleFixture;

TEST_F(SpeechDesktop, BlurRowsApproximateThePillOfTheGlassBody) {
    const auto rows = capsule_blur_rows({48, 0, 184, 48});
    ASSERT_EQ(rows.size(), 48u);
    struct Row {
        int index;
        std::int32_t inset;
    };
    // Insets mirror from top to bottom: rows 0 and 47 both give up 20 pixels on each side, so row
    // 0 is expected at x 68 with width 144.
    const Row expected[] = {{0, 20},  {47, 20}, {1, 16}, {46, 16}, {2, 14},
                            {45, 14}, {17, 1},  {23, 1}, {24, 1},  {30, 1}};
    for (const Row& row : expected) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(rows[row.index],
                  (CapsuleRect{48 + row.inset, row.index, 184 - 2 * row.inset, 1}));
    }
    // The middle rows also lose a pixel on each side, so no row may reach the full 184.
    for (const CapsuleRect& row : rows) EXPECT_LT(row.width, 184);
}

TEST_F(SpeechDesktop, BlurRowsLeaveOutRowsWithNothingLeft) {
    struct Case {
        const char* name;
        CapsuleRect body;
        std::size_t rows;
    };
    // In the 4 x 20 body the curve takes the whole width of twelve rows; they must be left out,
    // not returned with a zero or negative width.
    const Case cases[] = {
        {"empty", {0, 0, 0, 0}, 0},
        {"no height", {0, 0, 10, 0}, 0},
        {"a circle keeps every row", {5, 5, 10, 10}, 10},
        {"narrower than high loses the top and bottom rows", {0, 0, 4, 20}, 8},
        {"one pixel", {0, 0, 1, 1}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = capsule_blur_rows(c.body);
        EXPECT_EQ(rows.size(), c.rows);
        for (const auto& row : rows) {
            EXPECT_GT(row.width, 0);
            EXPECT_GE(row.x, c.body.x);
            EXPECT_LE(row.x + row.width, c.body.x + c.body.width);
        }
    }
}

TEST_F(SpeechDesktop, TheWaitPacesTheAnimationAndHonoursTheWatcher) {
    struct Case {
        const char* name;
        CapsuleWaitInputs inputs;
        int want;
    };
    // A negative poll timeout means no timeout, so a deadline passed 40 ms ago has to become 0.
    // Otherwise the nearest limit wins: 16 ms while animating, the watcher's deadline, and a cap
    // of 1000 ms once there is a deadline.
    const Case cases[] = {
        {"hidden waits until woken", {false, true, true, 5}, -1},
        {"a skin look waits until woken", {true, false, true, 5}, -1},
        {"glass, still, no watcher deadline", {true, true, false, std::nullopt}, -1},
        {"glass, animating, no watcher deadline", {true, true, true, std::nullopt}, 16},
        {"watcher deadline reached", {true, true, true, 0}, 0},
        {"watcher deadline passed", {true, true, false, -40}, 0},
        {"watcher 5 ms away, animating", {true, true, true, 5}, 5},
        {"watcher 500 ms away, animating", {true, true, true, 500}, 16},
        {"watcher 16 ms away, animating", {true, true, true, 16}, 16},
        {"watcher 500 ms away, still", {true, true, false, 500}, 500},
        {"watcher 999 ms away, still", {true, true, false, 999}, 999},
        {"watcher a second away, still", {true, true, false, 1000}, 1000},
        {"watcher an hour away, still", {true, true, false, 3'600'000}, 1000},
        {"watcher an hour away, animating", {true, true, true, 3'600'000}, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capsule_poll_timeout(c.inputs), c.want);
    }
}

TEST_F(SpeechDesktop, OnlyListeningOrTheOpeningAnimates) {
    constexpr std::int64_t kStart = 1'000'000'000;
    struct Case {
        const char* name;
        bool connected;
        std::int32_t phase;
        std::int64_t now;
        bool want;
    };
    // The opening lasts 900 ms with an exclusive end and needs no connection, whereas listening
    // needs one but has no time limit.
    const Case cases[] = {
        {"listening", true, 1, kStart + 60'000'000'000, true},
        {"listening without a connection", false, 1, kStart, false},
        {"opening, just begun", true, 0, kStart, true},
        {"opening, last nanosecond", false, 0, kStart + 899'999'999, true},
        {"opening, over", true, 0, kStart + 900'000'000, false},
        {"finishing", true, 2, kStart, false},
        {"error", true, 5, kStart, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capsule_animating(c.connected, c.phase, c.now, kStart), c.want);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
