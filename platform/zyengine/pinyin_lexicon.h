#pragma once

// A pinyin word lexicon as a trie over syllable ids: each node's children are
// stored together, sorted by syllable, and each node lists the words spelled by
// the path to it, heaviest first. The same layout serves the mapped system
// dictionaries and the in-memory lexicon of learned words.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zyengine/dict_file.h"
#include "platform/zyengine/syllable_table.h"

namespace ZY_W::Pinyin {

inline constexpr std::uint32_t kMaxWordSyllables = 16;

// Section ids of a pinyin lexicon file.
enum LexiconSection : std::uint32_t {
    kSectionNodes = 1,
    kSectionWords = 2,
    kSectionText = 3,
    kSectionSyllables = 4,
    kSectionStats = 5,
};

#pragma pack(push, 1)
struct TrieNode {
    std::uint16_t syllable;
    std::uint16_t word_count;
    std::uint32_t first_child;
    std::uint32_t child_count;
    std::uint32_t first_word;
};
struct TrieWord {
    std::uint32_t text_offset;
    std::uint32_t weight;
    std::uint16_t text_length;
    std::uint16_t log_weight;  // ln(weight + 1) in 1/1024 units, so conversion needs no log
};
#pragma pack(pop)
static_assert(sizeof(TrieNode) == 16 && sizeof(TrieWord) == 12);

inline constexpr double kLogWeightScale = 1024.0;

// A read-only trie. Node 0 is the root. Validated once, so walking needs no checks.
class Lexicon {
public:
    Lexicon() = default;
    Lexicon(const TrieNode* nodes, std::size_t node_count, const TrieWord* words,
            std::size_t word_count, const char* text,
            std::size_t /*text_size, checked by validate*/, std::uint64_t total_weight)
        : nodes_(nodes),
          node_count_(node_count),
          words_(words),
          word_count_(word_count),
          text_(text),
          total_weight_(total_weight) {}

    [[nodiscard]] bool empty() const { return node_count_ == 0; }
    [[nodiscard]] const TrieNode& node(std::uint32_t i) const { return nodes_[i]; }
    [[nodiscard]] const TrieWord& word(std::uint32_t i) const { return words_[i]; }
    [[nodiscard]] std::size_t word_count() const { return word_count_; }
    [[nodiscard]] std::string_view text(const TrieWord& w) const {
        return {text_ + w.text_offset, w.text_length};
    }
    [[nodiscard]] std::uint64_t total_weight() const { return total_weight_; }
    // Index of the first child of node whose syllable is at least id (may be past the end).
    [[nodiscard]] std::uint32_t lower_child(std::uint32_t node, SyllableId id) const;
    // The node reached from the root by the syllables, if any.
    [[nodiscard]] std::optional<std::uint32_t> find_path(const std::vector<SyllableId>& path) const;

    // Checks a mapped image: every index, range and order the walk relies on.
    [[nodiscard]] static bool validate(const TrieNode* nodes, std::uint64_t node_count,
                                       const TrieWord* words, std::uint64_t word_count,
                                       std::uint64_t text_size);

private:
    const TrieNode* nodes_ = nullptr;
    std::size_t node_count_ = 0;
    const TrieWord* words_ = nullptr;
    std::size_t word_count_ = 0;
    const char* text_ = nullptr;
    std::uint64_t total_weight_ = 0;
};

// One entry handed to the builder.
struct LexiconEntry {
    std::vector<SyllableId> syllables;
    std::string text;
    std::uint32_t weight = 0;
};

// The same, over text and syllables held elsewhere, which must outlive the builder.
struct LexiconEntryView {
    std::span<const SyllableId> syllables;
    std::string_view text;
    std::uint32_t weight = 0;
};

// An owned trie built in memory (the learned words, and the compiler's output).
class LexiconStore {
public:
    explicit LexiconStore(std::vector<LexiconEntry> entries);
    explicit LexiconStore(std::vector<LexiconEntryView> entries);
    [[nodiscard]] Lexicon view() const;
    // Gives the word spelled by these syllables a new weight in place, its node's words
    // kept heaviest first; false when the store does not hold the word. Views stay valid.
    bool set_weight(const std::vector<SyllableId>& syllables, std::string_view text,
                    std::uint32_t weight);
    // Takes the word spelled by these syllables out of its node in place, the others
    // kept in order; false when the store does not hold it. Views stay valid.
    bool remove(const std::vector<SyllableId>& syllables, std::string_view text);
    // The file image of kind (pycore or pycom).
    [[nodiscard]] std::string file_image(std::uint32_t kind) const;

private:
    template <typename Entry>
    void build(std::vector<Entry>& entries);

    std::vector<TrieNode> nodes_;
    std::vector<TrieWord> words_;
    std::string text_;
    std::uint64_t total_weight_ = 0;
};

// A mapped lexicon file: the mapping plus the validated view over it.
class LexiconFile {
public:
    // nullptr when the file is missing or malformed, or of another kind.
    [[nodiscard]] static std::unique_ptr<LexiconFile> open(const std::string& path,
                                                           std::uint32_t kind);
    // The same checks over an image in memory (the fuzz target's entry).
    [[nodiscard]] static std::optional<Lexicon> parse(const std::uint8_t* data, std::uint64_t size,
                                                      std::uint32_t kind);
    [[nodiscard]] const Lexicon& lexicon() const { return lexicon_; }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::unique_ptr<Dict::MappedFile> file_;
    Lexicon lexicon_;
    std::string path_;
};

}  // namespace ZY_W::Pinyin
