#include "engine/input_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/tests/logging_engine.h"

namespace Tesselink {
namespace {

using input_engine::NameModeTrigger;
using Testing::LoggingEngine;

TEST(InputEngine, EnginesWithoutCloudSupportAskNothing) {
    std::unique_ptr<IInputEngine> engine = std::make_unique<LoggingEngine>();
    EXPECT_EQ(engine->cloud_request(), input_engine::CloudCandidateRequest{});
    EXPECT_FALSE(engine->cloud_request().valid);
    EXPECT_FALSE(engine->add_cloud_candidates({CloudCandidatePhrase{"你好", "", "", 1, 2}}));
    EXPECT_FALSE(engine->clear_cloud_candidates());
    EXPECT_TRUE(static_cast<LoggingEngine&>(*engine).log.empty());
}

TEST(InputEngine, EveryPortReachesTheSameImplementation) {
    LoggingEngine engine;
    IInputEngine& whole = engine;
    Engine::IInputEngineLifecyclePort& lifecycle = engine;
    Engine::IInputEngineKeyPort& keys = engine;
    Engine::IInputEngineCompositionPort& composition = engine;
    Engine::IInputEngineCandidatePort& candidates = engine;
    Engine::IInputEngineSchemaPort& schema = engine;
    Engine::IInputEngineNameModePort& name_mode = engine;

    EXPECT_TRUE(lifecycle.initialize());
    lifecycle.reset();
    lifecycle.shutdown();
    EXPECT_TRUE(keys.process_key(0x61, 4));
    EXPECT_TRUE(whole.process_key_event(0x62, 0, 38, false));
    EXPECT_EQ(composition.composition_text(), "ni");
    EXPECT_EQ(composition.preedit_text(), "ni");
    EXPECT_EQ(composition.caret_position(), 2);
    EXPECT_EQ(composition.commit_composition(), "ni");
    EXPECT_TRUE(composition.locate_caret(u'你'));
    int segment = 5;
    EXPECT_EQ(composition.caret_segment(0, &segment), 0);
    EXPECT_EQ(segment, -1);
    EXPECT_EQ(candidates.first_candidates().size(), 1u);
    EXPECT_EQ(candidates.candidate_count(), 3);
    EXPECT_EQ(candidates.candidates(1, 5).front().text, "你好");
    EXPECT_EQ(candidates.select_candidate(2), "你");
    EXPECT_TRUE(candidates.delete_candidate(0));
    EXPECT_TRUE(candidates.pin_candidate(0));
    EXPECT_TRUE(candidates.unpin_candidate(0));
    EXPECT_TRUE(candidates.candidate_flags(0));
    EXPECT_TRUE(candidates.enter_aux_code());
    EXPECT_TRUE(schema.set_scheme("double_pinyin"));
    EXPECT_EQ(schema.scheme(), "luna_pinyin");
    EXPECT_TRUE(name_mode.name_mode_accepts_key(186));
    EXPECT_TRUE(name_mode.enter_name_mode(186));
    EXPECT_EQ(name_mode.name_mode(), 2);
    EXPECT_TRUE(name_mode.activate_name_mode_1());
    EXPECT_TRUE(name_mode.activate_name_mode_2());
    EXPECT_TRUE(name_mode.leave_name_mode());
    EXPECT_EQ(name_mode.classify_name_mode_key(186, nullptr, nullptr), 0x0100000000u);
    EXPECT_EQ(name_mode.name_mode_key_state(nullptr), 0x0203u);
    name_mode.set_name_mode_trigger(NameModeTrigger{1, 2, 3});
    EXPECT_EQ(name_mode.name_mode_active(), 2);

    const std::vector<std::string> want = {"initialize",
                                           "reset",
                                           "shutdown",
                                           "process_key 97 4",
                                           "process_key 98 0",
                                           "composition_text",
                                           "preedit_text",
                                           "caret_position",
                                           "commit_composition",
                                           "locate_caret",
                                           "caret_segment",
                                           "candidates 0 32",
                                           "candidate_count",
                                           "candidates 1 5",
                                           "select_candidate 2",
                                           "delete_candidate",
                                           "pin_candidate",
                                           "unpin_candidate",
                                           "candidate_flags",
                                           "enter_aux_code",
                                           "set_scheme double_pinyin",
                                           "scheme",
                                           "name_mode_accepts_key",
                                           "enter_name_mode",
                                           "name_mode",
                                           "activate_name_mode_1",
                                           "activate_name_mode_2",
                                           "leave_name_mode",
                                           "classify_name_mode_key",
                                           "name_mode_key_state",
                                           "set_name_mode_trigger",
                                           "name_mode_active"};
    EXPECT_EQ(engine.log, want);
}

TEST(InputEngine, DestroyingThroughThePrimaryPortDestroysTheEngine) {
    struct Counted : LoggingEngine {
        explicit Counted(int& destroyed) : destroyed_(destroyed) {}
        ~Counted() override { ++destroyed_; }
        int& destroyed_;
    };
    int destroyed = 0;
    std::unique_ptr<Engine::IInputEngineLifecyclePort> port = std::make_unique<Counted>(destroyed);
    port.reset();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace Tesselink
