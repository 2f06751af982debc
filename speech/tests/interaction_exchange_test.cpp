/*
 * Checks how an interaction request becomes a stream request, how a stream reply becomes an
 * interaction result, and how the two work together across a live client. The first tests call the
 * conversions directly on tables of input. The fixture tests start a peer process with a script of
 * canned answers, send requests through the port, then compare both the result handed to the
 * callback and the line the peer prints. Results cross from the owner thread to the test thread
 * under a mutex and condition variable. The last test runs a whole round of the interaction core
 * over the same path.
 */
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "speech/interaction/interaction_core.h"
#include "speech/stream/interaction_exchange.h"
#include "speech/tests/owner_loop.h"
#include "tests/peers/front_end_peer_process.h"
#include "tests/support/private_runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace Tesselink::Linux::NativeAsr {
namespace {

using namespace std::chrono_literals;
using Tesselink::Asr::InteractionRequest;
using Tesselink::Asr::InteractionRequestKind;
using Tesselink::Asr::InteractionResult;
using Tesselink::Linux::Asr::Testing::OwnerLoop;

// An upper bound, not a delay: the condition variable waits below return as soon as their
// predicate holds, so a large value costs time only when something fails.
constexpr auto kWait = 20s;

TEST(ToStreamRequest, MapsKindsAndFields) {
    struct Row {
        InteractionRequestKind kind;
        // Empty means the kind has no stream form, so the conversion must return nothing and the
        // remaining checks are skipped.
        std::optional<StreamOp> op;
        bool scope;    // the given scope is kept
        bool preview;  // capsule_preview is kept
    };
    // Two kinds share one op: finish and finish_secondary both become StreamOp::finish. The two
    // cast values at the end must produce no request, so an unmapped number is not sent under some
    // default op.
    const std::vector<Row> rows = {
        {InteractionRequestKind::begin, StreamOp::begin, true, true},
        {InteractionRequestKind::update, StreamOp::update, false, false},
        {InteractionRequestKind::end, StreamOp::end, false, false},
        {InteractionRequestKind::finish, StreamOp::finish, false, false},
        {InteractionRequestKind::finish_secondary, StreamOp::finish, false, false},
        {InteractionRequestKind::close, StreamOp::close, false, false},
        {InteractionRequestKind::cancel, StreamOp::cancel, false, false},
        {InteractionRequestKind::heartbeat, StreamOp::heartbeat, false, false},
        {InteractionRequestKind::commit_check, std::nullopt, false, false},
        {InteractionRequestKind::voice_context_local, std::nullopt, false, false},
        {InteractionRequestKind::voice_context, StreamOp::voice_context, true, false},
        {static_cast<InteractionRequestKind>(11), std::nullopt, false, false},
        {static_cast<InteractionRequestKind>(-1), std::nullopt, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.kind));
        InteractionRequest request;
        request.kind = row.kind;
        request.session = u"s";
        request.text = u"t";
        // Longer than the one-character text on purpose: the value 4 must come out unchanged,
        // which shows that the conversion copies it without clamping it to the text.
        request.confirmed_length = 4;
        request.remote_voice = request.observe_corrections = request.keep_active = true;
        request.include_non_voice = request.learning_final = request.capsule_preview = true;
        request.include_non_voice_local = true;
        request.learning_raw = u"raw";
        request.learning_stage = 2;
        const std::optional<StreamRequest> out = to_stream_request(request, u"scope");
        // Must stay a fatal check. Once it passes, out and row.op are both set or both empty, so
        // the skip on an empty out also covers the dereference of row.op below.
        ASSERT_EQ(out.has_value(), row.op.has_value());
        if (!out) continue;
        EXPECT_EQ(out->op, *row.op);
        EXPECT_EQ(out->session, u"s");
        EXPECT_EQ(out->text, u"t");
        EXPECT_EQ(out->confirmed_length, 4);
        EXPECT_TRUE(out->remote_voice && out->observe_corrections && out->keep_active &&
                    out->include_non_voice && out->learning_final);
        EXPECT_EQ(out->learning_raw, u"raw");
        EXPECT_EQ(out->learning_stage, 2);
        EXPECT_EQ(out->context_scope, row.scope ? u"scope" : u"");
        EXPECT_EQ(out->capsule_preview, row.preview);
        // The conversion leaves the id blank. The peer later prints ids such as 000001, so they
        // are filled in further along the way.
        EXPECT_TRUE(out->request_id.empty());
    }
}

// Splices members straight after request_id, so a non-empty argument has to begin with a comma, as
// in ,"defer_delivery":true. The check inside is non-fatal because gtest's fatal assertions need a
// void function; a reply that fails to decode is therefore reported and replaced by a default one.
StreamReply reply_of(const std::string& members) {
    const std::optional<StreamReply> reply =
        decode_stream_reply("{\"ok\":true,\"request_id\":\"r\"" + members + "}\n");
    EXPECT_TRUE(reply) << members;
    return reply.value_or(StreamReply{});
}

TEST(MakeInteractionResult, ReadsTheRawMembers) {
    struct Row {
        const char* name;
        std::string members;
        std::optional<bool> has_input_focus;
        std::optional<bool> input_focus_known;
        nlohmann::json scene;
        bool defer;
    };
    // Wrong types do not fail the reply; each member has its own fallback. A has_input_focus of
    // "yes" is present but not true, so it reads as false, while a missing one stays unset. A
    // scene that is not an object becomes an empty object, and defer_delivery counts only as a
    // real boolean, so the string "true" gives false.
    const std::vector<Row> rows = {
        {"none", "", std::nullopt, std::nullopt, nlohmann::json::object(), false},
        {"focus a string", R"(,"has_input_focus":"yes")", false, std::nullopt,
         nlohmann::json::object(), false},
        {"focus false, known true", R"(,"has_input_focus":false,"input_focus_known":true)", false,
         true, nlohmann::json::object(), false},
        {"scene an array", R"(,"scene":[1])", std::nullopt, std::nullopt, nlohmann::json::object(),
         false},
        {"scene an object", R"(,"scene":{"app":"编辑","n":[1,2]})", std::nullopt, std::nullopt,
         nlohmann::json{{"app", "编辑"}, {"n", {1, 2}}}, false},
        {"defer a string", R"(,"defer_delivery":"true")", std::nullopt, std::nullopt,
         nlohmann::json::object(), false},
        {"defer", R"(,"defer_delivery":true)", std::nullopt, std::nullopt, nlohmann::json::object(),
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const InteractionResult result = make_interaction_result(reply_of(row.members));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.has_input_focus, row.has_input_focus);
        EXPECT_EQ(result.input_focus_known, row.input_focus_known);
        EXPECT_EQ(result.scene, row.scene);
        EXPECT_EQ(result.defer_delivery, row.defer);
        EXPECT_FALSE(result.target_missing);
    }
}

TEST(MakeInteractionResult, CopiesFieldsAndMarksAnUnknownReceipt) {
    StreamReply reply = reply_of(
        R"(,"has_target":true,"end_requested":true,"editor_delivered":true,)"
        R"("clipboard_text":"剪","target_app_name":"n","target_app_id":"i","target_reason":"why",)"
        R"("correction_available":true,"correction_reason":"改")");
    InteractionResult result = make_interaction_result(reply);
    EXPECT_TRUE(result.has_target && result.end_requested && result.editor_delivered);
    EXPECT_EQ(result.clipboard_text, u"剪");
    EXPECT_EQ(result.target_app_name, u"n");
    EXPECT_EQ(result.target_app_id, u"i");
    EXPECT_EQ(result.target_reason, "why");
    EXPECT_TRUE(result.correction_available);
    EXPECT_EQ(result.correction_reason, "改");

    // The same reply gave the reason "why" above, so the flag overrides a reason sent by the front
    // end rather than just filling an empty one.
    reply.write_receipt_unknown = true;
    EXPECT_EQ(make_interaction_result(reply).target_reason, "write_receipt_unknown");

    // Only raw_json changes here, while the decoded members and the receipt flag stay set. The
    // result must still be the plain default, so unusable raw text discards everything, including
    // the unknown receipt mark. The bytes C0 AF are an overlong form that UTF-8 forbids; the
    // second case, [], is valid JSON but not an object.
    StreamReply broken = reply;
    broken.raw_json = "{\"a\":\"\xC0\xAF\"}";
    EXPECT_EQ(make_interaction_result(broken), InteractionResult{});
    broken.raw_json = "[]";
    EXPECT_EQ(make_interaction_result(broken), InteractionResult{});
}

// The port over a real client and the fcitx5 double.
class ExchangeTest : public ::testing::Test {
protected:
    // The stream is a temporary, so the script is flushed and closed at the end of that statement,
    // before the peer is given its path. Waiting for "listening" keeps a test from sending before
    // the peer is ready to accept.
    void start_peer(const std::string& script) {
        const std::filesystem::path path = dir_.path() / "script";
        std::ofstream(path) << script;
        peer_.emplace(TESSELINK_FCITX5_PEER,
                      std::vector<std::string>{"--speech-stream", path.string()});
        ASSERT_TRUE(peer_->started());
        ASSERT_EQ(peer_->read_line(kWait), "listening");
    }
    // Takes the next line the peer printed, so calls must follow the order of the requests. With
    // no line in time it returns an empty string, which makes the prefix checks fail instead of
    // dereferencing an empty optional.
    std::string peer_line() { return peer_->read_line(kWait).value_or(""); }

    Tesselink::Asr::InteractionExchange port() {
        return interaction_exchange(client_, [this] {
            ++scope_calls_;
            return std::u16string(u"scope");
        });
    }
    // Sends one request and waits for its result.
    std::optional<InteractionResult> send(const InteractionRequest& request) {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<InteractionResult> result;
        // The call is made before this thread takes the mutex, because some requests are answered
        // inside the call itself and the callback would otherwise lock a mutex its own thread
        // holds. A result that arrives before the wait is not lost, since the predicate is tested
        // first. Notifying under the lock keeps these locals alive until the callback has finished
        // with them.
        port()(request, [&](const InteractionResult& r) {
            const std::lock_guard lock(mutex);
            result = r;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kWait, [&] { return result.has_value(); });
        return result;
    }

    Testing::PrivateRuntimeDir runtime_;
    Testing::TempDir dir_{"tl-exchange"};
    OwnerLoop owner_;
    std::optional<Peers::FrontEndPeerProcess> peer_;
    // The client posts its tasks to owner_, so it is declared after it: members are destroyed in
    // reverse order, and the fixture's reference to the client goes before the loop does.
    std::shared_ptr<Client> client_ = std::make_shared<Client>(
        [this](std::function<void()> task) { return owner_.post(std::move(task)); },
        ClientConfiguration{});  // the speech program's own configuration
    int scope_calls_ = 0;
};

InteractionRequest of_kind(InteractionRequestKind kind, std::u16string session = u"s1") {
    InteractionRequest request;
    request.kind = kind;
    request.session = std::move(session);
    return request;
}

TEST_F(ExchangeTest, TheScopeSourceIsAskedOnlyForBeginAndVoiceContext) {
    start_peer("");
    const std::vector<std::pair<InteractionRequestKind, int>> rows = {
        {InteractionRequestKind::heartbeat, 0},
        {InteractionRequestKind::voice_context, 1},
        {InteractionRequestKind::begin, 1},
        {InteractionRequestKind::update, 0},
    };
    for (const auto& [kind, calls] : rows) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Reset for each row so that the count belongs to a single request.
        scope_calls_ = 0;
        const std::optional<InteractionResult> result = send(of_kind(kind));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->ok);
        EXPECT_EQ(scope_calls_, calls);
        // Reading one line per request confirms that it reached the peer and keeps the output in
        // step for the next row.
        EXPECT_TRUE(peer_line().starts_with("request "));
    }
}

TEST_F(ExchangeTest, UnsentKindsAreAnsweredAtOnce) {
    start_peer("");
    for (const auto kind :
         {InteractionRequestKind::commit_check, InteractionRequestKind::voice_context_local,
          static_cast<InteractionRequestKind>(12)}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::optional<InteractionResult> result;
        port()(of_kind(kind, u"unsent"), [&result](const InteractionResult& r) { result = r; });
        // Checked with no wait or lock: the callback has to run on this thread before the port
        // call returns.
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, InteractionResult{});
    }
    EXPECT_EQ(scope_calls_, 0);
    // The peer prints requests in order, so if its first line is the close for session "sent",
    // none of the "unsent" requests above was written to it.
    ASSERT_TRUE(send(of_kind(InteractionRequestKind::close, u"sent")));
    EXPECT_TRUE(peer_line().starts_with("request close session=sent "));
}

TEST_F(ExchangeTest, AWrittenEndThatFailsHasAnUnknownReceipt) {
    // Both ops are scripted to fail in the same way, so the differing reasons come from the op:
    // the end reports an unknown receipt, while the heartbeat leaves the reason empty.
    start_peer("end close=1\nheartbeat close=1\n");
    const std::optional<InteractionResult> end = send(of_kind(InteractionRequestKind::end));
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->ok);
    EXPECT_EQ(end->target_reason, "write_receipt_unknown");
    const std::optional<InteractionResult> heartbeat =
        send(of_kind(InteractionRequestKind::heartbeat));
    ASSERT_TRUE(heartbeat);
    EXPECT_FALSE(heartbeat->ok);
    EXPECT_EQ(heartbeat->target_reason, "");
}

TEST_F(ExchangeTest, RepliesBecomeResultsOnTheOwnerThread) {
    // Script values are percent-encoded; the scene decodes to {"kind":"chat"}. No
    // input_focus_known is given, so that field must stay unset in the result.
    start_peer(
        "begin has_target=1 target_app_name=Editor has_input_focus=1 "
        "scene=%7B%22kind%22:%22chat%22%7D defer_delivery=1\n");
    bool on_owner = false;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<InteractionResult> result;
    // Does not use send, because the thread has to be examined inside the callback. Writing
    // on_owner under the mutex makes it visible to the test thread once the wait returns.
    port()(of_kind(InteractionRequestKind::begin), [&](const InteractionResult& r) {
        const std::lock_guard lock(mutex);
        on_owner = owner_.on_loop();
        result = r;
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return result.has_value(); }));
    EXPECT_TRUE(on_owner);
    EXPECT_TRUE(result->ok && result->has_target && result->defer_delivery);
    EXPECT_EQ(result->target_app_name, u"Editor");
    EXPECT_EQ(result->has_input_focus, std::optional<bool>(true));
    EXPECT_EQ(result->input_focus_known, std::nullopt);
    EXPECT_EQ(result->scene, (nlohmann::json{{"kind", "chat"}}));
}

TEST_F(ExchangeTest, WithTheClientGoneEveryRequestGetsTheDefaultAtOnce) {
    const Tesselink::Asr::InteractionExchange exchange = port();
    // The port was built first and is still held, so this passes only if the port does not keep
    // the client alive by itself.
    client_.reset();
    for (const auto kind : {InteractionRequestKind::begin, InteractionRequestKind::end}) {
        std::optional<InteractionResult> result;
        exchange(of_kind(kind), [&result](const InteractionResult& r) { result = r; });
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, InteractionResult{});
    }
    // A begin normally asks for the scope, so zero calls shows that the missing client is noticed
    // before the scope source is used.
    EXPECT_EQ(scope_calls_, 0);
}

// The capture lane between a round and the exchange: one request at a time, the rest
// queued, as the client takes only one. Runs on the owner thread.
class Lane {
public:
    explicit Lane(Tesselink::Asr::InteractionExchange exchange) : exchange_(std::move(exchange)) {}
    void forward(const InteractionRequest& request,
                 std::function<void(const InteractionResult&)> done) {
        queue_.emplace_back(request, std::move(done));
        if (!busy_) next();
    }

private:
    void next() {
        if (queue_.empty()) return;
        busy_ = true;
        // The entry is moved out and popped before the exchange is called, since the callback may
        // run inside that call and touch the queue again. The callback captures this, so the lane
        // has to outlive any request still waiting for its answer.
        auto [request, done] = std::move(queue_.front());
        queue_.pop_front();
        exchange_(request, [this, done = std::move(done)](const InteractionResult& result) {
            busy_ = false;
            done(result);
            next();
        });
    }
    Tesselink::Asr::InteractionExchange exchange_;
    // Holds its own copy of each request, because the reference given to forward need not last
    // until the entry's turn comes.
    std::deque<std::pair<InteractionRequest, std::function<void(const InteractionResult&)>>> queue_;
    bool busy_ = false;
};

TEST_F(ExchangeTest, ARoundOfTheCoreReachesTheFrontEnd) {
    // The last script line answers the ops not named before it, here update, finish and close.
    start_peer(
        "begin has_target=1 target_app_name=Editor\nend has_target=1 editor_delivered=1\n"
        "* has_target=1\n");
    Lane lane(port());
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Tesselink::Asr::InteractionEvent> events;
    // Searches all events recorded so far and removes none, so an event that came before the wait
    // still counts.
    const auto wait_for = [&](Tesselink::Asr::InteractionEvent wanted) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kWait, [&] {
            return std::find(events.begin(), events.end(), wanted) != events.end();
        });
    };
    // Built, driven and destroyed inside owner_.run, which keeps the core on the thread where its
    // replies arrive.
    std::unique_ptr<Tesselink::Asr::InteractionCore> core;
    owner_.run([&] {
        Tesselink::Asr::InteractionPorts ports;
        ports.exchange = [&lane](const InteractionRequest& request,
                                 std::function<void(const InteractionResult&)> done) {
            lane.forward(request, std::move(done));
        };
        ports.make_round_id = [] { return std::u16string(u"round-1"); };
        // The callback is dropped, so no timer ever fires and the round moves only through the
        // calls and replies below. A timed request would otherwise upset the exact ids expected
        // from the peer.
        ports.start_timer = [](Tesselink::Asr::InteractionTimer, int, std::function<void()>) {};
        ports.stop_timer = [](Tesselink::Asr::InteractionTimer) {};
        ports.on_event = [&](Tesselink::Asr::InteractionEvent event, const std::u16string&) {
            const std::lock_guard lock(mutex);
            events.push_back(event);
            changed.notify_all();
        };
        core = std::make_unique<Tesselink::Asr::InteractionCore>(std::move(ports));
        (void)core->start(0);
    });
    // Each step waits for the front end to have seen the one before it.
    EXPECT_TRUE(peer_line().starts_with("request begin session=round-1 id=000001 "));
    ASSERT_TRUE(wait_for(Tesselink::Asr::InteractionEvent::capture));
    owner_.run([&] { core->update(u"今天", 0, false); });
    EXPECT_TRUE(peer_line().starts_with("request update session=round-1 id=000002 text=今天 "));
    owner_.run([&] { core->update(u"今天 天气", 2, false); });
    // The peer prints a space inside a value as %20, so a plain space marks the end of a field.
    // The trailing space in each expected prefix therefore pins the whole text, not just its
    // beginning.
    EXPECT_TRUE(
        peer_line().starts_with("request update session=round-1 id=000003 text=今天%20天气 "));
    owner_.run([&] { core->complete(u"今天天气很好"); });
    EXPECT_TRUE(
        peer_line().starts_with("request end session=round-1 id=000004 text=今天天气很好 "));
    // One call produces two requests, a finish and then a close, both with empty text, so two peer
    // lines are read before waiting for the closed event.
    owner_.run([&] { core->finish(); });
    EXPECT_TRUE(peer_line().starts_with("request finish session=round-1 id=000005 text= "));
    EXPECT_TRUE(peer_line().starts_with("request close session=round-1 id=000006 text= "));
    EXPECT_TRUE(wait_for(Tesselink::Asr::InteractionEvent::closed));
    owner_.run([&] {
        EXPECT_FALSE(core->active());
        EXPECT_TRUE(core->message().empty());
        core.reset();
    });
}

}  // namespace
}  // namespace Tesselink::Linux::NativeAsr
