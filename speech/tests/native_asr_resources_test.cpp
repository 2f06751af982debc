/*
 * Checks how an owner of recognition sessions starts, replaces and releases them, and how it
 * passes activity reports to a callback. Fake sessions and the callback write each step to one
 * shared journal, and the tests compare the order of its entries. Joining and destroying happen on
 * the owner's worker thread, so a test holds the joins to park that worker at a known point, sets
 * up its case, then lets go. The joins must be let go before the owner can finish being destroyed.
 */
#include "speech/native_asr_resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tesselink::Linux::Asr {
namespace {

// One log for every session and the activity callback, in the order things happened,
// with the thread each ran on; joins wait while the test holds them.
class Journal {
public:
    void add(std::string entry) {
        {
            // Both vectors grow under one lock, so an index names an entry and the thread that
            // wrote it.
            const std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
            threads_.push_back(std::this_thread::get_id());
        }
        changed_.notify_all();
    }
    [[nodiscard]] std::vector<std::string> entries() {
        const std::lock_guard lock(mutex_);
        return entries_;
    }
    // Gives the thread of the first matching entry. An absent entry yields an empty id, which
    // differs from that of any running thread, so wait for the entry before comparing.
    [[nodiscard]] std::thread::id thread_of(const std::string& entry) {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i] == entry) return threads_[i];
        return {};
    }
    // Searches the whole log, so an entry written before the call counts at once; false after ten
    // seconds without it.
    [[nodiscard]] bool wait_for(const std::string& entry) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
    }
    void hold_joins(bool on) {
        {
            const std::lock_guard lock(mutex_);
            joins_held_ = on;
        }
        changed_.notify_all();
    }
    // Has no time limit: a test that holds the joins has to release them itself, or the worker
    // stays here.
    void wait_while_joins_held() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !joins_held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    std::vector<std::thread::id> threads_;
    bool joins_held_ = false;
};

class FakeSession : public NativeRecognitionSession {
public:
    FakeSession(Journal& journal, std::string name, bool start_throws = false)
        : journal_(journal), name_(std::move(name)), start_throws_(start_throws) {}
    ~FakeSession() override { journal_.add(name_ + " destroyed"); }
    void start() override {
        // Logged before the throw, so a failed start still leaves its entry.
        journal_.add(name_ + " start");
        if (start_throws_) throw std::runtime_error("no start");
    }
    bool append_audio(const char*, std::size_t) override { return false; }
    int submit_audio(const char*, std::size_t) override { return kSubmitRejected; }
    void finish() override {}
    void cancel() override { journal_.add(name_ + " cancel"); }
    void join() override {
        // Waits first and logs afterwards, so a held join leaves no entry until it is let go.
        journal_.wait_while_joins_held();
        journal_.add(name_ + " join");
    }

private:
    // A reference, so the journal has to be declared before the owner and outlive its worker.
    Journal& journal_;
    std::string name_;
    bool start_throws_;
};

NativeAsrResources::SessionFactory making(Journal& journal, std::string name,
                                          bool start_throws = false) {
    return [&journal, name, start_throws] {
        // Written when the factory runs, which lets a test see that a refused start never called
        // it.
        journal.add(name + " made");
        return std::make_shared<FakeSession>(journal, name, start_throws);
    };
}

std::function<void(bool)> recording_activity(Journal& journal) {
    return [&journal](bool active) { journal.add(active ? "active" : "inactive"); };
}

using Entries = std::vector<std::string>;

TEST(NativeAsrResources, StartingAgainCancelsTheFirstBeforeMakingTheSecond) {
    Journal journal;
    {
        NativeAsrResources resources(recording_activity(journal));
        // With the joins held, the worker cannot slip "a join" in among the five entries compared
        // below.
        journal.hold_joins(true);
        ASSERT_TRUE(resources.start(making(journal, "a")));
        ASSERT_TRUE(resources.start(making(journal, "b")));
        journal.hold_joins(false);
        ASSERT_TRUE(journal.wait_for("a destroyed"));
        const auto entries = journal.entries();
        const Entries first = {"a made", "a start", "a cancel", "b made", "b start"};
        // Guards the iterator arithmetic on the next line, which needs at least five entries.
        ASSERT_GE(entries.size(), first.size());
        EXPECT_EQ(Entries(entries.begin(), entries.begin() + 5), first);
        EXPECT_NE(journal.thread_of("a join"), std::this_thread::get_id());
        EXPECT_EQ(journal.thread_of("a join"), journal.thread_of("a destroyed"));
    }
    // The destructor released the current one too.
    const auto entries = journal.entries();
    // The owner's scope has closed, so its destructor has already waited for the worker and these
    // are the last entries.
    EXPECT_EQ(Entries(entries.end() - 3, entries.end()),
              (Entries{"b cancel", "b join", "b destroyed"}));
}

TEST(NativeAsrResources, RefusesTheSeventeenthWhileSixteenAreStillWindingDown) {
    Journal journal;
    journal.hold_joins(true);
    NativeAsrResources resources(recording_activity(journal));
    // Each start replaces the session before it: 0 to 14 are released and unfinished, and 15 is
    // current, which fills the sixteen places.
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(resources.start(making(journal, std::to_string(i))));
    // The worker is stuck in the first join; fifteen more are released behind it,
    // the sixteenth is current.
    EXPECT_FALSE(resources.start(making(journal, "17th")));
    // The refusal comes before the factory is called, so no session is made just to be thrown
    // away.
    for (const auto& entry : journal.entries()) EXPECT_NE(entry, "17th made");
    journal.hold_joins(false);
    // Once 14 is destroyed at least one place is free again, so the next start has room.
    ASSERT_TRUE(journal.wait_for("14 destroyed"));
    EXPECT_TRUE(resources.start(making(journal, "later")));
}

TEST(NativeAsrResources, AFactoryWithoutASessionLeavesNothingCurrent) {
    struct Case {
        const char* name;
        NativeAsrResources::SessionFactory factory;
    };
    Journal journal;
    // Four ways to end up without a running session; in each of them start has to return false and
    // let no exception out.
    const Case cases[] = {
        {"no session", [] { return std::shared_ptr<NativeRecognitionSession>(); }},
        {"no factory", nullptr},
        {"factory throws",
         []() -> std::shared_ptr<NativeRecognitionSession> { throw std::runtime_error("x"); }},
        {"start throws", making(journal, "thrower", true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NativeAsrResources resources(recording_activity(journal));
        EXPECT_FALSE(resources.start(c.factory));
        // Nothing current: release cancels nothing; and all sixteen places are free
        // again once the worker has finished the failed one.
        resources.release();
        journal.hold_joins(true);
        // Fifteen and not sixteen: in the last case the failed session may still wait in its held
        // join and take a place, and 15 + 1 = 16.
        for (int i = 0; i < 15; ++i)
            EXPECT_TRUE(resources.start(making(journal, std::string(c.name) + std::to_string(i))));
        // Has to come before the end of the loop body, where the owner's destructor waits for
        // these sessions.
        journal.hold_joins(false);
    }
    // A session whose start threw is cancelled like any released one, then finished.
    EXPECT_TRUE(journal.wait_for("thrower destroyed"));
    const auto entries = journal.entries();
    const auto cancel = std::find(entries.begin(), entries.end(), "thrower cancel");
    // A missing cancel entry gives the index of the end, which is less than no other index, so the
    // check fails then too.
    EXPECT_LT(cancel - entries.begin(),
              std::find(entries.begin(), entries.end(), "thrower join") - entries.begin());
}

TEST(NativeAsrResources, DeliversOnlyTheLatestReport) {
    Journal journal;
    {
        journal.hold_joins(true);
        NativeAsrResources resources(recording_activity(journal));
        // Keep the worker busy in a join so both reports wait for it.
        ASSERT_TRUE(resources.start(making(journal, "busy")));
        // Hands "busy" to the worker, whose join is held, so the two reports below find it
        // occupied.
        resources.release();
        ASSERT_TRUE(resources.report_active(true));
        // Replaces the report still pending, so the callback never hears of true.
        ASSERT_TRUE(resources.report_active(false));
        journal.hold_joins(false);
        ASSERT_TRUE(journal.wait_for("inactive"));
    }
    const auto entries = journal.entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "active"), 0);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "inactive"), 1);
    // Finishing sessions comes first.
    EXPECT_EQ(Entries(entries.end() - 3, entries.end()),
              (Entries{"busy join", "busy destroyed", "inactive"}));
}

TEST(NativeAsrResources, DestructionFinishesTheCurrentSessionAndDeliversThePendingReport) {
    Journal journal;
    journal.hold_joins(true);
    auto resources = std::make_unique<NativeAsrResources>(recording_activity(journal));
    // The worker waits in the join of "busy", so the report is still pending when
    // the destructor runs.
    ASSERT_TRUE(resources->start(making(journal, "busy")));
    ASSERT_TRUE(resources->start(making(journal, "s")));
    ASSERT_TRUE(resources->report_active(true));
    // The destructor blocks until the joins are let go, so another thread has to do that. It waits
    // for "s cancel", which shows that destruction has begun.
    std::thread releaser([&] {
        ASSERT_TRUE(journal.wait_for("s cancel"));
        journal.hold_joins(false);
    });
    resources.reset();
    releaser.join();
    // All of it before the destructor returned. Whether the report goes before "s" is
    // finished depends on whether "s" was ready when the worker looked.
    const auto entries = journal.entries();
    // Gives an entry's position, or the size of the log when it is absent; the comparisons with
    // size below therefore check that the entry exists.
    const auto at = [&](const char* entry) {
        return std::find(entries.begin(), entries.end(), entry) - entries.begin();
    };
    const auto size = static_cast<std::ptrdiff_t>(entries.size());
    EXPECT_LT(at("s cancel"), at("s join"));
    EXPECT_LT(at("s join"), at("s destroyed"));
    EXPECT_LT(at("s destroyed"), size);
    EXPECT_LT(at("busy destroyed"), size);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "active"), 1);
}

TEST(NativeAsrResources, ExceptionsFromSessionsAndTheCallbackDoNotStopTheWorker) {
    class Throwing : public FakeSession {
    public:
        using FakeSession::FakeSession;
        // Logs through the base class before throwing, so the journal still shows the call.
        void cancel() override {
            FakeSession::cancel();
            throw std::runtime_error("cancel");
        }
        void join() override {
            FakeSession::join();
            throw std::runtime_error("join");
        }
    };
    Journal journal;
    // Declared before the owner because the callback refers to it until the worker has ended.
    int calls = 0;
    NativeAsrResources resources([&](bool active) {
        journal.add(active ? "active" : "inactive");
        if (++calls == 1) throw std::runtime_error("callback");
    });
    ASSERT_TRUE(resources.start([&] { return std::make_shared<Throwing>(journal, "t"); }));
    resources.release();
    // Reached only if the session is still let go after both its cancel and its join have thrown.
    ASSERT_TRUE(journal.wait_for("t destroyed"));
    ASSERT_TRUE(resources.report_active(true));
    // The first report must be delivered before the second is made. Otherwise the second would
    // replace it, the callback would run once, and nothing would show that the worker outlived the
    // exception.
    ASSERT_TRUE(journal.wait_for("active"));
    ASSERT_TRUE(resources.report_active(false));
    EXPECT_TRUE(journal.wait_for("inactive"));
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
