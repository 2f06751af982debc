#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/base64.h"
#include "engine/wubi_dictionaries.h"
#include "host/tests/runtime_fixture.h"

namespace Tesselink::Linux::Testing {
namespace {

constexpr std::int32_t kShiftL = 0xffe1;

using ModeToggles = RuntimeFixture;

TEST_F(ModeToggles, CycleTheInputMethodAndReportEachMode) {
    connect_and_bind();
    struct Step {
        const char* scheme;
        std::string save;
        std::string request;
        NativeModeStatus status;
    };
    const Step steps[] = {
        {"double_pinyin",
         "mode 1 0/1/2",
         "request 1 2",
         {true, false, true, false, false, true, false, false, true}},
        {"wubi86",
         "mode 2 1/0/3",
         "request 2 3",
         {true, false, true, false, false, false, true, false, true}},
        {"luna_pinyin",
         "mode 3 0/0/1",
         "request 3 1",
         {true, false, true, false, false, false, false, false, true}},
    };
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, false, true, false, false, false, false, false, true}));
    for (const auto& step : steps) {
        SCOPED_TRACE(step.scheme);
        saves.calls.clear();
        ASSERT_TRUE(runtime->apply_mode_toggle(7));
        EXPECT_EQ(script->scheme, step.scheme);
        EXPECT_EQ(saves.calls, (std::vector<std::string>{step.save, step.request}));
        EXPECT_EQ(runtime->controller().mode_status(), step.status);
    }
}

TEST_F(ModeToggles, SaveTheInputModeOnlyOnceTheSchemeIsLive) {
    connect_and_bind();
    script->accept_scheme = false;
    ASSERT_TRUE(runtime->apply_mode_toggle(7));  // the resource request stands in
    EXPECT_EQ(script->scheme, "luna_pinyin");
    EXPECT_EQ(saves.calls, std::vector<std::string>{"request 1 2"});
    ASSERT_TRUE(runtime->pending_mode_request());
    EXPECT_TRUE(runtime->pending_mode_request()->same_context);
    EXPECT_FALSE(runtime->modes().acknowledge_input_mode_save(1, true));  // nothing was saved
    EXPECT_FALSE(runtime->controller().mode_status().double_pinyin);
}

TEST_F(ModeToggles, ToggleSymbolsTraditionalAndEnglish) {
    build_real();
    connect_and_bind();
    ASSERT_TRUE(runtime->toggle_symbol_mode(0));
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, false, false, false, false, false, false, false, true}));
    ASSERT_TRUE(runtime->toggle_symbol_mode(1));
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, false, false, true, false, false, false, false, true}));
    ASSERT_TRUE(runtime->apply_mode_toggle(8));
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, false, false, true, true, false, false, false, true}));
    EXPECT_EQ(saves.calls, (std::vector<std::string>{"full 1 1", "punct 2 1", "trad 3 1"}));
    EXPECT_EQ(modes->configuration().initial_full_width_symbol, 1);
    EXPECT_TRUE(modes->configuration().english_symbols_under_chinese);
    EXPECT_FALSE(modes->configuration().simplified_output);

    ASSERT_TRUE(runtime->toggle_english_mode());
    EXPECT_EQ(take_lines(), std::vector<std::string>{"ENGLISH_MODE:1"});
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, true, false, true, true, false, false}));
    ASSERT_TRUE(runtime->toggle_english_mode());
    EXPECT_EQ(take_lines(), std::vector<std::string>{"ENGLISH_MODE:0"});
    EXPECT_FALSE(runtime->apply_mode_toggle(9));
}

TEST_F(ModeToggles, CommitTheCompositionWhenEnteringEnglish) {
    build([](NativeHostRuntime::Options& o) { o.commit_composition_on_english = true; });
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->toggle_english_mode());
    EXPECT_TRUE(runtime->pending_commit_line().starts_with("COMMIT_REQUEST:"));
    EXPECT_TRUE(runtime->controller().mode_status().english);
}

TEST_F(ModeToggles, RefuseAnEngineThatRefusesAndLeaveTheFlags) {
    build_real({}, false);  // a session whose engine never started refuses every change
    connect_and_bind();
    EXPECT_FALSE(runtime->toggle_symbol_mode(0));
    EXPECT_FALSE(runtime->apply_mode_toggle(8));
    EXPECT_FALSE(runtime->toggle_english_mode());
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, false, true, false, false, false, false, false, true}));
    EXPECT_TRUE(saves.calls.empty());
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(ModeToggles, RefuseAtTheLastSaveSequence) {
    build([](NativeHostRuntime::Options& o) {
        o.last_mode_sequence = std::numeric_limits<std::uint64_t>::max();
    });
    connect_and_bind();
    EXPECT_FALSE(runtime->toggle_symbol_mode(0));
    EXPECT_FALSE(runtime->apply_mode_toggle(7));
    EXPECT_FALSE(runtime->apply_mode_toggle(8));
    EXPECT_EQ(runtime->controller().mode_status(),
              (NativeModeStatus{true, false, true, false, false, false, false, false, true}));
    EXPECT_TRUE(saves.calls.empty());
}

TEST_F(ModeToggles, SettleSaveTickets) {
    build_real();
    connect_and_bind();
    ASSERT_TRUE(runtime->toggle_symbol_mode(0));                          // sequence 1, queued
    ASSERT_TRUE(runtime->toggle_symbol_mode(0));                          // sequence 2
    EXPECT_FALSE(runtime->modes().acknowledge_full_width_save(1, true));  // an older save
    EXPECT_FALSE(runtime->modes().acknowledge_full_width_save(0, true));
    EXPECT_TRUE(runtime->modes().acknowledge_full_width_save(2, false));  // now unavailable
    EXPECT_TRUE(runtime->modes().acknowledge_full_width_save(2, true));   // a late success
    EXPECT_FALSE(runtime->modes().acknowledge_full_width_save(2, true));
    saves.accept = false;
    ASSERT_TRUE(runtime->apply_mode_toggle(8));  // sequence 3, refused: unavailable
    EXPECT_TRUE(runtime->modes().acknowledge_trad_input_save(3, true));
}

TEST_F(ModeToggles, ApplyPreparedResourcesOnceTheCommitIsAcknowledged) {
    build_real();
    connect_and_bind();
    ASSERT_TRUE(runtime->modes().refresh_mode_resources());
    ASSERT_TRUE(runtime->pending_mode_request());
    const std::uint64_t sequence = runtime->pending_mode_request()->sequence;
    EXPECT_EQ(saves.calls.back(), "request " + std::to_string(sequence) + " 0");
    ASSERT_TRUE(runtime->stage_commit("a", true, 0, false));
    auto prepared = std::make_shared<NativeModePreparation>();
    prepared->configuration = modes->configuration();
    prepared->configuration.input_method_type = 1;  // the settings file chose wubi
    const std::filesystem::path base = staging() / "wbbase.lexon";
    std::filesystem::copy_file(dictionaries->built("wbbase.lexon"), base);
    prepared->resources.user_dictionaries = {{base.string(), input_engine::kWubiBaseDictionary}};
    input_engine::prepare_wubi_user_dictionary(prepared->resources.user_dictionaries, staging());
    prepared->resources_ready = true;
    EXPECT_TRUE(
        runtime->modes().apply_mode_preparation(sequence, prepared));  // the refresh went out
    EXPECT_EQ(session->scheme(), "luna_pinyin");  // the resources wait for the commit
    ASSERT_TRUE(runtime->front_end_lines().handle_line(
        wide("COMMIT_ACK:" + base64_encode(runtime->pending_commit_line()) + ":1:1"), clock_ns));
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_EQ(session->scheme(), "wubi86");
    EXPECT_TRUE(runtime->controller().mode_status().wubi);
    EXPECT_FALSE(runtime->pending_mode_request());
}

using BusyGates = RuntimeFixture;

TEST_F(BusyGates, RefuseEngineWorkWhileACommitOrPanelKeyAwaitsItsAcknowledgement) {
    NativeDictionaryPrepared set;
    set.generation = "gen-7";
    set.primary.file = "/a";
    set.companion.file = "/b";
    struct Case {
        const char* name;
        std::function<void(BusyGates&)> make_busy;
    };
    const Case cases[] = {
        {"commit request pending",
         [](BusyGates& t) { ASSERT_TRUE(t.runtime->stage_commit("a", true, 0, false)); }},
        {"panel key pending",
         [](BusyGates& t) {
             // A BackSpace with nothing composed is the application's: it goes out as a
             // panel key that waits for the front end.
             t.announce("PANEL_KEY_ORDERED_1:");
             ASSERT_TRUE(t.runtime->controller().refresh());
             ASSERT_TRUE(t.runtime->panels().submit_panel_key(t.stamped(9, 0), 0xff08, 0, true));
             ASSERT_TRUE(t.runtime->pending_commit_line().empty());
         }},
        {"modifier tap pending",
         [](BusyGates& t) { EXPECT_EQ(t.send_key(kShiftL, 0, true, t.clock_ns), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build_real();
        connect_and_bind();
        const NativeUserDictionarySnapshot before = engine_dictionaries->save_user_dictionary();
        ASSERT_TRUE(before.valid);
        c.make_busy(*this);
        ASSERT_TRUE(runtime->busy());
        const auto user = runtime->dictionaries().apply_user_dictionary(before, staged_user_set());
        EXPECT_EQ(user.status, NativeUserDictionaryApplyStatus::busy);
        EXPECT_EQ(user.snapshot, NativeUserDictionarySnapshot{});
        // The engine was not called: its set and its generation stand.
        EXPECT_EQ(engine_dictionaries->user_dictionary_snapshot().generation, before.generation);
        EXPECT_EQ(engine_dictionaries->user_dictionary_snapshot().entries, before.entries);
        EXPECT_EQ(runtime->dictionaries().offer_personal_phrases(nullptr), 1);
        const auto system = runtime->dictionaries().apply_system_dictionary(set);
        EXPECT_EQ(system.status, EngineSystemDictionaryApplyStatus::busy);
        EXPECT_EQ(system.requested_id, "gen-7");
        EXPECT_EQ(system.active_id, "");
        EXPECT_FALSE(runtime->dictionaries().user_dictionary_snapshot().has_value());
        EXPECT_FALSE(runtime->dictionaries().user_dictionary_matches(before));
        EXPECT_FALSE(runtime->controller().submit_intent({}, {}));
    }
}

TEST_F(BusyGates, PanelTargetIsNotReadyWhileACommitOrPanelKeyIsPending) {
    struct Case {
        const char* name;
        std::function<void(BusyGates&)> make_busy;
        std::function<void(BusyGates&)> settle;
    };
    const Case cases[] = {
        {"commit request pending",
         [](BusyGates& t) { ASSERT_TRUE(t.runtime->stage_commit("a", true, 0, false)); },
         [](BusyGates& t) {
             ASSERT_TRUE(t.runtime->front_end_lines().handle_line(
                 wide("COMMIT_ACK:" + base64_encode(t.runtime->pending_commit_line()) + ":1:1"),
                 t.clock_ns));
         }},
        {"panel key pending",
         [](BusyGates& t) {
             ASSERT_TRUE(t.runtime->panels().submit_panel_key(t.stamped(9, 0), 0xff08, 0, true));
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build_real();
        connect_and_bind();
        announce("PANEL_KEY_ORDERED_1:");
        ASSERT_TRUE(runtime->controller().refresh());
        ASSERT_TRUE(runtime->front_end_lines().handle_line(
            wide("NATIVE_PANEL_TARGET:" + kContextText + ":" + kGenerationText + ":1"), clock_ns));
        ASSERT_TRUE(runtime->panels().panel_target_ready());
        c.make_busy(*this);
        EXPECT_FALSE(runtime->panels().panel_target_ready());
        if (c.settle) {
            c.settle(*this);
            ASSERT_TRUE(runtime->controller().refresh());
            EXPECT_TRUE(runtime->panels().panel_target_ready());
        }
    }
}

TEST_F(BusyGates, AnswerUnavailableWithoutTheSessionAbilities) {
    connect_and_bind();  // over the scripted engine, which is not the closed engine's session
    EXPECT_EQ(runtime->dictionaries().apply_user_dictionary({}, nullptr).status,
              NativeUserDictionaryApplyStatus::unavailable);
    EXPECT_EQ(runtime->dictionaries().offer_personal_phrases(nullptr), 2);
    NativeDictionaryPrepared set;
    set.generation = "gen-7";
    const auto system = runtime->dictionaries().apply_system_dictionary(set);
    EXPECT_EQ(system.status, EngineSystemDictionaryApplyStatus::engine_unavailable);
    EXPECT_EQ(system.requested_id, "gen-7");
    EXPECT_EQ(system.active_id, "");
    EXPECT_FALSE(runtime->dictionaries().user_dictionary_snapshot().has_value());
    EXPECT_FALSE(runtime->toggle_symbol_mode(0));
    EXPECT_FALSE(runtime->apply_mode_toggle(8));
}

using Connection = RuntimeFixture;

TEST_F(Connection, BindingTheSameContextKeepsTheComposition) {
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->bind_input_context(kContext));
    EXPECT_EQ(runtime->candidates_on_page(), 5);
    EXPECT_FALSE(runtime->bind_input_context({}));
    ASSERT_TRUE(runtime->bind_input_context({0, 9}));
    EXPECT_EQ(runtime->candidates_on_page(), 0);
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_EQ(runtime->controller().input_frame()->session_counter, 2u);
}

TEST_F(Connection, InputEpochStopsAtItsMaximum) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const struct {
        std::uint64_t start;
        int clears;
        std::uint64_t want;
    } rows[] = {{kMax - 2, 1, kMax - 1}, {kMax - 1, 1, kMax}, {kMax - 1, 3, kMax}, {kMax, 1, kMax}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.start);
        build([&](NativeHostRuntime::Options& o) { o.input_epoch = row.start; });
        for (int i = 0; i < row.clears; ++i) runtime->clear_input();
        // A mode request names the input it was made for.
        ASSERT_TRUE(runtime->modes().refresh_mode_resources());
        ASSERT_TRUE(runtime->pending_mode_request());
        EXPECT_EQ(runtime->pending_mode_request()->input_epoch, row.want);
    }
}

TEST_F(Connection, PublishesSpeechBindings) {
    build([](NativeHostRuntime::Options& o) {
        o.host_key_settings.speech_continuous = {true, 4, 32};
        o.host_key_settings.speech_hold = {false, 0, 0};
    });
    EXPECT_FALSE(runtime->publish_speech_bindings());
    connect_and_bind();
    ASSERT_TRUE(runtime->publish_speech_bindings());
    EXPECT_EQ(take_lines(), std::vector<std::string>{"SPEECH_BINDINGS:1:4:32:0:0:0"});
}

TEST_F(Connection, DisconnectForgetsTheConnectionButKeepsLiveModes) {
    build_real();
    connect_and_bind();
    ASSERT_TRUE(runtime->toggle_symbol_mode(0));
    ASSERT_TRUE(runtime->stage_commit("a", true, 0, false));
    runtime->front_end_lines().disconnect();
    EXPECT_TRUE(runtime->pending_commit_line().empty());
    EXPECT_FALSE(runtime->panels().panel_target_ready());
    EXPECT_FALSE(runtime->controller().mode_status().half_width);
    EXPECT_EQ(runtime->front_end_lines().next_deadline(), std::nullopt);
    // The next hello starts a connection anew.
    EXPECT_TRUE(
        runtime->front_end_lines().handle_line(wide("NATIVE_HELLO:1:" + kTokenText), clock_ns));
}

using ShortcutKeys = RuntimeFixture;

TEST_F(ShortcutKeys, ShiftTapTogglesEnglishOnRelease) {
    connect_and_bind();
    EXPECT_EQ(send_key(kShiftL, 0, true, clock_ns), 0);
    EXPECT_EQ(send_key(kShiftL, 1, false, clock_ns + 1'500'000'000), 1);
    EXPECT_TRUE(runtime->controller().mode_status().english);
    const auto sent = take_lines();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "ENGLISH_MODE:1"), 1);

    EXPECT_EQ(send_key(kShiftL, 0, true, clock_ns), 0);
    EXPECT_EQ(send_key('a', 1, true, clock_ns), 0);  // a key between
    EXPECT_EQ(send_key(kShiftL, 1, false, clock_ns), 0);
    EXPECT_TRUE(runtime->controller().mode_status().english);
    for (const auto& line : take_lines()) EXPECT_FALSE(line.starts_with("ENGLISH_MODE:")) << line;
}

TEST_F(ShortcutKeys, ShiftRightTapSelectsTheThirdCandidateWhenShort) {
    build([](NativeHostRuntime::Options& o) {
        o.second_third_keys = 1;
        o.number_selection = true;
    });
    connect_and_bind();
    compose_nihao();
    ASSERT_TRUE(runtime->controller().refresh());
    const std::int32_t shift_r = 0xffe2;
    EXPECT_EQ(send_key(shift_r, 0, true, clock_ns), 0);
    EXPECT_EQ(send_key(shift_r, 1, false, clock_ns + 1'500'000'000), 0);
    EXPECT_TRUE(script->selected.empty());
    EXPECT_EQ(send_key(shift_r, 0, true, clock_ns), 0);
    EXPECT_EQ(send_key(shift_r, 1, false, clock_ns + 800'000'000), 1);
    EXPECT_EQ(script->selected, std::vector<int>{2});
}

TEST_F(ShortcutKeys, ControlDigitDeletesOnlyCandidatesOnThePage) {
    build([](NativeHostRuntime::Options& o) { o.host_key_settings.quick_del_phrase = 1; });
    connect_and_bind();
    script->compose("nihao", "ni hao", {"你好", "拟好", "你"});
    runtime->refill_candidates();
    ASSERT_TRUE(runtime->controller().refresh());
    EXPECT_EQ(send_key('5', 0x4, true, clock_ns), 1);
    EXPECT_EQ(script->candidates.size(), 3u);
    EXPECT_EQ(send_key('2', 0x4, true, clock_ns), 1);
    ASSERT_EQ(script->candidates.size(), 2u);
    EXPECT_EQ(script->candidates[1].text, "你");
    EXPECT_EQ(send_key('3', 0x5, true, clock_ns), 0);  // Shift too
    // The releases of the digits that deleted are taken with them; the other passes.
    const struct {
        int digit;
        int status;
    } releases[] = {{'5', 1}, {'2', 1}, {'3', 0}};
    for (const auto& release : releases) {
        SCOPED_TRACE(static_cast<char>(release.digit));
        EXPECT_EQ(send_key(release.digit, 4, false, clock_ns), release.status);
    }
}

TEST_F(ShortcutKeys, ControlShiftLetterCallsTheHostAction) {
    build_real(
        [](NativeHostRuntime::Options& o) { o.host_key_settings.exe_config_enabled = true; });
    connect_and_bind();
    std::vector<int> actions;
    runtime->controller().set_desktop_shortcut_callback([&actions](int action) {
        actions.push_back(action);
        return true;
    });
    EXPECT_EQ(send_key('c', 0x5, true, clock_ns), 1);
    EXPECT_EQ(send_key('c', 0x5, false, clock_ns), 1);
    EXPECT_EQ(send_key('c', 0x5, false, clock_ns), 0);
    EXPECT_EQ(actions, std::vector<int>{1});
    EXPECT_EQ(send_key('F', 0x5, true, clock_ns), 1);  // traditional output
    EXPECT_TRUE(runtime->controller().mode_status().traditional);
}

TEST_F(ShortcutKeys, ShiftSpaceTogglesFullWidthOnlyWhenNothingIsComposed) {
    build_real();
    connect_and_bind();
    EXPECT_EQ(send_key(' ', 0x1, true, clock_ns), 1);
    EXPECT_FALSE(runtime->controller().mode_status().half_width);
    EXPECT_EQ(send_key(' ', 0x1, false, clock_ns), 1);  // its release goes with it
    type("nihao");
    (void)send_key(' ', 0x1, true, clock_ns);  // the space the composition takes
    EXPECT_FALSE(runtime->controller().mode_status().half_width);
    build([](NativeHostRuntime::Options& o) { o.host_key_settings.full_half_enabled = false; });
    connect_and_bind();
    EXPECT_EQ(send_key('.', 0x4, true, clock_ns), 0);
    EXPECT_FALSE(runtime->controller().mode_status().english_punctuation);
}

TEST(PagingKeys, ClassifyAndTurn) {
    EXPECT_EQ(classify_paging_key(0xfe20, 0), (PagingKey{8, true, false, false, false}));
    EXPECT_EQ(classify_paging_key(0xff55, 0), (PagingKey{10, false, false, false, false}));
    EXPECT_EQ(turn_page_delta(1, classify_paging_key(',', 0)), -1);
    EXPECT_EQ(turn_page_delta(0, classify_paging_key(',', 0)), 0);
    EXPECT_EQ(turn_page_delta(0, classify_paging_key(0xff56, 0)), 1);
    EXPECT_EQ(turn_page_delta(8, classify_paging_key(0xfe20, 0)), -1);
    EXPECT_EQ(turn_page_delta(7, classify_paging_key('.', 0x4)), 0);
    EXPECT_EQ(word_by_phrase_choice(2, classify_paging_key('=', 0)), 2);
    EXPECT_EQ(word_by_phrase_choice(2, classify_paging_key('-', 0)), 1);
    EXPECT_EQ(word_by_phrase_choice(2, classify_paging_key('-', 0x1)), 0);
    EXPECT_EQ(edge_character(u"a\U0001F600", 2), (EdgeCharacter{2, 1}));
    EXPECT_EQ(edge_character(u"\U0001F600b", 1), (EdgeCharacter{2, 0}));
    EXPECT_EQ(edge_character(u"", 1), (EdgeCharacter{0, 0}));
}

}  // namespace
}  // namespace Tesselink::Linux::Testing
