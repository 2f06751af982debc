#pragma once

// The engine session's state, shared by the files that implement ZYEngineMgr.
// Main-thread only, except CallbackState, which the engine's update thread reads.

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/zyengine/code_table.h"
#include "platform/zyengine/double_pinyin.h"
#include "platform/zyengine/learned_words.h"
#include "platform/zyengine/pinyin_converter.h"
#include "platform/zyengine/traditional_script.h"
#include "platform/zyengine/user_dict_format.h"
#include "platform/zyengine/user_dict_writer.h"
#include "platform/zyengine/zy_engine.h"

namespace ZY_W {

struct EngineCandidate {
    enum class Kind {
        kSentence,
        kWord,
        kRaw,
        kCloud,
        kPhrase,
        kShape,
        kEnglish,
        kName,
        kFixed,
        kAssociation,  // the whole-input sentence and a likely continuation
    };
    Kind kind = Kind::kWord;
    std::string text;
    std::string encode;   // the covered input, syllables separated by "'"
    std::size_t end = 0;  // end of the covered raw input
    std::uint32_t info = 0;
    std::vector<Pinyin::SyllableId> syllables;                  // for pinyin words and sentences
    std::vector<std::pair<std::uint8_t, std::uint8_t>> pieces;  // covered syllables in raw
    bool system_word = false;                                   // found in a system dictionary
    std::string shape_code;                                     // wubi or stroke code of the entry
    // A word from the input's start whose syllables, pieces and encode are
    // filled from Impl::start_words[unfilled_word] when it is first read: most
    // of the list is never shown, and these are most of a candidate's cost.
    static constexpr std::uint32_t kFilled = 0xFFFFFFFF;
    std::uint32_t unfilled_word = kFilled;
};

// Hands model-update notifications to the callback on the engine's own thread.
struct CallbackState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<_ZY_CAND_UPDATE_TYPE> queue;
    bool stop = false;
    std::mutex call_mutex;  // held while the callback runs, and while it is replaced
    std::function<void(_ZY_CAND_UPDATE_TYPE)> callback;
};

struct ZYPersonalPhraseTable {
    // (place among the candidates, phrase) by input code.
    std::unordered_map<std::string, std::vector<std::pair<int, std::string>>> by_code;
};

// One empty table shared by every engine without personal phrases.
const std::shared_ptr<const ZYPersonalPhraseTable>& empty_personal_phrases();
// One empty list shared by every engine without such a user dictionary.
const std::shared_ptr<const std::vector<UserDict::PlainEntry>>& empty_plain_list();

struct ZYEngineMgr::Impl {
    ~Impl();

    // Dictionaries.
    bool initialized = false;
    std::string directory;
    std::string model_directory;  // where the language model is looked for first
    std::string model_stamp;      // the stamp of a checked model; empty: none
    std::unique_ptr<Pinyin::LexiconFile> core;
    std::unique_ptr<Pinyin::LexiconFile> common;
    std::vector<std::unique_ptr<Pinyin::LexiconFile>> categories;
    std::unique_ptr<Model::LanguageModelFile> model;  // optional: the sentence search's model
    Shape::LazyCodeTable wubi;
    Shape::LazyCodeTable stroke;
    // Shortest code of each text, built on first use; views into the mapped tables.
    std::unordered_map<std::string_view, std::string_view> wubi_codes, stroke_codes;
    // Texts of the multi-character words, built on first use; views into `common`.
    std::unordered_set<std::string_view> word_texts;
    Pinyin::LearnedWords learned;
    std::map<std::uint32_t, std::string> user_paths;  // kind -> file
    bool pinyin_user_refused = false;  // the pinyin user file was damaged and is not saved over
    std::vector<UserDict::PlainEntry> wubi_user;
    // Never changed in place, only replaced, so that a save takes them as they are.
    using PlainList = std::shared_ptr<const std::vector<UserDict::PlainEntry>>;
    PlainList english_user = empty_plain_list(), website_user = empty_plain_list(),
              mail_user = empty_plain_list();
    std::vector<UserDict::StrokeEntry> stroke_user;
    bool plain_dirty = false;
    int learned_since_save = 0;
    std::uint32_t shape_tick = 0;
    // A change to the learned shape entries, as later lists can be given it again.
    struct ShapeChange {
        bool wubi = false;    // else stroke
        bool forget = false;  // else learn
        std::string text;
        std::string code;                   // wubi
        std::vector<std::uint8_t> strokes;  // stroke
    };
    // The shape changes since MarkUserDictChanges (the pinyin words note their own);
    // none while nothing is marked. The English, website and mail lists and the pins
    // change only through dictionary updates, which end the mark, and the pins are no
    // user dictionary a new set could replace.
    std::optional<std::vector<ShapeChange>> shape_changes;
    void learn_wubi(const std::string& text, const std::string& code);
    void learn_stroke(const std::string& text, const std::vector<std::uint8_t>& strokes);
    void forget_shape(bool wubi, const std::string& text);
    void replay_shape_changes(const std::vector<ShapeChange>& changes, bool wubi_lists,
                              bool stroke_lists);
    std::shared_ptr<const ZYPersonalPhraseTable> phrases = empty_personal_phrases();  // never null

    // Settings.
    _ZY_OPTION option{};
    int keyboard = ZY_KEYBOARD_PINYIN;
    std::optional<Pinyin::DoublePinyinScheme> double_pinyin;
    int candidate_mode = ZY_CAND_MODE_NORMAL;
    int candidate_filter = 0;
    TraditionalScript traditional;

    // Input.
    std::string raw;
    int caret = 0;
    struct Piece {
        std::string text;
        std::vector<Pinyin::SyllableId> syllables;
        std::string raw;
        bool learnable = false;
    };
    std::vector<Piece> pieces;
    std::string commit;
    std::string context;  // the end of the text before the caret
    bool aux_active = false;
    std::string aux;

    // Candidates.
    std::unique_ptr<Pinyin::Converter> converter;
    bool converter_stale = true;
    std::uint64_t converter_revision = 0;
    std::vector<EngineCandidate> candidates;
    std::vector<Pinyin::Match> start_words;  // what unfilled word candidates are made of
    std::vector<std::size_t> aux_view;       // candidate indices shown while aux code is active
    bool candidates_valid = false;
    bool name_tip_known = false;
    bool name_tip = false;
    std::vector<std::string> cloud;
    // The continuations last chosen after each of some recent words, by the word;
    // they are the model's, so a new converter (a new model) starts them afresh.
    struct Continuations {
        std::uint32_t last = Model::kNoWord;
        std::size_t count = 0, length = 0;  // the options they were chosen under
        std::size_t picked = 0;
        std::array<std::uint32_t, 3> picks{};  // packed followers, cheapest first
    };
    std::array<Continuations, 64> continuations{};
    std::map<std::string, std::vector<std::string>> fixed_tops;  // raw input -> pinned texts
    bool fixed_tops_dirty = false;

    // Model updates.
    std::shared_ptr<CallbackState> callbacks = std::make_shared<CallbackState>();
    std::thread update_thread;

    void start_update_thread();
    void stop_update_thread();

    bool load_directory(const std::string& dir);
    void unload();
    Pinyin::Converter& current_converter();
    Pinyin::InputScheme input_scheme() const;
    void invalidate();
    void build_candidates();
    void build_pinyin_candidates();
    void build_wubi_candidates();
    void build_stroke_candidates();
    void build_name_candidates();
    bool stroke_input() const;
    // A web or mail address, taken as typed.
    bool address_input() const;
    // Whether `key` typed at the caret continues or starts an address.
    bool takes_address_key(char key) const;
    void build_address_candidates();
    // Cloud entries belong to pinyin input of ordinary candidates only.
    bool cloud_applies() const;
    void insert_cloud_entries();
    // The model's likeliest continuations of the whole-input sentence, as the
    // association options ask (pinyin input only).
    void insert_association_entries();
    // "u" alone or followed by stroke keys: what GetEngineState reports as bit 1.
    bool stroke_mode() const;
    std::optional<std::string_view> shape_code_of(std::string_view text);
    std::optional<std::string_view> stroke_code_of(std::string_view text);
    bool name_possible();
    bool compute_name_possible();
    // The entry at a place of the list as built: text, end, flags and order only.
    EngineCandidate* listed(int index);
    // The same entry whole, its word filled in.
    const EngineCandidate* candidate(int index);
    void fill_word(EngineCandidate& c) const;
    std::string comp_string(const EngineCandidate& c, int* caret, _ZY_COMP_RANGE* range);
    bool select(const EngineCandidate& c);
    void learn_commit(const EngineCandidate& c);
    void note_learning();
    void clear_input();
    std::string pieces_text() const;
    // Text as it leaves the engine: traditional when the option asks for it.
    std::string shown(const std::string& text);
    // Hands the user dictionaries to the writer (started on first use); null before
    // they are known.
    std::shared_ptr<const ZYUserDictSave> save_user_dictionaries();
    // Written off this thread; main thread only, like the rest.
    std::unique_ptr<UserDictWriter> writer;
    void set_context(std::string_view text);
    void order_by_context();
};

}  // namespace ZY_W
