/*
 * Checks a reaper that takes over child processes and collects them in the background. A caller
 * first reserves a slot, then either hands over the child's pid and pidfd with add(), which
 * returns a key for kill(), or gives the slot back with release(). A slot stays taken until its
 * child is collected, and registered() counts the children still held. Destroying the reaper kills
 * the children that are left. The tests use real processes and poll for the result, since
 * collection is not synchronous.
 */
#include "speech/resolver_client/child_reaper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "speech/tests/resolver_client_support.h"
#include "tests/support/deadline_factor.h"

extern char** environ;

namespace Tesselink::Linux::Asr {
namespace {

using namespace std::chrono_literals;
using Tesselink::Testing::scaled_deadline;
using Testing::process_exists;

// A child of this process running argv, and a pidfd for it.
struct Started {
    pid_t pid = -1;
    int pidfd = -1;
};

// Takes argv by value because posix_spawn wants writable, null-terminated pointers. The program
// needs a full path, as PATH is not searched. A failed spawn gives pid and pidfd -1, which the
// callers check.
Started start(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (auto& entry : argv) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    Started started;
    if (::posix_spawn(&started.pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0)
        return {};
    started.pidfd = open_pidfd(started.pid);
    return started;
}

// Tests the predicate before the clock, so a condition that already holds succeeds without
// sleeping. It stops at the first true result, which matters when the predicate itself takes
// something, as reserve() does.
template <class Predicate>
bool wait_for(Predicate done, std::chrono::milliseconds deadline = 10s) {
    const auto end = std::chrono::steady_clock::now() + scaled_deadline(deadline);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool descriptor_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(ChildReaper, HandsOutKeysFromOneNeverReused) {
    Reaper reaper;
    ASSERT_TRUE(reaper.running());
    std::vector<std::uint64_t> keys;
    for (int round = 0; round < 3; ++round) {
        const auto child = start({"/bin/true"});
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(reaper.reserve());
        keys.push_back(reaper.add(child.pid, child.pidfd));
        // Each child is collected before the next is added, so slots are free for reuse while the
        // key still has to move on to 2 and 3.
        ASSERT_TRUE(wait_for([&] { return reaper.registered() == 0; }));
    }
    EXPECT_EQ(keys, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(ChildReaper, CollectsAChildThatEndsByItselfAndClosesItsPidfd) {
    Reaper reaper;
    const auto child = start({"/bin/true"});
    ASSERT_GE(child.pidfd, 0);
    ASSERT_TRUE(reaper.reserve());
    (void)reaper.add(child.pid, child.pidfd);
    ASSERT_TRUE(wait_for([&] { return reaper.registered() == 0; }));
    EXPECT_FALSE(process_exists(child.pid));
    // The reaper owns the pidfd after add(), so the test must not close it again.
    EXPECT_FALSE(descriptor_open(child.pidfd));
}

TEST(ChildReaper, KillEndsARegisteredChildAndIgnoresACollectedKey) {
    Reaper reaper;
    const auto child = start({"/bin/sleep", "30"});
    ASSERT_GE(child.pidfd, 0);
    ASSERT_TRUE(reaper.reserve());
    const auto key = reaper.add(child.pid, child.pidfd);
    reaper.kill(key);
    ASSERT_TRUE(wait_for([&] { return reaper.registered() == 0; }));
    EXPECT_FALSE(process_exists(child.pid));
    // The key now stands for no child, and key + 100 was never handed out. Both calls must do
    // nothing.
    reaper.kill(key);
    reaper.kill(key + 100);
    EXPECT_EQ(reaper.registered(), 0U);
}

TEST(ChildReaper, CollectsAChildWithoutAPidfdByPolling) {
    Reaper reaper;
    auto child = start({"/bin/sleep", "30"});
    ASSERT_GT(child.pid, 0);
    ::close(child.pidfd);
    // The child is killed before it is registered, so it is already a zombie or about to be one.
    // With -1 as its pidfd there is no descriptor that could announce its end.
    ASSERT_EQ(::kill(child.pid, SIGKILL), 0);
    ASSERT_TRUE(reaper.reserve());
    const auto added = std::chrono::steady_clock::now();
    (void)reaper.add(child.pid, -1);
    ASSERT_TRUE(wait_for([&] { return reaper.registered() == 0; }));
    const auto took = std::chrono::steady_clock::now() - added;
    EXPECT_FALSE(process_exists(child.pid));
    // Polled every 10 ms; a generous bound only a stuck poll would pass.
    EXPECT_LT(took, scaled_deadline(500ms));
}

TEST(ChildReaper, RefusesTheSeventeenthSlotUntilOneIsCollected) {
    Reaper reaper;
    std::vector<Started> children;
    for (std::size_t i = 0; i < Reaper::kMaxChildren; ++i) {
        ASSERT_TRUE(reaper.reserve()) << i;
        // Even slots stay reserved without a child, so the limit is shown to count reservations as
        // well as registered children.
        if (i % 2 == 0) continue;  // half of them only reserved
        children.push_back(start({"/bin/sleep", "30"}));
        ASSERT_GE(children.back().pidfd, 0);
    }
    EXPECT_FALSE(reaper.reserve());
    std::vector<std::uint64_t> keys;
    for (const auto& child : children) keys.push_back(reaper.add(child.pid, child.pidfd));
    // Returns just the reservations that were never turned into children. Those used by add() are
    // freed when their child is collected.
    for (std::size_t i = 0; i < Reaper::kMaxChildren - children.size(); ++i) reaper.release();
    EXPECT_EQ(reaper.registered(), children.size());
    for (std::size_t i = children.size(); i < Reaper::kMaxChildren; ++i)
        ASSERT_TRUE(reaper.reserve());
    EXPECT_FALSE(reaper.reserve());
    reaper.kill(keys.front());
    // The predicate takes the slot itself: it becomes true once the killed child has been
    // collected and one reservation fits again.
    EXPECT_TRUE(wait_for([&] { return reaper.reserve(); }));
    for (const auto key : keys) reaper.kill(key);
    EXPECT_TRUE(wait_for([&] { return reaper.registered() == 0; }));
}

TEST(ChildReaper, KillsRunningChildrenAtShutdownWithinItsDeadline) {
    std::vector<Started> children{start({"/bin/sleep", "30"}), start({"/bin/sleep", "30"})};
    auto reaper = std::make_unique<Reaper>();
    for (const auto& child : children) {
        ASSERT_GE(child.pidfd, 0);
        ASSERT_TRUE(reaper->reserve());
        (void)reaper->add(child.pid, child.pidfd);
    }
    const auto began = std::chrono::steady_clock::now();
    reaper.reset();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, scaled_deadline(1000ms));
    for (const auto& child : children) {
        // Collected by the thread, or at the least killed: reap what is left.
        int status = 0;
        // waitpid returns the pid only if the reaper left the child uncollected; the child must
        // then have died from SIGKILL. If the reaper has already collected it, the call fails and
        // only the last check applies.
        if (::waitpid(child.pid, &status, 0) == child.pid) {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGKILL);
        }
        EXPECT_FALSE(process_exists(child.pid));
    }
}

TEST(ChildReaper, ShutdownWithoutChildrenEndsAtOnce) {
    auto reaper = std::make_unique<Reaper>();
    const auto began = std::chrono::steady_clock::now();
    reaper.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - began, scaled_deadline(1000ms));
}

TEST(ChildReaper, WithoutAnEventfdRefusesEveryReservation) {
    if (Testing::run_in_own_directory(Testing::ResolverFile::real)) return;
    // Lowers the soft and the hard limit for the whole process, and an unprivileged process cannot
    // raise the hard one again.
    rlimit limit{64, 64};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> filler;
    // Uses up every remaining descriptor so that the reaper's constructor cannot get one. The
    // errno check after it proves that the loop ended at the limit and not for another reason.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    {
        Reaper reaper;
        EXPECT_FALSE(reaper.running());
        EXPECT_FALSE(reaper.reserve());
        // Descriptors are available again from here on, yet a reaper that could not start keeps
        // refusing.
        for (const int fd : filler) ::close(fd);
        EXPECT_FALSE(reaper.reserve());
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
