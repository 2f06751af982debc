/*
 * Exercises the router that make_automatic_recognition builds from an online and an offline round
 * factory, with fake rounds standing behind both. A test starts the router, submits patterned
 * audio and makes the online round report ready or unavailable. Audio accepted before that report
 * is held and then handed to the round that goes live. Two results are compared: the ordered log
 * shared by the rounds and the owner, and the bytes the live round received against those the
 * router accepted. One test runs short scripts from a table; the other feeds audio from a second
 * thread while the route turns.
 */
#include "speech/offline/automatic_recognition.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_signal_stack.h"
#include "speech/offline/tests/fake_recognition_round.h"

namespace Tesselink::Linux::Asr {
namespace {

using OfflineTesting::EventLog;
using OfflineTesting::FakeRound;

// What a factory does when the router asks it for a round.
enum class Make { round, none, throws, unset };

// A router over two fake rounds; every byte it accepted is kept, so what an inner
// round received can be compared with it.
class Router {
public:
    Router(Make online_make, Make offline_make, bool with_final_text = true)
        : online_make_(online_make), offline_make_(offline_make) {
        router = make_automatic_recognition(factory(online_make_, u"online", online),
                                            factory(offline_make_, u"offline", offline),
                                            OfflineTesting::logging_events(log, with_final_text));
    }
    // Lets go of the router while the log, the slots and on_offline_made, which its factories use,
    // still exist.
    ~Router() { router.reset(); }
    // The factories hold `this` and a reference to a slot, so a copied router would go on filling
    // the slots of the object it was copied from.
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // Submits `size` bytes that continue the accepted stream.
    int submit(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t k = 0; k < size; ++k) {
            const std::size_t at = accepted.size() + k;
            // The value depends on the absolute stream position, so lost, repeated or swapped
            // bytes show up in a comparison. The first term alone repeats after 256 bytes; the
            // shifted one breaks that: position 0 gives 0, position 1 gives 131, and position 256
            // gives 1 instead of 0 again.
            bytes[k] = static_cast<char>((at * 131 + (at >> 8)) & 0xff);
        }
        const int status = router->submit_audio(bytes.data(), bytes.size());
        // A refused chunk leaves `accepted` alone, so the next call reuses the same positions and
        // the expected stream has no hole.
        if (status == kSubmitAccepted) accepted += bytes;
        return status;
    }

    void online_reports(const std::function<void(const NativeRecognitionEvents&)>& task) {
        // A failed assertion returns from this helper only; the calling script carries on with the
        // failure recorded.
        ASSERT_TRUE(online);
        online->report(task);
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    // The slots are filled when the router calls a factory, so after a script with Make::round an
    // empty offline slot proves that no fallback round was requested. Sharing ownership keeps a
    // fake readable even if the router drops it.
    std::shared_ptr<FakeRound> online;
    std::shared_ptr<FakeRound> offline;
    std::string accepted;
    // Runs on the thread that makes the offline round, before the router starts it.
    std::function<void(FakeRound&)> on_offline_made;
    std::shared_ptr<NativeRecognitionSession> router;

private:
    // Builds the factory for one route. `slot` is captured by reference because the round does not
    // exist yet: it is made when the router calls the factory, and the test then finds it in the
    // member.
    NativeRecognitionFactory factory(Make make, std::u16string name,
                                     std::shared_ptr<FakeRound>& slot) {
        switch (make) {
            case Make::round:
                return [this, name, &slot](NativeRecognitionEvents events) {
                    slot = std::make_shared<FakeRound>(name, std::move(events), log);
                    if (name == u"offline" && on_offline_made) on_offline_made(*slot);
                    return std::shared_ptr<NativeRecognitionSession>(slot);
                };
            case Make::none:
                return [](NativeRecognitionEvents) {
                    return std::shared_ptr<NativeRecognitionSession>();
                };
            case Make::throws:
                return [](NativeRecognitionEvents) -> std::shared_ptr<NativeRecognitionSession> {
                    throw std::runtime_error("no model");
                };
            // Yields an empty std::function, a factory that cannot be called at all, unlike
            // Make::none, whose factory runs and returns a null round.
            case Make::unset:
                break;
        }
        return {};
    }

    Make online_make_;
    Make offline_make_;
};

void ready(const NativeRecognitionEvents& events) {
    events.on_ready();
}
// The online round's rewrite signal, sent as a round does: skipped when not installed.
void rewrite_pending(const NativeRecognitionEvents& events, bool pending) {
    if (events.on_rewrite_pending) events.on_rewrite_pending(pending);
}
// The text equals the one expected when no online round could be made. A case that must tell a
// reported text from that one has to send its own.
void unavailable(const NativeRecognitionEvents& events) {
    events.on_online_unavailable(u"在线语音连接不可用");
}

TEST(AutomaticRecognition, RoutesAudioAndEventsByRoute) {
    struct Case {
        const char* name;
        Make online_make;
        Make offline_make;
        bool with_final_text;
        std::function<void(Router&)> script;
        // The complete log in order, so an extra event fails a case just as a lost one does. Audio
        // entries carry no size; scripts check the amount through received().
        std::vector<std::u16string> want;
    };
    const std::vector<Case> cases = {
        {"null and odd buffers in every route",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             // An empty null buffer is accepted but a null one with a length is not, and neither
             // reaches the round: after ready it has received nothing and the log holds no append.
             EXPECT_EQ(r.router->submit_audio(nullptr, 0), kSubmitAccepted);
             EXPECT_EQ(r.router->submit_audio(nullptr, 2), kSubmitInvalidBuffer);
             EXPECT_FALSE(r.router->append_audio(nullptr, 2));
             EXPECT_EQ(r.submit(3), kSubmitInvalidBuffer);
             r.online_reports(ready);
             EXPECT_EQ(r.online->received(), "");
             EXPECT_EQ(r.submit(5), kSubmitInvalidBuffer);
             EXPECT_EQ(r.router->submit_audio(nullptr, 2), kSubmitInvalidBuffer);
             EXPECT_TRUE(r.router->append_audio("ab", 2));
             r.router->cancel();
             // The buffer check comes before the closed check: after cancel one byte is still
             // reported as invalid, while two bytes get the closed status.
             EXPECT_EQ(r.submit(1), kSubmitInvalidBuffer);
             EXPECT_EQ(r.submit(2), kSubmitRoundClosed);
         },
         {u"online:start", u"owner:ready", u"online:submit:#", u"online:cancel"}},
        {"odd buffers while offline",
         Make::none,
         Make::round,
         true,
         [](Router& r) {
             EXPECT_EQ(r.submit(7), kSubmitInvalidBuffer);
             EXPECT_EQ(r.submit(8), kSubmitAccepted);
             EXPECT_EQ(r.offline->received(), r.accepted);
         },
         {u"offline:start", u"owner:fallback", u"offline:submit:#"}},
        {"the limit holds over the whole hand-over",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             // Four chunks of 240000 bytes make 960000, exactly kAutomaticPendingLimit, so even
             // two more bytes are refused.
             for (int k = 0; k < 4; ++k) EXPECT_EQ(r.submit(240000), kSubmitAccepted);
             EXPECT_EQ(r.submit(2), kSubmitBufferFull);
             int during = -1;
             r.online->set_on_take([&] {
                 const char pair[2] = {1, 2};
                 // Submitted from inside the hand-over: bytes being taken by the online round
                 // still count against the limit, so the pair is refused although the buffer is on
                 // its way out.
                 during = r.router->submit_audio(pair, 2);
             });
             r.online_reports(ready);
             // The hook refers to the local `during`, so it is removed before that variable goes
             // out of scope.
             r.online->set_on_take({});
             EXPECT_EQ(during, kSubmitBufferFull);
             EXPECT_EQ(r.online->received(), r.accepted);
             EXPECT_EQ(r.accepted.size(), kAutomaticPendingLimit);
         },
         {u"online:start", u"online:append:#", u"owner:ready"}},
        {"finish while pending goes out after the buffer and ready",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             EXPECT_EQ(r.submit(4000), kSubmitAccepted);
             EXPECT_EQ(r.submit(2), kSubmitAccepted);
             // The online round is not ready yet, so finish is remembered: new audio is closed off
             // at once, but online:finish is logged after the held 4002 bytes and owner:ready.
             r.router->finish();
             EXPECT_EQ(r.submit(2), kSubmitRoundClosed);
             r.online_reports(ready);
             EXPECT_EQ(r.online->received(), r.accepted);
         },
         {u"online:start", u"online:append:#", u"owner:ready", u"online:finish"}},
        {"unavailable falls back with the same audio",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             EXPECT_EQ(r.submit(6400), kSubmitAccepted);
             r.online_reports(unavailable);
             ASSERT_TRUE(r.offline);
             EXPECT_EQ(r.offline->received(), r.accepted);
             // Once the route has turned, nothing from the online round may reach the owner. None
             // of these four events is in the expected log; its single owner:ready comes from the
             // offline round's own report below.
             r.online_reports([](const NativeRecognitionEvents& events) {
                 events.on_ready();
                 events.on_text(u"晚", 1, false);
                 events.on_failure(u"迟到的失败");
                 events.on_final_text(u"晚", std::nullopt);
             });
             r.offline->report(ready);
             EXPECT_EQ(r.submit(2), kSubmitAccepted);
             EXPECT_EQ(r.offline->received(), r.accepted);
             r.router->finish();
             // The online round that gave up ends on its own; join reaches both.
             r.online->end();
             r.offline->end();
             r.router->join();
             EXPECT_EQ(r.online->joins(), 1);
             EXPECT_EQ(r.offline->joins(), 1);
         },
         {u"online:start", u"offline:start", u"offline:append:#", u"owner:fallback", u"owner:ready",
          u"offline:submit:#", u"offline:finish"}},
        {"a late unavailable is ignored",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             r.online_reports(ready);
             r.online_reports(unavailable);
             EXPECT_FALSE(r.offline);
             EXPECT_EQ(r.submit(2), kSubmitAccepted);
         },
         {u"online:start", u"owner:ready", u"online:submit:#"}},
        {"no online round and no offline round",
         Make::none,
         Make::none,
         true,
         [](Router& r) { EXPECT_EQ(r.submit(2), kSubmitRoundClosed); },
         {u"owner:failure:在线语音连接不可用"}},
        {"no online round and a throwing offline factory",
         Make::none,
         Make::throws,
         true,
         [](Router& r) { EXPECT_EQ(r.submit(2), kSubmitRoundClosed); },
         {u"owner:failure:在线语音连接不可用"}},
        {"no online round and no offline factory",
         Make::none,
         Make::unset,
         true,
         [](Router& r) { EXPECT_EQ(r.submit(2), kSubmitRoundClosed); },
         {u"owner:failure:在线语音连接不可用"}},
        {"unavailable with a failing offline factory reports the online text",
         Make::round,
         Make::throws,
         true,
         [](Router& r) {
             r.online_reports([](const NativeRecognitionEvents& events) {
                 // A text different from the default shows that the owner receives the reason the
                 // online round gave, not a fixed message or the factory's exception text.
                 events.on_online_unavailable(u"网络不可用");
             });
         },
         {u"online:start", u"owner:failure:网络不可用"}},
        {"cancel while pending",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             EXPECT_EQ(r.submit(100), kSubmitAccepted);
             r.router->cancel();
             // After the cancel, neither route report nor a second cancel or finish may leave a
             // trace; the log ends with a single online:cancel.
             r.online_reports(ready);
             r.online_reports(unavailable);
             EXPECT_EQ(r.submit(2), kSubmitRoundClosed);
             r.router->cancel();
             r.router->finish();
             EXPECT_FALSE(r.offline);
         },
         {u"online:start", u"online:cancel"}},
        {"finish twice",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             r.online_reports(ready);
             r.router->finish();
             r.router->finish();
         },
         {u"online:start", u"owner:ready", u"online:finish"}},
        {"without the owner's final text the online round reports it as text",
         Make::round,
         Make::round,
         false,
         [](Router& r) {
             // The final-text callback is left empty when the owner has none, which tells the
             // online round to use on_text with the final flag instead.
             EXPECT_FALSE(r.online->events().on_final_text);
             r.online_reports(ready);
             r.online_reports(
                 [](const NativeRecognitionEvents& events) { events.on_text(u"你好", 2, true); });
         },
         {u"online:start", u"owner:ready", u"owner:text:你好:2:final", u"owner:presence:1"}},
        {"with the owner's final text it is forwarded",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             r.online_reports(ready);
             r.online_reports(
                 [](const NativeRecognitionEvents& events) { events.on_final_text(u"你好", 12); });
         },
         {u"online:start", u"owner:ready", u"owner:final:你好"}},
        {"offline text while draining reaches the owner, early online text does not",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             r.online_reports(
                 [](const NativeRecognitionEvents& events) { events.on_text(u"早", 0, false); });
             r.on_offline_made = [](FakeRound& offline) {
                 // The text is sent from within the offline round's start, before the switch is
                 // complete. It is expected ahead of owner:fallback, whereas the online text sent
                 // while pending is dropped.
                 offline.set_on_start([&offline] { offline.events().on_text(u"离线", 0, false); });
             };
             r.online_reports(unavailable);
         },
         {u"online:start", u"offline:start", u"owner:text:离线:0", u"owner:fallback"}},
        {"presence follows the online text, not the rewrite signal",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             r.online_reports(ready);
             r.online_reports([](const NativeRecognitionEvents& events) {
                 rewrite_pending(events, true);
                 // Presence is logged after the text and only when it changes: a blank text gives
                 // no entry, the first visible one gives 1, the longer one adds nothing, and the
                 // ideographic space U+3000 counts as blank and gives 0.
                 events.on_text(u" ", 0, false);
                 rewrite_pending(events, false);
                 events.on_text(u"好", 0, false);
                 rewrite_pending(events, true);
                 rewrite_pending(events, false);
                 events.on_text(u"好的", 1, false);
                 events.on_text(u"\u3000", 0, false);
             });
         },
         {u"online:start", u"owner:ready", u"owner:text: :0", u"owner:text:好:0",
          u"owner:presence:1", u"owner:text:好的:1", u"owner:text:\u3000:0", u"owner:presence:0"}},
        {"an online failure while pending closes the round",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             // A failure is final, unlike unavailable: it does not start the offline round, and a
             // later unavailable cannot reopen the choice.
             r.online_reports(
                 [](const NativeRecognitionEvents& events) { events.on_failure(u"鉴权失败"); });
             r.online_reports(unavailable);
             EXPECT_FALSE(r.offline);
             EXPECT_EQ(r.submit(2), kSubmitRoundClosed);
         },
         {u"online:start", u"owner:failure:鉴权失败"}},
        {"a refused hand-over cancels the online round",
         Make::round,
         Make::round,
         true,
         [](Router& r) {
             EXPECT_EQ(r.submit(100), kSubmitAccepted);
             // The held 100 bytes cannot be delivered, so the owner hears a failure rather than
             // ready, after the online round has been cancelled.
             r.online->refuse_appends();
             r.online_reports(ready);
             EXPECT_EQ(r.submit(2), kSubmitRoundClosed);
         },
         {u"online:start", u"online:cancel", u"owner:failure:在线识别未能接收录音，请重试"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Router r(c.online_make, c.offline_make, c.with_final_text);
        r.router->start();
        c.script(r);
        // Compared while the router is still alive, so whatever its destruction may log is not
        // part of the expectation.
        EXPECT_EQ(r.log->entries(), c.want);
    }
}

TEST(AutomaticRecognition, EveryByteReachesTheLiveRoundOnceInOrder) {
    for (unsigned seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const bool goes_online = random() % 2 == 0;
        // Below 200, so the turn falls inside the 300 chunks and at least 100 chunks are submitted
        // after it was requested.
        const int turn_at = static_cast<int>(random() % 200);
        Router r(Make::round, Make::round);
        r.router->start();
        // The feeder submits while the online round's thread turns the route.
        std::thread feeder = Linux::start_thread("tl-test-feed", [&] {
            std::mt19937 sizes(seed + 1000);
            for (int chunk = 0; chunk < 300; ++chunk) {
                if (chunk == turn_at) {
                    r.online->report_later(goes_online ? ready : unavailable);
                }
                // Sizes are even, from 2 to 2000 bytes. Even 300 of the largest make 600000, below
                // the pending limit of 960000, so each chunk must be accepted however late the
                // route turns.
                EXPECT_EQ(r.submit(2 * (1 + sizes() % 1000)), kSubmitAccepted);
            }
        });
        feeder.join();
        // The offline slot is written while the report is being handled, so it may be read only
        // after this wait. `accepted` needs the join above in the same way, since the feeder
        // appends to it.
        r.online->wait_reported();
        const std::shared_ptr<FakeRound> live = goes_online ? r.online : r.offline;
        ASSERT_TRUE(live);
        r.router->finish();
        EXPECT_EQ(live->received(), r.accepted);
        if (!goes_online) {
            // When the route falls back, the held audio belongs to the offline round alone.
            EXPECT_EQ(r.online->received(), "");
        }
    }
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
