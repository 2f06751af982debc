/*
 * Checks that text measurers agree on style and width whichever measure overload is called, and
 * that the two wrappers pass calls on as layout code expects. A TestTextMeasurer stands at the
 * bottom and logs what reaches it; Counting and SplitTextMeasurer wrap it by reference, so the
 * inner object has to be declared first. The tests then compare the wrapper's own record with the
 * inner log.
 */
#include "skin/text_measurer.h"

#include <gtest/gtest.h>

#include "skin/layout_measurers.h"
#include "skin/tests/support/test_text_measurer.h"

namespace Tesselink::UI {
namespace {

using Testing::TestTextMeasurer;

std::vector<std::int32_t> styles_of(const TestTextMeasurer& measurer) {
    std::vector<std::int32_t> styles;
    for (const auto& call : measurer.calls()) styles.push_back(call.style);
    return styles;
}

// The three calls of the run-numbering cases: slot 2, slot 3 with style 4,
// slot 4 with style 4 and a hint.
void three_calls(TextMeasurer& measurer) {
    // No style is given here, and the tests expect the call to arrive as style 2.
    EXPECT_TRUE(measurer.measure(u"a"));
    EXPECT_TRUE(measurer.measure(u"b", 4));
    EXPECT_TRUE(measurer.measure(u"c", 4, 10.0f));
}

TEST(TextMeasurer, DefaultSlotsEndInTheStyledMeasure) {
    TestTextMeasurer measurer;
    const auto plain = measurer.measure(u"ab", 3);
    const auto hinted = measurer.measure(u"ab", 3, 99.0f);
    const auto with_hint = measurer.measure(u"ab", 3, std::optional<float>(5.0f));
    // An empty optional must act like the overload without a hint, and the log below must still
    // show one styled call for it.
    const auto without_hint = measurer.measure(u"ab", 3, std::optional<float>());
    ASSERT_TRUE(plain && hinted && with_hint && without_hint);
    EXPECT_EQ(hinted->width, plain->width);
    EXPECT_EQ(with_hint->width, plain->width);
    EXPECT_EQ(without_hint->width, plain->width);
    EXPECT_EQ(styles_of(measurer), (std::vector<std::int32_t>{3, 3, 3, 3}));
    EXPECT_FALSE(measurer.run_baseline(0));
}

TEST(TextMeasurer, TestMeasurerWidthsByCodeUnitClass) {
    TestTextMeasurer measurer;
    struct Case {
        const char* name;
        std::u16string text;
        std::int32_t style;
        float width;
    };
    // Wide units take the full size and narrow ones half: at 14, one narrow and one wide unit give
    // 7 + 14 = 21. The emoji is two UTF-16 units, so at 20 it gives 2 * 20 = 40.
    const Case cases[] = {
        {"latin at 20", u"ab", 2, 20},
        {"chinese at 20", u"你好", 2, 40},
        {"mixed at 14", u"a你", 3, 21},
        {"surrogate pair counts two wide units", u"\U0001F600", 2, 40},
        {"ellipsis is narrow", u"\u2026", 5, 7},
        {"empty", u"", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = measurer.measure(c.text, c.style);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->width, c.width);
        EXPECT_EQ(m->advance, c.width);
    }
    EXPECT_FALSE(measurer.measure(u"a", 9));
    EXPECT_FALSE(measurer.measure(u"a", -1));
}

TEST(Counting, CountsEveryMeasureSlotAndForwardsWithItsStyle) {
    TestTextMeasurer inner;
    Counting counting(inner);
    three_calls(counting);
    EXPECT_EQ(counting.count, 3u);
    ASSERT_EQ(inner.calls().size(), 3u);
    EXPECT_EQ(styles_of(inner), (std::vector<std::int32_t>{2, 4, 4}));
    EXPECT_EQ(inner.calls()[2].text, u"c");
    EXPECT_TRUE(counting.measure(u"d", 1, std::optional<float>()));
    EXPECT_EQ(counting.count, 4u);
}

TEST(Counting, CaretAndBaselineQueriesAreNotForwarded) {
    TestTextMeasurer inner;
    Counting counting(inner);
    // The inner query log is checked too, since a false result alone could also come from a
    // forwarded query that failed.
    EXPECT_FALSE(counting.caret_x(0, 1));
    EXPECT_FALSE(counting.run_baseline(0));
    EXPECT_TRUE(inner.caret_queries().empty());
    EXPECT_EQ(counting.count, 0u);
}

TEST(Counting, CountsFailedCallsToo) {
    TestTextMeasurer inner;
    // The index counts from zero: the first call succeeds and the second fails, yet both are
    // counted and both reach the inner log.
    inner.fail_at(1);
    Counting counting(inner);
    EXPECT_TRUE(counting.measure(u"a", 2));
    EXPECT_FALSE(counting.measure(u"b", 2));
    EXPECT_EQ(counting.count, 2u);
    EXPECT_EQ(inner.calls().size(), 2u);
}

TEST(SplitTextMeasurer, RecordsStylesAndShiftsCaretRuns) {
    TestTextMeasurer inner;
    SplitTextMeasurer split(inner);
    three_calls(split);
    EXPECT_EQ(split.styles, (std::vector<std::int32_t>{2, 4, 4}));
    EXPECT_EQ(styles_of(inner), (std::vector<std::int32_t>{2, 4, 4}));
    EXPECT_TRUE(split.measure(u"d", 6, std::optional<float>(3.0f)));
    EXPECT_EQ(split.styles.size(), 4u);

    // The offset is added to the run index before forwarding, so run 1 becomes 5 + 1 = 6, while
    // the position 0 passes through unchanged.
    split.run_offset = 5;
    EXPECT_FALSE(split.caret_x(1, 0));
    ASSERT_EQ(inner.caret_queries().size(), 1u);
    EXPECT_EQ(inner.caret_queries()[0], (std::pair<std::uint64_t, std::int32_t>{6, 0}));
    EXPECT_FALSE(split.run_baseline(1));
}

}  // namespace
}  // namespace Tesselink::UI
