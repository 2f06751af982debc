#include "common/native_revision.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/native_input_frame.h"

namespace Tesselink::Linux {
namespace {

constexpr auto kLast = std::numeric_limits<std::uint64_t>::max();

TEST(NativeRevision, AdvancesUntilTheLastValue) {
    EXPECT_EQ(NativeRevision::initial().value(), 1u);
    EXPECT_FALSE(NativeRevision().valid());
    EXPECT_FALSE(NativeRevision::from_value(0).valid());
    EXPECT_EQ(NativeRevision::initial().next(), NativeRevision::from_value(2));
    EXPECT_EQ(NativeRevision::from_value(kLast - 1).next(), NativeRevision::from_value(kLast));
    EXPECT_EQ(NativeRevision::from_value(kLast).next(), std::nullopt);
    EXPECT_EQ(NativeRevision().next(), std::nullopt);
}

TEST(NativeRevision, IsNewerOnlyBetweenValidRevisions) {
    const auto one = NativeRevision::initial();
    const auto two = NativeRevision::from_value(2);
    EXPECT_TRUE(two.newer_than(one));
    EXPECT_FALSE(one.newer_than(two));
    EXPECT_FALSE(two.newer_than(two));
    EXPECT_FALSE(two.newer_than(NativeRevision()));
    EXPECT_FALSE(NativeRevision().newer_than(one));
}

TEST(NativeInputFrame, EmptyFrameHasItsDefaults) {
    const NativeInputFrame frame;
    EXPECT_EQ(frame.page_size, 5);
    EXPECT_EQ(frame.caret_anchor.scale, 1.0);
    EXPECT_EQ(frame.caret_anchor.valid, 0);
    EXPECT_TRUE(frame.name_mode_key_plain);
    EXPECT_TRUE(frame.preedit.empty());
    EXPECT_TRUE(frame.candidate_texts.empty());
    EXPECT_EQ(frame.page, 0);
    EXPECT_EQ(frame.session_counter, 0u);
    EXPECT_TRUE(frame.context_id.is_zero());
    EXPECT_FALSE(frame.revision.valid());
    EXPECT_FALSE(frame.shown);
}

TEST(AnchorBody, BodiesAreEqualFieldByField) {
    const AnchorBody body{1, 2, 3, 4, 1.5, 1, 1, 0, 0};
    AnchorBody other_mode = body;
    other_mode.mode = 1;
    AnchorBody nan_scale = body;
    nan_scale.scale = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(body == body);
    EXPECT_FALSE(body == other_mode);
    EXPECT_FALSE(nan_scale == nan_scale);
    EXPECT_TRUE(AnchorBody{} == (AnchorBody{0, 0, 0, 0, 1.0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace Tesselink::Linux
