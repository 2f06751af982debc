// The runtime as the skin controller, the menus and the panels see it: everything after
// the front end's handshake goes through INativeHostControllerPort or
// INativeHostPanelPort. Every caller of the runtime sees only its own port.

#include <gtest/gtest.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base64.h"
#include "common/utf8.h"
#include "host/native_front_end_line_port.h"
#include "host/native_host_dictionary_port.h"
#include "host/native_host_mode_port.h"
#include "host/native_host_runtime.h"
#include "host/native_host_shortcut_port.h"
#include "host/tests/scripted_engine.h"
#include "ui/port/native_host_controller_port.h"
#include "ui/port/native_host_panel_port.h"

namespace Tesselink::Linux::Testing {
namespace {

namespace Kind = Input::HostIntentKind;

// The two 64-bit halves written out high half first, each as sixteen hex digits, give
// kGenerationText below: 0x1234 becomes 0000000000001234 and 0x5678 becomes 0000000000005678. The
// two constants must change together, since key() sends the text to a runtime built with the
// number.
constexpr Id128 kPortGeneration{0x1234, 0x5678};
// SetUp sends this token in the hello, and the panel key test repeats it in its NATIVE_CAPS line,
// so both lines have to use the same constant.
const std::string kToken = "0123456789abcdef00000000000000ff";
const std::string kContextText = "00000000000000aa00000000000000bb";
const std::string kGenerationText = "00000000000012340000000000005678";

// Each caller reaches the runtime only through its own port: the runtime offers none of
// the ports' operations itself, and no port offers another's. One operation offered
// where it should not be fails the build here.
template <typename T>
concept HandlesLines = requires(T& t, std::u16string_view line) {
    { t.handle_line(line, std::int64_t{0}) } -> std::same_as<bool>;
};
template <typename T>
concept Ticks = requires(T& t) {
    { t.tick(std::int64_t{0}) } -> std::same_as<bool>;
};
template <typename T>
concept Refreshes = requires(T& t) {
    { t.refresh() } -> std::same_as<bool>;
};
template <typename T>
concept SubmitsIntents = requires(T& t, const Input::HostIntent& intent) {
    { t.submit_intent(intent, std::function<bool(int)>{}) } -> std::same_as<bool>;
};
// No result type is demanded here, unlike the concepts that compare with bool: it is enough that
// the call compiles with a filter of this signature.
template <typename T>
concept FiltersKeys = requires(T& t) {
    t.set_key_filter(std::function<bool(const KeyTransaction&)>{});
};
template <typename T>
concept CommitsPanelText = requires(T& t, const Input::HostIntent& intent) {
    { t.commit_panel_text(intent, std::string{}) } -> std::same_as<bool>;
};
template <typename T>
concept ListensForPanelCommits = requires(T& t) {
    t.set_panel_commit_listener(std::function<void(int)>{});
};
template <typename T>
concept AppliesCategoryDictionaries = requires(T& t) {
    t.apply_category_dictionaries();
};
template <typename T>
concept SnapshotsUserDictionary = requires(T& t) {
    { t.user_dictionary_snapshot() } -> std::same_as<std::optional<NativeUserDictionarySnapshot>>;
};
template <typename T>
concept AcknowledgesModeSaves = requires(T& t) {
    { t.acknowledge_input_mode_save(std::uint64_t{1}, true) } -> std::same_as<bool>;
};
template <typename T>
concept RefreshesModeResources = requires(T& t) {
    { t.refresh_mode_resources() } -> std::same_as<bool>;
};
template <typename T>
concept AppliesDesktopShortcuts = requires(T& t) {
    { t.apply_desktop_shortcut(0) } -> std::same_as<bool>;
};

// The groups join their concepts with ||, so a negated group below fails as soon as a type offers
// even one of the operations.
template <typename T>
concept OffersFrontEndLines = HandlesLines<T> || Ticks<T>;
template <typename T>
concept OffersControllerOperations = Refreshes<T> || SubmitsIntents<T> || FiltersKeys<T>;
template <typename T>
concept OffersPanelOperations = CommitsPanelText<T> || ListensForPanelCommits<T>;
template <typename T>
concept OffersDictionaryWork = AppliesCategoryDictionaries<T> || SnapshotsUserDictionary<T>;
template <typename T>
concept OffersModeAnswers = AcknowledgesModeSaves<T> || RefreshesModeResources<T>;

// These positive checks keep the negative ones meaningful. If a signature changed and its concept
// no longer matched, the concept would be false for each type and the refusals below would hold
// for the wrong reason; here the build stops instead.
static_assert(HandlesLines<INativeFrontEndLinePort> && Ticks<INativeFrontEndLinePort>);
static_assert(Refreshes<INativeHostControllerPort> && SubmitsIntents<INativeHostControllerPort> &&
              FiltersKeys<INativeHostControllerPort>);
static_assert(CommitsPanelText<INativeHostPanelPort> &&
              ListensForPanelCommits<INativeHostPanelPort>);
static_assert(AppliesCategoryDictionaries<INativeHostDictionaryPort> &&
              SnapshotsUserDictionary<INativeHostDictionaryPort>);
static_assert(AcknowledgesModeSaves<INativeHostModePort> &&
              RefreshesModeResources<INativeHostModePort>);
static_assert(AppliesDesktopShortcuts<INativeHostShortcutPort>);

// The runtime converts to its ports, as controller() and panels() rely on, yet its own type must
// not offer the calls. Access is checked as part of the requires expression, so a private member
// makes the concept false rather than causing a compile error.
static_assert(!OffersFrontEndLines<NativeHostRuntime>);
static_assert(!OffersControllerOperations<NativeHostRuntime>);
static_assert(!OffersPanelOperations<NativeHostRuntime>);
static_assert(!OffersDictionaryWork<NativeHostRuntime>);
static_assert(!OffersModeAnswers<NativeHostRuntime>);
static_assert(!AppliesDesktopShortcuts<NativeHostRuntime>);

static_assert(!OffersPanelOperations<INativeHostControllerPort>);
static_assert(!OffersControllerOperations<INativeHostPanelPort>);
static_assert(!OffersControllerOperations<INativeFrontEndLinePort>);
static_assert(!OffersFrontEndLines<INativeHostControllerPort>);

// Widens char by char without decoding UTF-8, so the text must be plain ASCII. Non-ASCII text goes
// to the runtime through the panel calls or the scripted engine instead.
std::u16string wide(std::string_view ascii) {
    return {ascii.begin(), ascii.end()};
}

// Drives a real runtime over a scripted engine. The tests play both sides: line() and key() speak
// as the front end, controller() and panels() as the callers inside the host, while sent and
// outcomes record what the runtime answers.
class RuntimePort : public ::testing::Test {
protected:
    void SetUp() override {
        script = std::make_shared<EngineScript>();
        NativeHostRuntime::Options options;
        // The runtime reads its time from clock_ns, the same value that line() passes along, so
        // time stands still during a test and no result depends on how fast it runs.
        options.steady_now = [this] { return clock_ns; };
        // Fills each request with one repeated byte taken from a counter: the first call gives all
        // 0x01, the second all 0x02. Successive values therefore differ, yet are the same on each
        // run.
        options.random_source = [this](unsigned char* bytes, std::size_t size) {
            std::fill(bytes, bytes + size, static_cast<unsigned char>(++random_calls));
            return true;
        };
        runtime = std::make_unique<NativeHostRuntime>(
            std::make_unique<ScriptedEngine>(script), kPortGeneration, Id128{0, 7},
            [this](std::u16string_view line) {
                // The line is recorded before the result is returned, so sent also holds lines
                // whose sending was reported as failed.
                sent.push_back(Storage::encode_utf8(line));
                return send_ok;
            },
            std::move(options));
        // The order matters: connect, then the hello, then the input context. The frame checked at
        // the end is what intent() takes its stamp from, and a failed assertion here keeps the
        // test body from running.
        runtime->front_end_lines().connect(clock_ns);
        panels().set_panel_commit_listener([this](int outcome) { outcomes.push_back(outcome); });
        ASSERT_TRUE(line("NATIVE_HELLO:1:" + kToken));
        ASSERT_TRUE(line("INPUT_CONTEXT:" + kContextText));
        ASSERT_TRUE(controller().input_frame().has_value());
    }

    INativeHostControllerPort& controller() { return *runtime; }
    INativeHostPanelPort& panels() { return *runtime; }

    // A line from the front end, the other side of the runtime.
    bool line(const std::string& text) {
        return runtime->front_end_lines().handle_line(wide(text), clock_ns);
    }

    // Sends a key for the context and generation set up above, under a fresh sequence number that
    // starts at 1. The result says that the runtime handled the line, not that the engine saw the
    // key: a key consumed by the filter returns true as well.
    bool key(std::int32_t keysym) {
        return line("KEY_TXN:" + std::to_string(++sequence) + ":" + kContextText + ":" +
                    kGenerationText + ":" + std::to_string(keysym) + ":0:1:0");
    }

    // Twelve candidates, so that there is a second page.
    void compose() {
        // This changes the scripted engine alone; the refresh() that follows makes the runtime
        // pick the new composition up and publish it in its frame.
        script->compose("ni", "ni",
                        {"你", "尼", "泥", "呢", "拟", "逆", "腻", "妮", "倪", "霓", "匿", "溺"});
        ASSERT_TRUE(controller().refresh());
    }

    // An intent made from the frame the runtime published last.
    Input::HostIntent intent(std::uint32_t kind, std::int32_t value, std::uint64_t id) {
        Input::HostIntent out;
        out.kind = kind;
        out.value = value;
        // The stamp is taken at the time of the call. A test that wants a stale intent makes it
        // first and changes the frame afterwards; one that wants a valid intent makes it right at
        // the submit.
        if (const auto& frame = controller().input_frame()) out.stamp = frame_stamp(*frame);
        // The fixed first half keeps the id from being zero whatever number a test passes, as a
        // zero id is refused.
        out.id = {0x1D, id};
        return out;
    }

    // Has to be called while a commit is pending, because it quotes the pending line back. Base64
    // contains no colon, so the quoted line stays a single field.
    std::string acknowledgement() {
        return "COMMIT_ACK:" + base64_encode(runtime->pending_commit_line()) + ":1:1";
    }

    // Shared with the engine that the runtime owns, so a test can still change the engine's
    // answers and read the keys it received.
    std::shared_ptr<EngineScript> script;
    std::unique_ptr<NativeHostRuntime> runtime;
    std::vector<std::string> sent;
    std::vector<int> outcomes;
    // What the send callback reports for each line; set to false to act out a front end that
    // cannot be reached.
    bool send_ok = true;
    std::uint64_t sequence = 0;
    std::int64_t clock_ns = 5'000'000'000;
    int random_calls = 0;
};

TEST_F(RuntimePort, AnIntentActsOnceOnTheFrameItWasMadeFrom) {
    compose();
    const Input::HostIntent page = intent(Kind::kTurnPage, 1, 1);
    ASSERT_TRUE(controller().submit_intent(page, {}));
    EXPECT_EQ(controller().input_frame()->page, 1);
    EXPECT_FALSE(controller().submit_intent(page, {}));  // its frame is gone

    // The same id is new on the new frame.
    EXPECT_TRUE(controller().submit_intent(intent(Kind::kTurnPage, -1, 1), {}));
    EXPECT_EQ(controller().input_frame()->page, 0);
}

TEST_F(RuntimePort, RefusesAStaleStampAndAZeroId) {
    compose();
    const Input::HostIntent stale = intent(Kind::kTurnPage, 1, 1);
    ASSERT_TRUE(key('i'));  // the front end's key publishes a newer frame
    EXPECT_FALSE(controller().submit_intent(stale, {}));

    // Differs from the accepted intent below only in its id. That the later one succeeds shows the
    // refusal came from the zero id and left the frame as it was.
    Input::HostIntent unnamed = intent(Kind::kTurnPage, 1, 2);
    unnamed.id = {};
    EXPECT_FALSE(controller().submit_intent(unnamed, {}));
    EXPECT_TRUE(controller().submit_intent(intent(Kind::kTurnPage, 1, 2), {}));
}

TEST_F(RuntimePort, RemembersSixtyFourIdsPerFrame) {
    // Intents of kind 3 are accepted and then refused, so the frame stays the same.
    struct Case {
        const char* name;
        std::uint64_t used;
        bool accepted;
    };
    // With 63 ids used, the repeated id 1 is refused without taking a place, and id 100 becomes
    // the 64th and is accepted. With 64 used, id 100 would be the 65th and is refused although it
    // is new.
    const Case cases[] = {{"63 used", 63, true}, {"64 used", 64, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a fresh composition, so the ids spent in the case before do not
        // count against it.
        compose();
        for (std::uint64_t id = 1; id <= c.used; ++id) {
            EXPECT_FALSE(controller().submit_intent(intent(3, 0, id), {}));
        }
        EXPECT_FALSE(
            controller().submit_intent(intent(Kind::kTurnPage, 1, 1), {}));  // already used
        EXPECT_EQ(controller().submit_intent(intent(Kind::kTurnPage, 1, 100), {}), c.accepted);
    }
}

TEST_F(RuntimePort, HostActionsAndModeTogglesComeThroughTheirIntents) {
    compose();
    std::vector<int> actions;
    const auto host_action = [&actions](int value) {
        actions.push_back(value);
        return true;
    };
    // The callback receives the intent's value, here 42, and its result becomes the result of the
    // submit. Without a callback, as in the next line, a host action is refused, so 43 is not
    // recorded.
    EXPECT_TRUE(controller().submit_intent(intent(Kind::kHostAction, 42, 1), host_action));
    EXPECT_FALSE(controller().submit_intent(intent(Kind::kHostAction, 43, 2), {}));
    EXPECT_EQ(actions, std::vector<int>{42});

    EXPECT_FALSE(
        controller().submit_mode_toggle(intent(Kind::kSelect, 0, 3), 7));  // not a host action
    // Emptied so that the first line found afterwards is the one the toggle caused, not one from
    // the composition.
    sent.clear();
    ASSERT_TRUE(
        controller().submit_intent(intent(Kind::kModeToggle, Input::ModeToggle::kEnglish, 4), {}));
    EXPECT_TRUE(controller().mode_status().english);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), "ENGLISH_MODE:1");
}

TEST_F(RuntimePort, PanelCommitsReportTheirOutcomeThroughTheListener) {
    struct Case {
        const char* name;
        std::string end;  // the front end's line after the commit request; empty: its ack
        bool barrier_sent;
        std::vector<int> outcomes;
    };
    // Outcome 0 needs both the acknowledgement and a successful send after it. A failed send, a
    // context reset and a deactivation each end the commit with outcome 2, and each case reports
    // exactly once.
    const Case cases[] = {
        {"acknowledged", "", true, {0}},
        {"barrier not sent", "", false, {2}},
        {"context reset", "RESET_CONTEXT", true, {2}},
        {"deactivated", "IME_ACTIVATED:0", true, {2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an active input method. The line may be turned down when it is active
        // already, so either answer will do.
        ASSERT_TRUE(line("IME_ACTIVATED:1") || controller().input_method_active());
        outcomes.clear();
        sent.clear();
        ASSERT_TRUE(panels().commit_panel_text(intent(Kind::kHostAction, 0, 1), "面板"));
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.front().starts_with("COMMIT_REQUEST:"));
        // One panel commit may be pending at a time; a second is refused even with a new id.
        EXPECT_FALSE(panels().commit_panel_text(intent(Kind::kHostAction, 0, 2), "再"));
        EXPECT_TRUE(outcomes.empty());  // nothing until the front end answers

        // Applies just to what the runtime sends in answer to the next line. In the second case
        // the acknowledgement itself is valid, but the line the runtime sends in response fails,
        // which turns outcome 0 into 2.
        send_ok = c.barrier_sent;
        (void)line(c.end.empty() ? acknowledgement() : c.end);
        send_ok = true;
        EXPECT_EQ(outcomes, c.outcomes);
        EXPECT_TRUE(runtime->pending_commit_line().empty());
        (void)line("RESET_CONTEXT");  // nothing is pending: the listener is not called again
        EXPECT_EQ(outcomes, c.outcomes);
    }
}

TEST_F(RuntimePort, PanelCommitsRefuseBrokenTextAndSpentIds) {
    // The same intent serves for each attempt below. Since it is accepted at the end, text that
    // was refused has not spent its id.
    const Input::HostIntent made = intent(Kind::kHostAction, 0, 1);
    EXPECT_FALSE(panels().commit_panel_text(made, ""));
    EXPECT_FALSE(panels().commit_panel_text(made, "\xEF\xBB\xBFtext"));  // byte-order mark
    EXPECT_FALSE(panels().commit_panel_text(made, "\xC3"));              // broken UTF-8
    // One byte more than 32768, all of it valid ASCII, so the length is the reason for the
    // refusal.
    EXPECT_FALSE(panels().commit_panel_text(made, std::string(32769, 'a')));
    EXPECT_TRUE(runtime->pending_commit_line().empty());
    EXPECT_TRUE(panels().commit_panel_text(made, "ok"));
}

TEST_F(RuntimePort, PanelKeysReachTheEngineOrTheFrontEnd) {
    // The capability is announced before the first panel key, with the token from the hello.
    ASSERT_TRUE(line("NATIVE_CAPS:PANEL_KEY_ORDERED_1:" + kToken));
    script->accept_keys = false;  // the input method leaves the key to the application
    sent.clear();
    ASSERT_TRUE(panels().submit_panel_key(intent(Kind::kHostAction, 0, 1), 'q', 0, true));
    std::vector<std::string> panel_lines;
    // The runtime may send other lines for the same key, so the panel key lines are picked out
    // before they are counted.
    for (const auto& out : sent) {
        if (out.starts_with("NATIVE_PANEL_KEY:")) panel_lines.push_back(out);
    }
    ASSERT_EQ(panel_lines.size(), 1u);
    // The ending repeats the arguments in order: 'q' is 113, then no modifiers, then 1 for
    // pressed.
    EXPECT_TRUE(panel_lines[0].ends_with(":113:0:1"));

    struct Case {
        const char* name;
        std::uint32_t key;
        std::uint32_t modifiers;
        bool pressed;
    };
    // The last entry is the very key press accepted above. It is refused now because the front end
    // has not yet acknowledged that first one.
    const Case refused[] = {
        {"release", 'q', 0, false},
        {"Mod2 held", 'q', 0x10, true},
        {"not a panel key", 0xff1b, 0, true},
        {"awaiting the acknowledgement", 'q', 0, true},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(panels().submit_panel_key(intent(Kind::kHostAction, 0, 2), c.key, c.modifiers,
                                               c.pressed));
    }
}

TEST_F(RuntimePort, APanelComposesThroughTheTransactionForm) {
    // Acts as a small engine: each letter is appended to the raw input and offers the same two
    // candidates. From an empty start, 'n' gives the preedit "n".
    script->on_key = [this](std::uint32_t key) {
        if (key >= 'a' && key <= 'z') {
            script->compose(script->raw + static_cast<char>(key), script->raw + char(key),
                            {"你", "尼"});
        }
    };
    KeyTransaction n;
    n.keysym = 'n';
    n.pressed = true;
    const auto preview = panels().panel_compose_key(n);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->preedit, "n");
    EXPECT_EQ(preview->candidates, (std::vector<std::string>{"你", "尼"}));
    EXPECT_TRUE(panels().panel_composition_active());

    // Neither a release nor an index past the two candidates gives a result, and neither ends the
    // composition: the selection below still works.
    KeyTransaction released = n;
    released.pressed = false;
    EXPECT_FALSE(panels().panel_compose_key(released).has_value());
    EXPECT_FALSE(panels().select_panel_candidate(5).has_value());

    // Candidates are counted from zero, so 1 takes the second one. Choosing it returns the
    // committed text to the panel and closes the composition.
    const auto chosen = panels().select_panel_candidate(1);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->committed, "尼");
    EXPECT_FALSE(panels().panel_composition_active());
}

TEST_F(RuntimePort, TheKeyFilterAndTheMotionCallbackSeeTheFrontEndsKeys) {
    std::vector<std::int32_t> filtered;
    std::vector<std::int32_t> motions;
    controller().set_key_filter([&filtered](const KeyTransaction& t) {
        filtered.push_back(t.keysym);
        return t.keysym == 'x';
    });
    controller().set_motion_input_callback(
        [&motions](const SkinMotionInputEvent& e) { motions.push_back(e.kind); });
    ASSERT_TRUE(key('x'));
    EXPECT_TRUE(script->keys.empty());  // consumed by the filter
    ASSERT_TRUE(key('n'));
    EXPECT_EQ(script->keys, std::vector<std::uint32_t>{'n'});
    EXPECT_EQ(filtered, (std::vector<std::int32_t>{'x', 'n'}));
    ASSERT_TRUE(line("RESET_CONTEXT"));
    ASSERT_FALSE(motions.empty());
    EXPECT_EQ(motions.back(), SkinMotionInputEvent::kCancel);

    // An empty function removes the filter. The 'x' that was consumed before now reaches the
    // engine.
    controller().set_key_filter({});
    ASSERT_TRUE(key('x'));
    EXPECT_EQ(script->keys.back(), std::uint32_t{'x'});
}

// An open menu consumes its navigation keys through the filter; a new revision of the
// same frame for each of them would make the menu's own intent stale.
TEST_F(RuntimePort, AKeyTheFilterConsumedKeepsTheFrameUnlessItChangedSomething) {
    compose();
    struct Case {
        const char* name;
        bool consumed;
        bool turns_page;  // the filter acts on the frame itself
        bool new_revision;
    };
    // In the first case the frame survives and the held intent still works. In the second the
    // filter's own page turn publishes a new frame although the key is consumed. In the third the
    // engine gets the key, and that alone brings a new revision.
    const Case cases[] = {
        {"consumed, nothing changed", true, false, false},
        {"consumed, the filter turned the page", true, true, true},
        {"passed on to the engine", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs inside key(), which has already raised sequence. In the second case the held intent
        // gets id 41 and the page turn id 102, so the two cannot collide.
        controller().set_key_filter([&](const KeyTransaction&) {
            if (c.turns_page) {
                EXPECT_TRUE(
                    controller().submit_intent(intent(Kind::kTurnPage, 1, 100 + sequence), {}));
            }
            return c.consumed;
        });
        // Plain auto keeps a copy, so the old revision is still there to compare once the key has
        // been handled.
        const auto before = controller().input_frame();
        ASSERT_TRUE(before.has_value());
        const Input::HostIntent held = intent(Kind::kHostAction, 0, 40 + sequence);
        sent.clear();
        ASSERT_TRUE(key('m'));
        const auto after = controller().input_frame();
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->revision != before->revision, c.new_revision);
        const bool snapshot_sent = std::any_of(sent.begin(), sent.end(), [](const std::string& l) {
            return l.starts_with("CANDIDATE_SNAPSHOT:");
        });
        EXPECT_EQ(snapshot_sent, c.new_revision);
        // The callback agrees to everything, so the result depends on whether the intent's stamp
        // still matches the current frame.
        EXPECT_EQ(controller().submit_intent(held, [](int) { return true; }), !c.new_revision)
            << "an intent made for the frame before the key";
        // The filter refers to this round's case, so it is removed before the loop moves on, and
        // the composition is set up again for the next key.
        controller().set_key_filter({});
        compose();
    }
}

TEST_F(RuntimePort, CandidatePagesAndTheWindowFlag) {
    compose();
    struct Case {
        const char* name;
        int page_size;
        unsigned layout;
        bool accepted;
    };
    // Page sizes from 3 to 9 and layouts from 0 to 5 pass at their ends, and one step outside is
    // refused. The accepted cases come first, so the page size of 9 read afterwards shows that
    // refused calls change nothing.
    const Case cases[] = {
        {"smallest", 3, 0, true},     {"largest", 9, 5, true},   {"page of 2", 2, 0, false},
        {"page of 10", 10, 0, false}, {"layout 6", 5, 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controller().set_candidate_page(c.page_size, c.layout), c.accepted);
    }
    EXPECT_EQ(controller().input_frame()->page_size, 9);

    EXPECT_FALSE(controller().candidate_window_shown());
    controller().set_candidate_window_shown(true);
    EXPECT_TRUE(controller().candidate_window_shown());
    // Cleared so that the snapshot found below comes from the explicit publish, not from an
    // earlier change.
    sent.clear();
    EXPECT_TRUE(controller().publish_candidate_state());
    ASSERT_FALSE(sent.empty());
    EXPECT_TRUE(sent.front().starts_with("CANDIDATE_SNAPSHOT:"));
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
