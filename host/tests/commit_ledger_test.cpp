/*
 * Checks the receiver's table of commit requests, which lets a text be inserted once however often
 * its request arrives. A request is first held as pending, the callback inserts the text, and the
 * completed entry is kept so that a resend gets its answer without a second insertion. A barrier
 * carrying the same request releases it. Most tests go through apply_commit; the last two drive
 * classify, complete and the acknowledgement calls step by step. The last applied revision
 * outlives its entry and starts again with a new host generation.
 */
#include "host/commit_ledger.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "host/tests/protocol_samples.h"

namespace Tesselink::Linux {
namespace {

using namespace Samples;

constexpr Id128 kOtherContext{0, 0x99};
constexpr Id128 kOtherGeneration{0, 0x77};

// The serial becomes the revision and also enters the commit and request ids, so a higher serial
// is a newer, distinct request. Equal arguments build an equal request, which lets a test release
// a held one without keeping it.
CommitRequest request_with(std::uint64_t serial, std::string text = "ni") {
    CommitRequest request = make_request(std::move(text), serial);
    request.commit_id = Id128{0xc0, serial};
    request.request_id = Id128{0xd0, serial};
    return request;
}

// Recomputes what the ledger charges for a held request: a fixed 32, the request line and the
// decoded text. For request_with(7) the line has 15 + 5 * 33 + 2 + 4 = 186 bytes and ni has 2, so
// the charge is 220.
std::uint64_t charge_of(const CommitRequest& request) {
    return 32 + format_commit_request(request).size() + request.text.size();
}

// A receiver that records every text its commit callback was given.
class CommitLedgerTest : public ::testing::Test {
protected:
    // The text is recorded only when the ledger runs the callback, so committed_ counts insertions
    // and not answers.
    std::int32_t apply(const CommitRequest& request, Id128 receiver = kContext) {
        return ledger_.apply_commit(request, receiver, [this](std::string_view text) {
            committed_.emplace_back(text);
            return true;
        });
    }

    CommitLedger ledger_;
    std::vector<std::string> committed_;
};

TEST_F(CommitLedgerTest, AppliesARequestOnceAndHoldsItUntilItsBarrier) {
    const CommitRequest request = request_with(7, "\xe4\xbd\xa0");
    EXPECT_EQ(apply(request), kCommitApplied);
    EXPECT_EQ(apply(request), kCommitApplied);  // a resend: answered, not applied again
    EXPECT_EQ(committed_, std::vector<std::string>{"\xe4\xbd\xa0"});

    ASSERT_EQ(ledger_.entries().size(), 1u);
    EXPECT_EQ(ledger_.entries()[0],
              (LedgerEntry{kContext, kComposition, kGeneration, request.commit_id, "\xe4\xbd\xa0",
                           0, true, false}));
    EXPECT_EQ(ledger_.lines(),
              (std::map<std::string, std::string>{
                  {format_hex128(request.commit_id), format_commit_request(request)}}));
    EXPECT_EQ(ledger_.bytes(), charge_of(request));
    EXPECT_EQ(ledger_.last_revision(), 7u);

    EXPECT_TRUE(ledger_.apply_barrier(request));
    EXPECT_TRUE(ledger_.entries().empty());
    EXPECT_TRUE(ledger_.lines().empty());
    EXPECT_EQ(ledger_.bytes(), 0u);
    EXPECT_FALSE(ledger_.apply_barrier(request));  // released already

    // Once released, the same request is stale: its revision is not above the last one.
    EXPECT_EQ(apply(request), kCommitRefused);
    EXPECT_EQ(committed_.size(), 1u);
}

TEST_F(CommitLedgerTest, RunsTheWholeExchangeThroughTheLines) {
    // Host: stage the request. Receiver: apply it and acknowledge. Host: close it with
    // the barrier built from the acknowledged line. Receiver: release it.
    for (const bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "plain");
        // The revision must rise from 10 to 11 because the ledger remembers the last one even
        // after the barrier. 11000 characters of three bytes are 33000 bytes, above the 32768 that
        // a plain request may hold.
        CommitRequest staged =
            request_with(large ? 11 : 10, large ? repeat("\xe4\xb8\xad", 11000) : "hao");
        staged.large = large;
        const std::string request_line = format_commit_request(staged);
        ASSERT_FALSE(request_line.empty());

        const auto received = parse_commit_request(wide(request_line));
        ASSERT_EQ(received, staged);
        EXPECT_EQ(apply(*received), kCommitApplied);
        EXPECT_EQ(committed_.back(), staged.text);
        EXPECT_FALSE(format_commit_ack(wide(request_line), true, true).empty());

        const auto barrier = parse_commit_barrier(format_commit_barrier(request_line));
        ASSERT_EQ(barrier, staged);
        EXPECT_TRUE(ledger_.apply_barrier(*barrier));
        EXPECT_EQ(ledger_.bytes(), 0u);
    }
    EXPECT_EQ(committed_.size(), 2u);
}

TEST_F(CommitLedgerTest, AFailedCommitIsForgottenAndMayBeSentAgain) {
    const CommitRequest request = request_with(7);
    int calls = 0;
    const auto refuse = [&](std::string_view) { return ++calls, false; };
    EXPECT_EQ(ledger_.apply_commit(request, kContext, refuse), kCommitRefused);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ledger_.entries().empty());
    EXPECT_TRUE(ledger_.lines().empty());
    EXPECT_EQ(ledger_.bytes(), 0u);
    // The revision must not move on a failure: at 7, the resend below would no longer be above the
    // last one and would be refused.
    EXPECT_EQ(ledger_.last_revision(), 0u);

    EXPECT_EQ(apply(request), kCommitApplied);
    EXPECT_EQ(committed_, std::vector<std::string>{"ni"});
}

TEST_F(CommitLedgerTest, ACommitThatThrowsIsReleasedSoAResendCanApplyIt) {
    const CommitRequest request = request_with(7);
    int calls = 0;
    // The return type is written out because a body that only throws would be deduced as void,
    // while the callback has to yield a bool.
    const auto crash = [&](std::string_view) -> bool {
        ++calls;
        throw std::runtime_error("insert failed");
    };
    // The exception does not leave apply_commit. The answer is busy instead of refused, and the
    // entry is gone, so a resend runs the callback afresh.
    EXPECT_EQ(ledger_.apply_commit(request, kContext, crash), kCommitBusy);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(ledger_.entries().empty());
    EXPECT_TRUE(ledger_.lines().empty());
    EXPECT_EQ(ledger_.bytes(), 0u);

    EXPECT_EQ(apply(request), kCommitApplied);
    EXPECT_EQ(committed_, std::vector<std::string>{"ni"});
    EXPECT_TRUE(ledger_.apply_barrier(request));
}

TEST_F(CommitLedgerTest, AResendWhileTheCommitRunsIsBusy) {
    const CommitRequest request = request_with(7);
    std::int32_t inner = -1;
    // The callback runs while its own entry is pending, so the inner call finds the request held
    // and answers busy without running a callback. committed_ stays empty because the outer
    // callback records nothing itself.
    const auto reenter = [&](std::string_view) {
        inner = apply(request);
        return true;
    };
    EXPECT_EQ(ledger_.apply_commit(request, kContext, reenter), kCommitApplied);
    EXPECT_EQ(inner, kCommitBusy);
    EXPECT_TRUE(committed_.empty());
}

TEST_F(CommitLedgerTest, AnOlderRequestNeverOvertakesANewerOne) {
    EXPECT_EQ(apply(request_with(7)), kCommitApplied);
    EXPECT_EQ(apply(request_with(6)), kCommitRefused);
    // Same revision, new commit id: a revision has to be strictly above the last applied one, so 7
    // after 7 fails just as 6 did.
    CommitRequest same_revision = request_with(7);
    same_revision.commit_id = Id128{0xe0, 1};
    EXPECT_EQ(apply(same_revision), kCommitRefused);
    EXPECT_EQ(apply(request_with(8)), kCommitApplied);
    EXPECT_EQ(committed_.size(), 2u);
    EXPECT_EQ(ledger_.last_revision(), 8u);
}

TEST_F(CommitLedgerTest, RefusesInvalidRequestsWithoutCallingBack) {
    struct Case {
        const char* name;
        void (*change)(CommitRequest&);
    };
    // Each row spoils one field of a valid request. Since a refusal leaves the ledger empty, no
    // row depends on an earlier one. The last row is a well-formed request that only names a
    // different context than the receiver's.
    const Case cases[] = {
        {"zero context id", [](CommitRequest& r) { r.context_id = {}; }},
        {"zero composition id", [](CommitRequest& r) { r.composition_id = {}; }},
        {"zero host generation", [](CommitRequest& r) { r.host_generation = {}; }},
        {"zero request id", [](CommitRequest& r) { r.request_id = {}; }},
        {"zero commit id", [](CommitRequest& r) { r.commit_id = {}; }},
        {"invalid revision", [](CommitRequest& r) { r.revision = {}; }},
        {"replace before 17", [](CommitRequest& r) { r.replace_before = 17; }},
        {"invalid text", [](CommitRequest& r) { r.text = "\xff"; }},
        {"short text marked large", [](CommitRequest& r) { r.large = true; }},
        {"another input context than the receiver's",
         [](CommitRequest& r) { r.context_id = kOtherContext; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitRequest request = request_with(7);
        c.change(request);
        EXPECT_EQ(apply(request), kCommitRefused);
    }
    EXPECT_TRUE(committed_.empty());
    EXPECT_TRUE(ledger_.entries().empty());
}

TEST_F(CommitLedgerTest, ANewHostGenerationForgetsEverythingHeld) {
    EXPECT_EQ(apply(request_with(7)), kCommitApplied);
    EXPECT_EQ(apply(request_with(8)), kCommitApplied);
    // Revision 1 would be too old after 8, but under another host generation the held requests are
    // dropped and the count starts again.
    CommitRequest restarted = request_with(1);
    restarted.host_generation = kOtherGeneration;
    EXPECT_EQ(apply(restarted), kCommitApplied);  // revisions restart with the binding
    EXPECT_EQ(ledger_.host_generation(), kOtherGeneration);
    ASSERT_EQ(ledger_.entries().size(), 1u);
    EXPECT_EQ(ledger_.entries()[0].commit_id, restarted.commit_id);
    EXPECT_EQ(ledger_.bytes(), charge_of(restarted));
    EXPECT_EQ(ledger_.last_revision(), 1u);
    EXPECT_FALSE(ledger_.apply_barrier(request_with(7)));  // the old binding's request
}

TEST_F(CommitLedgerTest, HoldsAtMost256RequestsPerBinding) {
    for (std::uint64_t serial = 1; serial <= CommitLedger::kCapacity; ++serial) {
        ASSERT_EQ(apply(request_with(serial)), kCommitApplied) << serial;
    }
    const CommitRequest extra = request_with(CommitLedger::kCapacity + 1);
    // The refusal leaves the last revision at 256, so the same request with 257 is accepted once a
    // barrier has made room. classify holds a new request when there is space; here it reports
    // full and adds nothing.
    EXPECT_EQ(apply(extra), kCommitRefused);
    EXPECT_EQ(ledger_.classify(extra).kind, LedgerKind::full);
    EXPECT_EQ(committed_.size(), CommitLedger::kCapacity);

    // A barrier makes room again.
    ASSERT_TRUE(ledger_.apply_barrier(request_with(1)));
    EXPECT_EQ(apply(extra), kCommitApplied);
}

TEST_F(CommitLedgerTest, RefusesARequestWhoseChargeWouldExceedTheByteLimit) {
    const std::string longest = repeat("\xe4\xb8\xad", 20000);
    std::uint64_t serial = 0;
    std::uint64_t held = 0;
    CommitRequest next;
    // Fills the table until the next request would pass the limit and leaves that one in next, not
    // yet applied. Each text has 60000 bytes, which are 80000 in Base64, so serial 1 is charged 32
    // + 80183 + 60000 = 140215.
    while (true) {
        next = request_with(++serial, longest);
        next.large = true;
        const std::uint64_t charge = charge_of(next);
        if (held + charge > CommitLedger::kMaxBytes) break;
        ASSERT_EQ(apply(next), kCommitApplied) << serial;
        held += charge;
    }
    // 256 of the longest plain requests fit; only large ones reach the byte limit first.
    ASSERT_LT(serial, CommitLedger::kCapacity);
    EXPECT_EQ(ledger_.bytes(), held);
    EXPECT_EQ(apply(next), kCommitRefused);

    // A small text still fits into what is left.
    const CommitRequest small = request_with(serial + 1, "a");
    ASSERT_LE(held + charge_of(small), CommitLedger::kMaxBytes);
    EXPECT_EQ(apply(small), kCommitApplied);
    EXPECT_EQ(ledger_.bytes(), held + charge_of(small));
}

TEST_F(CommitLedgerTest, BarriersReleaseOnlyTheExactCompletedRequest) {
    const CommitRequest request = request_with(7);
    EXPECT_FALSE(ledger_.apply_barrier(request));  // no table yet
    ASSERT_EQ(apply(request), kCommitApplied);
    struct Case {
        const char* name;
        void (*change)(CommitRequest&);
    };
    // Each row changes one field. All but the last keep the commit id, so finding the entry by its
    // id is not enough: the whole request has to match before it is released.
    const Case cases[] = {
        {"other request id",
         [](CommitRequest& r) {
             r.request_id = Id128{1, 1};
         }},
        {"other revision", [](CommitRequest& r) { r.revision = NativeRevision::from_value(8); }},
        {"other replace before", [](CommitRequest& r) { r.replace_before = 1; }},
        {"other text", [](CommitRequest& r) { r.text = "na"; }},
        {"other context", [](CommitRequest& r) { r.context_id = kOtherContext; }},
        {"other host generation", [](CommitRequest& r) { r.host_generation = kOtherGeneration; }},
        {"other commit id",
         [](CommitRequest& r) {
             r.commit_id = Id128{1, 2};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitRequest other = request;
        c.change(other);
        EXPECT_FALSE(ledger_.apply_barrier(other));
        EXPECT_EQ(ledger_.entries().size(), 1u);
        EXPECT_EQ(ledger_.bytes(), charge_of(request));
    }
    EXPECT_TRUE(ledger_.apply_barrier(request));
}

TEST_F(CommitLedgerTest, ABarrierForAPendingRequestReleasesNothing) {
    const CommitRequest request = request_with(7);
    // Starts as true so that false can only come from the barrier call in the callback, where the
    // entry is still pending. The entry completes afterwards and stays for a later barrier.
    bool released = true;
    const auto barrier_inside = [&](std::string_view) {
        released = ledger_.apply_barrier(request);
        return true;
    };
    EXPECT_EQ(ledger_.apply_commit(request, kContext, barrier_inside), kCommitApplied);
    EXPECT_FALSE(released);
    EXPECT_EQ(ledger_.entries().size(), 1u);
}

TEST_F(CommitLedgerTest, ClassifiesRequestsAgainstTheTable) {
    const CommitRequest request = request_with(7);
    // Before the first request there is no binding to compare with, and the answer is the same as
    // for a foreign context.
    EXPECT_EQ(ledger_.classify(request).kind, LedgerKind::other_context);  // no table
    ASSERT_EQ(apply(request), kCommitApplied);

    struct Case {
        const char* name;
        void (*change)(CommitRequest&);
        LedgerKind want;
    };
    // The order of the checks shows here: a malformed request is invalid even though its commit id
    // is held, and a held id with other content is conflicting. The context and generation rows
    // therefore use new ids. Unlike apply_commit, classify does not switch to a new host
    // generation.
    const Case cases[] = {
        {"the same, completed", [](CommitRequest&) {}, LedgerKind::completed},
        {"zero composition id", [](CommitRequest& r) { r.composition_id = {}; },
         LedgerKind::invalid},
        {"empty text", [](CommitRequest& r) { r.text.clear(); }, LedgerKind::invalid},
        {"text above 65536 bytes", [](CommitRequest& r) { r.text = std::string(65537, 'a'); },
         LedgerKind::invalid},
        {"same commit id, other text", [](CommitRequest& r) { r.text = "na"; },
         LedgerKind::conflicting},
        {"new, other context",
         [](CommitRequest& r) {
             r.commit_id = Id128{2, 2};
             r.context_id = kOtherContext;
         },
         LedgerKind::other_context},
        {"new, other host generation",
         [](CommitRequest& r) {
             r.commit_id = Id128{2, 3};
             r.host_generation = kOtherGeneration;
         },
         LedgerKind::other_generation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommitRequest other = request;
        c.change(other);
        EXPECT_EQ(ledger_.classify(other).kind, c.want);
        EXPECT_EQ(ledger_.entries().size(), 1u);
    }

    // The new id still has revision 7, so classify does not apply the rising-revision rule that
    // apply_commit keeps. The first call adds a pending entry and the second finds it.
    CommitRequest fresh = request;
    fresh.commit_id = Id128{2, 4};
    EXPECT_EQ(ledger_.classify(fresh).kind, LedgerKind::accepted);
    EXPECT_EQ(ledger_.classify(fresh).kind, LedgerKind::held);
    // Completing again with the same outcome succeeds, a different outcome is refused, and the
    // stored 5 comes back from the next classify.
    EXPECT_TRUE(ledger_.complete(fresh.commit_id, 5));
    EXPECT_TRUE(ledger_.complete(fresh.commit_id, 5));
    EXPECT_FALSE(ledger_.complete(fresh.commit_id, 0));
    const LedgerClassification done = ledger_.classify(fresh);
    EXPECT_EQ(done.kind, LedgerKind::completed);
    EXPECT_EQ(done.outcome, 5);
}

TEST_F(CommitLedgerTest, ForgetsOnlyCompletedAcknowledgedEntries) {
    const CommitRequest request = request_with(7);
    ASSERT_EQ(apply(request), kCommitApplied);
    // classify alone leaves this one pending, since no callback follows to complete it.
    CommitRequest pending = request_with(8);
    ASSERT_EQ(ledger_.classify(pending).kind, LedgerKind::accepted);

    // An entry goes through completed, acknowledged and forgotten in that order, and a step taken
    // too early returns false and changes nothing. drop_pending removes only an entry that has not
    // completed.
    EXPECT_FALSE(ledger_.mark_acknowledged(pending.commit_id));    // not completed
    EXPECT_FALSE(ledger_.forget_acknowledged(request.commit_id));  // not acknowledged
    ledger_.drop_pending(request.commit_id);                       // completed: stays
    EXPECT_EQ(ledger_.entries().size(), 2u);

    ledger_.drop_pending(pending.commit_id);
    EXPECT_EQ(ledger_.entries().size(), 1u);
    EXPECT_TRUE(ledger_.mark_acknowledged(request.commit_id));
    EXPECT_TRUE(ledger_.forget_acknowledged(request.commit_id));
    EXPECT_TRUE(ledger_.entries().empty());
    EXPECT_EQ(ledger_.bytes(), 0u);
    EXPECT_FALSE(ledger_.mark_acknowledged(Id128{9, 9}));
}

}  // namespace
}  // namespace Tesselink::Linux
