/*
 * Runs the dictionary consumer against a temporary directory tree. A test writes a generation and
 * selects it; the consumer, ticking on a serial worker, pins the files and offers them through
 * pending(); the test then plays the engine and answers with acknowledge(). Results are read from
 * the offer and from the JSON snapshots and pin directories on disk. Because ticks happen on
 * another thread, expected changes are polled for with a deadline, while expected silence is
 * checked by sleeping for several periods first. The consumer posts through a raw pointer to the
 * worker, so it has to be destroyed first.
 */
#include "dictionary/native_dictionary_consumer.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "common/native_change_watch.h"
#include "common/native_serial_worker.h"
#include "dictionary/tests/dictionary_test_files.h"

namespace {

using namespace std::chrono_literals;
using namespace DictionaryTest;
using Tesselink::Linux::EngineSystemDictionaryApplyStatus;
using Tesselink::Linux::NativeDictionaryConsumer;
using Tesselink::Linux::NativeDictionaryPrepared;
using Tesselink::Ohos::NativeSerialWorker;
using Prepared = std::shared_ptr<const NativeDictionaryPrepared>;

// Short, so that waiting out several ticks stays cheap: 5 * kPeriod is 100 ms.
constexpr auto kPeriod = 20ms;
// Appears both as the directory name under consumer_pins and as engine_epoch in the lease record.
const std::string kEpoch = "11-22";

// Polls until the condition holds; the deadline is far beyond any healthy run.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tried before the deadline is looked at, so one that already holds returns
    // without sleeping. It runs on the calling thread and may be run many times; several callers
    // use it to refresh a captured variable.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

class Consumer : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    // Consumer first: its posting lambdas hold a plain pointer to the worker, and its destruction
    // leaves a final task that the worker still runs while going down.
    void TearDown() override {
        consumer.reset();
        worker.reset();
    }

    void start() {
        worker = std::make_unique<NativeSerialWorker>();
        NativeSerialWorker* w = worker.get();
        consumer = std::make_unique<NativeDictionaryConsumer>(
            root.path(), kEpoch,
            [w](std::function<void()> task) { return w->post(std::move(task)); },
            [w](std::chrono::milliseconds delay, std::function<void()> task) {
                // The worker takes a plain number of milliseconds, which is what count() gives for
                // this duration type.
                return w->post_after(delay.count(), std::move(task));
            },
            [this] { ++wakes; }, kPeriod);
    }

    // Publishes a generation test-side and returns its id.
    std::string select_generation(const std::string& id, const std::string& tag = "") {
        GenerationText text;
        text.id = id;
        text.primary = dictionary_bytes("core " + id + tag);
        text.companion = dictionary_bytes("com " + id + tag);
        const fs::path store = root.path() / "system_dictionary";
        // Artifacts are written once per id. Selecting the same id again only rewrites the
        // selection from the remembered text, so a different tag has no effect on a generation
        // that already exists.
        if (!fs::exists(store / "artifacts/core_common" / id))
            selections[id] = write_generation(store, text);
        select(store, selections[id]);
        return id;
    }

    // Offers of other generations are passed over until the wanted one shows up. A timeout is a
    // non-fatal failure, and the result is then whatever was read last, possibly null.
    Prepared wait_pending(const std::string& id) {
        Prepared prepared;
        EXPECT_TRUE(eventually([&] {
            prepared = consumer->pending();
            return prepared && prepared->generation == id;
        })) << id;
        return prepared;
    }

    // The file is named after the consumer id of this process, so process 4242 would read
    // linux-host-4242.json. The tests take an empty result to mean that there is no record.
    [[nodiscard]] std::string record(const char* folder) const {
        return read_file(root.path() / "system_dictionary/snapshots" / folder /
                         (NativeDictionaryConsumer::consumer_id_for(::getpid()) + ".json"));
    }
    [[nodiscard]] bool applied_says(const std::string& target, const std::string& actual,
                                    const std::string& result) const {
        // All three fields are looked up in one reading, so the answer never mixes two versions of
        // the record. The closing quote is part of each search: "gen-1" does not match "gen-10".
        const std::string text = record("applied");
        return text.find("\"actual_generation\":\"" + actual + "\"") != std::string::npos &&
               text.find("\"result\":\"" + result + "\"") != std::string::npos &&
               text.find("\"target_generation\":\"" + target + "\"") != std::string::npos;
    }
    [[nodiscard]] fs::path pins() const {
        return root.path() / "system_dictionary/consumer_pins" / kEpoch;
    }

    // Holds the worker until the returned release runs.
    std::function<void()> block_worker() {
        // Shared ownership, because the blocked task and the returned release both use this state
        // after the function has returned, and either may finish last.
        auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
        auto open = std::make_shared<bool>(false);
        auto entered = std::make_shared<std::atomic<bool>>(false);
        EXPECT_TRUE(worker->post([gate, open, entered] {
            *entered = true;
            std::unique_lock lock(gate->first);
            gate->second.wait(lock, [&] { return *open; });
        }));
        // Waits until the worker is really inside the blocking task; from then on, anything posted
        // has to queue behind it.
        EXPECT_TRUE(eventually([&] { return entered->load(); }));
        return [gate, open] {
            {
                // The flag changes under the lock, otherwise the worker could test it, miss the
                // notification and then sleep for good.
                const std::lock_guard lock(gate->first);
                *open = true;
            }
            gate->second.notify_all();
        };
    }

    // Members are destroyed in reverse order, so the directory is declared first and outlives the
    // consumer and worker that write into it.
    TempRoot root;
    // Selection text by generation id, kept so that a generation can be selected again unchanged.
    std::map<std::string, std::string> selections;
    // Atomic because the consumer's callback may count on the worker while the test thread reads.
    std::atomic<int> wakes{0};
    std::unique_ptr<NativeSerialWorker> worker;
    std::unique_ptr<NativeDictionaryConsumer> consumer;
};

TEST(ConsumerIdentity, NamesTheProcess) {
    EXPECT_EQ(NativeDictionaryConsumer::consumer_id_for(4242), "linux-host-4242");
}

TEST_F(Consumer, WithoutASelectionOffersNothingAndKeepsItsLease) {
    ASSERT_TRUE(eventually([&] { return !record("leases").empty(); }));
    const std::string first = record("leases");
    EXPECT_NE(first.find("\"engine_epoch\":\"11-22\""), std::string::npos);
    ASSERT_TRUE(eventually([&] { return record("leases") != first; }));  // time moves on
    EXPECT_FALSE(consumer->pending());
    select_generation("baseline");
    // Selecting what the engine already runs must give no offer, and that can only be seen by
    // letting about five ticks pass.
    std::this_thread::sleep_for(5 * kPeriod);
    EXPECT_FALSE(consumer->pending()) << "the engine starts on the baseline";
}

// Held by a change watch, a consumer with nothing in hand does not tick at all
// until the selection changes, and then offers the new generation as before.
TEST_F(Consumer, WithAChangeWatchItTicksOnlyWhenTheSelectionChanges) {
    // The fixture's consumer uses the same root and the same process id, hence the same record
    // files, so it has to go before another is built.
    consumer.reset();
    Tesselink::Linux::NativeChangeWatch watch;
    std::atomic<int> ticks{0};
    std::atomic<int> held{0};
    NativeSerialWorker* w = worker.get();
    // Counts each delayed post. The gate is built on it too, so a tick that the watch lets through
    // is counted as well.
    const auto counted = [w, &ticks](std::chrono::milliseconds delay, std::function<void()> task) {
        ++ticks;
        return w->post_after(delay.count(), std::move(task));
    };
    const auto gate =
        watch.gate(NativeDictionaryConsumer::watched_directories(root.path()), counted);
    consumer = std::make_unique<NativeDictionaryConsumer>(
        root.path(), kEpoch, [w](std::function<void()> task) { return w->post(std::move(task)); },
        counted, [this] { ++wakes; }, kPeriod,
        [gate, &held](std::chrono::milliseconds delay, std::function<void()> task) {
            ++held;
            return gate(delay, std::move(task));
        });
    // At least one wait has gone through the gate, which means the consumer has reached the state
    // of having nothing in hand.
    ASSERT_TRUE(eventually([&] { return held.load() >= 1; }));
    // Its own first records make the directories it watches; then it goes quiet.
    bool quiet = false;
    // Each attempt is a window of 10 * 20 ms = 200 ms. A consumer ticking by period would post
    // about ten times in it; quiet means not once. Early windows may fail, since the consumer's
    // own writes can trip the watch.
    for (int attempt = 0; attempt < 10 && !quiet; ++attempt) {
        const int before = ticks.load();
        std::this_thread::sleep_for(10 * kPeriod);
        quiet = ticks.load() == before;
    }
    ASSERT_TRUE(quiet) << "it kept ticking with nothing to do";
    const std::string lease = record("leases");
    EXPECT_NE(lease.find("\"engine_epoch\":\"11-22\""), std::string::npos);

    select_generation("gen-1");
    const Prepared prepared = wait_pending("gen-1");
    consumer->acknowledge(prepared, EngineSystemDictionaryApplyStatus::applied, "gen-1");
    ASSERT_TRUE(eventually([&] { return applied_says("gen-1", "gen-1", "applied"); }));
    // Destroyed here and not in TearDown, because its callbacks refer to the counters and the
    // watch, which are locals of this test.
    consumer.reset();
}

TEST_F(Consumer, PinsOffersAndRecordsTheEnginesAnswer) {
    select_generation("gen-1");
    const Prepared prepared = wait_pending("gen-1");
    EXPECT_EQ(prepared->primary.file, pins() / "gen-1/pycore.lexon");
    EXPECT_EQ(prepared->companion.file, pins() / "gen-1/pycom.lexon");
    // Two links: the artifact in the store and the pin are the same file, not a copy.
    EXPECT_EQ(fs::hard_link_count(prepared->primary.file), 2u);
    // Checked without polling: by the time an offer can be seen, the record already names the
    // target as busy, with the baseline still running.
    EXPECT_TRUE(applied_says("gen-1", "baseline", "busy"));
    EXPECT_GE(wakes.load(), 1);

    // Neither status settles an offer. The same object stays pending and, as the sleep below
    // confirms, the record does not move.
    for (const auto ignored :
         {EngineSystemDictionaryApplyStatus::busy, EngineSystemDictionaryApplyStatus::invalid}) {
        consumer->acknowledge(prepared, ignored, "baseline");
        EXPECT_EQ(consumer->pending(), prepared);
    }
    std::this_thread::sleep_for(3 * kPeriod);
    EXPECT_TRUE(applied_says("gen-1", "baseline", "busy"));

    consumer->acknowledge(prepared, EngineSystemDictionaryApplyStatus::applied, "gen-1");
    // No polling here either: the offer is withdrawn inside acknowledge(), before the worker gets
    // to write the record.
    EXPECT_FALSE(consumer->pending());
    ASSERT_TRUE(eventually([&] { return applied_says("gen-1", "gen-1", "applied"); }));
    std::this_thread::sleep_for(3 * kPeriod);
    EXPECT_FALSE(consumer->pending()) << "the actual generation is not offered again";
}

TEST_F(Consumer, ResultWordsFollowTheStatus) {
    // The value 99 belongs to no named status and must come out as the reinitialized word, not as
    // a success.
    const std::pair<EngineSystemDictionaryApplyStatus, const char*> cases[] = {
        {EngineSystemDictionaryApplyStatus::already_applied, "already_applied"},
        {EngineSystemDictionaryApplyStatus::failed_previous_kept, "failed_keep_previous"},
        {EngineSystemDictionaryApplyStatus::failed_engine_reinitialised,
         "failed_engine_reinitialized"},
        {static_cast<EngineSystemDictionaryApplyStatus>(99), "failed_engine_reinitialized"},
    };
    int round = 0;
    for (const auto& [status, word] : cases) {
        SCOPED_TRACE(word);
        // A new id per round keeps one round's record from satisfying the next; the last two cases
        // share a word and differ only by id, gen-3 and gen-4.
        const std::string id = select_generation("gen-" + std::to_string(++round));
        const Prepared prepared = wait_pending(id);
        consumer->acknowledge(prepared, status, "baseline");
        EXPECT_TRUE(eventually([&] { return applied_says(id, "baseline", word); }));
    }
}

TEST_F(Consumer, RewritingTheSameSelectionOffersAFreshCopy) {
    select_generation("gen-1");
    const Prepared first = wait_pending("gen-1");
    // A new stamp with the same text (the size stays, the times move).
    std::this_thread::sleep_for(10ms);
    // The artifacts exist already, so this rewrites the selection alone. The consumer must react
    // to the file's stamp even though the id is the same.
    select_generation("gen-1");
    Prepared second;
    ASSERT_TRUE(eventually([&] {
        second = consumer->pending();
        return second && second != first;
    }));
    // Whoever still holds the replaced copy can tell from this flag that it is out of date.
    EXPECT_FALSE(first->current->load());
    EXPECT_TRUE(second->current->load());
    EXPECT_EQ(second->generation, "gen-1");
}

TEST_F(Consumer, AForeignFileAtAPinPathIsNeverOffered) {
    // The pin path is taken before the generation is selected, so the consumer meets a file it did
    // not link there.
    fs::create_directories(pins() / "gen-1");
    write_file(pins() / "gen-1/pycore.lexon", dictionary_bytes("someone else's"));
    select_generation("gen-1");
    std::this_thread::sleep_for(8 * kPeriod);
    EXPECT_FALSE(consumer->pending());
    // The stranger's file is neither replaced nor deleted, even after about eight ticks (160 ms).
    EXPECT_EQ(read_file(pins() / "gen-1/pycore.lexon"), dictionary_bytes("someone else's"));
    // Once the stranger is gone the next tick pins the generation.
    fs::remove(pins() / "gen-1/pycore.lexon");
    wait_pending("gen-1");
}

TEST_F(Consumer, OnlyTheLaterOfTwoAnswersReachesTheRecord) {
    select_generation("gen-1");
    const Prepared prepared = wait_pending("gen-1");
    // With the worker held, both answers arrive before either can be recorded, so the second has
    // to displace the first.
    const auto release = block_worker();
    consumer->acknowledge(prepared, EngineSystemDictionaryApplyStatus::failed_previous_kept,
                          "baseline");
    consumer->acknowledge(prepared, EngineSystemDictionaryApplyStatus::applied, "gen-1");
    release();
    ASSERT_TRUE(eventually([&] { return applied_says("gen-1", "gen-1", "applied"); }));
}

TEST_F(Consumer, AnEngineWithoutAGenerationHaltsTheConsumer) {
    select_generation("gen-1");
    const Prepared prepared = wait_pending("gen-1");
    consumer->acknowledge(prepared, EngineSystemDictionaryApplyStatus::engine_unavailable, "");
    std::this_thread::sleep_for(3 * kPeriod);
    select_generation("gen-2");
    // The lease is sampled after the halt and must still change: the consumer keeps its lease
    // alive while it stops offering and recording.
    const std::string lease = record("leases");
    ASSERT_TRUE(eventually([&] { return record("leases") != lease; }));
    std::this_thread::sleep_for(5 * kPeriod);
    EXPECT_FALSE(consumer->pending());
    EXPECT_TRUE(applied_says("gen-1", "baseline", "busy")) << "nothing more is recorded";
}

TEST_F(Consumer, AnOlderAnswerIsRecordedWhileTheNewerStaysPending) {
    select_generation("gen-1");
    const Prepared older = wait_pending("gen-1");
    select_generation("gen-2");
    const Prepared newer = wait_pending("gen-2");
    // The older offer is already marked out of date, yet its answer counts, because it tells which
    // generation the engine now runs.
    EXPECT_FALSE(older->current->load());
    const int wakes_before = wakes.load();
    consumer->acknowledge(older, EngineSystemDictionaryApplyStatus::applied, "gen-1");
    ASSERT_TRUE(eventually([&] { return applied_says("gen-1", "gen-1", "applied"); }));
    // The record is on disk a moment before the answer is retired.
    ASSERT_TRUE(eventually([&] { return consumer->pending() == newer; }));
    // A further wake is needed for the engine to come back for the newer offer.
    EXPECT_GT(wakes.load(), wakes_before);
}

TEST_F(Consumer, PinsOfTheRunningGenerationsSurviveUntilTheNewerIsRecorded) {
    select_generation("gen-1");
    Prepared first = wait_pending("gen-1");
    consumer->acknowledge(first, EngineSystemDictionaryApplyStatus::applied, "gen-1");
    ASSERT_TRUE(eventually([&] { return applied_says("gen-1", "gen-1", "applied"); }));
    first.reset();  // the engine keeps its files open, not our record

    select_generation("gen-2");
    Prepared second = wait_pending("gen-2");
    select_generation("gen-3");
    Prepared third = wait_pending("gen-3");
    // Drops the last reference the test has to gen-2. As long as someone holds an offer, its pins
    // have to stay.
    second.reset();
    // gen-2 was withdrawn and nobody holds it: collected. gen-1 runs: kept.
    ASSERT_TRUE(eventually([&] { return !fs::exists(pins() / "gen-2"); }));
    EXPECT_TRUE(fs::exists(pins() / "gen-1/pycore.lexon"));

    consumer->acknowledge(third, EngineSystemDictionaryApplyStatus::applied, "gen-3");
    // With this reference gone, the gen-3 pins can survive only because gen-3 is the running
    // generation.
    third.reset();
    ASSERT_TRUE(eventually([&] { return applied_says("gen-3", "gen-3", "applied"); }));
    ASSERT_TRUE(eventually([&] { return !fs::exists(pins() / "gen-1"); }));
    EXPECT_TRUE(fs::exists(pins() / "gen-3/pycom.lexon"));
}

TEST_F(Consumer, DestructionWithdrawsEveryOfferAndRemovesItsFiles) {
    select_generation("gen-1");
    const Prepared held = wait_pending("gen-1");
    ASSERT_TRUE(eventually([&] { return !record("leases").empty(); }));
    consumer.reset();
    // Read straight after the reset, while the worker may not have run the cleanup: holders are
    // told during destruction itself, and files go later.
    EXPECT_FALSE(held->consumer_alive->load());
    EXPECT_FALSE(held->usable());
    worker.reset();  // runs the final task
    EXPECT_TRUE(record("leases").empty());
    EXPECT_TRUE(record("applied").empty());
    EXPECT_FALSE(fs::exists(pins()));
    // Removing a pin takes away one hard link; the artifact in the store keeps its own.
    EXPECT_TRUE(
        fs::exists(root.path() / "system_dictionary/artifacts/core_common/gen-1/pycore.lexon"));
}

TEST_F(Consumer, AnEpochOfZerosStillPinsUnderItsOwnDirectory) {
    // Both are rebuilt, as the epoch is fixed when a consumer is constructed. A zero epoch must be
    // used as a directory name like any other.
    consumer.reset();
    worker.reset();
    worker = std::make_unique<NativeSerialWorker>();
    NativeSerialWorker* w = worker.get();
    consumer = std::make_unique<NativeDictionaryConsumer>(
        root.path(), "0-0", [w](std::function<void()> task) { return w->post(std::move(task)); },
        [w](std::chrono::milliseconds delay, std::function<void()> task) {
            return w->post_after(delay.count(), std::move(task));
        },
        [] {}, kPeriod);
    select_generation("gen-1");
    const Prepared prepared = wait_pending("gen-1");
    EXPECT_EQ(prepared->primary.file,
              root.path() / "system_dictionary/consumer_pins/0-0/gen-1/pycore.lexon");
}

}  // namespace
