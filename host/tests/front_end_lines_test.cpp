// Front-end lines in, lines out, over the real engine session.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"
#include "engine/native_host_engine.h"
#include "host/commit_request.h"
#include "host/tests/runtime_fixture.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::Linux::Testing {
namespace {

constexpr std::int32_t kSpace = ' ';
const std::string kToken = "0123456789abcdef00000000000000ff";
const std::string kInstanceText = "00000000000000000000000000000007";
// Well formed, but neither the bound context nor the token, so lines carrying it are refused for
// the mismatch and not for their shape.
const std::string kOtherContextText = "00000000000000cc00000000000000dd";

std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

std::string narrow(std::u16string_view line) {
    return Storage::encode_utf8(line);
}

// Fields in order: number, context, generation, keysym, state, pressed, repeat. With the defaults,
// key_txn(1, 'n', true) ends in ":110:0:1:0", 110 being the code of 'n'. The repeat flag is fixed
// at 0.
std::string key_txn(std::uint64_t sequence, std::int32_t keysym, bool pressed,
                    std::int32_t state = 0, const std::string& generation = kGenerationText,
                    const std::string& context = kContextText) {
    return "KEY_TXN:" + std::to_string(sequence) + ":" + context + ":" + generation + ":" +
           std::to_string(keysym) + ":" + std::to_string(state) + ":" + (pressed ? "1" : "0") +
           ":0";
}

// Matches every candidate line, not just snapshots; feed() uses it to keep them out of the answers
// it returns.
bool is_candidate_line(const std::string& line) {
    return line.starts_with("CANDIDATE_");
}

// Runs a whole host runtime over an engine with test dictionaries. Lines go in through feed() and
// come out through the sender into sent, while the clock, the random source and the statistics
// sink are replaced by members, so that a test can predict the answers.
class FrontEndLines : public ::testing::Test {
protected:
    void SetUp() override { build({}); }

    void build(const std::function<void(NativeHostRuntime::Options&)>& tune) {
        // The old runtime goes before session is pointed at a new engine, as it owns the engine
        // that session refers to. Tests call build() again to change options or to start numbering
        // keys from 1.
        runtime.reset();
        input_engine::ZyNativeResources resources;
        resources.dictionary_directory = dictionaries.path();
        Engine::NativeHostEngine engine =
            make_native_engine_session(std::move(resources), input_engine::ZyConfiguration{});
        ASSERT_TRUE(engine.engine->initialize());
        // Taken before the engine is moved into the runtime; the session object itself stays where
        // it is, so the pointer holds until the runtime is reset.
        session = engine.engine.get();
        NativeHostRuntime::Options options;
        // Time stands still unless a test changes clock_ns, and feed() stamps its lines from the
        // same value.
        options.steady_now = [this] { return clock_ns; };
        options.random_source = [this](unsigned char* bytes, std::size_t size) {
            // Each call fills the buffer with the call's number: all 1s, then all 2s. The bytes
            // are predictable, yet differ from one call to the next.
            std::fill(bytes, bytes + size, static_cast<unsigned char>(++random_calls));
            return true;
        };
        options.typing_statistics = [this](const std::string& text, const std::string& scheme,
                                           const std::string& context) {
            statistics.push_back(text + "|" + scheme + "|" + context);
        };
        if (tune) tune(options);
        runtime = std::make_unique<NativeHostRuntime>(
            std::move(engine), kGeneration, Id128{0, 7},
            [this](std::u16string_view line) {
                sent.push_back(narrow(line));
                return true;
            },
            std::move(options));
        // Opens the connection only; a key is refused until the hello and the context that
        // handshake_and_bind() sends.
        runtime->front_end_lines().connect(clock_ns);
    }

    // Hands one line in; the lines it sent come back, the candidate publication lines
    // counted apart.
    std::vector<std::string> feed(const std::string& line, bool expect_handled = true) {
        // Cleared first, so sent holds the output of this line alone, including the candidate
        // lines that the return value omits.
        sent.clear();
        const bool handled = runtime->front_end_lines().handle_line(wide(line), clock_ns);
        EXPECT_EQ(handled, expect_handled) << line;
        std::vector<std::string> protocol;
        publications = 0;
        for (const auto& out : sent) {
            if (!is_candidate_line(out)) {
                protocol.push_back(out);
            } else if (out.starts_with("CANDIDATE_SNAPSHOT:")) {
                ++publications;
            }
        }
        return protocol;
    }

    void handshake_and_bind() {
        // Leaves the token known, the context bound, one snapshot published and no key sent, so a
        // test's first transaction may be number 1.
        ASSERT_FALSE(feed("NATIVE_HELLO:1:" + kToken).empty());
        ASSERT_TRUE(feed("INPUT_CONTEXT:" + kContextText).empty());
        ASSERT_EQ(publications, 1);
    }

    // The pending request line and its Base64, and the text it commits.
    std::string pending_base64() const { return base64_encode(runtime->pending_commit_line()); }
    // "(none)" stands for a missing request or one that cannot be parsed, so a test cannot mistake
    // it for an empty text.
    std::string pending_text() const {
        const auto request = parse_commit_request(wide(runtime->pending_commit_line()));
        return request ? request->text : std::string("(none)");
    }

    // Declared before runtime, so it is destroyed after it and the dictionary directory outlives
    // the engine.
    ZyTest::TestDictionaryDir dictionaries;
    std::unique_ptr<NativeHostRuntime> runtime;
    IInputEngine* session = nullptr;  // owned by the runtime
    std::vector<std::string> sent;
    std::vector<std::string> statistics;
    int publications = 0;
    int random_calls = 0;
    std::int64_t clock_ns = 5'000'000'000;
};

// One line in and what must come out: the protocol lines in order and the number of snapshots. The
// steps of a table share one runtime, so their order matters.
struct Step {
    const char* name;
    std::string line;
    std::vector<std::string> expected;
    int publications;
};

// Follows one commit from the hello to the barrier. The third field of KEY_RESULT says what became
// of the key: 1 taken, 0 not taken, 2 held back by a pending commit. While a commit is pending,
// the last field carries its request line in Base64.
TEST_F(FrontEndLines, HandshakeContextAndTypingNiThenSpaceCommitsThroughTheBarrier) {
    const std::string ready =
        "NATIVE_READY:1:" + kGenerationText + ":" + kInstanceText + ":" + kToken;
    const std::vector<Step> opening = {
        {"hello",
         "NATIVE_HELLO:1:" + kToken,
         {ready, "ENGLISH_MODE:0", "SPEECH_BINDINGS:1:24:0:0:32:0"},
         0},
        {"context", "INPUT_CONTEXT:" + kContextText, {}, 1},
        {"large commits",
         "NATIVE_CAPS:TYPED_COMMIT_20K:" + kToken,
         {"NATIVE_CAPS_ACK:TYPED_COMMIT_20K:" + kToken},
         0},
        {"ordered panel keys",
         "NATIVE_CAPS:PANEL_KEY_ORDERED_1:" + kToken,
         {"NATIVE_CAPS_ACK:PANEL_KEY_ORDERED_1:" + kToken},
         0},
        {"candidate mode", "NATIVE_CAPS:CANDIDATE_MODE_1:" + kToken, {}, 0},
        {"ping", "NATIVE_PING", {"NATIVE_PONG"}, 0},
        {"n", key_txn(1, 'n', true), {"KEY_RESULT:1:" + kContextText + ":1:"}, 1},
        {"n released", key_txn(2, 'n', false), {"KEY_RESULT:2:" + kContextText + ":0:"}, 0},
        {"i", key_txn(3, 'i', true), {"KEY_RESULT:3:" + kContextText + ":1:"}, 1},
        {"i released", key_txn(4, 'i', false), {"KEY_RESULT:4:" + kContextText + ":0:"}, 0},
    };
    for (const auto& step : opening) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(feed(step.line), step.expected);
        EXPECT_EQ(publications, step.publications);
    }

    // Kept because the same line is sent again below. A repeated transaction gets its first answer
    // back; typing it again would act on the key twice.
    const std::string space = key_txn(5, kSpace, true);
    const std::vector<std::string> answer = feed(space);
    ASSERT_FALSE(runtime->pending_commit_line().empty());
    EXPECT_TRUE(runtime->pending_commit_line().starts_with("COMMIT_REQUEST:"));
    EXPECT_EQ(pending_text(), "你");
    // Read while the request is still pending; after the barrier the line is empty and the later
    // checks could not name it.
    const std::string payload = pending_base64();
    EXPECT_EQ(answer, (std::vector<std::string>{"KEY_RESULT:5:" + kContextText + ":1:" + payload}));

    // The acknowledgement's two flags are applied and counted: 0:1 leaves the request pending and
    // sends nothing, while 1:1 clears it and sends the barrier. Once it is cleared, the space
    // release is answered with an empty payload again.
    const std::vector<Step> after = {
        {"the same transaction again",
         space,
         {"KEY_RESULT:5:" + kContextText + ":1:" + payload},
         0},
        {"a key while the commit is pending",
         key_txn(6, 'a', true),
         {"KEY_RESULT:6:" + kContextText + ":2:" + payload},
         0},
        {"not applied yet", "COMMIT_ACK:" + payload + ":0:1", {}, 0},
        {"applied and counted", "COMMIT_ACK:" + payload + ":1:1", {"COMMIT_BARRIER:" + payload}, 0},
        {"space released", key_txn(7, kSpace, false), {"KEY_RESULT:7:" + kContextText + ":0:"}, 0},
    };
    for (const auto& step : after) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(feed(step.line), step.expected);
        EXPECT_EQ(publications, step.publications);
    }
    EXPECT_TRUE(runtime->pending_commit_line().empty());
    // One entry, although two acknowledgements asked to be counted: the first was not applied.
    EXPECT_EQ(statistics, (std::vector<std::string>{"你|luna_pinyin|" + kContextText}));
}

TEST_F(FrontEndLines, TypingNihaoKeyByKeyKeepsComposingUntilSpaceCommitsIt) {
    handshake_and_bind();
    std::uint64_t sequence = 0;
    std::string typed;
    // Presses take odd numbers and releases even ones: 'n' is 1 and 2, 'o' is 9 and 10, and the
    // closing space is 11.
    for (const char letter : std::string("nihao")) {
        typed += letter;
        SCOPED_TRACE(typed);
        ++sequence;
        EXPECT_EQ(feed(key_txn(sequence, letter, true)),
                  (std::vector<std::string>{"KEY_RESULT:" + std::to_string(sequence) + ":" +
                                            kContextText + ":1:"}));
        ++sequence;
        EXPECT_EQ(feed(key_txn(sequence, letter, false)),
                  (std::vector<std::string>{"KEY_RESULT:" + std::to_string(sequence) + ":" +
                                            kContextText + ":0:"}));
        // After "ni" there is already something to commit, as the test above shows, yet nothing
        // goes out until the space.
        EXPECT_TRUE(runtime->pending_commit_line().empty());
        EXPECT_EQ(session->composition_state(), 0);
        EXPECT_EQ(session->composition_text(), typed);
    }
    ASSERT_FALSE(session->candidates(0, 5).empty());
    EXPECT_EQ(session->candidates(0, 5)[0].text, "你好");

    ++sequence;
    const auto answer = feed(key_txn(sequence, kSpace, true));
    EXPECT_EQ(pending_text(), "你好");
    EXPECT_EQ(answer, (std::vector<std::string>{"KEY_RESULT:" + std::to_string(sequence) + ":" +
                                                kContextText + ":1:" + pending_base64()}));
    // The composition is empty as soon as the text is requested, before any acknowledgement.
    EXPECT_EQ(session->composition_text(), "");
}

TEST_F(FrontEndLines, AWebAddressIsComposedAsTypedAndCommittedWhole) {
    handshake_and_bind();
    std::uint64_t sequence = 0;
    // Only presses are sent, numbered 1 to 13. The dots must join the composition: with nothing
    // composed, a full stop in Chinese punctuation is committed as "。" at once.
    for (const char key : std::string("www.baidu.com")) {
        SCOPED_TRACE(key);
        ++sequence;
        EXPECT_EQ(feed(key_txn(sequence, key, true)),
                  (std::vector<std::string>{"KEY_RESULT:" + std::to_string(sequence) + ":" +
                                            kContextText + ":1:"}));
        EXPECT_TRUE(runtime->pending_commit_line().empty());
    }
    EXPECT_EQ(session->composition_text(), "www.baidu.com");
    ++sequence;
    (void)feed(key_txn(sequence, kSpace, true));
    EXPECT_EQ(pending_text(), "www.baidu.com");
}

TEST_F(FrontEndLines, StaleConflictingAndForeignTransactionsGetNoAnswer) {
    handshake_and_bind();
    EXPECT_EQ(feed(key_txn(4, 'n', true)),
              (std::vector<std::string>{"KEY_RESULT:4:" + kContextText + ":1:"}));
    // An exact copy of the last transaction would be answered again, but the same number with
    // another key or state is a conflict. The last row is the key 'i' (105) with its generation
    // left blank.
    const struct {
        const char* name;
        std::string line;
    } silent[] = {
        {"same number, other key", key_txn(4, 'm', true)},
        {"same number, other state", key_txn(4, 'n', true, 1)},
        {"lower number", key_txn(3, 'i', true)},
        {"another host generation", key_txn(5, 'i', true, 0, "00000000000012340000000000005679")},
        {"no host generation", "KEY_TXN:5:" + kContextText + "::105:0:1:0"},
    };
    for (const auto& row : silent) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(feed(row.line, false).empty());
        EXPECT_EQ(publications, 0);
    }
    // Nothing of the above reached the engine: "i" continues the same composition.
    EXPECT_EQ(feed(key_txn(5, 'i', true)),
              (std::vector<std::string>{"KEY_RESULT:5:" + kContextText + ":1:"}));
    // The refused lines used up no number either: 5 was accepted above although two of them
    // carried it.
    EXPECT_EQ(feed(key_txn(6, kSpace, true)).size(), 1u);
    EXPECT_EQ(pending_text(), "你");
}

TEST_F(FrontEndLines, PunctuationFollowsTheModeColumns) {
    const struct {
        const char* name;
        bool english_punctuation;
        bool full_width;
        std::int32_t key;
        std::optional<std::string> committed;  // empty: not taken
    } rows[] = {
        {"Chinese comma", false, false, ',', "，"},
        {"Chinese full stop", false, false, '.', "。"},
        {"Chinese half-width asterisk stays ASCII", false, false, '*', "*"},
        {"Chinese full-width asterisk", false, true, '*', "×"},
        {"Chinese full-width backslash", false, true, '\\', "＼"},
        {"Chinese ellipsis", false, false, '^', "……"},
        {"English half-width comma goes to the application", true, false, ',', std::nullopt},
        {"English full-width full stop", true, true, '.', "．"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The modes are set through the options, so each row gets a new runtime, and with it no
        // pending commit and key number 1.
        build([&](NativeHostRuntime::Options& options) {
            options.english_punctuation = row.english_punctuation;
            options.full_width_symbols = row.full_width;
        });
        handshake_and_bind();
        const auto answer = feed(key_txn(1, row.key, true));
        // A committed symbol is answered 1 with the request, even when it is plain ASCII like '*'.
        // nullopt means answer 0 and no request, leaving the key to the application.
        if (row.committed) {
            EXPECT_EQ(pending_text(), *row.committed);
            EXPECT_EQ(answer, (std::vector<std::string>{"KEY_RESULT:1:" + kContextText +
                                                        ":1:" + pending_base64()}));
        } else {
            EXPECT_TRUE(runtime->pending_commit_line().empty());
            EXPECT_EQ(answer, (std::vector<std::string>{"KEY_RESULT:1:" + kContextText + ":0:"}));
        }
    }
}

TEST_F(FrontEndLines, DoubleQuotesAlternateOnlyWhenCommitted) {
    handshake_and_bind();
    std::vector<std::string> committed;
    std::uint64_t sequence = 0;
    // Each round presses the quote twice, the second time with the first still pending, then
    // acknowledges. If the pending press flipped the state too, each round would start from the
    // same side and commit an opening quote.
    for (int press = 0; press < 3; ++press) {
        (void)feed(key_txn(++sequence, '"', true, 1));
        committed.push_back(pending_text());
        // A quote while the commit is pending is answered 2 and flips nothing.
        const std::string waiting = key_txn(++sequence, '"', true, 1);
        EXPECT_EQ(feed(waiting),
                  (std::vector<std::string>{"KEY_RESULT:" + std::to_string(sequence) + ":" +
                                            kContextText + ":2:" + pending_base64()}));
        ASSERT_EQ(feed("COMMIT_ACK:" + pending_base64() + ":1:1").size(), 1u);
    }
    EXPECT_EQ(committed, (std::vector<std::string>{"“", "”", "“"}));
}

TEST_F(FrontEndLines, SixtyThousandBytesTravelInTheLargeForms) {
    handshake_and_bind();
    // Granted before the commit, which then travels as COMMIT_REQUEST2, KEY_RESULT2, COMMIT_ACK2
    // and COMMIT_BARRIER2.
    ASSERT_EQ(feed("NATIVE_CAPS:TYPED_COMMIT_20K:" + kToken).size(), 1u);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "字";
    // The character takes three bytes in UTF-8, so 20000 of them make 60000.
    ASSERT_EQ(text.size(), 60000u);

    const auto& frame = runtime->controller().input_frame();
    ASSERT_TRUE(frame.has_value());
    Input::HostIntent intent;
    intent.kind = 9;
    // The stamp ties the intent to the current frame, so it is taken after the context is bound.
    intent.stamp = frame_stamp(*frame);
    intent.id = Id128{1, 1};
    sent.clear();
    ASSERT_TRUE(runtime->panels().commit_panel_text(intent, text));
    const std::string request = runtime->pending_commit_line();
    ASSERT_TRUE(request.starts_with("COMMIT_REQUEST2:"));
    ASSERT_FALSE(sent.empty());
    // Panel text answers no key, so the request goes out by itself instead of inside a KEY_RESULT.
    EXPECT_EQ(sent.front(), request);
    EXPECT_EQ(pending_text(), text);
    const std::string payload = base64_encode(request);

    const std::vector<Step> steps = {
        {"a key while it is pending",
         key_txn(1, 'a', true),
         {"KEY_RESULT2:1:" + kContextText + ":2:" + payload},
         1},
        {"the plain acknowledgement does not fit", "COMMIT_ACK:" + payload + ":1:1", {}, 0},
        {"large acknowledgement",
         "COMMIT_ACK2:" + payload + ":1:1",
         {"COMMIT_BARRIER2:" + payload},
         0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The refused line is the step with no expected output, so whether a line is handled
        // follows from the count.
        const bool handled = step.expected.size() == 1;
        sent.clear();
        EXPECT_EQ(runtime->front_end_lines().handle_line(wide(step.line), clock_ns), handled);
        std::vector<std::string> protocol;
        for (const auto& out : sent) {
            if (!is_candidate_line(out)) protocol.push_back(out);
        }
        EXPECT_EQ(protocol, step.expected);
    }
    EXPECT_TRUE(runtime->pending_commit_line().empty());
}

TEST_F(FrontEndLines, BrokenLinesAreDroppedWithoutAnAnswer) {
    const std::string hello = "NATIVE_HELLO:1:" + kToken;
    // The right hello has 47 units, 15 of prefix and 32 of token, so 46 and 48 miss it by one on
    // each side.
    const struct {
        const char* name;
        std::string line;
    } before_hello[] = {
        {"46 units", hello.substr(0, 46)},
        {"48 units", hello + "0"},
        {"zero token", "NATIVE_HELLO:1:" + std::string(32, '0')},
        {"non-hexadecimal unit", "NATIVE_HELLO:1:0123456789abcdeg00000000000000ff"},
        {"other version", "NATIVE_HELLO:2:" + kToken},
        {"a key before the hello", key_txn(1, 'n', true)},
        {"ping before the hello", "NATIVE_PING"},
    };
    for (const auto& row : before_hello) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(feed(row.line, false).empty());
        EXPECT_EQ(sent, std::vector<std::string>{});
    }
    // The good hello still works on the same connection, so the refused lines left no trace in it.
    handshake_and_bind();

    // Many rows differ in one detail from a line that is accepted: another token or context, one
    // field too many or too few, a flag outside its range. The key that lacks its repeat flag is
    // 'n' (110), and the two acknowledgements come while no commit is pending.
    const struct {
        const char* name;
        std::string line;
    } broken[] = {
        {"empty", ""},
        {"unknown", "NATIVE_SOMETHING"},
        {"second hello", hello},
        {"capability with another token", "NATIVE_CAPS:CANDIDATE_MODE_1:" + kOtherContextText},
        {"unknown capability", "NATIVE_CAPS:COLOUR_1:" + kToken},
        {"ping with a tail", "NATIVE_PING:"},
        {"panel target of another context",
         "NATIVE_PANEL_TARGET:" + kOtherContextText + ":" + kGenerationText + ":1"},
        {"panel target 3", "NATIVE_PANEL_TARGET:" + kContextText + ":" + kGenerationText + ":3"},
        {"panel target, four fields",
         "NATIVE_PANEL_TARGET:" + kContextText + ":" + kGenerationText + ":1:1"},
        {"panel key ack without a panel key", "NATIVE_PANEL_KEY_ACK:AAAA:1"},
        {"context of 31 units", "INPUT_CONTEXT:" + kContextText.substr(1)},
        {"zero context", "INPUT_CONTEXT:" + std::string(32, '0')},
        {"key without its repeat flag",
         "KEY_TXN:1:" + kContextText + ":" + kGenerationText + ":110:0:1"},
        {"key number 0", key_txn(0, 'n', true)},
        {"anchor of another context", "CAND_ANCHOR2:1:" + kOtherContextText + ":0:0:10:20:1:1:0:0"},
        {"anchor with right < left", "CAND_ANCHOR2:1:" + kContextText + ":10:0:0:20:1:1:0:0"},
        {"old anchor with scale 0", "CAND_ANCHOR:0:0:10:20:0"},
        {"intent of value 4096", "CANDIDATE_INTENT:1:1:" + kContextText + ":" + kGenerationText +
                                     ":1:" + kOtherContextText + ":0:4096"},
        {"intent of a stale snapshot", "CANDIDATE_INTENT:1:1:" + kContextText + ":" +
                                           kGenerationText + ":99:" + kOtherContextText + ":0:0"},
        {"acknowledgement with nothing pending", "COMMIT_ACK:QUJD:1:1"},
        {"large acknowledgement before the capability", "COMMIT_ACK2:QUJD:1:1"},
        {"reset of another context", "RESET_CONTEXT:" + kOtherContextText},
        {"activation 2", "IME_ACTIVATED:2"},
        {"toggle with a tail", "TOGGLE_ENGLISH:1"},
        {"lower-case prefix", "native_ping"},
    };
    for (const auto& row : broken) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(feed(row.line, false).empty());
        // No publication is expected either: a refused line must not even refresh the candidates.
        EXPECT_EQ(publications, 0);
        EXPECT_EQ(sent, std::vector<std::string>{});
    }
}

TEST_F(FrontEndLines, BrokenAcknowledgementsLeaveTheCommitPending) {
    handshake_and_bind();
    (void)feed(key_txn(1, 'n', true));
    (void)feed(key_txn(2, 'i', true));
    (void)feed(key_txn(3, kSpace, true));
    const std::string payload = pending_base64();
    ASSERT_FALSE(payload.empty());
    // Valid Base64 of a request one character longer, so it is refused by comparison with the
    // pending request, not by decoding.
    const std::string other = base64_encode(runtime->pending_commit_line() + "x");
    const struct {
        const char* name;
        std::string line;
    } broken[] = {
        {"another request", "COMMIT_ACK:" + other + ":1:1"},
        {"one field", "COMMIT_ACK:" + payload},
        {"four fields", "COMMIT_ACK:" + payload + ":1:1:1"},
        {"applied flag 2", "COMMIT_ACK:" + payload + ":2:1"},
        {"not Base64", "COMMIT_ACK:" + payload.substr(1) + "!:1:1"},
        {"large form for a plain request", "COMMIT_ACK2:" + payload + ":1:1"},
    };
    for (const auto& row : broken) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(feed(row.line, false).empty());
        EXPECT_EQ(base64_encode(runtime->pending_commit_line()), payload);
    }
    // The short form has the applied flag without the counted one. It completes the commit, which
    // also shows that the refusals above left the request intact.
    EXPECT_EQ(feed("COMMIT_ACK:" + payload + ":1"),
              (std::vector<std::string>{"COMMIT_BARRIER:" + payload}));
    EXPECT_TRUE(statistics.empty());  // two fields: not counted
}

TEST_F(FrontEndLines, ResetAndDeactivationDropThePendingCommitAndTheComposition) {
    const struct {
        const char* name;
        std::string line;
    } rows[] = {
        {"reset", "RESET_CONTEXT"},
        {"reset of this context", "RESET_CONTEXT:" + kContextText},
        {"deactivation", "IME_ACTIVATED:0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new runtime per row, so that no row starts from the reset or deactivated state of the
        // one before, and key numbers start at 1 again.
        build({});
        handshake_and_bind();
        (void)feed(key_txn(1, 'n', true));
        (void)feed(key_txn(2, 'i', true));
        (void)feed(key_txn(3, kSpace, true));
        ASSERT_FALSE(runtime->pending_commit_line().empty());
        // Must be read before the row's line is sent, which empties the pending request.
        const std::string payload = pending_base64();
        EXPECT_TRUE(feed(row.line).empty());
        EXPECT_EQ(publications, 1);
        EXPECT_TRUE(runtime->pending_commit_line().empty());
        // An acknowledgement that arrives too late finds nothing to confirm: it is dropped,
        // without a barrier.
        EXPECT_TRUE(feed("COMMIT_ACK:" + payload + ":1:1", false).empty());
    }
}

TEST_F(FrontEndLines, TogglingEnglishSendsTheModeAndLetsLettersThrough) {
    handshake_and_bind();
    EXPECT_EQ(feed("TOGGLE_ENGLISH"), (std::vector<std::string>{"ENGLISH_MODE:1"}));
    // In English mode the letter is answered 0 and goes to the application; after the second
    // toggle the same key is taken again. Key numbers run on across the toggles.
    EXPECT_EQ(feed(key_txn(1, 'n', true)),
              (std::vector<std::string>{"KEY_RESULT:1:" + kContextText + ":0:"}));
    EXPECT_EQ(feed("TOGGLE_ENGLISH"), (std::vector<std::string>{"ENGLISH_MODE:0"}));
    EXPECT_EQ(feed(key_txn(2, 'n', true)),
              (std::vector<std::string>{"KEY_RESULT:2:" + kContextText + ":1:"}));
}

TEST_F(FrontEndLines, APanelComposesOverTheEngineWithoutTouchingTheFrontEnd) {
    handshake_and_bind();
    sent.clear();
    // Panel keys go straight to panel_compose_key() and not through a KEY_TXN, so they take no
    // transaction number: the front end's first key below is still number 1.
    ASSERT_TRUE(runtime->panel_compose_key({'n', 0, true, false}, 0, 0).has_value());
    const auto preview = runtime->panel_compose_key({'i', 0, true, false}, 0, 0);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->preedit, "ni");
    ASSERT_FALSE(preview->candidates.empty());
    EXPECT_EQ(preview->candidates.front(), "你ni");  // the text, then its comment
    // '1' picks the first candidate: its text comes back to the panel in the last field, with the
    // preedit and the candidates empty, and no line is sent.
    const auto chosen = runtime->panel_compose_key({'1', 0, true, false}, 0, 0);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, (NativePanelComposition{"", {}, "你"}));
    EXPECT_EQ(sent, std::vector<std::string>{});
    // The front end's next key starts afresh.
    EXPECT_EQ(feed(key_txn(1, 'n', true)),
              (std::vector<std::string>{"KEY_RESULT:1:" + kContextText + ":1:"}));
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
