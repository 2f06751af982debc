// The live modes over the real engine session's modes ability.

#include "host/live_modes.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/native_host_engine.h"
#include "tests/support/test_dictionary_dir.h"

namespace Tesselink::Linux {
namespace {

using Mode = ModeSaveTickets::Mode;
using State = ModeSaveTickets::State;

// Runs the live modes against a real engine session with test dictionaries, and replaces only the
// saving of settings by a recorder.
class LiveModesTest : public ::testing::Test {
public:
    // The gtest ASSERT macros return from the function, which a constructor does not allow, so the
    // engine is set up here. Toggles are refused by a session that was never initialized.
    void SetUp() override {
        input_engine::ZyNativeResources resources;
        resources.dictionary_directory = dictionaries.path();
        engine = make_native_engine_session(std::move(resources), {});
        ASSERT_TRUE(engine.engine->initialize());
        ASSERT_NE(engine.modes, nullptr);
    }

    // Each saver stands for queuing one setting and notes its name, sequence and value, with true
    // written as 1. They capture the fixture, so a LiveModes that holds them must not outlive the
    // test.
    LiveModes::Savers savers() {
        LiveModes::Savers s;
        s.traditional_output = [this](std::uint64_t n, bool v) { return save("trad", n, v); };
        s.full_width_symbols = [this](std::uint64_t n, bool v) { return save("full", n, v); };
        s.english_punctuation = [this](std::uint64_t n, bool v) { return save("punct", n, v); };
        s.input_mode = [this](std::uint64_t n, InputModeCycleState state) {
            return save("mode", n, state.cycle_position);
        };
        return s;
    }
    bool save(const std::string& what, std::uint64_t sequence, int value) {
        calls.push_back(what + " " + std::to_string(sequence) + " " + std::to_string(value));
        return accept;
    }

    // Declared before the engine and therefore destroyed after it, so the dictionary files outlast
    // the session that uses them.
    ZyTest::TestDictionaryDir dictionaries;
    Engine::NativeHostEngine engine;
    std::vector<std::string> calls;
    // Read at the time of each save, so a test can make queuing fail after the savers were built.
    bool accept = true;
};

// All modes share one sequence: the three toggles take 1 to 3, and advance() hands out 4 for the
// input mode, which is saved separately. The engine is asked as well, to show that it really
// switched; it keeps the opposite of the traditional flag, so turning that on makes
// simplified_output false.
TEST_F(LiveModesTest, EachToggleGoesToTheEngineThenQueuesItsSaveInSequence) {
    LiveModes live({}, savers(), 0);
    ASSERT_TRUE(live.toggle_symbols(0, engine.modes));
    ASSERT_TRUE(live.toggle_symbols(1, engine.modes));
    ASSERT_TRUE(live.toggle_traditional(engine.modes));
    const std::uint64_t sequence = *live.advance();
    live.save_input_mode(sequence, 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"full 1 1", "punct 2 1", "trad 3 1", "mode 4 2"}));
    EXPECT_EQ(live.flags(), (LiveModes::Flags{false, true, true, true}));
    EXPECT_EQ(engine.modes->configuration().initial_full_width_symbol, 1);
    EXPECT_TRUE(engine.modes->configuration().english_symbols_under_chinese);
    EXPECT_FALSE(engine.modes->configuration().simplified_output);
    for (const Mode mode :
         {Mode::full_width, Mode::english_symbols, Mode::traditional, Mode::input_mode}) {
        EXPECT_EQ(live.ticket(mode), State::queued);
    }
    // A ticket is settled only by its own mode and its latest sequence, and only once. Sequence 3
    // went to the traditional toggle, while the full width ticket holds 1.
    EXPECT_TRUE(live.settle(Mode::traditional, 3, true));
    EXPECT_FALSE(live.settle(Mode::traditional, 3, true));  // settled once
    EXPECT_FALSE(live.settle(Mode::full_width, 3, true));   // another mode's sequence
}

TEST_F(LiveModesTest, ARefusedToggleChangesNothingAndSpendsNoSequence) {
    input_engine::ZyNativeResources resources;
    resources.dictionary_directory = dictionaries.path();
    Engine::NativeHostEngine stopped = make_native_engine_session(std::move(resources), {});
    // Each row has one reason to refuse: no engine modes, a symbol toggle other than 0 or 1, a
    // session that was not started, or no number left. In the last row a further step would wrap
    // round to 0, so the toggle has to fail before the engine or a saver is called.
    const struct {
        const char* name;
        Engine::IEngineModes* modes;
        int which;
        std::uint64_t last_sequence;
    } rows[] = {
        {"no modes ability", nullptr, 0, 0},
        {"another symbol toggle", engine.modes, 2, 0},
        {"an engine that never started", stopped.modes, 0, 0},
        {"the last sequence handed out", engine.modes, 0,
         std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        // Starts with one flag set, so that a refusal which reset the flags would be noticed too.
        LiveModes live({true, false, false, false}, savers(), row.last_sequence);
        EXPECT_FALSE(live.toggle_symbols(row.which, row.modes));
        // toggle_traditional takes no index, so the row whose only flaw is its index does not
        // apply to it.
        if (row.which == 0) {
            EXPECT_FALSE(live.toggle_traditional(row.modes));
        }
        EXPECT_EQ(live.flags(), (LiveModes::Flags{true, false, false, false}));
        EXPECT_TRUE(calls.empty());
        // Starting from 0, the next number must still be 1. The row at the largest value has no
        // next number to check.
        if (row.last_sequence == 0) {
            EXPECT_EQ(live.advance(), 1u);  // none was spent
        }
    }
}

TEST_F(LiveModesTest, ASaveThatCannotBeQueuedLeavesItsTicketUnavailable) {
    // Queuing fails, but the engine has already switched, so the toggle returns true and the flag
    // changes. Only the ticket tells that the setting may not be stored.
    accept = false;
    LiveModes refused({}, savers(), 0);
    ASSERT_TRUE(refused.toggle_symbols(0, engine.modes));  // the mode itself is live
    EXPECT_TRUE(refused.flags().full_width);
    EXPECT_EQ(refused.ticket(Mode::full_width), State::unavailable);
    EXPECT_TRUE(refused.settle(Mode::full_width, 1, true));  // a late success still counts

    // Without a saver the ticket stays at none, which is different from unavailable: nothing was
    // tried, so nothing failed.
    LiveModes unsaved({}, {}, 0);  // no savers at all: nothing to track
    ASSERT_TRUE(unsaved.toggle_symbols(1, engine.modes));
    EXPECT_EQ(unsaved.ticket(Mode::english_symbols), State::none);
}

TEST(LiveModes, StatusNamesTheSchemeFamily) {
    // Two spellings stand for double pinyin, and wubi is known with or without its number. An
    // unknown or empty scheme sets neither flag. The mode flags are the same in each row, so only
    // the scheme can change the result.
    const struct {
        std::string_view scheme;
        bool double_pinyin;
        bool wubi;
    } rows[] = {{"luna_pinyin", false, false}, {"double_pinyin", true, false},
                {"shuangpin", true, false},    {"wubi86", false, true},
                {"wubi", false, true},         {"", false, false}};
    const LiveModes live({true, true, false, true}, {}, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.scheme);
        EXPECT_EQ(live.status(row.scheme),
                  (NativeModeStatus{true, true, false, false, true, row.double_pinyin, row.wubi}));
    }
}

// Caps Lock as the front end's key events report it, in the order X gives them: the
// state of each event is the modifiers before it, so Caps Lock's own press turns the
// lock round and its release says nothing; any other key's state says where it stands
// (also after it changed while another window had the keyboard).
TEST(LiveModes, CapsLockFollowsTheKeyStateTheFrontEndReports) {
    // Keysyms and modifier bits as X defines them; the keysym of a Latin letter equals its
    // character code.
    constexpr std::int32_t kA = 'a';
    constexpr std::int32_t kCaps = 0xffe5;
    constexpr std::int32_t kLock = 0x2;
    constexpr std::int32_t kShift = 0x1;
    // The rows form one sequence and cannot be reordered, since each starts from the state the
    // previous one left. In the second release the state still has the lock bit, because it
    // describes the time before the event; reading it as current would switch the lock back on.
    // The later rows show that a release of another key is believed as much as a press, and that
    // Shift beside the lock bit makes no difference.
    const struct {
        const char* name;
        std::int32_t keysym;
        std::int32_t state;
        bool pressed;
        bool changed;
        bool caps;
    } steps[] = {
        {"a letter", kA, 0, true, false, false},
        {"Caps Lock pressed", kCaps, 0, true, true, true},
        {"and released, locked", kCaps, kLock, false, false, true},
        {"a locked letter", kA, kLock, true, false, true},
        {"Caps Lock pressed again", kCaps, kLock, true, true, false},
        {"and released, still locked until then", kCaps, kLock, false, false, false},
        {"an unlocked letter", kA, 0, true, false, false},
        {"locked elsewhere", kA, kLock, true, true, true},
        {"a shifted release", kA, kLock | kShift, false, false, true},
        {"unlocked elsewhere", kA, kShift, false, true, false},
    };
    // One object lives through all the steps, starting with the lock off.
    LiveModes live;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The result says whether this event changed the lock, not whether the lock is on, so a
        // caller can tell when there is something new to show.
        EXPECT_EQ(live.note_key_state(step.keysym, step.state, step.pressed), step.changed);
        EXPECT_EQ(live.caps_lock(), step.caps);
        EXPECT_EQ(live.status("luna_pinyin").caps_lock, step.caps);
    }
}

// The two objects differ only in their first flag, so the icon follows that flag alone, even with
// no scheme named.
TEST(LiveModes, TheChineseIconStandsForTheChineseMode) {
    EXPECT_TRUE(LiveModes({false, false, false, false}, {}, 0).status("").show_chinese_icon);
    EXPECT_FALSE(LiveModes({true, false, false, false}, {}, 0).status("").show_chinese_icon);
}

}  // namespace
}  // namespace Tesselink::Linux
