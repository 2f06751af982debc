/*
 * Checks how a commit ledger takes in requests, applies answers or a timeout to them, and
 * remembers them after the session has ended. A test opens a panel, clicks a candidate to get a
 * request, and hands that request back inside an answer. The ledger is built on the panel's
 * session, so its effect shows both in the session's state and in the ledger's pending, awaiting
 * and completed entries. The order counts: the session begins before the ledger binds to it, and
 * candidates must be on offer before a click can succeed.
 */
#include "panels/handwriting/commit_ledger.h"

#include <gtest/gtest.h>

#include <functional>

#include "panels/handwriting/tests/session_test_support.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::candidates_of;
using Testing::draw_stroke;
using Testing::identity;
using Testing::valid_model;

// An outcome carries its result as a plain number, so the tests can also pass values such as 3,
// which the ledger does not accept.
constexpr auto kDelivered = static_cast<std::uint32_t>(CommitResult::delivered);
constexpr auto kRefused = static_cast<std::uint32_t>(CommitResult::refused);
constexpr auto kUnconfirmed = static_cast<std::uint32_t>(CommitResult::unconfirmed);

// A panel's session and ledger; `open` begins session n with candidates 中 and 国.
struct Panel {
    // Declared before the ledger, which is built from it: members are initialised in the order of
    // declaration.
    PanelSession session{identity(1)};
    CommitLedger ledger{session};
    // Goes up with each open that gets past can_begin, so successive sessions do not share a
    // stamp.
    std::uint64_t stamp = 0;
    // First byte of the next request id. It moves on even when a click is refused and would wrap
    // after 255; the longest test makes 65 clicks.
    std::uint8_t next_request = 1;

    bool open() {
        // Asked first, so that a ledger without a free slot leaves the session and the stamp as
        // they were.
        if (!ledger.can_begin()) return false;
        if (!session.begin({identity(7), ++stamp, true}, valid_model(), 800, 600)) return false;
        // Must follow session.begin, because the ledger does not bind to an idle session.
        if (!ledger.begin_session()) return false;
        (void)session.apply_prepared(session.key, true);
        // The key holds the stroke revision, so the next line reads it afresh instead of using one
        // saved before the stroke.
        draw_stroke(session, 4);
        return session.apply_recognition(session.key, candidates_of({"中", "国"}));
    }

    // Gives nothing when the ledger refuses. The id is fresh and the key current, so a refusal
    // comes from the text or from the session's state.
    std::optional<CommitRequest> click(const char* text = "中", std::uint64_t now = 0) {
        Identity id = identity(0);
        id[0] = next_request++;
        return ledger.request_commit(id, session.key, text, now);
    }
};

// Takes the whole request and not just its id. No test here changes the two flags, so both default
// to true.
CommitOutcome answer(const CommitRequest& request, std::uint32_t result, bool retry = true,
                     bool more = true) {
    return {request, result, retry, more};
}

TEST(CommitLedger, AdmitsEachRequestOnce) {
    Panel panel;
    ASSERT_TRUE(panel.open());
    const auto request = panel.click();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request_serial, 1U);
    EXPECT_EQ(panel.session.state, SessionState::committing);
    EXPECT_TRUE(panel.ledger.timer_armed());
    CommitRequest other_text = *request;
    other_text.text = "国";
    // A new id with the next serial: neither a duplicate nor a conflict. The three malformed
    // requests below start from it, so each has one fault besides coming while a commit is
    // pending.
    CommitRequest next = *request;
    next.request_id[0] = 99;
    next.request_serial = 2;
    CommitRequest bad_text = next;
    bad_text.text = "ab";
    CommitRequest other_owner = next;
    other_owner.key.instance_id = identity(2);
    CommitRequest long_name = next;
    long_name.key.model.feature_set = std::string(129, 'f');
    struct Case {
        const char* name;
        CommitRequest request;
        AdmitResult result;
    };
    // The first commit stays pending through all the cases, so the last three also show that a
    // malformed request is reported as invalid before the ledger looks at whether it is busy.
    const Case cases[] = {
        {"the same request", *request, AdmitResult::duplicate},
        {"its id with another text", other_text, AdmitResult::conflict},
        {"a second while one is pending", next, AdmitResult::busy},
        {"a text of two letters", bad_text, AdmitResult::invalid},
        {"another owner", other_owner, AdmitResult::invalid},
        {"a 129-byte feature set", long_name, AdmitResult::invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panel.ledger.admit(c.request), c.result);
    }
    // Serial 1 again, once the first is answered: stale.
    ASSERT_TRUE(panel.ledger.apply_outcome(answer(*request, kRefused)));
    // The id is new, so the ledger cannot call it a duplicate; the serial of 1 alone gives it
    // away.
    CommitRequest again = *request;
    again.request_id[0] = 100;
    EXPECT_EQ(panel.ledger.admit(again), AdmitResult::stale_request);
}

TEST(CommitLedger, RefusesRequestsOfEndedSessions) {
    Panel panel;
    ASSERT_TRUE(panel.open());
    // Copied while the session is open, to build a request for it after the end. No commit is
    // pending, so end_session has no request to hand back.
    const SessionKey ended = panel.session.key;
    EXPECT_FALSE(panel.ledger.end_session());
    EXPECT_EQ(panel.session.state, SessionState::idle);
    EXPECT_EQ(panel.ledger.admit({identity(50), 1, ended, "中"}), AdmitResult::session_ended);
    ASSERT_TRUE(panel.open());
    // Serials count within a session, so the new one starts again at 1.
    EXPECT_EQ(panel.ledger.next_serial(), 1U);
}

TEST(CommitLedger, AnswersMoveEntriesOnce) {
    struct Case {
        const char* name;
        // Answers are given in turn, and `applied` holds the expected return value at the same
        // index; both lists need the same length.
        std::vector<std::uint32_t> answers;
        std::vector<bool> applied;
        SessionState state;
        bool pending;
    };
    // An unconfirmed commit stays pending, so a later "delivered" still settles it, while a second
    // "unconfirmed" changes nothing. Once delivered, the entry takes no further answer. An unknown
    // result leaves everything as it was.
    const Case cases[] = {
        {"delivered", {kDelivered}, {true}, SessionState::ready, false},
        {"refused", {kRefused}, {true}, SessionState::candidates, false},
        {"unconfirmed, then delivered",
         {kUnconfirmed, kDelivered},
         {true, true},
         SessionState::ready,
         false},
        {"unconfirmed twice",
         {kUnconfirmed, kUnconfirmed},
         {true, false},
         SessionState::unconfirmed,
         true},
        {"delivered twice", {kDelivered, kDelivered}, {true, false}, SessionState::ready, false},
        {"result 3", {3}, {false}, SessionState::committing, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel panel;
        ASSERT_TRUE(panel.open());
        const auto request = panel.click();
        ASSERT_TRUE(request);
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(panel.ledger.apply_outcome(answer(*request, c.answers[i])), c.applied[i]);
        }
        EXPECT_EQ(panel.session.state, c.state);
        EXPECT_EQ(panel.ledger.pending().has_value(), c.pending);
        // The one request is in exactly one place: still pending, or completed.
        EXPECT_EQ(panel.ledger.completed().size(), c.pending ? 0U : 1U);
    }
}

TEST(CommitLedger, ForgetsTheOldestOfSixtyFiveCompletions) {
    Panel panel;
    ASSERT_TRUE(panel.open());
    std::vector<CommitRequest> requests;
    // A refusal puts the session back to its candidates, so all 65 clicks fit in one session;
    // "delivered" would leave it ready, with nothing to click.
    for (int i = 0; i < 65; ++i) {
        const auto request = panel.click();
        ASSERT_TRUE(request);
        requests.push_back(*request);
        ASSERT_TRUE(panel.ledger.apply_outcome(answer(*request, kRefused)));
    }
    EXPECT_EQ(panel.ledger.completed().size(), 64U);
    // With 64 places, the 65th completion pushes out requests[0], and requests[1] becomes the
    // oldest one kept. An answer for the forgotten request then finds no entry.
    EXPECT_EQ(panel.ledger.find(requests[0].request_id), nullptr);
    EXPECT_NE(panel.ledger.find(requests[1].request_id), nullptr);
    EXPECT_FALSE(panel.ledger.record_outcome(answer(requests[0], kDelivered)));
}

TEST(CommitLedger, ClosingWithAPendingCommitLeavesItAwaiting) {
    Panel panel;
    ASSERT_TRUE(panel.open());
    const auto request = panel.click();
    ASSERT_TRUE(request);
    // Ending the session hands back the commit that was still pending, and its entry moves to the
    // awaiting list so that a late answer can find it.
    const auto former = panel.ledger.end_session();
    ASSERT_TRUE(former);
    EXPECT_TRUE(same_request(*former, *request));
    EXPECT_EQ(panel.ledger.awaiting().size(), 1U);
    EXPECT_FALSE(panel.ledger.timer_armed());
    // The answer is recorded, but no session waits for it.
    EXPECT_FALSE(panel.ledger.apply_outcome(answer(*request, kDelivered)));
    EXPECT_TRUE(panel.ledger.awaiting().empty());
    ASSERT_EQ(panel.ledger.completed().size(), 1U);
    EXPECT_EQ(panel.ledger.completed()[0].outcome->result, kDelivered);
}

TEST(CommitLedger, EightUnansweredClosesKeepThePanelShut) {
    Panel panel;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Each round leaves one more awaiting entry; the eighth open still works because only
        // seven slots are taken by then.
        ASSERT_TRUE(panel.open());
        ASSERT_TRUE(panel.click());
        (void)panel.ledger.end_session();
    }
    EXPECT_EQ(panel.ledger.awaiting().size(), 8U);
    EXPECT_FALSE(panel.ledger.can_begin());
    // Stops at can_begin, before the session is touched.
    EXPECT_FALSE(panel.open());
    // One answer frees a slot.
    ASSERT_TRUE(panel.ledger.record_outcome(answer(panel.ledger.awaiting()[0].request, kRefused)));
    EXPECT_TRUE(panel.ledger.can_begin());
}

TEST(CommitLedger, AnUnconfirmedAnswerFreesItsSlotWhenTheSessionEnds) {
    // The host answers a commit once: after "unconfirmed" nothing more comes, so
    // nine closes after such answers must not keep the panel shut.
    Panel panel;
    // Nine is one more than the eight slots, so if an unconfirmed answer kept its slot, the ninth
    // open would fail.
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(panel.open());
        const auto request = panel.click();
        ASSERT_TRUE(request);
        ASSERT_TRUE(panel.ledger.apply_outcome(answer(*request, kUnconfirmed)));
        // The commit is still pending here; ending the session is what turns it into a completed
        // entry, not an awaiting one.
        EXPECT_EQ(panel.session.state, SessionState::unconfirmed);
        (void)panel.ledger.end_session();
        EXPECT_TRUE(panel.ledger.awaiting().empty());
        // A late final answer is ignored: the entry already has its outcome.
        EXPECT_FALSE(panel.ledger.record_outcome(answer(*request, kDelivered)));
    }
    EXPECT_TRUE(panel.open());
    EXPECT_EQ(panel.ledger.completed().size(), 9U);
    // Still the first answer: the late "delivered" did not overwrite it.
    EXPECT_EQ(panel.ledger.completed()[0].outcome->result, kUnconfirmed);
}

TEST(CommitLedger, AnUnconfirmedAnswerCompletesAnAwaitingEntry) {
    Panel panel;
    ASSERT_TRUE(panel.open());
    const auto request = panel.click();
    ASSERT_TRUE(request);
    (void)panel.ledger.end_session();
    ASSERT_EQ(panel.ledger.awaiting().size(), 1U);
    // Without a session, "unconfirmed" is as final as any other answer: it completes the entry at
    // once, whereas during a session the commit would stay pending.
    EXPECT_TRUE(panel.ledger.record_outcome(answer(*request, kUnconfirmed)));
    EXPECT_TRUE(panel.ledger.awaiting().empty());
    EXPECT_FALSE(panel.ledger.record_outcome(answer(*request, kDelivered)));
}

TEST(CommitLedger, TheTimerMarksTheCommitUnconfirmedAfter4500Ms) {
    struct Case {
        std::uint64_t now;
        bool fires;
    };
    // The click comes at 1000, so 5499 is 4499 ms later and too early, and 5500 is exactly 4500 ms
    // and fires. At 999 the clock is behind the click: a bare unsigned subtraction would wrap to a
    // huge age and fire.
    const Case cases[] = {{1000 + 4499, false}, {1000 + 4500, true}, {999, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        Panel panel;
        ASSERT_TRUE(panel.open());
        ASSERT_TRUE(panel.click("国", 1000));
        EXPECT_EQ(panel.ledger.check_timer(c.now), c.fires);
        EXPECT_EQ(panel.session.state,
                  c.fires ? SessionState::unconfirmed : SessionState::committing);
        EXPECT_EQ(panel.ledger.timer_armed(), !c.fires);
        // The timeout does not drop the request: it stays pending in both cases, with the timer
        // disarmed once it has fired.
        EXPECT_TRUE(panel.ledger.pending());
    }
}

TEST(CommitLedger, BindsOnlyWellFormedSessions) {
    struct Case {
        const char* name;
        std::function<void(Panel&)> change;
        bool binds;
    };
    // Names of up to 128 bytes bind. The panel's own instance is identity(1), so identity(5)
    // belongs to another owner.
    const Case cases[] = {
        {"a usable session", [](Panel&) {}, true},
        {"a 128-byte feature set",
         [](Panel& p) { p.session.key.model.feature_set = std::string(128, 'f'); }, true},
        {"a 129-byte feature set",
         [](Panel& p) { p.session.key.model.feature_set = std::string(129, 'f'); }, false},
        {"a 129-byte model id",
         [](Panel& p) { p.session.key.model.model_id = std::string(129, 'm'); }, false},
        {"an idle session", [](Panel& p) { p.session.state = SessionState::idle; }, false},
        {"another instance", [](Panel& p) { p.session.key.instance_id = identity(5); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel panel;
        // Begun directly and not through open(), which would bind the ledger before the case could
        // make its change.
        ASSERT_TRUE(panel.session.begin({identity(7), 1, true}, valid_model(), 800, 600));
        c.change(panel);
        EXPECT_EQ(panel.ledger.begin_session(), c.binds);
        EXPECT_EQ(panel.ledger.binding().has_value(), c.binds);
        if (c.binds) {
            EXPECT_TRUE(panel.ledger.begin_session()) << "the same session again";
        }
    }
}

TEST(CommitLedger, ACommitNeedsAnOfferedCandidate) {
    Panel panel;
    ASSERT_TRUE(panel.open());
    EXPECT_FALSE(panel.click("文")) << "not a candidate";
    EXPECT_FALSE(panel.ledger.request_commit(Identity{}, panel.session.key, "中", 0)) << "no id";
    // The same session with an earlier stroke revision: candidates belong to one state of the
    // drawing, so this key no longer fits.
    SessionKey older = panel.session.key;
    --older.stroke_revision;
    EXPECT_FALSE(panel.ledger.request_commit(identity(60), older, "中", 0));
    // Succeeds, which shows that the three refusals above left the session at its candidates.
    // After it, 国 is refused although it was offered, because the state is now committing.
    ASSERT_TRUE(panel.click());
    EXPECT_FALSE(panel.click("国")) << "the session left the candidates";
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
