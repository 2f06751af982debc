#include "common/thread_signal_stack.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace Tesselink::Linux {
namespace {

struct AltStack {
    bool enabled = false;
    std::size_t size = 0;
};

AltStack current_alt_stack() {
    stack_t now{};
    if (::sigaltstack(nullptr, &now) != 0) return {};
    return {!(now.ss_flags & SS_DISABLE), now.ss_size};
}

// A thread without a stack of its own for signals (what a plain thread gets
// outside the sanitizers, or a sanitizer's smaller one) cannot write a dump
// when it overflows its stack.
TEST(ThreadSignalStack, EveryStartedThreadHasAnAlternateStackLargeEnoughForADump) {
    AltStack seen;
    std::thread thread = start_thread("tl-test", [&] { seen = current_alt_stack(); });
    thread.join();
    EXPECT_TRUE(seen.enabled);
    EXPECT_GE(seen.size, 64u * 1024u);
}

TEST(ThreadSignalStack, GivesTheStackBackWhenItEnds) {
    AltStack during;
    AltStack after;
    std::thread thread([&] {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ASSERT_EQ(::sigaltstack(&off, nullptr), 0);
        {
            const ThreadSignalStack stack;
            EXPECT_TRUE(stack.ready());
            during = current_alt_stack();
        }
        after = current_alt_stack();
    });
    thread.join();
    EXPECT_TRUE(during.enabled);
    EXPECT_GE(during.size, 64u * 1024u);
    EXPECT_FALSE(after.enabled);
}

}  // namespace
}  // namespace Tesselink::Linux
