#include "skin/admitted_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Tesselink::Skin {
namespace {

TEST(AdmittedBuffers, RefusesWhatTheBudgetCannotCoverAndAllocatesNothing) {
    auto admission = std::make_shared<ResourceAdmission>(100);
    auto held = admission->reserve(90);
    ASSERT_TRUE(held);
    EXPECT_FALSE(make_admitted_bytes(admission, 11, 11));
    EXPECT_FALSE(make_admitted_string(admission, 11, "eleven byte"));
    EXPECT_EQ(admission->used(), 90u);
    EXPECT_EQ(admission->refused(), 2u);
    // Exactly what is left still fits.
    auto bytes = make_admitted_bytes(admission, 10, 10);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(admission->used(), 100u);
}

TEST(AdmittedBuffers, WithoutAnAdmissionTheBufferIsUnbudgeted) {
    const auto text = make_admitted_string(nullptr, 5, "微软雅黑");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "微软雅黑");
    const auto bytes = make_admitted_bytes(nullptr, 0, 7);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, std::vector<unsigned char>(7, 0));
}

// The charge is what the caller keeps, not the buffer size, and it stays until
// the last copy of the handle is gone.
TEST(AdmittedBuffers, TheLastHandleGivesTheChargeBack) {
    auto admission = std::make_shared<ResourceAdmission>(1000);
    auto text = make_admitted_string(admission, 300, "abc");
    auto bytes = make_admitted_bytes(admission, 40, 64);
    ASSERT_TRUE(text && bytes);
    EXPECT_EQ(*text, "abc");
    EXPECT_EQ(bytes->size(), 64u);
    EXPECT_TRUE(std::all_of(bytes->begin(), bytes->end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(admission->used(), 340u);
    auto copy = text;
    text.reset();
    EXPECT_EQ(admission->used(), 340u);
    copy.reset();
    EXPECT_EQ(admission->used(), 40u);
    bytes.reset();
    EXPECT_EQ(admission->used(), 0u);
    EXPECT_EQ(admission->peak(), 340u);
}

// The old meaning of the two-argument factory is kept beside the new overload.
TEST(AdmittedBuffers, TheCountOnlyFactoryStillMakesAnEmptyLeasedString) {
    auto admission = std::make_shared<ResourceAdmission>(100);
    auto text = make_admitted_string(admission, std::uint64_t{25});
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->empty());
    EXPECT_EQ(admission->used(), 25u);
}

}  // namespace
}  // namespace Tesselink::Skin
