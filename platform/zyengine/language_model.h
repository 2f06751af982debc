#pragma once

// The word language model of the sentence search: for each word its unigram
// probability and back-off weight, and for the words that follow it often its
// bigram probabilities. It is its own file keyed by word text, so that a new
// system lexicon never leaves the model pointing at the wrong words; the
// converter finds a lexicon word's model entry by its text.
//
// Sections of "pylm.lexon": words (fixed records), text, bigrams (grouped by
// the first word, sorted by the second), a hash table over the texts, and
// optionally the pairs that lead on to stored triples (contexts, sorted by
// their two words) with those triples (grouped by context, sorted by word).
// Word scores are natural-log probabilities in 1/kScoreScale units.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/zyengine/dict_file.h"

namespace ZY_W::Model {

inline constexpr std::uint32_t kKindLanguageModel = 0x1000011;
inline constexpr double kScoreScale = 512.0;
inline constexpr std::uint32_t kNoWord = 0xFFFFFFFF;

enum ModelSection : std::uint32_t {
    kSectionWords = 1,
    kSectionText = 2,
    kSectionBigrams = 3,
    kSectionHash = 4,
    kSectionContexts = 5,
    kSectionTrigrams = 6,
};

#pragma pack(push, 1)
struct WordRecord {
    std::uint32_t text_offset;
    std::uint16_t text_length;
    std::int16_t unigram;  // ln P(w)
    std::int16_t backoff;  // ln of the weight of an unseen pair starting with w
    std::uint16_t reserved;
    std::uint32_t first_bigram;  // the pairs of w are [first_bigram, next word's first_bigram)
};
// One pair in four bytes: the next word's index in the low kPairWordBits, and
// -ln P(next | w) in 1/kPairCostScale units above them (so at most 32 nats).
struct BigramRecord {
    std::uint32_t packed;
};
struct HashSlot {
    std::uint32_t word_plus_one;  // 0: empty
};
// Two words after which some third words are stored; a third word that is not
// costs the back-off weight on top of its price after the second word alone.
struct ContextRecord {
    std::uint32_t first, second;
    std::int16_t backoff;  // ln of the weight, like WordRecord::backoff
    std::uint16_t reserved;
    std::uint32_t first_trigram;  // [first_trigram, next context's first_trigram)
};
#pragma pack(pop)
static_assert(sizeof(WordRecord) == 16 && sizeof(BigramRecord) == 4 && sizeof(HashSlot) == 4 &&
              sizeof(ContextRecord) == 16);
inline constexpr std::uint32_t kNoContext = 0xFFFFFFFF;

inline constexpr unsigned kPairWordBits = 19;
inline constexpr std::uint32_t kMaxModelWords = 1u << kPairWordBits;
inline constexpr double kPairCostScale = 256.0;
[[nodiscard]] inline std::uint32_t pair_next(BigramRecord r) {
    return r.packed & (kMaxModelWords - 1);
}
[[nodiscard]] inline float pair_cost(BigramRecord r) {
    return static_cast<float>((r.packed >> kPairWordBits) / kPairCostScale);
}

[[nodiscard]] std::uint32_t text_hash(std::string_view text);

// A validated read-only view. The word table ends with a sentinel record whose
// first_bigram is the number of pairs.
class LanguageModel {
public:
    LanguageModel() = default;
    LanguageModel(const WordRecord* words, std::size_t word_count, const char* text,
                  const BigramRecord* bigrams, const HashSlot* slots, std::size_t slot_count,
                  const ContextRecord* contexts = nullptr, std::size_t context_count = 0,
                  const BigramRecord* trigrams = nullptr)
        : words_(words),
          word_count_(word_count),
          text_(text),
          bigrams_(bigrams),
          slots_(slots),
          slot_mask_(slot_count - 1),
          contexts_(contexts),
          context_count_(context_count),
          trigrams_(trigrams) {}

    [[nodiscard]] std::size_t word_count() const { return word_count_; }
    [[nodiscard]] std::uint32_t find(std::string_view text) const;  // kNoWord when absent
    [[nodiscard]] std::string_view text(std::uint32_t word) const {
        return {text_ + words_[word].text_offset, words_[word].text_length};
    }
    // -ln P(word | previous); previous kNoWord gives the unigram cost.
    [[nodiscard]] float cost(std::uint32_t previous, std::uint32_t word) const;
    [[nodiscard]] float unigram_cost(std::uint32_t word) const {
        return static_cast<float>(-words_[word].unigram / kScoreScale);
    }
    [[nodiscard]] std::span<const BigramRecord> followers(std::uint32_t word) const {
        return {bigrams_ + words_[word].first_bigram, bigrams_ + words_[word + 1].first_bigram};
    }
    // The context of two words in a row, kNoContext when the model keeps none for them.
    [[nodiscard]] std::uint32_t context(std::uint32_t first, std::uint32_t second) const;
    // -ln P(word | first second), where context is context(first, second).
    [[nodiscard]] float cost(std::uint32_t context, std::uint32_t second, std::uint32_t word) const;
    // -ln P(word | first second) as the model stores it; nullopt where it backs off.
    [[nodiscard]] std::optional<float> stored_cost(std::uint32_t context, std::uint32_t word) const;
    // -ln of a context's back-off weight: what a word it stores no triple for pays on top
    // of its price after the second word alone.
    [[nodiscard]] float backoff_cost(std::uint32_t context) const;
    [[nodiscard]] std::size_t context_count() const { return context_count_; }

    // Checks a mapped image: every offset, range, order and probe the lookups rely on.
    [[nodiscard]] static std::optional<LanguageModel> parse(const std::uint8_t* data,
                                                            std::uint64_t size);
    // Checks only the header, the sections' sizes and the sentinels: for an image
    // whose every record parse() has passed before, as a stamp proves.
    [[nodiscard]] static std::optional<LanguageModel> parse_checked_before(const std::uint8_t* data,
                                                                           std::uint64_t size);

private:
    const WordRecord* words_ = nullptr;
    std::size_t word_count_ = 0;
    const char* text_ = nullptr;
    const BigramRecord* bigrams_ = nullptr;
    const HashSlot* slots_ = nullptr;
    std::uint32_t slot_mask_ = 0;
    const ContextRecord* contexts_ = nullptr;  // context_count_ records and a sentinel
    std::size_t context_count_ = 0;
    const BigramRecord* trigrams_ = nullptr;
};

// A mapped model file. nullptr when missing or malformed.
//
// Checking every record of a large model costs more than the rest of the
// engine's start, so with `stamp_path` a file that passed is remembered: the
// stamp names the file (device, inode, size, both change times) and the digest
// of its bytes, and while both still match, the records are not checked again.
// A file that differs in any of them, or a stamp that is missing, unreadable or
// of another file, means a full check, and a stamp written (temporary file and
// rename) once the file passes.
class LanguageModelFile {
public:
    [[nodiscard]] static std::unique_ptr<LanguageModelFile> open(
        const std::string& path, const std::string& stamp_path = {});
    [[nodiscard]] const LanguageModel& model() const { return model_; }
    // Whether this open checked every record (no stamp stood for it).
    [[nodiscard]] bool checked_in_full() const { return checked_in_full_; }

private:
    std::unique_ptr<Dict::MappedFile> file_;
    LanguageModel model_;
    bool checked_in_full_ = true;
};

// The stamp's one line for a model file that passed the full check.
[[nodiscard]] std::string checked_stamp(const Dict::FileIdentity& identity, std::uint64_t digest);

// What the model compiler hands over: log probabilities in nats.
struct ModelWord {
    std::string text;
    double unigram = 0;
    double backoff = 0;
};
struct ModelPair {
    std::uint32_t first = 0, next = 0;  // indices into the words
    double score = 0;
};
struct ModelTriple {
    std::uint32_t first = 0, second = 0, next = 0;
    double score = 0;
};
struct ModelContext {
    std::uint32_t first = 0, second = 0;
    double backoff = 0;
};
// The file image; pairs and triples naming a word out of range are dropped, and
// so are triples whose context is not given.
[[nodiscard]] std::string model_image(const std::vector<ModelWord>& words,
                                      std::vector<ModelPair> pairs,
                                      std::vector<ModelContext> contexts = {},
                                      std::vector<ModelTriple> triples = {});

}  // namespace ZY_W::Model
