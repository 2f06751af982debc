#include <gtest/gtest.h>

#include "host/tests/runtime_fixture.h"

namespace Tesselink::Linux::Testing {
namespace {

using Intents = RuntimeFixture;

TEST_F(Intents, SelectingACandidateSendsItsCommitAndRefreshes) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    (void)take_lines();
    const Input::HostIntent intent = stamped(0, 1);
    ASSERT_TRUE(runtime->controller().submit_intent(intent, {}));
    const auto sent = take_lines();
    ASSERT_EQ(sent.size(), 5u);  // the commit request, then the four candidate lines
    EXPECT_EQ(sent[0], runtime->pending_commit_line());
    EXPECT_TRUE(sent[1].starts_with("CANDIDATE_SNAPSHOT:1:"));
    EXPECT_EQ(script->selected, std::vector<int>{1});
    EXPECT_FALSE(
        runtime->controller().submit_intent(intent, {}));  // pending, and the stamp is spent
}

TEST_F(Intents, AStampIsAcceptedOnce) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    const Input::HostIntent intent = stamped(1, 1);
    ASSERT_TRUE(runtime->controller().submit_intent(intent, {}));
    EXPECT_EQ(runtime->controller().input_frame()->page, 1);
    EXPECT_FALSE(runtime->controller().submit_intent(intent, {}));  // its snapshot is gone
}

TEST_F(Intents, RefuseWhatTheyCannotCarryOut) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    (void)take_lines();
    EXPECT_FALSE(runtime->controller().submit_intent(stamped(3, 0), {}));
    EXPECT_TRUE(take_lines().empty());  // no refresh for kind 3
    // A refused intent still spends its stamp: each try needs a fresh snapshot.
    EXPECT_FALSE(runtime->controller().submit_intent(stamped(9, 2), [](int) { return true; }));
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_FALSE(runtime->controller().submit_intent(stamped(12, 0), {}));
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_FALSE(runtime->controller().submit_intent(stamped(9, 1), {}));  // no host action
    ASSERT_TRUE(runtime->controller().refresh());
    std::vector<int> actions;
    EXPECT_TRUE(runtime->controller().submit_intent(stamped(9, 2), [&actions](int a) {
        actions.push_back(a);
        return true;
    }));
    EXPECT_EQ(actions, std::vector<int>{2});
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_FALSE(runtime->controller().submit_intent(stamped(8, 5), {}));
}

TEST_F(Intents, ClearingTheInputDropsTheModeRequest) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    ASSERT_TRUE(runtime->modes().refresh_mode_resources());
    ASSERT_TRUE(runtime->controller().submit_intent(stamped(4, 0), {}));
    EXPECT_FALSE(runtime->pending_mode_request());
    EXPECT_EQ(runtime->candidates_on_page(), 0);
    EXPECT_TRUE(script->raw.empty());
}

TEST_F(Intents, StrokeKeysFeedTheApostropheFirstAfterU) {
    connect_and_bind();
    script->compose("u", "u", {"一"});
    script->state = 2;
    runtime->refill_candidates();
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_FALSE(runtime->controller().submit_intent(stamped(10, 'x', u"u"), {}));
    EXPECT_TRUE(script->keys.empty());
    ASSERT_TRUE(runtime->controller().refresh());
    ASSERT_TRUE(runtime->controller().submit_intent(stamped(10, 'h', u"u"), {}));
    EXPECT_EQ(script->keys, (std::vector<std::uint32_t>{'\'', 'h'}));
}

TEST_F(Intents, ModeTogglesGoThroughTheirIntent) {
    build_real();
    connect_and_bind();
    ASSERT_TRUE(runtime->controller().refresh());
    ASSERT_TRUE(
        runtime->controller().submit_mode_toggle(stamped(9, 0), Input::ModeToggle::kTraditional));
    EXPECT_TRUE(runtime->controller().mode_status().traditional);
    EXPECT_EQ(saves.calls, std::vector<std::string>{"trad 1 1"});
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_FALSE(
        runtime->controller().submit_mode_toggle(stamped(8, 0), Input::ModeToggle::kTraditional));
    EXPECT_TRUE(runtime->controller().mode_status().traditional);
}

TEST_F(Intents, ModeToggleRefusesEveryValueButTheCycleAndTheScript) {
    build_real();
    connect_and_bind();
    const NativeModeStatus before = runtime->controller().mode_status();
    for (const int value : {-1, 0, 1, 2, 3, 4, 5, 6, 9, 10, 1 << 30}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(runtime->controller().refresh());
        EXPECT_FALSE(runtime->controller().submit_mode_toggle(stamped(9, 0), value));
    }
    EXPECT_EQ(runtime->controller().mode_status(), before);
    EXPECT_TRUE(saves.calls.empty());
    ASSERT_TRUE(runtime->controller().refresh());
    ASSERT_TRUE(runtime->controller().submit_mode_toggle(stamped(9, 0),
                                                         Input::ModeToggle::kInputMethodCycle));
    EXPECT_TRUE(runtime->controller().mode_status().double_pinyin);
}

TEST_F(Intents, TheNameModeIndicatorActivatesItsMode) {
    connect_and_bind();
    script->name_mode = 1;
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    const auto& frame = runtime->controller().input_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->name_mode_mode, 1);
    EXPECT_EQ(frame->name_mode_marker, 1);
    EXPECT_EQ(frame->name_mode_key, 3);  // the engine's trigger key number
    EXPECT_EQ(frame->name_mode_shown, 1);
    EXPECT_FALSE(
        runtime->controller().submit_intent(stamped(11, 1), {}));  // marker 1 wants value 0
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_TRUE(runtime->controller().submit_intent(stamped(11, 0), {}));
}

TEST_F(Intents, PanelTextIsStagedSentAndAwaited) {
    connect_and_bind();
    ASSERT_TRUE(runtime->controller().refresh());
    (void)take_lines();
    ASSERT_TRUE(runtime->panels().commit_panel_text(stamped(0, 0), "面板"));
    const auto sent = take_lines();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], runtime->pending_commit_line());
    std::vector<int> outcomes;
    runtime->panels().set_panel_commit_listener(
        [&outcomes](int outcome) { outcomes.push_back(outcome); });
    runtime->finish_panel_commit(0);
    runtime->finish_panel_commit(0);  // no longer pending
    EXPECT_EQ(outcomes, std::vector<int>{0});
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
