/*
 * Drives name mode through its three states, 0 for off, 1 for names offered and 2 for names shown,
 * and checks how the trigger key is classified. Typing a name moves the session to 1, the activate
 * calls move it between 1 and 2, and leaving, deleting the input or choosing a name returns it to
 * 0. Tests that type fetch the candidates before they read the state or try the key. The packed
 * results are compared as whole numbers.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/tests/session_fixture.h"

namespace Tesselink::input_engine::testing {
namespace {

constexpr std::uint32_t kBackspace = 8;

class NameModeTest : public SessionTest {
protected:
    void SetUp() override { start(186); }
    // Replaces the session with one using this trigger key. The key is part of the configuration,
    // so a test calls this again to try another.
    void start(int trigger_value, bool enabled = true) {
        ZyConfiguration configuration;
        configuration.name_mode = enabled;
        configuration.name_mode_value = trigger_value;
        session = make_session(configuration);
        ASSERT_TRUE(session->initialize());
    }
};

// All steps run on one session and start from the state the previous step left, so a row cannot be
// moved or removed alone.
TEST_F(NameModeTest, StateFollowsInputAndSwitches) {
    struct Step {
        const char* name;
        std::function<bool(ZyNativeSession&)> action;
        bool result;
        int state;
    };
    // Returns an action that stops at the first refused key. The keys are captured by value
    // because the action runs long after this call has returned.
    auto typed = [](std::string keys) {
        return [keys](ZyNativeSession& s) {
            for (char c : keys)
                if (!s.process_key(static_cast<unsigned char>(c), 0)) return false;
            (void)s.candidates(0, 9);
            return true;
        };
    };
    // Adds a reset in front, for rows that must not continue the input of the row before.
    auto fresh = [typed](std::string keys) {
        return [keys, typed](ZyNativeSession& s) {
            s.reset();
            return typed(keys)(s);
        };
    };
    // The table uses 9 because "zhangsan" has eight letters and the step "typing keeps names
    // shown" adds a "g"; fewer would leave input behind.
    auto backspaces = [](int n) {
        return [n](ZyNativeSession& s) {
            for (int i = 0; i < n; ++i)
                if (!s.process_key(kBackspace, 0)) return false;
            (void)s.candidates(0, 9);
            return true;
        };
    };
    auto show = [](ZyNativeSession& s) { return s.activate_name_mode_1(); };
    auto hide = [](ZyNativeSession& s) { return s.activate_name_mode_2(); };
    auto leave = [](ZyNativeSession& s) { return s.leave_name_mode(); };
    // An action that would change nothing returns false: showing in state 2, hiding in state 1 and
    // leaving in state 0. Leaving also works from state 1, where names are merely offered.
    const Step steps[] = {
        {"nothing typed: nothing to show", show, false, 0},
        {"a plain word is no name", typed("nihao"), true, 0},
        {"the engine offers names", fresh("zhangsan"), true, 1},
        {"hiding while not shown", hide, false, 1},
        {"names shown", show, true, 2},
        {"shown twice", show, false, 2},
        {"typing keeps names shown", typed("g"), true, 2},
        {"back to ordinary candidates", hide, true, 1},
        {"shown again", show, true, 2},
        {"input deleted", backspaces(9), true, 0},
        {"leaving while off", leave, false, 0},
        {"offered again", fresh("lisi"), true, 1},
        {"leaving while offered", leave, true, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(step.action(*session), step.result);
        EXPECT_EQ(session->name_mode(), step.state);
        EXPECT_EQ(session->name_mode_active(), step.state);
    }
}

TEST_F(NameModeTest, ShownNamesAreNameCandidates) {
    type("zhangsan");
    ASSERT_EQ(session->candidates(0, 9).at(0).text, "张三");
    ASSERT_TRUE(session->activate_name_mode_1());
    const auto list = session->candidates(0, 9);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].text, "张三");
    // The same text was first before the names were shown, so the text proves little; this bit
    // tells a name candidate from an ordinary one.
    EXPECT_NE(list[0].info & (1u << 14), 0u);  // a person name
    // Choosing a name commits it and ends the mode, with no separate call to leave.
    EXPECT_EQ(session->select_candidate(0), "张三");
    EXPECT_EQ(session->name_mode(), 0);
}

// The result depends on input, key, modifiers and context together. A missing context gives the
// same value as an empty one, and key mode 3 changes the semicolon's result only until names are
// shown. Ordinary input such as "nihao" is classified like a name when no trigger context has been
// set on the session.
TEST_F(NameModeTest, TriggerKeyClassification) {
    const std::array<std::uint8_t, 4> none{};
    const std::array<std::uint8_t, 4> control{0, 1, 0, 0};
    const NameModeTrigger plain{};
    const NameModeTrigger key_mode_3{0, 0, 3};
    struct Case {
        const char* name;
        const char* input;
        bool shown;
        int key;
        const std::array<std::uint8_t, 4>* modifiers;
        const NameModeTrigger* context;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"no input", "", false, 186, &none, &plain, 0x10000},
        {"another punctuation key", "zhangsan", false, 188, &none, &plain, 0x10000},
        {"a letter", "zhangsan", false, 65, &none, &plain, 0x10000},
        {"with a modifier", "zhangsan", false, 186, &control, &plain, 0x10003},
        {"offered, no conflict", "zhangsan", false, 186, &none, &plain, 0x1010001},
        {"offered, no context", "zhangsan", false, 186, nullptr, nullptr, 0x1010001},
        {"semicolon in key mode 3", "zhangsan", false, 186, &none, &key_mode_3, 0x100010402},
        {"input without names", "nihao", false, 186, &none, &plain, 0x1010001},
        {"shown", "zhangsan", true, 186, &none, &key_mode_3, 0x1010001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the shown state of the previous row, so each row starts from state 0.
        session->reset();
        type(c.input);
        (void)session->candidates(0, 9);
        if (c.shown) {
            ASSERT_TRUE(session->activate_name_mode_1());
        }
        EXPECT_EQ(session->classify_name_mode_key(c.key, c.modifiers, c.context), c.want);
    }
}

TEST_F(NameModeTest, ASetTriggerContextClosesTheKeyUntilNamesAreOffered) {
    // Setting a context, even an empty one, makes acceptance depend on names being offered:
    // "nihao" is turned down and "zhangsan" is let through.
    session->set_name_mode_trigger({});
    type("nihao");
    (void)session->candidates(0, 9);
    EXPECT_FALSE(session->name_mode_accepts_key(186));
    EXPECT_FALSE(session->enter_name_mode(186));
    session->reset();
    type("zhangsan");
    (void)session->candidates(0, 9);
    EXPECT_TRUE(session->name_mode_accepts_key(186));
    EXPECT_FALSE(session->enter_name_mode(188));
    EXPECT_TRUE(session->enter_name_mode(186));
    EXPECT_EQ(session->name_mode(), 2);
    // The trigger key works as a toggle: a second press goes from shown back to offered.
    EXPECT_TRUE(session->enter_name_mode(186));
    EXPECT_EQ(session->name_mode(), 1);
}

TEST_F(NameModeTest, TriggerKeyAndConflictClass) {
    struct Case {
        const char* name;
        int trigger_value;
        NameModeTrigger context;
        std::uint16_t want;
    };
    // The low byte identifies the key and the next byte the conflict. Key 219 with 4 in the first
    // set gives 0x208, that is key 8 and conflict 2; key 221 with 4 in the second set gives 0x309.
    // Comma reacts to 1 and brackets to 4, so the period with {4, 4, 0} has no conflict and gives
    // 0x003.
    const Case cases[] = {
        {"unknown code falls back to the semicolon", 65, {}, 0x001},
        {"semicolon", 186, {}, 0x001},
        {"semicolon in key mode 3", 186, {0, 0, 3}, 0x401},
        {"apostrophe in a pinyin scheme", 222, {}, 0x107},
        {"comma in the first key set", 188, {1, 0, 0}, 0x202},
        {"comma in the second key set", 188, {0, 1, 0}, 0x302},
        {"period in neither", 190, {4, 4, 0}, 0x003},
        {"bracket in the first key set", 219, {4, 0, 0}, 0x208},
        {"bracket in the second key set", 221, {0, 4, 0}, 0x309},
        {"slash has no conflict", 191, {7, 7, 3}, 0x005},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.trigger_value);
        EXPECT_EQ(session->name_mode_key_state(&c.context), c.want);
    }
}

// With the mode switched off, a name as input gives no offer, and the trigger key is classified as
// it is when nothing is typed.
TEST_F(NameModeTest, DisabledNameModeOffersNothing) {
    start(186, false);
    type("zhangsan");
    (void)session->candidates(0, 9);
    EXPECT_EQ(session->name_mode(), 0);
    EXPECT_FALSE(session->activate_name_mode_1());
    EXPECT_EQ(session->classify_name_mode_key(186, nullptr, nullptr), 0x10000u);
}

}  // namespace
}  // namespace Tesselink::input_engine::testing
