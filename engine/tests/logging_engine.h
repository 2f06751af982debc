/*
 * Records engine calls as text and gives back fixed answers, so a test can compare both the order
 * of calls and the values passed on with what it expects. Every override reaches one of the two
 * note helpers, directly or through another override, and each helper appends to the one public
 * log. No answer depends on an earlier call: after set_scheme or select_candidate the other
 * operations still say what they said before, and only the log has grown.
 */
#pragma once

#include <string>
#include <vector>

#include "tests/support/neutral_input_engine.h"

namespace Tesselink::Testing {

// An engine that logs every call of the operations the ports also carry, over the
// neutral test engine; the three cloud operations keep the interface's own bodies.
class LoggingEngine : public Testing::NeutralInputEngine {
public:
    // Entries stand in call order, one per call that reached note. Some carry arguments, as
    // "process_key 97 0" for key 97 without modifiers; others are the bare operation name.
    std::vector<std::string> log;

    bool initialize() override { return note("initialize", true); }
    void reset() override { note("reset"); }
    void shutdown() override { note("shutdown"); }
    bool poll_async_candidates() override { return note("poll_async_candidates", true); }
    std::uint64_t input_generation() override { return note("input_generation", 7u); }
    // The argument is left out of the entry, so the log proves that a rollback was asked for but
    // not to which generation.
    bool rollback_input(std::uint64_t) override { return note("rollback_input", true); }
    bool set_context_before_caret(const CaretContext&) override {
        return note("set_context_before_caret", true);
    }
    bool process_key(std::uint32_t key, std::uint32_t modifiers) override {
        return note("process_key " + std::to_string(key) + " " + std::to_string(modifiers), true);
    }
    bool process_key_event(std::uint32_t key, std::uint32_t modifiers, std::uint32_t,
                           bool) override {
        // The last two arguments are dropped and the entry reads "process_key ...", so the log
        // cannot tell this route from a direct process_key call.
        return process_key(key, modifiers);
    }
    int composition_letter_count() override { return note("composition_letter_count", 4); }
    int composition_state() override { return note("composition_state", 1); }
    bool shuangpin_uses_semicolon() override { return note("shuangpin_uses_semicolon", true); }
    // Leaves the single entry "candidates 0 32" and none under its own name.
    CandidateList first_candidates() override { return candidates(0, 32); }
    int candidate_count() override { return note("candidate_count", 3); }
    // The page and size go into the entry but do not shape the list: one candidate comes back for
    // every page, independent of the 3 that candidate_count answers.
    CandidateList candidates(int page, int page_size) override {
        note("candidates " + std::to_string(page) + " " + std::to_string(page_size));
        input_engine::NativeCandidate candidate;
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
    bool delete_candidate(int) override { return note("delete_candidate", true); }
    bool pin_candidate(int) override { return note("pin_candidate", true); }
    bool unpin_candidate(int) override { return note("unpin_candidate", true); }
    bool candidate_flags(int) override { return note("candidate_flags", true); }
    bool locate_caret(char16_t) override { return note("locate_caret", true); }
    // A null out is accepted. Otherwise -1 is written there, which differs from the returned 0, so
    // a caller that mixes up the two results shows it.
    int caret_segment(int, int* out) override {
        if (out != nullptr) *out = -1;
        return note("caret_segment", 0);
    }
    // Logged once, as enter_aux_code, because it only forwards.
    bool begin_aux_code() override { return enter_aux_code(); }
    bool enter_aux_code() override { return note("enter_aux_code", true); }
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
        // Only bit 32 is set (4294967296), so a caller that cut the value to 32 bits would get 0.
        return note("classify_name_mode_key", std::uint64_t{0x0100000000});
    }
    std::uint16_t name_mode_key_state(const NameModeTrigger*) override {
        // The two bytes differ, 2 above 3, so swapped bytes would show as 0x0302.
        return note("name_mode_key_state", std::uint16_t{0x0203});
    }

private:
    void note(std::string call) { log.push_back(std::move(call)); }
    // T comes from the second argument, which is why callers spell out std::string or a
    // fixed-width integer where the exact type matters.
    template <typename T>
    T note(std::string call, T result) {
        log.push_back(std::move(call));
        return result;
    }
};

}  // namespace Tesselink::Testing
