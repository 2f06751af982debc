#pragma once

// Pinyin conversion: the raw input becomes a lattice of syllable edges (full
// syllables, an unfinished last syllable, initials standing for a syllable),
// words are found by walking the lattice through each lexicon's trie, and the
// best sentence is the cheapest path of words over the whole input.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
    void convert(std::string_view raw);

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
    void build_full_edges();
    void build_double_edges();
    void build_nine_key_edges();
    void add_edge(std::size_t start, std::size_t end, float penalty, std::vector<IdRange> ids);
    void walk(std::size_t source, std::uint32_t node, std::size_t pos, std::size_t depth,
              float penalty, Match& m, bool collect_all);
    [[nodiscard]] float word_cost(const LexiconSource& source, const TrieWord& w) const;
    void keep_match(const Match& m);
    [[nodiscard]] float step_cost(std::uint32_t last, const Match& m, std::uint32_t word) const;
    void solve();
    void solve_with_model();

    ConverterSettings settings_;
    std::vector<LexiconSource> sources_;
    const BlockedSet* blocked_;
    double log_total_ = 0;

    std::string raw_;
    std::vector<std::vector<Edge>> edges_;  // by start position
    // Best match per (start, end); index into best_matches_ or -1.
    std::vector<int> best_index_;
    std::vector<Match> best_matches_;
    std::vector<Match> start_matches_;  // every word from the first letter
    std::vector<SentencePiece> sentence_;
    std::vector<float> suffix_cost_;
    std::vector<int>
        suffix_next_;  // best step from each position: match index, -1 letter, -2 apostrophe
    bool any_syllable_ = false;
    std::size_t first_letter_ = 0;

    // The model search: the few best words of each span, and per position the
    // best paths told apart by their last word.
    const Model::LanguageModel* model_ = nullptr;
    mutable std::vector<std::vector<std::uint32_t>> model_ids_;  // per source, by word index
    std::vector<int> span_block_;  // by start * (n + 1) + end: block of slots, or -1
    std::vector<int> span_words_;  // the blocks: match indices, cheapest first
    std::vector<std::uint8_t> span_sizes_;
    struct PathState {
        float cost;
        std::uint32_t last;  // model word, or kNoWord
        int previous;        // index into path_states_, -1 at the start
        int step;            // match index, -1 a letter, -2 an apostrophe, -3 the start
    };
    std::vector<PathState> path_states_;
    std::vector<std::vector<int>> paths_at_;
};

}  // namespace ZY_W::Pinyin
