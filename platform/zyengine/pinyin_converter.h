#pragma once

// Pinyin conversion: the raw input becomes a lattice of syllable edges (full
// syllables, an unfinished last syllable, initials standing for a syllable),
// words are found by walking the lattice through each lexicon's trie, and the
// best sentence is the cheapest path of words over the whole input.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/zyengine/double_pinyin.h"
#include "platform/zyengine/language_model.h"
#include "platform/zyengine/pinyin_lexicon.h"

namespace ZY_W::Pinyin {

enum class InputScheme { kFull, kDouble, kNineKey };

struct ConverterSettings {
    InputScheme scheme = InputScheme::kFull;
    std::uint32_t fuzzy_flags = 0;
    std::uint32_t correction_flags = 0;
    const DoublePinyinScheme* double_pinyin = nullptr;  // for kDouble
    bool double_takes_full = false;                     // kDouble also reads full pinyin
    bool double_takes_initials = false;  // kDouble reads single initial keys anywhere
};

// A lexicon taking part in a conversion, with how its words are priced.
struct LexiconSource {
    const Lexicon* lexicon = nullptr;
    bool learned = false;  // the learned-word lexicon: weights are use ticks
};

// One syllable of a match: which syllable, and where it ends in the raw input.
struct MatchSyllable {
    SyllableId id;
    std::uint8_t end;
};

// A word found over raw input [start, end).
struct Match {
    std::uint8_t start = 0;
    std::uint8_t end = 0;
    std::uint8_t source = 0;  // index into the lexicon sources
    bool learned = false;
    std::uint32_t word = 0;  // index into that lexicon's words
    float cost = 0;          // unigram price plus penalty
    float penalty = 0;       // what the reading costs: abbreviation, correction, fuzzy
    std::uint32_t weight = 0;
    std::uint8_t length = 0;  // syllables
    MatchSyllable syllables[kMaxWordSyllables];
};

// Words a caller wants left out (deleted by the user): text plus syllables.
using BlockedSet = std::unordered_set<std::string>;
[[nodiscard]] std::string blocked_key(std::string_view text, const std::vector<SyllableId>& ids);

struct SentencePiece {
    Match match;  // valid when is_word
    bool is_word = false;
    std::uint8_t start = 0, end = 0;  // raw letters when not a word
};

class Converter {
public:
    // With a model, the best sentence weighs each word by its probability after
    // the word before it; without one, by its own weight alone.
    Converter(ConverterSettings settings, std::vector<LexiconSource> sources,
              const BlockedSet* blocked, const Model::LanguageModel* model = nullptr);

    // Runs the conversion over raw (letters, digits for nine-key, and "'").
    // What the letters kept from the last conversion decided is kept: only the
    // words and paths within reach of the changed letters are found again, so a
    // key costs the same late in a long input as early in it. words_revision
    // names the state of the lexicons' contents; a new value starts afresh.
    void convert(std::string_view raw, std::uint64_t words_revision = 0);

    // Cheapest path over the whole input; letters no syllable covers stay letters.
    [[nodiscard]] const std::vector<SentencePiece>& sentence() const { return sentence_; }
    // Every word starting at the first letter, best first within each end, longest end first.
    [[nodiscard]] std::vector<Match> words_from_start(std::size_t limit) const;
    // The raw input split into syllable pieces along the best path, from position
    // from to the end (used to show the input back).
    [[nodiscard]] std::vector<std::pair<std::uint8_t, std::uint8_t>> pieces_from(
        std::size_t from) const;
    [[nodiscard]] std::string_view text_of(const Match& m) const;
    [[nodiscard]] bool any_syllable() const { return any_syllable_; }
    // The model's entry of a match's word, Model::kNoWord when it has none.
    [[nodiscard]] std::uint32_t model_word(const Match& m) const;
    [[nodiscard]] const Model::LanguageModel* model() const { return model_; }

private:
    struct Edge {
        std::uint8_t start, end;
        float penalty;
        std::vector<IdRange> ids;
    };
    static constexpr std::size_t kSpanWords = 12;  // words kept per span of input with a model
    // The cheapest words over raw [start, end), cheapest first (one without a model).
    struct Span {
        std::uint8_t end = 0;
        std::uint8_t size = 0;
        Match words[kSpanWords];
        std::string_view texts[kSpanWords];  // of words, so that a new word is compared cheaply
    };
    struct PathState {
        float cost;
        std::uint32_t last;     // model word, or kNoWord
        std::uint32_t before;   // the model word before last, or kNoWord
        std::uint32_t context;  // the model's context of before and last, once pruned
        std::int16_t previous;  // index into the states at position from
        std::uint8_t from;      // where the step began
        std::int8_t step;       // slot of the word in span (from, here); kLetterStep...
    };
    static constexpr std::int8_t kLetterStep = -1, kApostropheStep = -2, kStartStep = -3;

    void build_full_edges();
    void build_double_edges();
    void build_nine_key_edges();
    void add_edge(std::size_t start, std::size_t end, float penalty, std::vector<IdRange> ids);
    // Finds the words from pos on through the lexicon's trie from node; words
    // ending by `after` are not looked at unless collect_all.
    void walk(std::size_t source, std::uint32_t node, std::size_t pos, std::size_t depth,
              float penalty, Match& m, bool collect_all, std::size_t after, std::size_t& reach);
    [[nodiscard]] float word_cost(const LexiconSource& source, const TrieWord& w) const;
    void keep_match(const Match& m);
    [[nodiscard]] const Span* span(std::size_t start, std::size_t end) const;
    // What a rare reading of m adds to the model's price of its text.
    [[nodiscard]] float reading_cost(const Match& m, std::uint32_t word) const;
    [[nodiscard]] float step_cost(const PathState& from, const Match& m, std::uint32_t word,
                                  float reading) const;
    [[nodiscard]] float model_price(const PathState& from, std::uint32_t word) const;
    // A lexicon word the model lacks, as the fewest model words that spell it.
    static constexpr std::size_t kMaxParts = 4;
    struct Parts {
        std::uint8_t size = 0;
        std::uint32_t words[kMaxParts];
    };
    [[nodiscard]] const Parts* model_parts(const Match& m) const;
    [[nodiscard]] float parts_cost(const PathState& from, const Match& m, const Parts& parts) const;
    void solve();
    void solve_with_model(std::size_t keep);
    // Weighs each 的 of the best sentence again against 得 and 地.
    void choose_particles();
    void prune(std::vector<PathState>& states) const;
    void extend(std::size_t from, std::size_t beyond);

    ConverterSettings settings_;
    std::vector<LexiconSource> sources_;
    const BlockedSet* blocked_;
    double log_total_ = 0;

    // What the last conversion found, reused by the next one for the letters
    // both share.
    std::string raw_;
    std::uint64_t revision_ = 0;
    bool converted_ = false;
    std::size_t rebuild_from_ = 0;              // edges are being found from here on
    std::vector<std::vector<Edge>> edges_;      // by start position
    std::vector<std::vector<Edge>> old_edges_;  // the last edges from rebuild_from_ on
    std::vector<std::vector<Span>> spans_;      // by start position, in order of discovery
    std::vector<std::size_t> walk_reach_;       // by start: the last position its walk looked at
    std::vector<Match> start_matches_;          // every word from the first letter
    // words_from_start's last answer and its limit, kept while start_matches_ stays.
    mutable std::vector<Match> start_words_;
    mutable std::size_t start_words_limit_ = 0;
    mutable bool start_words_valid_ = false;
    std::vector<SentencePiece> sentence_;
    std::vector<float> suffix_cost_;
    std::vector<int>
        suffix_next_;  // best step from each position: span index, -1 letter, -2 apostrophe
    bool any_syllable_ = false;
    std::size_t first_letter_ = 0;

    // The model search: per position the best paths, told apart by what the model
    // sees of them (the last word, and the word before it where the two have triples).
    const Model::LanguageModel* model_ = nullptr;
    mutable std::vector<std::vector<std::uint32_t>> model_ids_;  // per source, by word index
    // Into parts_, by source and word index; only words the model lacks are looked up.
    mutable std::unordered_map<std::uint64_t, std::uint32_t> part_ids_;
    mutable std::vector<Parts> parts_;
    std::vector<std::vector<PathState>> states_;  // by position
    // The model's prices of recent steps: each key prices again mostly what the
    // key before priced, and a slot costs one probe where a price costs several searches.
    struct PriceSlot {
        std::uint32_t after = Model::kNoWord;  // the last word, or the context
        std::uint32_t word = Model::kNoWord;
        float price = 0;
        bool context = false;
    };
    mutable std::vector<PriceSlot> prices_;
    // The model's contexts of recent word pairs, found again on every key.
    struct ContextSlot {
        std::uint32_t first = Model::kNoWord;
        std::uint32_t second = Model::kNoWord;
        std::uint32_t context = Model::kNoContext;
    };
    mutable std::vector<ContextSlot> contexts_;
    [[nodiscard]] std::uint32_t model_context(std::uint32_t first, std::uint32_t second) const;
    // The model's 的, 得 and 地, which read alike and join words differently.
    std::uint32_t particles_[3] = {Model::kNoWord, Model::kNoWord, Model::kNoWord};
};

}  // namespace ZY_W::Pinyin
