/*
 * Drives offline speech rounds through OfflineSession::State and checks what becomes visible on
 * the owner thread. The usual path is to script the editor's replies, begin a round through
 * RoundFixture, wait until it is prepared, put a text, usage value or failure in its mailbox, and
 * wait for the owner to take it. Snapshots, requests and the interaction core are then read inside
 * loop.run, because the owner thread works on them. Replies and ports have to be set before the
 * begin they affect. The table tests build a new fixture for each row, so no row sees what another
 * left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/thread_signal_stack.h"
#include "speech/offline/tests/offline_round_support.h"

namespace Tesselink::Linux::Asr {
namespace {

using namespace OfflineTesting;
using Kind = Tesselink::Asr::InteractionRequestKind;
using Round = OfflineSession::State::Round;

// ---- Begin ----

TEST(OfflineRound, BeginRefusesAndCreatesNothing) {
    // `adjust` goes to the fixture's constructor and so changes the ports before there is a round;
    // `setup` runs later and may alter both the session state and the settings about to be passed
    // to begin. An empty `setup` is skipped.
    struct Case {
        const char* name;
        std::function<void(OfflineSessionPorts&)> adjust;
        // Makes the condition on the owner thread; the settings may be changed.
        std::function<void(RoundFixture&, OfflineSettings&)> setup;
        bool from_other_thread = false;
    };
    // Each row breaks one condition and leaves the rest as the fixture and offline_settings() make
    // them, so that a begin which returns an id points straight at the condition that was not
    // checked.
    const Case cases[] = {
        {"another thread than the owner", {}, {}, true},
        {"after retire", {}, [](RoundFixture& f, OfflineSettings&) { f.state->retire(); }},
        {"eight rounds listed",
         {},
         [](RoundFixture& f, OfflineSettings&) {
             // Lists ids 1001 to 1008. They are marked retired, so they count towards the limit of
             // eight without being unfinished; the refusal then comes from the length of the list
             // and not from the rule that the last row tests.
             for (std::uint64_t id = 1; id <= 8; ++id) {
                 auto round = std::make_shared<Round>();
                 round->snapshot.id = 1000 + id;
                 round->retired = true;
                 f.state->rounds.push_back(round);
             }
         }},
        {"neither a model folder nor an online round",
         {},
         [](RoundFixture&, OfflineSettings& s) { s.model_directory.clear(); }},
        {"no punctuation test",
         {},
         [](RoundFixture&, OfflineSettings& s) { s.is_punctuation = nullptr; }},
        {"no post port", [](OfflineSessionPorts& p) { p.post = nullptr; }, {}},
        {"no exchange port", [](OfflineSessionPorts& p) { p.interaction.exchange = nullptr; }, {}},
        {"another round unfinished",
         {},
         [](RoundFixture& f, OfflineSettings&) {
             // In contrast to the eight above, this round is not marked retired, so a single entry
             // is enough to make begin refuse.
             auto round = std::make_shared<Round>();
             round->snapshot.id = 999;
             f.state->rounds.push_back(round);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture(c.adjust);
        OfflineSettings settings = offline_settings();
        // Counted after the setup, which may itself have listed eight rounds or one. A refused
        // begin has to leave exactly this number.
        const std::size_t listed = fixture.loop.run([&] {
            if (c.setup) c.setup(fixture, settings);
            return fixture.state->rounds.size();
        });
        // Starts at a value other than the expected 0, so the check below passes on the answer of
        // begin and not on the initial value.
        std::uint64_t id = 1;
        if (c.from_other_thread) {
            // Called directly on the state from the test's own thread, which is not the owner; the
            // other rows go through the fixture's begin.
            id = fixture.state->begin(settings);
        } else {
            id = fixture.begin(settings);
        }
        EXPECT_EQ(id, 0U);
        // No snapshot published and no request sent to the editor means that begin checks its
        // conditions before it does anything others could notice.
        fixture.loop.run([&] {
            EXPECT_EQ(fixture.state->rounds.size(), listed);
            EXPECT_TRUE(fixture.loop.published.empty());
            EXPECT_TRUE(fixture.requests.empty());
        });
    }
}

// The other side of the limit: seven retired rounds plus the new one make eight, which is allowed,
// while a begin with eight already listed returns 0.
TEST(OfflineRound, SevenListedRoundsLeaveRoomForAnEighth) {
    RoundFixture fixture;
    fixture.loop.run([&] {
        for (std::uint64_t id = 1; id <= 7; ++id) {
            auto round = std::make_shared<Round>();
            round->snapshot.id = 1000 + id;
            round->retired = true;
            fixture.state->rounds.push_back(round);
        }
    });
    EXPECT_NE(fixture.begin(), 0U);
    EXPECT_EQ(fixture.loop.run([&] { return fixture.state->rounds.size(); }), 8U);
}

TEST(OfflineRound, OneUnfinishedRoundAtATimeAndACancelledOneMakesRoom) {
    RoundFixture fixture;
    const auto round = fixture.begin_round();
    ASSERT_TRUE(round);
    const std::uint64_t first = round->id();
    ASSERT_TRUE(fixture.wait_prepared(round));
    EXPECT_EQ(fixture.begin(), 0U);
    // The count is taken after the cancel, so it includes what that cancel published; the second
    // cancel below is measured against it and must add nothing.
    const std::size_t published = fixture.loop.run([&] {
        fixture.session().cancel(first);
        EXPECT_EQ(round->snapshot.phase, OfflinePhase::cancelled);
        // Its capture is queued: listed until the capture and the session are released.
        EXPECT_EQ(fixture.state->find_round(first), round);
        return fixture.loop.published.size();
    });
    // A second cancel finds the round settled.
    fixture.loop.run([&] {
        fixture.session().cancel(first);
        EXPECT_EQ(fixture.loop.published.size(), published);
    });
    const std::uint64_t third = fixture.begin();
    // The refused begin in between used up no number. Had it taken one, this id would be first +
    // 2.
    EXPECT_EQ(third, first + 1);
    fixture.loop.run([&] {
        // Both are listed at once: the cancelled round no longer counts as unfinished although its
        // entry is still there. New rounds go to the end, so the older one is at index 0.
        ASSERT_EQ(fixture.state->rounds.size(), 2U);
        EXPECT_EQ(fixture.state->rounds[0], round);
        EXPECT_EQ(fixture.state->rounds[1]->id(), third);
    });
    // Released at last: the first round goes, the third stays.
    fixture.state->mark_ended(round, true, true);
    EXPECT_TRUE(fixture.wait_removed(first));
    EXPECT_TRUE(fixture.round(third));
}

TEST(OfflineRound, TheSessionIdentifierNamesTheProcessAndTheRound) {
    for (const std::int64_t pid : {std::int64_t{4242}, std::int64_t{-5}}) {
        SCOPED_TRACE(pid);
        OfflineSessionSeams seams = held_capture_seams();
        // The process id comes in through the seams, which makes the expected name predictable. It
        // has to be set before the fixture is built, because the seams are handed to its
        // constructor.
        seams.process_id = pid;
        RoundFixture fixture({}, seams);
        const std::uint64_t id = fixture.begin();
        ASSERT_NE(id, 0U);
        // The number is written as it is, sign included: process -5 and round 1 give
        // "linux-asr--5-1".
        const std::string want = "linux-asr-" + std::to_string(pid) + "-" + std::to_string(id);
        // Widens the string one char at a time. That is a correct conversion to UTF-16 here
        // because the name holds nothing but ASCII characters.
        const std::u16string want16(want.begin(), want.end());
        fixture.loop.run([&] {
            ASSERT_FALSE(fixture.requests.empty());
            // The begin request is the first thing the editor side hears of a round, and it
            // already carries the same identifier as the published snapshot.
            EXPECT_EQ(fixture.requests[0].kind, Kind::begin);
            EXPECT_EQ(fixture.requests[0].session, want16);
            ASSERT_FALSE(fixture.loop.published.empty());
            EXPECT_EQ(fixture.loop.published.back().session_id, want16);
            EXPECT_EQ(fixture.loop.published.back().id, id);
            EXPECT_TRUE(fixture.loop.published.back().offline);
        });
    }
}

// ---- The mailbox ----

TEST(OfflineRound, TextsFromTheMailboxReachTheInteractionShaped) {
    // `confirmed` is passed in along with the text, yet the interaction's confirmed text is
    // expected to be empty in every row; the count must not show there.
    struct Case {
        const char* name;
        std::u16string text;
        std::uint64_t confirmed;
        bool final_text;
        std::u16string error;
        std::u16string want_text;
        bool want_ended;
        std::u16string want_message;
    };
    // A live "你好" passes through as it is and the speech goes on. The same text as final becomes
    // "你好。" and ends the speech. Three blanks as final become an empty text, not a lone full stop,
    // and still end the speech. In the last row the text takes the same path while the failure's
    // message and code 7 reach the snapshot.
    const Case cases[] = {
        {"a live text is never confirmed", u"你好", 2, false, u"", u"你好", false, u""},
        {"a final text takes the full stop", u"你好", 2, true, u"", u"你好。", true, u""},
        {"a blank final text is empty", u"   ", 3, true, u"", u"", true, u""},
        {"a final text with a failure stays live and the round fails", u"你好", 2, true,
         u"离线模型加载或识别失败", u"你好。", true, u"离线模型加载或识别失败"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture;
        const auto round = fixture.begin_round();
        ASSERT_TRUE(round);
        ASSERT_TRUE(fixture.wait_prepared(round));
        // The failure is stored before the text is reported, under the mutex that guards the
        // mailbox, so it is already there when the owner comes to take the text.
        if (!c.error.empty()) {
            std::lock_guard lock(round->mutex);
            round->error_text = c.error;
            round->error_code = 7;
        }
        fixture.report_text(round, c.text, c.confirmed, c.final_text);
        // Two conditions mark the end of the hand-over: the result has been taken out of the
        // mailbox and no further notification is queued. Looking at the core before both hold
        // could still show the old text.
        ASSERT_TRUE(fixture.wait_owner([&] {
            std::lock_guard lock(round->mutex);
            return !round->result_pending && !round->notify_queued.load();
        }));
        fixture.loop.run([&] {
            const auto core = round->core;
            ASSERT_TRUE(core);
            EXPECT_EQ(core->text(), c.want_text);
            EXPECT_EQ(core->confirmed_text(), u"");
            // A text taken as final ends the speech of the round.
            const bool ended =
                std::find(fixture.role_events.begin(), fixture.role_events.end(),
                          InteractionEvent::stop_capture) != fixture.role_events.end();
            EXPECT_EQ(ended, c.want_ended);
            EXPECT_EQ(round->snapshot.message, c.want_message);
            EXPECT_EQ(round->snapshot.code, c.error.empty() ? 0 : 7);
            EXPECT_EQ(round->failed.load(), !c.error.empty());
        });
    }
}

TEST(OfflineRound, OnlyTheFirstFailureIsKept) {
    RoundFixture fixture;
    const auto round = fixture.begin_round();
    ASSERT_TRUE(round);
    ASSERT_TRUE(fixture.wait_prepared(round));
    // Both failures are reported from a thread that is not the owner, one after the other. Whether
    // the owner takes the first before or after the second arrives, the message and code of the
    // first have to remain.
    std::thread other = start_thread("test-reporter", [&] {
        fixture.state->fail(round, u"第一", 3);
        fixture.state->fail(round, u"第二", 4);
    });
    // Joined before the checks, so the second failure has certainly been reported by the time the
    // message is compared.
    other.join();
    ASSERT_TRUE(fixture.wait_owner([&] { return !round->snapshot.message.empty(); }));
    fixture.loop.run([&] {
        EXPECT_EQ(round->snapshot.message, u"第一");
        EXPECT_EQ(round->snapshot.code, 3);
        EXPECT_TRUE(round->ending.load());
    });
}

TEST(OfflineRound, TheUsageValueGoesOutOnceWithTheFinalTextOfAnOnlineRound) {
    struct Case {
        const char* name;
        bool online;
        bool final_text;
        bool want;
    };
    const Case cases[] = {
        {"online final", true, true, true},
        {"online live text", true, false, false},
        {"offline final", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture;
        OfflineSettings settings = offline_settings();
        if (c.online) {
            settings.model_directory.clear();
            // The cleared model folder alone would make begin refuse; together with this factory
            // it makes the round an online one. The factory may return a null session because the
            // test supplies the texts itself through report_text.
            settings.online_factory = [](NativeRecognitionEvents) {
                return std::shared_ptr<NativeRecognitionSession>();
            };
        }
        const auto round = fixture.begin_round(std::move(settings));
        ASSERT_TRUE(round);
        const std::uint64_t id = round->id();
        ASSERT_TRUE(fixture.wait_prepared(round));
        fixture.report_text(round, u"好的", 2, c.final_text, 42);
        // Waits until the first text has reached the core before the second report is made. This
        // keeps 42 and 43 apart as two separate passes through the mailbox.
        ASSERT_TRUE(
            fixture.wait_owner([&] { return round->core && !round->core->text().empty(); }));
        // Later changes of the round never send it again.
        fixture.report_text(round, u"好的", 2, c.final_text, 43);
        ASSERT_TRUE(fixture.wait_owner([&] { return !round->notify_queued.load(); }));
        // Checked after the loop has settled, so that a second value still on its way to the owner
        // would show up in the list.
        fixture.loop.settle();
        fixture.loop.run([&] {
            using Usage = std::vector<std::pair<std::uint64_t, std::int64_t>>;
            // For an online final text of round 1 the list is exactly {{1, 42}}: the later 43 adds
            // no entry and does not replace the first. The other two rows expect an empty list.
            const Usage want = c.want ? Usage{{id, 42}} : Usage{};
            EXPECT_EQ(fixture.loop.usage, want);
            // Holds in the rows that send nothing as well: no value is left waiting in the round
            // for a later text to pick up.
            EXPECT_FALSE(round->usage_value);
        });
    }
}

// ---- Timers ----

TEST(OfflineRound, TimerZeroFailsTheRoundOnlyOnceCaptureStarted) {
    // The same timer has two possible outcomes. Either the session sets a message of its own, or
    // the core handles the timeout and leaves the trace "final_timeout"; `want_core_timeout` tells
    // which.
    struct Case {
        const char* name;
        bool capture_started;
        std::u16string shown;
        std::u16string message;
        std::u16string want_message;
        bool want_core_timeout;
    };
    // The session steps in when the capture has started and no message is set yet; the text on
    // display then decides between the two messages. Without a started capture, or with "文字未上屏"
    // already set, the message stays as it was and the core deals with the timer.
    const Case cases[] = {
        {"before the capture started", false, u"", u"", u"", true},
        {"after, showing nothing", true, u"", u"", kTimeoutText, false},
        {"after, showing a text", true, u"你好", u"", kTimeoutKeptText, false},
        {"after a message was set", true, u"", u"文字未上屏", u"文字未上屏", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture;
        const auto round = fixture.begin_round();
        ASSERT_TRUE(round);
        const std::uint64_t id = round->id();
        ASSERT_TRUE(fixture.wait_prepared(round));
        if (c.capture_started) {
            // The report travels through the mailbox, so the test waits until the owner has copied
            // it into the snapshot. A finish sent earlier could be handled as if the capture had
            // not started.
            fixture.report_capturing(round);
            ASSERT_TRUE(fixture.wait_owner([&] { return round->snapshot.capture_started; }));
        }
        if (!c.shown.empty()) {
            fixture.report_text(round, c.shown, 0, false);
            ASSERT_TRUE(fixture.wait_owner([&] { return round->core->text() == c.shown; }));
        }
        fixture.loop.run([&] {
            // Set on the owner thread in the same task as finish, so nothing can run between the
            // two and change the message.
            round->snapshot.message = c.message;
            fixture.session().finish(id);
            // Speech ended: an offline round waits 15 s for its final text.
            const auto armed = fixture.timers.find({id, InteractionTimer::final_result});
            ASSERT_NE(armed, fixture.timers.end());
            EXPECT_EQ(armed->second.first, 17000);
            // Drops the traces of starting and finishing the round, so the search below sees just
            // those that the timer causes.
            fixture.traces.clear();
        });
        // Fires the armed timer by hand, which spares the test the real waiting time.
        ASSERT_TRUE(fixture.fire(id, InteractionTimer::final_result));
        fixture.loop.run([&] {
            EXPECT_EQ(round->snapshot.message, c.want_message);
            const bool core_timeout = std::find(fixture.traces.begin(), fixture.traces.end(),
                                                "final_timeout") != fixture.traces.end();
            EXPECT_EQ(core_timeout, c.want_core_timeout);
        });
    }
}

// ---- The editor side's replies ----

TEST(OfflineRound, ARefusedBeginHandsTheInteractionTheDefaultResult) {
    RoundFixture fixture;
    fixture.loop.run([&] {
        // The script has to be in place before begin_round, which sends the begin request. The
        // reply is refused but still names a target and an application, so the test can see
        // whether these fields are used in spite of the refusal.
        fixture.script[Kind::begin] =
            EditorScript{.ok = false, .has_target = true, .target_app_name = u"编辑器"};
    });
    const auto round = fixture.begin_round();
    ASSERT_TRUE(round);
    const std::uint64_t id = round->id();
    // The interaction gives up on a refused begin; the round ends without a capture.
    ASSERT_TRUE(fixture.wait_removed(id));
    // The test's own pointer keeps the round readable after it has been removed from the session's
    // list.
    fixture.loop.run([&] {
        EXPECT_FALSE(round->editor_accepted);
        EXPECT_FALSE(round->target_present);
        EXPECT_FALSE(round->prepared);
        // Looks through the whole history and not just the last snapshot, since a name from the
        // refused reply that was shown for a moment would count too.
        for (const OfflineSnapshot& snapshot : fixture.loop.published) {
            EXPECT_EQ(snapshot.target_app_name, u"");
            EXPECT_FALSE(snapshot.had_target);
        }
    });
}

TEST(OfflineRound, AnEndThatFailedOffersTheTextForCopying) {
    struct Case {
        const char* name;
        std::string begin_reason;
        std::u16string want_message;
    };
    // The rows differ solely in the reason that came with the begin reply. The round has to
    // remember it until the end fails, because the reply to the end request does not repeat it.
    const Case cases[] = {
        {"receipt known", "", kNotDeliveredText},
        {"receipt unknown before", kReceiptUnknownReason, kReceiptUnknownText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture;
        fixture.loop.run([&] {
            fixture.script[Kind::begin] =
                EditorScript{.has_target = true, .target_reason = c.begin_reason};
            fixture.script[Kind::end] = EditorScript{.ok = false, .editor_delivered = false};
        });
        OfflineSettings settings = offline_settings();
        // The begin reply reports a target, and a target can lead to a preparation step first.
        // Switching that off lets the round become prepared without an answer from the prepare
        // port.
        settings.prepare_for_target = false;
        const auto round = fixture.begin_round(std::move(settings));
        ASSERT_TRUE(round);
        ASSERT_TRUE(fixture.wait_prepared(round));
        fixture.report_text(round, u"你好", 2, true);
        ASSERT_TRUE(fixture.wait_owner([&] { return !round->snapshot.clipboard_text.empty(); }));
        fixture.loop.run([&] {
            const auto ends = fixture.requests_of(Kind::end);
            // The text offered for copying is the one last sent to the editor, with the full stop
            // added: "你好" goes in, "你好。" is both sent and offered.
            ASSERT_FALSE(ends.empty());
            EXPECT_EQ(ends.back().text, u"你好。");
            EXPECT_EQ(round->snapshot.clipboard_text, u"你好。");
            EXPECT_EQ(round->snapshot.message, c.want_message);
            EXPECT_FALSE(round->snapshot.editor_delivered);
            EXPECT_TRUE(round->target_present);
        });
    }
}

TEST(OfflineRound, ARefusedClipboardCopyFailsTheRound) {
    struct Case {
        const char* name;
        bool role_copies;
        OfflinePhase want_phase;
    };
    const Case cases[] = {
        {"the role copies", true, OfflinePhase::finished},
        {"the role refuses", false, OfflinePhase::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the fixture and so destroyed after it, because the clipboard port keeps
        // a reference to it for as long as the session can call it.
        std::vector<std::u16string> copied;
        RoundFixture fixture([&](OfflineSessionPorts& ports) {
            ports.interaction.copy_to_clipboard = [&copied, &c](const std::u16string& text) {
                copied.push_back(text);
                return c.role_copies;
            };
        });
        fixture.loop.run([&] {
            // The end request itself succeeds, but the editor did not take the text and hands it
            // back for the clipboard. That is what makes the session call the copy port.
            fixture.script[Kind::end] =
                EditorScript{.editor_delivered = false, .clipboard_text = u"复制我"};
        });
        const auto round = fixture.begin_round();
        ASSERT_TRUE(round);
        ASSERT_TRUE(fixture.wait_prepared(round));
        fixture.report_text(round, u"复制我", 3, true);
        ASSERT_TRUE(fixture.wait_owner([&] { return !copied.empty(); }));
        // Lets the loop settle first, so the comparison below also shows that the port is not
        // called a second time.
        fixture.loop.settle();
        fixture.loop.run([&] {
            EXPECT_EQ(copied, std::vector<std::u16string>{u"复制我"});
            // After a successful copy the snapshot no longer carries the text, as there is nothing
            // left to offer.
            if (c.role_copies) {
                EXPECT_FALSE(round->snapshot.copy_failed);
                EXPECT_EQ(round->snapshot.clipboard_text, u"");
                return;
            }
            // A refused copy settles the round as failed but keeps the text in the snapshot, so
            // that it is not lost with the round.
            EXPECT_TRUE(round->retired);
            EXPECT_TRUE(round->cancelled.load());
            EXPECT_EQ(round->snapshot.phase, c.want_phase);
            EXPECT_TRUE(round->snapshot.copy_failed);
            EXPECT_EQ(round->snapshot.clipboard_text, u"复制我");
            EXPECT_EQ(round->snapshot.message, kCopyFailedText);
        });
    }
}

TEST(OfflineRound, ARepeatedOrLateBeginReplyStartsNothingMore) {
    struct Case {
        const char* name;
        EditorScript begin;
        bool cancel_before_reply;
        bool want_prepared;
        OfflinePhase want_phase;
    };
    // The first row has the begin request answered two times; the second holds the answer back
    // until release_held, by which time the round is cancelled.
    const Case cases[] = {
        {"answered twice", EditorScript{.twice = true}, false, true, OfflinePhase::starting},
        {"answered after cancel", EditorScript{.hold = true}, true, false, OfflinePhase::cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoundFixture fixture;
        fixture.loop.run([&] { fixture.script[Kind::begin] = c.begin; });
        const auto round = fixture.begin_round();
        ASSERT_TRUE(round);
        // Cancel and the late answer happen in one owner task, in this order, so no other task can
        // run between them.
        fixture.loop.run([&] {
            if (c.cancel_before_reply) fixture.session().cancel(round->id());
            fixture.release_held();
        });
        if (c.want_prepared) {
            ASSERT_TRUE(fixture.wait_prepared(round));
        }
        // The checks below are about things that must not happen, so work still queued is given
        // its turn before anything is counted.
        fixture.loop.settle();
        fixture.loop.run([&] {
            EXPECT_EQ(round->prepared, c.want_prepared);
            EXPECT_EQ(round->snapshot.phase, c.want_phase);
            // One capture event for two answers shows that the second was ignored; none after a
            // cancel shows that the late answer started nothing.
            EXPECT_EQ(std::count(fixture.role_events.begin(), fixture.role_events.end(),
                                 InteractionEvent::capture),
                      c.want_prepared ? 1 : 0);
            EXPECT_EQ(fixture.requests_of(Kind::begin).size(), 1U);
        });
    }
}

// ---- Preparation for the target ----

TEST(OfflineRound, ThePreparationAnswerQueuesTheCaptureOnlyForItsOwnGeneration) {
    struct Case {
        const char* name;
        bool cancel_first;
        std::optional<std::uint64_t> answer_generation;  // empty: no settings
        bool want_prepared;
        std::u16string want_message;
    };
    // The round begins with generation 5. An answer with 5 is taken, while 4 and an empty answer
    // both fail the round with the same message. After a cancel even a matching 5 is ignored and
    // no message is set, because the round is already settled.
    const Case cases[] = {
        {"fresh settings", false, 5, true, u""},
        {"an older generation", false, 4, false, kPreparationFailedText},
        {"no settings", false, std::nullopt, false, kPreparationFailedText},
        {"after cancel: dropped", true, 5, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::function<void(std::optional<OfflineSettings>)> answer;
        RoundFixture fixture([&](OfflineSessionPorts& ports) {
            // The port stores the callback and does not call it. This keeps the round in its
            // preparing state until the test decides on the answer.
            ports.prepare = [&answer](const OfflineSnapshot& snapshot, const OfflineSettings&,
                                      Tesselink::Asr::InteractionExchange lane,
                                      std::function<void(std::optional<OfflineSettings>)> done) {
                EXPECT_TRUE(snapshot.had_target);
                EXPECT_TRUE(lane);
                answer = std::move(done);
            };
        });
        fixture.loop.run([&] { fixture.script[Kind::begin] = EditorScript{.has_target = true}; });
        OfflineSettings settings = offline_settings();
        settings.snapshot_generation = 5;
        const auto round = fixture.begin_round(std::move(settings));
        ASSERT_TRUE(round);
        const std::uint64_t id = round->id();
        // Once the callback has arrived the round is waiting for its settings, which is the moment
        // each row starts from.
        ASSERT_TRUE(fixture.wait_owner([&] { return static_cast<bool>(answer); }));
        fixture.loop.run([&] {
            EXPECT_TRUE(round->preparing);
            if (c.cancel_first) fixture.session().cancel(id);
            std::optional<OfflineSettings> fresh;
            if (c.answer_generation) {
                fresh = offline_settings();
                fresh->snapshot_generation = *c.answer_generation;
                // Serves as a mark: finding 3 in the round's settings afterwards shows that the
                // fresh settings replaced those the round began with.
                fresh->punctuation_mode = 3;
            }
            // The answer takes effect before the call returns, so the checks follow in the same
            // owner task without waiting.
            answer(std::move(fresh));
            EXPECT_EQ(round->prepared, c.want_prepared);
            EXPECT_EQ(round->snapshot.message, c.want_message);
            if (c.want_prepared) {
                EXPECT_EQ(round->settings.punctuation_mode, 3);
            }
            if (c.cancel_first) {
                EXPECT_EQ(round->snapshot.phase, OfflinePhase::cancelled);
            }
            if (!c.want_message.empty()) {
                EXPECT_EQ(round->snapshot.phase, OfflinePhase::failed);
            }
        });
    }
}

// ---- A full control queue ----

TEST(OfflineRound, CapturesRefusedByAFullControlQueueLeaveNoRoundBehind) {
    RoundFixture fixture;
    const auto state = fixture.state;
    Gate gate;
    ASSERT_TRUE(state->control.post(gate.job()));
    // The gate's job must have left the queue and be running before the queue is filled. While it
    // still waited it would take up one of the kMaxJobs places and the last post below would be
    // refused.
    ASSERT_TRUE(gate.wait_entered());
    for (std::size_t i = 0; i < OfflineThreads::kMaxJobs; ++i)
        ASSERT_TRUE(state->control.post([] {}));
    // Each attempt needs the previous round to be gone. A leftover unfinished round would make the
    // very next begin return 0, and leftover retired ones would do so once eight were listed, long
    // before 70 attempts.
    for (int attempt = 0; attempt < 70; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::uint64_t id = fixture.begin();
        // Begin itself still succeeds with a full queue; the refusal comes afterwards, when the
        // capture is to be queued, and reaches the user as a failed snapshot.
        ASSERT_NE(id, 0U);
        ASSERT_TRUE(fixture.wait_removed(id));
        fixture.loop.run([&] {
            const OfflineSnapshot& last = fixture.loop.published.back();
            EXPECT_EQ(last.id, id);
            EXPECT_EQ(last.message, kControlQueueFullText);
            EXPECT_EQ(last.phase, OfflinePhase::failed);
        });
    }
    gate.open.set_value();
    // The thread empties its queue in its own time after the gate opens, so the post is repeated
    // until there is room for it.
    ASSERT_TRUE(wait_until([&] { return state->control.post([] {}); }));
    const auto round = fixture.begin_round();
    ASSERT_TRUE(round);
    ASSERT_TRUE(fixture.wait_prepared(round));
    fixture.loop.run([&] { EXPECT_EQ(round->snapshot.message, u""); });
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
