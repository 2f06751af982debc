/*
 * Declares the typing session that turns the host's calls into calls on one engine and keeps the
 * state between them. It is built with its resources and configuration, started by initialize, and
 * can be started again after shutdown, because resources, configuration and scheme name stay
 * behind. candidates() builds one host list, and pinning, unpinning and deleting look their
 * position up in that list, so it has to be built again after each change before a position is
 * used. The state itself sits in an Impl that the engine sources work on together.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dictionary/daily_phrase_index.h"
#include "engine/engine_abilities.h"
#include "engine/input_engine.h"
#include "engine/native_dictionary_records.h"
#include "engine/zy_configuration.h"
#include "engine/zy_native_resources.h"

namespace Tesselink::input_engine {

using DailyPhraseProvider = std::function<std::shared_ptr<const DailyPhrase::CandidateIndex>()>;

// The host's typing-engine session over one engine of libVUDidavUzirad, with the
// modes and dictionaries abilities. Known only inside engine/: the host reaches it
// through the factory's NativeHostEngine. Main thread only; only the engine's model-update callback
// runs elsewhere, and it reaches nothing but the resources' model_results_wake. Every operation
// answers its neutral value (false, 0, empty) while the engine is not ready.
class ZyNativeSession final : public IInputEngine,
                              public Engine::IEngineModes,
                              public Engine::IEngineDictionaries {
public:
    // Touches no engine; initialize creates it.
    ZyNativeSession(ZyNativeResources resources, ZyConfiguration configuration);
    ~ZyNativeSession() override;  // shutdown()
    // Impl is constructed with a reference to its session, so a session stays at one address:
    // deleting the copy operations also keeps the compiler from supplying moves.
    ZyNativeSession(const ZyNativeSession&) = delete;
    ZyNativeSession& operator=(const ZyNativeSession&) = delete;

    // The source of daily phrases merged into the candidates; empty for none.
    void set_daily_phrase_provider(DailyPhraseProvider provider);
    // The wubi dictionaries were accepted by the engine; the wubi schemes need them.
    [[nodiscard]] bool wubi_dictionaries_loaded() const;

    // Engine::IEngineModes
    [[nodiscard]] const ZyConfiguration& configuration() const override;
    [[nodiscard]] bool is_idle() override;
    [[nodiscard]] bool configuration_equals(const ZyConfiguration& configuration) const override;
    [[nodiscard]] bool resources_differ(
        int kind, const ZyConfiguration& configuration,
        const std::vector<ShuangpinEntry>& custom_entries) const override;
    [[nodiscard]] bool apply_configuration(const ZyConfiguration& configuration) override;
    [[nodiscard]] bool apply_mode_resources(int kind, const ZyConfiguration& configuration,
                                            const ZyNativeResources& resources) override;
    [[nodiscard]] bool set_symbol_mode(bool english, bool half_width,
                                       bool english_symbols_in_chinese) override;
    [[nodiscard]] bool set_simplified_output(bool simplified) override;

    // Engine::IEngineDictionaries
    void set_category_dictionary_provider(CategoryDictionaryProvider provider);
    [[nodiscard]] Engine::CategoryDictionaryUpdate update_category_dictionaries() override;
    [[nodiscard]] Linux::EngineSystemDictionaryApplyResult apply_system_dictionaries(
        const Linux::NativeDictionaryPrepared& set) override;
    [[nodiscard]] Linux::NativeUserDictionarySnapshot save_user_dictionary() override;
    [[nodiscard]] Linux::NativeUserDictionarySnapshot user_dictionary_snapshot() const override;
    [[nodiscard]] bool user_dictionary_unchanged(
        const Linux::NativeUserDictionarySnapshot& snapshot) const override;
    [[nodiscard]] Linux::NativeUserDictionaryApplyResult apply_user_dictionary(
        const Linux::NativeUserDictionarySnapshot& expected,
        std::shared_ptr<const Linux::NativeUserDictionaryPrepared> prepared) override;
    [[nodiscard]] Engine::PersonalPhrasesUpdate replace_personal_phrases(
        std::shared_ptr<const ZyNativePersonalPhrases> mapping) override;
    [[nodiscard]] bool apply_async_results(bool apply) override;

    // True once the engine runs with a usable scheme. Refused wubi dictionaries are no failure: a
    // wubi scheme is then replaced by full pinyin, which scheme() shows. When a start fails, no
    // engine is left behind.
    [[nodiscard]] bool initialize() override;
    // Drops the composition, its segments, the name mode state and the cloud phrases. The scheme,
    // the configuration and the loaded dictionaries stay.
    void reset() override;
    // May be called more than once; without an engine there is nothing left to release. A later
    // initialize starts with a new engine.
    void shutdown() override;
    // True when the daily phrase index is no longer the one used for the last list. It stays true
    // until candidates() has taken up the new index, so the caller should rebuild the list and not
    // just poll again.
    [[nodiscard]] bool poll_async_candidates() override;
    // Use the request only when its valid field is set. cloud_marked can be set in a request that
    // is not valid.
    [[nodiscard]] CloudCandidateRequest cloud_request() override;
    // Replaces the earlier cloud phrases. True means the candidates changed, not that the phrases
    // were taken: if none is usable but earlier ones were removed, the answer is still true.
    [[nodiscard]] bool add_cloud_candidates(
        const std::vector<CloudCandidatePhrase>& phrases) override;
    // False when no cloud phrases had been added, and so nothing changed.
    [[nodiscard]] bool clear_cloud_candidates() override;
    // Handed to the daily phrase lookup the next time candidates() runs; a list already built is
    // not changed.
    void set_large_commits(bool taken) override;
    [[nodiscard]] std::uint64_t input_generation() override;
    [[nodiscard]] bool rollback_input(std::uint64_t generation) override;
    [[nodiscard]] bool set_context_before_caret(const CaretContext& context) override;
    [[nodiscard]] bool process_key(std::uint32_t key, std::uint32_t modifiers) override;
    [[nodiscard]] bool process_key_event(std::uint32_t key, std::uint32_t modifiers,
                                         std::uint32_t keycode, bool release) override;
    [[nodiscard]] std::string reserved_14() override;
    [[nodiscard]] std::int64_t reserved_15() override;
    [[nodiscard]] int composition_letter_count() override;
    [[nodiscard]] int composition_state() override;
    [[nodiscard]] bool shuangpin_uses_semicolon() override;
    [[nodiscard]] std::string transaction_composition(std::uint32_t key_or_index,
                                                      std::string_view expected,
                                                      std::uint64_t transaction) override;
    [[nodiscard]] int reserved_20() override;
    [[nodiscard]] bool process_key_if_composition(std::uint32_t key, std::uint32_t modifiers,
                                                  std::string_view expected,
                                                  std::uint64_t transaction) override;
    [[nodiscard]] std::string select_candidate_if_composition(int index, std::string_view expected,
                                                              std::uint64_t transaction) override;
    // The first 32 candidates, built afresh like any other call of candidates().
    [[nodiscard]] CandidateList first_candidates() override;
    // With daily phrases merged in, this is the length of the list built last; with a completed
    // site name it is 1; otherwise it is the engine's own count, which can exceed the list.
    [[nodiscard]] int candidate_count() override;
    // Pages count from 0 and the answer is cumulative: page 1 with a page size of 9 asks for the
    // first 18 candidates, not for the second nine. A negative page, a page size below 1 or more
    // than 4096 candidates in all give an empty list.
    [[nodiscard]] CandidateList candidates(int page, int page_size) override;
    [[nodiscard]] std::string composition_text() override;
    [[nodiscard]] std::string preedit_text() override;
    [[nodiscard]] int caret_position() override;
    [[nodiscard]] PreeditCaret preedit_and_caret() override;
    [[nodiscard]] bool is_ready() override;
    // Unlike the other operations this one can answer true without a ready engine: a known name is
    // kept for initialize. An unknown name is refused at any time.
    [[nodiscard]] bool set_scheme(const std::string& name) override;
    [[nodiscard]] std::string scheme() override;
    [[nodiscard]] std::string select_candidate(int index) override;
    [[nodiscard]] std::string commit_composition() override;
    [[nodiscard]] bool selection_kept_composition() override;
    [[nodiscard]] bool last_selection_flag() override;
    [[nodiscard]] int reserved_36() override;
    [[nodiscard]] std::array<std::uint8_t, 16> reserved_37() override;
    void reserved_38() override;
    void reserved_39() override;
    [[nodiscard]] int reserved_40(int** value) override;
    // The index is a position in the host list, as for pin_candidate and unpin_candidate. Each of
    // them empties that list, so a second call with an old position answers false.
    [[nodiscard]] bool delete_candidate(int index) override;
    [[nodiscard]] bool pin_candidate(int index) override;
    [[nodiscard]] bool unpin_candidate(int index) override;
    // Tells one thing only: whether the candidate is pinned.
    [[nodiscard]] bool candidate_flags(int index) override;
    [[nodiscard]] bool candidate_commit_override(int index) override;
    void reserved_46() override;
    [[nodiscard]] std::string reserved_47() override;
    [[nodiscard]] bool locate_caret(char16_t character) override;
    int caret_segment(int segment, int* out) override;
    // The same operation as enter_aux_code.
    [[nodiscard]] bool begin_aux_code() override;
    [[nodiscard]] int reserved_51() override;
    [[nodiscard]] int reserved_52() override;
    [[nodiscard]] int reserved_53() override;
    [[nodiscard]] int reserved_54() override;
    [[nodiscard]] int reserved_55() override;
    [[nodiscard]] int reserved_56() override;
    // Needs at least one candidate. True also when auxiliary code was already active.
    [[nodiscard]] bool enter_aux_code() override;
    [[nodiscard]] int reserved_58() override;
    [[nodiscard]] int reserved_59() override;
    [[nodiscard]] bool select_aux_code_item(int index) override;
    [[nodiscard]] bool exit_aux_code() override;
    // Asks the engine each time, so it stays right when the engine leaves auxiliary code by
    // itself.
    [[nodiscard]] bool aux_code_active() override;
    [[nodiscard]] std::string aux_code_text() override;
    [[nodiscard]] bool name_mode_accepts_key(int key) override;
    [[nodiscard]] bool enter_name_mode(int key) override;
    [[nodiscard]] int name_mode() override;
    [[nodiscard]] int name_mode_active() override;
    [[nodiscard]] bool activate_name_mode_1() override;
    [[nodiscard]] bool activate_name_mode_2() override;
    [[nodiscard]] bool leave_name_mode() override;
    void set_name_mode_trigger(const NameModeTrigger& trigger) override;
    [[nodiscard]] std::uint64_t classify_name_mode_key(int key,
                                                       const std::array<std::uint8_t, 4>* modifiers,
                                                       const NameModeTrigger* trigger) override;
    [[nodiscard]] std::uint16_t name_mode_key_state(const NameModeTrigger* trigger) override;

private:
    // caret_position() on `preedit`, the preedit_text() of this state, or made
    // here when null and needed.
    [[nodiscard]] int caret_in(const std::string* preedit);

    // Only declared here. The destructor has to be defined where Impl is complete, because the
    // unique_ptr deletes it there.
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Text of an engine candidate: a run of 8-digit hexadecimal code points becomes
// UTF-8; a group that is not a usable character (a surrogate, a value above
// U+10FFFF, a control character) or a short group leaves the text as it came.
[[nodiscard]] std::string decode_candidate_text(const std::string& text);

}  // namespace Tesselink::input_engine
