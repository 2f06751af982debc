/*
 * Checks how random version 4 UUIDs are made from a source of bytes, as 32 hex digits, as
 * hyphenated text and as an Id128. The kernel source is used for the general form, and scripted
 * sources replay short reads, errors and fixed bytes so that exact results can be compared. A
 * failed source gives empty text or a zero id.
 */
#include "common/random_uuid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Tesselink::Linux {
namespace {

// Hands out the scripted results one call after another; a positive result fills
// that many bytes with `fill`.
struct ScriptedSource {
    struct Step {
        long result;
        int error = 0;
        unsigned char fill = 0;
    };
    std::vector<Step> steps;
    std::size_t calls = 0;

    // The lambda holds a pointer to this object, so the ScriptedSource must outlive the source it
    // returns.
    RandomBytesSource source() {
        return [this](void* buffer, std::size_t size) -> long {
            // Past the last step it reports 0 bytes, which counts as failure, so a reader that
            // asks too often ends instead of looping.
            if (calls >= steps.size()) return 0;
            const Step step = steps[calls++];
            if (step.result < 0) {
                errno = step.error;
                return -1;
            }
            // Clipped to the requested size so that memset cannot run past the caller's buffer.
            const auto count = std::min<std::size_t>(static_cast<std::size_t>(step.result), size);
            std::memset(buffer, step.fill, count);
            return static_cast<long>(count);
        };
    }
};

TEST(RandomUuid, KernelIdsCarryTheVersionAndVariantDigits) {
    for (int round = 0; round < 64; ++round) {
        const std::u16string text = random_uuid_text(kernel_random_bytes());
        ASSERT_EQ(text.size(), 32u);
        // Digit 12 is the high half of byte 6, the version. Digit 16 is the high half of byte 8,
        // whose top bits are 10, which leaves 8, 9, a or b.
        EXPECT_EQ(text[12], u'4');
        EXPECT_NE(std::u16string(u"89ab").find(text[16]), std::u16string::npos);
        for (const char16_t digit : text)
            EXPECT_NE(std::u16string(u"0123456789abcdef").find(digit), std::u16string::npos);
        EXPECT_FALSE(random_uuid_id(kernel_random_bytes()).is_zero());
    }
}

TEST(RandomUuid, ReadsAreContinuedOrGivenUp) {
    struct Case {
        const char* name;
        std::vector<ScriptedSource::Step> steps;
        bool made;
    };
    // The partial reads add up to the 16 bytes needed: 5 + 7 + 4. EINTR is retried, while another
    // error gives up even after 8 good bytes and discards them.
    const std::vector<Case> cases = {
        {"one read", {{16, 0, 0xff}}, true},
        {"partial reads", {{5, 0, 0xff}, {7, 0, 0xff}, {4, 0, 0xff}}, true},
        {"interrupted then read", {{-1, EINTR}, {16, 0, 0xff}}, true},
        {"failure", {{-1, ENOSYS}}, false},
        {"failure after a partial read", {{8, 0, 0xff}, {-1, EFAULT}}, false},
        {"nothing read", {{0}}, false},
    };
    for (const Case& c : cases) {
        ScriptedSource scripted{c.steps};
        const std::u16string text = random_uuid_text(scripted.source());
        EXPECT_EQ(!text.empty(), c.made) << c.name;
        // With all bits set, byte 6 goes from ff to 4f and byte 8 from ff to bf; the other digits
        // stay f.
        if (c.made) {
            EXPECT_EQ(text, u"ffffffffffff4fffbfffffffffffffff") << c.name;
        }
    }
}

// The version and variant bits are set even on zero bytes, so a successful id is never zero and
// zero can stand for failure.
TEST(RandomUuid, AllZeroBytesStillGiveANonZeroId) {
    ScriptedSource scripted{{{16, 0, 0}}};
    const Id128 id = random_uuid_id(scripted.source());
    EXPECT_EQ(id.high, 0x0000000000004000u);
    EXPECT_EQ(id.low, 0x8000000000000000u);
}

TEST(RandomUuid, AFailedSourceGivesZero) {
    ScriptedSource scripted{{{-1, EIO}}};
    EXPECT_TRUE(random_uuid_id(scripted.source()).is_zero());
    EXPECT_TRUE(random_uuid_id(RandomBytesSource{}).is_zero());
}

TEST(RandomUuid, HyphenatedFormGroupsTheSameDigits) {
    struct Case {
        const char* name;
        std::vector<ScriptedSource::Step> steps;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"all ones", {{16, 0, 0xff}}, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
        {"all zeros", {{16, 0, 0x00}}, "00000000-0000-4000-8000-000000000000"},
        {"failure", {{-1, EIO}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource scripted{c.steps};
        EXPECT_EQ(random_uuid_hyphenated(scripted.source()), c.want);
    }
    EXPECT_EQ(random_uuid_hyphenated(RandomBytesSource{}), "");
    const std::string first = random_uuid_hyphenated(kernel_random_bytes());
    const std::string second = random_uuid_hyphenated(kernel_random_bytes());
    // 32 digits and 4 hyphens.
    ASSERT_EQ(first.size(), 36u);
    EXPECT_NE(first, second);
}

}  // namespace
}  // namespace Tesselink::Linux
