#pragma once

// The base of the hand-written test engines: every operation of IInputEngine
// answers the neutral value an engine gives with nothing composed (the values
// the engine session answers before it has input), so a test engine overrides
// only what its tests drive. The three cloud operations keep the interface's
// own bodies. Header-only: the user links Tesselink::Engine.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/input_engine.h"

namespace Tesselink::Testing {

class NeutralInputEngine : public IInputEngine {
public:
    using CandidateList = input_engine::CandidateList;
    using CaretContext = input_engine::CaretContext;
    using NameModeTrigger = input_engine::NameModeTrigger;

    bool initialize() override { return true; }
    void reset() override {}
    void shutdown() override {}
    bool poll_async_candidates() override { return false; }
    std::uint64_t input_generation() override { return 0; }
    bool rollback_input(std::uint64_t) override { return false; }
    bool set_context_before_caret(const CaretContext&) override { return false; }
    bool process_key(std::uint32_t, std::uint32_t) override { return false; }
    bool process_key_event(std::uint32_t, std::uint32_t, std::uint32_t, bool) override {
        return false;
    }
    std::string reserved_14() override { return {}; }
    std::int64_t reserved_15() override { return -1; }
    int composition_letter_count() override { return 0; }
    int composition_state() override { return 0; }
    bool shuangpin_uses_semicolon() override { return false; }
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
    CandidateList first_candidates() override { return {}; }
    int candidate_count() override { return 0; }
    CandidateList candidates(int, int) override { return {}; }
    std::string composition_text() override { return {}; }
    std::string preedit_text() override { return {}; }
    int caret_position() override { return 0; }
    PreeditCaret preedit_and_caret() override { return {preedit_text(), caret_position()}; }
    bool is_ready() override { return true; }
    bool set_scheme(const std::string&) override { return false; }
    std::string scheme() override { return "luna_pinyin"; }
    std::string select_candidate(int) override { return {}; }
    std::string commit_composition() override { return {}; }
    bool selection_kept_composition() override { return false; }
    bool last_selection_flag() override { return false; }
    int reserved_36() override { return 0; }
    std::array<std::uint8_t, 16> reserved_37() override { return {}; }
    void reserved_38() override {}
    void reserved_39() override {}
    int reserved_40(int** value) override { return value && *value ? **value : 3; }
    bool delete_candidate(int) override { return false; }
    bool pin_candidate(int) override { return false; }
    bool unpin_candidate(int) override { return false; }
    bool candidate_flags(int) override { return false; }
    bool candidate_commit_override(int) override { return false; }
    void reserved_46() override {}
    std::string reserved_47() override { return {}; }
    bool locate_caret(char16_t) override { return false; }
    int caret_segment(int, int* out) override {
        if (out != nullptr) *out = -1;
        return 0;
    }
    bool begin_aux_code() override { return false; }
    int reserved_51() override { return 0; }
    int reserved_52() override { return -1; }
    int reserved_53() override { return 0; }
    int reserved_54() override { return 0; }
    int reserved_55() override { return 0; }
    int reserved_56() override { return 0; }
    bool enter_aux_code() override { return false; }
    int reserved_58() override { return 0; }
    int reserved_59() override { return 0; }
    bool select_aux_code_item(int) override { return false; }
    bool exit_aux_code() override { return false; }
    bool aux_code_active() override { return false; }
    std::string aux_code_text() override { return {}; }
    bool name_mode_accepts_key(int) override { return false; }
    bool enter_name_mode(int) override { return false; }
    int name_mode() override { return 0; }
    int name_mode_active() override { return 0; }
    bool activate_name_mode_1() override { return false; }
    bool activate_name_mode_2() override { return false; }
    bool leave_name_mode() override { return false; }
    void set_name_mode_trigger(const NameModeTrigger&) override {}
    std::uint64_t classify_name_mode_key(int, const std::array<std::uint8_t, 4>*,
                                         const NameModeTrigger*) override {
        return 0;
    }
    std::uint16_t name_mode_key_state(const NameModeTrigger*) override { return 0; }
};

}  // namespace Tesselink::Testing
