/*
 * Drives InteractionCore through a TestOwner that plays its surroundings: requests, events,
 * traces, copies and timers are recorded as the core issues them, and the tests compare the
 * records with the expected order. Answers come back inside the call by default, so a few calls
 * can take a round from start to close; with Answer::later a test releases them one at a time.
 * Time belongs to the owner too: a timer runs when the test fires it, and the clock is a plain
 * field. A round normally goes through begin, updates, end, finish and close, with cancel as the
 * other way out.
 */
#include "speech/interaction/interaction_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/interaction/interaction_texts.h"
#include "speech/tests/interaction_test_owner.h"

namespace Tesselink::Asr {
namespace {

using Testing::Kind;
using Testing::ok_result;
using Testing::TestOwner;
using Testing::u16;
using Event = InteractionEvent;
using Kinds = std::vector<Kind>;
using Events = std::vector<Event>;

// ---- The round: identifiers, start, events, timers ----

TEST(InteractionCore, NamesRoundsFromOneProcessWideCounter) {
    // Two cores live at once: with a counter in each, both rounds would get the same number.
    TestOwner first;
    TestOwner second;
    ASSERT_TRUE(first.core->start(0));
    ASSERT_TRUE(second.core->start(0));
    const std::string a = Storage::encode_utf8(first.core->round_id());
    const std::string b = Storage::encode_utf8(second.core->round_id());
    ASSERT_TRUE(a.starts_with("speech-"));
    ASSERT_TRUE(b.starts_with("speech-"));
    // The digits after the seven characters of "speech-" are compared as numbers, since 10 sorts
    // before 9 as text. The step is exactly one because no other round starts in between.
    EXPECT_EQ(std::stoull(b.substr(7)), std::stoull(a.substr(7)) + 1);
    EXPECT_EQ(first.requests.front().session, first.core->round_id());
}

// A second start must leave the running round as it was: it returns false, adds a trace entry,
// sends no request and keeps the identifier.
TEST(InteractionCore, StartWhileActiveIsIgnored) {
    TestOwner owner;
    ASSERT_TRUE(owner.core->start(0));
    const auto id = owner.core->round_id();
    const auto requests = owner.requests.size();
    EXPECT_FALSE(owner.core->start(0));
    EXPECT_EQ(owner.trace_names().back(), "start_ignored");
    EXPECT_EQ(owner.core->round_id(), id);
    EXPECT_EQ(owner.requests.size(), requests);
}

TEST(InteractionCore, AHandlerCancellingInsideActivityStopsTheStart) {
    TestOwner owner;
    // Handlers may call back into the core. The check for active() lets this one act on the
    // start's activity event and not on the activity event that cancel sends in turn, when the
    // round is already over.
    owner.also = [&](Event event) {
        if (event == Event::activity && owner.core->active()) owner.core->cancel();
    };
    EXPECT_FALSE(owner.core->start(0));
    // Only the cancel of the abandoned round went out; no begin.
    EXPECT_EQ(owner.kinds(), Kinds{Kind::cancel});
    EXPECT_FALSE(owner.core->active());
}

TEST(InteractionCore, ClampsTheFinalResultTimeout) {
    struct Case {
        const char* name;
        void (InteractionCore::*call)(int);
        int ms;
        // The delay expected on the final-result timer; empty means that the timer must not be
        // armed.
        std::optional<int> armed;
    };
    // Two seconds are added after clamping: 1000 gives 3000, -5 counts as 0 and gives 2000, and
    // 40000 counts as 30000 and gives 32000. Extending has a lower ceiling, so 20000 arms 12000.
    const Case cases[] = {
        {"restart -5", &InteractionCore::restart_timeout, -5, 2000},
        {"restart 40000", &InteractionCore::restart_timeout, 40000, 32000},
        {"restart 1000", &InteractionCore::restart_timeout, 1000, 3000},
        {"extend 20000", &InteractionCore::extend_timeout, 20000, 12000},
        {"set 0 disarms", &InteractionCore::set_timeout, 0, std::nullopt},
        {"set 40000", &InteractionCore::set_timeout, 40000, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestOwner owner;
        ASSERT_TRUE(owner.core->start(0));
        // Arms the timer first, so that disarming has something to remove and extending has
        // something to extend.
        owner.core->restart_timeout(5000);
        ((*owner.core).*c.call)(c.ms);
        EXPECT_EQ(owner.armed(InteractionTimer::final_result), c.armed);
    }
}

TEST(InteractionCore, LateTimerActionsDoNothing) {
    TestOwner owner;
    ASSERT_TRUE(owner.core->start(0));
    owner.core->restart_timeout(1000);
    // The actions are copied out because an event loop may still deliver a timeout that was queued
    // before its timer was re-armed or stopped. The core has to recognise such a call and ignore
    // it.
    auto stale_final = owner.timers.at(InteractionTimer::final_result).action;
    auto stale_heartbeat = owner.timers.at(InteractionTimer::heartbeat).action;
    owner.core->restart_timeout(2000);  // re-armed: the first action is void
    stale_final();
    EXPECT_TRUE(owner.core->active());
    EXPECT_FALSE(owner.core->completed());
    owner.core->cancel();
    const auto sent = owner.requests.size();
    // The round is cancelled by now, so a heartbeat sent from here would speak for a round the
    // editor has already dropped.
    stale_heartbeat();
    EXPECT_EQ(owner.requests.size(), sent);
}

TEST(InteractionCore, AnUnchangedUpdateEmitsNothing) {
    TestOwner owner;
    ASSERT_TRUE(owner.core->start(0));
    owner.core->update(u"你好", 5, false);  // confirmed length clamped to 2
    const auto events = owner.events.size();
    const auto sent = owner.requests.size();
    struct Case {
        const char* name;
        std::u16string text;
        int confirmed;
        bool defer;
    };
    // Updates are compared after clamping: the text has 2 units, so a confirmed length of 9
    // becomes 2 and equals what was sent before.
    const Case unchanged[] = {
        {"same", u"你好", 2, false},
        {"clamped to the same", u"你好", 9, false},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.name);
        owner.core->update(c.text, c.confirmed, c.defer);
        EXPECT_EQ(owner.events.size(), events);
        EXPECT_EQ(owner.requests.size(), sent);
    }
    EXPECT_EQ(owner.requests.back().confirmed_length, 2);
    // The text is the same, but the confirmed length falls from 2 to 1; that alone is a change and
    // must be sent.
    owner.core->update(u"你好", 1, false);
    EXPECT_EQ(owner.requests.size(), sent + 1);
}

TEST(InteractionCore, LearningTextsOverTheLimitAreDropped) {
    struct Case {
        const char* name;
        std::size_t units;
        bool final;
        int stage;
        std::size_t want_units;
        bool want_final;
        int want_stage;
    };
    // A text over 4096 units is dropped whole, with its final flag and stage, and is not cut to
    // fit. A text within the limit is kept even if its stage is not: the stage becomes 0 when it
    // is out of range or when the text is not final.
    const Case cases[] = {
        {"4097 units", 4097, true, 2, 0, false, 0},
        {"4096 units", 4096, true, 2, 4096, true, 2},
        {"not final", 10, false, 2, 10, false, 0},
        {"stage 4", 10, true, 4, 10, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestOwner owner;
        ASSERT_TRUE(owner.core->start(0));
        owner.core->set_learning(std::u16string(c.units, u'字'), c.final, c.stage);
        // The learning data travels with the end request, so the round has to be completed before
        // it can be seen.
        owner.core->complete(u"字");
        ASSERT_EQ(owner.requests.back().kind, Kind::end);
        EXPECT_EQ(owner.requests.back().learning_raw.size(), c.want_units);
        EXPECT_EQ(owner.requests.back().learning_final, c.want_final);
        EXPECT_EQ(owner.requests.back().learning_stage, c.want_stage);
    }
}

// ---- Scripted rounds ----

TEST(InteractionCore, DeliversARoundThroughBeginUpdateEndFinishAndClose) {
    TestOwner owner;
    owner.answer_with = [](const InteractionRequest& request) {
        auto result = ok_result();
        // Only the answer to the end request reports the delivery, so the round can't take an
        // earlier answer for it.
        result.editor_delivered = request.kind == Kind::end;
        result.target_app_name = u"\u3000编辑器\u00a0";
        result.target_app_id = u" org.example.Editor ";
        return result;
    };
    ASSERT_TRUE(owner.core->start(0));
    EXPECT_EQ(owner.captures, 1);
    EXPECT_EQ(owner.core->target_app_name(), u"编辑器");
    EXPECT_EQ(owner.core->target_app_id(), u"org.example.Editor");
    owner.core->update(u"今天", 0, false);
    owner.core->update(u"今天天气", 2, false);
    owner.core->complete(u"今天天气很好");
    // The round closes once it has both the end result and this call; completing alone would leave
    // it open.
    owner.core->finish();
    EXPECT_EQ(owner.kinds(), (Kinds{Kind::begin, Kind::update, Kind::update, Kind::end,
                                    Kind::finish_secondary, Kind::close}));
    EXPECT_EQ(owner.requests[2].text, u"今天天气");
    EXPECT_EQ(owner.requests[2].confirmed_length, 2);
    EXPECT_TRUE(owner.requests[2].keep_active);
    EXPECT_EQ(owner.requests[3].text, u"今天天气很好");
    EXPECT_TRUE(owner.closed);
    EXPECT_FALSE(owner.core->active());
    // A plain success is silent: no message and no copy to the clipboard.
    EXPECT_TRUE(owner.core->message().empty());
    EXPECT_TRUE(owner.copies.empty());
    const Events events = owner.event_kinds();
    EXPECT_EQ(Events(events.end() - 3, events.end()),
              (Events{Event::changed, Event::activity, Event::closed}));
    // Every request traced when it goes and when its answer comes, in order.
    std::vector<std::string> names{"started"};
    // One entry for the start and two for each of the six requests make 13. Because answers arrive
    // inside the call, each "acknowledged" directly follows its own "send". The finish request is
    // expected under the value of Kind::finish.
    std::vector<std::int32_t> values{0};
    for (const Kind kind :
         {Kind::begin, Kind::update, Kind::update, Kind::end, Kind::finish, Kind::close}) {
        for (const char* name : {"send", "acknowledged"}) {
            names.emplace_back(name);
            values.push_back(static_cast<std::int32_t>(kind));
        }
    }
    EXPECT_EQ(owner.trace_names(), names);
    std::vector<std::int32_t> traced_values;
    for (const auto& entry : owner.traces) traced_values.push_back(entry.value);
    EXPECT_EQ(traced_values, values);
    // Requests are numbered from 1 and six were sent, so the last answer belongs to number 6.
    EXPECT_EQ(owner.traces.back().request_serial, 6u);
}

TEST(InteractionCore, WithoutAnExchangeTheBeginFailsAndTheRoundEndsInsideStart) {
    TestOwner owner(false);
    // A refused begin ends the round before start returns: start says so.
    EXPECT_FALSE(owner.core->start(0));
    EXPECT_FALSE(owner.core->active());
    EXPECT_EQ(owner.core->message(), u16(kTextNotDeliveredRetry));
    // The order matters to an owner that reacts to each event: capture is stopped before the
    // events that announce the end of the round.
    EXPECT_EQ(owner.event_kinds(), (Events{Event::activity, Event::changed, Event::stop_capture,
                                           Event::changed, Event::activity, Event::changed}));
    EXPECT_EQ(owner.trace_names(), (std::vector<std::string>{"started", "send", "failed"}));
    // A timer left armed here would fire into a round that no longer exists.
    EXPECT_FALSE(owner.armed(InteractionTimer::final_result));
    EXPECT_FALSE(owner.armed(InteractionTimer::heartbeat));

    // Without quit_on_begin_failure the round stays, waiting for its final timer.
    TestOwner staying(false);
    // Has to be set before start, because the begin fails inside that call.
    staying.core->set_quit_on_begin_failure(false);
    EXPECT_TRUE(staying.core->start(0));
    EXPECT_TRUE(staying.core->active());
    EXPECT_EQ(staying.armed(InteractionTimer::final_result), 17000);
}

// The reason comes from the other side and goes into the trace, so only short plain identifiers
// pass: lower-case letters, digits and underscores, 1 to 64 characters. Everything else is
// replaced as a whole by "unspecified"; "No_focus" fails for its capital letter.
TEST(InteractionCore, TracesOnlyPlainTargetReasons) {
    struct Case {
        std::string reason;
        std::string traced;
    };
    const Case cases[] = {
        {"no_focus_2", "no_focus_2"},          {"No_focus", "unspecified"},
        {"no focus", "unspecified"},           {std::string(64, 'a'), std::string(64, 'a')},
        {std::string(65, 'a'), "unspecified"}, {"", "unspecified"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestOwner owner;
        owner.answer_with = [&](const InteractionRequest&) {
            auto result = ok_result(false);
            result.target_reason = c.reason;
            return result;
        };
        // A missing target does not fail the start: the begin is answered with ok, and the round
        // goes on without an editor to type into.
        ASSERT_TRUE(owner.core->start(0));
        const auto found =
            std::find_if(owner.traces.begin(), owner.traces.end(),
                         [](const auto& t) { return std::string(t.name) == "target_unavailable"; });
        ASSERT_NE(found, owner.traces.end());
        EXPECT_EQ(found->detail, c.traced);
        EXPECT_FALSE(found->flag);
    }
}

TEST(InteractionCore, CoalescesUpdatesWhileOneIsInFlight) {
    TestOwner owner;
    // Answers are held back, so that updates can pile up behind one the editor has not answered
    // yet.
    owner.answer = TestOwner::Answer::later;
    ASSERT_TRUE(owner.core->start(0));
    ASSERT_TRUE(owner.answer_next());  // begin
    owner.core->update(u"一", 0, false);
    owner.core->update(u"一二", 0, false);
    owner.core->update(u"一二三", 0, false);
    // The first update is still unanswered, so the two later texts wait. Only the newest survives:
    // 一二 is replaced by 一二三 and is not sent at all.
    EXPECT_EQ(owner.kinds(), (Kinds{Kind::begin, Kind::update}));
    ASSERT_TRUE(owner.answer_next());
    EXPECT_EQ(owner.kinds(), (Kinds{Kind::begin, Kind::update, Kind::update}));
    EXPECT_EQ(owner.requests.back().text, u"一二三");
    // A late answer to an old request is dropped.
    owner.answer_next();
    // The newest text has gone out and been answered, so no further update is due and there is
    // nothing left to answer.
    EXPECT_FALSE(owner.answer_next());
}

// In this mode the recognised text is a preview that stays on this side: updates change the core's
// text without a request, and the end request carries all of it at once.
TEST(InteractionCore, DeliveryModeOneSendsNoUpdate) {
    TestOwner owner;
    ASSERT_TRUE(owner.core->start(1));
    EXPECT_TRUE(owner.requests.front().capsule_preview);
    owner.core->update(u"预览", 0, false);
    owner.core->update(u"预览文字", 0, false);
    // Without a text of its own, complete delivers the text of the last update.
    owner.core->complete(std::nullopt);
    EXPECT_EQ(owner.kinds(), (Kinds{Kind::begin, Kind::end}));
    EXPECT_EQ(owner.requests.back().text, u"预览文字");
}

TEST(InteractionCore, AnEmptyTextIsNotDeliveredEvenWhenTheEditorSaysSo) {
    // A remote round shows what counts as delivered: only a delivered text waits for
    // the second press of the confirm key.
    for (const std::u16string text : {u"", u"远程"}) {
        SCOPED_TRACE(text.size());
        TestOwner owner;
        owner.answer_with = [](const InteractionRequest& request) {
            auto result = ok_result();
            result.editor_delivered = request.kind == Kind::end;
            return result;
        };
        ASSERT_TRUE(owner.core->start_remote(std::nullopt));
        if (!text.empty()) owner.core->update(text, 0, false);
        owner.core->complete(std::nullopt);
        owner.core->confirm_remote();
        ASSERT_TRUE(owner.closed);
        // Both runs send the same four requests, so the empty text does get its end request. The
        // difference lies in how the answer is judged: "delivered" counts only if there was
        // something to deliver.
        EXPECT_EQ(owner.kinds(),
                  (Kinds{Kind::begin, Kind::finish_secondary, Kind::end, Kind::close}));
        EXPECT_EQ(owner.core->awaiting_enter(), !text.empty());
        EXPECT_EQ(owner.core->notice(), text.empty() ? u"" : u16(kTextDeliveredPressAgain));
    }
}

TEST(InteractionCore, SendsAHeartbeatEveryTwoSecondsAndSettlesWhenTheEditorAsksToEnd) {
    TestOwner owner;
    bool end_requested = false;
    owner.answer_with = [&](const InteractionRequest& request) {
        auto result = ok_result();
        // Asks for the end in a heartbeat answer alone, and only after the test sets the flag, so
        // the earlier heartbeat passes as an ordinary one.
        result.end_requested = end_requested && request.kind == Kind::heartbeat;
        return result;
    };
    ASSERT_TRUE(owner.core->start(0));
    EXPECT_EQ(owner.armed(InteractionTimer::heartbeat), 2000);
    ASSERT_TRUE(owner.fire(InteractionTimer::heartbeat));
    EXPECT_EQ(owner.kinds().back(), Kind::heartbeat);
    // The timer runs once per arming, so every heartbeat has to arm the next one; without that the
    // beat would stop after the first.
    EXPECT_EQ(owner.armed(InteractionTimer::heartbeat), 2000);
    owner.core->update(u"说", 0, false);
    end_requested = true;
    const int stops = owner.count(Event::stop_capture);
    ASSERT_TRUE(owner.fire(InteractionTimer::heartbeat));
    // The editor's request stops the recording but does not end the round: the final text is still
    // to come, so the round stays active with the final-result timer as its limit.
    EXPECT_TRUE(owner.core->completed());
    EXPECT_EQ(owner.count(Event::stop_capture), stops + 1);
    EXPECT_EQ(owner.armed(InteractionTimer::final_result), 17000);  // the owner's 15000 + 2000
    EXPECT_TRUE(owner.core->active());
}

TEST(InteractionCore, ATargetLostDuringADeliveryRoundCancelsAndKeepsTheText) {
    TestOwner owner;
    // Captured by reference, so the same answer function can lose the target in the middle of the
    // round.
    bool target = true;
    owner.answer_with = [&](const InteractionRequest&) { return ok_result(target); };
    ASSERT_TRUE(owner.core->start(0));
    owner.core->update(u"保留", 0, false);
    target = false;
    ASSERT_TRUE(owner.fire(InteractionTimer::heartbeat));
    const auto lost = std::find_if(owner.traces.begin(), owner.traces.end(), [](const auto& t) {
        return std::string(t.name) == "target_lost";
    });
    // The loss is noticed from the heartbeat's answer, without any new text being sent.
    ASSERT_NE(lost, owner.traces.end());
    EXPECT_TRUE(lost->flag);
    owner.core->update(u"保留文字", 0, false);  // no update goes to a lost target
    owner.core->complete(std::nullopt);
    // With no target there is nobody to deliver to, so completing sends a cancel in place of the
    // end request.
    EXPECT_EQ(owner.kinds(), (Kinds{Kind::begin, Kind::update, Kind::heartbeat, Kind::cancel}));
    EXPECT_EQ(owner.core->message(), u16(kTextKeptNotDelivered));
    EXPECT_TRUE(owner.closed);
    // The recognised text is kept, so the user does not lose what was said along with the target.
    EXPECT_TRUE(owner.core->text_held());
}

TEST(InteractionCore, FallsBackToTheClipboard) {
    struct Case {
        const char* name;
        bool target;
        bool copy_succeeds;
        const char* message;  // a key, or null for none
        const char* notice;
        bool closed;
    };
    // When the copy fails, the target decides what follows: with one, the round stays open so that
    // delivery can be tried again; without one it closes and the user is told to copy by hand.
    const Case cases[] = {
        {"copied, no target", false, true, nullptr, kTextCopiedToClipboard, true},
        {"copy fails, no target", false, false, kTextCopyFailedManual, nullptr, true},
        {"copy fails with a target", true, false, kTextCopyFailedRetry, nullptr, false},
    };
    for (const auto& c : cases)
        for (const bool translated : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(translated);
            TestOwner owner(true, false, translated);
            owner.copy_succeeds = c.copy_succeeds;
            owner.answer_with = [&](const InteractionRequest& request) {
                auto result = ok_result(c.target);
                // Both answers carry the clipboard text, yet a single copy is expected below.
                // Copying for each answer would write the clipboard twice.
                if (request.kind == Kind::end || request.kind == Kind::finish_secondary)
                    result.clipboard_text = u"剪贴板";
                return result;
            };
            ASSERT_TRUE(owner.core->start(std::nullopt));
            owner.core->update(u"剪贴板", 0, false);
            owner.core->finish();
            owner.core->complete(std::nullopt);
            EXPECT_EQ(owner.copies, std::vector<std::u16string>{u"剪贴板"});
            // A null key in the table stands for no text at all, so message and notice are each
            // checked for being empty as well as for being right.
            EXPECT_EQ(owner.core->message(), c.message ? owner.shown(c.message) : u"");
            EXPECT_EQ(owner.core->notice(), c.notice ? owner.shown(c.notice) : u"");
            EXPECT_EQ(owner.closed, c.closed);
        }
}

TEST(InteractionCore, FinishBeforeOrAfterTheEndResult) {
    struct Case {
        const char* name;
        bool finish_first;
        Kinds kinds;
    };
    // Finish and end may come in either order, since the owner's finish does not wait for the
    // recogniser. The close goes last in both, after each of the two has been sent.
    const Case cases[] = {
        {"finish first",
         true,
         {Kind::begin, Kind::update, Kind::finish_secondary, Kind::end, Kind::close}},
        {"end first",
         false,
         {Kind::begin, Kind::update, Kind::end, Kind::finish_secondary, Kind::close}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestOwner owner;
        owner.answer_with = [](const InteractionRequest& request) {
            auto result = ok_result();
            result.editor_delivered = request.kind == Kind::end;
            return result;
        };
        ASSERT_TRUE(owner.core->start(0));
        owner.core->update(u"完成", 0, false);
        if (c.finish_first) {
            owner.core->finish();
            owner.core->complete(std::nullopt);
        } else {
            owner.core->complete(std::nullopt);
            EXPECT_TRUE(owner.core->active());  // waits for the owner's finish
            owner.core->finish();
        }
        EXPECT_EQ(owner.kinds(), c.kinds);
        EXPECT_TRUE(owner.closed);
        EXPECT_TRUE(owner.core->message().empty());
    }
}

TEST(InteractionCore, AFailedEndOfADeliveryRoundClosesWithAnUnconfirmedMessage) {
    TestOwner owner;
    owner.answer_with = [](const InteractionRequest& request) {
        auto result = ok_result();
        // Only the end request fails, so the begin and the update leave a healthy round behind
        // them.
        result.ok = request.kind != Kind::end;
        return result;
    };
    ASSERT_TRUE(owner.core->start(0));
    owner.core->update(u"未确认", 0, false);
    owner.core->complete(std::nullopt);
    // A failed end leaves open whether the text reached the editor. It is therefore not sent
    // again, which might type it twice; the round closes without waiting for the owner's finish,
    // and the message says the delivery is unconfirmed.
    EXPECT_EQ(owner.kinds(), (Kinds{Kind::begin, Kind::update, Kind::end, Kind::close}));
    EXPECT_EQ(owner.core->message(), u16(kTextDeliveryUnconfirmed));
    EXPECT_TRUE(owner.closed);
}

TEST(InteractionCore, AFailedRecognitionKeepsItsMessage) {
    TestOwner owner;
    ASSERT_TRUE(owner.core->start(0));
    owner.fail("识别失败");
    // The recogniser's own words are shown as they came, not replaced by one of the fixed texts.
    EXPECT_EQ(owner.core->message(), u"识别失败");
    EXPECT_TRUE(owner.closed);
    // No text had been recognised, so there is none to keep.
    EXPECT_FALSE(owner.core->text_held());
}

// A remote round takes two presses of the confirm key: the first delivers the text that was held
// back, the second asks the editor whether the commit went through.
TEST(InteractionCore, ConfirmsARemoteRoundAndChecksTheCommit) {
    TestOwner owner;
    bool commit_ok = true;
    owner.answer_with = [&](const InteractionRequest& request) {
        auto result = ok_result();
        result.editor_delivered = request.kind == Kind::end;
        if (request.kind == Kind::commit_check) result.ok = commit_ok;
        return result;
    };
    ASSERT_TRUE(owner.core->start_remote(std::nullopt));
    EXPECT_TRUE(owner.requests.front().remote_voice);
    owner.core->update(u"远程", 0, false);
    owner.core->complete(std::nullopt);
    // Deferred: nothing goes to the editor until the user confirms.
    EXPECT_EQ(owner.kinds(), Kinds{Kind::begin});
    EXPECT_TRUE(owner.core->awaiting_commit_key());
    EXPECT_EQ(owner.core->status_text(), u16(kTextPressConfirm));
    // Confirming finishes the round: the finish request goes before the end.
    owner.core->confirm_remote();
    EXPECT_EQ(owner.kinds(), (Kinds{Kind::begin, Kind::finish_secondary, Kind::end, Kind::close}));
    EXPECT_EQ(owner.core->notice(), u16(kTextDeliveredPressAgain));
    EXPECT_TRUE(owner.core->awaiting_enter());
    // The round is closed but the core still counts as busy, because the second press is awaited.
    EXPECT_TRUE(owner.core->busy());
    // The clock is set by hand to test the one-second tail after the second press: at 5000 the
    // core is still busy, and at exactly 6000 it is not.
    owner.now = 5000;
    owner.core->confirm_remote();
    EXPECT_EQ(owner.kinds().back(), Kind::commit_check);
    EXPECT_TRUE(owner.core->notice().empty());
    EXPECT_TRUE(owner.core->busy());  // within a second of the confirmation
    owner.now = 6000;
    EXPECT_FALSE(owner.core->busy());

    TestOwner refused;
    // The copied function still refers to the local commit_ok, so clearing the flag on the next
    // line changes the answers this owner gives.
    refused.answer_with = owner.answer_with;
    commit_ok = false;
    ASSERT_TRUE(refused.core->start_remote(std::nullopt));
    refused.core->update(u"远程", 0, false);
    refused.core->complete(std::nullopt);
    refused.core->confirm_remote();
    // The second press, whose commit check is refused: the user gets a notice instead of silence.
    refused.core->confirm_remote();
    EXPECT_EQ(refused.core->notice(), u16(kTextCommitUnconfirmed));
}

TEST(InteractionCore, CancelDiscardsTheRoundAndTellsTheEditor) {
    TestOwner owner;
    ASSERT_TRUE(owner.core->start(0));
    owner.core->update(u"取消", 0, false);
    // Saved beforehand because cancel clears the identifier, while the discarded event and the
    // cancel request must still name the round.
    const auto id = owner.core->round_id();
    const auto before = owner.events.size();
    owner.core->cancel();
    // Only the discarded event carries a text, the identifier of the round. It comes last, when
    // the core's own state is already cleared.
    const std::vector<std::pair<Event, std::u16string>> want = {{Event::changed, u""},
                                                                {Event::activity, u""},
                                                                {Event::cancelled, u""},
                                                                {Event::discarded, id}};
    EXPECT_EQ(
        std::vector(owner.events.begin() + static_cast<std::ptrdiff_t>(before), owner.events.end()),
        want);
    EXPECT_EQ(owner.requests.back().kind, Kind::cancel);
    EXPECT_EQ(owner.requests.back().session, id);
    EXPECT_TRUE(owner.core->round_id().empty());
    EXPECT_TRUE(owner.core->text().empty());
    // With both timers gone, no later timeout can act on the cancelled round.
    EXPECT_FALSE(owner.armed(InteractionTimer::heartbeat));
    EXPECT_FALSE(owner.armed(InteractionTimer::final_result));
}

TEST(InteractionCore, CollectsTheSceneOnlyFromALiveRoundWithATarget) {
    struct Case {
        const char* name;
        bool target;
        bool ok;
        bool started;
        nlohmann::json scene;
    };
    // The answer function offers the same scene in every row, so an empty object shows that the
    // core withheld it: for want of a target, because the request was refused, or because no round
    // runs.
    const Case cases[] = {
        {"live round", true, true, true, nlohmann::json{{"app", "editor"}}},
        {"no target", false, true, true, nlohmann::json::object()},
        {"refused", true, false, true, nlohmann::json::object()},
        {"no round", true, true, false, nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestOwner owner;
        owner.answer_with = [&](const InteractionRequest& request) {
            auto result = ok_result(c.target);
            if (request.kind == Kind::voice_context) {
                result.ok = c.ok;
                result.scene = nlohmann::json{{"app", "editor"}};
            }
            return result;
        };
        if (c.started) {
            ASSERT_TRUE(owner.core->start(0));
        }
        // Left empty until the callback runs. This tells a callback that was not called from one
        // that was given an empty object; a caller waiting for the scene must get an answer in
        // every case.
        std::optional<nlohmann::json> got;
        owner.core->collect_context(true, [&](nlohmann::json scene) { got = std::move(scene); });
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.scene);
        // The refused row belongs here too: its request is sent, and only its answer is thrown
        // away.
        if (c.started && c.target) {
            EXPECT_EQ(owner.requests.back().kind, Kind::voice_context);
            EXPECT_TRUE(owner.requests.back().include_non_voice);
        }
    }
}

// ---- Texts and notices ----

TEST(InteractionCore, ShowsEveryTextThroughTextForOrAsItsKey) {
    for (const bool translated : {false, true}) {
        SCOPED_TRACE(translated);
        TestOwner owner(false);
        owner.core->set_quit_on_begin_failure(false);
        std::vector<std::string> asked;
        if (translated) {
            // text_for is a port of the ports record: rebuild the core with it.
            InteractionPorts ports;
            ports.text_for = [&](const char* key) {
                asked.emplace_back(key);
                return u"[" + u16(key) + u"]";
            };
            owner.core = std::make_unique<InteractionCore>(std::move(ports));
        }
        // The brackets mark a text that went through text_for, so a bare key shown by mistake does
        // not pass for a translated one.
        const auto shown = [&](const char* key) {
            return translated ? u"[" + u16(key) + u"]" : u16(key);
        };
        EXPECT_EQ(owner.core->status_text(), shown(kTextPreparing));
        EXPECT_TRUE(owner.core->start(0));  // no exchange: the begin fails and the round stays
        EXPECT_EQ(owner.core->message(), shown(kTextNotDeliveredRetry));
        if (translated) {
            EXPECT_NE(std::find(asked.begin(), asked.end(), kTextNotDeliveredRetry), asked.end());
        }
    }
}

TEST(InteractionCore, StatusTextFollowsTheRound) {
    for (const bool translated : {false, true}) {
        SCOPED_TRACE(translated);
        TestOwner owner(true, false, translated);
        // Holding the answers back makes each stage visible; otherwise the begin would be answered
        // inside start and the preparing text could not be seen.
        owner.answer = TestOwner::Answer::later;
        ASSERT_TRUE(owner.core->start(0));
        EXPECT_EQ(owner.core->status_text(), owner.shown(kTextPreparing));
        ASSERT_TRUE(owner.answer_next());
        EXPECT_EQ(owner.core->status_text(), owner.shown(kTextSpeak));
        // Completing and finishing are checked one after the other, since the status changes with
        // each: first recognised, then completing, while the end is still unanswered.
        owner.core->complete(u"好");
        EXPECT_EQ(owner.core->status_text(), owner.shown(kTextRecognised));
        owner.core->finish();
        EXPECT_EQ(owner.core->status_text(), owner.shown(kTextCompleting));
    }
}

TEST(InteractionCore, NoticesOnlyWhenTheRoundIsOver) {
    struct Case {
        const char* name;
        std::string reason;
        bool same_round;
        std::u16string notice;
    };
    // Two reasons have a text of their own; any other is ignored. So is a notice for another
    // round, which would otherwise appear beside a round it does not concern.
    const Case cases[] = {
        {"permission", "permission_required", true, u16(kTextCorrectionPermission)},
        {"transport", "transport_unavailable", true, u16(kTextCorrectionTransport)},
        {"other reason", "busy", true, u""},
        {"other round", "permission_required", false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestOwner owner;
        owner.answer_with = [](const InteractionRequest& request) {
            auto result = ok_result();
            result.editor_delivered = request.kind == Kind::end;
            return result;
        };
        ASSERT_TRUE(owner.core->start(0));
        const auto id = owner.core->round_id();
        // While active, nothing.
        owner.core->show_voice_correction_notice(id, c.reason);
        EXPECT_TRUE(owner.core->notice().empty());
        owner.core->update(u"完", 0, false);
        // Finish and complete are both needed to close the round, and a notice is shown only after
        // that.
        owner.core->finish();
        owner.core->complete(std::nullopt);
        ASSERT_TRUE(owner.closed);
        // A closed round keeps its identifier for the notice.
        const int notices = owner.count(Event::notice);
        owner.core->show_voice_correction_notice(c.same_round ? id : u"other", c.reason);
        EXPECT_EQ(owner.core->notice(), c.notice);
        EXPECT_EQ(owner.count(Event::notice), notices + (c.notice.empty() ? 0 : 1));
        if (!c.notice.empty()) {
            // Clears the notice, so that a repeat which was wrongly shown could be told from the
            // first one still standing.
            owner.core->set_notice(u"");
            owner.core->show_voice_correction_notice(id, c.reason);
            EXPECT_TRUE(owner.core->notice().empty());  // one per round
        }
    }
}

TEST(InteractionCore, SetNoticeAndClipboardAnnouncementWaitForTheRoundsEnd) {
    for (const bool focus : {false, true}) {
        SCOPED_TRACE(focus);
        TestOwner owner;
        owner.answer_with = [&](const InteractionRequest&) {
            auto result = ok_result();
            result.has_input_focus = focus;
            return result;
        };
        ASSERT_TRUE(owner.core->start(0));
        // The round is still active, so both calls have to be dropped, not stored for later: the
        // notice is empty here, and it does not turn up after the cancel.
        owner.core->set_notice(u"x");
        owner.core->announce_clipboard_copy();
        EXPECT_TRUE(owner.core->notice().empty());
        owner.core->cancel();
        owner.core->set_notice(u"x");
        EXPECT_EQ(owner.core->notice(), u"x");
        // Only a round that did not type into a focused editor announces the copy.
        owner.core->announce_clipboard_copy();
        // With focus the earlier "x" stays, since the text went into an editor; without it the
        // copy is the only place the user can find the text, so the announcement replaces "x".
        EXPECT_EQ(owner.core->notice(), focus ? u"x" : u16(kTextCopiedToClipboard));
    }
}

TEST(InteractionCore, TrimsTheTargetsNameOfWhiteSpaceOnly) {
    struct Case {
        std::u16string given;
        std::u16string kept;
    };
    // White space goes from both ends, including the ideographic, no-break and other Unicode
    // spaces. The space inside "a b" stays, and a name made of nothing else becomes empty.
    const Case cases[] = {
        {u"\u3000编辑器\u00a0", u"编辑器"},
        {u"\u3000\u00a0 \t", u""},
        {u"a b", u"a b"},
        {u"\u2028x\u205f", u"x"},
    };
    for (const auto& c : cases) {
        TestOwner owner;
        owner.answer_with = [&](const InteractionRequest&) {
            auto result = ok_result();
            result.target_app_name = c.given;
            return result;
        };
        ASSERT_TRUE(owner.core->start(0));
        EXPECT_EQ(owner.core->target_app_name(), c.kept);
    }
}

// ---- Caret editing ----

// A round that streams into the editor with its target: caret editing allowed.
struct CaretRound {
    // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor
    // does not allow. Delivery mode 0 with nothing confirmed is what keeps caret editing open.
    CaretRound(const std::u16string& text) {
        EXPECT_TRUE(owner.core->start(0));
        owner.core->update(text, 0, false);
    }
    TestOwner owner;
};

TEST(InteractionCore, MovesTheCaretOverGraphemes) {
    struct Case {
        const char* name;
        std::u16string text;
        // The codes are 0 left, 1 right, 2 up, 3 down and 4 delete before the caret. The caret
        // starts at the end of the text.
        std::vector<int> moves;
        std::u16string text_after;
        std::int64_t caret;
    };
    const std::u16string pair = u"\U0001F600";   // one surrogate pair
    const std::u16string combined = u"e\u0301";  // e and a combining acute
    // Take "down keeps the column": the caret starts at 7, column 4. Up reaches a line of 2 units
    // and stops at 2; down goes to 3 + 2 = 5, so the column comes from where the caret is now and
    // the old 4 is not remembered. Up on the first line goes to its start, and down on the last
    // line to its end.
    const Case cases[] = {
        {"delete at 0", u"ab", {0, 0, 0, 4}, u"ab", 0},
        {"delete a surrogate pair", u"a" + pair, {4}, u"a", 1},
        {"delete a combining sequence", u"a" + combined, {4}, u"a", 1},
        {"left then delete", u"abc", {0, 4}, u"ac", 1},
        {"right at the end", u"ab", {1}, u"ab", 2},
        {"left over a pair", u"a" + pair + u"b", {0, 0}, u"a" + pair + u"b", 1},
        {"up on the first line", u"abc", {2}, u"abc", 0},
        {"up keeps the column", u"abcd\nef", {2}, u"abcd\nef", 2},
        {"up to a shorter line", u"ab\ncdef", {2}, u"ab\ncdef", 2},
        {"down on the last line", u"ab\ncd", {0, 3}, u"ab\ncd", 5},
        {"down keeps the column", u"ab\ncdef", {2, 3}, u"ab\ncdef", 5},
        {"down from the end of the last line", u"abc\ndef", {2, 1, 3}, u"abc\ndef", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaretRound round(c.text);
        // True means that the key was taken, even when the caret had nowhere to go, as with a
        // delete at 0.
        for (const int move : c.moves) EXPECT_TRUE(round.owner.core->move_caret(move));
        EXPECT_EQ(round.owner.core->text(), c.text_after);
        EXPECT_EQ(round.owner.core->caret(), c.caret);
        // The caret goes to the editor side with the next update.
        EXPECT_EQ(round.owner.requests.back().kind, Kind::update);
        EXPECT_EQ(round.owner.requests.back().text_mark, c.caret);
    }
}

TEST(InteractionCore, MergesRecognisedTextWithLocalEdits) {
    CaretRound round(u"今天天气");
    // Deletes 气, the last character. From here on the text shown and the text recognised differ,
    // and later results must not bring the character back.
    ASSERT_TRUE(round.owner.core->move_caret(4));  // 今天天
    EXPECT_TRUE(round.owner.core->edited());
    // The new result begins with the recognised 今天天气, so only its tail 很好 is added to the edited
    // 今天天.
    round.owner.core->update(u"今天天气很好", 0, false);  // extends what was there
    EXPECT_EQ(round.owner.core->text(), u"今天天很好");
    round.owner.core->update(u"明天天气很好", 0, false);  // a rewrite: the edits win
    EXPECT_EQ(round.owner.core->text(), u"今天天很好");
    // Still measured against 今天天气很好, the last result that was accepted and not the rejected
    // rewrite, so just 啊 is appended.
    round.owner.core->complete(u"今天天气很好啊");
    EXPECT_EQ(round.owner.core->text(), u"今天天很好啊");
}

TEST(InteractionCore, RefusesCaretEditingOutsideAStreamingRound) {
    {
        TestOwner owner;
        ASSERT_TRUE(owner.core->start(1));
        owner.core->update(u"预览", 0, false);
        // A preview round does not stream its text into the editor, so there is no caret there to
        // move.
        EXPECT_FALSE(owner.core->move_caret(0));
    }
    {
        TestOwner owner;
        ASSERT_TRUE(owner.core->start(0));
        owner.core->update(u"已确认", 2, false);  // a confirmed part ends editing
        EXPECT_FALSE(owner.core->move_caret(0));
    }
    {
        TestOwner owner;
        EXPECT_FALSE(owner.core->move_caret(0));  // no round
    }
}

}  // namespace
}  // namespace Tesselink::Asr
