/*
 * Drives an OfflineCaptureQueue with fake sinks and checks which requests go out, in what order,
 * and what result each callback gets. A test wraps a sink with queue.lane(), submits requests
 * through the function it returns, then plays the editor by calling answer() with the position of
 * a sent request, and that answer may release the next one. Answers collects the results under the
 * names the test chose. Nothing here waits, so the expectations rely on the queue sending and
 * answering before the call that caused it returns.
 */
#include "speech/offline/offline_capture_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Linux::Asr {
namespace {

using Tesselink::Asr::InteractionCallback;
using Tesselink::Asr::InteractionRequest;
using Tesselink::Asr::InteractionRequestKind;
using Tesselink::Asr::InteractionResult;
using Tesselink::Asr::InteractionSink;
using Kind = InteractionRequestKind;

// The editor side as the queue sees it: records every request it is handed, in order,
// and keeps the reply functions for the test to answer.
struct ScriptedSink {
    struct Sent {
        std::string lane;
        InteractionRequest request;
        // Kept instead of called, so the request stays in flight until the test answers it. It
        // stays here after an answer, which lets a test answer the same request twice.
        InteractionCallback reply;
    };
    std::vector<Sent> sent;

    // The function returned holds a pointer to this sink, so the sink must outlive every call
    // through it. All lanes append to the one list, which is what gives the log an order across
    // lanes.
    InteractionSink for_lane(std::string name) {
        return [this, name](const InteractionRequest& request, InteractionCallback reply) {
            sent.push_back({name, request, std::move(reply)});
        };
    }
    // "A:0" for lane A's begin, and so on.
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const Sent& s : sent) {
            out.push_back(s.lane + ":" + std::to_string(static_cast<int>(s.request.kind)));
        }
        return out;
    }
    // at() throws when the request was never sent, so a missing request fails the test at this
    // call.
    void answer(std::size_t index, const InteractionResult& reply) { sent.at(index).reply(reply); }
};

InteractionRequest request(Kind kind, std::u16string session = u"s", std::u16string text = u"") {
    InteractionRequest r;
    r.kind = kind;
    r.session = std::move(session);
    r.text = std::move(text);
    return r;
}

// A good reply with end_requested and clipboard_text left at their defaults; tests that depend on
// those two set them themselves.
InteractionResult ok_reply() {
    InteractionResult r;
    r.ok = true;
    r.has_target = true;
    r.editor_delivered = true;
    r.input_focus_known = true;
    r.target_app_name = u"Editor";
    return r;
}

// What each callback received, by name.
struct Answers {
    // In the order of completion, which can differ from the order of submission.
    std::vector<std::pair<std::string, InteractionResult>> got;
    InteractionCallback as(std::string name) {
        return [this, name](const InteractionResult& r) { got.emplace_back(name, r); };
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& [name, r] : got) out.push_back(name);
        return out;
    }
};

TEST(CaptureQueue, ServesLanesInTurnAndRequestsInOrder) {
    ScriptedSink sink;
    Answers answers;
    OfflineCaptureQueue queue;
    const InteractionSink a = queue.lane(sink.for_lane("A"));
    const InteractionSink b = queue.lane(sink.for_lane("B"));
    const InteractionSink c = queue.lane(sink.for_lane("C"));

    // C's update comes before its begin: it waits in C's queue, ahead of the begin.
    c(request(Kind::update, u"c"), answers.as("c-update"));
    // C submitted first, but an update does not claim the turn. This begin does, so B and C queue
    // behind A and only A:0 leaves.
    a(request(Kind::begin, u"a"), answers.as("a-begin"));
    b(request(Kind::begin, u"b"), answers.as("b-begin"));
    c(request(Kind::begin, u"c"), answers.as("c-begin"));
    EXPECT_EQ(sink.log(), (std::vector<std::string>{"A:0"}));

    sink.answer(0, ok_reply());
    // A's queue is empty now, but A keeps the turn until its close is answered.
    EXPECT_EQ(sink.log(), (std::vector<std::string>{"A:0"}));
    a(request(Kind::finish, u"a"), answers.as("a-finish"));
    ASSERT_EQ(sink.log(), (std::vector<std::string>{"A:0", "A:4"}));  // finish goes as kind 4
    sink.answer(1, ok_reply());
    // The answer to the close ends A's lane, and the same answer() call sends B:0: B began before
    // C, so it is next.
    a(request(Kind::close, u"a"), answers.as("a-close"));
    sink.answer(2, ok_reply());
    ASSERT_EQ(sink.log(), (std::vector<std::string>{"A:0", "A:4", "A:5", "B:0"}));
    sink.answer(3, ok_reply());
    // B holds the turn, so its cancel goes to the sink as B:6, unlike the cancel of a waiting
    // lane. The answer to it ends B and releases C's oldest request, the update C:1.
    b(request(Kind::cancel, u"b"), answers.as("b-cancel"));
    sink.answer(4, ok_reply());
    ASSERT_EQ(sink.log(), (std::vector<std::string>{"A:0", "A:4", "A:5", "B:0", "B:6", "C:1"}));
    sink.answer(5, ok_reply());
    ASSERT_EQ(sink.log().back(), "C:0");
    // c-begin is missing because C:0 has been sent but not answered yet.
    EXPECT_EQ(answers.names(), (std::vector<std::string>{"a-begin", "a-finish", "a-close",
                                                         "b-begin", "b-cancel", "c-update"}));
    // Lanes that ended get the default result at once.
    a(request(Kind::update, u"a"), answers.as("a-late"));
    ASSERT_EQ(answers.got.back().first, "a-late");
    EXPECT_EQ(answers.got.back().second, InteractionResult{});
    // The seven are A:0, A:4, A:5, B:0, B:6, C:1 and C:0; the late update did not become an
    // eighth.
    EXPECT_EQ(sink.sent.size(), 7u);
}

// A cancel for a lane that has sent nothing has nothing to stop at the editor, so the queue
// answers it alone and drops whatever the lane had queued.
TEST(CaptureQueue, AnswersCancelsOfWaitingLanesAtOnce) {
    struct Case {
        const char* name;
        bool begin_first;  // the cancelled lane began and waits behind lane A
    };
    const Case cases[] = {{"waiting behind another lane", true}, {"never began", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSink sink;
        Answers answers;
        OfflineCaptureQueue queue;
        const InteractionSink a = queue.lane(sink.for_lane("A"));
        const InteractionSink b = queue.lane(sink.for_lane("B"));
        a(request(Kind::begin, u"a"), answers.as("a-begin"));
        if (c.begin_first) b(request(Kind::begin, u"b"), answers.as("b-begin"));
        b(request(Kind::update, u"b"), answers.as("b-update"));
        b(request(Kind::cancel, u"b"), answers.as("b-cancel"));
        // b-update, and b-begin where it was submitted, were dropped without a call to their
        // callbacks, so the cancel's is the only answer so far.
        ASSERT_EQ(answers.names(), std::vector<std::string>{"b-cancel"});
        // Only ok is set. That tells an accepted cancel apart from the default result, whose ok is
        // false and which B's later update gets.
        InteractionResult acknowledgement;
        acknowledgement.ok = true;
        EXPECT_EQ(answers.got[0].second, acknowledgement);
        b(request(Kind::update, u"b"), answers.as("b-late"));
        EXPECT_EQ(answers.got.back().second, InteractionResult{});
        // Lane A finishes; B's dropped requests never reach the sink nor their callbacks.
        sink.answer(0, ok_reply());
        a(request(Kind::close, u"a"), answers.as("a-close"));
        // The turn is free after this answer, but B has nothing left to send, so the log stays at
        // A's two requests.
        sink.answer(1, ok_reply());
        EXPECT_EQ(sink.log(), (std::vector<std::string>{"A:0", "A:5"}));
        EXPECT_EQ(answers.names(),
                  (std::vector<std::string>{"b-cancel", "b-late", "a-begin", "a-close"}));
    }
}

// Each case sends one request after a good begin, answers it well or badly, and then sends an end
// to see whether the lane still uses its sink.
TEST(CaptureQueue, ShapesRepliesAndFailures) {
    struct Case {
        const char* name;
        Kind kind;
        bool reply_ok;
        // What the callback must see.
        bool want_ok;
        // Compared only when the lane fails. A failed end gives back its own text, a failed close
        // gives nothing, and a failed update gives the clipboard text of the last good reply.
        std::u16string want_clipboard;
        bool want_cancel_sent;
        // After such a failure the queue reports ok to the callback and handles the lane's later
        // requests without the editor.
        bool lane_fails;
    };
    const Case cases[] = {
        {"successful update clears end_requested", Kind::update, true, true, u"", false, false},
        {"failed end", Kind::end, false, true, u"the text", true, true},
        {"failed close empties the clipboard text", Kind::close, false, true, u"", true, true},
        {"failed update", Kind::update, false, true, u"last clipboard", true, true},
        {"failed voice context passes unchanged", Kind::voice_context, false, false, u"", false,
         false},
        {"failed local voice context passes unchanged", Kind::voice_context_local, false, false,
         u"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSink sink;
        Answers answers;
        OfflineCaptureQueue queue;
        const InteractionSink a = queue.lane(sink.for_lane("A"));
        a(request(Kind::begin, u"round-1"), answers.as("begin"));
        // The queue remembers this reply: a later failure takes "last clipboard" and the app name
        // "Editor" from it.
        InteractionResult first = ok_reply();
        first.clipboard_text = u"last clipboard";
        first.end_requested = true;
        sink.answer(0, first);
        ASSERT_EQ(answers.got.size(), 1u);
        EXPECT_FALSE(answers.got[0].second.end_requested);

        a(request(c.kind, u"round-1", u"the text"), answers.as("request"));
        ASSERT_EQ(sink.sent.size(), 2u);
        InteractionResult reply = c.reply_ok ? ok_reply() : InteractionResult{};
        // Set on failed replies too, so the cases show where the queue clears the flag and where
        // it lets it through. With target_reason also set, a reply passed on unchanged can't be
        // mistaken for a default result.
        reply.end_requested = true;
        reply.target_reason = "r";
        sink.answer(1, reply);
        if (c.want_cancel_sent) {
            ASSERT_EQ(sink.sent.size(), 3u);
            // The queue makes this cancel itself: it names the failed round's session but carries
            // none of the failed request's text.
            const InteractionRequest& cancel = sink.sent[2].request;
            EXPECT_EQ(cancel.kind, Kind::cancel);
            EXPECT_EQ(cancel.session, u"round-1");
            EXPECT_EQ(cancel.text, u"");
            EXPECT_EQ(cancel.extra_a, nlohmann::json::array());
            EXPECT_EQ(cancel.extra_count, 1);
            // Still only the answer to begin: the failed request's callback is held back until the
            // editor has answered the cancel.
            EXPECT_EQ(answers.got.size(), 1u) << "answered before the cancel was";
            // A cancel that fails counts as answered all the same, so a broken editor can't keep
            // the callback waiting.
            sink.answer(2, InteractionResult{});
            sink.answer(2, ok_reply());  // a second answer changes nothing
        } else {
            EXPECT_EQ(sink.sent.size(), 2u);
        }
        ASSERT_EQ(answers.got.size(), 2u);
        const InteractionResult& got = answers.got[1].second;
        EXPECT_EQ(got.ok, c.want_ok);
        if (c.lane_fails) {
            EXPECT_FALSE(got.has_target);
            EXPECT_FALSE(got.editor_delivered);
            EXPECT_FALSE(got.end_requested);
            // Compared with a filled optional, so the result must say false outright; an unset
            // value would not match.
            EXPECT_EQ(got.input_focus_known, std::optional<bool>(false));
            EXPECT_EQ(got.clipboard_text, c.want_clipboard);
            EXPECT_EQ(got.target_app_name, u"Editor");  // from the last good reply
        } else if (!c.reply_ok) {
            // Whole results are compared, so end_requested must still be true here, although the
            // queue clears it in the other cases.
            EXPECT_EQ(got, reply);
        } else {
            EXPECT_FALSE(got.end_requested);
            EXPECT_TRUE(got.editor_delivered);
        }
        // A failed lane answers the rest itself, in order, without the sink.
        const std::size_t sent_before = sink.sent.size();
        a(request(Kind::end, u"round-1", u"final"), answers.as("end"));
        if (c.kind == Kind::close) {
            // The answered close ended the lane: the default result, at once.
            ASSERT_EQ(answers.got.size(), 3u);
            EXPECT_EQ(answers.got[2].second, InteractionResult{});
            EXPECT_EQ(sink.sent.size(), sent_before);
        } else if (c.lane_fails) {
            ASSERT_EQ(answers.got.size(), 3u);
            // The end's own text replaces what the failure before it reported, such as "last
            // clipboard" after the failed update.
            EXPECT_EQ(answers.got[2].second.clipboard_text, u"final");
            EXPECT_TRUE(answers.got[2].second.ok);
            EXPECT_EQ(sink.sent.size(), sent_before);
        } else {
            // The lane is still live, so this end goes to the sink like any other request.
            EXPECT_EQ(sink.sent.size(), sent_before + 1);
        }
    }
}

TEST(CaptureQueue, CompletesEachRequestOnceAndQueuesReentrantRequests) {
    ScriptedSink sink;
    Answers answers;
    OfflineCaptureQueue queue;
    const InteractionSink a = queue.lane(sink.for_lane("A"));
    std::function<void(const InteractionResult&)> resubmit;
    a(request(Kind::begin, u"a"), [&](const InteractionResult& r) {
        answers.got.emplace_back("begin", r);
        // Submitted from inside a completion: it waits for this one to finish.
        a(request(Kind::update, u"a"), answers.as("update"));
        EXPECT_EQ(sink.sent.size(), 1u);
    });
    sink.answer(0, ok_reply());
    // Answers begin a second time while the update is outstanding. The names below show that this
    // neither runs begin's callback again nor completes the update in its place.
    sink.answer(0, ok_reply());
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(answers.names(), std::vector<std::string>{"begin"});

    // A sink that answers before it returns starts the next request from that answer.
    OfflineCaptureQueue second;
    std::vector<int> kinds;
    const InteractionSink eager =
        second.lane([&](const InteractionRequest& r, InteractionCallback reply) {
            kinds.push_back(static_cast<int>(r.kind));
            reply(ok_reply());
            reply(ok_reply());
        });
    int calls = 0;
    // Waits, since the lane has not begun. The begin then takes the turn and the update goes out
    // ahead of it, which gives the kinds 1, 0 and then 7 for the heartbeat.
    eager(request(Kind::update), [&](const InteractionResult&) { ++calls; });
    eager(request(Kind::begin), [&](const InteractionResult&) { ++calls; });
    eager(request(Kind::heartbeat), [&](const InteractionResult&) { ++calls; });
    EXPECT_EQ(kinds, (std::vector<int>{1, 0, 7}));
    EXPECT_EQ(calls, 3);
}

TEST(CaptureQueue, ClosingDropsPendingAndInFlightRequests) {
    ScriptedSink sink;
    Answers answers;
    // Declared outside the block so that the lane's function outlives the queue and can be called
    // after it is gone.
    std::optional<InteractionSink> a;
    {
        OfflineCaptureQueue queue;
        a = queue.lane(sink.for_lane("A"));
        (*a)(request(Kind::begin, u"a"), answers.as("begin"));
        (*a)(request(Kind::update, u"a"), answers.as("queued"));
    }
    // The sink still holds the reply of the begin that was in flight. Calling it after the queue's
    // end must do nothing, and the queued update must not be sent or answered either.
    sink.answer(0, ok_reply());
    EXPECT_TRUE(answers.got.empty());
    (*a)(request(Kind::update, u"a"), answers.as("after"));
    EXPECT_EQ(answers.names(), std::vector<std::string>{"after"});
    EXPECT_EQ(answers.got[0].second, InteractionResult{});
    EXPECT_EQ(sink.sent.size(), 1u);
}

TEST(CaptureQueue, ClassifiesEveryKind) {
    // Kind on the left, class on the right. Class 8 takes update (1) and heartbeat (7) as well as
    // values outside the known kinds, such as 99 and -1.
    const std::pair<std::int32_t, int> rows[] = {{0, 0},  {1, 8},  {2, 1},  {3, 2}, {4, 3},
                                                 {5, 4},  {6, 5},  {7, 8},  {8, 8}, {9, 7},
                                                 {10, 6}, {11, 8}, {99, 8}, {-1, 8}};
    for (const auto& [kind, klass] : rows) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(QueueTraits::class_of(kind), klass);
    }
    // A kind above 10 is forwarded like an update.
    ScriptedSink sink;
    OfflineCaptureQueue queue;
    const InteractionSink a = queue.lane(sink.for_lane("A"));
    // A request may come without a callback: its answer still completes it and frees the lane for
    // the next request.
    a(request(Kind::begin), nullptr);
    sink.answer(0, ok_reply());
    a(request(static_cast<Kind>(42)), nullptr);
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(static_cast<int>(sink.sent[1].request.kind), 42);
}

TEST(CaptureQueue, ALaneWithoutASinkGetsDefaultResults) {
    OfflineCaptureQueue queue;
    const InteractionSink a = queue.lane(nullptr);
    Answers answers;
    a(request(Kind::begin), answers.as("begin"));
    a(request(Kind::close), answers.as("close"));
    EXPECT_EQ(answers.names(), (std::vector<std::string>{"begin", "close"}));
    EXPECT_EQ(answers.got[0].second, InteractionResult{});
    // The lane gives the default result after its close just as before it, so a caller sees no
    // difference.
    a(request(Kind::update), answers.as("after"));
    EXPECT_EQ(answers.got.back().second, InteractionResult{});
}

}  // namespace
}  // namespace Tesselink::Linux::Asr
