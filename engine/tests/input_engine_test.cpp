#include "engine/input_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Tesselink {
namespace {

using input_engine::CandidateList;
using input_engine::CaretContext;
using input_engine::NameModeTrigger;
using input_engine::NativeCandidate;

// An engine that overrides every abstract operation and nothing else, so the
// three cloud operations keep the interface's own bodies. Each call is logged.
class LoggingEngine : public IInputEngine {
public:
    std::vector<std::string> log;

    bool initialize() override { return note("initialize", true); }
    void reset() override { note("reset"); }
    void shutdown() override { note("shutdown"); }
    bool poll_async_candidates() override { return note("poll_async_candidates", true); }
    std::uint64_t input_generation() override { return note("input_generation", 7u); }
    bool rollback_input(std::uint64_t) override { return note("rollback_input", true); }
    bool set_context_before_caret(const CaretContext&) override {
        return note("set_context_before_caret", true);
    }
    bool process_key(std::uint32_t key, std::uint32_t modifiers) override {
        return note("process_key " + std::to_string(key) + " " + std::to_string(modifiers), true);
    }
    bool process_key_event(std::uint32_t key, std::uint32_t modifiers, std::uint32_t,
                           bool) override {
        return process_key(key, modifiers);
    }
    std::string reserved_14() override { return {}; }
    std::int64_t reserved_15() override { return -1; }
    int composition_letter_count() override { return note("composition_letter_count", 4); }
    int composition_state() override { return note("composition_state", 1); }
    bool shuangpin_uses_semicolon() override { return note("shuangpin_uses_semicolon", true); }
    std::string transaction_composition(std::uint32_t, std::string_view, std::uint64_t) override {
        return {};
    }
    int reserved_20() override { return 0; }
    bool process_key_if_composition(std::uint32_t, std::uint32_t, std::string_view,
                                    std::uint64_t) override {
        return false;
    }
    std::string select_candidate_if_composition(int, std::string_view, std::uint64_t) override {
        return {};
    }
    CandidateList first_candidates() override { return candidates(0, 32); }
    int candidate_count() override { return note("candidate_count", 3); }
    CandidateList candidates(int page, int page_size) override {
        note("candidates " + std::to_string(page) + " " + std::to_string(page_size));
        NativeCandidate candidate;
        candidate.text = "你好";
        return {candidate};
    }
    std::string composition_text() override { return note("composition_text", std::string("ni")); }
    std::string preedit_text() override { return note("preedit_text", std::string("ni")); }
    int caret_position() override { return note("caret_position", 2); }
    bool is_ready() override { return note("is_ready", true); }
    bool set_scheme(const std::string& name) override { return note("set_scheme " + name, true); }
    std::string scheme() override { return note("scheme", std::string("luna_pinyin")); }
    std::string select_candidate(int index) override {
        return note("select_candidate " + std::to_string(index), std::string("你"));
    }
    std::string commit_composition() override {
        return note("commit_composition", std::string("ni"));
    }
    bool selection_kept_composition() override { return note("selection_kept_composition", true); }
    bool last_selection_flag() override { return note("last_selection_flag", true); }
    int reserved_36() override { return 0; }
    std::array<std::uint8_t, 16> reserved_37() override { return {}; }
    void reserved_38() override {}
    void reserved_39() override {}
    int reserved_40(int** value) override { return *value == nullptr ? 3 : **value; }
    bool delete_candidate(int) override { return note("delete_candidate", true); }
    bool pin_candidate(int) override { return note("pin_candidate", true); }
    bool unpin_candidate(int) override { return note("unpin_candidate", true); }
    bool candidate_flags(int) override { return note("candidate_flags", true); }
    bool candidate_commit_override(int) override { return false; }
    void reserved_46() override {}
    std::string reserved_47() override { return {}; }
    bool locate_caret(char16_t) override { return note("locate_caret", true); }
    int caret_segment(int, int* out) override {
        if (out != nullptr) *out = -1;
        return note("caret_segment", 0);
    }
    bool begin_aux_code() override { return enter_aux_code(); }
    int reserved_51() override { return 0; }
    int reserved_52() override { return -1; }
    int reserved_53() override { return 0; }
    int reserved_54() override { return 0; }
    int reserved_55() override { return 0; }
    int reserved_56() override { return 0; }
    bool enter_aux_code() override { return note("enter_aux_code", true); }
    int reserved_58() override { return 0; }
    int reserved_59() override { return 0; }
    bool select_aux_code_item(int) override { return note("select_aux_code_item", true); }
    bool exit_aux_code() override { return note("exit_aux_code", true); }
    bool aux_code_active() override { return note("aux_code_active", true); }
    std::string aux_code_text() override { return note("aux_code_text", std::string("a")); }
    bool name_mode_accepts_key(int) override { return note("name_mode_accepts_key", true); }
    bool enter_name_mode(int) override { return note("enter_name_mode", true); }
    int name_mode() override { return note("name_mode", 2); }
    int name_mode_active() override { return note("name_mode_active", 2); }
    bool activate_name_mode_1() override { return note("activate_name_mode_1", true); }
    bool activate_name_mode_2() override { return note("activate_name_mode_2", true); }
    bool leave_name_mode() override { return note("leave_name_mode", true); }
    void set_name_mode_trigger(const NameModeTrigger&) override { note("set_name_mode_trigger"); }
    std::uint64_t classify_name_mode_key(int, const std::array<std::uint8_t, 4>*,
                                         const NameModeTrigger*) override {
        return note("classify_name_mode_key", std::uint64_t{0x0100000000});
    }
    std::uint16_t name_mode_key_state(const NameModeTrigger*) override {
        return note("name_mode_key_state", std::uint16_t{0x0203});
    }

private:
    void note(std::string call) { log.push_back(std::move(call)); }
    template <typename T>
    T note(std::string call, T result) {
        log.push_back(std::move(call));
        return result;
    }
};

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
