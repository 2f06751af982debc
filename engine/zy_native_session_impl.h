#pragma once

// State of ZyNativeSession shared by the files that implement it. Main thread only.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/dictionary_catalogue.h"
#include "engine/phrase_scheme.h"
#include "engine/zy_encode_items.h"
#include "engine/zy_native_models.h"
#include "engine/zy_native_session.h"
#include "platform/zyengine/zy_engine.h"

namespace Tesselink::input_engine {

inline constexpr const char* kLunaPinyin = "luna_pinyin";
inline constexpr const char* kJianpin = "jianpin";
inline constexpr const char* kDoublePinyin = "double_pinyin";
inline constexpr const char* kShuangpin = "shuangpin";
inline constexpr const char* kWubi86 = "wubi86";
inline constexpr const char* kWubi = "wubi";
inline constexpr const char* kNineKeyPinyin = "nine_key_pinyin";

// One part of the input already chosen while composing goes on.
struct Segment {
    std::uint64_t end = 0;  // end position in the base raw input, bytes
    std::string text;
};

// The system dictionaries now loaded.
struct SystemDictionarySnapshot {
    std::string id;
    std::string core_path;
    std::string common_path;
};

// A kind of the learned user dictionaries the session keeps a mapping of.
[[nodiscard]] bool is_learned_dictionary_kind(std::uint32_t kind);
[[nodiscard]] std::vector<Linux::UserDictionaryMappingEntry> entries_of(
    const std::vector<ZY_W::ZYDictInfo>& list);
[[nodiscard]] std::vector<ZY_W::ZYDictInfo> infos_of(
    const std::vector<Linux::UserDictionaryMappingEntry>& list);

// The installed pinyin dictionaries of the engine's dictionary directory.
[[nodiscard]] SystemDictionarySnapshot baseline_system_dictionaries(
    const std::filesystem::path& directory);

// Raised by every change of input or candidates; shared by all sessions.
extern std::atomic<std::uint64_t> g_input_generation_counter;

struct ZyNativeSession::Impl {
    explicit Impl(ZyNativeSession& session) : self(session) {}

    ZyNativeSession& self;

    // Resources and configuration.
    ZyNativeResources resources;  // user_dictionaries is the wubi dictionary list
    ZyConfiguration configuration;

    // The engine and what was loaded into it.
    std::unique_ptr<ZY_W::ZYEngineMgr> engine;
    std::unique_ptr<ZyNativeModels> models;
    bool enabled = true;
    bool wubi_dictionaries_loaded = false;
    std::vector<ZY_W::ZYDictInfo> user_dictionary_mapping;
    std::optional<SystemDictionarySnapshot> system_dictionaries;
    std::uint64_t revision = 1;
    std::uint64_t generation = 1;
    bool counters_valid = true;
    // The revision of the last saved snapshot, from which the engine notes the words
    // learned; 0 for none.
    std::uint64_t marked_revision = 0;

    // Schemes.
    std::string scheme_name;
    std::string saved_scheme_name;  // not empty while nine-key input borrows the scheme
    std::shared_ptr<const PhraseScheme> phrase_scheme;

    // Composition.
    std::string base_raw_input;
    std::vector<Segment> segments;
    bool separator = false;  // an "'" the engine was not told about
    std::uint64_t stored_input_generation = 0;

    // Candidates.
    CandidateList host_list;
    DailyPhraseProvider daily_phrases;
    // The front end takes large commits; until it says so, only plain ones.
    bool large_commits = false;
    std::shared_ptr<const DailyPhrase::CandidateIndex> seen_index;  // the latest index
    // The index the list was merged from, and the rows of it that were matched: the
    // pointers point into it, so both are always dropped together.
    std::shared_ptr<const DailyPhrase::CandidateIndex> merge_index;
    std::vector<const DailyPhrase::Phrase*> matches;
    std::string lookup_raw_input;
    bool cloud_added = false;
    bool aux_code_entered = false;

    // Dictionary sets handed to the engine.
    std::shared_ptr<const ZyNativePersonalPhrases> applied_personal_phrases;
    std::shared_ptr<const Linux::NativeUserDictionaryPrepared> applied_user_dictionaries;
    std::shared_ptr<const Linux::NativeUserDictionaryPrepared> failed_user_dictionaries;
    // Category dictionaries.
    CategoryDictionaryProvider category_provider;
    std::shared_ptr<const ZyNativeCategoryDictionaries> applied_categories;
    std::weak_ptr<const ZyNativeCategoryDictionaries> offered_categories;

    // Selection.
    bool rejected = false;
    bool partial = false;

    // Name mode.
    bool name_mode_enabled = false;
    std::int32_t trigger_value = 0;
    std::int32_t trigger_key = 186;
    bool composing = false;
    std::int32_t name_state = 0;  // 0 off, 1 available, 2 shown
    std::uint64_t name_epoch = 0;
    bool name_pending = false;
    NameModeTrigger trigger;
    bool trigger_set = false;

    [[nodiscard]] bool engine_ready() const;
    // The engine may have changed its user dictionaries in memory (a learned or
    // forgotten word, a pin, a switch of files): a snapshot taken before is no
    // longer a base to stage on. Keys that only compose, move or page do not
    // count, so a user typing does not keep an apply from landing.
    void note_user_dictionary_change();
    void invalidate_candidates();
    [[nodiscard]] bool apply_engine_options();
    void configure_models();
    void unload_models();
    [[nodiscard]] bool configure_double_pinyin();
    [[nodiscard]] std::vector<ShuangpinEntry> double_pinyin_entries(bool& ok) const;

    [[nodiscard]] bool double_pinyin_scheme() const;
    [[nodiscard]] bool pinyin_scheme() const;  // full, simplified or double pinyin
    [[nodiscard]] std::string raw_input() const;
    [[nodiscard]] std::string remaining_raw_input() const;
    [[nodiscard]] std::string segment_text() const;
    void clear_segments();
    void backspace();
    struct AuxPreedit {
        std::u16string text;
        int caret = 0;
    };
    // The preedit while auxiliary code entered here filters the candidates.
    [[nodiscard]] AuxPreedit aux_preedit();
    [[nodiscard]] std::optional<std::string> completed_site_name() const;

    void derive_trigger_key();
    void cancel_name_switch();
    void track_composing();
    void refresh_name_mode();
    [[nodiscard]] bool switch_name_candidates(int kind, std::uint64_t epoch);
    [[nodiscard]] std::uint64_t classify_key(int key, const std::array<std::uint8_t, 4>* modifiers,
                                             const NameModeTrigger* context);
    [[nodiscard]] int conflict_class(int id, const NameModeTrigger* context) const;

    [[nodiscard]] int engine_index(int position) const;
};

// Text helpers shared by the session files.
[[nodiscard]] std::u16string to_utf16(std::string_view utf8);
[[nodiscard]] std::wstring to_wide(std::string_view utf8);
// Drops tabs, spaces, "'", "-", "_" and digits: what the engine adds for display.
[[nodiscard]] std::string normalise_spelling(std::string_view text);
// normalise_spelling(a) == normalise_spelling(b), without building either.
[[nodiscard]] bool same_spelling(std::string_view a, std::string_view b);
[[nodiscard]] bool is_separator_or_digit(char16_t c);

}  // namespace Tesselink::input_engine
