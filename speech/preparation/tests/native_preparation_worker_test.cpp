/*
 * Drives a NativePreparationWorker from the test's own thread, which plays the part of its owner.
 * Requests go in through submit_capture and submit_resolve, and their completions are posted to an
 * OwnerMailbox, where they wait until the test runs them. The fixture's callbacks store what
 * arrives in Answers and note whether it came on another thread. Because completions can be held
 * in the mailbox, a test can change the preferences, break the watch or destroy the worker in
 * between, and then see what still gets through the check made on the owner thread.
 */
#include "speech/preparation/native_preparation_worker.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "speech/preparation/tests/owner_mailbox.h"
#include "speech/preparation/tests/preparation_tree.h"

namespace Tesselink::Linux::Asr {
namespace {

using Testing::eventually;
using Testing::OwnerMailbox;
using Testing::PreparationTree;

using Snapshot = std::shared_ptr<const NativePreparationSnapshot>;

// What the owner saw of the worker: every answer, on which thread, and the notices.
struct Answers {
    std::vector<NativePreparationCapture> captures;
    std::vector<NativeResolvedPreparationResult> resolutions;
    std::vector<std::uint64_t> invalidations;
    // Stays set once a callback has run on a wrong thread, so one check at the end of a test
    // covers the callbacks before it.
    bool off_owner_thread = false;
};

// The callbacks hold a pointer to this fixture. Workers are locals of the tests, so they are gone
// before the mailbox, the tree and the answers that those callbacks use.
class PreparationWorker : public ::testing::Test {
protected:
    std::unique_ptr<NativePreparationWorker> make(bool notify = true,
                                                  NativePreparationWorker::Ports ports = {}) {
        // With notify false, box.invalidated stays empty, which is the worker's case without a
        // notice callback. Completions go through the same mailbox either way.
        NativePreparationMailbox box;
        box.post = mailbox.port();
        if (notify) {
            box.invalidated = [this](std::uint64_t generation) {
                check_thread();
                answers.invalidations.push_back(generation);
                // Records the worker's generation at the moment the notice runs, so that a test
                // can compare it with the number the notice carried.
                if (watched != nullptr) generation_seen.push_back(watched->generation());
            };
        }
        return std::make_unique<NativePreparationWorker>(tree.paths, tree.metadata, std::move(box),
                                                         std::move(ports));
    }
    void check_thread() {
        // Records the fault instead of asserting, which leaves it to the tests to check the flag
        // on their own thread.
        if (std::this_thread::get_id() != owner) answers.off_owner_thread = true;
    }
    std::function<void(NativePreparationCapture)> on_capture() {
        return [this](NativePreparationCapture capture) {
            check_thread();
            answers.captures.push_back(std::move(capture));
        };
    }
    std::function<void(NativeResolvedPreparationResult)> on_resolve() {
        return [this](NativeResolvedPreparationResult result) {
            check_thread();
            answers.resolutions.push_back(std::move(result));
        };
    }
    // One capture, answered on the owner thread.
    NativePreparationCapture capture(NativePreparationWorker& worker) {
        // Waits for the count to grow, not for a particular answer. With another capture still
        // pending, that earlier one would end the wait, so tests that queue several count them
        // directly.
        const std::size_t before = answers.captures.size();
        EXPECT_TRUE(worker.submit_capture(on_capture()));
        EXPECT_TRUE(mailbox.run_until([&] { return answers.captures.size() > before; }));
        // The EXPECT checks above do not leave the function, and back() on an empty vector is
        // undefined, hence the empty result when nothing arrived.
        return answers.captures.empty() ? NativePreparationCapture{} : answers.captures.back();
    }
    NativeResolvedPreparationResult resolve(NativePreparationWorker& worker,
                                            const Snapshot& snapshot,
                                            NativePreparationContext context = {}) {
        // Same scheme as capture(): remember the count, submit, then run the mailbox until one
        // more resolution is there.
        const std::size_t before = answers.resolutions.size();
        EXPECT_TRUE(worker.submit_resolve(snapshot, std::move(context), on_resolve()));
        EXPECT_TRUE(mailbox.run_until([&] { return answers.resolutions.size() > before; }));
        return answers.resolutions.empty() ? NativeResolvedPreparationResult{}
                                           : answers.resolutions.back();
    }

    PreparationTree tree;
    OwnerMailbox mailbox;
    // The worker whose generation a notice is compared with when it runs.
    NativePreparationWorker* watched = nullptr;
    std::vector<std::uint64_t> generation_seen;
    Answers answers;
    // Taken while the fixture is built, on the thread that then runs the test body and the
    // mailbox.
    const std::thread::id owner = std::this_thread::get_id();
};

TEST_F(PreparationWorker, CapturesPublishesAndResolvesOnTheOwnerThread) {
    auto worker = make();
    const NativePreparationCapture captured = capture(*worker);
    ASSERT_EQ(captured.error, "");
    ASSERT_NE(captured.snapshot, nullptr);
    EXPECT_EQ(captured.snapshot->generation, worker->generation());
    EXPECT_TRUE(worker->is_current(captured.snapshot));
    EXPECT_TRUE(worker->is_account_current(captured.snapshot));

    const NativeResolvedPreparationResult resolved = resolve(*worker, captured.snapshot);
    EXPECT_EQ(resolved.error, "");
    ASSERT_TRUE(resolved.resolved.has_value());
    // Compares pointers: the resolution must refer to the very snapshot it was asked for, not to
    // an equal copy.
    EXPECT_EQ(resolved.resolved->snapshot, captured.snapshot);
    EXPECT_EQ(resolved.resolved->dialect, u"putonghua");
    EXPECT_FALSE(answers.off_owner_thread);
    EXPECT_TRUE(answers.invalidations.empty());
}

TEST_F(PreparationWorker, ABadSemanticContextFailsTheResolution) {
    auto worker = make();
    const Snapshot snapshot = capture(*worker).snapshot;
    ASSERT_NE(snapshot, nullptr);
    NativePreparationContext context;
    // An array where an object is required. The failure has to come back as an error in the
    // answer, with no resolved values.
    context.semantic_context = nlohmann::json::array({1, 2});
    const NativeResolvedPreparationResult result = resolve(*worker, snapshot, context);
    EXPECT_FALSE(result.resolved.has_value());
    EXPECT_EQ(result.error, kValuesUnavailable);
}

TEST_F(PreparationWorker, RefusesEmptyRequests) {
    auto worker = make();
    const Snapshot snapshot = capture(*worker).snapshot;
    ASSERT_NE(snapshot, nullptr);
    EXPECT_FALSE(worker->submit_capture(nullptr));
    EXPECT_FALSE(worker->submit_resolve(nullptr, {}, on_resolve()));
    EXPECT_FALSE(worker->submit_resolve(snapshot, {}, nullptr));
    EXPECT_FALSE(worker->is_current(nullptr));
    EXPECT_FALSE(worker->is_account_current(nullptr));
    // Nothing was queued: all eight slots are free.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(worker->submit_capture(on_capture())) << i;
    // Nine is the capture made at the start plus the eight just accepted.
    EXPECT_TRUE(mailbox.run_until([&] { return answers.captures.size() == 9; }));
}

// Captures and resolutions share eight slots. A slot is taken on submission and given back only
// when the completion has run on the owner thread, not when the worker has finished the job.
TEST_F(PreparationWorker, ANinthRequestIsRefusedUntilACompletionRuns) {
    auto worker = make();
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(worker->submit_capture(on_capture())) << i;
    bool ninth_called = false;
    auto held = std::make_shared<int>(0);
    // After the move below, the callback owns the only strong reference, so this weak pointer
    // expires exactly when the callback is destroyed.
    const std::weak_ptr<int> ninth_alive = held;
    EXPECT_FALSE(worker->submit_capture([&ninth_called, held = std::move(held)](
                                            NativePreparationCapture) { ninth_called = true; }));
    // The refused callback is gone, never called.
    EXPECT_TRUE(ninth_alive.expired());
    // A default snapshot is enough here: it is not null, so it is the lack of a slot that refuses
    // the request.
    EXPECT_FALSE(
        worker->submit_resolve(std::make_shared<NativePreparationSnapshot>(), {}, on_resolve()));

    // Posted but not yet run completions still hold their slots.
    ASSERT_TRUE(mailbox.wait_queued(8));
    EXPECT_FALSE(worker->submit_capture(on_capture()));
    // Running one completion frees one slot: the next request is accepted and the one after it is
    // refused again.
    ASSERT_TRUE(mailbox.run_one());
    EXPECT_EQ(answers.captures.size(), 1u);
    EXPECT_TRUE(worker->submit_capture(on_capture()));
    EXPECT_FALSE(worker->submit_capture(on_capture()));
    // The eight first requests and the one accepted later make nine.
    EXPECT_TRUE(mailbox.run_until([&] { return answers.captures.size() == 9; }));
    for (const NativePreparationCapture& captured : answers.captures) EXPECT_EQ(captured.error, "");
    EXPECT_FALSE(ninth_called);
}

TEST_F(PreparationWorker, ARefusedCompletionStillFreesItsSlot) {
    auto worker = make();
    // From here on the mailbox turns posts away, so these eight completions can never run on the
    // owner thread and their slots must be freed another way.
    mailbox.refuse(true);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(worker->submit_capture(on_capture())) << i;
    // Refusal may be lifted only after all eight posts were tried; otherwise a late one would be
    // accepted and add an answer to the count below.
    ASSERT_TRUE(mailbox.wait_attempts(8));
    mailbox.refuse(false);
    // Each slot frees just after its refused post; a refused request costs nothing.
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(eventually([&] { return worker->submit_capture(on_capture()); })) << i;
    // The eight new requests hold every slot again, since the test has not run the mailbox yet.
    EXPECT_FALSE(worker->submit_capture(on_capture()));
    // Eight and not sixteen: answers whose post was refused are lost, not delivered later.
    EXPECT_TRUE(mailbox.run_until([&] { return answers.captures.size() == 8; }));
}

TEST_F(PreparationWorker, AChangeRetiresThePublishedSnapshot) {
    auto worker = make();
    const Snapshot first = capture(*worker).snapshot;
    ASSERT_NE(first, nullptr);
    const std::uint64_t generation = worker->generation();

    // A second capture's completion is on its way when the preferences change.
    ASSERT_TRUE(worker->submit_capture(on_capture()));
    // Resolves the published snapshot while it is still current, so that both kinds of completion
    // are caught in the mailbox by the change.
    ASSERT_TRUE(worker->submit_resolve(first, {}, on_resolve()));
    // Both must be queued before the file is written. They then carry results made under the old
    // generation, and only the check on the owner thread can reject them.
    ASSERT_TRUE(mailbox.wait_queued(2));
    tree.write_preferences("[Speech]\nPunctuationMode=1\n");
    ASSERT_TRUE(eventually([&] { return worker->generation() != generation; }));
    EXPECT_FALSE(worker->is_current(first));
    // A change of preferences moves the generation but leaves the account alone, so the snapshot
    // stays current for the account.
    EXPECT_TRUE(worker->is_account_current(first));

    // The resolution was submitted after the capture, so once it has arrived both answers are in;
    // the next line confirms it.
    ASSERT_TRUE(mailbox.run_until([&] { return answers.resolutions.size() == 1; }));
    ASSERT_EQ(answers.captures.size(), 2u);
    EXPECT_EQ(answers.captures[1].snapshot, nullptr);
    EXPECT_EQ(answers.captures[1].error, kChangedBeforePublication);
    EXPECT_FALSE(answers.resolutions[0].resolved.has_value());
    EXPECT_EQ(answers.resolutions[0].error, kChangedBeforePublication);

    // Asked for now, it is refused on the worker and again on the owner thread, whose
    // check has the last word.
    EXPECT_EQ(resolve(*worker, first).error, kChangedBeforePublication);
    // The worker's own check retires a snapshot that would pass the owner's.
    auto stale = std::make_shared<NativePreparationSnapshot>(*first);
    stale->generation = worker->generation();
    EXPECT_EQ(resolve(*worker, stale).error, kSourcesRetired);
    // A fresh capture is current again.
    const Snapshot fresh = capture(*worker).snapshot;
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(worker->is_current(fresh));
    EXPECT_FALSE(answers.off_owner_thread);
}

TEST_F(PreparationWorker, SeveralChangesGiveOneNoticeWithTheLatestGeneration) {
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "with a notice callback" : "without one");
        // Each round has its own worker but shares the fixture, so the answers are cleared to let
        // the counts start from zero.
        answers = {};
        auto worker = make(notify);
        ASSERT_NE(capture(*worker).snapshot, nullptr);
        const std::uint64_t start = worker->generation();
        tree.write_preferences(notify ? "[Speech]\nPunctuationMode=1\n"
                                      : "[Speech]\nPunctuationMode=4\n");
        // Waits for the first change to be noticed before the second is written, so that the two
        // cannot be taken for a single one.
        ASSERT_TRUE(eventually([&] { return worker->generation() > start; }));
        const std::uint64_t middle = worker->generation();
        tree.write_preferences("[Speech]\nPunctuationMode=3\n");
        ASSERT_TRUE(eventually([&] { return worker->generation() > middle; }));
        // A capture behind the changes: the worker handled both before its batch, and
        // the owner has run nothing since the first capture.
        ASSERT_TRUE(worker->submit_capture(on_capture()));
        // One capture completion, plus one notice for both changes together when there is a
        // callback for it.
        const std::size_t expected = notify ? 2 : 1;
        ASSERT_TRUE(mailbox.wait_queued(expected));
        // Checked for equality as well, so that a second notice in the queue is not overlooked.
        EXPECT_EQ(mailbox.queued(), expected);
        generation_seen.clear();
        watched = worker.get();
        mailbox.drain();
        watched = nullptr;
        EXPECT_EQ(answers.captures.size(), 2u);
        if (notify) {
            ASSERT_EQ(answers.invalidations.size(), 1u);
            // A number above middle can only belong to the second change, so the waiting notice
            // was brought up to date and not left at the first.
            EXPECT_GT(answers.invalidations[0], middle);
            // The number handed to the callback equals worker->generation() read inside that
            // callback.
            EXPECT_EQ(std::vector<std::uint64_t>{answers.invalidations[0]}, generation_seen);
        } else {
            EXPECT_TRUE(answers.invalidations.empty());
        }
    }
}

TEST_F(PreparationWorker, AWatchFailureRetiresTheSourcesForGood) {
    // Written by the test and read inside the poll port, hence atomic. The port shares ownership,
    // so the flag lives as long as the port does.
    auto hangup = std::make_shared<std::atomic<bool>>(false);
    NativePreparationWorker::Ports ports;
    ports.poll = [hangup](pollfd* entries, nfds_t count, int timeout) {
        int ready = ::poll(entries, count, timeout);
        // The flag is read after the real poll returns. A failed poll passes through unchanged,
        // and a negative descriptor is skipped, as poll itself ignores those.
        if (ready >= 0 && hangup->load() && count > 1 && entries[1].fd >= 0) {
            // poll returns the number of entries with events, so an entry that had none must be
            // added: a timeout with 0 ready becomes 1.
            if (entries[1].revents == 0) ++ready;
            entries[1].revents |= POLLHUP;
        }
        return ready;
    };
    auto worker = make(true, std::move(ports));
    const Snapshot snapshot = capture(*worker).snapshot;
    ASSERT_NE(snapshot, nullptr);
    const std::uint64_t generation = worker->generation();
    const std::uint64_t epoch = worker->account_epoch();

    hangup->store(true);
    // The second round shows that the failure lasts and is counted once: generation and account
    // epoch stay one above their old values.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const NativePreparationCapture failed = capture(*worker);
        EXPECT_EQ(failed.snapshot, nullptr);
        EXPECT_EQ(failed.error, kSourceUnavailable);
        // A snapshot the owner's publication check would let through, so that the
        // worker's answer shows.
        auto published = std::make_shared<NativePreparationSnapshot>(*snapshot);
        published->generation = worker->generation();
        EXPECT_EQ(resolve(*worker, published).error, kSourcesRetired);
        // The original still carries the old generation, so the owner's check replaces the
        // worker's answer, as it does after a change of preferences.
        EXPECT_EQ(resolve(*worker, snapshot).error, kChangedBeforePublication);
        EXPECT_EQ(worker->generation(), generation + 1);
        EXPECT_EQ(worker->account_epoch(), epoch + 1);
    }
    EXPECT_FALSE(worker->is_current(snapshot));
    // Unlike a change of preferences, a lost watch also ends the snapshot's standing for the
    // account.
    EXPECT_FALSE(worker->is_account_current(snapshot));
    mailbox.drain();
    EXPECT_EQ(answers.invalidations, std::vector<std::uint64_t>{generation + 1});
}

TEST_F(PreparationWorker, DestructionAnswersNothingMore) {
    auto worker = make();
    const Snapshot snapshot = capture(*worker).snapshot;
    ASSERT_NE(snapshot, nullptr);
    // Four captures and four resolutions take all eight slots, so the worker is destroyed with its
    // queue as full as it can be.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(worker->submit_capture(on_capture()));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(worker->submit_resolve(snapshot, {}, on_resolve()));
    worker.reset();
    // Whatever was posted before the stop finds the worker gone.
    mailbox.drain();
    // The one capture is the one made before the loops; none of the eight requests gets an answer.
    EXPECT_EQ(answers.captures.size(), 1u);
    EXPECT_TRUE(answers.resolutions.empty());
    EXPECT_TRUE(answers.invalidations.empty());
}

TEST_F(PreparationWorker, AStartUpFailureLeavesBothCountersAtOne) {
    // Has to be set before make(), which hands tree.paths to the worker. The relative directory is
    // what makes the start-up fail.
    tree.paths.hotword_cache_directory = "relative/hotwords";
    auto worker = make();
    // Polls for the value, since the worker may still be starting when the constructor returns.
    ASSERT_TRUE(eventually([&] { return worker->generation() == 1; }));
    const NativePreparationCapture failed = capture(*worker);
    EXPECT_EQ(failed.snapshot, nullptr);
    EXPECT_EQ(failed.error, kSourceUnavailable);
    // Nothing was ever published, so the owner's check answers for any snapshot.
    auto stranger = std::make_shared<NativePreparationSnapshot>();
    // Gives the snapshot the worker's own generation, so a difference in numbers cannot be the
    // reason for the refusal.
    stranger->generation = 1;
    EXPECT_EQ(resolve(*worker, stranger).error, kChangedBeforePublication);
    EXPECT_EQ(worker->generation(), 1u);
    EXPECT_EQ(worker->account_epoch(), 1u);
}

TEST_F(PreparationWorker, ConstructionNeedsMetadataAndAMailbox) {
    struct Case {
        const char* name;
        bool metadata;
        bool post;
    };
    // Each case leaves out one requirement and meets the other; both must give the same message.
    const Case cases[] = {{"no metadata", false, true}, {"no post", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreparationMailbox box;
        if (c.post) box.post = mailbox.port();
        try {
            NativePreparationWorker worker(tree.paths, c.metadata ? tree.metadata : nullptr,
                                           std::move(box));
            // Reports the failure without leaving the loop, so the second case still runs.
            ADD_FAILURE() << "constructed";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), kMailboxRequired);
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
