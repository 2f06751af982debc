// Key transactions over the scripted engine, for engine states the real session does
// not reach on purpose.

#include <gtest/gtest.h>

#include <functional>

#include "common/base64.h"
#include "host/commit_request.h"
#include "host/tests/runtime_fixture.h"

namespace Tesselink::Linux::Testing {
namespace {

// Feeds protocol lines to a whole runtime over the scripted engine and checks the lines sent back,
// the pending commit and what the script recorded. Small helpers build the key lines and the
// expected answers, and the fixture's clock gives each line its time, so delays are simulated by
// moving clock_ns. A test connects and binds before its first key; changes made to the script's
// candidates reach the runtime through refill_candidates and are published by the controller's
// refresh. Several tables rebuild the runtime for each row, so that a commit left pending by one
// row cannot affect the next.
constexpr std::int32_t kReturn = 0xff0d;
constexpr std::int32_t kDown = 0xff54;
constexpr std::int32_t kTab = 0xff09;

// Turns each byte into one UTF-16 unit, which is right for ASCII only: 你 would become three wrong
// units. The lines used here stay ASCII because text travels in them as Base64.
std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// For example, key_txn(1, ',') gives "KEY_TXN:1:<context>:<generation>:44:0:1:0": the keysym in
// decimal, then state, pressed and repeat.
std::string key_txn(std::uint64_t sequence, std::int32_t keysym, bool pressed = true,
                    std::int32_t state = 0, bool repeat = false) {
    return "KEY_TXN:" + std::to_string(sequence) + ":" + kContextText + ":" + kGenerationText +
           ":" + std::to_string(keysym) + ":" + std::to_string(state) + ":" +
           (pressed ? "1" : "0") + ":" + (repeat ? "1" : "0");
}

// Without a payload the line still ends in a colon, as in "KEY_RESULT:1:<context>:0:". Some checks
// below rely on that when they compare a prefix or cut out the status.
std::string result(std::uint64_t sequence, int status, const std::string& payload = {}) {
    return "KEY_RESULT:" + std::to_string(sequence) + ":" + kContextText + ":" +
           std::to_string(status) + ":" + payload;
}

class KeyTransactions : public RuntimeFixture {
public:
    // The protocol lines a line produced, without the candidate publication.
    std::vector<std::string> feed(const std::string& line, bool expect_handled = true) {
        // Drops what earlier steps sent, so the returned lines are answers to this line alone.
        lines.clear();
        EXPECT_EQ(runtime->front_end_lines().handle_line(wide(line), clock_ns), expect_handled)
            << line;
        std::vector<std::string> protocol;
        for (auto& out : take_lines()) {
            if (!out.starts_with("CANDIDATE_")) protocol.push_back(std::move(out));
        }
        return protocol;
    }
    std::string pending_text() const {
        const auto request = parse_commit_request(wide(runtime->pending_commit_line()));
        // A missing or unreadable commit gives "(none)", which matches no text the tests expect.
        return request ? request->text : std::string("(none)");
    }
    void compose_with_suffixes() {
        compose_nihao();
        // Set before the refill, since that is when the runtime takes over the script's
        // candidates; the refresh then publishes a frame with them.
        for (auto& candidate : script->candidates) candidate.info = 1u << 8;
        runtime->refill_candidates();
        ASSERT_TRUE(runtime->controller().refresh());
    }
};

TEST_F(KeyTransactions, PunctuationWhileComposingCommitsTheHighlightedCandidateWithIt) {
    const struct {
        const char* name;
        bool english_punctuation;
        std::string committed;
    } rows[] = {
        {"Chinese", false, "你好，"},
        {"English", true, "你好,"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Options are handed over when the runtime is built, so each row needs a new one,
        // connected and composed again.
        build([&](NativeHostRuntime::Options& options) {
            options.english_punctuation = row.english_punctuation;
        });
        connect_and_bind();
        compose_with_suffixes();
        // The engine refuses the comma, which leaves it to the host to commit the candidate
        // together with the mark.
        script->accept_keys = false;
        const auto answer = feed(key_txn(1, ','));
        EXPECT_EQ(pending_text(), row.committed);
        // A key that makes a commit is answered with status 1 and carries the pending commit line,
        // in Base64, as its payload.
        EXPECT_EQ(answer, (std::vector<std::string>{
                              result(1, 1, base64_encode(runtime->pending_commit_line()))}));
        // Index 0 is the highlighted candidate; its text 你好 and the mark make up the one commit.
        EXPECT_EQ(script->selected, std::vector<int>{0});
    }
}

// A key the engine takes long over (a dictionary switch holding it, a loaded machine)
// still leaves the front end its 0.9 s to acknowledge the commit the key made: the
// window opens when the answer carrying the commit is sent, not when the key came,
// which once dropped a front end that acknowledged at once.
TEST_F(KeyTransactions, TheTimeToAcknowledgeACommitRunsFromTheAnswer) {
    constexpr std::int64_t kMs = 1'000'000;
    const struct {
        const char* name;
        bool acknowledged;
    } rows[] = {{"acknowledged 20 ms after the answer", true}, {"never acknowledged", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        build({});
        connect_and_bind();
        compose_with_suffixes();
        script->accept_keys = false;
        // Selecting moves the clock on by 1.5 s, which stands for a slow engine. That is longer
        // than the 0.9 s window, so a window counted from the key's arrival would have run out
        // before the answer left.
        script->on_select = [this](int) { clock_ns += 1500 * kMs; };
        const std::int64_t arrived = clock_ns;
        const auto answer = feed(key_txn(1, ','));
        // Removed so that no later selection moves the clock again.
        script->on_select = nullptr;
        ASSERT_EQ(pending_text(), "你好，");
        ASSERT_EQ(answer, (std::vector<std::string>{
                              result(1, 1, base64_encode(runtime->pending_commit_line()))}));
        const std::int64_t answered = clock_ns;
        // Confirms that the delay fell inside the handling of the key; without it the rows would
        // prove nothing about where the window starts.
        ASSERT_EQ(answered - arrived, 1500 * kMs);

        if (row.acknowledged) {
            clock_ns += 20 * kMs;
            front_end_alive(clock_ns);  // its keep-alive, sent while the host was busy
            // The loop may look at the deadlines before it reads the acknowledgement.
            EXPECT_TRUE(runtime->front_end_lines().tick(clock_ns));
            // The acknowledgement names its commit by sending the whole pending line back in
            // Base64.
            const std::string ack =
                "COMMIT_ACK:" + base64_encode(runtime->pending_commit_line()) + ":1:1";
            const auto barrier = feed(ack);
            ASSERT_EQ(barrier.size(), 1u);
            EXPECT_TRUE(barrier[0].starts_with("COMMIT_BARRIER:")) << barrier[0];
            // The commit stays pending until it is acknowledged; only now is the line gone.
            EXPECT_TRUE(runtime->pending_commit_line().empty());
            continue;
        }
        // Unacknowledged, it is given up as always: at the first resend due 0.9 s after
        // the answer.
        std::int64_t dropped_after_ms = -1;
        for (std::int64_t t = answered + 10 * kMs; t <= answered + 1100 * kMs; t += 10 * kMs) {
            // Keeps the front end alive at each step, so a failing tick can only be due to the
            // unacknowledged commit and not to silence.
            front_end_alive(t);
            if (!runtime->front_end_lines().tick(t)) {
                dropped_after_ms = (t - answered) / kMs;
                break;
            }
        }
        // Time advances in 10 ms steps, so this means that the tick at 950 ms still succeeded. The
        // 0.9 s have passed by then, but the commit is given up only when the next resend falls
        // due.
        EXPECT_EQ(dropped_after_ms, 960);
    }
}

TEST_F(KeyTransactions, ReturnCommitsTheInputAsTypedUntilTheHighlightMoved) {
    connect_and_bind();
    compose_with_suffixes();
    (void)feed(key_txn(1, kReturn));
    // With the highlight untouched, Return commits the typed letters and selects nothing in the
    // engine.
    EXPECT_EQ(pending_text(), "nihao");
    EXPECT_TRUE(script->selected.empty());

    // A new runtime drops both the pending commit and the state of the highlight.
    build({});
    connect_and_bind();
    compose_with_suffixes();
    // Down is taken but commits nothing, hence the empty payload. It moves the highlight from
    // index 0 to 1, which Return then selects.
    EXPECT_EQ(feed(key_txn(1, kDown)), (std::vector<std::string>{result(1, 1)}));
    (void)feed(key_txn(2, kReturn));
    EXPECT_EQ(script->selected, std::vector<int>{1});
    EXPECT_EQ(pending_text(), "拟好");
}

TEST_F(KeyTransactions, DigitsSelectAndRepeatedTabIsNotTaken) {
    connect_and_bind();
    compose_with_suffixes();
    EXPECT_EQ(feed(key_txn(1, kTab, true, 0, true)), (std::vector<std::string>{result(1, 0)}));
    // The status alone would not show whether the engine had been offered the repeated Tab and
    // refused it.
    EXPECT_TRUE(script->keys.empty());
    (void)feed(key_txn(2, '3'));
    // The digit 3 is index 2, the third candidate.
    EXPECT_EQ(script->selected, std::vector<int>{2});
    EXPECT_EQ(pending_text(), "你");
}

TEST_F(KeyTransactions, ShiftLetterWithNothingComposedGoesToTheEngineButCapsLockDoesNot) {
    connect_and_bind();
    // The engine would accept either key, so a status of 0 below means that the runtime never
    // offered it.
    script->accept_keys = true;
    EXPECT_EQ(feed(key_txn(1, 'A', true, 0x1)), (std::vector<std::string>{result(1, 1)}));
    EXPECT_EQ(script->keys, std::vector<std::uint32_t>{'A'});
    script->keys.clear();
    // State 0x2 is Caps Lock and 0x1 above is Shift: only the Shift letter reaches the engine.
    EXPECT_EQ(feed(key_txn(2, 'a', true, 0x2)), (std::vector<std::string>{result(2, 0)}));
    EXPECT_TRUE(script->keys.empty());
}

TEST_F(KeyTransactions, AKeyDuringAPanelKeyIsDeferredUntilItsAcknowledgement) {
    build([](NativeHostRuntime::Options&) {});
    connect_and_bind();
    announce("PANEL_KEY_ORDERED_1:");
    ASSERT_TRUE(runtime->controller().refresh());
    const auto& frame = runtime->controller().input_frame();
    ASSERT_TRUE(frame.has_value());
    Input::HostIntent intent;
    intent.kind = 9;
    // Ties the intent to the frame just published, so it is not stale when submitted.
    intent.stamp = frame_stamp(*frame);
    intent.id = Id128{3, 3};
    script->accept_keys = false;  // the input method leaves the key to the application
    // Removes the lines of the refresh, leaving only what the panel key sends.
    lines.clear();
    ASSERT_TRUE(runtime->panels().submit_panel_key(intent, 'q', 0, true));
    std::vector<std::string> sent;
    for (auto& out : take_lines()) {
        if (!out.starts_with("CANDIDATE_")) sent.push_back(out);
    }
    ASSERT_EQ(sent.size(), 1u);
    const std::string panel_line = sent[0];
    EXPECT_TRUE(panel_line.starts_with("NATIVE_PANEL_KEY:" + kContextText + ":"));
    // The last three fields are the submitted key: 113 is 'q', then state 0 and pressed 1.
    EXPECT_TRUE(panel_line.ends_with(":1:113:0:1"));

    const std::string key = key_txn(1, 'x');
    // Status 3 is the deferred answer: the key is held back while the panel key is on its way, and
    // its real result comes later under the same sequence.
    EXPECT_EQ(feed(key), (std::vector<std::string>{result(1, 3)}));
    EXPECT_EQ(feed(key), (std::vector<std::string>{result(1, 3)}));  // the same line waits
    // A different key under a sequence already in use is refused and gets no answer.
    EXPECT_TRUE(feed(key_txn(1, 'y'), false).empty());               // another does not
    // Only one panel key can be on its way at a time.
    EXPECT_FALSE(runtime->panels().submit_panel_key(intent, 'q', 0, true));
    // An acknowledgement must repeat the panel line exactly; one extra character is enough to have
    // it refused, and the key stays deferred.
    EXPECT_TRUE(
        feed("NATIVE_PANEL_KEY_ACK:" + base64_encode(panel_line + "x") + ":1", false).empty());

    // Switched before the acknowledgement, because that is when the deferred key reaches the
    // engine.
    script->accept_keys = true;
    // The acknowledgement itself brings out the final result of sequence 1, now with status 1.
    EXPECT_EQ(feed("NATIVE_PANEL_KEY_ACK:" + base64_encode(panel_line) + ":1"),
              (std::vector<std::string>{result(1, 1)}));
    EXPECT_EQ(script->keys.back(), std::uint32_t{'x'});
    EXPECT_EQ(feed(key_txn(2, 'y')), (std::vector<std::string>{result(2, 1)}));
}

TEST_F(KeyTransactions, APanelKeyWhileACommitIsPendingIsRefused) {
    connect_and_bind();
    compose_with_suffixes();
    (void)feed(key_txn(1, ' '));
    // The Space press committed the highlighted candidate, and nothing has acknowledged it yet.
    ASSERT_FALSE(runtime->pending_commit_line().empty());
    const auto& frame = runtime->controller().input_frame();
    Input::HostIntent intent;
    intent.stamp = frame_stamp(*frame);
    intent.id = Id128{3, 3};
    lines.clear();
    EXPECT_FALSE(runtime->panels().submit_panel_key(intent, 'q', 0, true));
    // The refusal is complete: nothing was sent that the front end would have to answer.
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(KeyTransactions, AFullStopRightAfterADigitStaysTheApplications) {
    build([](NativeHostRuntime::Options& options) { options.smart_full_stop = true; });
    connect_and_bind();
    script->accept_keys = false;
    // The application shows "ab", caret at 2, and has not yet reported the digit.
    const auto with_text = [](std::string line) { return line + ":YWI=:2:2"; };
    const struct {
        const char* name;
        std::int32_t key;
        // How far the clock moves before this row's key is sent.
        std::int64_t after_ms;
        std::string answer;  // the status and whether "。" was committed
    } rows[] = {
        {"digit", '1', 0, "0"},           {"full stop 400 ms later", '.', 400, "0"},
        {"digit again", '2', 0, "0"},     {"full stop 500 ms later", '.', 500, "0"},
        {"digit once more", '3', 0, "0"}, {"full stop 600 ms later", '.', 600, "1 。"},
    };
    std::uint64_t sequence = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        clock_ns += row.after_ms * 1'000'000;
        const auto answer = feed(with_text(key_txn(++sequence, row.key)));
        ASSERT_EQ(answer.size(), 1u);
        // A result without payload ends in the status and a colon, so the status is the second
        // character from its end. The offset is taken from such a result because the real answer
        // may carry a payload.
        std::string got = answer[0].substr(result(sequence, 0).size() - 2, 1);
        if (!runtime->pending_commit_line().empty()) got += " " + pending_text();
        EXPECT_EQ(got, row.answer);
    }
}

TEST_F(KeyTransactions, TheReleaseOfAQuickDeleteDigitIsTakenToo) {
    build([](NativeHostRuntime::Options& o) { o.host_key_settings.quick_del_phrase = 1; });
    connect_and_bind();
    compose_with_suffixes();
    script->state = 0;
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_EQ(feed(key_txn(1, '2', true, 0x4)), (std::vector<std::string>{result(1, 1)}));
    // The taken press is remembered, so the application does not see a release without its press.
    EXPECT_EQ(feed(key_txn(2, '2', false, 0x4)), (std::vector<std::string>{result(2, 1)}));
    // That memory is used up by the first release; another one is left to the application.
    EXPECT_EQ(feed(key_txn(3, '2', false)), (std::vector<std::string>{result(3, 0)}));
}

TEST_F(KeyTransactions, PanelCompositionTypesOnlyInPinyinSchemes) {
    connect_and_bind();
    script->scheme = "wubi86";
    // Letters and a digit alike get no value, which tells the panel that the key is not for
    // composing.
    for (std::uint32_t key : {'a', 'g', '1'}) {
        EXPECT_FALSE(runtime->panel_compose_key({key, 0, true, false}, 0, 0).has_value());
    }
    script->scheme = "luna_pinyin";
    script->accept_keys = true;
    // A key the engine takes without composing anything starts no composition.
    EXPECT_EQ(runtime->panel_compose_key({'n', 0, true, false}, 0, 0),
              std::optional<NativePanelComposition>(NativePanelComposition{}));
    EXPECT_FALSE(runtime->panels().panel_composition_active());
    // The script composes on the next key, as the engine would.
    script->on_key = [this](std::uint32_t) { script->compose("n", "n", {"你", "呢"}); };
    const auto preview = runtime->panel_compose_key({'i', 0, true, false}, 0, 0);
    // Removed so that the later keys do not compose again.
    script->on_key = nullptr;
    EXPECT_TRUE(runtime->panels().panel_composition_active());
    ASSERT_TRUE(preview.has_value());
    // The fields are the typed code, the candidates and the text to insert, which stays empty
    // until something is chosen.
    EXPECT_EQ(*preview, (NativePanelComposition{"n", {"你", "呢"}, ""}));
    // "6" is not a selection key and not a letter.
    EXPECT_FALSE(runtime->panel_compose_key({'6', 0, true, false}, 0, 0).has_value());
    // Indices count from 0 and there are two candidates, so 2 is out of range.
    EXPECT_FALSE(runtime->select_panel_candidate(2, 0, 0).has_value());
    const auto chosen = runtime->panel_compose_key({'2', 0, true, false}, 0, 0);
    ASSERT_TRUE(chosen.has_value());
    // The digit 2 picks index 1. The composition is empty again and the chosen text comes back in
    // the last field.
    EXPECT_EQ(*chosen, (NativePanelComposition{"", {}, "呢"}));
    EXPECT_EQ(script->selected, std::vector<int>{1});
    EXPECT_TRUE(runtime->pending_commit_line().empty());  // the panel commits it itself
}

// What the engine was told before a first key: the known text before the caret,
// or, without it, whether the caret stayed where the last commit left it.
input_engine::CaretContext known_text(std::string text) {
    // The second flag says that the text is known. An empty text with this flag set differs from
    // an unknown one: there is simply no run of letters or digits before the caret.
    return {true, true, false, std::move(text)};
}
input_engine::CaretContext unknown_text(bool caret_kept) {
    // Without the text, the third flag carries the only hint: whether the caret stayed put.
    return {true, false, caret_kept, {}};
}

TEST_F(KeyTransactions, AFirstKeyGivesTheEngineTheTextBeforeTheCaret) {
    struct Case {
        const char* name;
        std::string surroundings;  // ":<Base64 of UTF-8>:<start>:<end>", or ""
        input_engine::CaretContext want;
    };
    // Start and end count UTF-16 units, not bytes; a caret without a selection has both the same.
    const auto around = [](const std::string& text, int start, int end) {
        return ":" + base64_encode(text) + ":" + std::to_string(start) + ":" + std::to_string(end);
    };
    const std::string forty(40, 'x');
    // In "你好, wo中文" the caret at 7 stands after 中; going back from there the run stops at the
    // space, leaving "wo中". With 41 units before the caret only the last 32 are kept, 31 x and the
    // y. Punctuation before the caret, a caret at 0 or a selection gives a known but empty text,
    // while a caret past the end makes the text unknown.
    const Case cases[] = {
        {"letters and digits", around("ab12", 4, 4), known_text("ab12")},
        {"a run that ends at the caret", around("你好, wo中文", 7, 7), known_text("wo中")},
        {"at most 32 units", around(forty + "y", 41, 41), known_text(std::string(31, 'x') + "y")},
        {"punctuation right before the caret", around("ab。", 3, 3), known_text("")},
        {"caret at the start", around("ab", 0, 0), known_text("")},
        {"a selection", around("abcd", 1, 3), known_text("")},
        {"caret beyond the text", around("ab", 3, 3), unknown_text(false)},
        {"no text at all", "", unknown_text(false)},
    };
    connect_and_bind();
    std::uint64_t sequence = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Contexts pile up in the script, so they are cleared to see what this one key brings.
        script->contexts.clear();
        (void)feed(key_txn(++sequence, 'n') + c.surroundings);
        // Exactly one context is expected. The script composes nothing from 'n' here, so each
        // case's key is a first key again.
        EXPECT_EQ(script->contexts, std::vector<input_engine::CaretContext>{c.want});
        (void)feed(key_txn(++sequence, 'n', false));
    }
    // While composing the engine already has its context.
    script->compose("n", "n", {"你"});
    runtime->refill_candidates();
    script->contexts.clear();
    (void)feed(key_txn(++sequence, 'i') + around("ab", 2, 2));
    EXPECT_TRUE(script->contexts.empty());
}

// Public: the cases' steps drive the fixture.
class AnchorHold : public KeyTransactions {
public:
    // For example, anchor(30, 10, 31, 30) gives "CAND_ANCHOR2:1:<context>:30:10:31:30:1:1:0:0".
    static std::string anchor(int left, int top, int right, int bottom, int kind = 1,
                              int variant = 0, int mode = 0) {
        return "CAND_ANCHOR2:1:" + kContextText + ":" + std::to_string(left) + ":" +
               std::to_string(top) + ":" + std::to_string(right) + ":" + std::to_string(bottom) +
               ":1:" + std::to_string(kind) + ":" + std::to_string(variant) + ":" +
               std::to_string(mode);
    }

    // Composes, commits 你好 with a Space press (a selection that holds the caret)
    // and acknowledges it; `counted` is the acknowledgement's counted flag.
    void commit_with_space(bool counted = true) {
        // The Space is left down on return, and the cases differ in what happens before or after
        // its release. A failed ASSERT leaves only this helper, not the test that called it.
        compose_with_suffixes();
        (void)feed(key_txn(++sequence_, ' '));
        ASSERT_EQ(pending_text(), "你好");
        (void)feed("COMMIT_ACK:" + base64_encode(runtime->pending_commit_line()) +
                   ":1:" + (counted ? "1" : "0"));
        ASSERT_TRUE(runtime->pending_commit_line().empty());
    }
    void release_space() { (void)feed(key_txn(++sequence_, ' ', false)); }
    // The unknown-text context of the next first key, or none when none was given.
    std::optional<input_engine::CaretContext> next_key_context() {
        script->contexts.clear();
        (void)feed(key_txn(++sequence_, 'n'));
        (void)feed(key_txn(++sequence_, 'n', false));
        // Anything but exactly one context counts as none, so that a missing or doubled one fails
        // the comparison.
        if (script->contexts.size() != 1) return std::nullopt;
        return script->contexts[0];
    }

    // Shared by the helpers and the cases' steps, so that each key line gets the next number; it
    // starts again with each rebuilt runtime.
    std::uint64_t sequence_ = 0;
};

TEST_F(AnchorHold, TellsTheNextKeyWhetherTheCaretStayedAfterTheCommit) {
    struct Case {
        const char* name;
        // Runs between the acknowledged commit and the next first key.
        std::function<void(AnchorHold&)> after_commit;
        bool counted;
        bool caret_kept;
    };
    // The caret starts at 10,10,11,30 in each case. Staying there counts as kept. One move to
    // 30,10,31,30 while Space is down is accepted as the new place, but only once Space is
    // released. A second move, another kind, a rectangle without height or the old anchor line
    // ends the hold.
    const Case cases[] = {
        {"released, caret unmoved", [](AnchorHold& t) { t.release_space(); }, true, true},
        {"still down, caret unmoved", [](AnchorHold&) {}, true, true},
        {"an uncounted commit arms nothing", [](AnchorHold& t) { t.release_space(); }, false,
         false},
        {"moved after the key was released",
         [](AnchorHold& t) {
             t.release_space();
             (void)t.feed(anchor(30, 10, 31, 30));
         },
         true, false},
        // While the committing key is down, the next caret the application reports
        // is where the commit left it.
        {"moved while down, then released",
         [](AnchorHold& t) {
             (void)t.feed(anchor(30, 10, 31, 30));
             t.release_space();
         },
         true, true},
        {"moved while down and still down",
         [](AnchorHold& t) { (void)t.feed(anchor(30, 10, 31, 30)); }, true, false},
        {"moved twice while down",
         [](AnchorHold& t) {
             (void)t.feed(anchor(30, 10, 31, 30));
             (void)t.feed(anchor(40, 10, 41, 30));
             t.release_space();
         },
         true, false},
        {"moved while down to a rectangle of another kind",
         [](AnchorHold& t) {
             (void)t.feed(anchor(30, 10, 31, 30, 2));
             t.release_space();
         },
         true, false},
        {"moved while down to an empty rectangle",
         [](AnchorHold& t) {
             (void)t.feed(anchor(30, 10, 31, 10));
             t.release_space();
         },
         true, false},
        {"the old anchor form ends the hold",
         [](AnchorHold& t) {
             (void)t.feed("CAND_ANCHOR:30:10:31:30:1");
             t.release_space();
         },
         true, false},
        {"the same anchor again changes nothing",
         [](AnchorHold& t) {
             (void)t.feed(anchor(10, 10, 11, 30));
             t.release_space();
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build({});
        connect_and_bind();
        sequence_ = 0;
        (void)feed(anchor(10, 10, 11, 30));
        commit_with_space(c.counted);
        c.after_commit(*this);
        EXPECT_EQ(next_key_context(), unknown_text(c.caret_kept));
        // The hold lasts one key press only.
        EXPECT_EQ(next_key_context(), unknown_text(false));
    }
}

TEST_F(KeyTransactions, AnUnusableDailyPhraseIsTakenButNeverSelected) {
    struct Case {
        const char* name;
        std::string phrase;
        bool typed_commit_20k;
        bool unusable;
    };
    std::string cjk;
    for (int i = 0; i < 11000; ++i) cjk += "中";  // 33000 bytes, 11000 units
    // The first long phrase and the ASCII one both take 33000 bytes, yet with the capability only
    // the ASCII one is refused: the limit counts UTF-16 units, 11000 against 33000. Without the
    // capability even 11000 units are too many. The byte 0xff can never be decoded as UTF-8, so no
    // capability helps it.
    const Case cases[] = {
        {"short", "今天", false, false},
        {"11000 CJK characters without the 20K capability", cjk, false, true},
        {"11000 CJK characters with it", cjk, true, false},
        {"33000 ASCII characters: too many units either way", std::string(33000, 'a'), true, true},
        {"not UTF-8", "\xff", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build({});
        connect_and_bind();
        if (c.typed_commit_20k) announce("TYPED_COMMIT_20K:");
        compose_nihao();
        // It takes this origin together with the text to make a candidate subject to the check.
        script->candidates[1].origin = "dailyPhrase";
        script->candidates[1].phrase_content = c.phrase;
        // The same phrase text on an ordinary candidate is nothing to refuse.
        script->candidates[2].phrase_content = c.phrase;
        runtime->refill_candidates();
        ASSERT_TRUE(runtime->controller().refresh());
        EXPECT_EQ(runtime->is_unusable_daily_phrase(1), c.unusable);
        EXPECT_FALSE(runtime->is_unusable_daily_phrase(2));

        // Compares only up to the payload, because a usable phrase adds its commit there. Status 1
        // in either case means that the digit never falls through to the application.
        EXPECT_EQ(feed(key_txn(1, '2')).at(0).substr(0, result(1, 1).size()), result(1, 1));
        EXPECT_EQ(script->selected, c.unusable ? std::vector<int>{} : std::vector<int>{1});
        EXPECT_EQ(runtime->pending_commit_line().empty(), c.unusable);
    }
}

// The engine leaves out what the front end could not insert: it hears with every
// candidate request whether the front end takes large commits.
TEST_F(KeyTransactions, TheEngineHearsWhetherTheFrontEndTakesLargeCommits) {
    for (const bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        build({});
        connect_and_bind();
        if (announced) announce("TYPED_COMMIT_20K:");
        compose_nihao();
        // Cleared after composing, so that only the refill and the page turn below are judged.
        script->candidate_large_commits.clear();
        runtime->refill_candidates();
        (void)runtime->turn_page(1);  // a page turn asks again
        // Without this check the loop would pass on an empty list.
        ASSERT_FALSE(script->candidate_large_commits.empty());
        for (const bool large : script->candidate_large_commits) EXPECT_EQ(large, announced);
    }
}

TEST_F(KeyTransactions, OnlyDailyPhrasesOnTheCurrentPageAreJudged) {
    build([](NativeHostRuntime::Options& options) { options.page_size = 3; });
    connect_and_bind();
    compose_nihao();
    for (auto& candidate : script->candidates) {
        candidate.origin = "dailyPhrase";
        // Too long with or without the large commits, so a false answer below can only mean that
        // the phrase was not judged.
        candidate.phrase_content = std::string(33000, 'a');
    }
    runtime->refill_candidates();
    // The index counts over the whole list, not within the page: with three to a page, 2 is the
    // last on the first page and 3 the first on the next.
    EXPECT_TRUE(runtime->is_unusable_daily_phrase(2));
    EXPECT_FALSE(runtime->is_unusable_daily_phrase(3));  // the next page
    EXPECT_FALSE(runtime->is_unusable_daily_phrase(-1));
    ASSERT_TRUE(runtime->turn_page(1));
    // After the turn the answers swap: 2 has left the current page and 3 is on it.
    EXPECT_FALSE(runtime->is_unusable_daily_phrase(2));
    EXPECT_TRUE(runtime->is_unusable_daily_phrase(3));
}

// A key that leaves everything as last published is answered by its "KEY_RESULT:"
// alone, and the snapshot keeps its revision; whatever changed since that publication,
// in the frame, in the lines' options or in the modes the toolbar shows, still goes out
// with the answer under the next revision.
TEST_F(KeyTransactions, AKeyRepublishesOnlyWhenSomethingChanged) {
    constexpr std::int32_t kLock = 0x2;
    constexpr std::int32_t kControl = 0x4;
    const struct {
        const char* name;
        // Left empty when nothing is to change; calling an empty std::function would throw, so it
        // is tested before use.
        std::function<void()> change;
        bool pressed;
        std::int32_t state;
        bool publishes;
    } rows[] = {
        {"a release, nothing changed", {}, false, 0, false},
        {"a press left to the application", {}, true, kControl, false},
        {"candidates changed behind the release",
         [this] {
             script->compose("niha", "ni ha", {"你哈", "你好"});
             runtime->refill_candidates();
         },
         false, 0, true},
        {"the candidate window's mode changed",
         [this] { runtime->controller().set_candidate_window_shown(true); }, false, 0, true},
        {"Caps Lock came on", {}, false, kLock, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        build({});
        connect_and_bind();
        compose_nihao();
        ASSERT_TRUE(runtime->controller().refresh());
        // Taken before the change, as the revision that the front end last received.
        const NativeRevision published = runtime->controller().input_frame()->revision;
        if (row.change) row.change();
        lines.clear();
        // Goes around feed(), which would filter out the candidate lines this test is about.
        ASSERT_TRUE(runtime->front_end_lines().handle_line(
            wide(key_txn(1, 'o', row.pressed, row.state)), clock_ns));
        const auto sent = take_lines();
        const std::uint64_t revision = runtime->controller().input_frame()->revision.value();
        if (!row.publishes) {
            EXPECT_EQ(sent, (std::vector<std::string>{result(1, 0)}));
            // The silent answer must not advance the revision either, or intents made from the
            // published snapshot would become stale.
            EXPECT_EQ(revision, published.value());
            continue;
        }
        // One publication is four lines, and the answer to the key follows as the fifth.
        ASSERT_EQ(sent.size(), 5u);
        EXPECT_TRUE(sent[0].starts_with("CANDIDATE_SNAPSHOT:")) << sent[0];
        EXPECT_TRUE(sent[1].starts_with("CANDIDATE_STATE:")) << sent[1];
        EXPECT_TRUE(sent[2].starts_with("CANDIDATE_LAYOUT:")) << sent[2];
        EXPECT_TRUE(sent[3].starts_with("CANDIDATE_PREEDIT:")) << sent[3];
        EXPECT_EQ(sent[4], result(1, 0));
        EXPECT_EQ(revision, published.value() + 1);
    }
}

// A release right after a candidate was chosen on screen must not make that choice
// stale: the intent made from the published snapshot still applies after it.
TEST_F(KeyTransactions, AnIntentMadeBeforeAnUnchangedReleaseStillApplies) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    // Made from the snapshot just published, before the release arrives.
    const Input::HostIntent intent = stamped(Input::HostIntentKind::kSelect, 1);
    EXPECT_EQ(feed(key_txn(1, 'o', false)), (std::vector<std::string>{result(1, 0)}));
    // Would be refused if the release had moved the frame on to another revision.
    ASSERT_TRUE(runtime->controller().submit_intent(intent, {}));
    EXPECT_EQ(pending_text(), "拟好");
}

// A publication that did not go out whole leaves nothing to compare with: the next
// key publishes again even though the frame is the same.
TEST_F(KeyTransactions, AKeyAfterAFailedPublicationPublishesAgain) {
    connect_and_bind();
    compose_nihao();
    // Makes sending fail, so the refresh reports failure.
    send_ok = false;
    EXPECT_FALSE(runtime->controller().refresh());
    send_ok = true;
    lines.clear();
    ASSERT_TRUE(runtime->front_end_lines().handle_line(wide(key_txn(1, 'o', false)), clock_ns));
    const auto sent = take_lines();
    // All four publication lines go out again, although neither the candidates nor the modes
    // changed since the failed attempt.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_TRUE(sent[0].starts_with("CANDIDATE_SNAPSHOT:")) << sent[0];
    EXPECT_EQ(sent[4], result(1, 0));
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
