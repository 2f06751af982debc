/*
 * Stands in for the input engine with no state of its own: each answer is read from an
 * EngineScript and most of what the runtime asks is written back into it. A test keeps one
 * shared_ptr to the script and gives another to ScriptedEngine, so it can change answers and read
 * the records after the engine has been handed over. The script has no lock, so a test whose
 * engine is called on another thread must order its own accesses.
 */
#pragma once

// A typing engine whose every answer a test sets, and which records what it was asked:
// for the runtime states the real session cannot be driven into on purpose (cloud
// candidates, deep pages, refused scheme changes, engine results waiting).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/input_engine.h"
#include "tests/support/neutral_input_engine.h"

namespace Tesselink::Linux::Testing {

struct EngineScript {
    // Engine state.
    std::string raw;
    std::string preedit;
    // A byte offset into preedit, not a count of characters: compose() sets it to preedit.size(),
    // which is 6 for "ni hao".
    int caret = 0;
    int state = 0;
    std::string scheme = "luna_pinyin";
    // Selection and deletion go by position in this list, not by engine_index.
    std::vector<input_engine::NativeCandidate> candidates;
    int name_mode = 0;
    bool aux_active = false;
    bool selection_kept = false;
    bool last_selection = false;
    // Polling does not clear this, so every poll answers true until the test sets it back.
    bool async_candidates = false;
    // A refused key is still recorded and still reaches on_key.
    bool accept_keys = true;
    // When false, set_scheme records the name but leaves scheme as it was.
    bool accept_scheme = true;
    // What select_candidate commits; the candidate's own text when empty.
    std::string commit_text;
    // Called with every key the engine is given, before it answers: a script that
    // composes as keys arrive.
    std::function<void(std::uint32_t key)> on_key;
    // Called with every selection, before it commits: an engine slow to commit.
    std::function<void(int index)> on_select;

    // Calls seen.
    std::vector<std::uint32_t> keys;
    std::vector<input_engine::CaretContext> contexts;  // each set_context_before_caret
    std::vector<std::string> schemes_set;
    std::vector<int> selected;
    std::vector<int> candidate_requests;        // page size of each candidates(0, n) call
    bool large_commits = false;                 // the last set_large_commits
    // Entry i belongs to entry i of candidate_requests, as both are pushed by the same call.
    std::vector<bool> candidate_large_commits;  // large_commits at each candidates(0, n) call
    // Counts commit_composition too, which ends in reset(); a selection does not add to it.
    int resets = 0;

    // Replaces the composition and its candidates, and leaves the call records and the scripted
    // answers alone. Passing "nihao", "ni hao" and two texts gives caret 6 and candidates with
    // engine_index 0 and 1.
    void compose(std::string input, std::string shown, std::vector<std::string> texts) {
        raw = std::move(input);
        preedit = std::move(shown);
        caret = static_cast<int>(preedit.size());
        state = 0;
        candidates.clear();
        int i = 0;
        for (auto& text : texts) {
            input_engine::NativeCandidate c;
            c.text = std::move(text);
            c.engine_index = i++;
            candidates.push_back(std::move(c));
        }
    }
};

class ScriptedEngine final : public Tesselink::Testing::NeutralInputEngine {
public:
    // The script must not be null, as the methods use it unchecked.
    explicit ScriptedEngine(std::shared_ptr<EngineScript> script) : s_(std::move(script)) {}

    // Ends the composition only: the scheme, the name mode, commit_text and the selection flags
    // outlive it.
    void reset() override {
        ++s_->resets;
        s_->raw.clear();
        s_->preedit.clear();
        s_->caret = 0;
        s_->state = 0;
        s_->candidates.clear();
        s_->aux_active = false;
    }
    bool poll_async_candidates() override { return s_->async_candidates; }
    bool set_context_before_caret(const input_engine::CaretContext& context) override {
        s_->contexts.push_back(context);
        return true;
    }
    bool process_key(std::uint32_t key, std::uint32_t) override {
        s_->keys.push_back(key);
        // Runs before accept_keys is read, so the callback can also decide the answer for this
        // very key.
        if (s_->on_key) s_->on_key(key);
        return s_->accept_keys;
    }
    // Counts the bytes of raw: 5 for "nihao".
    int composition_letter_count() override { return static_cast<int>(s_->raw.size()); }
    int composition_state() override { return s_->state; }
    std::string transaction_composition(std::uint32_t, std::string_view, std::uint64_t) override {
        return s_->raw;
    }
    void set_large_commits(bool taken) override { s_->large_commits = taken; }
    // Goes through candidates(), so it leaves a 32 in candidate_requests.
    input_engine::CandidateList first_candidates() override { return candidates(0, 32); }
    int candidate_count() override { return static_cast<int>(s_->candidates.size()); }
    input_engine::CandidateList candidates(int page, int page_size) override {
        // Only page 0 exists. Other requests come back empty and are not recorded; a page size of
        // zero or less also stops here, before the conversion to an unsigned size below.
        if (page != 0 || page_size <= 0) return {};
        s_->candidate_requests.push_back(page_size);
        s_->candidate_large_commits.push_back(s_->large_commits);
        // Three candidates and a page size of 32 give 3, so the end iterator stays inside the
        // list.
        const auto n = std::min<std::size_t>(s_->candidates.size(), page_size);
        return {s_->candidates.begin(), s_->candidates.begin() + static_cast<std::ptrdiff_t>(n)};
    }
    std::string composition_text() override { return s_->raw; }
    std::string preedit_text() override { return s_->preedit; }
    int caret_position() override { return s_->caret; }
    bool set_scheme(const std::string& name) override {
        s_->schemes_set.push_back(name);
        if (!s_->accept_scheme) return false;
        s_->scheme = name;
        return true;
    }
    std::string scheme() override { return s_->scheme; }
    std::string select_candidate(int index) override {
        s_->selected.push_back(index);
        // Runs before the range check, so the callback may still change the candidates that index
        // is checked against.
        if (s_->on_select) s_->on_select(index);
        // A bad index is recorded but commits nothing and keeps the composition.
        if (index < 0 || static_cast<std::size_t>(index) >= s_->candidates.size()) return {};
        std::string text = s_->commit_text.empty()
                               ? s_->candidates[static_cast<std::size_t>(index)].text
                               : s_->commit_text;
        // Cleared by hand and not through reset(), so resets, caret, state and aux_active stay as
        // they were.
        s_->raw.clear();
        s_->preedit.clear();
        s_->candidates.clear();
        return text;
    }
    std::string commit_composition() override {
        // Copied first, because reset() empties the script's own string.
        std::string raw = s_->raw;
        reset();
        return raw;
    }
    bool selection_kept_composition() override { return s_->selection_kept; }
    bool last_selection_flag() override { return s_->last_selection; }
    bool delete_candidate(int index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= s_->candidates.size()) return false;
        // Later candidates move down but keep their engine_index: without the first of three,
        // positions 0 and 1 hold 1 and 2.
        s_->candidates.erase(s_->candidates.begin() + index);
        return true;
    }
    bool pin_candidate(int) override { return true; }
    bool unpin_candidate(int) override { return true; }
    bool begin_aux_code() override { return enter_aux_code(); }
    bool enter_aux_code() override {
        s_->aux_active = true;
        return true;
    }
    bool select_aux_code_item(int) override { return true; }
    bool exit_aux_code() override {
        s_->aux_active = false;
        return true;
    }
    bool aux_code_active() override { return s_->aux_active; }
    int name_mode() override { return s_->name_mode; }
    bool activate_name_mode_1() override { return true; }
    bool activate_name_mode_2() override { return true; }
    bool leave_name_mode() override { return true; }
    std::uint16_t name_mode_key_state(const input_engine::NameModeTrigger*) override { return 3; }

private:
    std::shared_ptr<EngineScript> s_;
};

}  // namespace Tesselink::Linux::Testing
