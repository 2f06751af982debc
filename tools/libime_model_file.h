#pragma once

// Every entry of libime's Chinese language model file (libime-data-language-
// model), read straight from the file: the words with their unigram
// probabilities and back-off weights, the stored word pairs and the stored
// word triples, all as log10 values exactly as the file holds them. The model
// compiler keeps what the engine needs of them.
//
// The file is KenLM's binary trigram format with a sorted vocabulary and
// separately quantised, array-compressed tries. Nothing in it is trusted:
// every size and offset is checked in 64-bit arithmetic against the file, and
// each range and order the layout implies is confirmed before it is used.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tesselink::Tools {

struct LibimeModel {
    struct Unigram {
        float prob = 0;     // log10 P(word)
        float backoff = 0;  // log10 of the back-off weight of a context ending in the word
    };
    // "first second" stored: P(second | first).
    struct Bigram {
        std::uint32_t first = 0, second = 0;
        float prob = 0;
        float backoff = 0;  // of the context "first second"
    };
    // "first second third" stored: P(third | first second).
    struct Trigram {
        std::uint32_t first = 0, second = 0, third = 0;
        float prob = 0;
    };
    std::vector<std::string> texts;  // by word index; 0 is "<unk>"
    std::vector<Unigram> unigrams;
    std::vector<Bigram> bigrams;  // grouped by second word, each group by first word
    std::vector<Trigram> trigrams;
};

// The whole model, or nullopt with the reason in *why (one line, no path).
[[nodiscard]] std::optional<LibimeModel> read_libime_model(const std::uint8_t* data,
                                                           std::uint64_t size, std::string* why);
[[nodiscard]] std::optional<LibimeModel> read_libime_model_file(const std::string& path,
                                                                std::string* why);

}  // namespace Tesselink::Tools
