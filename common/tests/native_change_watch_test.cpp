/*
 * Checks a watch that holds polling tasks back until something they wait for changes, with real
 * directories, a socket pair and a real worker. A gate wraps a function that posts delayed tasks:
 * the first poll passes, later ones are held until the watched directory changes. Tasks note their
 * names in a Ran object on the worker while the test thread waits for them. That a task was held
 * is shown with a marker posted around the gate and due later: if the marker has run and the task
 * has not, the watch is holding it.
 */
#include "common/native_change_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/native_serial_worker.h"
#include "tests/support/deadline_factor.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The names of the tasks that ran on the worker, in order.
class Ran {
public:
    // The task keeps a pointer to this object and its own copy of the name, so the object must
    // outlive the worker that runs it.
    std::function<void()> task(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex_);
            names_.push_back(name);
            changed_.notify_all();
        };
    }
    // Names are never removed, so a name that ran earlier satisfies the wait at once. Each task a
    // test waits for needs a name of its own. False means the scaled 10 s passed without it.
    bool wait_for(const std::string& name) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Testing::scaled_deadline(10s), [&] {
            return std::find(names_.begin(), names_.end(), name) != names_.end();
        });
    }
    std::vector<std::string> names() {
        std::lock_guard lock(mutex_);
        return names_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
};

class ChangeWatch : public ::testing::Test {
protected:
    NativeChangeWatch::PostAfter executor() {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) {
            return worker_.post_after(delay.count(), std::move(task));
        };
    }
    // What ran once a plain task posted now, 30 ms out, has run: a held task that
    // was due in 1 ms would have run before it.
    std::vector<std::string> ran_by_now(const std::string& marker) {
        // Posted to the worker directly and not through a gate, so the marker itself cannot be
        // held. EXPECT is used because ASSERT would need a function that returns void.
        EXPECT_TRUE(worker_.post_after(30, ran_.task(marker)));
        EXPECT_TRUE(ran_.wait_for(marker));
        return ran_.names();
    }
    // Posts polls through `post` until one is held, past the last events of an
    // earlier change; the name of the held one, empty when none was.
    std::string held_poll(const NativeChangeWatch::PostAfter& post, const std::string& name) {
        // One change can cause several events, and a late one may release a poll posted after it.
        // If "x 0" has run by its marker it was released that way, and "x 1" is tried next; the
        // first name missing from the list is the held one.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::string poll = name + " " + std::to_string(attempt);
            if (!post(1ms, ran_.task(poll))) return {};
            const auto names = ran_by_now(poll + " marker");
            if (std::find(names.begin(), names.end(), poll) == names.end()) return poll;
        }
        return {};
    }
    static void touch(const fs::path& file) { std::ofstream(file) << "x"; }

    Testing::TempDir dir_{"change-watch"};
    // Members are destroyed in reverse order: the watch goes first, then the worker, and then the
    // list their tasks write to.
    Ran ran_;
    Ohos::NativeSerialWorker worker_;
    NativeChangeWatch watch_;
};

TEST_F(ChangeWatch, AGateHoldsAPollUntilItsDirectoryChanges) {
    const fs::path watched = fs::path(dir_.path()) / "watched";
    const fs::path elsewhere = fs::path(dir_.path()) / "elsewhere";
    fs::create_directory(watched);
    fs::create_directory(elsewhere);
    auto post = watch_.gate({watched}, executor());

    ASSERT_TRUE(post(1ms, ran_.task("first")));
    ASSERT_TRUE(ran_.wait_for("first")) << "the first poll goes on: nothing was watched before";
    ASSERT_TRUE(post(1ms, ran_.task("second")));
    touch(elsewhere / "file");
    // The exact list matters: "second" is absent although it was due long before the marker, and
    // the change in the other directory did not release it.
    EXPECT_EQ(ran_by_now("m1"), (std::vector<std::string>{"first", "m1"}));
    ASSERT_TRUE(post(0ms, ran_.task("due at once")));
    EXPECT_TRUE(ran_.wait_for("due at once")) << "a task due at once is no poll";
    touch(watched / "a");
    ASSERT_TRUE(ran_.wait_for("second"));

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    // The steps build on each other and must keep their order: b is written, renamed to c, and c
    // is removed before d is made.
    const Change changes[] = {
        {"a file written", [&] { touch(watched / "b"); }},
        {"a file renamed", [&] { fs::rename(watched / "b", watched / "c"); }},
        {"a file removed", [&] { fs::remove(watched / "c"); }},
        {"a directory made", [&] { fs::create_directory(watched / "d"); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // The poll is known to be held before the change is made, so its running afterwards is the
        // effect of that change.
        const std::string held = held_poll(post, change.name);
        ASSERT_FALSE(held.empty()) << "nothing changes, yet no poll was held";
        change.make();
        EXPECT_TRUE(ran_.wait_for(held));
    }
}

TEST_F(ChangeWatch, AMissingDirectoryIsWatchedThroughItsParentUntilItAppears) {
    const fs::path parent = fs::path(dir_.path()) / "a";
    // Both levels are missing at first, so the nearest directory that exists is the temporary one,
    // and making the parent there releases the held poll.
    const fs::path missing = parent / "b";
    auto post = watch_.gate({missing}, executor());
    ASSERT_TRUE(post(1ms, ran_.task("first")));
    ASSERT_TRUE(ran_.wait_for("first"));

    ASSERT_TRUE(post(1ms, ran_.task("parent made")));
    fs::create_directory(parent);
    EXPECT_TRUE(ran_.wait_for("parent made"));

    // Now the parent is watched, no longer the temporary directory.
    std::string held = held_poll(post, "directory made");
    ASSERT_FALSE(held.empty());
    // A change one level too high: if the watch were still on the temporary directory, this file
    // would release the held poll.
    touch(fs::path(dir_.path()) / "beside");
    auto names = ran_by_now("m1");
    EXPECT_EQ(std::count(names.begin(), names.end(), held), 0);
    fs::create_directory(missing);
    EXPECT_TRUE(ran_.wait_for(held));

    held = held_poll(post, "file written");
    ASSERT_FALSE(held.empty());
    touch(parent / "beside");
    names = ran_by_now("m2");
    EXPECT_EQ(std::count(names.begin(), names.end(), held), 0)
        << "the directory itself is watched once it exists";
    touch(missing / "file");
    EXPECT_TRUE(ran_.wait_for(held));
}

// A program makes a missing directory with its parents in one go while the watch
// follows the first of them: the watch ends on the directory itself, also when a
// level appeared before the watch on the level above was in place. The race is
// the watch thread's, so each round makes a new tree.
TEST_F(ChangeWatch, ATreeMadeInOneGoIsWatchedAtItsDeepestDirectory) {
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Four levels are missing in each round, the round number and a, b and c, so the watch
        // starts on the temporary directory and has to move down to c.
        const fs::path watched = fs::path(dir_.path()) / std::to_string(round) / "a" / "b" / "c";
        auto post = watch_.gate({watched}, executor());
        ASSERT_TRUE(post(1ms, ran_.task(std::to_string(round) + " first")));
        ASSERT_TRUE(ran_.wait_for(std::to_string(round) + " first"));
        const std::string made = held_poll(post, std::to_string(round) + " tree made");
        ASSERT_FALSE(made.empty());
        fs::create_directories(watched);
        ASSERT_TRUE(ran_.wait_for(made));

        // Also uses up late events from making the tree, so that the write below is what releases
        // the returned poll.
        const std::string written = held_poll(post, std::to_string(round) + " file written");
        ASSERT_FALSE(written.empty());
        touch(watched / "file");
        // The file is made in c, so a watch stuck on any level above would not notice it and the
        // wait would run out.
        ASSERT_TRUE(ran_.wait_for(written)) << "the deepest directory is not watched";
    }
}

TEST_F(ChangeWatch, AReadableDescriptorReleasesItsTaskOnce) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ASSERT_TRUE(watch_.post_when_readable(pair[0], executor(), ran_.task("readable")));
    auto names = ran_by_now("m1");
    EXPECT_EQ(std::count(names.begin(), names.end(), "readable"), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    EXPECT_TRUE(ran_.wait_for("readable"));
    // Nothing is read from the socket, so it stays readable and even gets more data, yet the count
    // must stay at 1: a task is released once for each time it is posted.
    ASSERT_EQ(::write(pair[1], "y", 1), 1);
    names = ran_by_now("m2");
    EXPECT_EQ(std::count(names.begin(), names.end(), "readable"), 1);
    // Armed again while still readable, it goes at once.
    ASSERT_TRUE(watch_.post_when_readable(pair[0], executor(), ran_.task("again")));
    EXPECT_TRUE(ran_.wait_for("again"));
    // An invalid descriptor is refused through the return value, since no event could ever release
    // such a task.
    EXPECT_FALSE(watch_.post_when_readable(-1, executor(), ran_.task("no descriptor")));
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(ChangeWatchLifetime, HeldTasksGoWithTheWatchAndLaterPollsGoStraightOn) {
    Testing::TempDir dir{"change-watch"};
    Ran ran;
    Ohos::NativeSerialWorker worker;
    const auto executor = [&worker](std::chrono::milliseconds delay, std::function<void()> task) {
        return worker.post_after(delay.count(), std::move(task));
    };
    // Counts the copies of a task through its capture: 1 for this variable, 2 while the watch
    // holds the task, and 1 again once the task is destroyed.
    auto shared = std::make_shared<int>(0);
    NativeChangeWatch::PostAfter post;
    {
        NativeChangeWatch watch;
        // The gate is stored outside the block and so outlives its watch. A poll posted through it
        // afterwards must go straight to the executor and not wait for a change that nobody would
        // report.
        post = watch.gate({dir.path()}, executor);
        ASSERT_TRUE(post(1ms, ran.task("first")));
        ASSERT_TRUE(ran.wait_for("first"));
        ASSERT_TRUE(post(1ms, [shared] {}));
        EXPECT_EQ(shared.use_count(), 2);
    }
    EXPECT_EQ(shared.use_count(), 1) << "the held task was dropped with the watch";
    ASSERT_TRUE(post(1ms, ran.task("after")));
    EXPECT_TRUE(ran.wait_for("after"));
}

}  // namespace
}  // namespace Tesselink::Linux
