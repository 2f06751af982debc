/*
 * Checks that a line whose post is refused or throws becomes owed, and that take_owed reports the
 * debt once and clears it.
 */
#include "common/native_wake_line.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace Tesselink::Linux {
namespace {

TEST(WakeLine, OwedOnceUntilTaken) {
    int posts = 0;
    NativeWakeLine wake(kModeWakeLine, [&](std::u16string line) {
        EXPECT_EQ(line, kModeWakeLine);
        return ++posts == 1;  // the second post is refused
    });
    EXPECT_FALSE(wake.take_owed());
    wake.notify();
    // The callable from notifier() goes through the same post function, so calling it makes the
    // second, refused post.
    const auto notify = wake.notifier();
    notify();
    EXPECT_EQ(posts, 2);
    EXPECT_TRUE(wake.take_owed());
    EXPECT_FALSE(wake.take_owed());

    NativeWakeLine throwing(kModelResultsLine,
                            [](std::u16string) -> bool { throw std::runtime_error("full"); });
    throwing.notify();
    EXPECT_TRUE(throwing.take_owed());
}

}  // namespace
}  // namespace Tesselink::Linux
