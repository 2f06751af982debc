#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cloud_candidate.h"
#include "engine/native_candidate.h"

namespace Tesselink::input_engine {

// The application text before the caret, as the front end reported it.
struct CaretContext {
    bool valid = false;
    bool has_text = false;
    bool unknown_flag = false;
    std::string text_before_caret;  // UTF-8

    friend bool operator==(const CaretContext&, const CaretContext&) = default;
};

// Key context the name-mode trigger is judged against.
struct NameModeTrigger {
    std::int32_t first_key_set = 0;
    std::int32_t second_key_set = 0;
    std::int32_t key_mode = 0;

    friend bool operator==(const NameModeTrigger&, const NameModeTrigger&) = default;
};

using CandidateList = std::vector<NativeCandidate>;

}  // namespace Tesselink::input_engine

namespace Tesselink::Engine {

// The ports are the narrow views of one engine; each is reached through
// IInputEngine as well and lands on the same implementation. All calls are made
// on the host's main thread.

class IInputEngineLifecyclePort {
public:
    virtual ~IInputEngineLifecyclePort() = default;
    // Creates and loads the engine; true when it is ready for keys.
    [[nodiscard]] virtual bool initialize() = 0;
    // Drops input, candidates, segments and cloud phrases.
    virtual void reset() = 0;
    // Detaches models and releases the engine; initialize may follow.
    virtual void shutdown() = 0;
};

class IInputEngineKeyPort {
public:
    virtual ~IInputEngineKeyPort() = default;
    // Feeds one key; true when the engine consumed it.
    [[nodiscard]] virtual bool process_key(std::uint32_t key, std::uint32_t modifiers) = 0;
};

class IInputEngineCompositionPort {
public:
    virtual ~IInputEngineCompositionPort() = default;
    [[nodiscard]] virtual std::string composition_text() = 0;
    [[nodiscard]] virtual std::string preedit_text() = 0;
    // Caret inside the preedit, -1 when the engine is not ready.
    [[nodiscard]] virtual int caret_position() = 0;
    // preedit_text() and caret_position() of one state, the preedit made once:
    // the caret is measured on it.
    struct PreeditCaret {
        std::string preedit;
        int caret = -1;
    };
    [[nodiscard]] virtual PreeditCaret preedit_and_caret() = 0;
    // Commits the composition as typed and returns the text to commit.
    [[nodiscard]] virtual std::string commit_composition() = 0;
    [[nodiscard]] virtual bool locate_caret(char16_t character) = 0;
    virtual int caret_segment(int segment, int* out) = 0;
};

class IInputEngineCandidatePort {
public:
    virtual ~IInputEngineCandidatePort() = default;
    [[nodiscard]] virtual input_engine::CandidateList first_candidates() = 0;
    [[nodiscard]] virtual int candidate_count() = 0;
    // The candidates of pages 0 to page.
    [[nodiscard]] virtual input_engine::CandidateList candidates(int page, int page_size) = 0;
    // Returns the text to commit, empty when nothing is committed.
    [[nodiscard]] virtual std::string select_candidate(int index) = 0;
    [[nodiscard]] virtual bool delete_candidate(int index) = 0;
    [[nodiscard]] virtual bool pin_candidate(int index) = 0;
    [[nodiscard]] virtual bool unpin_candidate(int index) = 0;
    // True when the candidate is pinned.
    [[nodiscard]] virtual bool candidate_flags(int index) = 0;
    [[nodiscard]] virtual bool enter_aux_code() = 0;
};

class IInputEngineSchemaPort {
public:
    virtual ~IInputEngineSchemaPort() = default;
    [[nodiscard]] virtual bool set_scheme(const std::string& name) = 0;
    [[nodiscard]] virtual std::string scheme() = 0;
};

class IInputEngineNameModePort {
public:
    virtual ~IInputEngineNameModePort() = default;
    [[nodiscard]] virtual bool name_mode_accepts_key(int key) = 0;
    [[nodiscard]] virtual bool enter_name_mode(int key) = 0;
    // 0 off, 1 available, 2 name candidates shown.
    [[nodiscard]] virtual int name_mode() = 0;
    [[nodiscard]] virtual bool activate_name_mode_1() = 0;
    [[nodiscard]] virtual bool activate_name_mode_2() = 0;
    [[nodiscard]] virtual bool leave_name_mode() = 0;
    [[nodiscard]] virtual std::uint64_t classify_name_mode_key(
        int key, const std::array<std::uint8_t, 4>* modifiers,
        const input_engine::NameModeTrigger* trigger) = 0;
    [[nodiscard]] virtual std::uint16_t name_mode_key_state(
        const input_engine::NameModeTrigger* trigger) = 0;
    virtual void set_name_mode_trigger(const input_engine::NameModeTrigger& trigger) = 0;
    [[nodiscard]] virtual int name_mode_active() = 0;
};

}  // namespace Tesselink::Engine

namespace Tesselink {

// The only way the host reaches a typing engine. Every operation is declared
// here again, in the fixed order of the engine table, so that the table stays the
// same whichever port an operation also belongs to. Operations named reserved_N
// have no caller and answer a fixed neutral value. Main thread only.
class IInputEngine : public Engine::IInputEngineLifecyclePort,
                     public Engine::IInputEngineKeyPort,
                     public Engine::IInputEngineCompositionPort,
                     public Engine::IInputEngineCandidatePort,
                     public Engine::IInputEngineSchemaPort,
                     public Engine::IInputEngineNameModePort {
public:
    ~IInputEngine() override = default;

    [[nodiscard]] bool initialize() override = 0;
    void reset() override = 0;
    void shutdown() override = 0;
    // The daily-phrase index changed since candidates were last built.
    [[nodiscard]] virtual bool poll_async_candidates() = 0;
    // The current input as a cloud query; an engine without cloud support asks nothing.
    [[nodiscard]] virtual input_engine::CloudCandidateRequest cloud_request();
    [[nodiscard]] virtual bool add_cloud_candidates(
        const std::vector<CloudCandidatePhrase>& phrases);
    [[nodiscard]] virtual bool clear_cloud_candidates();
    // Whether the front end takes large commits: candidates whose text is longer than a
    // plain commit are offered only when it does. Takes effect with the next candidates.
    virtual void set_large_commits(bool taken);
    // Generation of the last learned commit, 0 when it can no longer be undone.
    [[nodiscard]] virtual std::uint64_t input_generation() = 0;
    [[nodiscard]] virtual bool rollback_input(std::uint64_t generation) = 0;
    [[nodiscard]] virtual bool set_context_before_caret(
        const input_engine::CaretContext& context) = 0;
    [[nodiscard]] bool process_key(std::uint32_t key, std::uint32_t modifiers) override = 0;
    [[nodiscard]] virtual bool process_key_event(std::uint32_t key, std::uint32_t modifiers,
                                                 std::uint32_t keycode, bool release) = 0;
    [[nodiscard]] virtual std::string reserved_14() = 0;
    [[nodiscard]] virtual std::int64_t reserved_15() = 0;
    [[nodiscard]] virtual int composition_letter_count() = 0;
    // 0 idle or web-address input, 1 composing, 2 the engine's second state.
    [[nodiscard]] virtual int composition_state() = 0;
    [[nodiscard]] virtual bool shuangpin_uses_semicolon() = 0;
    // The text that guarded operations compare with their expected text.
    [[nodiscard]] virtual std::string transaction_composition(std::uint32_t key_or_index,
                                                              std::string_view expected,
                                                              std::uint64_t transaction) = 0;
    [[nodiscard]] virtual int reserved_20() = 0;
    [[nodiscard]] virtual bool process_key_if_composition(std::uint32_t key,
                                                          std::uint32_t modifiers,
                                                          std::string_view expected,
                                                          std::uint64_t transaction) = 0;
    [[nodiscard]] virtual std::string select_candidate_if_composition(
        int index, std::string_view expected, std::uint64_t transaction) = 0;
    [[nodiscard]] input_engine::CandidateList first_candidates() override = 0;
    [[nodiscard]] int candidate_count() override = 0;
    [[nodiscard]] input_engine::CandidateList candidates(int page, int page_size) override = 0;
    [[nodiscard]] std::string composition_text() override = 0;
    [[nodiscard]] std::string preedit_text() override = 0;
    [[nodiscard]] int caret_position() override = 0;
    // Engine initialised and enabled.
    [[nodiscard]] virtual bool is_ready() = 0;
    [[nodiscard]] bool set_scheme(const std::string& name) override = 0;
    [[nodiscard]] std::string scheme() override = 0;
    [[nodiscard]] std::string select_candidate(int index) override = 0;
    [[nodiscard]] std::string commit_composition() override = 0;
    // The last selection changed nothing.
    [[nodiscard]] virtual bool selection_kept_composition() = 0;
    // The last selection took part of the input and composing goes on.
    [[nodiscard]] virtual bool last_selection_flag() = 0;
    [[nodiscard]] virtual int reserved_36() = 0;
    [[nodiscard]] virtual std::array<std::uint8_t, 16> reserved_37() = 0;
    virtual void reserved_38() = 0;
    virtual void reserved_39() = 0;
    [[nodiscard]] virtual int reserved_40(int** value) = 0;
    [[nodiscard]] bool delete_candidate(int index) override = 0;
    [[nodiscard]] bool pin_candidate(int index) override = 0;
    [[nodiscard]] bool unpin_candidate(int index) override = 0;
    [[nodiscard]] bool candidate_flags(int index) override = 0;
    [[nodiscard]] virtual bool candidate_commit_override(int index) = 0;
    virtual void reserved_46() = 0;
    [[nodiscard]] virtual std::string reserved_47() = 0;
    [[nodiscard]] bool locate_caret(char16_t character) override = 0;
    int caret_segment(int segment, int* out) override = 0;
    [[nodiscard]] virtual bool begin_aux_code() = 0;
    [[nodiscard]] virtual int reserved_51() = 0;
    [[nodiscard]] virtual int reserved_52() = 0;
    [[nodiscard]] virtual int reserved_53() = 0;
    [[nodiscard]] virtual int reserved_54() = 0;
    [[nodiscard]] virtual int reserved_55() = 0;
    [[nodiscard]] virtual int reserved_56() = 0;
    [[nodiscard]] bool enter_aux_code() override = 0;
    [[nodiscard]] virtual int reserved_58() = 0;
    [[nodiscard]] virtual int reserved_59() = 0;
    [[nodiscard]] virtual bool select_aux_code_item(int index) = 0;
    [[nodiscard]] virtual bool exit_aux_code() = 0;
    [[nodiscard]] virtual bool aux_code_active() = 0;
    [[nodiscard]] virtual std::string aux_code_text() = 0;
    [[nodiscard]] bool name_mode_accepts_key(int key) override = 0;
    [[nodiscard]] bool enter_name_mode(int key) override = 0;
    [[nodiscard]] int name_mode() override = 0;
    [[nodiscard]] int name_mode_active() override = 0;
    [[nodiscard]] bool activate_name_mode_1() override = 0;
    [[nodiscard]] bool activate_name_mode_2() override = 0;
    [[nodiscard]] bool leave_name_mode() override = 0;
    void set_name_mode_trigger(const input_engine::NameModeTrigger& trigger) override = 0;
    [[nodiscard]] std::uint64_t classify_name_mode_key(
        int key, const std::array<std::uint8_t, 4>* modifiers,
        const input_engine::NameModeTrigger* trigger) override = 0;
    [[nodiscard]] std::uint16_t name_mode_key_state(
        const input_engine::NameModeTrigger* trigger) override = 0;
};

}  // namespace Tesselink
