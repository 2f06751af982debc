// The key decision chain on its own: over the scripted engine, with the runtime's state
// set by the test and every runtime operation it asks for recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/keysyms.h"
#include "host/key_decision_chain.h"
#include "host/tests/scripted_engine.h"

namespace Tesselink::Linux::Testing {
namespace {

// Sends hand-made key transactions to KeyDecisionChain::decide and checks both the decision and
// the ordered list of operations the chain asked for. The fixture gives the chain ports that are
// lambdas over its own fields: some return the state a test has set, others append a line to calls
// and return answer. A test sets options, view and script, sends keys, then compares calls. The
// chain remembers presses and pending taps from one key to the next, and calls grows until it is
// cleared or taken, so the order of steps within a test matters.
constexpr std::int32_t kShiftMask = 0x1;
constexpr std::int32_t kControlMask = 0x4;

class KeyChain : public ::testing::Test {
public:
    void SetUp() override { make(); }

    // Rebuilds the chain over the options as they are now.
    void make() {
        KeyDecisionChain::Ports ports;
        // Reads the field when the port is called, so a test can change view between two keys
        // without rebuilding the chain.
        ports.view = [this] { return view; };
        // The explicit return type keeps this a reference to the fixture's vector; with a deduced
        // type the lambda would return a copy.
        ports.candidates = [this]() -> const std::vector<input_engine::NativeCandidate>& {
            return candidates;
        };
        ports.key_filter = [this](const KeyTransaction&) {
            // Logged before answering, so the entry shows that a key got as far as the filter even
            // when the filter declines it.
            calls.push_back("filter");
            return filter_takes;
        };
        ports.host_action = [this](int action) { return record("action", action); };
        ports.toggle_symbol_mode = [this](int which) { return record("symbol", which); };
        ports.toggle_english_mode = [this] { return record("english"); };
        ports.apply_mode_toggle = [this](int value) { return record("toggle", value); };
        ports.activate_name_mode = [this](bool second) { return record("name", second); };
        ports.candidates_showing = [this] { return showing; };
        ports.select_on_page = [this](int offset) { return record("select_on_page", offset); };
        ports.select_candidate = [this](int index, std::string_view suffix) {
            // An empty suffix still leaves the separating space, which is why expected entries
            // read "select 0 " with a trailing space.
            calls.push_back("select " + std::to_string(index) + " " + std::string(suffix));
            return answer;
        };
        ports.delete_candidate = [this](int index) { return record("delete", index); };
        ports.unusable_daily_phrase = [](int) { return false; };
        ports.turn_page = [this](int delta) { return record("turn", delta); };
        ports.move_highlight = [this](int delta) { return record("highlight", delta); };
        // This lambda returns nothing, so answer has no influence on the chain through this port.
        ports.engine_key_taken = [this](bool changed) { record("engine_taken", changed); };
        ports.refill_candidates = [this](bool first) { record("refill", first); };
        ports.clear_page_moved = [this] { record("clear_moved"); };
        // The fixed answers keep letter selection out of these tests, and the two empty ports
        // below leave no entry in calls.
        ports.letter_selection_applies = [](std::string_view) { return false; };
        ports.letter_candidates_hidden = [] { return false; };
        ports.request_letters = [this](const std::string& raw) {
            calls.push_back("letters " + raw);
        };
        ports.end_letter_request = [] {};
        ports.forget_letter_input = [] {};
        ports.cancel_input = [this](bool drop) { record("cancel", drop); };
        ports.stage_commit = [this](std::string_view text, bool keep, std::uint32_t before) {
            calls.push_back("commit " + std::string(text) + " " + std::to_string(keep) + " " +
                            std::to_string(before));
            return answer;
        };
        ports.reserve_commit_ids = [this] { return record("reserve"); };
        chain = std::make_unique<KeyDecisionChain>(engine, options, std::move(ports));
    }

    // A bool argument converts to int, so true is logged as 1: "refill 1", "cancel 1".
    bool record(const std::string& name, int argument) {
        calls.push_back(name + " " + std::to_string(argument));
        return answer;
    }
    bool record(const std::string& name) {
        calls.push_back(name);
        return answer;
    }

    // Keys share one sequence number and one time, 1 s, unless the caller passes another now_ns. A
    // test about how long a key is held must therefore pass the times itself.
    KeyDecisionChain::Decision key(std::int32_t keysym, std::int32_t state, bool pressed,
                                   std::int64_t now_ns = 1'000'000'000, bool repeat = false) {
        KeyTransaction t;
        t.sequence = 1;
        t.context_id = {0xaa, 0xbb};
        t.host_generation = {0x1234, 0x5678};
        t.keysym = keysym;
        t.state = state;
        t.pressed = pressed;
        t.repeat = repeat;
        return chain->decide(t, now_ns, true, false);
    }
    bool taken(std::int32_t keysym, std::int32_t state, bool pressed,
               std::int64_t now_ns = 1'000'000'000) {
        return key(keysym, state, pressed, now_ns).taken;
    }

    // A composition of "nihao" with three candidates shown on the first page.
    void compose() {
        script->compose("nihao", "ni hao", {"你好", "拟好", "你"});
        // The chain gets its candidates through the port, so the script's list is copied here;
        // later changes to the script do not reach this copy.
        candidates = script->candidates;
        view.frame_shown = true;
        view.context_active = true;
        // Matches the three candidates above, and is what bounds the digits and the right Shift
        // tap.
        view.on_page = 3;
        showing = true;
    }

    std::vector<std::string> take_calls() {
        std::vector<std::string> taken;
        // The swap leaves calls empty, so the next check sees only what later keys cause.
        taken.swap(calls);
        return taken;
    }

    // Must stay above engine, whose initializer reads it, because members are initialized in
    // declaration order.
    std::shared_ptr<EngineScript> script = std::make_shared<EngineScript>();
    ScriptedEngine engine{script};
    // Tests change this after SetUp without another make(), so they depend on the chain seeing
    // later changes to this object.
    NativeHostRuntime::Options options;
    KeyDecisionChain::View view;
    std::vector<input_engine::NativeCandidate> candidates;
    std::vector<std::string> calls;
    bool answer = true;  // what every recorded operation answers
    bool showing = false;
    bool filter_takes = false;
    // Declared last and so destroyed first, while the engine and the fields its ports use still
    // exist.
    std::unique_ptr<KeyDecisionChain> chain;
};

TEST_F(KeyChain, ShiftTapTogglesEnglishOnReleaseUnlessAKeyCameBetween) {
    EXPECT_FALSE(taken(Keys::kShiftL, 0, true));
    EXPECT_TRUE(chain->tap_pending());
    // Held from 1.0 s to 2.5 s and still a tap: the one-second limit on selecting with right Shift
    // does not apply to this toggle.
    EXPECT_TRUE(taken(Keys::kShiftL, kShiftMask, false, 2'500'000'000));
    EXPECT_FALSE(chain->tap_pending());
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"filter", "filter", "english"}));

    view.english = true;  // the letter between goes to the direct characters
    EXPECT_FALSE(taken(Keys::kShiftL, 0, true));
    (void)taken('a', kShiftMask, true);
    // The letter's press already ends the tap, before Shift is released.
    EXPECT_FALSE(chain->tap_pending());
    EXPECT_FALSE(taken(Keys::kShiftL, kShiftMask, false));
    // The first tap's entries were taken above, so an "english" here could only come from the
    // second one.
    for (const auto& call : take_calls()) EXPECT_NE(call, "english");
}

TEST_F(KeyChain, ShiftRightTapSelectsTheThirdCandidateOnlyWithinASecond) {
    options.second_third_keys = 1;
    options.number_selection = true;
    compose();
    const struct {
        const char* name;
        std::int64_t held_ns;
        bool selects;
    } rows[] = {
        {"held 1.5 s", 1'500'000'000, false},
        {"held 0.8 s", 800'000'000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        EXPECT_FALSE(taken(Keys::kShiftR, 0, true, 1'000'000'000));
        EXPECT_EQ(taken(Keys::kShiftR, kShiftMask, false, 1'000'000'000 + row.held_ns),
                  row.selects);
        // A late release asks for nothing beyond the filter: it selects no candidate and does not
        // toggle English either.
        std::vector<std::string> want{"filter", "filter"};
        // Offsets count from 0, so the third candidate is 2.
        if (row.selects) want.push_back("select_on_page 2");
        EXPECT_EQ(calls, want);
    }
}

TEST_F(KeyChain, ControlDigitDeletesOnlyCandidatesOnThePageAndTakesItsRelease) {
    options.host_key_settings.quick_del_phrase = 1;
    compose();
    EXPECT_TRUE(taken('5', kControlMask, true));  // no fifth candidate: taken, nothing deleted
    EXPECT_TRUE(taken('2', kControlMask, true));
    EXPECT_FALSE(taken('3', kControlMask | kShiftMask, true));
    // The digit 5 leaves only its filter entry, 2 deletes index 1, and 3 with Shift added is no
    // delete key at all.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"filter", "filter", "delete 1", "filter"}));
    const struct {
        std::int32_t digit;
        bool taken;
    } releases[] = {{'5', true}, {'2', true}, {'3', false}, {'2', false}};
    // The chain remembers each press it took and drops it at the first release. That is why 2
    // appears twice, taken and then passed on, while 3 was never remembered.
    for (const auto& release : releases) {
        SCOPED_TRACE(static_cast<char>(release.digit));
        EXPECT_EQ(taken(release.digit, kControlMask, false), release.taken);
    }
    // A new connection forgets the presses: their releases pass.
    EXPECT_TRUE(taken('2', kControlMask, true));
    chain->forget_connection();
    EXPECT_FALSE(taken('2', kControlMask, false));
}

TEST_F(KeyChain, ControlShiftLetterRunsItsBindingAndTakesItsRelease) {
    options.host_key_settings.exe_config_enabled = true;
    options.host_key_settings.exe_config_key = 'C';
    options.host_key_settings.trad_input_enabled = true;
    options.host_key_settings.trad_input_key = 'F';
    view.context_active = true;
    const struct {
        const char* name;
        std::int32_t keysym;
        std::string call;
    } rows[] = {
        {"settings", 'c', "action 1"},
        {"traditional output", 'F', "toggle 8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        EXPECT_TRUE(taken(row.keysym, kControlMask | kShiftMask, true));
        EXPECT_TRUE(taken(row.keysym, kControlMask | kShiftMask, false));
        // The first release used up the remembered press, so a second one passes.
        EXPECT_FALSE(taken(row.keysym, kControlMask | kShiftMask, false));
        // Counted over the press and both releases, so a binding that ran again on release would
        // show up as 2.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), row.call), 1);
    }
    // Refused by the host: neither the press nor its release is taken.
    answer = false;
    calls.clear();
    EXPECT_FALSE(taken('c', kControlMask | kShiftMask, true));
    EXPECT_FALSE(taken('c', kControlMask | kShiftMask, false));
    view.context_active = false;  // no active context: no binding runs
    calls.clear();
    // The host accepts again, so only the inactive context can keep the binding from running.
    answer = true;
    (void)taken('c', kControlMask | kShiftMask, true);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "action 1"), 0);
}

TEST_F(KeyChain, ShiftSpaceTogglesFullWidthOnlyWhenNothingIsComposed) {
    EXPECT_TRUE(taken(' ', kShiftMask, true));
    EXPECT_TRUE(taken(' ', kShiftMask, false));  // its release goes with it
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"filter", "symbol 0", "filter"}));
    compose();
    (void)taken(' ', kShiftMask, true);
    // Only the absence is checked; what Shift+Space does to a composition is left open here.
    for (const auto& call : take_calls()) EXPECT_NE(call, "symbol 0");
    // Unlike Shift+Space, Control with a full stop toggles during a composition too.
    EXPECT_TRUE(taken('.', kControlMask, true));
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"filter", "symbol 1"}));

    // The same key now gets no further than the filter and is left to the application.
    options.host_key_settings.full_half_enabled = false;
    EXPECT_FALSE(taken('.', kControlMask, true));
    EXPECT_EQ(take_calls(), std::vector<std::string>{"filter"});
}

TEST_F(KeyChain, TabEntersAuxiliaryCodeAndLettersFilter) {
    script->raw = "nihao";
    EXPECT_FALSE(taken(Keys::kTab, 0, true));  // no candidates yet
    EXPECT_FALSE(script->aux_active);
    compose();
    ASSERT_TRUE(taken(Keys::kTab, 0, true));
    EXPECT_TRUE(script->aux_active);
    EXPECT_TRUE(taken('h', 0, true));
    // The first entry belongs to the refused Tab. The accepted Tab then refills with 1 and the
    // letter with 0.
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"filter", "filter", "refill 1", "filter", "refill 0"}));
    (void)taken(' ', 0, true);  // Space selects and leaves the filter on
    EXPECT_TRUE(script->aux_active);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"filter", "select 0 "}));
    (void)taken(',', 0, true);  // punctuation leaves the filter
    EXPECT_FALSE(script->aux_active);
}

TEST_F(KeyChain, EscapeCancelsTheInputAndDropsTheModeRequestUnlessItRefreshesEverything) {
    const struct {
        const char* name;
        bool composing;
        bool same_context;
        bool full_refresh;
        std::vector<std::string> calls;
    } rows[] = {
        {"nothing composed, a request for this context",
         false,
         true,
         false,
         {"filter", "cancel 1"}},
        {"composing, a plain request", true, false, false, {"filter", "cancel 1"}},
        {"composing, a full refresh", true, false, true, {"filter", "cancel 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        script->raw = row.composing ? "nihao" : "";
        // Each row sets all of its inputs, because view and script keep the previous row's values.
        view.mode_request_same_context = row.same_context;
        view.mode_request_full_refresh = row.full_refresh;
        EXPECT_TRUE(taken(Keys::kEscape, 0, true));
        // The argument of cancel is the drop flag: 1 discards the mode request, 0 keeps it when it
        // asks for a full refresh.
        EXPECT_EQ(calls, row.calls);
    }
}

TEST_F(KeyChain, APendingCommitOrTheKeyFilterEndsTheChain) {
    compose();
    view.commit_pending = true;
    EXPECT_FALSE(taken('1', 0, true));
    EXPECT_TRUE(calls.empty());  // neither the filter nor the engine was asked
    EXPECT_TRUE(script->keys.empty());

    view.commit_pending = false;
    filter_takes = true;
    // Calls key() rather than taken() to see hooked, which tells a key taken by the filter from
    // one the chain took itself.
    const auto decision = key('1', 0, true);
    EXPECT_TRUE(decision.taken);
    EXPECT_TRUE(decision.hooked);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"filter"});
}

TEST_F(KeyChain, DigitsSelectOnThePageAndLettersGoToTheEngine) {
    compose();
    view.page = 1;  // the second page of five
    EXPECT_TRUE(taken('2', 0, true));
    // Pages count from 0, so with five to a page the digit 2 means 1 * 5 + 1 = 6. The index is not
    // held against the three-entry list; on_page is the limit.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"filter", "select 6 "}));
    // With no raw input the engine no longer counts as composing, and the letter starts new input.
    script->raw.clear();
    EXPECT_TRUE(taken('n', 0, true));
    EXPECT_EQ(script->keys, std::vector<std::uint32_t>{'n'});
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"filter", "engine_taken 0"}));
    // Control with a letter is the application's.
    EXPECT_FALSE(taken('n', kControlMask, true));
    EXPECT_EQ(script->keys, std::vector<std::uint32_t>{'n'});
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
