/*
 * Checks the rules of a handwriting session and of the ranking of its candidates, without a
 * worker, model or window. Most tests are tables: a row brings a fresh session into some state,
 * takes one step and names the result and the state expected after it. The path covered runs from
 * begin through prepared, pen strokes, recognition and commit to the outcome, with failure, retry,
 * undo and reset beside it. The session key ties the steps together, since answers that arrive
 * later are accepted or ignored by comparing their key with the current one.
 */
#include "panels/handwriting/panel_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "panels/handwriting/tests/session_test_support.h"

namespace Tesselink::Linux::Handwriting {
namespace {

using Testing::candidates_of;
using Testing::draw_stroke;
using Testing::identity;
using Testing::ready_session;
using Testing::valid_model;

// Comparisons with NaN are false, so a check that only asks whether a value is too small or too
// large lets it through; the rows using it need an explicit test.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// One more increment would wrap to 0 and make a new key look older than the ones before it.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The function takes a whole text, so it must both decode strictly and find exactly one character:
// a valid character followed by another byte is not enough.
TEST(HandwritingShared, TellsSingleHanCharacters) {
    struct Case {
        const char* name;
        std::string text;
        bool han;
    };
    // Block ends are tested in pairs, the last code point inside and the first one outside, such
    // as U+9FFC and U+9FFD or U+4DBF and U+4DC0. Byte escapes are used where the text is malformed
    // UTF-8, which has to give false rather than be repaired.
    const Case cases[] = {
        {"U+3007 alone", "\u3007", true},
        {"中", "中", true},
        {"the letter a", "a", false},
        {"two Han characters", "中文", false},
        {"the empty string", "", false},
        {"the overlong solidus", "\xe0\x80\xaf", false},
        {"a surrogate in UTF-8", "\xed\xa0\x80", false},
        {"U+9FFC", "\xe9\xbf\xbc", true},
        {"U+9FFD", "\xe9\xbf\xbd", false},
        {"U+2A6DD", "\xf0\xaa\x9b\x9d", true},
        {"U+2A6DE", "\xf0\xaa\x9b\x9e", false},
        {"U+3400", "\xe3\x90\x80", true},
        {"U+4DBF", "\xe4\xb6\xbf", true},
        {"U+4DC0", "\xe4\xb7\x80", false},
        {"Han punctuation", "\u3002", false},
        {"U+3134A", "\xf0\xb1\x8d\x8a", true},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a lone continuation byte", "\x80", false},
        {"a cut sequence", "\xe4\xb8", false},
        {"a trailing byte", "中a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_single_han_character(c.text), c.han);
    }
}

// Covers the small helpers that the session relies on to tell targets, models and keys apart.
TEST(HandwritingShared, ChecksIdentitiesDigestsAndModels) {
    EXPECT_FALSE(has_identity(Identity{}));
    EXPECT_TRUE(has_identity(identity(1)));
    EXPECT_TRUE(same_identity(identity(3), identity(3)));
    EXPECT_FALSE(same_identity(identity(3), identity(4)));
    struct Case {
        const char* name;
        std::function<void(ModelInfo&)> change;
        bool valid;
    };
    // Each row alters one field of a good model. A digest needs exactly 64 lower-case hex digits,
    // so both 63 and 65 fail, and so does a single capital A.
    const Case cases[] = {
        {"valid", [](ModelInfo&) {}, true},
        {"an upper-case digest", [](ModelInfo& m) { m.model_digest[5] = 'A'; }, false},
        {"63 digits", [](ModelInfo& m) { m.vocabulary_digest.pop_back(); }, false},
        {"65 digits", [](ModelInfo& m) { m.model_digest += "0"; }, false},
        {"a non-hex digit", [](ModelInfo& m) { m.model_digest[0] = 'g'; }, false},
        {"no model id", [](ModelInfo& m) { m.model_id.clear(); }, false},
        {"no feature set", [](ModelInfo& m) { m.feature_set.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelInfo model = valid_model();
        c.change(model);
        EXPECT_EQ(model.is_valid(), c.valid);
        // Only the unaltered row is valid, so the same flag tells whether the model still equals
        // the good one.
        EXPECT_EQ(model == valid_model(), c.valid);
    }
    SessionKey a{identity(1), 1, identity(2), 3, 4, 5, valid_model()};
    SessionKey b = a;
    EXPECT_EQ(a, b);
    // The value 6 occurs nowhere in `a`, so the keys now differ in this field alone. Full equality
    // notices it, same_session does not, and not_older uses it to put `b` after `a`.
    b.request_revision = 6;
    EXPECT_NE(a, b);
    EXPECT_TRUE(same_session(a, b));
    EXPECT_TRUE(not_older(b, a));
    EXPECT_FALSE(not_older(a, b));
}

// A refused begin must leave no trace: the state stays idle and the session number is not used up.
TEST(PanelSession, BeginsOnlyWithAUsableTargetModelAndCanvas) {
    struct Case {
        const char* name;
        SessionTarget target;
        std::function<void(ModelInfo&)> model;
        float width;
        float height;
        bool begins;
    };
    const auto same = [](ModelInfo&) {};
    const Case cases[] = {
        {"a usable begin", {identity(7), 5, true}, same, 800, 600, true},
        {"a canvas of 8192", {identity(7), 5, true}, same, 8192, 8192, true},
        {"the stamp of the last session", {identity(7), 4, true}, same, 800, 600, false},
        {"an older stamp", {identity(7), 3, true}, same, 800, 600, false},
        {"width 0", {identity(7), 5, true}, same, 0, 600, false},
        {"width 8192.5", {identity(7), 5, true}, same, 8192.5F, 600, false},
        {"a NaN height", {identity(7), 5, true}, same, 800, kNaN, false},
        {"an invalid target", {identity(7), 5, false}, same, 800, 600, false},
        {"a target without identity", {Identity{}, 5, true}, same, 800, 600, false},
        {"an invalid model",
         {identity(7), 5, true},
         [](ModelInfo& m) { m.model_id.clear(); },
         800,
         600,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSession session(identity(1));
        // This first session sets the stamp to beat. The reset that follows returns to idle but
        // keeps that stamp, which is why the rows with stamp 4 and 3 are refused and those with 5
        // can begin.
        ASSERT_TRUE(session.begin({identity(7), 4, true}, valid_model(), 800, 600));
        session.reset();
        ModelInfo model = valid_model();
        c.model(model);
        EXPECT_EQ(session.begin(c.target, model, c.width, c.height), c.begins);
        EXPECT_EQ(session.state, c.begins ? SessionState::preparing : SessionState::idle);
        // The first begin took number 1. A successful second one takes 2, while a refused one
        // leaves 1 in the key even after the reset.
        EXPECT_EQ(session.key.session_number, c.begins ? 2U : 1U);
        if (c.begins) {
            EXPECT_EQ(session.key.target_stamp, c.target.stamp);
        }
    }
    // Without an identity of its own the session cannot make a usable key, so it refuses a target
    // that is otherwise good.
    PanelSession no_instance{Identity{}};
    EXPECT_FALSE(no_instance.begin({identity(7), 5, true}, valid_model(), 800, 600));
    // A session that is already open has to be reset first; a good target does not replace the
    // current one.
    PanelSession busy = ready_session();
    EXPECT_FALSE(busy.begin({identity(7), 9, true}, valid_model(), 800, 600));
}

// Limits shown by the rows: points within the canvas with its far edge included, times that do not
// go back, one pointer at a time, 64 strokes and 8192 points in total.
TEST(PanelSession, AcceptsPointsWithinTheLimits) {
    struct Case {
        const char* name;
        std::function<void(PanelSession&)> before;
        std::function<SessionStatus(PanelSession&)> step;
        SessionStatus status;
        SessionState state;
    };
    // Puts one stroke of the given length straight into the session, only its last point marked
    // pen_up, and sets the state a finished stroke leaves behind. The pen calls are bypassed, so
    // stroke_revision does not move.
    const auto fill = [](PanelSession& s, std::uint64_t points) {
        // Finished two-point strokes, then the rest in one stroke, all in one go.
        std::vector<StrokePoint> big;
        for (std::uint64_t i = 0; i < points; ++i) big.push_back({1, 1, 0, i + 1 == points});
        s.strokes.push_back(big);
        s.state = SessionState::recognizing;
    };
    const Case cases[] = {
        {"x = 800", [](auto&) {},
         [](auto& s) {
             return s.pen_down(1, {800, 1, 0, false});
         },
         SessionStatus::ok, SessionState::drawing},
        {"x = 800.5", [](auto&) {},
         [](auto& s) {
             // Half a unit past the edge is refused, not moved back onto the canvas, and no stroke
             // begins.
             return s.pen_down(1, {800.5F, 1, 0, false});
         },
         SessionStatus::invalid_point, SessionState::ready},
        {"a NaN y", [](auto&) {},
         [](auto& s) {
             return s.pen_down(1, {1, kNaN, 0, false});
         },
         SessionStatus::invalid_point, SessionState::ready},
        {"pen_up set on a point", [](auto&) {},
         [](auto& s) {
             // The session sets this mark itself when a stroke ends, so a caller's point that
             // already has it is refused.
             return s.pen_down(1, {1, 1, 0, true});
         },
         SessionStatus::invalid_point, SessionState::ready},
        {"t going back",
         [](auto& s) {
             (void)s.pen_down(1, {1, 1, 10, false});
         },
         [](auto& s) {
             // Time 9 after 10 is refused, but the stroke stays open and can go on with a later
             // point.
             return s.pen_move(1, {2, 1, 9, false});
         },
         SessionStatus::invalid_point, SessionState::drawing},
        {"a second pointer",
         [](auto& s) {
             (void)s.pen_down(1, {1, 1, 10, false});
         },
         [](auto& s) {
             // The stroke belongs to pointer 1 until it ends; a point from pointer 2 neither joins
             // nor ends it.
             return s.pen_move(2, {2, 1, 11, false});
         },
         SessionStatus::no_matching_stroke, SessionState::drawing},
        {"a second pen_down",
         [](auto& s) {
             (void)s.pen_down(1, {1, 1, 10, false});
         },
         [](auto& s) {
             return s.pen_down(2, {2, 1, 11, false});
         },
         SessionStatus::no_matching_stroke, SessionState::drawing},
        {"pen_move without a stroke", [](auto&) {},
         [](auto& s) {
             return s.pen_move(1, {2, 1, 11, false});
         },
         SessionStatus::no_matching_stroke, SessionState::ready},
        {"the 64th stroke",
         [](auto& s) {
             for (int i = 0; i < 63; ++i) draw_stroke(s, 2, static_cast<float>(i * 10));
         },
         [](auto& s) {
             // With 63 finished strokes this is number 64, the last one allowed.
             return s.pen_down(1, {1, 1, 1000, false});
         },
         SessionStatus::ok, SessionState::drawing},
        {"the 65th stroke",
         [](auto& s) {
             for (int i = 0; i < 64; ++i) draw_stroke(s, 2, static_cast<float>(i * 10));
         },
         [](auto& s) {
             return s.pen_down(1, {1, 1, 1000, false});
         },
         SessionStatus::too_many_strokes, SessionState::recognizing},
        {"pen_down at 8190 points", [fill](auto& s) { fill(s, 8190); },
         [](auto& s) {
             // A stroke needs room for at least two points, its first and one more: 8190 + 2 =
             // 8192 just fits.
             return s.pen_down(1, {1, 1, 1, false});
         },
         SessionStatus::ok, SessionState::drawing},
        {"pen_down at 8191 points", [fill](auto& s) { fill(s, 8191); },
         [](auto& s) {
             // The first point alone would fit, 8191 + 1 = 8192, but nothing could follow it, so
             // the stroke is refused at the start.
             return s.pen_down(1, {1, 1, 1, false});
         },
         SessionStatus::too_many_points, SessionState::recognizing},
        {"pen_move at 8192 points",
         [fill](auto& s) {
             // Fills the session to the brim through the pen calls: 8190 + 1 + 1 = 8192, with the
             // second stroke still open.
             fill(s, 8190);
             (void)s.pen_down(1, {1, 1, 1, false});
             (void)s.pen_move(1, {2, 1, 2, false});
         },
         [](auto& s) {
             // The point is refused but the stroke remains open, so the pen can still be lifted.
             return s.pen_move(1, {3, 1, 3, false});
         },
         SessionStatus::too_many_points, SessionState::drawing},
        {"pen_up at 8192 points drops its point",
         [fill](auto& s) {
             fill(s, 8190);
             (void)s.pen_down(1, {1, 1, 1, false});
             (void)s.pen_move(1, {2, 1, 2, false});
         },
         [](auto& s) {
             // Lifting the pen must end the stroke even when its point has no room; otherwise the
             // session would be stuck in drawing. The status still reports the lost point.
             return s.pen_up(1, {3, 1, 3, false});
         },
         SessionStatus::too_many_points, SessionState::recognizing},
        {"strokes while preparing", [](auto& s) { s.state = SessionState::preparing; },
         [](auto& s) {
             return s.pen_down(1, {1, 1, 1, false});
         },
         SessionStatus::not_accepting, SessionState::preparing},
        {"strokes while committing", [](auto& s) { s.state = SessionState::committing; },
         [](auto& s) {
             return s.pen_down(1, {1, 1, 1, false});
         },
         SessionStatus::not_accepting, SessionState::committing},
        {"a stroke revision at its maximum", [](auto& s) { s.key.stroke_revision = kMax; },
         [](auto& s) {
             // A new stroke needs a higher revision and there is none left. The session becomes
             // unavailable instead of wrapping round to a number already used.
             return s.pen_down(1, {1, 1, 1, false});
         },
         SessionStatus::exhausted, SessionState::unavailable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSession session = ready_session();
        c.before(session);
        // Both values are read after `before` has run, so the checks below measure the one step
        // alone.
        const auto revision = session.key.stroke_revision;
        const auto points = session.total_points();
        const SessionStatus status = c.step(session);
        EXPECT_EQ(status, c.status);
        // The status is returned and also kept in the session, and the two must agree.
        EXPECT_EQ(session.status, c.status);
        EXPECT_EQ(session.state, c.state);
        EXPECT_LE(session.total_points(), 8192U);
        if (c.status == SessionStatus::ok) {
            // The rows ending in ok are pen_down calls. Raising the revision as soon as the pen
            // touches makes the key of a recognition under way out of date.
            EXPECT_EQ(session.key.stroke_revision, revision + 1);
        } else if (c.status != SessionStatus::too_many_points || c.state == SessionState::drawing) {
            // A refused step leaves the points as they were, except that exhaustion leaves none.
            // The two rows that exceed the point limit and end in recognizing skip this check; the
            // bound of 8192 above still covers them.
            EXPECT_EQ(session.total_points(), c.status == SessionStatus::exhausted ? 0 : points);
        }
    }
}

// Looks at the stroke itself, where the table above checks only status, state and count.
TEST(PanelSession, PenUpAtTheLimitEndsTheStrokeWithoutItsPoint) {
    PanelSession session = ready_session();
    std::vector<StrokePoint> big(8190, StrokePoint{1, 1, 0, false});
    big.back().pen_up = true;
    session.strokes.push_back(big);
    session.state = SessionState::recognizing;
    ASSERT_EQ(session.pen_down(1, {1, 1, 1, false}), SessionStatus::ok);
    ASSERT_EQ(session.pen_move(1, {2, 1, 2, false}), SessionStatus::ok);
    EXPECT_EQ(session.pen_up(1, {3, 1, 3, false}), SessionStatus::too_many_points);
    ASSERT_EQ(session.strokes.size(), 2U);
    // The point at time 3 is gone, and the mark has moved to the last point that was accepted, the
    // one at time 2, so the stroke is still properly closed.
    EXPECT_EQ(session.strokes[1], (std::vector<StrokePoint>{{1, 1, 1, false}, {2, 1, 2, true}}));
    EXPECT_FALSE(session.pen_is_down);
}

// Rows are named "state, step". The result says whether the step took effect, and a step that
// returns false must leave the state alone.
TEST(PanelSession, FollowsTheTransitionTable) {
    const SessionKey* none = nullptr;
    (void)none;
    struct Case {
        const char* name;
        std::function<void(PanelSession&)> before;
        std::function<bool(PanelSession&)> step;
        bool result;
        SessionState state;
    };
    // A session that is ready goes to recognizing as soon as a stroke is finished.
    const auto recognizing = [](PanelSession& s) { draw_stroke(s, 5); };
    // Uses the current key after drawing, because a result under an older key would be ignored and
    // leave the session in recognizing.
    const auto with_candidates = [](PanelSession& s) {
        draw_stroke(s, 5);
        (void)s.apply_recognition(s.key, candidates_of({"中", "国"}));
    };
    // The text must be one of the candidates on offer, or start_commit refuses it and the rows
    // built on this would not reach committing.
    const auto committing = [with_candidates](PanelSession& s) {
        with_candidates(s);
        (void)s.start_commit(s.key, "中");
    };
    // Answers the current drawing. `retry` matters for a refusal: true brings the candidates back,
    // false ends in idle. `more` matters for a delivery: true makes the session ready again, false
    // ends in committed.
    const auto outcome = [](PanelSession& s, CommitResult result, bool retry, bool more) {
        return s.apply_commit_outcome(
            {{identity(9), 1, s.key, "中"}, static_cast<std::uint32_t>(result), retry, more});
    };
    const Case cases[] = {
        {"idle, begin", [](auto& s) { s.reset(); },
         [](auto& s) {
             return s.begin({identity(7), 5, true}, valid_model(), 800, 600);
         },
         true, SessionState::preparing},
        {"preparing, prepared", [](auto& s) { s.state = SessionState::preparing; },
         [](auto& s) { return s.apply_prepared(s.key, true); }, true, SessionState::ready},
        {"preparing with strokes, prepared",
         [](auto& s) {
             // Drawn before the state is set back, as pen_down is refused while preparing. Because
             // a stroke is waiting, being prepared leads to recognizing instead of ready.
             draw_stroke(s, 3);
             s.state = SessionState::preparing;
         },
         [](auto& s) { return s.apply_prepared(s.key, true); }, true, SessionState::recognizing},
        {"preparing, failed", [](auto& s) { s.state = SessionState::preparing; },
         [](auto& s) { return s.apply_prepared(s.key, false); }, true, SessionState::unavailable},
        {"preparing, another session prepared", [](auto& s) { s.state = SessionState::preparing; },
         [](auto& s) {
             SessionKey other = s.key;
             // An answer for another session must not make this one ready.
             ++other.session_number;
             return s.apply_prepared(other, true);
         },
         false, SessionState::preparing},
        {"preparing, prepared at another revision",
         [](auto& s) { s.state = SessionState::preparing; },
         [](auto& s) {
             SessionKey other = s.key;
             // Being prepared concerns the session, not the drawing, so a different stroke
             // revision is accepted here, unlike in apply_recognition.
             ++other.stroke_revision;
             return s.apply_prepared(other, true);
         },
         true, SessionState::ready},
        {"ready, pen_down", [](auto&) {},
         [](auto& s) {
             return s.pen_down(1, {1, 1, 1, false}) == SessionStatus::ok;
         },
         true, SessionState::drawing},
        {"candidates, pen_down", with_candidates,
         [](auto& s) {
             // Drawing on after a result withdraws the candidates, which the check after the table
             // confirms, as they no longer match the drawing.
             return s.pen_down(1, {1, 1, 100, false}) == SessionStatus::ok;
         },
         true, SessionState::drawing},
        {"drawing, pen_up",
         [](auto& s) {
             (void)s.pen_down(1, {1, 1, 1, false});
         },
         [](auto& s) {
             return s.pen_up(1, {2, 1, 2, false}) == SessionStatus::ok;
         },
         true, SessionState::recognizing},
        {"drawing, pen_cancel without strokes",
         [](auto& s) {
             (void)s.pen_down(1, {1, 1, 1, false});
         },
         [](auto& s) { return s.pen_cancel(1); }, true, SessionState::ready},
        {"drawing, pen_cancel by another pointer",
         [](auto& s) {
             (void)s.pen_down(1, {1, 1, 1, false});
         },
         [](auto& s) { return s.pen_cancel(2); }, false, SessionState::drawing},
        {"drawing, undo cancels only the current stroke",
         [](auto& s) {
             // One finished stroke and one open: undo drops only the open one, so one stroke is
             // left and recognition can go ahead.
             draw_stroke(s, 3);
             (void)s.pen_down(1, {1, 1, 100, false});
         },
         [](auto& s) { return s.undo_stroke() && s.strokes.size() == 1; }, true,
         SessionState::recognizing},
        {"recognizing, undo the last stroke", recognizing, [](auto& s) { return s.undo_stroke(); },
         true, SessionState::ready},
        {"ready, undo without strokes", [](auto&) {}, [](auto& s) { return s.undo_stroke(); },
         false, SessionState::ready},
        {"candidates, clear", with_candidates,
         [](auto& s) { return s.clear_strokes() && s.candidates.empty(); }, true,
         SessionState::ready},
        {"recognizing, recognised", recognizing,
         [](auto& s) { return s.apply_recognition(s.key, candidates_of({"中"})); }, true,
         SessionState::candidates},
        {"recognizing, nothing usable", recognizing,
         [](auto& s) { return s.apply_recognition(s.key, candidates_of({"ab"})); }, true,
         SessionState::no_candidates},
        {"recognizing, a result of the previous drawing",
         [](auto& s) {
             // Two strokes, then a result keyed one revision back. It belongs to an earlier
             // drawing, so it is dropped and the session goes on waiting.
             draw_stroke(s, 3);
             draw_stroke(s, 3, 100);
         },
         [](auto& s) {
             SessionKey older = s.key;
             --older.stroke_revision;
             return s.apply_recognition(older, candidates_of({"中"}));
         },
         false, SessionState::recognizing},
        {"drawing, a recognition",
         [](auto& s) {
             // Key and state both fit the result here, so only pen_is_down can cause the refusal.
             // The fields are set by hand to separate that rule from the check of the state.
             draw_stroke(s, 3);
             s.state = SessionState::recognizing;
             s.pen_is_down = true;
         },
         [](auto& s) { return s.apply_recognition(s.key, candidates_of({"中"})); }, false,
         SessionState::recognizing},
        {"recognizing, failed", recognizing,
         [](auto& s) {
             // With false, only this recognition failed and the session stays usable. The next row
             // passes true, for a missing model, which also clears `ready` and makes the session
             // unavailable.
             return s.apply_failure(s.key, false) && s.status == SessionStatus::recognition_failed;
         },
         true, SessionState::no_candidates},
        {"recognizing, model missing", recognizing,
         [](auto& s) { return s.apply_failure(s.key, true) && !s.ready; }, true,
         SessionState::unavailable},
        {"candidates, a failure", with_candidates,
         [](auto& s) { return s.apply_failure(s.key, false); }, false, SessionState::candidates},
        {"unavailable, retry", [](auto& s) { s.state = SessionState::unavailable; },
         [](auto& s) { return s.retry(); }, true, SessionState::preparing},
        {"unavailable and exhausted, retry",
         [](auto& s) {
             // Retry normally leads from unavailable back to preparing, but new preparation cannot
             // help once the counters are used up.
             s.state = SessionState::unavailable;
             s.exhausted = true;
         },
         [](auto& s) { return s.retry(); }, false, SessionState::unavailable},
        {"ready, retry", [](auto&) {}, [](auto& s) { return s.retry(); }, false,
         SessionState::ready},
        {"candidates, start_commit", with_candidates,
         [](auto& s) { return s.start_commit(s.key, "中"); }, true, SessionState::committing},
        {"candidates, start_commit of another text", with_candidates,
         [](auto& s) { return s.start_commit(s.key, "文"); }, false, SessionState::candidates},
        {"committing, unconfirmed", committing, [](auto& s) { return s.mark_unconfirmed(s.key); },
         true, SessionState::unconfirmed},
        {"committing, delivered, may continue", committing,
         [outcome](auto& s) { return outcome(s, CommitResult::delivered, true, true); }, true,
         SessionState::ready},
        {"committing, delivered, may not continue", committing,
         [outcome](auto& s) { return outcome(s, CommitResult::delivered, true, false); }, true,
         SessionState::committed},
        {"unconfirmed, delivered",
         [committing](auto& s) {
             committing(s);
             (void)s.mark_unconfirmed(s.key);
         },
         [outcome](auto& s) { return outcome(s, CommitResult::delivered, true, true); }, true,
         SessionState::ready},
        {"committing, refused, may retry", committing,
         [outcome](auto& s) { return outcome(s, CommitResult::refused, true, false); }, true,
         SessionState::candidates},
        {"committing, refused for good", committing,
         [outcome](auto& s) { return outcome(s, CommitResult::refused, false, false); }, true,
         SessionState::idle},
        {"committing, result 3", committing,
         [](auto& s) {
             // A number outside the known results is ignored, so the commit stays open for a
             // proper answer.
             return s.apply_commit_outcome({{identity(9), 1, s.key, "中"}, 3, true, true});
         },
         false, SessionState::committing},
        {"committing, an outcome for another drawing", committing,
         [](auto& s) {
             // The outcome has to name the drawing being committed; a key one revision further on
             // is not it.
             SessionKey other = s.key;
             ++other.stroke_revision;
             return s.apply_commit_outcome({{identity(9), 1, other, "中"}, 0, true, true});
         },
         false, SessionState::committing},
        {"committing, delivered with the revision at its maximum",
         [committing](auto& s) {
             // Clearing the canvas after a delivery needs a new revision. With none left the
             // session ends in committed and exhausted, although `more` is true. outcome() copies
             // the key after this change, so it still matches.
             committing(s);
             s.key.stroke_revision = kMax;
         },
         [outcome](auto& s) {
             return outcome(s, CommitResult::delivered, true, true) && s.exhausted;
         },
         true, SessionState::committed},
        {"any, reset", with_candidates,
         [](auto& s) {
             // Reset forgets the target along with the candidates, so later answers have no
             // session to fit.
             s.reset();
             return !has_identity(s.key.target_id) && s.candidates.empty();
         },
         true, SessionState::idle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row that begins again uses stamp 5, so the session made here needs a lower one.
        PanelSession session = ready_session(4);
        c.before(session);
        EXPECT_EQ(c.step(session), c.result);
        EXPECT_EQ(session.state, c.state);
        // Candidates only where a state offers them.
        const bool offers = session.state == SessionState::candidates ||
                            session.state == SessionState::committing ||
                            session.state == SessionState::unconfirmed;
        if (!offers) {
            EXPECT_TRUE(session.candidates.empty());
        }
        // The source says which drawing the candidates belong to, so one is set exactly when the
        // other is not empty.
        EXPECT_EQ(session.candidate_source.has_value(), !session.candidates.empty());
    }
}

// Here a failed begin does change the state: it goes to unavailable, not idle, because no later
// begin could get a number either.
TEST(PanelSession, ASessionCounterAtItsMaximumExhaustsTheSession) {
    PanelSession session(identity(1));
    session.session_counter = kMax;
    EXPECT_FALSE(session.begin({identity(7), 1, true}, valid_model(), 800, 600));
    EXPECT_TRUE(session.exhausted);
    EXPECT_EQ(session.state, SessionState::unavailable);
    EXPECT_EQ(session.status, SessionStatus::exhausted);
    // Reset does not bring back any numbers, so even a newer stamp is refused.
    session.reset();
    EXPECT_FALSE(session.begin({identity(7), 2, true}, valid_model(), 800, 600));
}

TEST(PanelSession, RequestsRecognitionOfFinishedStrokesOnly) {
    PanelSession session = ready_session();
    // No strokes, no request.
    EXPECT_FALSE(session.make_recognition_request());
    draw_stroke(session, 4);
    (void)session.pen_down(1, {1, 1, 100, false});
    EXPECT_FALSE(session.make_recognition_request()) << "not while drawing";
    (void)session.pen_up(1, {2, 1, 101, false});
    // Both strokes are finished by now, and the request covers the whole drawing, not just the
    // last stroke.
    const auto request = session.make_recognition_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->key, session.key);
    EXPECT_EQ(request->strokes, session.strokes);
    EXPECT_EQ(request->width, 800);
    EXPECT_EQ(request->height, 600);
    // The strokes are still there, so only the missing readiness stops the request.
    session.ready = false;
    EXPECT_FALSE(session.make_recognition_request());
}

TEST(CandidateRanking, RanksSingleHanCharactersBestFirst) {
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        // No value means the whole list was rejected for a bad score; an empty list means the
        // scores were fine but no text could be used.
        std::optional<std::vector<Candidate>> ranked;
    };
    std::vector<Candidate> twenty_five;
    for (int i = 0; i < 25; ++i) twenty_five.push_back({"中", static_cast<float>(-i)});
    // Index 21 is the 22nd entry, past the part that is examined, so its NaN does no harm. The
    // scores run 0, -1, -2 and so on, and the repeated texts shrink to two.
    twenty_five[21].score = kNaN;
    twenty_five[1].text = "国";
    std::vector<Candidate> fifteen;
    const char* texts[] = {"一", "二", "三", "四", "五", "六", "七", "八",
                           "九", "十", "百", "千", "万", "亿", "兆"};
    // The scores fall into three groups of five ties: 0 for the first five, -5 for the next and
    // -10 for the last. For example, i = 7 gives 2 - 7 = -5.
    for (int i = 0; i < 15; ++i) fifteen.push_back({texts[i], static_cast<float>(i % 5) - i});
    std::vector<Candidate> nan_on_dropped = candidates_of({"中", "ab"});
    // The text "ab" would be dropped anyway, yet its NaN rejects the list, so scores are checked
    // before texts are filtered.
    nan_on_dropped[1].score = kNaN;
    std::vector<Candidate> inf_at_twenty = twenty_five;
    // Takes the NaN away so that the infinity at index 19, the 20th entry, is the only bad score.
    inf_at_twenty[21].score = 0;
    inf_at_twenty[19].score = std::numeric_limits<float>::infinity();
    // A repeated character keeps its best score: 中 at -1 and -0.5 ranks at -0.5, ahead of 国.
    // Longer texts are split only when no single character was found, and each character inherits
    // its text's score. So 咖 stays at -1 from 刚咖 although 咖啡 offers it again at -3, and the letter
    // in a中 is skipped.
    const Case cases[] = {
        {"a NaN as 22nd", twenty_five, std::vector<Candidate>{{"中", 0}, {"国", -1}}},
        {"an infinity as 20th", inf_at_twenty, std::nullopt},
        {"a NaN on a dropped text", nan_on_dropped, std::nullopt},
        {"texts a, 中文, 中, 〇", candidates_of({"a", "中文", "中", "\u3007"}),
         std::vector<Candidate>{{"中", -3}, {"\u3007", -4}}},
        {"two 中",
         {{"中", -1.0F}, {"国", -0.75F}, {"中", -0.5F}},
         std::vector<Candidate>{{"中", -0.5F}, {"国", -0.75F}}},
        {"equal scores keep their order",
         {{"乙", -1}, {"甲", -1}, {"丙", -0.5F}},
         std::vector<Candidate>{{"丙", -0.5F}, {"乙", -1}, {"甲", -1}}},
        {"nothing usable", candidates_of({"a", "ab", ""}), std::vector<Candidate>{}},
        {"only several characters: theirs, by their text's score",
         {{"刚咖", -1.0F}, {"一壹", -0.5F}, {"a中", -2.0F}, {"咖啡", -3.0F}},
         std::vector<Candidate>{{"一", -0.5F},
                                {"壹", -0.5F},
                                {"刚", -1.0F},
                                {"咖", -1.0F},
                                {"中", -2.0F},
                                {"啡", -3.0F}}},
        {"several characters beside a single one: the single one only",
         {{"刚咖", -1.0F}, {"一", -4.0F}},
         std::vector<Candidate>{{"一", -4.0F}}},
        {"a malformed sequence among several characters",
         {{"\xe4\xb8中\xff", -1.0F}},
         std::vector<Candidate>{{"中", -1.0F}}},
        {"nothing at all", {}, std::vector<Candidate>{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rank_candidates(c.candidates), c.ranked);
    }
    const auto best_ten = rank_candidates(fifteen);
    ASSERT_TRUE(best_ten);
    // Fifteen usable characters are cut to ten, which leaves out the group scored -10.
    ASSERT_EQ(best_ten->size(), 10U);
    for (std::size_t i = 1; i < best_ten->size(); ++i) {
        EXPECT_GE((*best_ten)[i - 1].score, (*best_ten)[i].score);
    }
    // Five entries share the top score of 0, so the first place shows that ties keep the order of
    // the input.
    EXPECT_EQ(best_ten->front().text, "一");
}

// A result is taken once, and only under the exact key of the current request.
TEST(CandidateRanking, AppliesOnlyToTheDrawingItRecognised) {
    struct Case {
        const char* name;
        std::vector<Candidate> candidates;
        SessionState state;
        SessionStatus status;
        std::size_t shown;
    };
    std::vector<Candidate> unusable = candidates_of({"中"});
    unusable[0].score = kNaN;
    // Both lower rows end without candidates; the status tells a broken result from one in which
    // nothing was usable.
    const Case cases[] = {
        {"usable", candidates_of({"中", "国"}), SessionState::candidates, SessionStatus::ok, 2},
        {"unusable", unusable, SessionState::no_candidates, SessionStatus::result_unusable, 0},
        {"all dropped", candidates_of({"ab"}), SessionState::no_candidates, SessionStatus::ok, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanelSession session = ready_session();
        draw_stroke(session, 4);
        SessionKey other = session.key;
        // Even the same drawing asked for a second time has a different key. The refusal must
        // leave the session in recognizing, or the matching result below would fail too.
        ++other.request_revision;
        EXPECT_FALSE(session.apply_recognition(other, c.candidates)) << "another revision";
        EXPECT_TRUE(session.apply_recognition(session.key, c.candidates));
        EXPECT_EQ(session.state, c.state);
        EXPECT_EQ(session.status, c.status);
        EXPECT_EQ(session.candidates.size(), c.shown);
        EXPECT_EQ(session.candidate_source.has_value(), c.shown > 0);
        // The key still matches, but the state has moved on, so a late second answer cannot
        // replace what is shown.
        EXPECT_FALSE(session.apply_recognition(session.key, candidates_of({"文"})))
            << "no longer recognizing";
        EXPECT_EQ(session.candidates.size(), c.shown);
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Handwriting
